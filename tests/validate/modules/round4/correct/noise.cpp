// Noise source: white, pink (Kellet's three-pole approximation) or brown.
//
// Seed 0 draws the generator's seed from the time-stamp counter when the
// instance is made; any other seed is used as given, and a change of the seed
// input restarts the generator at the start of the next block.
// The output is reported streaming in every process call.
#include <cstdint>
#include <cstring>
#include <new>
#include <x86intrin.h>

#include "records.h"

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

enum Pin : int { kOut, kColor, kLevel, kSeed, kPins };

// Small 32-bit generator with four words of state. seed must run before next, because the state
// has no initial value of its own.
class Xoshiro128 {
public:
    void seed(uint32_t s)
    {
        // splitmix32 to spread a small seed over the state, never all zero
        for (uint32_t& w : s_) {
            // s is a local copy that advances for each word, so the four words come from different
            // inputs and the caller's seed is unchanged.
            s += 0x9e3779b9u;
            uint32_t z = s;
            z = (z ^ (z >> 16)) * 0x85ebca6bu;
            z = (z ^ (z >> 13)) * 0xc2b2ae35u;
            w = z ^ (z >> 16);
        }
        // An all-zero state maps to itself, and next would then return 0 for ever.
        if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0)
            s_[0] = 1;
    }
    uint32_t next()
    {
        // The result and t are taken from the old state, before the updates below change those
        // words. The order of the XOR steps also matters, since each one uses words already
        // altered by the earlier ones.
        const uint32_t result = s_[0] + s_[3];
        const uint32_t t = s_[1] << 9;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        // Rotates left by 11: the top 11 bits, moved down by 21, fill the gap at the bottom.
        s_[3] = (s_[3] << 11) | (s_[3] >> 21);
        return result;
    }
    // uniform in [-1, 1)
    float bipolar() { return static_cast<float>(static_cast<int32_t>(next())) * (1.0f / 2147483648.0f); }

private:
    uint32_t s_[4];
};

struct Noise {
    InstanceRecord record; // first, so the record's address is the instance's
    HostCallback host;

    float* out = nullptr;
    int16_t color = 0;
    float level = 5.0f;
    int32_t seed = 0;

    Xoshiro128 rng;
    // Drawn once in makeModule and then kept, so setting the seed input back to 0 replays this
    // instance's own sequence rather than drawing a new one.
    uint32_t counterSeed;
    // The seed input value last passed to restart; process compares it with seed to notice a
    // change.
    int32_t seededWith = 0;
    float b0 = 0, b1 = 0, b2 = 0, brown = 0;

    // Resets the filter memories along with the generator, so the same seed gives the same output
    // from the first sample, whatever was played before.
    void restart(int32_t s)
    {
        seededWith = s;
        rng.seed(s == 0 ? counterSeed : static_cast<uint32_t>(s));
        b0 = b1 = b2 = brown = 0.0f;
    }

    static Noise* from(SEModule_base* o) { return reinterpret_cast<Noise*>(o); }

    static void SE_CALL process(SEModule_base* o, int offset, int count)
    {
        Noise& n = *from(o);
        if (count <= 0)
            return;
        int clock = n.host(&n.record, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
        n.host(&n.record, toInt(HostRequest::SetPinStatus), kOut, toInt(PinStatus::Streaming),
               reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);

        // A changed seed seen in the middle of a block, at a non-zero offset, waits for the next
        // call that starts at 0, so a block is not split between two sequences.
        if (offset == 0 && n.seed != n.seededWith)
            n.restart(n.seed);

        float gain = n.level;
        uint32_t bits;
        std::memcpy(&bits, &gain, 4);
        // An all-ones exponent marks NaN or infinity, which becomes silence. The clamp below would
        // not catch NaN, as both of its comparisons would be false. The generator still advances
        // at zero gain.
        if ((bits & 0x7f800000u) == 0x7f800000u)
            gain = 0.0f;
        gain = gain < -10.0f ? -10.0f : (gain > 10.0f ? 10.0f : gain);
        gain *= 0.1f; // volts to sample units

        float* dst = n.out + offset;
        switch (n.color) {
        // Three leaky filters with different decay rates are summed with some of the direct noise.
        // b0, b1 and b2 live in the instance, so the noise continues smoothly over calls of any
        // length.
        case 1: // pink
            for (int i = 0; i < count; ++i) {
                float w = n.rng.bipolar();
                n.b0 = 0.99765f * n.b0 + w * 0.0990460f;
                n.b1 = 0.96300f * n.b1 + w * 0.2965164f;
                n.b2 = 0.57000f * n.b2 + w * 1.0526913f;
                dst[i] = gain * 0.25f * (n.b0 + n.b1 + n.b2 + w * 0.1848f);
            }
            break;
        case 2: // brown, kept inside [-1, 1]
            for (int i = 0; i < count; ++i) {
                // Each step adds at most 0.04 and the factor 0.998 pulls the value back towards
                // zero. From 0.99, a draw of 0.9 gives 0.98802 + 0.036 = 1.02402, which is stored
                // as 1. Keeping the clamped value stops the state from building up beyond the
                // limit.
                float b = n.brown * 0.998f + n.rng.bipolar() * 0.04f;
                n.brown = b > 1.0f ? 1.0f : (b < -1.0f ? -1.0f : b);
                dst[i] = gain * n.brown;
            }
            break;
        default: // white, and any index past the list
            for (int i = 0; i < count; ++i)
                dst[i] = gain * n.rng.bipolar();
            break;
        }
    }

    static void SE_CALL event(SEModule_base*, HostEvent*) {}

    int describe(int index, PinDescription& d)
    {
        static const char* const kColors = "White,Pink,Brown";
        // Filled locally first, so an unknown index returns 0 without touching the caller's
        // description.
        PinDescription p{};
        switch (index) {
        case kOut: p = {&out, SE_PIN_OUT, SE_DATATYPE_AUDIO, "Noise", nullptr, nullptr, 0, 0}; break;
        case kColor: p = {&color, SE_PIN_IN, SE_DATATYPE_CHOICE, "Colour", "0", kColors, 0, 0}; break;
        case kLevel: p = {&level, SE_PIN_IN, SE_DATATYPE_FLOAT, "Level (V)", "5", nullptr, 0, 0}; break;
        case kSeed: p = {&seed, SE_PIN_IN, SE_DATATYPE_INT, "Seed", "0", nullptr, 0, 0}; break;
        default: return 0;
        }
        // every field but the reserved word
        d.variable = p.variable;
        d.direction = p.direction;
        d.datatype = p.datatype;
        d.name = p.name;
        d.defaultText = p.defaultText;
        d.listText = p.listText;
        d.flags = p.flags;
        return 1;
    }

    static int SE_CALL dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
    {
        Noise* n = reinterpret_cast<Noise*>(r);
        switch (static_cast<DispatchOpcode>(opcode)) {
        case DispatchOpcode::Open:
            // Starts again from the seed input as it stands at Open, replacing the restart(0) done
            // in makeModule.
            n->restart(n->seed);
            return 0;
        case DispatchOpcode::Close:
            delete n;
            return 1;
        // The rate is only recorded; process does not read it, so the filter factors are the same
        // at every rate.
        case DispatchOpcode::SetSampleRate: {
            float fs = opt > 0.0f ? opt : static_cast<float>(value);
            if (fs > 0.0f)
                r->sampleRate = fs;
            return 0;
        }
        case DispatchOpcode::SetBlockSize:
            if (value > 0)
                r->blockSize = value;
            else if (opt >= 1.0f)
                r->blockSize = static_cast<int>(opt);
            return 0;
        case DispatchOpcode::DescribePin:
            return ptr ? n->describe(index, *static_cast<PinDescription*>(ptr)) : 0;
        case DispatchOpcode::GetProcessFunctionInfo:
            return 0; // no information
        default:
            return 0;
        }
    }
};

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.noise";
    info->name = "Noise";
    info->about = "White, pink and brown noise with an optional fixed seed.";
    info->flags = 0;
    info->version = 3;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    Noise* n = new (std::nothrow) Noise;
    if (!n)
        return nullptr;
    // new runs the member initialisers, but record has none, so its fields hold garbage until
    // cleared here.
    std::memset(&n->record, 0, sizeof n->record);
    n->record.magic = kInstanceMagic;
    n->record.version = kInstanceRecordVersion;
    n->record.hostData = hostData;
    n->record.object = reinterpret_cast<SEModule_base*>(n);
    n->record.dispatch = &Noise::dispatch;
    n->record.process = &Noise::process;
    n->record.event = &Noise::event;
    n->record.sampleRate = 44100.0f;
    n->record.blockSize = 1024;
    n->host = callback;
    uint64_t tsc = __rdtsc();
    // Folds the high half into the low one so that both contribute to the 32-bit seed.
    n->counterSeed = static_cast<uint32_t>(tsc) ^ static_cast<uint32_t>(tsc >> 32);
    // Needs counterSeed, so it comes after the line above. It leaves the generator usable even
    // before Open.
    n->restart(0);
    return &n->record;
}
