/*
 * Slew - limits how fast a signal may move, separately for rise and fall.
 * The block addresses are asked of the host once, when the instance opens.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_IN, PIN_RISE, PIN_FALL, PIN_OUT, PIN_COUNT };

/* Pin variables, the block addresses taken at Open, and the limiter's state. up and down are
   derived from the times and the sample rate, and recompute() has to run whenever one of these
   changes. */
typedef struct Slew {
    InstanceRecord rec;
    HostCallback host;
    float* inVar; /* the host keeps these current; we use the blocks below */
    float riseMs;
    float fallMs;
    float* outVar;
    const float* in;
    float* out;
    int openSize;   /* block size at Open: what the blocks above hold */
    float up, down; /* largest step per sample */
    /* The last output value, carried from one call to the next so the slope continues across block
       borders. */
    float y;
} Slew;

/* Turns a time into the largest change per sample. 10 ms at 44100 Hz is 441 samples, so the step
   is 1/441, about 0.00227. */
static float step_for(float ms, float rate)
{
    /* a full 10 V swing (1.0) in `ms` milliseconds */
    float samples;
    /* The negated test also catches NaN, which is then treated as the shortest time. */
    if (!(ms > 0.01f)) ms = 0.01f;
    if (ms > 60000.0f) ms = 60000.0f;
    samples = ms * 0.001f * rate;
    /* Less than one sample means no limiting in practice: a step of 2.0 spans the whole way from
       -1.0 to 1.0 at once. It also keeps a very small sample count from being used as a divisor. */
    return samples < 1.0f ? 2.0f : 1.0f / samples;
}

static void recompute(Slew* s)
{
    s->up = step_for(s->riseMs, s->rec.sampleRate);
    s->down = step_for(s->fallMs, s->rec.sampleRate);
}

static void SE_CALL slew_process(SEModule_base* object, int offset, int count)
{
    Slew* s = (Slew*)object;
    float y = s->y;
    int i, end = offset + count;
    /* A larger block size takes effect at the next Open. */
    if (end > s->openSize) end = s->openSize;
    for (i = offset; i < end; ++i) {
        float x = s->in[i], d;
        /* A NaN sample holds the last output. If it got into y, it would stay there, because later
           steps build on y. */
        if (!(x == x)) x = y;
        d = x - y;
        /* The change is cut to the step for its direction. With a rise of 10 ms at 44100 Hz, a
           jump from 0 to 1 takes about 441 samples; smaller changes pass through whole. */
        if (d > s->up) d = s->up;
        else if (d < -s->down) d = -s->down;
        y += d;
        s->out[i] = y;
    }
    /* The loop works on a local copy, so the state has to be written back for the next call. */
    s->y = y;
}

static void SE_CALL slew_event(SEModule_base* object, HostEvent* ev)
{
    Slew* s = (Slew*)object;
    /* Both times are recomputed together, whichever of the two pins changed. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && (ev->extra == PIN_RISE || ev->extra == PIN_FALL)) recompute(s);
}

static int describe(Slew* s, int index, PinDescription* d)
{
    switch (index) {
    case PIN_IN:
        d->variable = &s->inVar;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        d->defaultText = "0";
        return 1;
    case PIN_RISE:
        /* The time variables are in milliseconds, the unit step_for() expects, so the host's value
           is used without conversion. */
        d->variable = &s->riseMs;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Rise (ms)";
        d->defaultText = "10";
        return 1;
    case PIN_FALL:
        d->variable = &s->fallMs;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Fall (ms)";
        d->defaultText = "10";
        return 1;
    case PIN_OUT:
        d->variable = &s->outVar;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        return 1;
    }
    return 0;
}

static int SE_CALL slew_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Slew* s = (Slew*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        s->in = (const float*)(intptr_t)s->host(&s->rec, SE_REQUEST_GET_PIN_BUFFER, PIN_IN, 0, NULL, 0.0f);
        s->out = (float*)(intptr_t)s->host(&s->rec, SE_REQUEST_GET_PIN_BUFFER, PIN_OUT, 0, NULL, 0.0f);
        s->openSize = s->rec.blockSize;
        /* The output starts from 0 at each open and moves towards the input at the set rate. */
        s->y = 0.0f;
        /* Needed before the first block: calloc left both steps at 0, and with those the output
           could not move. */
        recompute(s);
        return 1;
    case SE_DISPATCH_CLOSE:
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        s->rec.sampleRate = opt;
        /* Must follow the line above, as the steps are counted in samples: at twice the rate the
           same time needs steps half as large. */
        recompute(s);
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        s->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(s, index, (PinDescription*)ptr);
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.slew";
    info->name = "Slew Limiter";
    info->about = "Separate rise and fall rates.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Slew* s;
    if (index != 0 || type != 1) return NULL;
    s = (Slew*)calloc(1, sizeof *s);
    if (!s) return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base*)s;
    s->rec.dispatch = slew_dispatch;
    s->rec.process = slew_process;
    s->rec.event = slew_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    /* The same 10 ms as the default text of both pins. */
    s->riseMs = s->fallMs = 10.0f;
    return &s->rec;
}
