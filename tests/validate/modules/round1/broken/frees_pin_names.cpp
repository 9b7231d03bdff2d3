// Quad VCA: four channels, each an audio input and a control voltage,
// multiplied into four outputs. Pin names are built from the channel
// number when the instance is made.
//
// FIXTURE FAULT (frees_pin_names): the names handed to the host in
// DescribePin are the c_str() of std::string members of the instance, so
// they are freed (and overwritten) when Close deletes the instance.
#include <cstdint>
#include <string>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr int kChannels = 4;

// What DescribePin reports for one pin, prepared once in the constructor.
struct PinInfo {
    std::string name;
    int direction;
    int datatype;
    void* variable;
};

// One instance of the module, which is also the owner of the record the host holds. The callbacks
// are static members so that they fit plain function pointers; each finds its instance again
// through the object pointer. The pin table holds addresses of this object's own members, so a
// copied or moved instance would have a table that still points into the old one.
class QuadVca {
public:
    QuadVca(HostCallback host, int hostData) : host_(host)
    {
        rec_.magic = kInstanceMagic;
        rec_.version = kInstanceRecordVersion;
        rec_.hostData = hostData;
        rec_.object = reinterpret_cast<SEModule_base*>(this);
        rec_.dispatch = &QuadVca::dispatch;
        rec_.process = &QuadVca::process;
        rec_.event = &QuadVca::event;
        rec_.sampleRate = 44100.0f;
        rec_.blockSize = 1024;
        // Three pins to a channel, in the order signal, control voltage, output. Names count from
        // 1 and indexes from 0: "Channel 2 Control Voltage" is c = 1, index 4. The event callback
        // relies on this order.
        for (int c = 0; c < kChannels; ++c) {
            const std::string n = std::to_string(c + 1);
            // The address of the member is stored, not its value, which is still null here.
            pins_[3 * c + 0] = { "Channel " + n + " Signal Input", SE_PIN_IN, SE_DATATYPE_AUDIO, &in_[c] };
            pins_[3 * c + 1] = { "Channel " + n + " Control Voltage", SE_PIN_IN, SE_DATATYPE_AUDIO, &cv_[c] };
            pins_[3 * c + 2] = { "Channel " + n + " Signal Output", SE_PIN_OUT, SE_DATATYPE_AUDIO, &out_[c] };
        }
    }

    InstanceRecord* record() { return &rec_; }

private:
    static QuadVca* self(InstanceRecord* r) { return reinterpret_cast<QuadVca*>(r->object); }

    static int SE_CALL dispatch(InstanceRecord* r, int opcode, int index, int, void* ptr, float)
    {
        QuadVca* v = self(r);
        switch (static_cast<DispatchOpcode>(opcode)) {
        // Nothing in the instance depends on the rate or the block size, so these calls are
        // accepted without any work.
        case DispatchOpcode::Open:
        case DispatchOpcode::SetSampleRate:
        case DispatchOpcode::SetBlockSize:
            return 1;
        case DispatchOpcode::Close:
            // Destroys the record r as well, since it is a member; nothing may touch either
            // afterwards.
            delete v;
            return 1;
        case DispatchOpcode::DescribePin: {
            if (index < 0 || index >= 3 * kChannels)
                return 0;
            auto* d = static_cast<PinDescription*>(ptr);
            const PinInfo& p = v->pins_[index];
            d->variable = p.variable;
            d->direction = p.direction;
            d->datatype = p.datatype;
            d->name = p.name.c_str();
            d->defaultText = "0";
            d->listText = "";
            d->flags = 0;
            return 1;
        }
        default:
            return 0;
        }
    }

    static void SE_CALL process(SEModule_base* object, int offset, int count)
    {
        auto* v = reinterpret_cast<QuadVca*>(object);
        for (int c = 0; c < kChannels; ++c) {
            const float* in = v->in_[c] + offset;
            const float* cv = v->cv_[c] + offset;
            float* out = v->out_[c] + offset;
            // A control voltage of zero or below silences the sample instead of inverting it; 0.5
            // halves it, and values above 1 amplify.
            for (int i = 0; i < count; ++i)
                out[i] = in[i] * (cv[i] > 0.0f ? cv[i] : 0.0f);
        }
    }

    static void SE_CALL event(SEModule_base* object, HostEvent* ev)
    {
        auto* v = reinterpret_cast<QuadVca*>(object);
        // The range is checked before the remainders below are taken, so they work on real pin
        // numbers only.
        if (ev->type != toInt(HostEventType::PinStatusChange) || ev->extra < 0 || ev->extra >= 3 * kChannels)
            return;
        // Remainder 2 is an output pin, whose own changes are not to be answered with another
        // report.
        if (ev->extra % 3 == 2)
            return;
        // Rounds down to the channel's first pin, then steps to its output: pin 4 gives 4 - 1 + 2
        // = 5, and pin 9 gives 11.
        const int out = ev->extra - ev->extra % 3 + 2;
        // Whatever the input's new status, the output is reported as streaming, at the clock the
        // event carried.
        v->host_(&v->rec_, toInt(HostRequest::SetPinStatus), out, toInt(PinStatus::Streaming),
                 reinterpret_cast<void*>(static_cast<intptr_t>(ev->clock)), 0.0f);
    }

    InstanceRecord rec_ {};
    HostCallback host_;
    float* in_[kChannels] {};
    float* cv_[kChannels] {};
    float* out_[kChannels] {};
    PinInfo pins_[3 * kChannels];
};

} // namespace

extern "C" {

// C linkage keeps the exported name undecorated, so it can be looked up by this plain name.
MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.quadvca";
    info->name = "Quad VCA";
    info->about = "Four voltage-controlled amplifiers.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // The instance is held by no owner here; it lives until the host dispatches Close, which
    // deletes it.
    return (new QuadVca(callback, hostData))->record();
}

} // extern "C"
