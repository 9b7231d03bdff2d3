/*
 * Bitcrusher: reduces the bit depth and the sample rate of its input. The
 * process function hands back the block's peak for the level meter of the
 * test bench.
 *
 * FIXTURE FAULT (leaves_x87_stack): the process function is declared to
 * return a float and installed with a cast as a ProcessFunction, which
 * returns nothing. On i386 the float comes back in st(0), which the
 * host's caller never pops: every process call leaves one more value on
 * the x87 register stack, and after eight the host's own x87 arithmetic
 * overflows it and yields NaN.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_IN, PIN_BITS, PIN_DOWNSAMPLE, PIN_OUT };

typedef struct Crusher {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    int32_t bits;
    int32_t downsample;
    float *out;
    float hold;
    int phase;
} Crusher;

static float SE_CALL crusher_process(SEModule_base *object, int offset, int count)
{
    Crusher *c = (Crusher *)object;
    int bits = c->bits < 1 ? 1 : c->bits > 24 ? 24 : c->bits;
    int every = c->downsample < 1 ? 1 : c->downsample;
    float steps = (float)(1 << (bits - 1));
    float peak = 0.0f;
    for (int i = offset; i < offset + count; i++) {
        if (c->phase == 0)
            c->hold = floorf(c->in[i] * steps + 0.5f) / steps;
        if (++c->phase >= every)
            c->phase = 0;
        c->out[i] = c->hold;
        if (fabsf(c->hold) > peak)
            peak = fabsf(c->hold);
    }
    return peak;
}

static void SE_CALL crusher_event(SEModule_base *object, HostEvent *ev)
{
    Crusher *c = (Crusher *)object;
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_IN)
        c->host(&c->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, ev->value >= 2 ? 2 : 1, (void *)(intptr_t)ev->clock, 0.0f);
}

static int SE_CALL crusher_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    Crusher *c = (Crusher *)rec->object;
    PinDescription *d = (PinDescription *)ptr;
    (void)value;
    (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        c->phase = 0;
        c->hold = 0.0f;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(c);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        switch (index) {
        case PIN_IN:
            d->variable = &c->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In"; d->defaultText = "0"; break;
        case PIN_BITS:
            d->variable = &c->bits; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_INT;
            d->name = "Bits"; d->defaultText = "8"; break;
        case PIN_DOWNSAMPLE:
            d->variable = &c->downsample; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_INT;
            d->name = "Downsample"; d->defaultText = "4"; break;
        case PIN_OUT:
            d->variable = &c->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = "0"; break;
        default:
            return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    default:
        return 0;
    }
}

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.bitcrusher";
    info->name = "Bitcrusher";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    Crusher *c = (Crusher *)calloc(1, sizeof *c);
    if (!c)
        return NULL;
    c->rec.magic = SE_INSTANCE_MAGIC;
    c->rec.version = SE_INSTANCE_RECORD_VERSION;
    c->rec.hostData = hostData;
    c->rec.object = (SEModule_base *)c;
    c->rec.dispatch = crusher_dispatch;
    c->rec.process = (ProcessFunction)crusher_process;
    c->rec.event = crusher_event;
    c->rec.sampleRate = 44100.0f;
    c->rec.blockSize = 1024;
    c->host = callback;
    c->bits = 8;
    c->downsample = 4;
    return &c->rec;
}
