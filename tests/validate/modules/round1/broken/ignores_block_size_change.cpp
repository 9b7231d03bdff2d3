// Ring modulator: multiplies its input by an internal sine carrier. The
// carrier for a call is rendered into a scratch buffer first, sized at Open
// for the block size the host announced.
//
// FIXTURE FAULT (ignores_block_size_change): SetBlockSize while open only
// notes the new size for the next Open; the scratch keeps its old size and
// process clamps each call to it, so after the host raises the block size
// the samples of a long call past the old size are never written, and the
// output depends on how the host cuts the block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum Pin { kIn, kFrequency, kMix, kOut };

class RingMod {
public:
    RingMod(HostCallback host, int hostData) : host_(host)
    {
        rec_.magic = kInstanceMagic;
        rec_.version = kInstanceRecordVersion;
        rec_.hostData = hostData;
        rec_.object = reinterpret_cast<SEModule_base*>(this);
        rec_.dispatch = [](InstanceRecord* r, int op, int index, int value, void* ptr, float opt) SE_CALL {
            return reinterpret_cast<RingMod*>(r->object)->dispatch(op, index, value, ptr, opt);
        };
        rec_.process = [](SEModule_base* o, int offset, int count) SE_CALL {
            reinterpret_cast<RingMod*>(o)->process(offset, count);
        };
        rec_.event = [](SEModule_base* o, HostEvent* ev) SE_CALL {
            reinterpret_cast<RingMod*>(o)->event(*ev);
        };
        rec_.sampleRate = 44100.0f;
        rec_.blockSize = 1024;
    }

    InstanceRecord* record() { return &rec_; }

private:
    void process(int offset, int count)
    {
        const int n = std::min<int>(count, static_cast<int>(scratch_.size()));
        const double inc = frequency_ / sampleRate_;
        for (int i = 0; i < n; ++i) {
            scratch_[i] = static_cast<float>(std::sin(6.283185307179586 * phase_));
            phase_ += inc;
            phase_ -= std::floor(phase_);
        }
        const float wet = mix_, dry = 1.0f - mix_;
        const float* in = in_ + offset;
        float* out = out_ + offset;
        for (int i = 0; i < n; ++i)
            out[i] = in[i] * (dry + wet * scratch_[i]);
    }

    void event(const HostEvent& ev)
    {
        if (ev.type == toInt(HostEventType::PinStatusChange) && ev.extra == kIn)
            host_(&rec_, toInt(HostRequest::SetPinStatus), kOut, toInt(PinStatus::Streaming),
                  reinterpret_cast<void*>(static_cast<intptr_t>(ev.clock)), 0.0f);
    }

    int dispatch(int opcode, int index, int value, void* ptr, float opt)
    {
        switch (static_cast<DispatchOpcode>(opcode)) {
        case DispatchOpcode::Open:
            scratch_.assign(static_cast<size_t>(blockSize_), 0.0f);
            phase_ = 0.0;
            return 1;
        case DispatchOpcode::Close:
            delete this;
            return 1;
        case DispatchOpcode::SetSampleRate:
            if (opt > 0.0f)
                sampleRate_ = opt;
            return 1;
        case DispatchOpcode::SetBlockSize:
            if (value > 0)
                blockSize_ = value; // the scratch follows at the next Open
            return 1;
        case DispatchOpcode::DescribePin: {
            auto* d = static_cast<PinDescription*>(ptr);
            switch (index) {
            case kIn:
                set(d, &in_, PinDirection::In, PinDatatype::Audio, "In", "0");
                return 1;
            case kFrequency:
                set(d, &frequency_, PinDirection::In, PinDatatype::Float, "Frequency", "440");
                return 1;
            case kMix:
                set(d, &mix_, PinDirection::In, PinDatatype::Float, "Mix", "1.0");
                return 1;
            case kOut:
                set(d, &out_, PinDirection::Out, PinDatatype::Audio, "Out", "0");
                return 1;
            default:
                return 0;
            }
        }
        default:
            return 0;
        }
    }

    static void set(PinDescription* d, void* var, PinDirection dir, PinDatatype type, const char* name, const char* def)
    {
        d->variable = var;
        d->direction = toInt(dir);
        d->datatype = toInt(type);
        d->name = name;
        d->defaultText = def;
        d->listText = "";
        d->flags = 0;
    }

    InstanceRecord rec_ {};
    HostCallback host_;
    float* in_ = nullptr;
    float frequency_ = 440.0f;
    float mix_ = 1.0f;
    float* out_ = nullptr;
    float sampleRate_ = 44100.0f;
    int blockSize_ = 1024;
    double phase_ = 0.0;
    std::vector<float> scratch_;
};

} // namespace

extern "C" {

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.ringmod";
    info->name = "Ring Modulator";
    info->about = "Input times a sine carrier.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    return (new RingMod(callback, hostData))->record();
}

} // extern "C"
