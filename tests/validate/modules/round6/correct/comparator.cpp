// Comparator with hysteresis: the output goes high when A rises above B by
// half the hysteresis and low when it falls below by as much. The invert
// byte flips it (any non-zero value inverts). The output is reported
// streaming in every process call.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct PinSpec {
    const char* name;
    SEPinDirection dir;
    SEPinDatatype type;
    const char* def;
};

// The order here is the pin numbering. It must agree with variable(), and the output's index 4 is
// written as a literal in run().
constexpr PinSpec kPins[] = {
    {"A", SE_PIN_IN, SE_DATATYPE_AUDIO, "0"},
    {"B", SE_PIN_IN, SE_DATATYPE_AUDIO, "0"},
    {"Hysteresis", SE_PIN_IN, SE_DATATYPE_FLOAT, "0.1"},
    {"Invert", SE_PIN_IN, SE_DATATYPE_BYTE, "0"},
    {"Out", SE_PIN_OUT, SE_DATATYPE_AUDIO, nullptr},
};
// Derived from the table, so the range check in DescribePin follows when a pin is added.
constexpr int kPinCount = sizeof(kPins) / sizeof(kPins[0]);

// The static entry functions give the host plain function pointers; each recovers the object from
// rec.object and passes the call to a member.
class Comparator {
public:
    InstanceRecord rec;

    Comparator(HostCallback cb, int hostData) : host_(cb)
    {
        // The record has no initialiser of its own, so it is zeroed first; the assignments must
        // come after this or they would be wiped.
        std::memset(&rec, 0, sizeof rec);
        rec.magic = kInstanceMagic;
        rec.version = kInstanceRecordVersion;
        rec.hostData = hostData;
        rec.object = reinterpret_cast<SEModule_base*>(this);
        rec.dispatch = &Comparator::dispatchEntry;
        rec.process = &Comparator::processEntry;
        rec.event = &Comparator::eventEntry;
        rec.sampleRate = 44100.0f;
        rec.blockSize = 1024;
    }

private:
    HostCallback host_;
    float* a_ = nullptr;
    float* b_ = nullptr;
    float hyst_ = 0.1f;
    uint8_t invert_ = 0;
    float* out_ = nullptr;
    bool state_ = false;

    static Comparator* self(SEModule_base* o) { return reinterpret_cast<Comparator*>(o); }

    // The default case covers index 4. Callers must check the range first, since any other number
    // would also yield the output.
    void* variable(int i)
    {
        switch (i) {
        case 0: return &a_;
        case 1: return &b_;
        case 2: return &hyst_;
        case 3: return &invert_;
        default: return &out_;
        }
    }

    void run(int offset, int count)
    {
        if (count <= 0) return;
        float h = hyst_;
        // NaN and negative hysteresis become 0, and the next line caps it at 2.
        if (!(h >= 0.0f)) h = 0.0f;
        if (h > 2.0f) h = 2.0f;
        // The default of 0.1 gives 0.005: the state goes high once A exceeds B by more than that,
        // low once it is under B by more than that, and stays put in between.
        h *= 0.05f; // volts to samples, halved
        // Inversion swaps only the two output levels. The state keeps the plain comparison, so
        // toggling it changes the output without disturbing the hysteresis.
        const float hi = invert_ ? 0.0f : 0.5f;
        const float lo = invert_ ? 0.5f : 0.0f;
        for (int i = offset; i < offset + count; ++i) {
            const float d = a_[i] - b_[i]; // NaN compares false and keeps the state
            if (d > h) state_ = true;
            else if (d < -h) state_ = false;
            out_[i] = state_ ? hi : lo;
        }
        const int clock = host_(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
        host_(&rec, toInt(HostRequest::SetPinStatus), 4, toInt(PinStatus::Streaming),
              reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
    }

    int dispatch(int op, int index, int value, void* ptr, float opt)
    {
        switch (static_cast<DispatchOpcode>(op)) {
        case DispatchOpcode::Open:
            // Starts low, which comes out as 0.5 if invert is set, until the difference first
            // passes the threshold.
            state_ = false;
            return 1; // any answer will do; this one says "opened"
        case DispatchOpcode::SetSampleRate:
            // The float is taken when it is within range, then a positive integer; failing both,
            // the old rate stays.
            if (opt > 0.0f && opt < 1e7f) rec.sampleRate = opt;
            else if (value > 0) rec.sampleRate = static_cast<float>(value);
            return 0;
        case DispatchOpcode::SetBlockSize:
            if (value > 0) rec.blockSize = value;
            return 0;
        case DispatchOpcode::DescribePin: {
            // Rejecting bad indexes here protects both the table lookups and variable().
            if (index < 0 || index >= kPinCount) return 0;
            auto* d = static_cast<PinDescription*>(ptr);
            d->variable = variable(index);
            d->direction = kPins[index].dir;
            d->datatype = kPins[index].type;
            d->name = kPins[index].name;
            d->defaultText = kPins[index].def;
            d->listText = nullptr;
            d->flags = 0;
            return 1;
        }
        default:
            return 0;
        }
    }

    static int SE_CALL dispatchEntry(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
    {
        Comparator* c = self(r->object);
        // Close is dealt with here rather than in dispatch(), so no member function is still
        // running on the object when it is destroyed.
        if (op == toInt(DispatchOpcode::Close)) {
            // Undoes the malloc and placement new in makeModule, in reverse order; the record r
            // disappears with the object.
            c->~Comparator();
            std::free(c);
            return 1;
        }
        return c->dispatch(op, index, value, ptr, opt);
    }
    static void SE_CALL processEntry(SEModule_base* o, int offset, int count) { self(o)->run(offset, count); }
    // Control changes need no event handling, as run() reads hyst_ and invert_ at the start of
    // each call.
    static void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}
};

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "comparator";
    info->name = "Comparator";
    info->about = "A > B, with hysteresis";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    void* mem = std::malloc(sizeof(Comparator));
    if (!mem) return nullptr;
    // The caller gets the address of the embedded record; the object itself stays reachable
    // through rec.object until Close.
    return &(new (mem) Comparator(cb, hostData))->rec;
}
