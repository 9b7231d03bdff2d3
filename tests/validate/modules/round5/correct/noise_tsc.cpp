// Noise source: white and pink outputs from a xoshiro128** generator whose
// seed is the time-stamp counter read when the instance is made.
//
// Level is in volts (0..10), Distribution picks uniform, triangular or
// gaussian samples, Hold repeats each draw for N samples, and Enable gates
// everything. Status is reported only when it changes: Streaming while the
// source runs, Idle while it writes silence.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <x86intrin.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT extern "C" __attribute__((dllexport))
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The type behind record.object. The thunks in Noise call through it, so processing and events
// arrive as virtual calls.
class SEModule_base {
public:
    virtual ~SEModule_base() = default;
    virtual void run(int offset, int count) = 0;
    virtual void onEvent(const HostEvent&) {}
};

namespace {

// Generator state. The four words must never all be zero, since the generator would then return
// zero for ever.
struct Xoshiro {
    uint32_t s[4];
    void seed(uint64_t v)
    {
        for (auto& w : s) { // splitmix64
            v += 0x9E3779B97F4A7C15ull;
            uint64_t z = v;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            // Setting the low bit keeps every word nonzero, which rules out the all-zero state for
            // any seed.
            w = static_cast<uint32_t>(z ^ (z >> 31)) | 1u;
        }
    }
    // k must lie in 1..31, because k = 0 would shift by 32, which is undefined. The calls here use
    // 7 and 11.
    static uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
    uint32_t next()
    {
        const uint32_t r = rotl(s[1] * 5, 7) * 9;
        // Both r and t need the old s[1], so they are taken before the exclusive-ors change it.
        // Those steps feed each other, and reordering them gives a different generator.
        const uint32_t t = s[1] << 9;
        s[2] ^= s[0]; s[3] ^= s[1]; s[1] ^= s[2]; s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 11);
        return r;
    }
    // Keeps the top 24 bits, which a float holds exactly. The largest result is 16777215/16777216,
    // so rounding never produces 1.
    float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); } // [0,1)
};

// The order is shared with kPins and with the vars table in describe; all three must change
// together.
enum Pin : int { White, Pink, Level, Distribution, Hold, Enable, PinCount };

struct PinSpec {
    const char* name;
    SEPinDirection dir;
    SEPinDatatype type;
    const char* def;
    const char* list;
};

constexpr PinSpec kPins[PinCount] = {
    {"White", SE_PIN_OUT, SE_DATATYPE_AUDIO, nullptr, ""},
    {"Pink", SE_PIN_OUT, SE_DATATYPE_AUDIO, nullptr, ""},
    {"Level", SE_PIN_IN, SE_DATATYPE_FLOAT, "5", ""},
    {"Distribution", SE_PIN_IN, SE_DATATYPE_CHOICE, "0", "Uniform,Triangular,Gaussian"},
    {"Hold", SE_PIN_IN, SE_DATATYPE_INT, "1", ""},
    {"Enable", SE_PIN_IN, SE_DATATYPE_BYTE, "1", ""},
};

// One instance, with the host's record embedded in it. The class also has virtual functions, so
// the record's address need not be the object's, and the thunks go through record.object instead
// of casting the record.
class Noise final : public SEModule_base {
public:
    InstanceRecord record{};

    Noise(HostCallback cb, int hostData, uint64_t seed) : host_(cb), seed_(seed)
    {
        record.magic = SE_INSTANCE_MAGIC;
        record.version = SE_INSTANCE_RECORD_VERSION;
        record.hostData = hostData;
        record.object = this;
        record.dispatch = &Noise::dispatchThunk;
        record.process = &Noise::processThunk;
        record.event = &Noise::eventThunk;
        record.sampleRate = 44100.0f;
        record.blockSize = 1024;
        installed_.function = record.process;
        restart();
    }

    // Renders one stretch of a block. Level and Enable apply from its first sample, while Hold and
    // Distribution wait for the next draw.
    void run(int offset, int count) override
    {
        if (count <= 0) return;
        float level = level_;
        // A NaN or infinite level becomes 0, which also switches the source off below.
        if (!std::isfinite(level)) level = 0.0f;
        level = level < 0.0f ? 0.0f : (level > 10.0f ? 10.0f : level);
        const float gain = level * 0.1f;
        const bool on = enable_ != 0 && gain > 0.0f;
        const int status = on ? SE_PIN_STATUS_STREAMING : SE_PIN_STATUS_IDLE;
        // Needs both outputs to exist for the host. While pins_ is too small, reported_ stays
        // unchanged and the report is tried again on the next call.
        if (status != reported_ && pins_ > Pink) {
            const int32_t clk = host_(&record, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
            for (int p : {White, Pink})
                host_(&record, SE_REQUEST_SET_PIN_STATUS, p, status, reinterpret_cast<void*>(static_cast<intptr_t>(clk)), 0.0f);
            reported_ = status;
        }
        float* w = white_ + offset;
        float* pk = pink_ + offset;
        int hold = hold_ < 1 ? 1 : (hold_ > 4096 ? 4096 : hold_);
        int dist = distribution_;
        if (dist < 0 || dist > 2) dist = 0;
        for (int i = 0; i < count; ++i) {
            // The countdown survives between calls: a hold of 100 in blocks of 64 covers 64
            // samples of the first and 36 of the second.
            if (holdLeft_ <= 0) {
                current_ = draw(dist);
                holdLeft_ = hold;
            }
            --holdLeft_;
            const float x = current_;
            // Paul Kellet's economy pink filter
            b0_ = 0.99765f * b0_ + x * 0.0990460f;
            // The draws and filters also run while the source is off, so switching it on resumes a
            // settled pink signal, not one starting from zero.
            b1_ = 0.96300f * b1_ + x * 0.2965164f;
            b2_ = 0.57000f * b2_ + x * 1.0526913f;
            // The low-frequency gain is high: a constant x settles near 52.8 x in the sum, about
            // 10.6 x after the 0.2 factor. Long holds can thus take pink well beyond the range of
            // white.
            const float p = (b0_ + b1_ + b2_ + x * 0.1848f) * 0.2f;
            w[i] = on ? x * gain : 0.0f;
            pk[i] = on ? p * gain : 0.0f;
        }
    }

private:
    HostCallback host_;
    // Kept so that Open can restart the same sequence the instance began with.
    uint64_t seed_;
    Xoshiro rng_{};
    ProcessFunctionRecord installed_{};
    ProcessFunctionInfo info_{};
    // pin variables
    float* white_ = nullptr;
    float* pink_ = nullptr;
    // The field types from here to enable_ must match the datatypes in kPins, because describe
    // hands out their addresses untyped.
    float level_ = 5.0f;
    int16_t distribution_ = 0;
    int32_t hold_ = 1;
    uint8_t enable_ = 1;
    // state
    float current_ = 0.0f, b0_ = 0.0f, b1_ = 0.0f, b2_ = 0.0f;
    int holdLeft_ = 0;
    int reported_ = -1;
    int pins_ = 0;

    // Rewinds generator, filters and hold to their starting state and forgets the last reported
    // status. Pin variables are left alone, so Open keeps values already set.
    void restart()
    {
        rng_.seed(seed_);
        current_ = b0_ = b1_ = b2_ = 0.0f;
        holdLeft_ = 0;
        reported_ = -1;
    }

    float draw(int dist)
    {
        switch (dist) {
        // The difference of two uniform values peaks at 0 and stays strictly between -1 and 1.
        case 1: return rng_.unit() - rng_.unit();
        case 2: {
            const float u1 = 1.0f - rng_.unit(); // (0,1]
            const float u2 = rng_.unit();
            // Box-Muller with a standard deviation of 0.25, so the clamp below cuts at four
            // deviations. The smallest u1, 2^-24, would give about 1.44.
            const float g = std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831853f * u2) * 0.25f;
            return g > 1.0f ? 1.0f : (g < -1.0f ? -1.0f : g);
        }
        default: return 2.0f * rng_.unit() - 1.0f;
        }
    }

    int dispatch(int op, int index, int value, void* ptr, float opt)
    {
        (void)value; (void)opt;
        switch (static_cast<DispatchOpcode>(op)) {
        case DispatchOpcode::Open:
            pins_ = host_(&record, toInt(HostRequest::GetPinCount), 0, 0, nullptr, 0.0f);
            restart();
            return 1;
        case DispatchOpcode::Close:
            // The record lives inside the object, so neither this method nor the caller may touch
            // either afterwards. This pairs with the new in makeModule.
            delete this;
            return 1;
        case DispatchOpcode::SetSampleRate:
        case DispatchOpcode::SetBlockSize:
            return 1; // rate and block size do not matter to a noise source
        case DispatchOpcode::DescribePin:
            return describe(index, static_cast<PinDescription*>(ptr));
        case DispatchOpcode::GetProcessFunctionInfo:
            installed_.function = record.process;
            info_ = {1, static_cast<int32_t>(sizeof(ProcessFunctionRecord)), &installed_, 0};
            return static_cast<int>(reinterpret_cast<intptr_t>(&info_));
        default:
            return 0;
        }
    }

    int describe(int index, PinDescription* d)
    {
        if (index < 0 || index >= PinCount) return 0;
        void* const vars[PinCount] = {&white_, &pink_, &level_, &distribution_, &hold_, &enable_};
        const PinSpec& s = kPins[index];
        d->variable = vars[index];
        d->direction = s.dir;
        d->datatype = s.type;
        d->name = s.name;
        d->defaultText = s.def;
        d->listText = s.list;
        d->flags = 0;
        return 1;
    }

    // The record stores plain function pointers, so static functions stand in for the methods. The
    // downcast holds because the constructor sets object to this.
    static int SE_CALL dispatchThunk(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
    {
        return static_cast<Noise*>(r->object)->dispatch(op, index, value, ptr, opt);
    }
    static void SE_CALL processThunk(SEModule_base* o, int offset, int count) { o->run(offset, count); }
    static void SE_CALL eventThunk(SEModule_base* o, HostEvent* e) { o->onEvent(*e); }
};

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.noise.tsc";
    info->name = "Counter Noise";
    info->about = "White and pink noise, seeded from the time-stamp counter";
    info->flags = 0;
    info->version = 3;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    const uint64_t seed = __rdtsc();
    // The nothrow form yields null when memory runs out, so no exception crosses the C interface.
    Noise* n = new (std::nothrow) Noise(cb, hostData, seed);
    return n ? &n->record : nullptr;
}
