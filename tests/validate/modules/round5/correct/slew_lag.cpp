// Slew limiter with a difference output.
//
// Out follows In no faster than Rise / Fall volts per millisecond, along a
// straight line or an exponential. Delta is the first difference of In.
//
// The previous input sample comes from the host's block when the call does
// not start it (samples before `offset` are final), and from the last call
// otherwise. The limiter runs through a scratch block sized at Open: after
// the host raises the block size while open it goes on writing only the
// first samples of each block, as many as the block had at Open, until the
// next Open.
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include "records.h"

// The protected, non-virtual destructor stops anyone deleting through the base pointer, which
// would not reach the scratch block. Deletion goes through Slew itself, in Close.
class SEModule_base {
protected:
    ~SEModule_base() = default;
};

namespace {

enum : int { kIn, kRise, kFall, kShape, kOut, kDelta, kPins };

// Not-a-number and infinity become 0 and not the limit; finite values are clamped to ±lim.
inline float sane(float v, float lim)
{
    if (!std::isfinite(v)) return 0.0f;
    return std::fmax(-lim, std::fmin(lim, v));
}

class Slew final : public SEModule_base {
public:
    InstanceRecord rec{};

    Slew(HostCallback cb, int hostData) : host_(cb)
    {
        rec.magic = kInstanceMagic;
        rec.version = kInstanceRecordVersion;
        rec.hostData = hostData;
        // Both static entries find the instance through this pointer and not by casting the
        // record's own address.
        rec.object = this;
        rec.dispatch = &Slew::dispatchEntry;
        rec.process = &Slew::processEntry;
        rec.event = &Slew::eventEntry;
        rec.sampleRate = 44100.0f;
        rec.blockSize = 1024;
        installed_.function = rec.process;
    }

private:
    HostCallback host_;
    ProcessFunctionRecord installed_{};
    ProcessFunctionInfo info_{};
    std::unique_ptr<float[]> scratch_;
    // Number of samples scratch_ can hold, fixed at Open. It is kept apart from block_, which can
    // change while open.
    int openBlock_ = 0;
    int block_ = 1024;
    float rate_ = 44100.0f;
    int pins_ = 0;

    float* in_ = nullptr;
    float rise_ = 1.0f;
    float fall_ = 1.0f;
    int16_t shape_ = 0;
    float* out_ = nullptr;
    float* delta_ = nullptr;

    // The limiter's current output, carried from sample to sample and from call to call.
    float y_ = 0.0f;
    float last_ = 0.0f;
    // Last reported state of Out: 1 moving, 0 settled, -1 nothing reported yet. The -1 differs
    // from both real states, so the first processed sample after Open always triggers a report.
    int moving_ = -1;

    static Slew* of(SEModule_base* o) { return static_cast<Slew*>(o); }

    // Turns volts per millisecond into a change per sample, with 1.0 standing for 10 V. At 44100
    // Hz, 1 V/ms gives 1 * 0.1 * 1000 / 44100, about 0.00227 per sample. A non-finite setting
    // counts as 1, and the clamp keeps the result above zero so that Out can always move.
    float step(float perMs) const
    {
        float r = std::isfinite(perMs) ? perMs : 1.0f;
        r = std::fmax(0.001f, std::fmin(1000.0f, r));
        return r * 0.1f * 1000.0f / rate_; // per sample, in sample units
    }

    // Pins beyond the host's pin count are skipped. The clock passes through int32_t before
    // widening, so its upper half becomes negative on its way into the pointer argument.
    void report(int pin, int status, uint32_t clk)
    {
        if (pin < pins_)
            host_(&rec, toInt(HostRequest::SetPinStatus), pin, status, reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(clk))), 0.0f);
    }

    void process(int offset, int count)
    {
        if (count <= 0 || !scratch_) return;
        int end = offset + count;
        // With 512 samples at Open, offset 480 and count 64, end drops from 544 to 512 and 32
        // samples are written. An offset of 512 or more leaves nothing to do.
        if (end > openBlock_) end = openBlock_;
        if (offset >= end) return;
        const uint32_t clk = static_cast<uint32_t>(host_(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f));
        const float up = step(rise_), down = step(fall_);
        const bool expo = shape_ == 1;
        float prev = offset > 0 ? sane(in_[offset - 1], 1000.0f) : last_;
        float* s = scratch_.get();
        for (int i = offset; i < end; ++i) {
            const float x = sane(in_[i], 1000.0f);
            const float d = x - y_;
            float y;
            if (expo) {
                // In exponential mode the step is used as a fraction of the remaining distance,
                // not as a fixed amount. Capping it at 1 prevents overshoot: a step of 2.27 would
                // otherwise jump past In.
                const float k = d > 0.0f ? up : down;
                y = y_ + d * std::fmin(1.0f, k);
                // An exponential approach closes only a part of the gap each time, so the last
                // 1e-6 is snapped. Without it y might never equal x and Out would not be reported
                // Idle.
                if (std::fabs(x - y) < 1.0e-6f) y = x;
            } else if (d > up) {
                y = y_ + up;
            } else if (d < -down) {
                y = y_ - down;
            } else {
                // Within one step of the target the output lands on it exactly, which the y != x
                // test below depends on.
                y = x;
            }
            y_ = y;
            s[i] = y;
            // Reports are sent only when this state flips, stamped with the sample where it
            // happens: a flip at i = offset + 10 is reported at clk + 10.
            const int moving = y != x;
            if (moving != moving_) {
                moving_ = moving;
                report(kOut, moving ? toInt(PinStatus::Streaming) : toInt(PinStatus::Idle), clk + static_cast<uint32_t>(i - offset));
            }
            // The difference is scaled by 10, so a rise of 0.1 in In gives 1.0 in Delta. Inputs
            // are limited to ±1000, which could yield 20000 here, hence the second limit.
            delta_[i] = sane((x - prev) * 10.0f, 1.0e4f);
            prev = x;
        }
        last_ = prev;
        // Out is written only after the loop has finished reading In.
        for (int i = offset; i < end; ++i) out_[i] = s[i];
    }

    int describe(int i, PinDescription* d)
    {
        static const char* const names[kPins] = {"In", "Rise", "Fall", "Shape", "Out", "Delta"};
        static const char* const defs[kPins] = {"0", "1", "1", "0", nullptr, nullptr};
        if (i < 0 || i >= kPins) return 0;
        // Order and types must agree with the enum and the datatype chosen below; shape_ is an
        // int16_t because it backs the choice pin.
        void* const vars[kPins] = {&in_, &rise_, &fall_, &shape_, &out_, &delta_};
        d->variable = vars[i];
        d->direction = i >= kOut ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = (i == kRise || i == kFall) ? SE_DATATYPE_FLOAT : (i == kShape ? SE_DATATYPE_CHOICE : SE_DATATYPE_AUDIO);
        d->name = names[i];
        d->defaultText = defs[i];
        d->listText = i == kShape ? "Linear,Exponential" : "";
        d->flags = 0;
        return 1;
    }

    int dispatch(int op, int index, int value, void* ptr, float opt)
    {
        switch (op) {
        case toInt(DispatchOpcode::Open): {
            pins_ = host_(&rec, toInt(HostRequest::GetPinCount), 0, 0, nullptr, 0.0f);
            const int n = block_ > 0 ? block_ : 1;
            // The nothrow form gives null on failure. openBlock_ then becomes 0 and process
            // returns without writing, while Open still answers 1.
            scratch_.reset(new (std::nothrow) float[n]());
            openBlock_ = scratch_ ? n : 0;
            y_ = last_ = 0.0f;
            moving_ = -1;
            if (pins_ > kDelta) {
                const int32_t clk = host_(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
                // Delta is announced once here and not again during processing, unlike Out, whose
                // status follows the limiter.
                report(kDelta, toInt(PinStatus::Streaming), static_cast<uint32_t>(clk));
            }
            return 1;
        }
        case toInt(DispatchOpcode::Close):
            // The instance was created with new in makeModule. Nothing may touch it, or the record
            // inside it, after this.
            delete this;
            return 1;
        case toInt(DispatchOpcode::SetSampleRate): {
            const float r = opt > 0.0f ? opt : static_cast<float>(value);
            // Takes effect in the next process call, since step divides by rate_ each time. The
            // lower bound also rules out a division by zero.
            if (r >= 1.0f && r < 1.0e7f) rate_ = r;
            return 1;
        }
        case toInt(DispatchOpcode::SetBlockSize):
            // Only remembered here; the scratch block keeps its size until Open.
            if (value > 0) block_ = value;
            return 1;
        case toInt(DispatchOpcode::DescribePin):
            return describe(index, static_cast<PinDescription*>(ptr));
        case toInt(DispatchOpcode::GetProcessFunctionInfo):
            // Copied from the record at each request, so the answer follows whatever function the
            // record holds at that moment.
            installed_.function = rec.process;
            info_ = ProcessFunctionInfo{1, 16, &installed_, 0};
            return static_cast<int>(reinterpret_cast<intptr_t>(&info_));
        default:
            return 0;
        }
    }

    static int SE_CALL dispatchEntry(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
    {
        return of(r->object)->dispatch(op, index, value, ptr, opt);
    }
    static void SE_CALL processEntry(SEModule_base* o, int offset, int count) { of(o)->process(offset, count); }
    static void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}
};

} // namespace

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.slew.lag";
    info->name = "Slew Limiter";
    info->about = "Linear or exponential slew, with a difference output";
    info->flags = 0;
    info->version = 1;
    return 1;
}

extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Slew* s = new (std::nothrow) Slew(cb, hostData);
    // A failed allocation is passed on as null. Otherwise the record's address is returned, and
    // the object stays alive until Close.
    return s ? &s->rec : nullptr;
}
