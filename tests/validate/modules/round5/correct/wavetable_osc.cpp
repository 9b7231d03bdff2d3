// Band-limited wavetable oscillator: sine, saw and square, 1 V/oct pitch,
// a tune control in semitones and a hard-sync input.
//
// The tables are built at Open, the saw half on a worker thread of the
// module's own while Open builds the square half, and Open joins the worker
// before it returns. Two process functions: a direct sine for Wave = Sine
// and the table reader for the rest. The installed one follows the Wave
// control; each switch is announced to the host in the call that makes it.
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

// Fills single-cycle tables for three waveforms and plays them through two process functions that
// hand a block to each other when the Wave value changes. makeModule creates the object with its
// host record inside; the host then binds the pin variables through describe, sends Open through
// dispatchEntry and calls rec.process for runs of samples. Until Open has filled the tables, both
// process functions write silence. Phase, sync level and the announced flag live in the object, so
// a block cut into pieces plays on without a break.
class SEModule_base {
public:
    virtual ~SEModule_base() {}
};

namespace {

constexpr int kLen = 2048;
constexpr int kBands = 10;
// The order is the pin index the host uses; specs and vars in describe must follow it.
enum : int { pPitch, pTune, pWave, pSync, pOut, pCount };

struct Oscillator : SEModule_base {
    // Handed to the host by address and part of this object, so it ends when Close deletes the
    // object.
    InstanceRecord rec{};
    HostCallback host = nullptr;
    ProcessFunctionRecord installed{};
    ProcessFunctionInfo info{};
    std::vector<float> tables; // [sine][saw bands][square bands]

    float* pitch = nullptr;
    float tune = 0.0f;
    int16_t wave = 0;
    float* sync = nullptr;
    float* out = nullptr;

    double phase = 0.0;
    bool syncHigh = false;
    bool announced = false;
    int pins = 0;
    double rate = 44100.0;

    const float* sine() const { return tables.data(); }
    // w is 1 for saw or 2 for square, and the sine table comes first: band(2, 3) starts at 2048 +
    // 13 * 2048 = sample 28672.
    const float* band(int w, int b) const { return tables.data() + kLen + ((w - 1) * kBands + b) * kLen; }
    float* bandMut(int w, int b) { return tables.data() + kLen + ((w - 1) * kBands + b) * kLen; }

    // Sums sines into acc and copies it out each time a band's limit is reached, so a harmonic is
    // computed once for all the bands that hold it. Needs the sine table filled first, and writes
    // just the bands of w.
    void buildWave(int w)
    {
        // band 9 holds the fundamental only; each lower band adds the next
        // run of harmonics, up to 512 in band 0
        const float* s = sine();
        int have = 0;
        std::vector<double> acc(kLen, 0.0);
        for (int b = kBands - 1; b >= 0; --b) {
            const int upto = 512 >> b;
            for (int k = have + 1; k <= upto; ++k) {
                if (w == 2 && (k % 2) == 0) continue;
                const double amp = (w == 1 ? 2.0 / M_PI : 4.0 / M_PI) / k;
                // Harmonic k is the sine table read k times as fast: for k = 3 and n = 1000 the
                // index is 3000 % 2048 = 952.
                for (int n = 0; n < kLen; ++n) acc[n] += amp * s[(static_cast<long>(k) * n) % kLen];
            }
            have = upto;
            float* dst = bandMut(w, b);
            // The sums approach a swing of -1 to 1; halving brings them to about the 0.5 peak of
            // runSine, apart from overshoot near the jumps.
            for (int n = 0; n < kLen; ++n) dst[n] = static_cast<float>(acc[n] * 0.5);
        }
    }

#if defined(_WIN32)
    static DWORD WINAPI worker(LPVOID p)
    {
        static_cast<Oscillator*>(p)->buildWave(1);
        return 0;
    }
#else
    static void* worker(void* p)
    {
        static_cast<Oscillator*>(p)->buildWave(1);
        return nullptr;
    }
#endif

    // The vector's size and the sine table must be final before the worker starts, because both
    // builders read the sine and hold pointers into the vector. The saw and square bands are
    // separate ranges, so no lock is needed. If no thread can be made, the saw half is built here
    // as well.
    void buildTables()
    {
        tables.assign(static_cast<size_t>(kLen) * (1 + 2 * kBands), 0.0f);
        float* s = tables.data();
        for (int n = 0; n < kLen; ++n) s[n] = static_cast<float>(std::sin(2.0 * M_PI * n / kLen));
#if defined(_WIN32)
        HANDLE t = CreateThread(nullptr, 0, worker, this, 0, nullptr);
        buildWave(2);
        if (t) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        } else {
            buildWave(1);
        }
#else
        pthread_t t;
        const bool started = pthread_create(&t, nullptr, worker, this) == 0;
        buildWave(2);
        if (started) pthread_join(t, nullptr);
        else buildWave(1);
#endif
    }

    // Turns a pitch sample into Hz: 0 gives 261.63, and each 0.1 or 12 semitones of tune doubles
    // it, so 0.1 with tune 12 gives 1046.5. Non-finite values count as 0, and the result is capped
    // at 0.45 of the rate, 19845 Hz at 44100.
    double frequency(float v) const
    {
        if (!std::isfinite(v)) v = 0.0f;
        v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        float t = std::isfinite(tune) ? tune : 0.0f;
        t = t > 48.0f ? 48.0f : (t < -48.0f ? -48.0f : t);
        double f = 261.6255653 * std::exp2(v * 10.0 + t / 12.0);
        const double top = 0.45 * rate;
        return f > top ? top : f;
    }

    // True on the first sample above 0.1 after one that was not: 0, 0.2, 0.3, 0, 0.2 fires on the
    // second and fifth. It updates syncHigh, so it has to run once for each sample, in order. A
    // NaN counts as low.
    bool edge(float s)
    {
        const bool h = s > 0.1f;
        const bool rise = h && !syncHigh;
        syncHigh = h;
        return rise;
    }

    // Tells the host once per Open that the output is streaming, stamped with the current clock.
    // pins is 0 until Open, so nothing is sent before then, and restart arms the flag again.
    void announce(int offset)
    {
        (void)offset;
        if (announced) return;
        announced = true;
        if (pins > pOut) {
            const int32_t clk = host(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
            host(&rec, toInt(HostRequest::SetPinStatus), pOut, toInt(PinStatus::Streaming), reinterpret_cast<void*>(static_cast<intptr_t>(clk)), 0.0f);
        }
    }

    void runSine(int offset, int count)
    {
        for (int i = offset; i < offset + count; ++i) {
            if (edge(sync[i])) phase = 0.0;
            out[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * phase));
            phase += frequency(pitch[i]) / rate;
            phase -= std::floor(phase);
        }
    }

    void runTable(int offset, int count)
    {
        int w = wave;
        if (w < 0 || w > 2) w = 0;
        for (int i = offset; i < offset + count; ++i) {
            if (edge(sync[i])) phase = 0.0;
            const double f = frequency(pitch[i]);
            const float* t = sine();
            if (w != 0) {
                // Counts the harmonics that fit below half the rate; the loop then takes the
                // fullest band within that. At 44100 and 440 Hz the count is 50.1, so bands 0 to 3
                // (512 down to 64) are passed over and band 4, with 32, is used.
                const double harmonics = 0.5 * rate / (f > 1.0e-3 ? f : 1.0e-3);
                int b = 0;
                while (b < kBands - 1 && (512 >> b) > harmonics) ++b;
                t = band(w, b);
            }
            const double x = phase * kLen;
            int i0 = static_cast<int>(x);
            if (i0 >= kLen) i0 = kLen - 1;
            const float frac = static_cast<float>(x - i0);
            // The table holds exactly one cycle, so the neighbour of its last sample is the first.
            const float a = t[i0], c = t[(i0 + 1) % kLen];
            out[i] = a + frac * (c - a);
            phase += f / rate;
            phase -= std::floor(phase);
        }
    }

    static void SE_CALL processSine(SEModule_base* o, int offset, int count);
    static void SE_CALL processTable(SEModule_base* o, int offset, int count);

    ProcessFunction wanted() const { return wave == 0 ? processSine : processTable; }

    // Installs the function the Wave control asks for; true if it changed.
    bool follow()
    {
        const ProcessFunction f = wanted();
        if (rec.process == f) return false;
        // Stored before the host is told, so a host that reads the record during the request finds
        // the new function.
        rec.process = f;
        installed.function = f;
        host(&rec, toInt(HostRequest::ProcessFunctionChanged), 0, 0, nullptr, 0.0f);
        return true;
    }

    void restart()
    {
        phase = 0.0;
        syncHigh = false;
        announced = false;
    }
};

Oscillator* self(SEModule_base* o) { return static_cast<Oscillator*>(o); }

void SE_CALL Oscillator::processSine(SEModule_base* o, int offset, int count)
{
    Oscillator* s = self(o);
    if (count <= 0) return;
    s->announce(offset);
    // If the control has moved, the whole run goes to the other function. It can't bounce back,
    // since follow has by then installed that function and returns false. Empty tables go there
    // too, for the silent path.
    if (s->follow() || s->tables.empty()) return processTable(o, offset, count);
    s->runSine(offset, count);
}

void SE_CALL Oscillator::processTable(SEModule_base* o, int offset, int count)
{
    Oscillator* s = self(o);
    if (count <= 0) return;
    s->announce(offset);
    if (s->follow()) return processSine(o, offset, count);
    if (s->tables.empty()) { // not opened: write silence
        for (int i = offset; i < offset + count; ++i) s->out[i] = 0.0f;
        return;
    }
    s->runTable(offset, count);
}

void SE_CALL eventEntry(SEModule_base* o, HostEvent* e)
{
    Oscillator* s = self(o);
    // Before Open a change is left alone, as Open calls follow itself.
    if (e->type == toInt(HostEventType::PinStatusChange) && e->extra == pWave && !s->tables.empty()) s->follow();
}

int describe(Oscillator* s, int i, PinDescription* d)
{
    struct Spec { const char* name; SEPinDirection dir; SEPinDatatype type; const char* def; const char* list; };
    static const Spec specs[pCount] = {
        {"Pitch", SE_PIN_IN, SE_DATATYPE_AUDIO, "0", nullptr},
        {"Tune", SE_PIN_IN, SE_DATATYPE_FLOAT, "0", nullptr},
        {"Wave", SE_PIN_IN, SE_DATATYPE_CHOICE, "0", "Sine,Saw,Square"},
        {"Sync", SE_PIN_IN, SE_DATATYPE_AUDIO, "0", nullptr},
        {"Out", SE_PIN_OUT, SE_DATATYPE_AUDIO, nullptr, nullptr},
    };
    if (i < 0 || i >= pCount) return 0;
    void* vars[pCount] = {&s->pitch, &s->tune, &s->wave, &s->sync, &s->out};
    d->variable = vars[i];
    d->direction = specs[i].dir;
    d->datatype = specs[i].type;
    d->name = specs[i].name;
    d->defaultText = specs[i].def;
    d->listText = specs[i].list;
    d->flags = 0;
    return 1;
}

int SE_CALL dispatchEntry(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Oscillator* s = self(r->object);
    switch (op) {
    case SE_DISPATCH_OPEN:
        s->pins = s->host(r, toInt(HostRequest::GetPinCount), 0, 0, nullptr, 0.0f);
        s->buildTables();
        s->restart();
        s->follow();
        return 1;
    case SE_DISPATCH_CLOSE:
        // r is a member of s, so neither may be touched after this.
        delete s;
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        // A positive opt carries the rate, otherwise value does; a rate below 1 or from 10 million
        // up leaves the old one in place.
        const double v = opt > 0.0f ? opt : value;
        if (v >= 1.0 && v < 1.0e7) s->rate = v;
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(s, index, static_cast<PinDescription*>(ptr));
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        // The host receives addresses inside the object, which is why installed and info are
        // members and not locals.
        s->installed.function = r->process;
        s->info = ProcessFunctionInfo{1, 16, &s->installed, 0};
        return static_cast<int>(reinterpret_cast<intptr_t>(&s->info));
    default:
        return 0;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.osc.wavetable";
    info->name = "Wavetable Oscillator";
    info->about = "Sine, saw and square with sync";
    info->flags = 0;
    info->version = 1;
    return 1;
}

extern "C" __attribute__((visibility("default"))) InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Oscillator* s = new (std::nothrow) Oscillator;
    if (!s) return nullptr;
    s->host = cb;
    s->rec.magic = kInstanceMagic;
    s->rec.version = kInstanceRecordVersion;
    s->rec.hostData = hostData;
    s->rec.object = s;
    s->rec.dispatch = dispatchEntry;
    // The table reader also serves as the state before Open, when the empty tables make it write
    // silence.
    s->rec.process = Oscillator::processTable;
    s->rec.event = eventEntry;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->installed.function = s->rec.process;
    return &s->rec;
}
