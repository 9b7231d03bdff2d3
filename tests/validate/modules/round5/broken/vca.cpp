// VCA: out = in * level * cv / 10 V, with the gain smoothed per sample so that
// steps in the CV do not click. The gain ramp is worked out into a scratch
// block first, then applied in a loop the compiler can vectorise.
#include <cstdint>
#include <cstring>
#include <new>
#include "records.h"

#ifdef _WIN32
// Multiplies an input signal by a smoothed gain made from a level setting and a control signal.
// run computes the gains into ramp and then multiplies; the last one is kept in gain so that the
// next call carries on from it. open allocates ramp from the record's block size, and run does
// nothing until that has happened. The record's object pointer leads the callbacks back to the
// instance, which Close deletes.
#define VCA_EXPORT extern "C" __declspec(dllexport)
#else
#define VCA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kIn = 0, kCv = 1, kLevel = 2, kOut = 3, kPinCount = 4;

struct Vca {
    InstanceRecord rec;
    HostCallback host = nullptr;
    float* in = nullptr;
    float* cv = nullptr;
    float level = 1.0f;
    float* out = nullptr;

    float* ramp = nullptr; // one gain per sample of a block
    int capacity = 0;
    float gain = 0.0f;
    bool streaming = false;

    void sizeScratch(int frames)
    {
        if (frames > capacity) { // grow only; a smaller block fits in what we have
            ramp = new float[frames];
            capacity = frames;
        }
    }

    void open()
    {
        delete[] ramp;
        ramp = nullptr;
        // A capacity of zero makes sizeScratch allocate again for any positive block size.
        capacity = 0;
        sizeScratch(rec.blockSize);
        gain = 0.0f;
        streaming = false;
    }

    ~Vca() { delete[] ramp; }

    void run(int offset, int count)
    {
        // ramp holds capacity gains, so a longer call would write past its end. Before Open
        // capacity is 0 and each call returns here.
        if (count <= 0 || count > capacity) return;
        if (!streaming) {
            int clock = host(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
            host(&rec, toInt(HostRequest::SetPinStatus), kOut, toInt(PinStatus::Streaming),
                 reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
            streaming = true;
        }
        float lv = level;
        // The negated test also catches a NaN level, which becomes 0.
        if (!(lv >= 0.0f)) lv = 0.0f;
        if (lv > 4.0f) lv = 4.0f;
        float g = gain;
        for (int i = 0; i < count; ++i) {
            float target = lv * cv[offset + i]; // the CV block holds volts / 10: 10 V is unity
            // The gain feeds back into itself, so a single NaN target would stay in g for good.
            // NaN, infinities and values of a million or more in size count as 0 here.
            if (!(target > -1.0e6f && target < 1.0e6f)) target = 0.0f;
            // Moves one hundredth of the way to the target each sample: from 0 towards 1 the gains
            // are 0.01, then 0.0199, and about 0.63 after 100 samples. The step is per sample, so
            // the time it takes depends on the sample rate.
            g += 0.01f * (target - g);
            ramp[i] = g;
        }
        gain = g;
        // in and out start at offset, while ramp is filled from 0 in each call.
        const float* x = in + offset;
        float* y = out + offset;
        for (int i = 0; i < count; ++i) y[i] = x[i] * ramp[i];
    }

    int describe(int index, PinDescription* d)
    {
        if (index < 0 || index >= kPinCount) return 0;
        static const char* const names[kPinCount] = {"In", "CV", "Level", "Out"};
        static const char* const defaults[kPinCount] = {"0", "10", "1", ""};
        void* vars[kPinCount] = {&in, &cv, &level, &out};
        d->variable = vars[index];
        d->direction = index == kOut ? toInt(PinDirection::Out) : toInt(PinDirection::In);
        d->datatype = index == kLevel ? toInt(PinDatatype::Float) : toInt(PinDatatype::Audio);
        d->name = names[index];
        d->defaultText = defaults[index];
        d->listText = "";
        d->flags = 0;
        return 1;
    }
};

void SE_CALL vcaProcess(SEModule_base* object, int offset, int count)
{
    reinterpret_cast<Vca*>(object)->run(offset, count);
}

void SE_CALL vcaEvent(SEModule_base*, HostEvent*) {}

int SE_CALL vcaDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Vca* v = reinterpret_cast<Vca*>(r->object);
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open: v->open(); return 1;
    case DispatchOpcode::Close: delete v; return 1;
    case DispatchOpcode::SetSampleRate:
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = static_cast<float>(value);
        return 1;
    case DispatchOpcode::SetBlockSize:
        if (value > 0) {
            r->blockSize = value;
            if (v->capacity) v->sizeScratch(value); // open: keep the scratch block big enough
        }
        return 1;
    case DispatchOpcode::DescribePin:
        return ptr ? v->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    default: return 0;
    }
}

} // namespace

VCA_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "ohmfield.vca";
    info->name = "VCA";
    info->about = "Smoothed voltage-controlled amplifier.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

VCA_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Vca* v = new (std::nothrow) Vca;
    if (!v) return nullptr;
    // rec has no initialiser in Vca, so this clears the fields that are not set below. It has to
    // come before the assignments, which it would otherwise wipe.
    std::memset(&v->rec, 0, sizeof v->rec);
    v->rec.magic = kInstanceMagic;
    v->rec.version = kInstanceRecordVersion;
    v->rec.hostData = hostData;
    v->rec.object = reinterpret_cast<SEModule_base*>(v);
    v->rec.dispatch = vcaDispatch;
    v->rec.process = vcaProcess;
    v->rec.event = vcaEvent;
    v->rec.sampleRate = 44100.0f;
    v->rec.blockSize = 1024;
    v->host = callback;
    return &v->rec;
}
