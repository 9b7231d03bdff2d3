// One-sample drum player. The sample (a pitched-down thump, half a second)
// is rendered at Open and again whenever the sample rate changes, and played
// from the start on every rising edge of the trigger input (above 1 V).
//
// Each instance keeps everything it owns in one place of its own: on Windows
// a private heap that Close destroys whole, elsewhere one mapping that Close
// unmaps. The output block is asked of the host in every process call.
// The output is reported streaming when playback starts and idle when it
// ends, at that sample, and its state again whenever the trigger's status
// changes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>
// Renders a decaying drum tone into memory and plays it back at variable speed, reading between
// stored samples. makeModule obtains the instance's memory, Open calls render, and process then
// watches the trigger and moves the read position; destroy gives the memory back. render and
// process share sample, length and playing, so the two must not run at the same time on one
// instance. Playback may last over many process calls, with its position kept in head.
#define EXPORT extern "C" __declspec(dllexport)
#else
#include <sys/mman.h>
// Keeps the two entry points visible even when the library is built with hidden symbols by
// default.
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

#include "records.h"

namespace {

constexpr double kSeconds = 0.5;
constexpr double kMaxRate = 384000.0;
// Room for the longest render: half a second at 384000 Hz is 192000 samples, render adds 2, and 4
// are set aside.
constexpr int kMaxSamples = static_cast<int>(kSeconds * kMaxRate) + 4;

enum : int { kTrigger, kSpeed, kLoop, kVelocity, kOut, kPins };

struct Sampler {
    InstanceRecord rec;
    HostCallback host;
#if defined(_WIN32)
    // Holds this Sampler as well as its sample block.
    HANDLE heap;
#else
    // Full size of the mapping, kept because munmap needs it when the instance goes.
    size_t mapped;
#endif
    float* sample = nullptr;
    // Samples rendered so far; 0 until render has succeeded once, which SetSampleRate uses to tell
    // whether there is anything to render again.
    int length = 0;
    double rate = 44100.0;

    float* trigger = nullptr;
    float speed = 1.0f;
    int16_t loop = 0;
    uint8_t velocity = 127;
    float* out = nullptr;

    // Trigger level at the last sample handled, kept between calls so that a trigger held across a
    // block border does not start the drum twice.
    bool high = false;
    bool playing = false;
    // Read position in samples, with a fraction.
    double head = 0.0;

    void report(bool on, uint32_t clock)
    {
        host(&rec, toInt(HostRequest::SetPinStatus), kOut, on ? toInt(PinStatus::Streaming) : toInt(PinStatus::Idle),
             reinterpret_cast<void*>(static_cast<uintptr_t>(clock)), 0.0f);
    }

    // Fills sample for the current rate and stops playback, since head would point into different
    // data. If memory runs out it returns false before touching sample or length, so the two still
    // agree.
    bool render()
    {
        double fs = rate > kMaxRate ? kMaxRate : rate;
        // At 44100 Hz this is 22052. It is at least 2 for any positive rate, so the write to the
        // last element below stays inside the block.
        int n = static_cast<int>(kSeconds * fs) + 2;
#if defined(_WIN32)
        // A failed HeapReAlloc leaves the old block valid, which is why the result goes to p first
        // and not straight into sample.
        void* p = sample ? HeapReAlloc(heap, 0, sample, n * sizeof(float)) : HeapAlloc(heap, 0, n * sizeof(float));
        if (!p)
            return false;
        sample = static_cast<float*>(p);
#else
        if (n > kMaxSamples)
            n = kMaxSamples;
#endif
        double phase = 0.0;
        for (int i = 0; i < n; ++i) {
            double t = i / fs;
            // The pitch falls from 180 Hz at the start towards 50 Hz.
            double hz = 50.0 + 130.0 * std::exp(-t * 30.0);
            // Phase is summed step by step because the pitch moves; multiplying the current hz by
            // t would give a wrong pitch during the fall.
            phase += 2.0 * 3.141592653589793 * hz / fs;
            sample[i] = static_cast<float>(0.8 * std::sin(phase) * std::exp(-t * 7.0));
        }
        // The envelope is still near 0.024 after half a second, so the last sample is set to zero
        // and interpolation runs down to silence.
        sample[n - 1] = 0.0f;
        length = n;
        playing = false;
        return true;
    }

    void process(int offset, int count)
    {
        // The answer is the start of the block, as is out, so offset is added after the choice
        // between them.
        float* dst = reinterpret_cast<float*>(host(&rec, toInt(HostRequest::GetPinBuffer), kOut, 0, nullptr, 0.0f));
        if (!dst)
            dst = out;
        dst += offset;
        const float* trig = trigger + offset;
        uint32_t clock = static_cast<uint32_t>(host(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f));

        double step = speed;
        uint32_t bits;
        std::memcpy(&bits, &speed, 4);
        // An exponent of all ones means NaN or infinity. NaN would pass through the limits below,
        // as comparisons with it are false, and end up in head.
        if ((bits & 0x7f800000u) == 0x7f800000u)
            step = 1.0;
        // The lower limit keeps head moving forwards, so a one-shot does come to an end.
        step = step < 0.125 ? 0.125 : (step > 8.0 ? 8.0 : step);
        float gain = velocity * (1.0f / 127.0f);
        bool looping = loop == 1;

        for (int i = 0; i < count; ++i) {
            bool h = trig[i] > 0.1f;
            if (h && !high) {
                head = 0.0;
                // A new trigger during playback restarts the sound without a second report, as the
                // output is already streaming.
                if (!playing)
                    report(true, clock + static_cast<uint32_t>(i));
                // Interpolation reads two neighbouring samples, so playback needs at least two.
                playing = length > 1;
            }
            high = h;
            float y = 0.0f;
            if (playing) {
                int k = static_cast<int>(head);
                float frac = static_cast<float>(head - k);
                y = gain * (sample[k] + (sample[k + 1] - sample[k]) * frac);
                head += step;
                // Keeps k + 1 inside the block: with length 22052, head stays below 22051, so k is
                // at most 22050 and k + 1 is the last sample.
                if (head >= length - 1) {
                    if (looping) {
                        head = 0.0;
                    } else {
                        playing = false;
                        report(false, clock + static_cast<uint32_t>(i));
                    }
                }
            }
            // Written for every sample, so the output is zero whenever nothing plays.
            dst[i] = y;
        }
    }
};

Sampler* self(SEModule_base* o) { return reinterpret_cast<Sampler*>(o); }

void SE_CALL sProcess(SEModule_base* o, int offset, int count)
{
    if (count > 0)
        self(o)->process(offset, count);
}

void SE_CALL sEvent(SEModule_base* o, HostEvent* ev)
{
    Sampler* s = self(o);
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == kTrigger) {
        uint32_t now = static_cast<uint32_t>(s->host(&s->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
        s->report(s->playing, now);
    }
}

void destroy(Sampler* s)
{
#if defined(_WIN32)
    // Copied out first, because the instance that holds the handle is itself inside the heap.
    HANDLE heap = s->heap;
    s->~Sampler();
    HeapDestroy(heap); // takes the instance and its sample with it
#else
    size_t bytes = s->mapped;
    s->~Sampler();
    munmap(s, bytes);
#endif
}

int SE_CALL sDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Sampler* s = self(r->object);
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open:
        s->high = false;
        s->head = 0.0;
        // Also clears playing, so the instance opens silent and waits for a trigger.
        s->render();
        return 0;
    case DispatchOpcode::Close:
        destroy(s);
        return 1;
    case DispatchOpcode::SetSampleRate: {
        double fs = opt > 0.0f ? opt : value;
        // An unchanged rate is not rendered again, which would cut off a sounding drum for
        // nothing.
        if (fs > 0.0 && fs != s->rate) {
            s->rate = fs;
            // Before the first Open there is no sample yet; the rate is just stored and Open
            // renders with it.
            if (s->length)
                s->render();
        }
        if (fs > 0.0)
            r->sampleRate = static_cast<float>(fs);
        return 0;
    }
    case DispatchOpcode::SetBlockSize:
        if (value > 0)
            r->blockSize = value;
        return 0;
    case DispatchOpcode::DescribePin: {
        auto* d = static_cast<PinDescription*>(ptr);
        if (!d || index < 0 || index >= kPins)
            return 0;
        d->listText = nullptr;
        d->flags = 0;
        d->direction = index == kOut ? SE_PIN_OUT : SE_PIN_IN;
        switch (index) {
        case kTrigger: d->variable = &s->trigger; d->datatype = SE_DATATYPE_AUDIO; d->name = "Trigger"; d->defaultText = "0"; break;
        case kSpeed: d->variable = &s->speed; d->datatype = SE_DATATYPE_FLOAT; d->name = "Speed"; d->defaultText = "1"; break;
        case kLoop:
            d->variable = &s->loop; d->datatype = SE_DATATYPE_CHOICE; d->name = "Loop"; d->defaultText = "0";
            d->listText = "One shot,Loop";
            break;
        case kVelocity: d->variable = &s->velocity; d->datatype = SE_DATATYPE_BYTE; d->name = "Velocity"; d->defaultText = "127"; break;
        default: d->variable = &s->out; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = nullptr; break;
        }
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.drum-sampler";
    info->name = "Drum Sampler";
    info->about = "Plays one rendered drum sample per trigger.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    Sampler* s;
#if defined(_WIN32)
    HANDLE heap = HeapCreate(0, 0, 0);
    if (!heap)
        return nullptr;
    void* mem = HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(Sampler));
    if (!mem) {
        // No instance exists yet to own the heap, so it has to be released here.
        HeapDestroy(heap);
        return nullptr;
    }
    s = new (mem) Sampler;
    s->heap = heap;
#else
    // Rounds the instance size up to a multiple of 64 so the samples start on that boundary: 200
    // would become 256.
    size_t head = (sizeof(Sampler) + 63) & ~size_t(63);
    // Sized for the highest rate at once, so render can write in place after a rate change without
    // asking for memory.
    size_t bytes = head + sizeof(float) * kMaxSamples;
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return nullptr;
    s = new (mem) Sampler;
    s->mapped = bytes;
    // Must follow the construction, whose initialiser sets sample to null.
    s->sample = reinterpret_cast<float*>(static_cast<char*>(mem) + head);
#endif
    // rec has no initialiser in Sampler, so it is cleared before the fields below are filled in.
    std::memset(&s->rec, 0, sizeof s->rec);
    s->rec.magic = kInstanceMagic;
    s->rec.version = kInstanceRecordVersion;
    s->rec.hostData = hostData;
    s->rec.object = reinterpret_cast<SEModule_base*>(s);
    s->rec.dispatch = sDispatch;
    s->rec.process = sProcess;
    s->rec.event = sEvent;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = cb;
    return &s->rec;
}
