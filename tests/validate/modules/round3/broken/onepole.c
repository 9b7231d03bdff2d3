/*
 * One-pole low-pass with a cutoff input in volts (1 V per octave above
 * 20 Hz, so 10 V is about 20 kHz).
 */
#include <math.h>
#include <stdlib.h>

#include "records.h"

#ifdef _WIN32
/* Smooths the input by blending each sample with the previous output. compute turns the cutoff
   voltage and the sample rate into the feedback coefficient at creation, on open, on a rate change
   and when the cutoff pin changes, so the loop is left with simple arithmetic. Pins go by plain
   numbers: 0 is the input, 1 the cutoff and 2 the output. */
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

typedef struct OnePole {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float cutoff_v;
    float* out;
    float fs;
    float a; /* feedback coefficient */
} OnePole;

/* filter memory */
static float z1;

static void compute(OnePole* f)
{
    float v = f->cutoff_v;
    float hz, w;
    /* Written as a negated test so that NaN also becomes 0 V. */
    if (!(v >= 0.0f)) v = 0.0f;
    if (v > 10.0f) v = 10.0f;
    /* Each volt doubles the frequency: 5 V gives 20 * 32 = 640 Hz. */
    hz = 20.0f * exp2f(v);
    /* Holds the cutoff below half the sample rate. At 44100 Hz, 10 V asks for 20480 Hz and gets
       19845. */
    if (hz > 0.45f * f->fs) hz = 0.45f * f->fs;
    w = 6.2831853f * hz / f->fs;
    /* 640 Hz at 44100 Hz gives w of about 0.0912 and a of about 0.913. A positive w keeps a below
       1, so the feedback dies away. */
    f->a = expf(-w);
}

static void SE_CALL op_process(SEModule_base* o, int offset, int count)
{
    OnePole* f = (OnePole*)o;
    const float* x = f->in + offset;
    float* y = f->out + offset;
    /* The two weights add up to 1, so a steady input comes out at its own level. */
    const float a = f->a, b = 1.0f - f->a;
    int n;
    for (n = 0; n < count; n++) {
        z1 = b * x[n] + a * z1;
        /* NaN fails the comparison and is reset together with tiny values; otherwise the feedback
           would carry it into each later sample. */
        if (!(fabsf(z1) > 1e-30f)) z1 = 0.0f;
        y[n] = z1;
    }
}

static void SE_CALL op_event(SEModule_base* o, HostEvent* e)
{
    OnePole* f = (OnePole*)o;
    /* This number must match the cutoff case in the pin description. */
    if (e->type == SE_EVENT_PIN_STATUS_CHANGE && e->extra == 1)
        compute(f);
}

static int SE_CALL op_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    OnePole* f = (OnePole*)r->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        z1 = 0.0f;
        compute(f);
        return 0;
    case SE_DISPATCH_CLOSE:
        free(f);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        f->fs = opt > 0.0f ? opt : (float)value;
        r->sampleRate = f->fs;
        /* Both the coefficient and the 0.45 limit depend on the rate, so the same voltage needs a
           new a. */
        compute(f);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d) return 0;
        switch (index) {
        case 0: d->variable = &f->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
                d->name = "In"; d->defaultText = "0"; break;
        case 1: d->variable = &f->cutoff_v; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
                d->name = "Cutoff"; d->defaultText = "5"; break;
        case 2: d->variable = &f->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
                d->name = "Out"; d->defaultText = NULL; break;
        /* Returns before any field is written, so an unknown pin leaves the description as it was. */
        default: return 0;
        }
        d->listText = NULL;
        d->flags = 0;
        return 1;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index) return 0;
    info->identifier = "lowpass1.fenwick";
    info->name = "Low-pass (1 pole)";
    info->about = "6 dB/oct low-pass";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    OnePole* f;
    if (index != 0 || type != 1) return NULL;
    f = (OnePole*)calloc(1, sizeof(OnePole));
    if (!f) return NULL;
    f->host = callback;
    f->fs = 44100.0f;
    f->cutoff_v = 5.0f;
    f->rec.magic = SE_INSTANCE_MAGIC;
    f->rec.version = 1;
    f->rec.hostData = hostData;
    f->rec.object = (SEModule_base*)f;
    f->rec.dispatch = op_dispatch;
    f->rec.process = op_process;
    f->rec.event = op_event;
    f->rec.sampleRate = 44100.0f;
    f->rec.blockSize = 1024;
    compute(f);
    return &f->rec;
}
