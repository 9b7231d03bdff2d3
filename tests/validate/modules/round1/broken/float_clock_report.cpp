// Gate to Trigger: turns every rising edge of the gate input into a pulse
// of a set width on the trigger output, and tells the host each time the
// output changes.
//
// FIXTURE FAULT (float_clock_report): the module keeps its timeline in
// float (block start clock plus sample index) and reports the output's
// changes at that float time converted back to int. Past 2^24 samples a
// float no longer holds every integer, so the reported clock is off by one
// or more and names a sample outside the call. Built with SSE math
// (-msse2 -mfpmath=sse); with x87 math the sum may stay exact in an
// 80-bit register and hide the fault.
#include <cstdint>
#include <cstdlib>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum Pin { kGate, kWidth, kTrigger };

class GateToTrigger {
public:
    GateToTrigger(HostCallback host, int hostData) : host_(host)
    {
        rec_.magic = kInstanceMagic;
        rec_.version = kInstanceRecordVersion;
        rec_.hostData = hostData;
        rec_.object = reinterpret_cast<SEModule_base*>(this);
        rec_.dispatch = &GateToTrigger::dispatchEntry;
        rec_.process = &GateToTrigger::processEntry;
        rec_.event = &GateToTrigger::eventEntry;
        rec_.sampleRate = 44100.0f;
        rec_.blockSize = 1024;
    }

    InstanceRecord* record() { return &rec_; }

private:
    void report(float when, PinStatus status)
    {
        host_(&rec_, toInt(HostRequest::SetPinStatus), kTrigger, toInt(status),
              reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(when))), 0.0f);
    }

    void process(int offset, int count)
    {
        blockTime_ = static_cast<float>(host_(&rec_, toInt(HostRequest::GetBufferStartClock), kGate, 0, nullptr, 0.0f));
        const float widthSamples = widthMs_ * 0.001f * sampleRate_;
        for (int i = offset; i < offset + count; ++i) {
            const float now = blockTime_ + static_cast<float>(i);
            const bool high = gate_[i] > 0.0f;
            if (high && !wasHigh_) {
                pulseEnd_ = now + (widthSamples < 1.0f ? 1.0f : widthSamples);
                report(now, PinStatus::Changed);
            }
            out_[i] = now < pulseEnd_ ? 1.0f : 0.0f;
            wasHigh_ = high;
        }
    }

    int dispatch(int opcode, int index, void* ptr, float opt)
    {
        switch (static_cast<DispatchOpcode>(opcode)) {
        case DispatchOpcode::Open:
            wasHigh_ = false;
            pulseEnd_ = 0.0f;
            return 1;
        case DispatchOpcode::Close:
            delete this;
            return 1;
        case DispatchOpcode::SetSampleRate:
            if (opt > 0.0f)
                sampleRate_ = opt;
            return 1;
        case DispatchOpcode::SetBlockSize:
            return 1;
        case DispatchOpcode::DescribePin: {
            auto* d = static_cast<PinDescription*>(ptr);
            switch (index) {
            case kGate:
                describe(d, &gate_, PinDirection::In, PinDatatype::Audio, "Gate", "0");
                return 1;
            case kWidth:
                describe(d, &widthMs_, PinDirection::In, PinDatatype::Float, "Width (ms)", "1.0");
                return 1;
            case kTrigger:
                describe(d, &out_, PinDirection::Out, PinDatatype::Audio, "Trigger", "0");
                return 1;
            default:
                return 0;
            }
        }
        default:
            return 0;
        }
    }

    static void describe(PinDescription* d, void* var, PinDirection dir, PinDatatype type, const char* name, const char* def)
    {
        d->variable = var;
        d->direction = toInt(dir);
        d->datatype = toInt(type);
        d->name = name;
        d->defaultText = def;
        d->listText = "";
        d->flags = 0;
    }

    static int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int, void* ptr, float opt)
    {
        return reinterpret_cast<GateToTrigger*>(r->object)->dispatch(opcode, index, ptr, opt);
    }
    static void SE_CALL processEntry(SEModule_base* o, int offset, int count)
    {
        reinterpret_cast<GateToTrigger*>(o)->process(offset, count);
    }
    static void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

    InstanceRecord rec_ {};
    HostCallback host_;
    float* gate_ = nullptr;
    float widthMs_ = 1.0f;
    float* out_ = nullptr;
    float sampleRate_ = 44100.0f;
    float blockTime_ = 0.0f;
    float pulseEnd_ = 0.0f;
    bool wasHigh_ = false;
};

} // namespace

extern "C" {

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.gate2trigger";
    info->name = "Gate to Trigger";
    info->about = "A pulse on every rising gate edge.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    return (new GateToTrigger(callback, hostData))->record();
}

} // extern "C"
