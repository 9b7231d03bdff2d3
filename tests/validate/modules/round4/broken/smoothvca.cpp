// SmoothVCA - a gain control without zipper noise: a new level is reached by
// a straight ramp instead of a jump.
#include <cstdint>
#include <cstring>
#include <new>
#include "records.h"

namespace {

enum Pin { kIn, kLevel, kOut, kPinCount };

// level is the pin variable, target the limited value aimed at, and gain the value in use. Between
// calls gain equals target unless the level has changed since the last block.
struct SmoothVca {
    InstanceRecord rec;
    HostCallback host = nullptr;
    float* in = nullptr;
    float level = 1.0f;
    float* out = nullptr;
    float gain = 1.0f;   // where the ramp is now
    float target = 1.0f; // where it is going

    void open()
    {
        // Starts with nothing left to ramp, so the first block does not fade from an old gain.
        gain = target = level;
    }

    // Only sets the goal; the gain itself moves in the next process() call.
    void levelChanged()
    {
        float l = level;
        // NaN is the one value that differs from itself. It is turned into 0 because both range
        // checks below would miss it.
        if (!(l == l)) l = 0.0f;
        // Limits the gain to 4 in either direction: a level of 6 becomes 4. Negative levels are
        // allowed and invert the signal.
        if (l > 4.0f) l = 4.0f;
        if (l < -4.0f) l = -4.0f;
        target = l;
    }

    void process(int offset, int count)
    {
        // A count of 0 would divide by zero in the step below.
        if (count <= 0) return;
        // Spread the change over the block so the gain moves smoothly.
        const float step = (target - gain) / static_cast<float>(count);
        for (int i = offset; i < offset + count; ++i) {
            // Stepping before the multiplication puts the last sample on the target. From 1 to 0
            // over 4 samples the gains are 0.75, 0.5, 0.25 and 0.
            gain += step;
            out[i] = in[i] * gain;
        }
        // Removes the rounding error of the repeated additions, so a settled level has a step of
        // exactly 0 in the next call.
        gain = target;
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case kIn:
            d->variable = &in;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Signal";
            d->defaultText = "0";
            return 1;
        case kLevel:
            // The host gets the address of the raw level, not of gain or target, so a change takes
            // effect through levelChanged().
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
    reinterpret_cast<SmoothVca*>(o)->process(offset, count);
}

void SE_CALL eventEntry(SEModule_base* o, HostEvent* ev)
{
    SmoothVca* m = reinterpret_cast<SmoothVca*>(o);
    // extra is compared with the pin number, so changes of the other pins leave the target alone.
    if (ev->type == toInt(HostEventType::PinStatusChange) && ev->extra == kLevel) m->levelChanged();
}

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    SmoothVca* m = reinterpret_cast<SmoothVca*>(r);
    switch (opcode) {
    case SE_DISPATCH_OPEN: m->open(); return 1;
    case SE_DISPATCH_CLOSE: delete m; return 1;
    // The ramp is counted in samples of a call, not in seconds, so the rate is stored without
    // recomputing anything.
    case SE_DISPATCH_SET_SAMPLE_RATE: m->rec.sampleRate = opt; return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: m->rec.blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return m->describe(index, static_cast<PinDescription*>(ptr));
    default: return 0;
    }
}

} // namespace

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    // A nonzero index returns before info is written.
    if (index != 0) return 0;
    info->identifier = "acme.vca.smooth";
    info->name = "Smooth VCA";
    info->about = "Gain with ramped changes.";
    info->flags = 0;
    info->version = 2;
    return 1;
}

extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    SmoothVca* m = new (std::nothrow) SmoothVca;
    if (!m) return nullptr;
    // Limited to the record, so gain, target and level keep their initial 1.0.
    std::memset(&m->rec, 0, sizeof m->rec);
    m->rec.magic = kInstanceMagic;
    m->rec.version = kInstanceRecordVersion;
    m->rec.hostData = hostData;
    // Both the record's address and this pointer lead back to the same SmoothVca: dispatchEntry()
    // casts the one, processEntry() and eventEntry() the other.
    m->rec.object = reinterpret_cast<SEModule_base*>(m);
    m->rec.dispatch = dispatchEntry;
    m->rec.process = processEntry;
    m->rec.event = eventEntry;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    return &m->rec;
}
