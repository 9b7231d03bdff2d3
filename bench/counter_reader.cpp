// The module with a process entry that reads the time-stamp counter on every
// sample before the module's own runs, as a module that meters its own load
// does: the case the host's counter costs most in. The module's code is
// linked in, its two exports renamed, so that every counter read, its own at
// creation too, lies in this library. Never shipped.
#include <cstdint>
#include <x86intrin.h>

#include "frame/module_base.h"
#include "frame/records.h"

#if defined(_WIN32)
#define READER_EXPORT __declspec(dllexport)
#else
#define READER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
int SE_CALL pelorinInnerGetModuleProperties(int index, ModuleInfoRecord* info);
InstanceRecord* SE_CALL pelorinInnerMakeModule(int index, int type, HostCallback callback, int hostData);
}

namespace {

// One instance: its record, the host's callback, and the module's own
// process entry. The module's dispatch entry stays in the record, where the
// module looks for it, so a closed instance's place is taken again by the
// next instance at its address, or else the oldest.
struct Metered {
    InstanceRecord* record = nullptr;
    HostCallback host = nullptr;
    ProcessFunction process = nullptr;
};

constexpr int kInstances = 64;
Metered instances[kInstances];
int oldest = 0;
volatile uint32_t spent = 0;

Metered* ofRecord(const InstanceRecord* record) {
    for (Metered& m : instances)
        if (m.record == record && record != nullptr) return &m;
    return nullptr;
}

Metered* ofObject(const SEModule_base* object) {
    for (Metered& m : instances)
        if (m.record != nullptr && m.record->object == object) return &m;
    return nullptr;
}

SE_ENTRY void SE_CALL meteredProcess(SEModule_base* object, int offset, int count) {
    Metered* m = ofObject(object);
    uint32_t ticks = 0;
    for (int i = 0; i < count; ++i) ticks += static_cast<uint32_t>(__rdtsc());
    spent = spent + ticks;
    if (m != nullptr && m->process != nullptr) m->process(object, offset, count);
}

// The module's requests, passed on; a new process function is metered too.
SE_ENTRY int SE_CALL relay(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt) {
    Metered* m = ofRecord(record);
    if (m == nullptr || m->host == nullptr) return 0;
    if (opcode == toInt(HostRequest::ProcessFunctionChanged) && record->process != &meteredProcess) {
        m->process = record->process;
        record->process = &meteredProcess;
    }
    return m->host(record, opcode, index, value, ptr, opt);
}

} // namespace

extern "C" {

READER_EXPORT SE_ENTRY int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info) {
    return pelorinInnerGetModuleProperties(index, info);
}

READER_EXPORT SE_ENTRY InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData) {
    InstanceRecord* record = pelorinInnerMakeModule(index, type, callback != nullptr ? &relay : nullptr, hostData);
    if (record == nullptr) return nullptr;
    Metered* slot = ofRecord(record);
    if (slot == nullptr) {
        slot = &instances[oldest];
        oldest = (oldest + 1) % kInstances;
    }
    *slot = Metered{record, callback, record->process};
    record->process = &meteredProcess;
    return record;
}

} // extern "C"
