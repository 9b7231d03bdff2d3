// Gain with a de-zippered control: a move of the Gain knob glides to the new
// value over a few milliseconds instead of stepping.
#include <cmath>
#include <cstdint>
#include <new>
#include "records.h"

#if defined(_WIN32)
// Multiplies the input by a gain that moves towards the knob's value instead of jumping to it. The
// knob writes gain through the address given out by describe, while run applies current, a
// separate value carried from call to call. Opening sets current to the limited knob value and
// derives glide from the sample rate, so the rate has to be set before Open to count. The free
// functions after the struct adapt the record's callbacks to its methods.
#define GAIN_EXPORT extern "C" __declspec(dllexport)
#else
#define GAIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct SmoothGain {
    enum { In, Gain, Out, Pins };

    InstanceRecord rec{};
    HostCallback host{};
    float* in{};
    float gain{0.5f};
    float* out{};
    // The gain actually applied, as opposed to gain, which is what the knob asks for.
    float current{0.5f};
    float glide{0.1f}; // fraction of the way to the target per step
    bool announced{};

    // Limits the request to 0 to 8, with NaN and negative values giving 0. A NaN let through would
    // stick in current, since each later value is computed from the one before.
    static float target(float g)
    {
        if (!(g >= 0.0f)) return 0.0f;
        return g > 8.0f ? 8.0f : g;
    }

    void open()
    {
        // Starts at the knob's value, so a reopen doesn't begin with a glide from an old setting.
        current = target(gain);
        // about 5 ms to settle at any rate
        float sr = rec.sampleRate > 0.0f ? rec.sampleRate : 44100.0f;
        glide = 1.0f - std::exp(-1000.0f / (5.0f * sr) * 64.0f);
        announced = false;
    }

    void run(int offset, int count)
    {
        if (count <= 0) return;
        // open clears the flag, so the streaming report goes out once per Open, before the first
        // output is written.
        if (!announced) {
            int c = host(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
            host(&rec, toInt(HostRequest::SetPinStatus), Out, toInt(PinStatus::Streaming),
                 reinterpret_cast<void*>(static_cast<intptr_t>(c)), 0.0f);
            announced = true;
        }
        // one glide step per block is plenty for a control
        current += (target(gain) - current) * glide;
        // The whole call uses this one gain, however many samples it covers.
        const float g = current;
        for (int i = offset; i < offset + count; ++i) out[i] = in[i] * g;
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case In: d->variable = &in; d->name = "In"; d->datatype = toInt(PinDatatype::Audio); d->defaultText = "0"; break;
        case Gain: d->variable = &gain; d->name = "Gain"; d->datatype = toInt(PinDatatype::Float); d->defaultText = "0.5"; break;
        case Out: d->variable = &out; d->name = "Out"; d->datatype = toInt(PinDatatype::Audio); d->defaultText = ""; break;
        // Returns before the shared fields below are set, leaving d as it was.
        default: return 0;
        }
        d->direction = index == Out ? toInt(PinDirection::Out) : toInt(PinDirection::In);
        d->listText = "";
        d->flags = 0;
        return 1;
    }
};

void SE_CALL processEntry(SEModule_base* o, int offset, int count) { reinterpret_cast<SmoothGain*>(o)->run(offset, count); }
// Events need no handling because gain is read afresh in run; the empty function just gives the
// record something to call.
void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}
int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    auto* m = reinterpret_cast<SmoothGain*>(r->object);
    switch (opcode) {
    case SE_DISPATCH_OPEN: m->open(); return 1;
    // r points into the deleted object, so it is dead after this.
    case SE_DISPATCH_CLOSE: delete m; return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        // Only stores the rate. glide keeps its value until the next Open works it out again.
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = float(value);
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? m->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    default: return 0;
    }
}

} // namespace

GAIN_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "kestrel.smoothgain";
    info->name = "Smooth Gain";
    info->about = "Gain without zipper noise.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

GAIN_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // The member initialisers leave the buffer pointers null and set gain to 0.5, the same as its
    // default text. The nothrow form makes the null test below meaningful.
    auto* m = new (std::nothrow) SmoothGain;
    if (!m) return nullptr;
    m->rec.magic = kInstanceMagic;
    m->rec.version = kInstanceRecordVersion;
    m->rec.hostData = hostData;
    m->rec.object = reinterpret_cast<SEModule_base*>(m);
    m->rec.dispatch = dispatchEntry;
    m->rec.process = processEntry;
    m->rec.event = eventEntry;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    // rec is a member of the new object, so the returned pointer stays valid until the Close
    // opcode deletes it.
    return &m->rec;
}
