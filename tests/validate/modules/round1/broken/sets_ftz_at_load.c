/*
 * Smoother: a one-pole low-pass for control signals (glide), with the
 * time constant in milliseconds.
 *
 * FIXTURE FAULT (sets_ftz_at_load): a library constructor turns on
 * flush-to-zero and denormals-are-zero in MXCSR when the library loads,
 * so that the filter's decaying tail never goes denormal. That changes the
 * floating-point state of the host's thread that loads the library, and
 * nothing ever puts it back.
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

#define MXCSR_DAZ 0x0040u
#define MXCSR_FTZ 0x8000u

__attribute__((constructor)) static void flush_denormals(void)
{
    unsigned csr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    csr |= MXCSR_FTZ | MXCSR_DAZ;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
}

enum { PIN_IN, PIN_TIME, PIN_OUT };

/* One heap block holds both the record the host sees and the filter's own data. The host gets the
   address of rec, and rec.object leads back to the whole block. */
typedef struct Smoother {
    InstanceRecord rec;
    HostCallback host;
    /* The module never assigns in or out. Their addresses go out through SE_DISPATCH_DESCRIBE_PIN,
       and both must point at buffers before smoother_process runs. */
    float *in;
    float timeMs;
    float *out;
    float sampleRate;
    /* Last output sample, carried from one process call to the next so that the glide continues
       across block borders. */
    float state;
} Smoother;

static void SE_CALL smoother_process(SEModule_base *object, int offset, int count)
{
    Smoother *s = (Smoother *)object;
    /* Time constant in samples: 20 ms at 44100 Hz gives 882. */
    float n = s->timeMs * 0.001f * s->sampleRate;
    /* For n = 882 the coefficient is about 0.9989. A time of one sample or less, including zero
       and negative values, gives 0, so the output equals the input and the division is never
       reached. */
    float a = n > 1.0f ? expf(-1.0f / n) : 0.0f;
    float y = s->state;
    for (int i = offset; i < offset + count; i++) {
        /* Same as (1 - a) * in + a * y: the distance to the input shrinks by the factor a per
           sample, so a step is about 63% done after n samples. */
        y = s->in[i] + a * (y - s->in[i]);
        s->out[i] = y;
    }
    s->state = y;
}

static void SE_CALL smoother_event(SEModule_base *object, HostEvent *ev)
{
    Smoother *s = (Smoother *)object;
    /* Whatever status the input reports, the output is reported as streaming at the same clock,
       because the glide goes on after the input has settled. The clock travels in the pointer
       argument. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_IN)
        s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)ev->clock, 0.0f);
}

static int SE_CALL smoother_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    Smoother *s = (Smoother *)rec->object;
    PinDescription *d = (PinDescription *)ptr;
    (void)value;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        s->state = 0.0f;
        return 1;
    case SE_DISPATCH_CLOSE:
        /* The record lies inside this block, so neither s nor rec may be used afterwards. */
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* A rate of zero or less is ignored and the previous one stays in force. */
        if (opt > 0.0f)
            s->sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (index == PIN_IN) {
            d->variable = &s->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In"; d->defaultText = "0";
        } else if (index == PIN_TIME) {
            d->variable = &s->timeMs; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Time (ms)"; d->defaultText = "20";
        } else if (index == PIN_OUT) {
            d->variable = &s->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = "0";
        } else {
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
    info->identifier = "fixture.smoother";
    info->name = "Smoother";
    info->about = "One-pole glide for control signals.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory leaves the buffer pointers null and the filter state at 0 until they are set. */
    Smoother *s = (Smoother *)calloc(1, sizeof *s);
    if (!s)
        return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base *)s;
    s->rec.dispatch = smoother_dispatch;
    s->rec.process = smoother_process;
    s->rec.event = smoother_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    /* smoother_process works from this copy of the rate, which is also the one
       SE_DISPATCH_SET_SAMPLE_RATE updates, not from rec.sampleRate. */
    s->sampleRate = 44100.0f;
    s->timeMs = 20.0f;
    return &s->rec;
}
