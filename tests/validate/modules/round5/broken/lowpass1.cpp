// One-pole low-pass filter. While the input is idle (a held level) it runs a
// cheaper loop that reads the level once per call.
#include <cmath>
#include <cstdlib>
#include <new>
#include "records.h"

namespace {

// Runs a one-pole recursive low-pass for a host that works through function pointers in an
// InstanceRecord. makeModule allocates a LowPass, fills in its record and returns the record's
// address; describe hands out the addresses of in, cutoff and out, which the loops then read. Open
// clears the filter memory, after which blocks pass through one of two loops that share
// coefficient, announce and state. onEvent picks the loop from status changes on the input pin,
// and Close deletes the object together with the record inside it.
enum Pin { In = 0, Cutoff = 1, Out = 2, PinTotal };

struct LowPass {
    InstanceRecord rec{};
    HostCallback host = nullptr;
    float* in = nullptr;
    float cutoff = 1000.0f;
    float* out = nullptr;
    // Last output sample. Both loops load it and store it back, so the output stays continuous
    // across calls and across a change of loop.
    float state = 0.0f;
    bool announced = false;

    // Fraction of the distance to the input covered per sample, 1 - exp(-2 pi fc / sr). With fc
    // 1000 and sr 44100 the exponent is about -0.1425 and the result about 0.133.
    float coefficient() const
    {
        float sr = rec.sampleRate > 0.0f ? rec.sampleRate : 44100.0f;
        float fc = cutoff;
        // The negated test also sends a NaN cutoff to 10 Hz; fc <= 10.0f would let it through.
        if (!(fc > 10.0f)) fc = 10.0f;
        // Keeps the cutoff below half the sample rate: at 44100 the ceiling is 19845 Hz. The
        // coefficient then tops out near 0.94, so y can't overshoot its input.
        if (fc > 0.45f * sr) fc = 0.45f * sr;
        return 1.0f - std::exp(-6.2831853f * fc / sr);
    }

    // Reports the output as streaming once per Open. The loops call it after their empty-call
    // test, so a zero-length call doesn't use up the report.
    void announce()
    {
        if (announced) return;
        int clock = host(&rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
        // The clock travels in the pointer argument as a plain number; intptr_t widens it to
        // pointer size first.
        host(&rec, toInt(HostRequest::SetPinStatus), Out, toInt(PinStatus::Streaming),
             reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
        announced = true;
    }

    static void SE_CALL processRunning(SEModule_base* object, int offset, int count)
    {
        auto* self = reinterpret_cast<LowPass*>(object);
        if (count <= 0) return;
        self->announce();
        const float a = self->coefficient();
        float y = self->state;
        const float* x = self->in + offset;
        float* o = self->out + offset;
        for (int i = 0; i < count; ++i) {
            // Same as (1 - a) * y + a * x. From y = 0 with a steady input of 1 and a = 0.133, the
            // outputs run 0.133, 0.248, 0.348 and close in on 1.
            y += a * (x[i] - y);
            o[i] = y;
        }
        self->state = y;
    }

    // The input holds one level for the whole block: read it once, from the
    // block's first sample, however the block is cut.
    static void SE_CALL processIdle(SEModule_base* object, int offset, int count)
    {
        auto* self = reinterpret_cast<LowPass*>(object);
        if (count <= 0) return;
        self->announce();
        const float a = self->coefficient();
        const float level = self->in[0];
        float y = self->state;
        float* o = self->out + offset;
        // A held input doesn't mean a held output: y still has to close in on level from wherever
        // the other loop left it, so each sample is computed.
        for (int i = 0; i < count; ++i) {
            y += a * (level - y);
            o[i] = y;
        }
        self->state = y;
    }

    static void SE_CALL onEvent(SEModule_base* object, HostEvent* event)
    {
        auto* self = reinterpret_cast<LowPass*>(object);
        if (event->type != toInt(HostEventType::PinStatusChange) || event->extra != In) return;
        if (event->value == toInt(PinStatus::Idle)) {
            self->rec.process = &processIdle;
        } else if (self->rec.process != &processRunning) {
            self->rec.process = &processRunning;
            self->host(&self->rec, toInt(HostRequest::ProcessFunctionChanged), 0, 0, nullptr, 0.0f);
        }
    }

    int describe(int index, PinDescription* d)
    {
        // Indexed by Pin, so the strings must keep the order of the enum.
        static const char* const names[PinTotal] = {"In", "Cutoff", "Out"};
        if (index < 0 || index >= PinTotal) return 0;
        d->name = names[index];
        d->listText = "";
        d->flags = 0;
        switch (index) {
        case In:
            d->variable = &in; d->direction = toInt(PinDirection::In);
            d->datatype = toInt(PinDatatype::Audio); d->defaultText = "0";
            break;
        case Cutoff:
            d->variable = &cutoff; d->direction = toInt(PinDirection::In);
            d->datatype = toInt(PinDatatype::Float); d->defaultText = "1000";
            break;
        default:
            d->variable = &out; d->direction = toInt(PinDirection::Out);
            d->datatype = toInt(PinDatatype::Audio); d->defaultText = "";
            break;
        }
        return 1;
    }

    static int SE_CALL dispatch(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt)
    {
        auto* self = reinterpret_cast<LowPass*>(record->object);
        switch (static_cast<DispatchOpcode>(opcode)) {
        case DispatchOpcode::Open:
            self->state = 0.0f;
            self->announced = false;
            // A reopen starts in the running loop whichever loop was last in use. On the first
            // Open makeModule has already set this pointer, so the host gets no call.
            if (self->rec.process != &processRunning) {
                self->rec.process = &processRunning;
                self->host(&self->rec, toInt(HostRequest::ProcessFunctionChanged), 0, 0, nullptr, 0.0f);
            }
            return 1;
        case DispatchOpcode::Close:
            // record points into the object freed here, so nothing may touch it afterwards.
            delete self;
            return 1;
        case DispatchOpcode::SetSampleRate:
            // A positive opt wins over value; if neither is positive the old rate stays.
            // coefficient reads the rate on each call, so nothing else needs refreshing.
            if (opt > 0.0f) record->sampleRate = opt;
            else if (value > 0) record->sampleRate = static_cast<float>(value);
            return 1;
        case DispatchOpcode::SetBlockSize:
            if (value > 0) record->blockSize = value;
            return 1;
        case DispatchOpcode::DescribePin:
            return ptr ? self->describe(index, static_cast<PinDescription*>(ptr)) : 0;
        default:
            return 0;
        }
    }
};

} // namespace

extern "C" {

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "northfield.lowpass1";
    info->name = "Low Pass (1 pole)";
    info->about = "6 dB/octave low-pass.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // The nothrow form turns a failed allocation into a null return instead of an exception
    // leaving a C interface.
    auto* m = new (std::nothrow) LowPass;
    if (!m) return nullptr;
    m->rec.magic = kInstanceMagic;
    m->rec.version = kInstanceRecordVersion;
    m->rec.hostData = hostData;
    m->rec.object = reinterpret_cast<SEModule_base*>(m);
    m->rec.dispatch = &LowPass::dispatch;
    m->rec.process = &LowPass::processRunning;
    m->rec.event = &LowPass::onEvent;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    return &m->rec;
}

} // extern "C"
