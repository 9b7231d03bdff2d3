/*
 * LFO with four shapes and a sync input.
 *
 * Style: C++ with a wavetable built by a namespace-scope static object when
 * the library loads (static initialisation, no lazy guard in the audio path),
 * read with linear interpolation.  Reports Idle when the depth is zero and
 * Streaming when it is not, once per transition.
 */
#include <math.h>
#include <string.h>
#include <new>
#include "records.h"

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Holds one sine cycle plus a guard entry: v[4096] closes the cycle where v[0] began it, so
// interpolating from the last cell, index 4095, can read v[i + 1] without wrapping the index.
struct SineTable {
    static constexpr int kSize = 4096;
    float v[kSize + 1];
    SineTable()
    {
        for (int i = 0; i <= kSize; ++i) v[i] = static_cast<float>(sin(6.283185307179586 * i / kSize));
    }
    float at(double phase) const // phase in [0, 1)
    {
        // Phase 0.25 gives x = 1024 with no fraction, so the result is v[1024], the peak of 1. The
        // limits on i below keep both i and i + 1 within the table.
        double x = phase * kSize;
        int i = static_cast<int>(x);
        if (i < 0) i = 0;
        if (i >= kSize) i = kSize - 1;
        float f = static_cast<float>(x - i);
        return v[i] + (v[i + 1] - v[i]) * f;
    }
};

const SineTable g_sine; // built at load time

enum : int { kRate, kShape, kDepth, kSync, kOut, kPins };

struct Lfo {
    InstanceRecord rec;
    HostCallback host;
    float rate;
    int32_t shape;
    float depth;
    float* sync;
    float* out;

    // Position in the cycle, kept in [0, 1) between calls so the wave carries on where the last
    // call ended.
    double phase;
    // Last sync sample of the previous call, needed to spot an edge that falls on the first sample
    // of the next one.
    float lastSync;
    int reported; // -1 nothing yet, else the last status sent
};

// NaN fails both range comparisons and would pass straight through, so it is caught first and
// replaced by nanValue.
float clampf(float v, float lo, float hi, float nanValue)
{
    if (v != v) return nanValue;
    return v < lo ? lo : (v > hi ? hi : v);
}

float shapeAt(int shape, double ph)
{
    // At phase 0 the sine gives 0, triangle and saw give -1 and square gives 1. The triangle
    // climbs to 1 at phase 0.5 and then falls: 0.75 gives 3 - 3 = 0.
    switch (shape) {
    case 1: return static_cast<float>(ph < 0.5 ? 4.0 * ph - 1.0 : 3.0 - 4.0 * ph);
    case 2: return static_cast<float>(2.0 * ph - 1.0);
    case 3: return ph < 0.5 ? 1.0f : -1.0f;
    default: return g_sine.at(ph);
    }
}

void SE_CALL lfoProcess(SEModule_base* o, int offset, int count)
{
    Lfo* l = reinterpret_cast<Lfo*>(o);
    if (count <= 0) return;
    float sr = l->rec.sampleRate > 0.0f ? l->rec.sampleRate : 44100.0f;
    // Cycles per sample: 2 Hz at 44100 Hz gives about 0.0000454, or 22050 samples a cycle. The
    // lower limit of 0 keeps the phase from running backwards. Rate, depth and shape are read once
    // here, so a change takes effect at the next call.
    double inc = clampf(l->rate, 0.0f, 1000.0f, 0.0f) / static_cast<double>(sr);
    float depth = clampf(l->depth, -10.0f, 10.0f, 0.0f);
    int shape = static_cast<int16_t>(l->shape & 0xFFFF);
    if (shape < 0 || shape > 3) shape = 0;

    int status = depth == 0.0f ? toInt(PinStatus::Idle) : toInt(PinStatus::Streaming);
    if (status != l->reported) {
        int clock = l->host(&l->rec, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
        l->host(&l->rec, toInt(HostRequest::SetPinStatus), kOut, status, reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
        l->reported = status;
    }

    const float* sync = l->sync;
    float* out = l->out;
    double ph = l->phase;
    float last = l->lastSync;
    for (int i = offset; i < offset + count; ++i) {
        float s = sync[i];
        // A rising edge needs the previous sample not above 0.5, so a sync held high restarts the
        // wave once. The reset comes before the output is computed, so the edge sample itself
        // plays phase 0.
        if (s > 0.5f && !(last > 0.5f)) ph = 0.0;
        last = s;
        out[i] = depth * shapeAt(shape, ph);
        ph += inc;
        // floor rather than subtracting 1, because a step can exceed a whole cycle: 1000 Hz at a
        // sample rate of 400 steps by 2.5, and 3.4 must become 0.4.
        if (ph >= 1.0) ph -= floor(ph);
    }
    l->phase = ph;
    l->lastSync = last;
}

void SE_CALL lfoEvent(SEModule_base*, HostEvent*) {}

int describe(Lfo* l, int index, PinDescription* d)
{
    if (!d || index < 0 || index >= kPins) return 0;
    // Common values go in first and the cases override what differs; kOut is handled by the
    // default case.
    d->flags = 0;
    d->listText = "";
    d->defaultText = "0";
    d->direction = toInt(PinDirection::In);
    switch (index) {
    case kRate: d->variable = &l->rate; d->datatype = toInt(PinDatatype::Float); d->name = "Rate"; d->defaultText = "2"; break;
    case kShape:
        d->variable = &l->shape; d->datatype = toInt(PinDatatype::Choice); d->name = "Shape";
        d->listText = "Sine,Triangle,Saw,Square";
        break;
    case kDepth: d->variable = &l->depth; d->datatype = toInt(PinDatatype::Float); d->name = "Depth"; d->defaultText = "1"; break;
    case kSync: d->variable = &l->sync; d->datatype = toInt(PinDatatype::Audio); d->name = "Sync"; break;
    default:
        d->variable = &l->out; d->direction = toInt(PinDirection::Out); d->datatype = toInt(PinDatatype::Audio); d->name = "LFO";
        break;
    }
    return 1;
}

int SE_CALL lfoDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Lfo* l = reinterpret_cast<Lfo*>(r->object);
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open:
        l->phase = 0.0;
        l->lastSync = 0.0f;
        l->reported = -1;
        return 0;
    case DispatchOpcode::Close:
        delete l;
        return 1;
    case DispatchOpcode::SetSampleRate:
        // A positive opt wins over value; if neither is positive the old rate stays.
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = static_cast<float>(value);
        return 0;
    case DispatchOpcode::SetBlockSize:
        if (value > 0) r->blockSize = value;
        return 0;
    case DispatchOpcode::DescribePin:
        return describe(l, index, static_cast<PinDescription*>(ptr));
    default:
        return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (!info) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.lfo.table";
    info->name = "Table LFO";
    info->about = "";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // The parentheses value-initialise the struct, so pin pointers and phase start at zero.
    Lfo* l = new (std::nothrow) Lfo();
    if (!l) return nullptr;
    l->rec.magic = kInstanceMagic;
    l->rec.version = kInstanceRecordVersion;
    l->rec.hostData = hostData;
    l->rec.object = reinterpret_cast<SEModule_base*>(l);
    l->rec.dispatch = lfoDispatch;
    l->rec.process = lfoProcess;
    l->rec.event = lfoEvent;
    l->rec.sampleRate = 44100.0f;
    l->rec.blockSize = 1024;
    l->host = callback;
    l->reported = -1;
    return &l->rec;
}
