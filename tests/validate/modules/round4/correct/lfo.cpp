// Low-frequency oscillator whose phase is a function of the host's sample
// clock: every sample's phase is worked out from its clock, never carried
// over from the sample before, so where the host cuts its blocks cannot show.
// A change of rate or sample rate takes the phase reached at that clock as
// the new starting point.
//
// The wave is drawn into a scratch block sized at Open. When the host raises
// the block size while open, the module goes on writing as many samples of
// each block as it had at Open, until the next Open.
// It makes no status reports.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "records.h"

namespace {

enum : int { kRate, kShape, kPhase, kOut, kInverted, kPins };

struct Lfo {
    InstanceRecord rec;
    HostCallback host;

    float rate = 2.0f;
    int16_t shape = 0;
    uint8_t phaseOffset = 0;
    float* out = nullptr;
    float* inverted = nullptr;

    float fs = 44100.0f;
    float* scratch = nullptr;
    int scratchSize = 0;

    bool started = false;
    uint32_t clock0 = 0;
    uint32_t base = 0;
    uint32_t inc = 0;

    uint32_t increment() const
    {
        double hz = rate;
        if (!(hz >= 0.001)) // NaN and below
            hz = 0.001;
        double top = fs * 0.25 < 1000.0 ? fs * 0.25 : 1000.0;
        if (hz > top)
            hz = top;
        return static_cast<uint32_t>(hz / fs * 4294967296.0);
    }

    static float draw(int shape, uint32_t p)
    {
        switch (shape) {
        case 1: { // triangle
            uint32_t t = p < 0x80000000u ? p << 1 : ~p << 1;
            return static_cast<float>(static_cast<int32_t>(t - 0x80000000u)) * (1.0f / 2147483648.0f);
        }
        case 2: // rising saw
            return static_cast<float>(static_cast<int32_t>(p - 0x80000000u)) * (1.0f / 2147483648.0f);
        case 3: // square
            return p < 0x80000000u ? 1.0f : -1.0f;
        default:
            return static_cast<float>(std::sin(p * (6.283185307179586 / 4294967296.0)));
        }
    }

    void process(int offset, int count)
    {
        if (!scratch)
            return;
        int end = offset + count;
        if (end > scratchSize)
            end = scratchSize; // raised block size: as many as at Open
        if (end <= offset)
            return;
        uint32_t start = static_cast<uint32_t>(host(&rec, SE_REQUEST_GET_BUFFER_START_CLOCK, kOut, 0, nullptr, 0.0f));
        uint32_t first = start + static_cast<uint32_t>(offset);
        uint32_t want = increment();
        if (!started) {
            started = true;
            clock0 = first;
            base = 0;
            inc = want;
        } else if (want != inc) {
            base += (first - clock0) * inc;
            clock0 = first;
            inc = want;
        }
        int s = shape;
        if (s < 0 || s > 3)
            s = 0;
        uint32_t shift = static_cast<uint32_t>(phaseOffset) << 24;
        for (int i = offset; i < end; ++i) {
            uint32_t n = start + static_cast<uint32_t>(i) - clock0;
            scratch[i] = 0.5f * draw(s, base + n * inc + shift);
        }
        std::memcpy(out + offset, scratch + offset, sizeof(float) * (end - offset));
        for (int i = offset; i < end; ++i)
            inverted[i] = -scratch[i];
    }

    bool open()
    {
        delete[] scratch;
        scratchSize = rec.blockSize > 0 ? rec.blockSize : 1;
        scratch = new (std::nothrow) float[scratchSize];
        if (!scratch)
            scratchSize = 0;
        started = false;
        return scratch != nullptr;
    }
};

Lfo* lfo(void* p) { return static_cast<Lfo*>(p); }

void SE_CALL lfoProcess(SEModule_base* o, int offset, int count)
{
    if (count > 0)
        lfo(o)->process(offset, count);
}

void SE_CALL lfoEvent(SEModule_base*, HostEvent*) {}

int SE_CALL lfoDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Lfo* l = lfo(r->object);
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        l->open();
        return 0;
    case SE_DISPATCH_CLOSE:
        delete[] l->scratch;
        delete l;
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        float fs = opt > 0.0f ? opt : static_cast<float>(value);
        if (fs > 0.0f) {
            l->fs = fs;
            r->sampleRate = fs;
        }
        return 0;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE: {
        int bs = value > 0 ? value : static_cast<int>(opt);
        if (bs > 0) {
            r->blockSize = bs;
            // a smaller block fits the scratch as it is; a larger one waits for Open
        }
        return 0;
    }
    case SE_DISPATCH_DESCRIBE_PIN: {
        if (!ptr || index < 0 || index >= kPins)
            return 0;
        PinDescription& d = *static_cast<PinDescription*>(ptr);
        d.flags = 0;
        d.listText = index == kShape ? "Sine,Triangle,Saw,Square" : nullptr;
        switch (index) {
        case kRate: d.variable = &l->rate; d.direction = SE_PIN_IN; d.datatype = SE_DATATYPE_FLOAT; d.name = "Rate (Hz)"; d.defaultText = "2"; break;
        case kShape: d.variable = &l->shape; d.direction = SE_PIN_IN; d.datatype = SE_DATATYPE_CHOICE; d.name = "Shape"; d.defaultText = "0"; break;
        case kPhase: d.variable = &l->phaseOffset; d.direction = SE_PIN_IN; d.datatype = SE_DATATYPE_BYTE; d.name = "Phase"; d.defaultText = "0"; break;
        case kOut: d.variable = &l->out; d.direction = SE_PIN_OUT; d.datatype = SE_DATATYPE_AUDIO; d.name = "LFO"; d.defaultText = nullptr; break;
        default: d.variable = &l->inverted; d.direction = SE_PIN_OUT; d.datatype = SE_DATATYPE_AUDIO; d.name = "Inverted"; d.defaultText = nullptr; break;
        }
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.clock-lfo";
    info->name = "Clocked LFO";
    info->about = "An LFO locked to the sample clock.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    Lfo* l = new (std::nothrow) Lfo;
    if (!l)
        return nullptr;
    std::memset(&l->rec, 0, sizeof l->rec);
    l->rec.magic = SE_INSTANCE_MAGIC;
    l->rec.version = SE_INSTANCE_RECORD_VERSION;
    l->rec.hostData = hostData;
    l->rec.object = reinterpret_cast<SEModule_base*>(l);
    l->rec.dispatch = lfoDispatch;
    l->rec.process = lfoProcess;
    l->rec.event = lfoEvent;
    l->rec.sampleRate = 44100.0f;
    l->rec.blockSize = 1024;
    l->host = cb;
    return &l->rec;
}
