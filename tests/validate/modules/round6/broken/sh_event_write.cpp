// Track & hold: in Track the output follows the input; in Hold it keeps the
// last tracked sample. A mode change lands on the sample it is delivered at.
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// These values are the pin indexes that describe() switches on, so their order fixes the pin
// numbering.
enum Pin { kIn = 0, kMode, kOut };
// The values follow the order of the "Track,Hold" list in describe(), and the 16-bit base type
// matches the mode field that is bound to that pin.
enum Mode : int16_t { kTrack = 0, kHold = 1 };

// One heap object per instance. The host holds a pointer to rec, and rec.object leads the three
// free functions below back to the whole object, whose methods do the work.
class TrackHold {
public:
    InstanceRecord rec{};
    HostCallback host = nullptr;
    float* in = nullptr;
    int16_t mode = kTrack;
    float* out = nullptr;

    void open() { held_ = 0.0f; blockStart_ = 0; }

    void process(int offset, int count)
    {
        int now = host(&rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
        blockStart_ = now - offset;
        for (int i = offset; i < offset + count; ++i) {
            // Any mode value other than 1 tracks. While holding, the input is not read and held_
            // keeps its value across calls: after tracking 0.2 and 0.3, a hold puts out 0.3 until
            // the mode changes back.
            if (mode != kHold) held_ = in[i];
            out[i] = held_;
        }
    }

    void event(const HostEvent& ev)
    {
        if (ev.type != SE_EVENT_PIN_STATUS_CHANGE || ev.extra != kMode) return;
        // Show the new mode at once: the sample at the event's clock gets the
        // held value, so a host that delivers the change mid-block sees the
        // step where it happened.
        int pos = ev.clock - blockStart_;
        if (pos >= 0) out[pos] = held_;
    }

    // An unknown index returns 0 before anything in d is written; for a known one each field is
    // filled in.
    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case kIn: d->variable = &in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "In"; d->defaultText = "0"; d->listText = ""; break;
        case kMode: d->variable = &mode; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_CHOICE; d->name = "Mode"; d->defaultText = "0"; d->listText = "Track,Hold"; break;
        case kOut: d->variable = &out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; d->listText = ""; break;
        default: return 0;
        }
        d->flags = 0;
        return 1;
    }

private:
    float held_ = 0.0f;
    int blockStart_ = 0;
};

// The cast is valid only because makeModule stored a TrackHold pointer in rec.object.
void SE_CALL thProcess(SEModule_base* o, int offset, int count) { reinterpret_cast<TrackHold*>(o)->process(offset, count); }
void SE_CALL thEvent(SEModule_base* o, HostEvent* ev) { reinterpret_cast<TrackHold*>(o)->event(*ev); }

int SE_CALL thDispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    auto* t = reinterpret_cast<TrackHold*>(r->object);
    switch (op) {
    case SE_DISPATCH_OPEN: t->open(); return 1;
    // Pairs with the new in makeModule. The record r is a member of the deleted object, so it ends
    // here too.
    case SE_DISPATCH_CLOSE: delete t; return 1;
    // The float argument is preferred when positive; otherwise the integer one is converted.
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : static_cast<float>(value); return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? t->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    default: return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "holdfast.trackhold";
    info->name = "Track & Hold";
    info->about = "Follows or freezes its input.";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // The nothrow form turns a failed allocation into a null return instead of an exception
    // crossing the C interface. The member initialisers set the starting state, with mode at
    // Track.
    auto* t = new (std::nothrow) TrackHold();
    if (!t) return nullptr;
    t->host = cb;
    t->rec.magic = kInstanceMagic;
    t->rec.version = kInstanceRecordVersion;
    t->rec.hostData = hostData;
    t->rec.object = reinterpret_cast<SEModule_base*>(t);
    t->rec.dispatch = thDispatch;
    t->rec.process = thProcess;
    t->rec.event = thEvent;
    t->rec.sampleRate = 44100.0f;
    t->rec.blockSize = 1024;
    return &t->rec;
}
