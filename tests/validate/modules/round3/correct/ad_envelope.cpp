// Attack/decay envelope triggered by the rising edge of a gate signal.
//
// The frame's object type is defined here as a small abstract base; the
// envelope derives from it, so the record's object is simply `this`.
// Reports are made only when something changes: the output goes streaming
// when the envelope starts, idle when it comes to rest, and the "Active"
// flag output is reported changed whenever it flips, each at the sample
// where it happened.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Holds the record that the host is given. The host's calls arrive at the free entry functions
// with this type, which pass them on through the virtuals, so those functions need not know the
// derived class.
class SEModule_base {
public:
    virtual ~SEModule_base() = default;
    virtual int dispatch(int opcode, int index, int value, void* ptr, float opt) = 0;
    virtual void process(int offset, int count) = 0;
    virtual void event(const HostEvent& e) = 0;
    InstanceRecord record{};
};

namespace {

// The order is that of the rows in describe(), which are picked by these values.
enum Pin : int { Gate, Attack, Decay, Out, Active, PinTotal };

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt);
void SE_CALL processEntry(SEModule_base* object, int offset, int count);
void SE_CALL eventEntry(SEModule_base* object, HostEvent* e);

class AdEnvelope final : public SEModule_base {
public:
    AdEnvelope(HostCallback cb, int hostData) : host_(cb)
    {
        record.magic = SE_INSTANCE_MAGIC;
        record.version = SE_INSTANCE_RECORD_VERSION;
        record.hostData = hostData;
        record.object = this;
        record.dispatch = dispatchEntry;
        record.process = processEntry;
        record.event = eventEntry;
        record.sampleRate = 44100.0f;
        record.blockSize = 1024;
    }

    int dispatch(int opcode, int index, int value, void* ptr, float opt) override
    {
        switch (opcode) {
        case SE_DISPATCH_OPEN:
            // Opening again starts from rest. With lastGate_ at zero, a gate that is already high
            // at the first sample counts as a rising edge.
            stage_ = Stage::Rest;
            level_ = 0.0;
            lastGate_ = 0.0f;
            active_ = 0;
            reportedMoving_ = false;
            // Kept for report(), which stays quiet about pins beyond this count.
            pins_ = host_(&record, SE_REQUEST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f);
            // a short table of the curve, rebuilt at every Open
            curve_.reset(new (std::nothrow) float[kCurve]);
            // The curve is x to the power 1.5, so entry 128 of 0..256 holds about 0.354. If the
            // allocation failed, shape() returns the level unbent.
            if (curve_)
                for (int i = 0; i < kCurve; ++i) curve_[i] = static_cast<float>(std::pow(i / double(kCurve - 1), 1.5));
            return 1;
        case SE_DISPATCH_SET_SAMPLE_RATE:
            // The float argument wins when it is positive and finite, then a positive integer;
            // with neither, the old rate stays.
            if (opt > 0.0f && std::isfinite(opt)) rate_ = opt;
            else if (value > 0) rate_ = value;
            return 1;
        case SE_DISPATCH_SET_BLOCK_SIZE:
            return 1;
        case SE_DISPATCH_DESCRIBE_PIN:
            return describe(index, static_cast<PinDescription*>(ptr));
        case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO: {
            // Without a caller's buffer the answer goes into the instance's own. Either way it
            // points at installed_, a member, so the pointer holds after the return for as long as
            // the instance lives.
            auto* info = ptr ? static_cast<ProcessFunctionInfo*>(ptr) : &info_;
            installed_ = ProcessFunctionRecord{record.process, 0, 0, 0};
            *info = ProcessFunctionInfo{1, 16, &installed_, 0};
            return static_cast<int>(reinterpret_cast<intptr_t>(info));
        }
        default:
            return 0;
        }
    }

    void process(int offset, int count) override
    {
        if (count <= 0 || !gate_ || !out_) return;
        const float* gate = gate_ + offset;
        float* out = out_ + offset;
        // The attack is a straight line: 5 ms at 44100 Hz is 220.5 samples, so the level gets to 1
        // on the 221st. The floor of one sample keeps the step at 1 or less.
        const double attackStep = 1.0 / std::max(1.0, msToSamples(attackMs_));
        // exp(-6.9) is about 0.001, so the level falls to a thousandth in the decay time. Rest
        // comes later, at 0.0001: about 334 ms for a decay of 250.
        const double decayCoef = std::exp(-6.9 / std::max(1.0, msToSamples(decayMs_)));
        const int clock = host_(&record, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);

        for (int i = 0; i < count; ++i) {
            float g = gate[i];
            if (!(g == g)) g = 0.0f;
            // The level is not reset, so a new trigger during the decay climbs from where it
            // stands. A falling gate does nothing; attack and decay run to their end.
            if (g > 0.1f && !(lastGate_ > 0.1f)) stage_ = Stage::Attack;
            lastGate_ = g;
            switch (stage_) {
            case Stage::Attack:
                level_ += attackStep;
                // The clamp keeps the level within the table of shape(). This sample puts out the
                // peak, and the decay begins with the next.
                if (level_ >= 1.0) { level_ = 1.0; stage_ = Stage::Decay; }
                break;
            case Stage::Decay:
                level_ *= decayCoef;
                // An exponential only creeps towards zero, so it is cut off here to let the
                // envelope come to rest.
                if (level_ < 1e-4) { level_ = 0.0; stage_ = Stage::Rest; }
                break;
            case Stage::Rest:
                break;
            }
            out[i] = shape(level_);
            // Added unsigned so that a clock near the top of its range wraps instead of
            // overflowing a signed int.
            const int at = static_cast<int>(static_cast<uint32_t>(clock) + static_cast<uint32_t>(i));
            const bool moving = stage_ != Stage::Rest;
            // Judged after the stage has advanced, so idle falls on the first sample that is zero
            // again. Passing from attack to decay reports nothing.
            if (moving != reportedMoving_) {
                reportedMoving_ = moving;
                report(Out, moving ? SE_PIN_STATUS_STREAMING : SE_PIN_STATUS_IDLE, at);
            }
            const uint8_t active = moving ? 1 : 0;
            if (active != active_) {
                // Stored before the report, so the pin variable already has its new value during
                // the callback.
                active_ = active;
                report(Active, SE_PIN_STATUS_CHANGED, at);
            }
        }
    }

    void event(const HostEvent&) override {}

private:
    enum class Stage { Rest, Attack, Decay };
    static constexpr int kCurve = 257;

    double msToSamples(float ms) const
    {
        // NaN becomes 0 and is then raised to the minimum of 0.1 ms; infinity ends at 20000 ms.
        double v = (ms == ms) ? ms : 0.0;
        v = std::min(std::max(v, 0.1), 20000.0);
        return v * 0.001 * rate_;
    }
    float shape(double level) const
    {
        if (!curve_) return static_cast<float>(level);
        // Interpolates between neighbours: level 0.3 gives x = 76.8, which is entry 76 plus 0.8 of
        // the way to entry 77.
        double x = level * (kCurve - 1);
        int i = static_cast<int>(x);
        // At level 1 the index is 256, the last entry, and reading i + 1 would pass the end.
        if (i >= kCurve - 1) return curve_[kCurve - 1];
        double f = x - i;
        return static_cast<float>(curve_[i] + (curve_[i + 1] - curve_[i]) * f);
    }
    void report(int pin, int status, int clock)
    {
        // The sample clock travels as an integer in the pointer argument.
        if (pin < pins_) host_(&record, SE_REQUEST_SET_PIN_STATUS, pin, status, reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
    }
    int describe(int index, PinDescription* d)
    {
        struct Row { void* var; int32_t dir, type; const char* name; const char* def; };
        const Row rows[PinTotal] = {
            {&gate_, SE_PIN_IN, SE_DATATYPE_AUDIO, "Gate", "0"},
            {&attackMs_, SE_PIN_IN, SE_DATATYPE_FLOAT, "Attack (ms)", "5"},
            {&decayMs_, SE_PIN_IN, SE_DATATYPE_FLOAT, "Decay (ms)", "250"},
            {&out_, SE_PIN_OUT, SE_DATATYPE_AUDIO, "Envelope", nullptr},
            {&active_, SE_PIN_OUT, SE_DATATYPE_BYTE, "Active", nullptr},
        };
        if (index < 0 || index >= PinTotal || !d) return 0;
        const Row& row = rows[index];
        // Hands out the address of a member. Nothing in the class assigns gate_ or the times after
        // construction; they change only through these addresses.
        d->variable = row.var;
        d->direction = row.dir;
        d->datatype = row.type;
        d->name = row.name;
        d->defaultText = row.def;
        d->listText = nullptr;
        d->flags = 0;
        return 1;
    }

    HostCallback host_;
    int pins_ = 0;
    float rate_ = 44100.0f;
    // pin variables
    float* gate_ = nullptr;
    float attackMs_ = 5.0f;
    float decayMs_ = 250.0f;
    float* out_ = nullptr;
    // Aligned and padded to four bytes, so a 32-bit access through the pin's address stays clear
    // of stage_.
    alignas(4) uint8_t active_ = 0;
    uint8_t pad_[3] = {};
    // state
    Stage stage_ = Stage::Rest;
    double level_ = 0.0;
    float lastGate_ = 0.0f;
    bool reportedMoving_ = false;
    std::unique_ptr<float[]> curve_;
    ProcessFunctionRecord installed_{};
    ProcessFunctionInfo info_{};
};

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    SEModule_base* m = r->object;
    // Close is handled outside the object because it deletes it. The record is a member, so r is
    // dead from then on too.
    if (opcode == SE_DISPATCH_CLOSE) {
        delete m;
        return 1;
    }
    // An exception must not cross into the host; it becomes a result of 0.
    try {
        return m->dispatch(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void SE_CALL processEntry(SEModule_base* object, int offset, int count) { object->process(offset, count); }

void SE_CALL eventEntry(SEModule_base* object, HostEvent* e) { object->event(*e); }

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.ad-envelope";
    info->name = "AD Envelope";
    info->about = "Attack/decay envelope with a gate input";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    auto* m = new (std::nothrow) AdEnvelope(callback, hostData);
    // The record lies inside the object, so it is released by sending Close through its dispatch,
    // not by freeing the pointer.
    return m ? &m->record : nullptr;
}
