/*
 * Delay - a feedback delay of up to two seconds. The line is sized for the
 * sample rate when the instance opens.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

enum { PIN_IN, PIN_TIME, PIN_FEEDBACK, PIN_OUT, PIN_COUNT };

/* One sample more than this is allocated: at 44100 Hz length is 88201, so the largest lag, length
   - 1, is exactly two seconds. */
#define MAX_SECONDS 2.0f

/* line is a ring of length samples, allocated on open and owned by the instance. delay_process
   reads lag samples behind write, feeds part of that back in and outputs only the delayed signal.
   rec stays first because delay_dispatch casts the record pointer to Delay. */
typedef struct Delay {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float timeMs;
    float feedback;
    float* out;
    float* line;
    int length; /* samples in line */
    int write;
} Delay;

static void SE_CALL delay_process(SEModule_base* object, int offset, int count)
{
    Delay* d = (Delay*)object;
    float fb = d->feedback;
    int lag, i;
    /* There is no line before open or when its allocation failed, since open returns 1 either way;
       the output is then silence. */
    if (!d->line) {
        memset(d->out + offset, 0, sizeof(float) * (size_t)count);
        return;
    }
    lag = (int)(d->timeMs * 0.001f * d->rec.sampleRate);
    /* The lag is kept from 1 to length - 1. At 0 the read would land on the slot about to be
       overwritten, a full line old; beyond length the single wrap below would leave r negative. */
    if (!(lag >= 1)) lag = 1;
    if (lag > d->length - 1) lag = d->length - 1;
    /* Written as a negated test so that NaN also becomes 0. The ceiling below 1 makes the repeats
       die away. */
    if (!(fb >= 0.0f)) fb = 0.0f;
    if (fb > 0.95f) fb = 0.95f;
    for (i = offset; i < offset + count; ++i) {
        int r = d->write - lag;
        float x = d->in[i], y;
        if (r < 0) r += d->length;
        y = d->line[r];
        /* x == x fails only for NaN. One such value, or an infinity, would otherwise keep
           circulating in the line through the feedback. */
        if (!(x == x) || x > 1e6f || x < -1e6f) x = 0.0f;
        d->line[d->write] = x + y * fb;
        if (++d->write == d->length) d->write = 0;
        d->out[i] = y;
    }
}

static void SE_CALL delay_event(SEModule_base* object, HostEvent* ev)
{
    (void)object;
    (void)ev;
}

static int describe(Delay* d, int index, PinDescription* p)
{
    switch (index) {
    case PIN_IN:
        p->variable = &d->in;
        p->direction = SE_PIN_IN;
        p->datatype = SE_DATATYPE_AUDIO;
        p->name = "Signal";
        p->defaultText = "0";
        return 1;
    case PIN_TIME:
        p->variable = &d->timeMs;
        p->direction = SE_PIN_IN;
        p->datatype = SE_DATATYPE_FLOAT;
        p->name = "Time (ms)";
        p->defaultText = "250";
        return 1;
    case PIN_FEEDBACK:
        p->variable = &d->feedback;
        p->direction = SE_PIN_IN;
        p->datatype = SE_DATATYPE_FLOAT;
        p->name = "Feedback";
        p->defaultText = "0.3";
        return 1;
    case PIN_OUT:
        p->variable = &d->out;
        p->direction = SE_PIN_OUT;
        p->datatype = SE_DATATYPE_AUDIO;
        p->name = "Signal";
        return 1;
    }
    return 0;
}

static int SE_CALL delay_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Delay* d = (Delay*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* (re)build the line for the current rate */
        d->length = (int)(d->rec.sampleRate * MAX_SECONDS) + 1;
        d->line = (float*)calloc((size_t)d->length, sizeof(float));
        d->write = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        /* The line goes first, because its pointer lives in d. If open never ran it is null, which
           free accepts. */
        free(d->line);
        free(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* Only the stored rate changes; length still follows the rate at the last open, and the
           clamp in delay_process keeps the lag inside it. */
        d->rec.sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        d->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(d, index, (PinDescription*)ptr);
    }
    return 0;
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.delay.mono";
    info->name = "Delay";
    info->about = "Feedback delay, up to 2 s.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Delay* d;
    if (index != 0 || type != 1) return NULL;
    d = (Delay*)calloc(1, sizeof *d);
    if (!d) return NULL;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base*)d;
    d->rec.dispatch = delay_dispatch;
    d->rec.process = delay_process;
    d->rec.event = delay_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->host = callback;
    /* These repeat the default texts in describe; change both together. */
    d->timeMs = 250.0f;
    d->feedback = 0.3f;
    return &d->rec;
}
