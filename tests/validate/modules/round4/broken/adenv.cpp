// ADEnv - an attack/decay envelope started by a trigger. Triggers arrive as
// status changes of the trigger input; each is queued and started at its own
// sample in the next process call, so the envelope is sample accurate.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum Pin { kTrigger, kAttack, kDecay, kOut, kPinCount };

// Trigger events collect in queue_ through event; process walks them alongside the samples, lets
// step move the envelope and writes value_ out. describe hands out the addresses of the pin
// fields, and out_ has to point at a buffer before process runs, since it is written without a
// null test.
class AdEnv {
public:
    InstanceRecord rec;

    explicit AdEnv(HostCallback cb) : host_(cb) {}

    void open()
    {
        stage_ = kIdle;
        value_ = 0.0f;
        pending_ = 0;
    }

    void event(HostEvent* ev)
    {
        if (ev->type != toInt(HostEventType::PinStatusChange) || ev->extra != kTrigger) return;
        // With kQueue entries already waiting, a further trigger is dropped rather than written
        // past the array.
        if (pending_ < kQueue) queue_[pending_++] = ev;
    }

    void process(int offset, int count)
    {
        // Event clocks are absolute while i counts from the start of this call, so subtracting
        // start puts both on one scale: with start at 1000, an event at clock 1005 is taken when i
        // is 5 and first shows in out_[offset + 5].
        const int32_t start = host_(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
        int next = 0;
        for (int i = 0; i < count; ++i) {
            // start every trigger that falls on this sample (or earlier)
            while (next < pending_ && queue_[next]->clock - start <= i) {
                // A trigger value of zero starts nothing, so a running attack or decay is left to
                // finish. value_ is not cleared, so a retrigger rises from the current level
                // without a jump.
                if (queue_[next]->value != toInt(PinStatus::Idle) && trigger_ != 0) stage_ = kAttack;
                ++next;
            }
            step();
            out_[offset + i] = value_;
        }
        // triggers for later samples wait for the next call
        std::memmove(queue_, queue_ + next, sizeof(queue_[0]) * static_cast<size_t>(pending_ - next));
        // Lowered only after the move, which needs the old value for its size. The leftovers now
        // sit at the front, and event appends behind them.
        pending_ -= next;
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case kTrigger:
            d->variable = &trigger_;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_INT;
            d->name = "Trigger";
            d->defaultText = "0";
            return 1;
        case kAttack:
            d->variable = &attackMs_;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Attack (ms)";
            d->defaultText = "2";
            return 1;
        case kDecay:
            d->variable = &decayMs_;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Decay (ms)";
            d->defaultText = "150";
            return 1;
        case kOut:
            d->variable = &out_;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Envelope";
            return 1;
        default:
            return 0;
        }
    }

private:
    // Inside the class these names hide the pin enum's kAttack and kDecay, so the case labels in
    // describe take their values from here. They match the pins because both enums give 1 and 2;
    // keep that true when reordering either.
    enum Stage { kIdle, kAttack, kDecay };
    static const int kQueue = 16;

    // Turns a stage time into a level change per sample: 2 ms at 44100 Hz is 88.2 samples, giving
    // about 0.0113.
    float perSample(float ms) const
    {
        float n = ms * 0.001f * rec.sampleRate;
        // The negated test also catches NaN. A time of 0 ms becomes one sample, so the stage
        // completes in a single step and nothing is divided by zero.
        if (!(n >= 1.0f)) n = 1.0f;
        return 1.0f / n;
    }

    void step()
    {
        switch (stage_) {
        case kAttack:
            value_ += perSample(attackMs_);
            // The clamp removes the overshoot of the last increment; the sample that reaches the
            // top is exactly 1 and decay begins with the next.
            if (value_ >= 1.0f) {
                value_ = 1.0f;
                stage_ = kDecay;
            }
            break;
        case kDecay:
            value_ -= perSample(decayMs_);
            if (value_ <= 0.0f) {
                value_ = 0.0f;
                stage_ = kIdle;
            }
            break;
        case kIdle:
            break;
        }
    }

    HostCallback host_;
    int32_t trigger_ = 0;
    float attackMs_ = 2.0f;
    float decayMs_ = 150.0f;
    float* out_ = nullptr;
    Stage stage_ = kIdle;
    float value_ = 0.0f;
    HostEvent* queue_[kQueue];
    int pending_ = 0;
};

void SE_CALL processEntry(SEModule_base* o, int offset, int count)
{
    reinterpret_cast<AdEnv*>(o)->process(offset, count);
}

void SE_CALL eventEntry(SEModule_base* o, HostEvent* ev)
{
    reinterpret_cast<AdEnv*>(o)->event(ev);
}

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    AdEnv* m = reinterpret_cast<AdEnv*>(r->object);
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

extern "C" EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.env.ad";
    info->name = "AD Envelope";
    info->about = "Attack/decay envelope, sample-accurate triggers.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

extern "C" EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    AdEnv* m = new (std::nothrow) AdEnv(callback);
    if (!m) return nullptr;
    // rec has no initialiser, so it is cleared before its fields are filled in; clearing it later
    // would wipe them.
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
    return &m->rec;
}
