// Soft clipper, 2x oversampled: each input sample is upsampled by linear
// interpolation, shaped with tanh-like cubic, and the pair averaged back.
#include <cstring>
#include <new>
#include <vector>

#include "records.h"

#if defined(_WIN32)
#define CLIP_API extern "C" __declspec(dllexport)
#else
#define CLIP_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The cubic meets the flat limits without a step: at x = 1.5 it gives 1.5 - (4/27) * 3.375 = 1.0,
// and its slope 1 - (4/9) * x * x is 0 there. Without the two early returns the curve would turn
// back down past 1.5. NaN fails both comparisons and comes out as NaN.
inline float shape(float x)
{
    if (x > 1.5f) return 1.0f;
    if (x < -1.5f) return -1.0f;
    return x - (4.0f / 27.0f) * x * x * x;
}

// The host works through rec_, whose static entry points turn rec_.object back into a SoftClip.
// describe hands out the addresses of in_, drive_ and out_, so an instance has to stay at one
// address until the close opcode deletes it.
class SoftClip {
public:
    SoftClip(HostCallback host, int hostData) : host_(host)
    {
        std::memset(&rec_, 0, sizeof rec_);
        rec_.magic = kInstanceMagic;
        rec_.version = kInstanceRecordVersion;
        rec_.hostData = hostData;
        rec_.object = reinterpret_cast<SEModule_base*>(this);
        rec_.dispatch = &SoftClip::dispatchEntry;
        rec_.process = &SoftClip::processEntry;
        rec_.event = &SoftClip::eventEntry;
        rec_.sampleRate = 44100.0f;
        rec_.blockSize = 1024;
    }

    InstanceRecord* record() { return &rec_; }

private:
    void process(int offset, int count)
    {
        // Two shaped values are kept per input sample, so 1024 samples need 2048 slots. The check
        // covers a count larger than the block size known at open.
        const std::size_t need = 2u * static_cast<unsigned>(count);
        if (os_.size() < need)
            os_.resize(need);
        float d = drive_;
        // Written as a negated test so that NaN also becomes 0.1. The lower limit keeps the
        // division by d further down away from zero.
        if (!(d > 0.1f)) d = 0.1f;
        if (d > 10.0f) d = 10.0f;
        const float* in = in_ + offset;
        float* out = out_ + offset;
        float prev = prev_;
        for (int i = 0; i < count; ++i) {
            const float x = in[i] * d;
            // The first value is the midpoint between the previous and current driven input, the
            // second the input itself. With prev = 0 and x = 1 they shape to about 0.481 and
            // 0.852, which average to 0.667 at drive 1.
            os_[2 * i] = shape(0.5f * (prev + x));
            os_[2 * i + 1] = shape(x);
            prev = x;
        }
        // Dividing by d restores the level of small signals, so the ceiling falls as drive rises:
        // at d = 10 the output peaks at 0.1. As a separate pass it writes out only after all of in
        // has been read.
        for (int i = 0; i < count; ++i)
            out[i] = 0.5f * (os_[2 * i] + os_[2 * i + 1]) / d;
        // NaN and huge values fail the range test and become 0, so a bad last sample does not
        // reach the next block's first midpoint. The stored value already includes the drive.
        prev_ = (prev > -1e30f && prev < 1e30f) ? prev : 0.0f;
    }

    int dispatch(int op, int index, int value, void* ptr, float opt)
    {
        switch (op) {
        case SE_DISPATCH_OPEN:
            os_.assign(2u * static_cast<unsigned>(rec_.blockSize), 0.0f);
            prev_ = 0.0f;
            return 0;
        case SE_DISPATCH_CLOSE:
            // rec_ is a member, so the host's record pointer dies here too. Nothing may touch the
            // object after this line.
            delete this;
            return 1;
        case SE_DISPATCH_SET_SAMPLE_RATE:
            rec_.sampleRate = opt > 0.0f ? opt : static_cast<float>(value);
            return 0;
        case SE_DISPATCH_SET_BLOCK_SIZE:
            rec_.blockSize = value;
            return 0;
        case SE_DISPATCH_DESCRIBE_PIN:
            return describe(index, static_cast<PinDescription*>(ptr));
        default:
            return 0;
        }
    }

    int describe(int index, PinDescription* d)
    {
        if (!d || index < 0 || index > 2)
            return 0;
        d->listText = nullptr;
        d->flags = 0;
        if (index == 0) {
            d->variable = &in_; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In"; d->defaultText = "0";
        } else if (index == 1) {
            d->variable = &drive_; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Drive"; d->defaultText = "1";
        } else {
            d->variable = &out_; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = nullptr;
        }
        return 1;
    }

    static SoftClip* self(SEModule_base* o) { return reinterpret_cast<SoftClip*>(o); }
    static void SE_CALL processEntry(SEModule_base* o, int offset, int count) { self(o)->process(offset, count); }
    static void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}
    static int SE_CALL dispatchEntry(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
    {
        return self(r->object)->dispatch(op, index, value, ptr, opt);
    }

    InstanceRecord rec_;
    HostCallback host_;
    float* in_ = nullptr;
    float drive_ = 1.0f;
    float* out_ = nullptr;
    float prev_ = 0.0f;
    std::vector<float> os_;
};

} // namespace

CLIP_API int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "softclip2x.orrin";
    info->name = "Soft Clip 2x";
    info->about = "Cubic soft clipper, 2x oversampled";
    info->flags = 0;
    info->version = 1;
    return 1;
}

CLIP_API InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // The nothrow form turns a failed allocation into a null result instead of an exception
    // leaving a C interface.
    SoftClip* s = new (std::nothrow) SoftClip(callback, hostData);
    return s ? s->record() : nullptr;
}
