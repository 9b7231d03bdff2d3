/* Feed-forward compressor with a peak detector. The detector's release tail
 * runs into denormals, so the process function turns on flush-to-zero and
 * denormals-are-zero for its own work and puts MXCSR back before it returns. */
#include <math.h>
#include <stdlib.h>
#include <xmmintrin.h>
#include "records.h"

#ifndef _WIN32
/* Scales each sample by a gain taken from a peak follower that rises fast and falls slowly. The
   audio call either writes a silent block straight out, when the input is reported idle and the
   follower is at rest, or runs the follower and gain curve sample by sample. The idle flag comes
   from the host's status events, while the follower level and last gain carry over from one call
   to the next. Opening resets all of these before audio starts. */
#define COMP_EXPORT __attribute__((visibility("default")))
#else
#define COMP_EXPORT
#endif

#define MXCSR_FTZ 0x8000u
#define MXCSR_DAZ 0x0040u

enum { C_IN, C_THRESHOLD, C_RATIO, C_OUT, C_PINS };

typedef struct Comp {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float threshold; /* volts */
    float ratio;
    float* out;
    /* Follower level in volts, ten times the sample scale. It drops to exactly zero below 1e-4,
       which the idle test in comp_process depends on. */
    float env;
    float gain;    /* gain of the last sample */
    int in_idle;   /* input holds one level */
    int announced;
} Comp;

static void SE_CALL comp_process(SEModule_base* obj, int offset, int count)
{
    Comp* c = (Comp*)obj;
    unsigned int csr;
    float thr, ratio, att, rel;
    int i;

    if (count <= 0) return;
    csr = _mm_getcsr();
    _mm_setcsr(csr | MXCSR_FTZ | MXCSR_DAZ);

    if (!c->announced) {
        int clk = c->host(&c->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        c->host(&c->rec, SE_REQUEST_SET_PIN_STATUS, C_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clk, 0.0f);
        c->announced = 1;
    }

    /* The exact comparison works because the main loop stores a true zero once the level is low
       enough. An idle input may still hold a steady non-zero level, hence the scan of the samples. */
    if (c->in_idle && c->env == 0.0f) {
        /* idle and silent with the detector at rest: nothing to work out,
           as long as the call holds nothing but zeros */
        for (i = offset; i < offset + count && c->in[i] == 0.0f; i++)
            ;
        if (i == offset + count) {
            for (i = offset; i < offset + count; i++) c->out[i] = c->in[i] * c->gain;
            return;
        }
    }

    thr = c->threshold;
    /* Written as a negation so that NaN also lands on the lower limit; the ratio test below does
       the same. A ratio of 1 gives an exponent of 0 and so a gain of 1. */
    if (!(thr > 0.01f)) thr = 0.01f;
    if (thr > 10.0f) thr = 10.0f;
    ratio = c->ratio;
    if (!(ratio >= 1.0f)) ratio = 1.0f;
    if (ratio > 50.0f) ratio = 50.0f;
    /* One-pole smoothing factors for 2 ms and 50 ms. At 44100 Hz they are about 0.0113 and 0.00045
       per sample. */
    att = 1.0f - expf(-1.0f / (0.002f * c->rec.sampleRate));
    rel = 1.0f - expf(-1.0f / (0.050f * c->rec.sampleRate));

    for (i = offset; i < offset + count; i++) {
        float x = c->in[i];
        float a = fabsf(x) * 10.0f; /* volts */
        float g = 1.0f;
        /* NaN counts as silence, and infinite or huge values as 1e6, because the follower feeds on
           its own past value and would otherwise stay NaN or infinite. Only the detector's copy is
           limited; the output uses x itself. */
        if (!(a < 1.0e6f)) a = a == a ? 1.0e6f : 0.0f;
        c->env += (a > c->env ? att : rel) * (a - c->env);
        if (c->env < 1.0e-4f) c->env = 0.0f; /* -80 dB below a volt: rest */
        /* Above the threshold the excess in decibels is divided by the ratio. With a threshold of
           2 V, a ratio of 4 and a level of 8 V, the gain is (2/8)^0.75, about 0.354: 12 dB over
           becomes 3 dB over. */
        if (c->env > thr) g = powf(thr / c->env, 1.0f - 1.0f / ratio);
        c->gain = g;
        c->out[i] = x * g;
    }
    _mm_setcsr(csr);
}

static void SE_CALL comp_event(SEModule_base* obj, HostEvent* ev)
{
    Comp* c = (Comp*)obj;
    /* The event's extra field holds the pin index and its value the new status. Any status other
       than idle sends later blocks through the full path. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == C_IN)
        c->in_idle = ev->value == SE_PIN_STATUS_IDLE;
}

static int comp_describe(Comp* c, int index, PinDescription* d)
{
    static const char* names[C_PINS] = {"In", "Threshold (V)", "Ratio", "Out"};
    static const char* defs[C_PINS] = {"0", "2", "4", ""};
    if (index < 0 || index >= C_PINS) return 0;
    d->name = names[index];
    d->defaultText = defs[index];
    d->listText = "";
    d->flags = 0;
    d->direction = index == C_OUT ? SE_PIN_OUT : SE_PIN_IN;
    d->datatype = (index == C_THRESHOLD || index == C_RATIO) ? SE_DATATYPE_FLOAT : SE_DATATYPE_AUDIO;
    /* These are addresses inside the instance, so they hold only until close frees it. */
    d->variable = index == C_IN ? (void*)&c->in : index == C_THRESHOLD ? (void*)&c->threshold
                : index == C_RATIO ? (void*)&c->ratio : (void*)&c->out;
    return 1;
}

static int SE_CALL comp_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Comp* c = (Comp*)r->object;
    switch (op) {
    case SE_DISPATCH_OPEN:
        c->env = 0.0f;
        c->gain = 1.0f;
        /* The input counts as moving until the host reports it idle. */
        c->in_idle = 0;
        c->announced = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(c);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return ptr ? comp_describe(c, index, (PinDescription*)ptr) : 0;
    default:
        return 0;
    }
}

COMP_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "saltmarsh.compressor";
    info->name = "Compressor";
    info->about = "Peak compressor, 2 ms attack, 50 ms release.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

COMP_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Comp* c;
    if (index != 0 || type != 1) return NULL;
    c = (Comp*)calloc(1, sizeof *c);
    if (!c) return NULL;
    c->rec.magic = SE_INSTANCE_MAGIC;
    c->rec.version = SE_INSTANCE_RECORD_VERSION;
    c->rec.hostData = hostData;
    c->rec.object = (SEModule_base*)c;
    c->rec.dispatch = comp_dispatch;
    c->rec.process = comp_process;
    c->rec.event = comp_event;
    c->rec.sampleRate = 44100.0f;
    c->rec.blockSize = 1024;
    c->host = callback;
    c->threshold = 2.0f;
    c->ratio = 4.0f;
    c->gain = 1.0f;
    return &c->rec;
}
