// OneShot - a sample player with one built-in sample (a struck, decaying
// tone), rendered for the sample rate when the instance opens and played
// from the start on every rising edge of the trigger input.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include "records.h"

namespace {

enum Pin { kTrigger, kLevel, kOut, kPinCount };
// A trigger sample at or above this value counts as high.
constexpr float kThreshold = 0.1f;
// Length of the rendered tone: at 44100 Hz it takes 22050 samples.
constexpr float kSeconds = 0.5f;

// The rendered tone and the playback state of one instance. open() renders, process() plays, and
// the pin variables trigger, level and out are reached through the addresses given by describe().
struct OneShot {
    InstanceRecord rec;
    HostCallback host = nullptr;
    float* trigger = nullptr;
    float level = 1.0f;
    float* out = nullptr;
    float* sample = nullptr;
    int frames = 0;
    int pos = -1; // -1: not playing
    // Remembers the trigger state of the last sample across calls, so an edge that falls between
    // two blocks is still found.
    bool high = false;

    ~OneShot() { delete[] sample; }

    void open()
    {
        // Render the sample for the current rate.
        delete[] sample;
        const int n = static_cast<int>(rec.sampleRate * kSeconds);
        if (n != frames) {
            sample = new (std::nothrow) float[n];
            frames = sample ? n : 0;
        }
        // Phase step per sample for a 220 Hz sine, in radians: about 0.0313 at 44100 Hz.
        const float w = 2.0f * 3.14159265f * 220.0f / rec.sampleRate;
        // The decay is 6 per second at any rate. Over half a second the exponent reaches -3, so
        // the peak level of 0.5 falls to about 0.025 by the end.
        const float fall = 6.0f / rec.sampleRate;
        for (int i = 0; i < frames; ++i)
            sample[i] = 0.5f * std::sin(w * static_cast<float>(i)) * std::exp(-fall * static_cast<float>(i));
        // Opening stops any playback and forgets the trigger state, so a trigger that is already
        // high on the first sample starts the tone.
        pos = -1;
        high = false;
    }

    void process(int offset, int count)
    {
        // Works on a copy, so limiting the level leaves the pin variable as it was.
        float g = level;
        // Only NaN differs from itself; it becomes 0 here because the range checks below would let
        // it through.
        if (!(g == g)) g = 0.0f;
        if (g > 2.0f) g = 2.0f;
        if (g < -2.0f) g = -2.0f;
        for (int i = offset; i < offset + count; ++i) {
            const bool h = trigger[i] >= kThreshold;
            // Only the step from low to high starts the tone, and it does so even while the tone
            // is playing, from the first sample again. A trigger held high does not repeat it.
            if (h && !high) pos = 0;
            high = h;
            // With frames at 0 this never holds, and the output stays silent.
            if (pos >= 0 && pos < frames) {
                out[i] = sample[pos++] * g;
            } else {
                // Past the end, playback is marked as stopped until the next rising edge.
                pos = -1;
                out[i] = 0.0f;
            }
        }
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case kTrigger:
            d->variable = &trigger;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Trigger";
            d->defaultText = "0";
            return 1;
        case kLevel:
            d->variable = &level;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Level";
            d->defaultText = "1";
            return 1;
        case kOut:
            d->variable = &out;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Signal";
            return 1;
        default:
            return 0;
        }
    }
};

void SE_CALL processEntry(SEModule_base* o, int offset, int count)
{
    reinterpret_cast<OneShot*>(o)->process(offset, count);
}

// The trigger is read as audio and the level on each process() call, so no event needs handling.
void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    OneShot* m = reinterpret_cast<OneShot*>(r);
    switch (opcode) {
    case SE_DISPATCH_OPEN: m->open(); return 1;
    // Created with new in makeModule(), so it is released with delete, which also runs the
    // destructor that frees the tone.
    case SE_DISPATCH_CLOSE: delete m; return 1;
    // Only stores the rate; open() is what renders the tone from it.
    case SE_DISPATCH_SET_SAMPLE_RATE: m->rec.sampleRate = opt; return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: m->rec.blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return m->describe(index, static_cast<PinDescription*>(ptr));
    default: return 0;
    }
}

} // namespace

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.sampler.oneshot";
    info->name = "One Shot";
    info->about = "Plays its tone once per trigger.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    OneShot* m = new (std::nothrow) OneShot;
    if (!m) return nullptr;
    // Clears the record alone, so fields not set below are zero. The other members already hold
    // their initial values, such as pos at -1, and must not be wiped.
    std::memset(&m->rec, 0, sizeof m->rec);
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
    return &m->rec;
}
