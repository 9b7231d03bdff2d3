/*
 * Feedback comb filter, 1 to 50 ms. The delay line holds 50 ms at the
 * current sample rate and is rebuilt when the rate changes.
 */
#include <stdlib.h>
#include <string.h>

#include "records.h"

/* Feeds a delayed copy of its own output back into the input, which makes evenly spaced peaks in
   the spectrum. controls turns the delay and feedback inputs into a tap and a loop gain, and the
   process loop works from those, not from the raw inputs. controls limits the lag by the line
   length, so opening builds the line first. The write index is kept between calls, so a block may
   be processed in several pieces. */
#define MAX_MS 50.0f

enum { PIN_IN, PIN_DELAY, PIN_FEEDBACK, PIN_OUT, PIN_COUNT };

/* A read position into a delay line. */
typedef struct Tap {
    const float *line;
    int len;
    int lag;
} Tap;

typedef struct Comb {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float delay_ms;
    float feedback; /* volts, 10 V = 0.98 */
    float *out;
    float fs;
    /* Owned by this struct: build_line replaces it and closing frees it. */
    float *line;
    int len;
    /* Next slot to write; until then it holds the oldest sample in the line. */
    int w;
    Tap tap;
    float fb;
} Comb;

static void tap_set(Tap *t, const float *line, int len, int lag)
{
    t->line = line;
    t->len = len;
    t->lag = lag;
}

static void controls(Comb *c)
{
    /* 0.098 turns volts into loop gain: 5 V gives 0.49. */
    float ms = c->delay_ms, g = c->feedback * 0.098f;
    int lag;
    /* The negated test also catches NaN, which fails any ordered comparison, so a bad delay
       becomes 1 ms. */
    if (!(ms >= 1.0f)) ms = 1.0f;
    if (ms > MAX_MS) ms = MAX_MS;
    /* The loop gain must stay below 1 in size, or the echoes would never die away. */
    if (!(g >= -0.98f)) g = -0.98f;
    if (g > 0.98f) g = 0.98f;
    c->fb = g;
    /* The cast drops the fraction, so delays are whole samples: 1.5 ms at 44100 Hz is 66.15, used
       as 66. */
    lag = (int)(ms * 0.001f * c->fs);
    /* A lag from 1 to len - 1 lets comb_process bring the read index into range with a single
       wrap. */
    if (lag < 1) lag = 1;
    if (lag > c->len - 1) lag = c->len - 1;
    tap_set(&c->tap, c->line, c->len, lag);
}

/* (Re)builds the line for the current rate; 0 when out of memory. */
static int build_line(Comb *c)
{
    /* Two extra slots leave room for the longest lag: at 44100 Hz, 50 ms is 2205 samples and len
       is 2207. */
    int len = (int)(MAX_MS * 0.001f * c->fs) + 2;
    float *line;
    if (c->line && len == c->len) {
        memset(c->line, 0, (size_t)len * sizeof(float));
        c->w = 0;
        return 1;
    }
    /* Allocated before the old line is freed, so a failure leaves the old line and its length as
       they were. */
    line = (float *)calloc((size_t)len, sizeof(float));
    if (!line)
        return 0;
    free(c->line);
    c->line = line;
    c->len = len;
    c->w = 0;
    return 1;
}

static void SE_CALL comb_process(SEModule_base *o, int offset, int count)
{
    Comb *c = (Comb *)o;
    int i, w = c->w;
    for (i = offset; i < offset + count; i++) {
        /* With w = 3, a lag of 10 and len = 2207, r is -7 and wraps to 2200. */
        int r = w - c->tap.lag;
        float x = c->in[i], y;
        if (!(x > -1e6f && x < 1e6f))
            x = 0.0f; /* keep NaN and huge values out of the loop */
        if (r < 0)
            r += c->len;
        /* The sum goes to the line as well as to the output, so each pass round the loop scales an
           echo by fb again. */
        y = x + c->fb * c->tap.line[r];
        c->line[w] = y;
        c->out[i] = y;
        if (++w >= c->len)
            w = 0;
    }
    c->w = w;
}

static void SE_CALL comb_event(SEModule_base *o, HostEvent *e)
{
    Comb *c = (Comb *)o;
    if (e->type == SE_EVENT_PIN_STATUS_CHANGE && (e->extra == PIN_DELAY || e->extra == PIN_FEEDBACK))
        controls(c);
}

static int SE_CALL comb_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Comb *c = (Comb *)r->object;
    PinDescription *d = (PinDescription *)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        if (build_line(c))
            controls(c);
        return 0;
    case SE_DISPATCH_CLOSE:
        free(c->line);
        free(c);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        c->fs = opt > 0.0f ? opt : (float)value;
        r->sampleRate = c->fs;
        if (c->line)
            build_line(c);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= PIN_COUNT)
            return 0;
        /* These defaults suit the two float controls; the audio pins change them below. */
        d->listText = NULL;
        d->flags = 0;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        if (index == PIN_IN) {
            d->variable = &c->in; d->datatype = SE_DATATYPE_AUDIO; d->name = "In"; d->defaultText = "0";
        } else if (index == PIN_DELAY) {
            d->variable = &c->delay_ms; d->name = "Delay (ms)"; d->defaultText = "10";
        } else if (index == PIN_FEEDBACK) {
            d->variable = &c->feedback; d->name = "Feedback"; d->defaultText = "5";
        } else {
            d->variable = &c->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = NULL;
        }
        return 1;
    }
    return 0;
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "comb.ferrous";
    info->name = "Comb Filter";
    info->about = "Feedback comb, 1-50 ms";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Comb *c;
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory leaves line NULL, which marks it as not built yet. */
    c = (Comb *)calloc(1, sizeof *c);
    if (!c)
        return NULL;
    c->host = callback;
    c->fs = 44100.0f;
    c->delay_ms = 10.0f;
    c->feedback = 5.0f;
    c->rec.magic = SE_INSTANCE_MAGIC;
    c->rec.version = 1;
    c->rec.hostData = hostData;
    c->rec.object = (SEModule_base *)c;
    c->rec.dispatch = comb_dispatch;
    c->rec.process = comb_process;
    c->rec.event = comb_event;
    c->rec.sampleRate = 44100.0f;
    c->rec.blockSize = 1024;
    return &c->rec;
}
