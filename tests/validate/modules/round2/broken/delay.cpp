// Feedback delay with up to two seconds of delay line.
//
// Fixture fault: a sample-rate change while open only marks the delay line
// for resizing, and the resize (a std::vector allocation) is done at the top
// of the next process call, on the audio path.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>
#include "records.h"

#if defined(_WIN32)
#define DELAY_API extern "C" __declspec(dllexport)
#else
#define DELAY_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Sets the length of the delay line and with it the longest delay that process can reach.
constexpr float kMaxSeconds = 2.0f;

// A circular delay line with feedback and a dry/wet mix. The host sees only rec; onDispatch and
// onProcess cast rec.object back to this class and forward to its methods. describe gives the host
// the addresses of the private pin variables, which process then reads.
class Delay {
public:
    enum Pin { In, Time, Feedback, Mix, Out, PinCount };

    explicit Delay(HostCallback cb) : host_(cb) {}

    InstanceRecord rec{};

    // Gives the line its first storage, sized from the sample rate in rec at that moment. Opening
    // again also drops any echoes still in the line.
    void open()
    {
        resize();
        writePos_ = 0;
    }

    void setSampleRate(float rate)
    {
        rec.sampleRate = rate;
        needResize_ = true; // picked up by the next block
    }

    void process(int offset, int count)
    {
        if (needResize_)
            resize();
        const int len = static_cast<int>(line_.size());
        // Time is read once per call, so a change takes effect at a block boundary. The default
        // 0.25 s at 44100 Hz gives 11025 samples.
        int d = static_cast<int>(time_ * rec.sampleRate);
        // At least 1, because at 0 the read would hit the slot about to be overwritten, which
        // holds the oldest sample. At most len - 1, so that a single wrap is enough for readPos.
        d = std::clamp(d, 1, len - 1);
        for (int i = offset; i < offset + count; ++i) {
            // With len 5, writePos_ 1 and d 2 this gives -1, which wraps to slot 4.
            int readPos = writePos_ - d;
            if (readPos < 0)
                readPos += len;
            const float delayed = line_[readPos];
            // The line stores the input plus the scaled echo, not the mixed output, so Mix has no
            // influence on how the repeats decay. With feedback 0.4 an impulse of 1 comes back as
            // 1, then 0.4, then 0.16.
            line_[writePos_] = in_[i] + delayed * feedback_;
            // Linear crossfade: Mix 0 gives only the input and 1 only the delayed signal.
            out_[i] = in_[i] * (1.0f - mix_) + delayed * mix_;
            if (++writePos_ == len)
                writePos_ = 0;
        }
    }

    // Returns 1 when index names a pin and 0 otherwise. The default texts repeat the initial
    // values of time_, feedback_ and mix_, so both places have to change together.
    int describe(int index, PinDescription* d)
    {
        d->listText = "";
        d->flags = 0;
        switch (index) {
        case In:
            d->variable = &in_; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Audio);
            d->name = "In"; d->defaultText = "0";
            return 1;
        case Time:
            d->variable = &time_; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Float);
            d->name = "Time (s)"; d->defaultText = "0.25";
            return 1;
        case Feedback:
            d->variable = &feedback_; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Float);
            d->name = "Feedback"; d->defaultText = "0.4";
            return 1;
        case Mix:
            d->variable = &mix_; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Float);
            d->name = "Mix"; d->defaultText = "0.5";
            return 1;
        case Out:
            d->variable = &out_; d->direction = toInt(PinDirection::Out); d->datatype = toInt(PinDatatype::Audio);
            d->name = "Out"; d->defaultText = "";
            return 1;
        default:
            return 0;
        }
    }

private:
    void resize()
    {
        // The extra slot makes the full two seconds reachable: at 44100 Hz the line has 88201
        // slots, and the clamp in process allows up to 88200.
        const size_t len = static_cast<size_t>(rec.sampleRate * kMaxSeconds) + 1;
        // assign overwrites every slot, so nothing recorded at the old rate is played back at the
        // new one.
        line_.assign(len, 0.0f);
        // The old position could lie beyond the end of a shorter line.
        writePos_ = 0;
        needResize_ = false;
    }

    HostCallback host_;
    float* in_ = nullptr;
    float time_ = 0.25f;
    float feedback_ = 0.4f;
    float mix_ = 0.5f;
    float* out_ = nullptr;
    std::vector<float> line_;
    int writePos_ = 0;
    bool needResize_ = false;
};

// Goes through rec.object instead of casting the record, so it does not depend on where rec sits
// in the class.
Delay* get(InstanceRecord* r) { return reinterpret_cast<Delay*>(r->object); }

void SE_CALL onProcess(SEModule_base* obj, int offset, int count)
{
    reinterpret_cast<Delay*>(obj)->process(offset, count);
}

void SE_CALL onEvent(SEModule_base*, HostEvent*) {}

int SE_CALL onDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Delay* d = get(r);
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open:
        d->open();
        return 0;
    case DispatchOpcode::Close:
        // Frees the record r along with the delay, so r must not be touched afterwards.
        delete d;
        return 1;
    case DispatchOpcode::SetSampleRate:
        d->setSampleRate(opt);
        return 0;
    case DispatchOpcode::SetBlockSize:
        r->blockSize = value;
        return 0;
    case DispatchOpcode::DescribePin:
        return d->describe(index, static_cast<PinDescription*>(ptr));
    default:
        return 0;
    }
}

} // namespace

DELAY_API int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "quarry.delay";
    info->name = "Delay";
    info->about = "Feedback delay, 2 s";
    info->flags = 0;
    info->version = 5;
    return 1;
}

DELAY_API InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // The constructor leaves the line empty; its memory is only allocated from open onwards.
    Delay* d = new (std::nothrow) Delay(callback);
    if (!d)
        return nullptr;
    d->rec.magic = kInstanceMagic;
    d->rec.version = kInstanceRecordVersion;
    d->rec.hostData = hostData;
    d->rec.object = reinterpret_cast<SEModule_base*>(d);
    d->rec.dispatch = onDispatch;
    d->rec.process = onProcess;
    d->rec.event = onEvent;
    // Starting rate, used by open if no SetSampleRate has arrived by then.
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    return &d->rec;
}
