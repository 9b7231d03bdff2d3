/* frame/records.h compiled as C: it must compile, and its records must have
 * the same sizes and offsets as in C++. */
#include "frame/records.h"

#include "layout_facts.h"

#define FACT_SIZE(type) {#type, sizeof(type)}
#define FACT_AT(type, field) {#type "." #field, offsetof(type, field)}

_Static_assert(sizeof(ModuleInfoRecord) == 24, "ModuleInfoRecord size");
_Static_assert(offsetof(ModuleInfoRecord, unused16) == 16, "ModuleInfoRecord word at 16");
_Static_assert(offsetof(ModuleInfoRecord, version) == 20, "ModuleInfoRecord.version");
_Static_assert(sizeof(InstanceRecord) == 56, "InstanceRecord size");
_Static_assert(offsetof(InstanceRecord, object) == 12, "InstanceRecord.object");
_Static_assert(offsetof(InstanceRecord, dispatch) == 20, "InstanceRecord.dispatch");
_Static_assert(offsetof(InstanceRecord, process) == 24, "InstanceRecord.process");
_Static_assert(offsetof(InstanceRecord, event) == 28, "InstanceRecord.event");
_Static_assert(offsetof(InstanceRecord, reserved32) == 32, "InstanceRecord reserved words");
_Static_assert(offsetof(InstanceRecord, sampleRate) == 48, "InstanceRecord.sampleRate");
_Static_assert(offsetof(InstanceRecord, blockSize) == 52, "InstanceRecord.blockSize");
_Static_assert(sizeof(ProcessFunctionRecord) == 16, "ProcessFunctionRecord size");
_Static_assert(sizeof(ProcessFunctionInfo) == 16, "ProcessFunctionInfo size");
_Static_assert(offsetof(ProcessFunctionInfo, current) == 8, "ProcessFunctionInfo.current");
_Static_assert(sizeof(HostEvent) == 20, "HostEvent size");
_Static_assert(offsetof(HostEvent, value2) == 12, "HostEvent.value2");
_Static_assert(offsetof(HostEvent, extra) == 16, "HostEvent.extra");
_Static_assert(sizeof(PinDescription) == 32, "PinDescription size");
_Static_assert(offsetof(PinDescription, listText) == 20, "PinDescription.listText");
_Static_assert(offsetof(PinDescription, flags) == 24, "PinDescription.flags");
_Static_assert(offsetof(PinDescription, reserved) == 28, "PinDescription.reserved");
_Static_assert(sizeof(HostCallback) == 4 && sizeof(ProcessFunction) == 4, "function pointers");

static const LayoutFact kFacts[] = {
    FACT_SIZE(ModuleInfoRecord),
    FACT_AT(ModuleInfoRecord, identifier),
    FACT_AT(ModuleInfoRecord, name),
    FACT_AT(ModuleInfoRecord, about),
    FACT_AT(ModuleInfoRecord, flags),
    FACT_AT(ModuleInfoRecord, unused16),
    FACT_AT(ModuleInfoRecord, version),
    FACT_SIZE(InstanceRecord),
    FACT_AT(InstanceRecord, magic),
    FACT_AT(InstanceRecord, version),
    FACT_AT(InstanceRecord, hostData),
    FACT_AT(InstanceRecord, object),
    FACT_AT(InstanceRecord, reserved16),
    FACT_AT(InstanceRecord, dispatch),
    FACT_AT(InstanceRecord, process),
    FACT_AT(InstanceRecord, event),
    FACT_AT(InstanceRecord, reserved32),
    FACT_AT(InstanceRecord, sampleRate),
    FACT_AT(InstanceRecord, blockSize),
    FACT_SIZE(ProcessFunctionRecord),
    FACT_AT(ProcessFunctionRecord, function),
    FACT_AT(ProcessFunctionRecord, word1),
    FACT_AT(ProcessFunctionRecord, word2),
    FACT_AT(ProcessFunctionRecord, word3),
    FACT_SIZE(ProcessFunctionInfo),
    FACT_AT(ProcessFunctionInfo, one),
    FACT_AT(ProcessFunctionInfo, recordSize),
    FACT_AT(ProcessFunctionInfo, current),
    FACT_AT(ProcessFunctionInfo, zero),
    FACT_SIZE(HostEvent),
    FACT_AT(HostEvent, clock),
    FACT_AT(HostEvent, type),
    FACT_AT(HostEvent, value),
    FACT_AT(HostEvent, value2),
    FACT_AT(HostEvent, extra),
    FACT_SIZE(PinDescription),
    FACT_AT(PinDescription, variable),
    FACT_AT(PinDescription, direction),
    FACT_AT(PinDescription, datatype),
    FACT_AT(PinDescription, name),
    FACT_AT(PinDescription, defaultText),
    FACT_AT(PinDescription, listText),
    FACT_AT(PinDescription, flags),
    FACT_AT(PinDescription, reserved),
};

const LayoutFact* layoutFactsFromC(int* count) {
    *count = (int)(sizeof kFacts / sizeof kFacts[0]);
    return kFacts;
}
