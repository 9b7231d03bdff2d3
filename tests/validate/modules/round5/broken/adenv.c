/* Attack/decay envelope, started by a rising gate. */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifndef _WIN32
/* Turns a gate into a linear attack and exponential decay, one level per sample. makeModule
   allocates the instance and returns the record inside it, whose function pointers bring the
   host's dispatch and audio calls back here. Pin descriptions give out the addresses of the buffer
   pointers and times that ad_process reads. Stage, level and last gate state stay in the instance
   between calls, so an envelope carries on across block boundaries. Close frees the instance,
   after which neither it nor its record may be used. */
#define AD_EXPORT __attribute__((visibility("default")))
#else
#define AD_EXPORT
#endif

#define PIN_GATE 0
#define PIN_ATTACK 1
#define PIN_DECAY 2
#define PIN_OUT 3
#define NUM_PINS 4

/* Older hosts send this after un-bypassing a module. */
#define OPCODE_RESUME 11

enum stage { IDLE, ATTACK, DECAY };

typedef struct adenv {
    InstanceRecord rec;
    HostCallback host;
    float *gate;
    float attack; /* seconds */
    float decay;  /* seconds */
    float *out;
    enum stage stage;
    float level;
    int gate_was_high;
    int streaming;
} adenv;

/* The gate is taken as low afterwards, so a gate that is already high at the next sample counts as
   a rising edge and starts an attack. */
static void ad_reset(adenv *e)
{
    e->stage = IDLE;
    e->level = 0.0f;
    e->gate_was_high = 0;
}

/* The negated test also catches NaN, which becomes 0.5 ms. The floor keeps the divisors in
   ad_process above zero. */
static float clamp_time(float t)
{
    if (!(t >= 0.0005f)) return 0.0005f;
    return t > 30.0f ? 30.0f : t;
}

static void SE_CALL ad_process(SEModule_base *obj, int offset, int count)
{
    adenv *e = (adenv *)obj;
    float sr = e->rec.sampleRate;
    float rise, fall;
    int i;

    if (count <= 0) return;
    if (!e->streaming) {
        int clk = e->host(&e->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        e->host(&e->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)clk, 0.0f);
        e->streaming = 1;
    }
    /* Both rates are worked out once per call, so a changed time takes effect at the next call. At
       44100 Hz, an attack of 0.005 s spans 220.5 samples, so rise is about 0.00454 and the level
       tops out on sample 221. */
    rise = 1.0f / (clamp_time(e->attack) * sr);
    fall = expf(-1.0f / (clamp_time(e->decay) * sr));

    for (i = offset; i < offset + count; i++) {
        int high = e->gate[i] > 0.1f;
        /* A retrigger leaves the level alone, so the attack climbs from wherever the decay had got
           to. A falling gate changes no stage: the envelope runs to its end even after a short
           pulse. */
        if (high && !e->gate_was_high) e->stage = ATTACK;
        e->gate_was_high = high;
        switch (e->stage) {
        case ATTACK:
            e->level += rise;
            if (e->level >= 1.0f) {
                e->level = 1.0f;
                e->stage = DECAY;
            }
            break;
        case DECAY:
            e->level *= fall;
            /* Multiplying alone would approach zero without a clear end, so the stage ends at
               1e-5. That takes about 11.5 time constants, or 2.3 s at the default decay of 0.2 s. */
            if (e->level < 1.0e-5f) {
                e->level = 0.0f;
                e->stage = IDLE;
            }
            break;
        default:
            break;
        }
        e->out[i] = e->level;
    }
}

static void SE_CALL ad_event(SEModule_base *obj, HostEvent *ev)
{
    (void)obj;
    (void)ev;
}

static int ad_describe(adenv *e, int index, PinDescription *d)
{
    static const char *names[NUM_PINS] = {"Gate", "Attack", "Decay", "Out"};
    static const char *defaults[NUM_PINS] = {"0", "0.005", "0.2", ""};
    if (index < 0 || index >= NUM_PINS) return 0;
    d->name = names[index];
    d->defaultText = defaults[index];
    d->listText = "";
    d->flags = 0;
    d->direction = index == PIN_OUT ? SE_PIN_OUT : SE_PIN_IN;
    d->datatype = (index == PIN_ATTACK || index == PIN_DECAY) ? SE_DATATYPE_FLOAT : SE_DATATYPE_AUDIO;
    switch (index) {
    case PIN_GATE: d->variable = &e->gate; break;
    case PIN_ATTACK: d->variable = &e->attack; break;
    case PIN_DECAY: d->variable = &e->decay; break;
    default: d->variable = &e->out; break;
    }
    return 1;
}

static int SE_CALL ad_dispatch(InstanceRecord *r, int opcode, int index, int value, void *ptr, float opt)
{
    adenv *e = (adenv *)r->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        ad_reset(e);
        e->streaming = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(e);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The float argument wins; the integer counts only when the float is not positive. If
           neither is positive the old rate stays. */
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return ptr ? ad_describe(e, index, (PinDescription *)ptr) : 0;
    case OPCODE_RESUME:
        ad_reset(e); /* start from silence rather than a stale level */
        return 0;
    default:
        return 0;
    }
}

AD_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "quarry.adenv";
    info->name = "AD Envelope";
    info->about = "Linear attack, exponential decay.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

AD_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    adenv *e;
    if (index != 0 || type != 1) return NULL;
    e = (adenv *)calloc(1, sizeof(adenv));
    if (e == NULL) return NULL;
    e->rec.magic = SE_INSTANCE_MAGIC;
    e->rec.version = SE_INSTANCE_RECORD_VERSION;
    e->rec.hostData = hostData;
    e->rec.object = (SEModule_base *)e;
    e->rec.dispatch = ad_dispatch;
    e->rec.process = ad_process;
    e->rec.event = ad_event;
    e->rec.sampleRate = 44100.0f;
    e->rec.blockSize = 1024;
    e->host = callback;
    e->attack = 0.005f;
    e->decay = 0.2f;
    return &e->rec;
}
