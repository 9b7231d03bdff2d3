// Multitap: a 1024-tap FIR line, every tap weight a pin of its own.
//
// Style: many pins. The module declares 1027 pins: the audio input, a tap
// count, 1024 float tap weights that all carry the same name "Tap", and the
// audio output last. The weights live in a std::vector sized once when the
// instance is made; the input history in a std::vector too. Built without
// optimisation (-O0).
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>
#include "records.h"

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Must stay a power of two, because ring indices are wrapped by masking with kTaps - 1 (1023).
static const int kTaps = 1024;
static const int kFirstTap = 2;
// Pin order is 0 input, 1 tap count, 2 to 1025 weights, 1026 output.
static const int kOutPin = kFirstTap + kTaps; // 1026
static const int kPinCount = kOutPin + 1;     // 1027

// Pin descriptions hand out the addresses of in, used, out and the elements of taps, so the
// instance must not move and taps must not be resized while it lives.
struct Multitap {
    InstanceRecord rec;
    HostCallback cb;
    float* in;
    int used;
    std::vector<float> taps;
    float* out;
    std::vector<float> history; // kTaps past inputs, ring
    // Runs freely and wraps as unsigned; 1024 divides 2^32, so the masked index stays continuous
    // across the wrap.
    unsigned pos;

    Multitap() : cb(nullptr), in(nullptr), used(16), taps(kTaps, 0.0f), out(nullptr), history(kTaps, 0.0f), pos(0)
    {
        std::memset(&rec, 0, sizeof rec);
        // With only the first weight set, a new instance passes its input through unchanged, apart
        // from the output clamp.
        taps[0] = 1.0f;
    }
};

static void SE_CALL mt_process(SEModule_base* o, int offset, int count)
{
    Multitap* m = reinterpret_cast<Multitap*>(o);
    int n = m->used;
    // The count can be changed from outside through its pin, so a local copy is limited to 1..1024
    // on each call and the pin's own value is left alone.
    if (n < 1) n = 1;
    if (n > kTaps) n = kTaps;
    for (int i = 0; i < count; ++i) {
        // Stored before the sum so that tap 0 weighs the current sample.
        m->history[m->pos & (kTaps - 1)] = m->in[offset + i];
        float acc = 0.0f;
        // Tap k reads the input from k samples ago. At pos 0, k = 1 wraps to 4294967295, which
        // masks to slot 1023, still zero after Open.
        for (int k = 0; k < n; ++k)
            acc += m->taps[k] * m->history[(m->pos - k) & (kTaps - 1)];
        if (acc > 10.0f) acc = 10.0f;
        if (acc < -10.0f) acc = -10.0f;
        m->out[offset + i] = acc;
        m->pos++;
    }
}

static void SE_CALL mt_event(SEModule_base*, HostEvent*) {}

static int SE_CALL mt_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Multitap* m = reinterpret_cast<Multitap*>(r->object);
    if (opcode == SE_DISPATCH_DESCRIBE_PIN) {
        PinDescription* d = static_cast<PinDescription*>(ptr);
        if (!d || index < 0 || index >= kPinCount) return 0;
        d->listText = "";
        d->flags = 0;
        if (index == 0) {
            d->variable = &m->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In"; d->defaultText = "0";
        } else if (index == 1) {
            d->variable = &m->used; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_INT;
            d->name = "Taps used"; d->defaultText = "16";
        } else if (index < kOutPin) {
            // Index 2 gives taps[0] and index 1025 gives taps[1023].
            d->variable = &m->taps[index - kFirstTap]; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Tap"; d->defaultText = index == kFirstTap ? "1" : "0.01";
        } else {
            d->variable = &m->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = "";
        }
        return 1;
    }
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        // Open silences the delay line but keeps the weights and tap count.
        std::fill(m->history.begin(), m->history.end(), 0.0f);
        m->pos = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        // r points into m, so the record is gone once this returns.
        delete m;
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        // A positive opt wins over value; if neither is positive the old rate stays.
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = float(value);
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.multitap1024";
    info->name = "Multitap 1024";
    info->about = "FIR line with a pin per tap.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Multitap* m = nullptr;
    try {
        // Allocating the instance or either vector can throw.
        m = new Multitap;
    } catch (...) {
        return nullptr; // nothing leaves through the C boundary
    }
    m->cb = cb;
    m->rec.magic = kInstanceMagic;
    m->rec.version = kInstanceRecordVersion;
    m->rec.hostData = hostData;
    // mt_dispatch and mt_process cast this pointer back to Multitap, so it must be the instance
    // itself.
    m->rec.object = reinterpret_cast<SEModule_base*>(m);
    m->rec.dispatch = mt_dispatch;
    m->rec.process = mt_process;
    m->rec.event = mt_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    return &m->rec;
}
