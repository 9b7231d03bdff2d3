// Sample and hold: takes the input on every rising edge of the trigger and
// holds it; the output is reported Changed at the sample where it jumps.
//
// Fixture fault: the sample clock is kept in a float (the module's time base),
// so once the clock passes 2^24 the clock named in SetPinStatus is rounded and
// may lie outside the process call that sends it.
#include <cstdint>
#include <cstring>
#include <new>
#include "records.h"

#if defined(_WIN32)
// Copies the signal into a held value whenever the trigger goes from zero or below to above zero,
// and writes that value to every output sample. The C-style entry functions cast the opaque object
// pointer back to SampleHold and forward to its methods, while requests to the host go out through
// ask. The held value and the last trigger sample persist between process calls, so the result
// does not depend on how the audio is cut into blocks. Open resets both.
#define MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

enum Pin { kIn, kTrigger, kOut, kNumPins };

// The buffer pointers are filled from outside through the addresses that describe hands out; rec
// and host are set by makeModule before the record is returned.
struct SampleHold {
    InstanceRecord rec;
    HostCallback host;
    float* in = nullptr;
    float* trigger = nullptr;
    float* out = nullptr;
    float held = 0.0f;
    // Last trigger sample of the previous call. It lets an edge on a block boundary be seen, and
    // keeps a trigger that stays high across blocks from firing again.
    float lastTrigger = 0.0f;
    float timeBase = 0.0f; // clock of the current call's first sample

    // The default arguments let a plain query name just the request; the record's address tells
    // the host which instance is asking.
    int ask(HostRequest r, int index = 0, int value = 0, void* ptr = nullptr)
    {
        return host(&rec, toInt(r), index, value, ptr, 0.0f);
    }

    void process(int offset, int count)
    {
        timeBase = static_cast<float>(ask(HostRequest::GetSampleClock));
        const float* x = in + offset;
        const float* t = trigger + offset;
        float* y = out + offset;
        for (int i = 0; i < count; ++i) {
            // Fires on the crossing alone, not on the level: a trigger of 0, 0.5, 0.5, 0, 0.5
            // samples the input at indexes 1 and 4.
            if (t[i] > 0.0f && lastTrigger <= 0.0f) {
                // Updated before y[i] is written, so the new value appears on the same sample as
                // the edge.
                held = x[i];
                const int clock = static_cast<int>(timeBase + static_cast<float>(i));
                ask(HostRequest::SetPinStatus, kOut, toInt(PinStatus::Changed),
                    reinterpret_cast<void*>(static_cast<intptr_t>(clock)));
            }
            // Must follow the edge test; storing it earlier would compare the sample with itself
            // and no edge would ever be found.
            lastTrigger = t[i];
            y[i] = held;
        }
    }

    int describe(int index, PinDescription* d)
    {
        // Each case fills the whole description and returns 1; an unknown index returns 0 and
        // leaves the description untouched.
        switch (index) {
        case kIn:
            d->variable = &in; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Audio);
            d->name = "Signal"; d->defaultText = "0"; d->listText = ""; d->flags = 0;
            return 1;
        case kTrigger:
            d->variable = &trigger; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Audio);
            d->name = "Trigger"; d->defaultText = "0"; d->listText = ""; d->flags = 0;
            return 1;
        case kOut:
            d->variable = &out; d->direction = toInt(PinDirection::Out); d->datatype = toInt(PinDatatype::Audio);
            d->name = "Out"; d->defaultText = ""; d->listText = ""; d->flags = 0;
            return 1;
        default:
            return 0;
        }
    }
};

// Dispatch receives the record, not the object, so it goes through the pointer stored by
// makeModule.
SampleHold* self(InstanceRecord* r) { return reinterpret_cast<SampleHold*>(r->object); }

void SE_CALL processEntry(SEModule_base* obj, int offset, int count)
{
    reinterpret_cast<SampleHold*>(obj)->process(offset, count);
}

void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    SampleHold* m = self(r);
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open:
        // With the last trigger back at 0, a trigger that is already high on the first sample
        // counts as a rising edge.
        m->held = 0.0f;
        m->lastTrigger = 0.0f;
        return 0;
    case DispatchOpcode::Close:
        // Also ends the lifetime of r, which is a member of the deleted object, so nothing may
        // touch it afterwards.
        delete m;
        return 1;
    case DispatchOpcode::SetSampleRate:
        r->sampleRate = opt;
        return 0;
    case DispatchOpcode::SetBlockSize:
        r->blockSize = value;
        return 0;
    case DispatchOpcode::DescribePin:
        return m->describe(index, static_cast<PinDescription*>(ptr));
    default:
        return 0;
    }
}

} // namespace

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "greywater.samplehold";
    info->name = "Sample & Hold";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // The nothrow form reports exhausted memory as a null result rather than an exception crossing
    // the C interface.
    SampleHold* m = new (std::nothrow) SampleHold();
    if (!m)
        return nullptr;
    // Clears the record alone, before its fields are set; the members after it keep their initial
    // values.
    std::memset(&m->rec, 0, sizeof m->rec);
    m->rec.magic = kInstanceMagic;
    m->rec.version = kInstanceRecordVersion;
    m->rec.hostData = hostData;
    // processEntry and self cast this pointer straight back to SampleHold, so it must be the
    // address of the whole object.
    m->rec.object = reinterpret_cast<SEModule_base*>(m);
    m->rec.dispatch = dispatchEntry;
    m->rec.process = processEntry;
    m->rec.event = eventEntry;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    return &m->rec;
}
