// Sine oscillator reading a shared 4096-point wavetable with linear
// interpolation. Frequency in hertz, level in volts.
//
// Fixture fault: the wavetable is shared by all instances, but it is owned by
// the instance that happened to build it, which deletes it when it is closed;
// instances still open keep reading the freed table (use after free when
// instances are closed in another order than they were made).
#include <cmath>
#include <cstdint>
#include <new>
#include "records.h"

#if defined(_WIN32)
// Plays one cycle of a sine from a table by stepping a phase counter and interpolating between
// neighbouring entries. Open has to run before process, because it points the instance at the
// table and resets the phase. Frequency and level are read at the start of each block from fields
// whose addresses describe gives to the host. The free functions only cast the opaque pointer and
// forward to SineOsc, and the phase is carried from block to block so that the wave has no break.
#define OSC_EXPORT extern "C" __declspec(dllexport)
#else
#define OSC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kTableSize = 4096;
float* g_sineTable = nullptr;

class SineOsc {
public:
    // Public because makeModule fills it and returns its address, and dispatch receives it back.
    InstanceRecord rec{};
    HostCallback host = nullptr;

    ~SineOsc()
    {
        if (ownsTable_) {
            delete[] g_sineTable;
            g_sineTable = nullptr;
        }
    }

    void open()
    {
        if (!g_sineTable) {
            // One entry more than the cycle needs: interpolation reads k + 1, which is 4096 when k
            // is 4095. That last entry repeats the start of the sine, so the wrap is smooth.
            g_sineTable = new float[kTableSize + 1];
            for (int i = 0; i <= kTableSize; ++i)
                g_sineTable[i] = static_cast<float>(std::sin(2.0 * M_PI * i / kTableSize));
            ownsTable_ = true;
        }
        table_ = g_sineTable;
        // Every open starts the wave at its rising zero crossing.
        phase_ = 0.0;
    }

    void process(int offset, int count)
    {
        // Cycles per sample: 440 Hz at 44100 Hz advances the phase by about 0.00998.
        const double inc = static_cast<double>(freq_) / rec.sampleRate;
        // Buffers carry a tenth of the voltage, so the default level of 5 V peaks at 0.5.
        const float amp = level_ * 0.1f;
        for (int i = offset; i < offset + count; ++i) {
            // Phase 0.25 gives position 1024, the top of the sine. The whole part picks the entry
            // and the rest is the weight toward the next one.
            const double pos = phase_ * kTableSize;
            const int k = static_cast<int>(pos);
            const float frac = static_cast<float>(pos - k);
            out_[i] = amp * (table_[k] + frac * (table_[k + 1] - table_[k]));
            phase_ += inc;
            // One subtraction is enough as long as the step is between 0 and 1, that is, the
            // frequency is not negative and does not exceed the sample rate. Keeping the remainder
            // rather than resetting to 0 preserves the pitch.
            if (phase_ >= 1.0)
                phase_ -= 1.0;
        }
    }

    int describe(int index, PinDescription* d)
    {
        d->listText = "";
        d->flags = 0;
        // There is no default case: an unknown index falls out of the switch to the 0 below.
        switch (index) {
        case 0:
            d->variable = &freq_; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Float);
            d->name = "Frequency"; d->defaultText = "440";
            return 1;
        case 1:
            d->variable = &level_; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Float);
            d->name = "Level (V)"; d->defaultText = "5";
            return 1;
        case 2:
            d->variable = &out_; d->direction = toInt(PinDirection::Out); d->datatype = toInt(PinDatatype::Audio);
            d->name = "Out"; d->defaultText = "";
            return 1;
        }
        return 0;
    }

private:
    float freq_ = 440.0f;
    float level_ = 5.0f;
    float* out_ = nullptr;
    const float* table_ = nullptr;
    // Position in the cycle, from 0 up to but not including 1. Held as a double so that adding a
    // small step many times drifts little.
    double phase_ = 0.0;
    bool ownsTable_ = false;
};

void SE_CALL oscProcess(SEModule_base* obj, int offset, int count)
{
    reinterpret_cast<SineOsc*>(obj)->process(offset, count);
}

void SE_CALL oscEvent(SEModule_base*, HostEvent*) {}

int SE_CALL oscDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    // Relies on makeModule having stored the SineOsc address itself in object, not that of another
    // member.
    auto* o = reinterpret_cast<SineOsc*>(r->object);
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open:
        o->open();
        return 0;
    case DispatchOpcode::Close:
        delete o;
        return 1;
    case DispatchOpcode::SetSampleRate:
        r->sampleRate = opt;
        return 0;
    case DispatchOpcode::SetBlockSize:
        r->blockSize = value;
        return 0;
    case DispatchOpcode::DescribePin:
        return o->describe(index, static_cast<PinDescription*>(ptr));
    default:
        return 0;
    }
}

} // namespace

OSC_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "ridgeline.sine";
    info->name = "Sine Oscillator";
    info->about = "Wavetable sine";
    info->flags = 0;
    info->version = 1;
    return 1;
}

OSC_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // The initializers in the class already provide 440 Hz and 5 V, matching the pins' default
    // texts, so only the record and the callback are set here.
    auto* o = new (std::nothrow) SineOsc();
    if (!o)
        return nullptr;
    o->rec.magic = kInstanceMagic;
    o->rec.version = kInstanceRecordVersion;
    o->rec.hostData = hostData;
    o->rec.object = reinterpret_cast<SEModule_base*>(o);
    o->rec.dispatch = oscDispatch;
    o->rec.process = oscProcess;
    o->rec.event = oscEvent;
    o->rec.sampleRate = 44100.0f;
    o->rec.blockSize = 1024;
    o->host = callback;
    return &o->rec;
}
