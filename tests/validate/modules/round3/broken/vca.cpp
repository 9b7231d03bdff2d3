// VCA: Out = In * Gain / 10. While the gain sits at 0 V the module installs
// a cheaper process function that writes silence once and then sleeps.
#include <cstdint>
#include <cstring>
#include <new>

#include "records.h"

#if defined(_WIN32)
#define VCA_EXPORT extern "C" __declspec(dllexport)
#else
#define VCA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// An unscoped enum, so its values compare directly with the plain int indexes and event fields.
// The order is the pin numbering the host sees.
enum Pin { kIn, kGain, kOut, kPinCount };

// rec_.process doubles as the state of the module: it holds either processRunning or
// processSilent, and gainChanged picks between them at open and on each gain event. The host holds
// a pointer to rec_ inside the object, so the object must not move before close deletes it.
class Vca {
public:
    explicit Vca(HostCallback host, int hostData) : host_(host)
    {
        std::memset(&rec_, 0, sizeof rec_);
        rec_.magic = kInstanceMagic;
        rec_.version = kInstanceRecordVersion;
        rec_.hostData = hostData;
        rec_.object = reinterpret_cast<SEModule_base*>(this);
        rec_.dispatch = &Vca::dispatchEntry;
        rec_.process = &Vca::processRunning;
        rec_.event = &Vca::eventEntry;
        rec_.sampleRate = 44100.0f;
        rec_.blockSize = 1024;
    }

    InstanceRecord* record() { return &rec_; }

private:
    static Vca* self(SEModule_base* o) { return reinterpret_cast<Vca*>(o); }

    int ask(HostRequest r, int index = 0, int value = 0, void* ptr = nullptr)
    {
        return host_(&rec_, toInt(r), index, value, ptr, 0.0f);
    }

    // Swaps the process function and then notifies the host. Asking for the function already in
    // place does nothing, so repeated mute events send no further notices.
    void install(ProcessFunction f)
    {
        if (rec_.process == f)
            return;
        rec_.process = f;
        ask(HostRequest::ProcessFunctionChanged);
    }

    void gainChanged()
    {
        // The negated test counts negative and NaN gains as muted, along with exact zero.
        const bool muted = !(gain_ > 0.0f);
        if (muted) {
            // Set on each muted gain event, even when processSilent is already in place, so the
            // countdown starts again from a full block.
            silentLeft_ = rec_.blockSize; // one block of zeros, then sleep
            install(&Vca::processSilent);
        } else if (rec_.process == &Vca::processSilent) {
            // back from silence: straight to the running function
            rec_.process = &Vca::processRunning;
        }
    }

    static void SE_CALL processRunning(SEModule_base* o, int offset, int count)
    {
        Vca* v = self(o);
        // Scales volts to a factor with 10 V as unity: 5 V gives 0.5, and 12 V is capped to 1.0.
        // There is no lower limit here because gainChanged sends gains at or below zero to
        // processSilent.
        const float g = (v->gain_ > 10.0f ? 10.0f : v->gain_) * 0.1f;
        const float* in = v->in_ + offset;
        float* out = v->out_ + offset;
        for (int i = 0; i < count; ++i)
            out[i] = in[i] * g;
    }

    // Zeros have to be written for a whole block before sleeping, so that no old audio is left in
    // the part of the output buffer this covers.
    static void SE_CALL processSilent(SEModule_base* o, int offset, int count)
    {
        Vca* v = self(o);
        std::memset(v->out_ + offset, 0, sizeof(float) * static_cast<unsigned>(count));
        v->silentLeft_ -= count;
        // With a block size of 1024, two calls of 512 bring the counter to 512 and then 0, and the
        // second call asks for sleep. An empty call never asks.
        if (v->silentLeft_ <= 0 && count > 0)
            v->ask(HostRequest::RequestSleep);
    }

    static void SE_CALL eventEntry(SEModule_base* o, HostEvent* e)
    {
        Vca* v = self(o);
        // Only the gain pin affects which function runs; signal changes need no action here.
        if (e->type == toInt(HostEventType::PinStatusChange) && e->extra == kGain)
            v->gainChanged();
    }

    // Hands the host the addresses of the member variables, which is how in_, gain_ and out_ get
    // connected. A null description or an index outside 0 to 2 is refused before anything is
    // written.
    bool describe(int index, PinDescription* d)
    {
        if (!d || index < 0 || index >= kPinCount)
            return false;
        d->listText = nullptr;
        d->flags = 0;
        switch (index) {
        case kIn:
            d->variable = &in_; d->direction = toInt(PinDirection::In);
            d->datatype = toInt(PinDatatype::Audio); d->name = "Signal"; d->defaultText = "0";
            break;
        case kGain:
            d->variable = &gain_; d->direction = toInt(PinDirection::In);
            d->datatype = toInt(PinDatatype::Float); d->name = "Gain"; d->defaultText = "10";
            break;
        default:
            d->variable = &out_; d->direction = toInt(PinDirection::Out);
            d->datatype = toInt(PinDatatype::Audio); d->name = "Out"; d->defaultText = nullptr;
            break;
        }
        return true;
    }

    static int SE_CALL dispatchEntry(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
    {
        Vca* v = self(r->object);
        switch (static_cast<DispatchOpcode>(op)) {
        case DispatchOpcode::Open:
            // Applies the mute test to the starting gain, so an instance opened at 0 V begins in
            // processSilent. At the default of 10 V, with processRunning installed by the
            // constructor, this changes nothing.
            v->gainChanged();
            return 0;
        case DispatchOpcode::Close:
            // The record r belongs to the object being deleted, so neither may be used after this
            // line.
            delete v;
            return 1;
        case DispatchOpcode::SetSampleRate:
            r->sampleRate = opt > 0.0f ? opt : static_cast<float>(value);
            return 0;
        case DispatchOpcode::SetBlockSize:
            r->blockSize = value;
            return 0;
        case DispatchOpcode::DescribePin:
            return v->describe(index, static_cast<PinDescription*>(ptr)) ? 1 : 0;
        default:
            return 0;
        }
    }

    InstanceRecord rec_;
    HostCallback host_;
    float* in_ = nullptr;
    // Matches the default text "10" in describe, so the gain is unity before the host writes to
    // the pin.
    float gain_ = 10.0f;
    float* out_ = nullptr;
    // Samples of silence still to be written before asking for sleep; set by gainChanged and
    // counted down by processSilent.
    int silentLeft_ = 0;
};

} // namespace

VCA_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "com.lindqvist.vca";
    info->name = "VCA";
    info->about = "Linear VCA, 10 V = unity.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

VCA_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // A failed allocation gives null here instead of throwing through the C interface.
    Vca* v = new (std::nothrow) Vca(callback, hostData);
    return v ? v->record() : nullptr;
}
