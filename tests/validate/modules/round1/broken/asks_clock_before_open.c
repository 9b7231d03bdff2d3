/*
 * Sine LFO with rate and depth controls.
 *
 * FIXTURE FAULT (asks_clock_before_open): on SetSampleRate the LFO re-phases
 * itself to the host's sample clock by asking GetSampleClock, also when the
 * rate arrives before Open, where the host does not answer that request yet.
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

#define TWO_PI 6.283185307179586

enum { PIN_RATE, PIN_DEPTH, PIN_OUT };

/* One instance, allocated in makeModule and freed on Close. DescribePin hands out the addresses of
   rate, depth and out, so the struct must stay where it was allocated. */
typedef struct Lfo {
    InstanceRecord rec;
    HostCallback host;
    float rate;   /* Hz */
    float depth;
    float *out;
    double sampleRate;
    int32_t phaseOrigin; /* the clock at which the phase was zero */
    /* Counted in cycles, not radians; lfo_process keeps it below 1. */
    double phase;
} Lfo;

static void SE_CALL lfo_process(SEModule_base *object, int offset, int count)
{
    Lfo *l = (Lfo *)object;
    /* Worked out once a call, so a new rate is heard from the next call on. At 2 Hz and 44100
       samples a second it is 2 / 44100 of a cycle, or 22050 samples to the cycle. */
    const double inc = l->rate / l->sampleRate;
    float *out = l->out + offset;
    for (int i = 0; i < count; i++) {
        out[i] = l->depth * (float)sin(TWO_PI * l->phase);
        l->phase += inc;
        /* One subtraction is enough while the rate is no higher than the sample rate, since inc is
           then at most 1. */
        if (l->phase >= 1.0)
            l->phase -= 1.0;
    }
}

static void SE_CALL lfo_event(SEModule_base *object, HostEvent *ev)
{
    Lfo *l = (Lfo *)object;
    /* Changes on the output pin are passed over; one on any other pin marks the output as
       streaming from the same clock. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra != PIN_OUT)
        l->host(&l->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)ev->clock, 0.0f);
}

/* Keep the phase locked to the host's timeline when the rate changes. */
static void resync(Lfo *l)
{
    int32_t now = l->host(&l->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    double elapsed = (double)(uint32_t)(now - l->phaseOrigin);
    /* fmod drops the whole cycles: 33075 samples at 2 Hz and 44100 make 1.5 cycles, so the phase
       becomes 0.5. */
    l->phase = fmod(elapsed * l->rate / l->sampleRate, 1.0);
}

static int SE_CALL lfo_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    Lfo *l = (Lfo *)rec->object;
    (void)value;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        l->phaseOrigin = l->host(&l->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        l->phase = 0.0;
        l->host(&l->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)l->phaseOrigin, 0.0f);
        return 1;
    case SE_DISPATCH_CLOSE:
        /* rec is embedded in the struct, so the host's record goes with it and must not be used
           after this. */
        free(l);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* A rate of zero or below is ignored yet still answered with 1, which keeps the divisor in
           lfo_process above zero. */
        if (opt > 0.0f) {
            l->sampleRate = opt;
            resync(l);
        }
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription *d = (PinDescription *)ptr;
        switch (index) {
        case PIN_RATE:
            d->variable = &l->rate; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Rate"; d->defaultText = "2.0"; break;
        case PIN_DEPTH:
            d->variable = &l->depth; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Depth"; d->defaultText = "1.0"; break;
        case PIN_OUT:
            d->variable = &l->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "LFO Out"; d->defaultText = "0"; break;
        default:
            return 0;
        }
        /* Reached only for a known pin; an unknown index has already returned 0 with the
           description untouched. */
        d->listText = "";
        d->flags = 0;
        return 1;
    }
    default:
        return 0;
    }
}

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.lfo";
    info->name = "LFO";
    info->about = "Sine low-frequency oscillator.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory gives phase, phaseOrigin and out their starting values; only the fields that
       need something else are set below. */
    Lfo *l = (Lfo *)calloc(1, sizeof *l);
    if (!l)
        return NULL;
    l->rec.magic = SE_INSTANCE_MAGIC;
    l->rec.version = SE_INSTANCE_RECORD_VERSION;
    l->rec.hostData = hostData;
    /* The callbacks get the Lfo back by casting this pointer, so it must be the instance itself. */
    l->rec.object = (SEModule_base *)l;
    l->rec.dispatch = lfo_dispatch;
    l->rec.process = lfo_process;
    l->rec.event = lfo_event;
    l->rec.sampleRate = 44100.0f;
    l->rec.blockSize = 1024;
    l->host = callback;
    l->sampleRate = 44100.0;
    /* The same values as the default texts given in DescribePin; the two should change together. */
    l->rate = 2.0f;
    l->depth = 1.0f;
    /* The record lies inside the allocation, which is released through SE_DISPATCH_CLOSE. */
    return &l->rec;
}
