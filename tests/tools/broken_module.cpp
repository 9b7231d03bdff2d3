// A tiny module of the host ABI, built once as it should be and once per
// fault with one of the BROKEN_* macros, for the validator to judge.
//
// Pins: 0 "In" (audio in), 1 "Out" (audio out, In x 0.5 sample by sample),
// 2 "Mode" (choice in). It makes no host request.
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/records.h"

#if defined(_WIN32)
#define MINI_EXPORT extern "C" __declspec(dllexport)
#else
#define MINI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct Mini {
    InstanceRecord record;
    float* in;
    float* out;
    int16_t mode;
};

Mini* fromObject(SEModule_base* object) { return reinterpret_cast<Mini*>(object); }

void SE_CALL process(SEModule_base* object, int offset, int count) {
    Mini* m = fromObject(object);
    if (m->in == nullptr || m->out == nullptr) return;
#if defined(BROKEN_WRITES_PAST_BLOCK)
    const int end = offset + count + 1; // one sample too many
#else
    const int end = offset + count;
#endif
    for (int i = offset; i < end; ++i) m->out[i] = m->in[i] * 0.5f;
#if defined(BROKEN_ALLOCATES)
    // Through a volatile pointer, so that the compiler cannot drop the pair.
    void* (*volatile allocate)(size_t) = &std::malloc;
    std::free(allocate(64));
#endif
}

void SE_CALL event(SEModule_base*, HostEvent*) {}

bool describe(int index, PinDescription* d, Mini* m) {
#if defined(BROKEN_DESCRIBES_MINUS_ONE)
    if (index == -1) index = 0;
#endif
    switch (index) {
    case 0:
        d->variable = &m->in;
        d->direction = toInt(PinDirection::In);
        d->datatype = toInt(PinDatatype::Audio);
        d->name = "In";
        d->defaultText = "0";
        return true;
    case 1:
        d->variable = &m->out;
        d->direction = toInt(PinDirection::Out);
        d->datatype = toInt(PinDatatype::Audio);
        d->name = "Out";
        return true;
    case 2:
        d->variable = &m->mode;
        d->direction = toInt(PinDirection::In);
        d->datatype = toInt(PinDatatype::Choice);
        d->name = "Mode";
        d->defaultText = "0";
        d->listText = "Soft,Hard";
        return true;
    }
    return false;
}

int SE_CALL dispatch(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt) {
    Mini* m = fromObject(record->object);
    switch (opcode) {
    case toInt(DispatchOpcode::Open): return 0;
    case toInt(DispatchOpcode::Close): delete m; return 1;
    case toInt(DispatchOpcode::SetSampleRate): record->sampleRate = opt; return 0;
    case toInt(DispatchOpcode::SetBlockSize): record->blockSize = value; return 0;
    case toInt(DispatchOpcode::DescribePin): return describe(index, static_cast<PinDescription*>(ptr), m) ? 1 : 0;
    }
#if defined(BROKEN_UNKNOWN_OPCODE)
    if (opcode == 99) return 1;
#endif
    return 0;
}

} // namespace

MINI_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info) {
    if (index != 0) return 0;
    info->identifier = "test:Mini";
    info->name = "Mini";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

#if !defined(BROKEN_MISSING_EXPORT)
MINI_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback, int hostData) {
    if (index != 0 || type != 1) return nullptr;
    Mini* m = new (std::nothrow) Mini();
    if (m == nullptr) return nullptr;
#if defined(BROKEN_WRONG_MAGIC)
    m->record.magic = 0x12345678u;
#else
    m->record.magic = kInstanceMagic;
#endif
    m->record.version = kInstanceRecordVersion;
    m->record.hostData = hostData;
    m->record.object = reinterpret_cast<SEModule_base*>(m);
    m->record.dispatch = &dispatch;
    m->record.process = &process;
    m->record.event = &event;
    m->record.sampleRate = 44100.0f;
    m->record.blockSize = 1024;
    return &m->record;
}
#endif
