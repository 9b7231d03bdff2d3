// Step sequencer: a rising clock moves to the next step, a rising reset goes
// back to the first. Each step's voltage comes from a fixed pattern scaled by
// Spread; Length picks how many steps play (1 to 256).
#include <cstdint>
#include <new>
#include <vector>
#include "records.h"

namespace {

// Plays a table of step voltages, moving on at rising edges of one input and rewinding at rising
// edges of another. fill computes the table into steps_, and run only looks values up, holding the
// current one between edges. Length and Spread changes take effect through the pin events that
// seqEvent forwards. A new instance has an empty table, so Open has to come before the first
// block.
constexpr int kClock = 0, kReset = 1, kLength = 2, kSpread = 3, kOut = 4, kPins = 5;
constexpr int kMaxSteps = 256;

class StepSeq {
public:
    InstanceRecord rec{};
    HostCallback host = nullptr;
    float* clock = nullptr;
    float* reset = nullptr;
    int32_t length = 16;
    float spread = 1.0f;
    float* out = nullptr;

    void open()
    {
        steps_.clear();
        steps_.reserve(64);
        steps_.resize(static_cast<size_t>(clampedLength()));
        fill();
        pos_ = 0;
        // With both inputs taken as low, a clock that is already high on the first sample counts
        // as a rising edge and moves to the second step.
        clockHigh_ = resetHigh_ = false;
        announced_ = false;
    }

    void onLengthChanged()
    {
        const int n = clampedLength();
        if (static_cast<size_t>(n) > steps_.size()) steps_.resize(static_cast<size_t>(n));
        active_ = n;
        // A position past the new end goes back to the first step: going from 16 to 8 steps,
        // position 11 becomes 0 while 7 stays.
        if (pos_ >= active_) pos_ = 0;
        fill();
    }

    void onSpreadChanged() { fill(); }

    void run(int offset, int count)
    {
        if (count <= 0) return;
        // announced_ keeps this to one report per Open; the clock goes back to the host in the
        // pointer argument.
        if (!announced_) {
            int c = host(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
            host(&rec, toInt(HostRequest::SetPinStatus), kOut, toInt(PinStatus::Streaming),
                 reinterpret_cast<void*>(static_cast<intptr_t>(c)), 0.0f);
            announced_ = true;
        }
        for (int n = offset; n < offset + count; ++n) {
            const bool ck = clock[n] > 0.1f, rs = reset[n] > 0.1f;
            // Reset wins when both inputs rise on one sample, and that clock edge is used up
            // because clockHigh_ is updated either way. The modulo wraps the last step to the
            // first, so with 16 active steps 15 goes to 0.
            if (rs && !resetHigh_) pos_ = 0;
            else if (ck && !clockHigh_) pos_ = (pos_ + 1) % active_;
            clockHigh_ = ck;
            resetHigh_ = rs;
            out[n] = steps_[static_cast<size_t>(pos_)];
        }
    }

    int describe(int index, PinDescription* d)
    {
        static const char* const names[kPins] = {"Clock", "Reset", "Length", "Spread", "Out"};
        static const char* const defaults[kPins] = {"0", "0", "16", "1", ""};
        if (index < 0 || index >= kPins) return 0;
        // These addresses differ per instance, so the array is built on each call, unlike the
        // static names. Its order must match kClock to kOut.
        void* const vars[kPins] = {&clock, &reset, &length, &spread, &out};
        d->variable = vars[index];
        d->direction = index == kOut ? toInt(PinDirection::Out) : toInt(PinDirection::In);
        d->datatype = index == kLength ? toInt(PinDatatype::Int)
                    : index == kSpread ? toInt(PinDatatype::Float) : toInt(PinDatatype::Audio);
        d->name = names[index];
        d->defaultText = defaults[index];
        d->listText = "";
        d->flags = 0;
        return 1;
    }

private:
    std::vector<float> steps_;
    int active_ = 16;
    int pos_ = 0;
    bool clockHigh_ = false, resetHigh_ = false, announced_ = false;

    int clampedLength() const { return length < 1 ? 1 : (length > kMaxSteps ? kMaxSteps : length); }

    void fill()
    {
        // a fixed melodic pattern in semitones, folded into two octaves
        static const int8_t pattern[16] = {0, 7, 3, 10, 5, 12, 0, 15, 2, 9, 14, 7, 19, 3, 12, 24};
        float sp = spread;
        // A NaN or a spread outside -10 to 10 falls back to 1 and is not clamped, so 12 plays like
        // 1.
        if (!(sp >= -10.0f && sp <= 10.0f)) sp = 1.0f;
        active_ = clampedLength();
        // Every second run of 16 steps is raised by 12 semitones. Dividing by 120 makes 12
        // semitones 0.1: index 17 has 7 + 12 = 19, which gives about 0.158 at spread 1.
        for (size_t i = 0; i < steps_.size(); ++i)
            steps_[i] = static_cast<float>(pattern[i % 16] + static_cast<int>(i / 16) % 2 * 12) / 120.0f * sp;
    }
};

void SE_CALL seqProcess(SEModule_base* o, int offset, int count) { reinterpret_cast<StepSeq*>(o)->run(offset, count); }

void SE_CALL seqEvent(SEModule_base* o, HostEvent* e)
{
    auto* s = reinterpret_cast<StepSeq*>(o);
    if (e->type != toInt(HostEventType::PinStatusChange)) return;
    if (e->extra == kLength) s->onLengthChanged();
    else if (e->extra == kSpread) s->onSpreadChanged();
}

int SE_CALL seqDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    auto* s = reinterpret_cast<StepSeq*>(r->object);
    switch (opcode) {
    case SE_DISPATCH_OPEN: s->open(); return 1;
    case SE_DISPATCH_CLOSE: delete s; return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = static_cast<float>(value);
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? s->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    default: return 0;
    }
}

} // namespace

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "rookery.stepseq";
    info->name = "Step Sequencer";
    info->about = "Up to 256 steps.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    auto* s = new (std::nothrow) StepSeq;
    if (!s) return nullptr;
    s->rec.magic = kInstanceMagic;
    s->rec.version = kInstanceRecordVersion;
    s->rec.hostData = hostData;
    // The process and event callbacks cast this pointer back to StepSeq, so it must be the object
    // itself.
    s->rec.object = reinterpret_cast<SEModule_base*>(s);
    s->rec.dispatch = seqDispatch;
    s->rec.process = seqProcess;
    s->rec.event = seqEvent;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    return &s->rec;
}
