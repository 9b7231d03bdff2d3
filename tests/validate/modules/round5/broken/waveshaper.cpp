// Waveshaper with three curves picked by a choice: soft, hard and fold.
#include <cmath>
#include <cstdint>
#include <new>
#include "records.h"

#ifdef _WIN32
// Applies one of three transfer curves to a driven audio input, as a module that a host calls
// through function pointers. The constructor fills the record with static member functions, since
// plain function pointers carry no this; process and dispatch find the object again through the
// record's object pointer. Open only re-arms the streaming report. process reads the pin variables
// on each call, which leaves event with nothing to do.
#define SHAPER_EXPORT extern "C" __declspec(dllexport)
#else
#define SHAPER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

class Shaper {
public:
    enum { kIn, kShape, kDrive, kOut, kPins };
    // The numbers follow the order of the names in the Shape pin's list text.
    enum Curve { Soft = 0, Hard = 1, Fold = 2 };

    explicit Shaper(HostCallback cb, int hostData) : host_(cb)
    {
        rec_.magic = kInstanceMagic;
        rec_.version = kInstanceRecordVersion;
        rec_.hostData = hostData;
        rec_.object = reinterpret_cast<SEModule_base*>(this);
        rec_.reserved16 = 0;
        rec_.dispatch = &Shaper::dispatch;
        rec_.process = &Shaper::process;
        rec_.event = &Shaper::event;
        for (auto& w : rec_.reserved32) w = 0;
        rec_.sampleRate = 44100.0f;
        rec_.blockSize = 1024;
        // the inputs get their defaults from the host before Open
    }

    InstanceRecord* record() { return &rec_; }

private:
    InstanceRecord rec_;
    HostCallback host_;
    float* in_;
    int32_t shape_; // Shape choice
    float drive_;
    float* out_;
    bool announced_ = false;

    // All three curves map 0 to 0, and a number outside the enum returns x unchanged. Soft gives
    // 0.5 for 1 and 0.75 for 3, nearing 1 without a hard corner.
    static float curve(int which, float x)
    {
        switch (which) {
        case Soft: return x / (1.0f + std::fabs(x));
        case Hard: return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
        case Fold: {
            // triangle fold into [-1, 1]
            float t = std::fmod(std::fabs(x + 1.0f), 4.0f);
            // t runs from 0 up to 4 and is mirrored at 2: x = 1.5 gives t = 2.5, then 1.5 - 1 =
            // 0.5. x = 3 gives t = 0 and so -1.
            return (t < 2.0f ? t : 4.0f - t) - 1.0f;
        }
        default: return x;
        }
    }

    static void SE_CALL process(SEModule_base* object, int offset, int count)
    {
        auto* s = reinterpret_cast<Shaper*>(object);
        if (count <= 0) return;
        if (!s->announced_) {
            int clock = s->host_(&s->rec_, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
            s->host_(&s->rec_, toInt(HostRequest::SetPinStatus), kOut, toInt(PinStatus::Streaming),
                     reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
            s->announced_ = true;
        }
        float drive = s->drive_;
        // NaN and negative drive become 0, which silences the output because each curve passes
        // through 0.
        if (!(drive >= 0.0f)) drive = 0.0f;
        if (drive > 16.0f) drive = 16.0f;
        const int which = s->shape_;
        for (int n = offset; n < offset + count; ++n) {
            float x = s->in_[n] * drive;
            // Drive times a huge sample can overflow to infinity, and std::fmod of infinity is
            // NaN, so the check comes after the multiplication.
            if (!std::isfinite(x)) x = 0.0f;
            s->out_[n] = curve(which, x);
        }
    }

    static void SE_CALL event(SEModule_base*, HostEvent*) {}

    int describe(int index, PinDescription* d)
    {
        // The range check lets the default case below stand for kOut alone.
        if (index < 0 || index >= kPins) return 0;
        d->listText = "";
        d->flags = 0;
        d->defaultText = "";
        // Holds for the three inputs; the kOut case overrides it.
        d->direction = toInt(PinDirection::In);
        switch (index) {
        case kIn:
            d->variable = &in_; d->datatype = toInt(PinDatatype::Audio); d->name = "In"; d->defaultText = "0";
            break;
        case kShape:
            d->variable = &shape_; d->datatype = toInt(PinDatatype::Choice); d->name = "Shape";
            d->defaultText = "1"; d->listText = "Soft,Hard,Fold";
            break;
        case kDrive:
            d->variable = &drive_; d->datatype = toInt(PinDatatype::Float); d->name = "Drive"; d->defaultText = "1.5";
            break;
        default:
            d->variable = &out_; d->datatype = toInt(PinDatatype::Audio); d->name = "Out";
            d->direction = toInt(PinDirection::Out);
            break;
        }
        return 1;
    }

    static int SE_CALL dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
    {
        auto* s = reinterpret_cast<Shaper*>(r->object);
        switch (opcode) {
        case SE_DISPATCH_OPEN: s->announced_ = false; return 1;
        // The record lives inside the object, so r is gone too after this.
        case SE_DISPATCH_CLOSE: delete s; return 1;
        case SE_DISPATCH_SET_SAMPLE_RATE:
            if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = float(value);
            return 1;
        case SE_DISPATCH_SET_BLOCK_SIZE:
            if (value > 0) r->blockSize = value;
            return 1;
        case SE_DISPATCH_DESCRIBE_PIN:
            return ptr ? s->describe(index, static_cast<PinDescription*>(ptr)) : 0;
        default: return 0;
        }
    }
};

SHAPER_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "bramble.waveshaper";
    info->name = "Waveshaper";
    info->about = "Soft, hard or folding curve.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

SHAPER_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Shaper* s = new (std::nothrow) Shaper(callback, hostData);
    // The host gets a pointer into s, which lives until the Close opcode deletes it.
    return s ? s->record() : nullptr;
}
