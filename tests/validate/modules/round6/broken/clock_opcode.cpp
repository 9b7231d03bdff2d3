// Tempo clock: a pulse train at a BPM, with a pulse width in percent.
#include <cstdlib>
#include <new>
#include "records.h"

#ifdef _WIN32
// C linkage keeps the entry points' names unmangled, so they can be looked up by plain name.
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Hosts of the older frame send this to pause a module; it restarts the beat.
constexpr int kSuspend = 10;

class TempoClock {
public:
    InstanceRecord rec{};
    HostCallback host = nullptr;
    float bpm = 120.0f;
    float widthPct = 50.0f;
    // Starts null. describe hands out the address of this pointer, and a buffer covering offset +
    // count samples must be stored through it before process runs.
    float* out = nullptr;

    void restart() { phase_ = 0.0; }

    void setRate(float sr) { sampleRate_ = sr > 0.0f ? sr : 44100.0f; }

    void process(int offset, int count)
    {
        double tempo = bpm < 1.0f ? 1.0 : (bpm > 999.0f ? 999.0 : bpm);
        // Beats per sample: 120 BPM at 44100 Hz gives 120 / 2646000, so one beat lasts 22050
        // samples. setRate keeps the divisor above zero.
        double step = tempo / (60.0 * sampleRate_);
        double width = widthPct * 0.01;
        // Limiting the width to 1..99 percent leaves room in the beat for both a high and a low
        // part, even when the pin holds 0 or 100.
        if (width < 0.01) width = 0.01;
        if (width > 0.99) width = 0.99;
        float* y = out + offset;
        for (int i = 0; i < count; ++i) {
            y[i] = phase_ < width ? 0.5f : 0.0f;
            phase_ += step;
            // Subtracting 1.0 instead of zeroing keeps the overshoot, so the tempo does not drift.
            // One subtraction is enough at audio rates: the fastest step, 999 BPM at 44100 Hz, is
            // about 0.0004.
            if (phase_ >= 1.0) phase_ -= 1.0;
        }
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        // The pin exposes the live member, so a value stored through this address is picked up by
        // the next process call.
        case 0: d->variable = &bpm; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "BPM"; d->defaultText = "120"; break;
        case 1: d->variable = &widthPct; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Width %"; d->defaultText = "50"; break;
        case 2: d->variable = &out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Clock"; d->defaultText = ""; break;
        default: return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    }

private:
    double phase_ = 0.0;
    float sampleRate_ = 44100.0f;
};

void SE_CALL clockProcess(SEModule_base* obj, int offset, int count)
{
    reinterpret_cast<TempoClock*>(obj)->process(offset, count);
}

void SE_CALL clockEvent(SEModule_base*, HostEvent*) {}

int SE_CALL clockDispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    auto* c = reinterpret_cast<TempoClock*>(r->object);
    switch (op) {
    case toInt(DispatchOpcode::Open): c->restart(); return 1;
    // rec is embedded in the clock, so this releases r too; neither pointer may be used
    // afterwards.
    case toInt(DispatchOpcode::Close): delete c; return 1;
    case toInt(DispatchOpcode::SetSampleRate):
        // A positive opt carries the rate; otherwise the integer value is used.
        r->sampleRate = opt > 0.0f ? opt : static_cast<float>(value);
        c->setRate(r->sampleRate);
        return 1;
    case toInt(DispatchOpcode::SetBlockSize): r->blockSize = value; return 1;
    case toInt(DispatchOpcode::DescribePin):
        return ptr ? c->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    case kSuspend: c->restart(); return 1;
    default: return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "metronomic.clock";
    info->name = "Tempo Clock";
    info->about = "Pulse train at a tempo.";
    info->flags = 0;
    info->version = 4;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // With nothrow, a failed allocation ends in a null return instead of an exception leaving a
    // C-linkage function.
    auto* c = new (std::nothrow) TempoClock();
    if (!c) return nullptr;
    c->host = cb;
    c->rec.magic = kInstanceMagic;
    c->rec.version = kInstanceRecordVersion;
    c->rec.hostData = hostData;
    // clockDispatch casts this pointer back to TempoClock, so it must hold the clock itself.
    c->rec.object = reinterpret_cast<SEModule_base*>(c);
    c->rec.dispatch = clockDispatch;
    c->rec.process = clockProcess;
    c->rec.event = clockEvent;
    c->rec.sampleRate = 44100.0f;
    c->rec.blockSize = 1024;
    return &c->rec;
}
