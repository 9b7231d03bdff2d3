// VCA with a de-zippered gain: the Gain control glides to its new value.
#include <cmath>
#include <new>
#include "records.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The host sees only rec; rec.object leads the callbacks back to this struct. The in, gainDb and
// out fields are bound to pins 0, 1 and 2 by describe().
struct Vca {
    InstanceRecord rec{};
    HostCallback host = nullptr;
    float* in = nullptr;
    float gainDb = 0.0f;
    float* out = nullptr;
    float current = 1.0f;   // linear gain now applied
    float glide = 0.05f;    // fraction of the way covered per step

    static float dbToGain(float db)
    {
        // Written as a negated comparison so that NaN also ends up here. Everything at or below
        // -96 dB becomes true silence rather than a tiny gain.
        if (!(db > -96.0f)) return 0.0f;
        // Caps the gain at 24 dB, a factor of about 15.8.
        if (db > 24.0f) db = 24.0f;
        // Multiplying by 0.05 is the usual division by 20 for amplitude: 0 dB gives 1, -20 dB
        // gives 0.1 and 6 dB about 2.
        return std::pow(10.0f, db * 0.05f);
    }

    void process(int offset, int count)
    {
        const float target = dbToGain(gainDb);
        // one smoothing step per call keeps the inner loop a plain multiply
        current += glide * (target - current);
        // Fractional steps only approach the target, so a remaining gap under one millionth is
        // closed outright.
        if (std::fabs(target - current) < 1e-6f) current = target;
        const float g = current;
        for (int i = offset; i < offset + count; ++i) out[i] = in[i] * g;
    }

    int describe(int index, PinDescription* d)
    {
        switch (index) {
        case 0: d->variable = &in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "In"; d->defaultText = "0"; break;
        case 1: d->variable = &gainDb; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Gain dB"; d->defaultText = "0"; break;
        case 2: d->variable = &out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; break;
        default: return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    }
};

void SE_CALL vcaProcess(SEModule_base* o, int offset, int count) { reinterpret_cast<Vca*>(o)->process(offset, count); }
// Gain changes need no handling here because process() reads gainDb afresh on every call.
void SE_CALL vcaEvent(SEModule_base*, HostEvent*) {}

int SE_CALL vcaDispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Vca* v = reinterpret_cast<Vca*>(r->object);
    switch (op) {
    // Starting at the gain already set avoids a glide from the initial 1.0 when the instance
    // opens.
    case SE_DISPATCH_OPEN: v->current = Vca::dbToGain(v->gainDb); return 1;
    case SE_DISPATCH_CLOSE: delete v; return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        r->sampleRate = opt > 0.0f ? opt : static_cast<float>(value);
        // Rates below 1000, including zero, count as 1000 here, which keeps the divisor in the
        // exponent at 2 or more. The stored r->sampleRate is left as given.
        float sr = r->sampleRate > 1000.0f ? r->sampleRate : 1000.0f;
        v->glide = 1.0f - std::exp(-1.0f / (0.002f * sr));  // about 2 ms
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    // A null ptr is answered with 0, as describe() writes through it unchecked.
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? v->describe(index, static_cast<PinDescription*>(ptr)) : 0;
    default: return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "smoothops.vca";
    info->name = "Smooth VCA";
    info->about = "Gain in dB, glided.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // Allocation failure comes back as null rather than as an exception; Close deletes the object.
    Vca* v = new (std::nothrow) Vca();
    if (!v) return nullptr;
    v->host = cb;
    v->rec.magic = kInstanceMagic;
    v->rec.version = kInstanceRecordVersion;
    v->rec.hostData = hostData;
    v->rec.object = reinterpret_cast<SEModule_base*>(v);
    v->rec.dispatch = vcaDispatch;
    v->rec.process = vcaProcess;
    v->rec.event = vcaEvent;
    v->rec.sampleRate = 44100.0f;
    v->rec.blockSize = 1024;
    return &v->rec;
}
