/*
 * Carries the host's calls into a module instance and the instance's process function back to the
 * host. The free entry functions recover or receive the object and forward to its virtual
 * operations, whose defaults here mostly do nothing or read and write the shared record. Open must
 * come before pin events have any effect, because it builds the table they are looked up in. Close
 * ends the object, and its record with it.
 */
#include "frame/module_base.h"

#include <cstring>
#include <new>

namespace {

// The library's one ProcessFunctionInfo, shared by every instance and
// rewritten in full by each GetProcessFunctionInfo.
ProcessFunctionInfo processFunctionInfo = {0, 0, nullptr, 0};

// Two records without a function are equal whatever their words hold; with the same function, a
// difference in one word is enough to make them differ.
bool sameProcessRecord(const ProcessFunctionRecord& a, const ProcessFunctionRecord& b) noexcept {
    if (a.function != b.function) return false;
    if (a.function == nullptr) return true;
    return a.word1 == b.word1 && a.word2 == b.word2 && a.word3 == b.word3;
}

} // namespace

extern "C" {

SE_ENTRY int SE_CALL dispatchEntry(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt) {
    SEModule_base* object = SEModule_base::fromRecord(record);
    if (object == nullptr) return 0;
    return object->dispatch(opcode, index, value, ptr, opt);
}

SE_ENTRY void SE_CALL eventEntry(SEModule_base* object, HostEvent* event) {
    if (object == nullptr || event == nullptr) return;
    object->handleEvent(event);
}

SE_ENTRY void SE_CALL idleProcess(SEModule_base*, int, int) {}

} // extern "C"

SEModule_base::SEModule_base(HostCallback callback, int hostData) noexcept
    : hostCallback(callback), processFunction{&idleProcess, 0, 0, 0} {
    // Clears only the part before sampleRate, so the two fields from there on are set by hand
    // below. It has to run before the other assignments, which it would wipe out.
    std::memset(&record, 0, offsetof(InstanceRecord, sampleRate));
    record.magic = kInstanceMagic;
    record.version = kInstanceRecordVersion;
    record.hostData = hostData;
    record.object = this;
    record.dispatch = &dispatchEntry;
    record.process = &idleProcess;
    record.event = &eventEntry;
    record.sampleRate = 44100.0f;
    record.blockSize = 1024;
}

SEModule_base::~SEModule_base() { releasePinTable(); }

SEModule_base* SEModule_base::fromRecord(InstanceRecord* record) noexcept {
    // The dispatch address tells this library's records from those of another one that uses the
    // same magic.
    if (record == nullptr || record->magic != kInstanceMagic || record->dispatch != &dispatchEntry) return nullptr;
    return record->object;
}

int SEModule_base::dispatch(int opcode, int index, int value, void* ptr, float opt) noexcept {
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open: open(); return 0;
    case DispatchOpcode::Close:
        // Runs while the object is still whole, so an override can use the pins that the
        // destructor then releases.
        close();
        delete this; // the record goes with the object: touch nothing after this
        return 1;
    case DispatchOpcode::SetSampleRate: setSampleRate(opt); return 0;
    case DispatchOpcode::SetBlockSize: setBlockSize(value); return 0;
    case DispatchOpcode::DescribePin:
        // Nowhere to describe the pin: refused like an index without a pin.
        if (ptr == nullptr) return 0;
        return describePin(index, static_cast<PinDescription*>(ptr)) ? 1 : 0;
    case DispatchOpcode::NotifyCount:
        onNotify();
        // A count of 3 reaches both operations, a count of 0 or below only onNotify.
        if (index > 0) onNotifyCount(index);
        return 0;
    case DispatchOpcode::NotifyValue: onNotifyValue(value, index, ptr); return 0;
    case DispatchOpcode::GetProcessFunctionInfo:
        processFunctionInfo.one = 1;
        processFunctionInfo.recordSize = sizeof(ProcessFunctionRecord);
        // Points into the instance itself, so it shows later changes of the process function and
        // is valid only until Close.
        processFunctionInfo.current = &processFunction;
        processFunctionInfo.zero = 0;
        return static_cast<int>(reinterpret_cast<intptr_t>(&processFunctionInfo));
    }
    return 0;
}

void SEModule_base::handleEvent(const HostEvent* event) noexcept {
    switch (static_cast<HostEventType>(event->type)) {
    case HostEventType::PinStatusChange: {
        // A pin outside the table (or any pin before Open built one) is ignored.
        SEPin* pin = pins.find(event->extra);
        if (pin == nullptr) return;
        // Stored before the call so that an override sees the new status. Changed (1) reads as 1
        // during the call and as Idle (0) after it, while Streaming (2) stays.
        pin->status = event->value;
        pin->module->onPinStatusChange(pin);
        if (event->value == toInt(PinStatus::Changed)) pin->status = toInt(PinStatus::Idle);
        return;
    }
    case HostEventType::ShortEvent:
        onShortEvent(event->clock, event->value, static_cast<uint16_t>(event->value2 & 0xFFFF));
        return;
    case HostEventType::RunOperation: runOperation(event->extra); return;
    }
}

void SEModule_base::runOperation(int32_t handle) noexcept {
    // Only operations the class offers by index can run; an unknown handle does nothing.
    if (operations == nullptr || handle < 0 || handle >= operationCount) return;
    // A table entry may be null; its handle then does nothing.
    Operation operation = operations[handle];
    if (operation != nullptr) (this->*operation)();
}

void SEModule_base::setProcessFunction(ProcessFunctionRecord next) noexcept {
    if (sameProcessRecord(next, processFunction)) return;
    processFunction = next;
    // Both copies are updated before the request, since the host re-reads record.process in answer
    // to it.
    record.process = next.function;
    callHost(HostRequest::ProcessFunctionChanged, 0, 0, nullptr);
}

void SEModule_base::open() noexcept {
    // Noted before the pins ask for their buffers, as the upper limit for safeBlockSize: opened at
    // 1024, a later size of 2048 still gives 1024, and 256 gives 256. An override that doesn't
    // call this open leaves the limit at 0.
    openedBlockSize = record.blockSize;
    buildPinTable();
}

void SEModule_base::onPinStatusChange(SEPin*) noexcept {}
void SEModule_base::close() noexcept {}
void SEModule_base::spareOperation(int, int) noexcept {}
void SEModule_base::setSampleRate(float rate) noexcept { record.sampleRate = rate; }
void SEModule_base::setBlockSize(int size) noexcept { record.blockSize = size; }
float SEModule_base::getSampleRate() const noexcept { return record.sampleRate; }
int SEModule_base::getBlockSize() const noexcept { return record.blockSize; }
bool SEModule_base::describePin(int, PinDescription*) noexcept { return false; }
bool SEModule_base::spareQueryA(int) noexcept { return false; }
bool SEModule_base::spareQueryB(int) noexcept { return false; }
void SEModule_base::onNotify() noexcept {}
void SEModule_base::onNotifyCount(int) noexcept {}
void SEModule_base::onShortEvent(int, int, uint16_t) noexcept {}
void SEModule_base::onNotifyValue(int, int, void*) noexcept {}
