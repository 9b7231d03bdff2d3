// EdgeCount - counts rising edges of a gate, reporting the count on an int
// output at the sample of each edge. A rising reset clears the count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum Pin { kGate, kReset, kCount, kPinCount };
constexpr float kThreshold = 0.1f; // 1 V

// process watches both inputs for crossings of kThreshold, updates count_ and calls report; the
// number itself is reached through the address that describe gives out. The high flags carry the
// last sample over to the next call, so an edge that falls between two calls is still seen.
class EdgeCount {
public:
    InstanceRecord rec;

    EdgeCount(HostCallback cb, int hostData) : host_(cb)
    {
        // Clearing comes first, since it would wipe any field set before it. The three entry
        // points are filled in by makeModule, after construction.
        std::memset(&rec, 0, sizeof rec);
        rec.magic = kInstanceMagic;
        rec.version = kInstanceRecordVersion;
        rec.hostData = hostData;
        rec.object = reinterpret_cast<SEModule_base*>(this);
        rec.sampleRate = 44100.0f;
        rec.blockSize = 1024;
    }

    void open()
    {
        count_ = 0;
        // A gate already high at the first sample after this counts as an edge. The cleared count
        // is not reported.
        gateHigh_ = resetHigh_ = false;
    }

    void process(int offset, int count)
    {
        // The clock of the call's first sample; each sample's clock follows.
        const int32_t base = host_(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
        for (int i = offset; i < offset + count; ++i) {
            const bool r = reset_[i] >= kThreshold;
            // Reset is handled before the gate: with count_ at 5 and both rising on one sample, it
            // goes to 0 and then to 1, with two reports. A reset while the count is zero reports
            // nothing.
            if (r && !resetHigh_ && count_ != 0) {
                count_ = 0;
                report(base + i);
            }
            // Stored whether or not there was an edge, so a level that is held high acts once.
            resetHigh_ = r;
            const bool g = gate_[i] >= kThreshold;
            if (g && !gateHigh_) {
                ++count_;
                report(base + i);
            }
            gateHigh_ = g;
        }
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case kGate:
            d->variable = &gate_;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Gate";
            d->defaultText = "0";
            return 1;
        case kReset:
            d->variable = &reset_;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Reset";
            d->defaultText = "0";
            return 1;
        case kCount:
            d->variable = &count_;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_INT;
            d->name = "Count";
            return 1;
        default:
            return 0;
        }
    }

private:
    // Passes the pin and the clock but not the count, so count_ has to be updated before the call.
    // The clock travels as an integer in the pointer argument.
    void report(int32_t clock)
    {
        host_(&rec, toInt(HostRequest::SetPinStatus), kCount, toInt(PinStatus::Changed),
              reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
    }

    HostCallback host_;
    float* gate_ = nullptr;
    float* reset_ = nullptr;
    int32_t count_ = 0;
    bool gateHigh_ = false;
    bool resetHigh_ = false;
};

void SE_CALL processEntry(SEModule_base* o, int offset, int count)
{
    reinterpret_cast<EdgeCount*>(o)->process(offset, count);
}

// Both inputs are audio buffers that process scans itself, so events need no handling.
void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    // Uses the object pointer stored by the constructor, so the cast does not depend on where rec
    // sits in the class.
    EdgeCount* m = reinterpret_cast<EdgeCount*>(r->object);
    switch (opcode) {
    case SE_DISPATCH_OPEN: m->open(); return 1;
    case SE_DISPATCH_CLOSE: delete m; return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: m->rec.sampleRate = opt; return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: m->rec.blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return m->describe(index, static_cast<PinDescription*>(ptr));
    default: return 0;
    }
}

} // namespace

extern "C" {

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.logic.edgecount";
    info->name = "Edge Counter";
    info->about = "Counts rising edges.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    EdgeCount* m = new (std::nothrow) EdgeCount(callback, hostData);
    if (!m) return nullptr;
    // Set here because the entry functions are defined after the class, where its constructor
    // cannot yet name them.
    m->rec.dispatch = dispatchEntry;
    m->rec.process = processEntry;
    m->rec.event = eventEntry;
    return &m->rec;
}

}
