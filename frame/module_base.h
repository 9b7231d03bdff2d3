// SEModule_base: the object behind every InstanceRecord. It turns the host's
// dispatch opcodes and events into calls of its virtual operations, keeps the
// installed process function and tells the host when it changes, and owns the
// pin table that `open` builds.
#pragma once

#include "frame/host_calls.h"
#include "frame/pin.h"
#include "frame/records.h"

// Every function whose address the host receives. A 32-bit Windows host
// keeps only the 4-byte stack alignment of its calling convention; these
// realign the stack to 16 bytes on entry, so that the code they call may
// count on it (SSE spill slots) without realigning again.
#define SE_ENTRY __attribute__((force_align_arg_pointer))

// The module side of the record's three entries. Each checks nothing the host
// is bound to and lets no exception out. The when-words are frame/records.h's.
extern "C" {
// [host entry: any time after makeModule, until Close]
SE_ENTRY int SE_CALL dispatchEntry(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt);
// [host entry: between process calls]
SE_ENTRY void SE_CALL eventEntry(SEModule_base* object, HostEvent* event);
// A process function that does nothing: installed until a module installs its
// own. [host entry: once per block]
SE_ENTRY void SE_CALL idleProcess(SEModule_base* object, int offset, int count);
}

class SEModule_base {
public:
    // A parameterless operation that a RunOperation event can run. The event's
    // `extra` is an index into the table the module class offers; nothing else
    // is ever called.
    using Operation = void (SEModule_base::*)();

    // Fills the record; makes no host request. `callback` may be null.
    SEModule_base(HostCallback callback, int hostData) noexcept;
    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

    // The virtual operations, in this order of the virtual table. The order
    // and the three spare slots must never change: a module class compiled
    // against this header overrides its operations by their place in the
    // table, so an operation moved, added in between or taken out (a spare
    // slot included) shifts every later one, and a module built before the
    // change would have its overrides called for other operations, with
    // other arguments. The spare slots hold the places of operations that
    // nothing calls. Each line ends with when it is called:
    //  1. destructor          releases the pin table            [dispatch: Close]
    //  2. onPinStatusChange   nothing                           [event delivery]
    //  3. handleEvent         see module_base.cpp               [event delivery]
    //  4. dispatch            see module_base.cpp               [dispatch: any]
    //  5. open                builds the pin table              [dispatch: Open]
    //  6. close               nothing                           [dispatch: Close]
    //  7. spareOperation      nothing                           [never called]
    //  8. setSampleRate       stores record.sampleRate          [dispatch: SetSampleRate]
    //  9. setBlockSize        stores record.blockSize           [dispatch: SetBlockSize]
    // 10. getSampleRate       record.sampleRate                 [any host entry]
    // 11. getBlockSize        record.blockSize                  [any host entry]
    // 12. describePin         false, writes nothing             [dispatch: DescribePin, Open]
    // 13. spareQueryA         false                             [never called]
    // 14. spareQueryB         false                             [never called]
    // 15. onNotify            nothing                           [dispatch: NotifyCount]
    // 16. onNotifyCount       nothing                           [dispatch: NotifyCount]
    // 17. onShortEvent        nothing                           [event delivery]
    // 18. onNotifyValue       nothing                           [dispatch: NotifyValue]
    virtual ~SEModule_base();
    virtual void onPinStatusChange(SEPin* pin) noexcept;
    virtual void handleEvent(const HostEvent* event) noexcept;
    virtual int dispatch(int opcode, int index, int value, void* ptr, float opt) noexcept;
    virtual void open() noexcept;
    virtual void close() noexcept;
    virtual void spareOperation(int, int) noexcept;
    virtual void setSampleRate(float rate) noexcept;
    virtual void setBlockSize(int size) noexcept;
    virtual float getSampleRate() const noexcept;
    virtual int getBlockSize() const noexcept;
    virtual bool describePin(int index, PinDescription* out) noexcept;
    virtual bool spareQueryA(int) noexcept;
    virtual bool spareQueryB(int) noexcept;
    virtual void onNotify() noexcept;
    virtual void onNotifyCount(int index) noexcept;
    virtual void onShortEvent(int clock, int value, uint16_t value2) noexcept;
    virtual void onNotifyValue(int value, int index, void* ptr) noexcept;

    // Installs a process function and tells the host, unless the same record
    // is installed already. [any host entry]
    void setProcessFunction(ProcessFunctionRecord next) noexcept;

    // One request of the host for this instance; no callback → 0. [any host entry]
    int callHost(HostRequest request, int index, int value, void* ptr) noexcept {
        return se::callHost(hostCallback, &record, request, index, value, ptr);
    }

    // Samples of a block that every buffer the host has given holds: the
    // smaller of the block size at Open and the one the record holds now, 0
    // for a size of 0 or below. A host may raise the block size before it
    // hands over larger buffers, or never hand them over; one that lowers it
    // may hand over smaller ones at once. No host can make this count run
    // past a buffer it gave. [any host entry]
    int32_t safeBlockSize() const noexcept {
        const int32_t now = record.blockSize;
        const int32_t samples = now < openedBlockSize ? now : openedBlockSize;
        return samples > 0 ? samples : 0;
    }

    // The current sample clock; 0 without a callback. [any host entry]
    int32_t sampleClock() noexcept { return callHost(HostRequest::GetSampleClock, 0, 0, nullptr); }

    InstanceRecord* instanceRecord() noexcept { return &record; }
    const se::PinTable& pinTable() const noexcept { return pins; }
    const ProcessFunctionRecord& installedProcess() const noexcept { return processFunction; }

    // The object behind a record handed out by this library, or null for a
    // record that does not carry this library's magic and entries.
    static SEModule_base* fromRecord(InstanceRecord* record) noexcept;

protected:
    // Offers `count` operations to RunOperation events, by index. The table
    // is static and must outlive the instance.
    void setOperations(const Operation* table, int32_t count) noexcept {
        operations = table;
        operationCount = count;
    }

private:
    void buildPinTable() noexcept;
    void releasePinTable() noexcept;
    void runOperation(int32_t handle) noexcept;

    HostCallback hostCallback;
    InstanceRecord record;
    se::PinTable pins;
    ProcessFunctionRecord processFunction;
    const Operation* operations = nullptr;
    int32_t operationCount = 0;
    int32_t openedBlockSize = 0; // record.blockSize at the last Open
};
