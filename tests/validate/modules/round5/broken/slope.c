/* Slope: the rate of change of the input, in volts per millisecond, by a
 * central difference (no half-sample lag). */
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
/* Outputs the difference between nearby input samples, scaled to volts per millisecond.
   slope_process works on positions counted from the start of the block and keeps one sample, last,
   to link a block to the one before. makeModule supplies the callbacks and a default scale,
   slope_dispatch handles pin descriptions and settings, and Open clears the link so that no sample
   from an earlier run leaks in. */
#define EXPORTED __declspec(dllexport)
#else
#define EXPORTED __attribute__((visibility("default")))
#endif

/* NPINS counts the pins; the range check in slope_dispatch depends on it staying last. */
enum { IN, SCALE, OUT, NPINS };

typedef struct {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float scale;
    float *out;
    float last;    /* last sample of the block before */
    int started;
} Slope;

static void SE_CALL slope_process(SEModule_base *o, int offset, int count)
{
    Slope *s = (Slope *)o;
    const int frames = s->rec.blockSize;
    const float *in = s->in;
    float k, prev, next;
    int n;

    if (count <= 0) return;
    /* Reports the output as streaming once per Open, ahead of the first samples written. */
    if (!s->started) {
        int c = s->host(&s->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)c, 0.0f);
        s->started = 1;
    }
    /* volts per ms: block values are volts / 10, two samples apart */
    k = s->scale * 10.0f * 0.5f * s->rec.sampleRate * 0.001f;
    /* NaN fails both comparisons, so an unusable scale gives an output of 0 for finite input. With
       scale 0.1 at 44100 Hz, k is 22.05; inside a block, a ramp rising 0.001 per sample then gives
       0.002 * 22.05, about 0.044. */
    if (!(k > -1.0e6f && k < 1.0e6f)) k = 0.0f;
    for (n = offset; n < offset + count; n++) {
        /* Within a block the predecessor is read from the buffer, even when it belongs to an
           earlier call. Only sample 0 needs last, which is 0 after Open. */
        prev = n > 0 ? in[n - 1] : s->last;
        next = n + 1 < frames ? in[n + 1] : in[n];
        s->out[n] = (next - prev) * k;
    }
    /* Only the call that reaches the block's end saves the link. If a block of 1024 is cut at 100,
       the first piece skips this and the second stores in[1023]. */
    if (offset + count == frames) s->last = in[frames - 1];
}

static void SE_CALL slope_event(SEModule_base *o, HostEvent *e)
{
    (void)o;
    (void)e;
}

static int SE_CALL slope_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Slope *s = (Slope *)r->object;
    PinDescription *d = (PinDescription *)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        s->last = 0.0f;
        s->started = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        /* r lies within s, so both are gone after this. */
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* k is rebuilt in each process call, so the new rate applies from the next one. */
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        /* Rejects both a null d and a bad index up front, which is why the last branch below can
           only mean OUT. */
        if (!d || index < 0 || index >= NPINS) return 0;
        d->listText = "";
        d->flags = 0;
        if (index == IN) {
            d->variable = &s->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In"; d->defaultText = "0";
        } else if (index == SCALE) {
            d->variable = &s->scale; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Scale"; d->defaultText = "0.1";
        } else {
            d->variable = &s->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = "";
        }
        return 1;
    default:
        return 0;
    }
}

EXPORTED int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "lowmoor.slope";
    info->name = "Slope";
    info->about = "Rate of change, V/ms.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORTED InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Slope *s;
    if (index != 0 || type != 1) return NULL;
    if (!(s = (Slope *)calloc(1, sizeof *s))) return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base *)s;
    s->rec.dispatch = slope_dispatch;
    s->rec.process = slope_process;
    s->rec.event = slope_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = cb;
    /* Mirrors the "0.1" default text; left at zero, scale would make k zero and mute the output. */
    s->scale = 0.1f;
    return &s->rec;
}
