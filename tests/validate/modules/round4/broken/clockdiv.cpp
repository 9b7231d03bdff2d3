// ClockDiv - divides a clock: the output toggles every N rising edges of the
// clock input, so it runs at 1/(2N) of the input's rate. A reset input
// restarts the count.
#include <cstdlib>
#include <cstring>
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT
#else
#define EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum Pin { kClock, kReset, kDivide, kOut, kPinCount };

// An input turns high at kHigh and low again only below kLow. A clock that wobbles between them,
// say at 0.07, keeps its last state and adds no edge.
const float kHigh = 0.1f; // 1 V
const float kLow = 0.05f; // 0.5 V: a little hysteresis

// Edges counted since the output last toggled.
int edges = 0;

// process turns the clock and reset buffers into out one sample at a time, carrying the high flags
// and level from call to call. rec has to stay the first member, because dispatchEntry casts the
// record pointer straight to ClockDiv.
struct ClockDiv {
    InstanceRecord rec;
    HostCallback host;
    float* clock = nullptr;
    float* reset = nullptr;
    int32_t divide = 2;
    float* out = nullptr;
    bool clockHigh = false;
    bool resetHigh = false;
    float level = 0.0f;

    void restart()
    {
        edges = 0;
        // With the flags cleared, a clock that is already high at the first sample counts as an
        // edge.
        clockHigh = resetHigh = false;
        level = 0.0f;
    }

    void process(int offset, int count)
    {
        // Zero or a negative divisor acts as 1, which toggles on each edge. It is read once per
        // call, so a new divisor takes hold at the start of a call.
        const int n = divide < 1 ? 1 : divide;
        for (int i = offset; i < offset + count; ++i) {
            const float r = reset[i];
            // Reset goes before the clock, so a clock edge on the same sample is counted as the
            // first of the new run. clockHigh is left alone here: a clock held high through the
            // reset is not counted again.
            if (!resetHigh && r >= kHigh) {
                resetHigh = true;
                edges = 0;
                level = 0.0f;
            } else if (resetHigh && r < kLow) {
                resetHigh = false;
            }
            const float c = clock[i];
            if (!clockHigh && c >= kHigh) {
                clockHigh = true;
                // With n = 2 the first edge makes the count 1; the second makes it 2, flips level
                // and starts again from 0. The test is >= so that lowering the divisor below the
                // current count still toggles at the next edge.
                if (++edges >= n) {
                    edges = 0;
                    level = level > 0.0f ? 0.0f : 0.5f;
                }
            } else if (clockHigh && c < kLow) {
                clockHigh = false;
            }
            out[i] = level;
        }
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case kClock:
            d->variable = &clock;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Clock";
            d->defaultText = "0";
            return 1;
        case kReset:
            d->variable = &reset;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Reset";
            d->defaultText = "0";
            return 1;
        case kDivide:
            d->variable = &divide;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_INT;
            d->name = "Divide by";
            d->defaultText = "2";
            return 1;
        case kOut:
            d->variable = &out;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out";
            return 1;
        default:
            return 0;
        }
    }
};

void SE_CALL processEntry(SEModule_base* object, int offset, int count)
{
    reinterpret_cast<ClockDiv*>(object)->process(offset, count);
}

// Nothing to do on events: process looks at all three inputs itself.
void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    ClockDiv* m = reinterpret_cast<ClockDiv*>(r);
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        m->restart();
        return 1;
    case SE_DISPATCH_CLOSE:
        delete m;
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        m->rec.sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        m->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return m->describe(index, static_cast<PinDescription*>(ptr));
    default:
        return 0;
    }
}

} // namespace

extern "C" {

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.clock.divider";
    info->name = "Clock Divider";
    info->about = "Toggles its output every N clock edges.";
    info->flags = 0;
    info->version = 3;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    ClockDiv* m = new (std::nothrow) ClockDiv;
    if (!m) return nullptr;
    // rec has no initialiser, unlike most fields here, so it starts from zeros before the
    // assignments below.
    std::memset(&m->rec, 0, sizeof m->rec);
    m->rec.magic = kInstanceMagic;
    m->rec.version = kInstanceRecordVersion;
    m->rec.hostData = hostData;
    m->rec.object = reinterpret_cast<SEModule_base*>(m);
    m->rec.dispatch = dispatchEntry;
    m->rec.process = processEntry;
    m->rec.event = eventEntry;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    return &m->rec;
}

} // extern "C"
