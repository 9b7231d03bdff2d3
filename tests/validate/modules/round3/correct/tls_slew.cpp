// Slew generator: the output glides to the Target voltage at a rate set by
// Time (milliseconds per 10 V). It has no audio inputs, so once the output
// has settled and a whole block held the target, nothing can change until
// the host delivers an event: at the end of such a block it asks to sleep.
//
// Blocks are rendered in chunks into a per-thread scratch buffer and copied
// out; the scratch is compiler thread-local storage of fixed size.
//
// Reports only on change: streaming when the output starts to move, idle at
// the sample where it settles.
#include <cstdint>
#include <cstring>
#include <new>

#include "records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#define TLS_MODEL
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
// a module loaded at run time: keep the scratch in the static TLS block
#define TLS_MODEL __attribute__((tls_model("initial-exec")))
#endif

namespace {

constexpr int kChunk = 32;
thread_local float tlsScratch[kChunk] TLS_MODEL;
thread_local uint32_t tlsDepth TLS_MODEL;

enum Pin { PinTarget, PinTime, PinOut, PinTotal };

struct Slew {
    InstanceRecord record;
    HostCallback host;
    int pins = 0;
    float rate = 44100.0f;
    int blockSize = 1024;
    float value = 0.0f;
    uint32_t flatRun = 0; // samples in a row written at the target
    bool moving = false;
    // pin variables
    float target = 0.0f;
    float timeMs = 50.0f;
    float* out = nullptr;
    ProcessFunctionRecord installed{};
    ProcessFunctionInfo info{};

    void report(int pin, int status, int clock)
    {
        if (pin < pins)
            host(&record, SE_REQUEST_SET_PIN_STATUS, pin, status, reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
    }

    float goal() const
    {
        float t = target;
        if (!(t >= -10.0f)) t = t > 0.0f ? 10.0f : -10.0f;
        if (t > 10.0f) t = 10.0f;
        return t * 0.1f;
    }

    float step() const
    {
        float ms = timeMs;
        if (!(ms >= 0.01f)) ms = 0.01f;
        if (ms > 60000.0f) ms = 60000.0f;
        return 1.0f / (ms * 0.001f * rate);
    }

    void process(int offset, int count)
    {
        if (count <= 0 || !out) return;
        ++tlsDepth;
        const float g = goal();
        const float s = step();
        int clock = 0;
        bool haveClock = false;
        for (int done = 0; done < count; done += kChunk) {
            const int n = count - done < kChunk ? count - done : kChunk;
            for (int i = 0; i < n; ++i) {
                const float d = g - value;
                const bool settled = d <= s && d >= -s;
                value = settled ? g : value + (d > 0.0f ? s : -s);
                tlsScratch[i] = value;
                flatRun = settled ? (flatRun < 0x7FFFFFFFu ? flatRun + 1 : flatRun) : 0;
                if (settled == moving) { // a change of state at this sample
                    moving = !settled;
                    if (!haveClock) {
                        clock = host(&record, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
                        haveClock = true;
                    }
                    report(PinOut, moving ? SE_PIN_STATUS_STREAMING : SE_PIN_STATUS_IDLE,
                           static_cast<int>(static_cast<uint32_t>(clock) + static_cast<uint32_t>(done + i)));
                }
            }
            std::memcpy(out + offset + done, tlsScratch, sizeof(float) * n);
        }
        // The whole block, up to its last sample, held the target: sleep.
        if (offset + count == blockSize && flatRun >= static_cast<uint32_t>(blockSize))
            host(&record, SE_REQUEST_SLEEP, 0, 0, nullptr, 0.0f);
        --tlsDepth;
    }
};

Slew* self(InstanceRecord* r) { return reinterpret_cast<Slew*>(r->object); }

void SE_CALL processEntry(SEModule_base* object, int offset, int count)
{
    reinterpret_cast<Slew*>(object)->process(offset, count);
}

void SE_CALL eventEntry(SEModule_base*, HostEvent*) {} // any event wakes it; nothing else to do

int describe(Slew* s, int index, PinDescription* d)
{
    if (!d || index < 0 || index >= PinTotal) return 0;
    // the reserved word is the host's: set the fields one by one
    d->direction = index == PinOut ? SE_PIN_OUT : SE_PIN_IN;
    d->datatype = index == PinOut ? SE_DATATYPE_AUDIO : SE_DATATYPE_FLOAT;
    d->listText = nullptr;
    d->flags = 0;
    switch (index) {
    case PinTarget:
        d->variable = &s->target;
        d->name = "Target";
        d->defaultText = "0";
        break;
    case PinTime:
        d->variable = &s->timeMs;
        d->name = "Time";
        d->defaultText = "50";
        break;
    default:
        d->variable = &s->out;
        d->name = "Out";
        d->defaultText = nullptr;
        break;
    }
    return 1;
}

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Slew* s = self(r);
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        s->pins = s->host(r, SE_REQUEST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f);
        s->value = s->goal(); // start where it is going
        s->flatRun = 0;
        s->moving = false;
        return 1;
    case SE_DISPATCH_CLOSE:
        delete s;
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f && opt < 1e7f) s->rate = opt;
        else if (value > 0) s->rate = static_cast<float>(value);
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) s->blockSize = value;
        s->flatRun = 0;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(s, index, static_cast<PinDescription*>(ptr));
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO: {
        auto* info = ptr ? static_cast<ProcessFunctionInfo*>(ptr) : &s->info;
        s->installed = ProcessFunctionRecord{r->process, 0, 0, 0};
        *info = ProcessFunctionInfo{1, 16, &s->installed, 0};
        return static_cast<int>(reinterpret_cast<intptr_t>(info));
    }
    default:
        return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.tls-slew";
    info->name = "Slew";
    info->about = "Glide to a target voltage";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Slew* s = new (std::nothrow) Slew;
    if (!s) return nullptr;
    s->host = callback;
    s->record = InstanceRecord{};
    s->record.magic = SE_INSTANCE_MAGIC;
    s->record.version = SE_INSTANCE_RECORD_VERSION;
    s->record.hostData = hostData;
    s->record.object = reinterpret_cast<SEModule_base*>(s);
    s->record.dispatch = dispatchEntry;
    s->record.process = processEntry;
    s->record.event = eventEntry;
    s->record.sampleRate = 44100.0f;
    s->record.blockSize = 1024;
    return &s->record;
}
