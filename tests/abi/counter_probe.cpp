// A module that shows the host the time-stamp counter it read: at its
// creation (dispatch opcode 100 answers the low word, 101 the high word), on
// every sample of a process call (the low word's bits in "Out" at that
// sample), and once per call it asks the host the sample clock, so that the
// host's own code runs in the middle of the call. A ShortEvent makes it write
// through a null pointer: a fault inside a call that is no counter read.
#include <cstring>
#include <new>
#include <x86intrin.h>

#include "frame/records.h"

#if defined(_WIN32)
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct Probe {
    InstanceRecord record;
    HostCallback callback;
    float* out;
    unsigned long long made;
};

Probe* fromObject(SEModule_base* object) { return reinterpret_cast<Probe*>(object); }

void SE_CALL process(SEModule_base* object, int offset, int count) {
    Probe* p = fromObject(object);
    if (p->callback != nullptr) p->callback(&p->record, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
    for (int i = offset; i < offset + count; ++i) {
        const unsigned low = static_cast<unsigned>(__rdtsc());
        std::memcpy(&p->out[i], &low, sizeof low);
    }
}

#if defined(__GNUC__)
__attribute__((no_sanitize("undefined")))
#endif
void SE_CALL
event(SEModule_base*, HostEvent* e) {
    if (e->type != toInt(HostEventType::ShortEvent)) return;
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

int SE_CALL dispatch(InstanceRecord* record, int opcode, int index, int, void* ptr, float opt) {
    Probe* p = fromObject(record->object);
    switch (opcode) {
    case toInt(DispatchOpcode::Close): delete p; return 1;
    case toInt(DispatchOpcode::SetSampleRate): record->sampleRate = opt; return 0;
    case toInt(DispatchOpcode::DescribePin): {
        if (index != 0) return 0;
        auto* d = static_cast<PinDescription*>(ptr);
        d->variable = &p->out;
        d->direction = toInt(PinDirection::Out);
        d->datatype = toInt(PinDatatype::Audio);
        d->name = "Out";
        return 1;
    }
    case 100: return static_cast<int>(p->made);
    case 101: return static_cast<int>(p->made >> 32);
    }
    return 0;
}

} // namespace

PROBE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info) {
    if (index != 0 || info == nullptr) return 0;
    info->identifier = "counter-probe";
    info->name = "Counter probe";
    return 1;
}

PROBE_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData) {
    if (index != 0 || type != 1) return nullptr;
    Probe* p = new (std::nothrow) Probe();
    if (p == nullptr) return nullptr;
    p->made = __rdtsc();
    p->record.magic = kInstanceMagic;
    p->record.version = kInstanceRecordVersion;
    p->record.hostData = hostData;
    p->record.object = reinterpret_cast<SEModule_base*>(p);
    p->record.dispatch = &dispatch;
    p->record.process = &process;
    p->record.event = &event;
    p->record.sampleRate = 44100.0f;
    p->record.blockSize = 1024;
    p->callback = callback;
    return &p->record;
}
