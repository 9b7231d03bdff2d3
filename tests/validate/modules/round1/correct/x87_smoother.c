/*
 * One-pole low-pass smoother with a leaky integrator beside it.
 *
 * Style: x87 maths on purpose (-mfpmath=387 at -O2) with long double
 * accumulators.  The filter state lives in long double members between
 * calls, so nothing is rounded at a call boundary that would not be rounded
 * inside a call: however the host cuts a block, every sample is computed
 * with the same operations at the same precision.  The precision is the
 * host's: the module never touches the x87 control word.
 */
#include <math.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { X_IN, X_CUTOFF, X_LOWPASS, X_INTEGRAL, X_PINS };

typedef struct Smoother {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float cutoff;
    float* lowpass;
    float* integral;

    long double lp;   /* low-pass state */
    long double acc;  /* integrator state */
    long double coef, leak, step;
    float keyCutoff, keyRate;
} Smoother;

static void coefficients(Smoother* s)
{
    float fc = s->cutoff, rate = s->rec.sampleRate > 0.0f ? s->rec.sampleRate : 44100.0f;
    if (fc != fc) fc = 1000.0f;
    if (fc < 0.1f) fc = 0.1f;
    if (fc > 0.45f * rate) fc = 0.45f * rate;
    if (fc == s->keyCutoff && rate == s->keyRate) return;
    s->keyCutoff = fc;
    s->keyRate = rate;
    s->coef = 1.0L - (long double)exp(-6.283185307179586 * fc / rate);
    s->leak = 1.0L - 1.0L / (long double)rate; /* about one second */
    s->step = 1.0L / (long double)rate;
}

static void SE_CALL smoother_process(SEModule_base* object, int offset, int count)
{
    Smoother* s = (Smoother*)object;
    long double lp, acc, coef, leak, step;
    int i;
    if (count <= 0) return;
    coefficients(s);
    lp = s->lp;
    acc = s->acc;
    coef = s->coef;
    leak = s->leak;
    step = s->step;
    for (i = offset; i < offset + count; i++) {
        long double x = s->in[i];
        if (x > 1000.0L) x = 1000.0L;
        if (x < -1000.0L) x = -1000.0L;
        lp += (x - lp) * coef;
        acc = acc * leak + x * step;
        s->lowpass[i] = (float)lp;
        s->integral[i] = (float)acc;
    }
    s->lp = lp;
    s->acc = acc;
}

static void SE_CALL smoother_event(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static int SE_CALL smoother_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Smoother* s = (Smoother*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        s->lp = 0.0L;
        s->acc = 0.0L;
        s->keyRate = -1.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) rec->sampleRate = opt;
        else if (value > 0) rec->sampleRate = (float)value;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= X_PINS) return 0;
        d->flags = 0;
        d->listText = "";
        d->defaultText = "0";
        d->datatype = SE_DATATYPE_AUDIO;
        d->direction = SE_PIN_OUT;
        switch (index) {
        case X_IN: d->variable = &s->in; d->direction = SE_PIN_IN; d->name = "Input"; break;
        case X_CUTOFF:
            d->variable = &s->cutoff; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Cutoff"; d->defaultText = "1000";
            break;
        case X_LOWPASS: d->variable = &s->lowpass; d->name = "Low-pass"; break;
        default: d->variable = &s->integral; d->name = "Integral"; break;
        }
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (!info) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.smoother.x87";
    info->name = "Smoother";
    info->about = "One-pole low-pass and a one-second leaky integrator.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Smoother* s;
    if (index != 0 || type != 1) return NULL;
    s = (Smoother*)calloc(1, sizeof *s);
    if (!s) return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base*)s;
    s->rec.dispatch = smoother_dispatch;
    s->rec.process = smoother_process;
    s->rec.event = smoother_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    s->keyRate = -1.0f;
    return &s->rec;
}
