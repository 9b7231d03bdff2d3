/* Soft clipper: out = tanh-like curve of (in * drive), normalised. */
#include <math.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
/* Runs an audio signal through a drive gain and a saturating curve as a module that a host calls.
   makeModule builds a struct clip and hands out its embedded record, whose function pointers lead
   to clip_dispatch, clip_process and clip_event. clip_describe gives the host the addresses of in,
   drive and out, and clip_process reads those variables afresh on each call, so clip_event has
   nothing to do. */
#define CLIP_API __declspec(dllexport)
#else
#define CLIP_API __attribute__((visibility("default")))
#endif

enum { P_IN, P_DRIVE, P_OUT, P_COUNT };

struct clip {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float drive;
    float *out;
    int told;
};

/* The cut at 3 leaves no jump, since the fraction gives 3 * 36 / 108 = 1 there. A NaN fails both
   comparisons and comes out as NaN. */
static float shape(float x)
{
    /* rational tanh approximation, exact at 0, flat past +-3 */
    if (x > 3.0f) return 1.0f;
    if (x < -3.0f) return -1.0f;
    float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

static void SE_CALL clip_process(SEModule_base *obj, int offset, int count)
{
    struct clip *c = (struct clip *)obj;
    float drive = c->drive;
    /* Written as a negated test so that a NaN drive also lands on 0.1. The floor keeps
       shape(drive) above zero for the division below. */
    if (!(drive >= 0.1f)) drive = 0.1f;
    if (drive > 20.0f) drive = 20.0f;
    /* Scales the curve so that an input of 1 comes out as 1 at any drive: drive 2 gives shape 62 /
       63 and a norm of about 1.016. From drive 3 up, norm is 1. */
    float norm = 1.0f / shape(drive);
    float *in = c->in, *out = c->out;

    if (count <= 0) return;
    /* Sent once per Open; the sample clock travels in the pointer argument. */
    if (!c->told) {
        int clk = c->host(&c->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
        c->host(&c->rec, SE_REQUEST_SET_PIN_STATUS, P_OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)clk, 0.0f);
        c->told = 1;
    }
    for (int n = offset; n < offset + count; n++) {
        float x = in[n];
        /* a NaN or runaway value from upstream would stick in everything
           downstream of us: scrub it here */
        if (x != x || fabsf(x) > 1.0e6f) in[n] = x = 0.0f;
        /* With drive 2, an x of 0.5 gives shape(1) = 28 / 36, about 0.778, and 0.790 after norm. */
        out[n] = shape(x * drive) * norm;
    }
}

static void SE_CALL clip_event(SEModule_base *obj, HostEvent *ev)
{
    (void)obj;
    (void)ev;
}

static int clip_describe(struct clip *c, int index, PinDescription *d)
{
    switch (index) {
    case P_IN:
        d->variable = &c->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "In"; d->defaultText = "0";
        break;
    case P_DRIVE:
        d->variable = &c->drive; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Drive"; d->defaultText = "2";
        break;
    case P_OUT:
        d->variable = &c->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Out"; d->defaultText = "";
        break;
    default:
        return 0;
    }
    d->listText = "";
    d->flags = 0;
    return 1;
}

static int SE_CALL clip_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    struct clip *c = (struct clip *)r->object;
    switch (op) {
    case SE_DISPATCH_OPEN: c->told = 0; return 1;
    case SE_DISPATCH_CLOSE: free(c); return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? clip_describe(c, index, (PinDescription *)ptr) : 0;
    default: return 0;
    }
}

CLIP_API int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "tinwhistle.softclip";
    info->name = "Soft Clip";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

CLIP_API InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    struct clip *c;
    if (index != 0 || type != 1) return NULL;
    c = (struct clip *)calloc(1, sizeof *c);
    if (!c) return NULL;
    c->rec.magic = SE_INSTANCE_MAGIC;
    c->rec.version = SE_INSTANCE_RECORD_VERSION;
    c->rec.hostData = hostData;
    /* clip_process casts this pointer straight back to struct clip. */
    c->rec.object = (SEModule_base *)c;
    c->rec.dispatch = clip_dispatch;
    c->rec.process = clip_process;
    c->rec.event = clip_event;
    c->rec.sampleRate = 44100.0f;
    c->rec.blockSize = 1024;
    c->host = cb;
    c->drive = 2.0f;
    return &c->rec;
}
