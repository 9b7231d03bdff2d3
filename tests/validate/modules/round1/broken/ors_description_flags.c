/*
 * ADSR envelope: a gate input, four stage times and sustain, one output.
 *
 * FIXTURE FAULT (ors_description_flags): DescribePin ORs the pin's flags
 * into PinDescription::flags instead of setting them, so what the module
 * describes depends on what the caller's record held before the call.
 */
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_GATE, PIN_ATTACK, PIN_DECAY, PIN_SUSTAIN, PIN_RELEASE, PIN_MODE, PIN_OUT, PIN_COUNT };
/* Mode has no record, so the envelope output is pin 5 of the host's table. */
enum { OUT_PIN_INDEX = 5 };
/* IDLE must stay distinct from SUSTAIN although both hold the level: a high gate starts an attack
   from IDLE but leaves SUSTAIN alone. */
enum { STAGE_IDLE, STAGE_ATTACK, STAGE_DECAY, STAGE_SUSTAIN, STAGE_RELEASE };

typedef struct Adsr {
    InstanceRecord rec;
    HostCallback host;
    float *gate;
    float attack, decay, sustain, release; /* seconds, and a level */
    int32_t mode;                          /* 0 analog, 1 digital */
    float *out;
    float sampleRate;
    int stage;
    float level;
} Adsr;

/* The part of a pin's description that is the same for all instances. The variable's address
   differs per instance, so variable_of supplies it. */
typedef struct PinSpec {
    int direction, datatype;
    const char *name, *defaultText, *listText;
    int flags;
} PinSpec;

/* Indexed by the PIN_ values, so the rows must stay in the order of that enum. */
static const PinSpec pins[PIN_COUNT] = {
    { SE_PIN_IN, SE_DATATYPE_AUDIO, "Gate", "0", "", 0 },
    { SE_PIN_IN, SE_DATATYPE_FLOAT, "Attack", "0.01", "", 0 },
    { SE_PIN_IN, SE_DATATYPE_FLOAT, "Decay", "0.1", "", 0 },
    { SE_PIN_IN, SE_DATATYPE_FLOAT, "Sustain", "0.7", "", 0 },
    { SE_PIN_IN, SE_DATATYPE_FLOAT, "Release", "0.3", "", 0 },
    /* set once in a patch; the host needs no record for it */
    { SE_PIN_IN, SE_DATATYPE_CHOICE, "Mode", "0", "Analog,Digital", SE_PIN_FLAG_NO_RECORD },
    { SE_PIN_OUT, SE_DATATYPE_AUDIO, "Envelope", "0", "", 0 },
};

/* Gives the change per sample for a full sweep between 0 and 1 in the given time. At 44100, 0.01
   seconds is 441 samples and a step of 1/441. Times shorter than one sample, zero and negative
   ones included, give a step of 1, which ends the stage in one sample and avoids dividing by zero. */
static float step_for(float seconds, float rate)
{
    float n = seconds * rate;
    return n < 1.0f ? 1.0f : 1.0f / n;
}

static void SE_CALL adsr_process(SEModule_base *object, int offset, int count)
{
    Adsr *e = (Adsr *)object;
    for (int i = offset; i < offset + count; i++) {
        int high = e->gate[i] > 0.0f;
        /* The level is not reset, so a gate that returns during release attacks from wherever the
           envelope stands. A gate that goes low in any active stage moves to release at once, even
           in mid-attack. */
        if (high && (e->stage == STAGE_IDLE || e->stage == STAGE_RELEASE))
            e->stage = STAGE_ATTACK;
        else if (!high && e->stage != STAGE_IDLE)
            e->stage = STAGE_RELEASE;
        switch (e->stage) {
        case STAGE_ATTACK:
            e->level += step_for(e->attack, e->sampleRate);
            if (e->level >= 1.0f) { e->level = 1.0f; e->stage = STAGE_DECAY; }
            break;
        case STAGE_DECAY:
            /* The step is sized for a full sweep, so the time taken depends on the distance. With
               decay 0.1 and sustain 0.7 the fall from 1 covers 0.3 of the range and lasts about
               0.03 seconds. */
            e->level -= step_for(e->decay, e->sampleRate);
            /* Clamped, because the last step usually overshoots the sustain level. */
            if (e->level <= e->sustain) { e->level = e->sustain; e->stage = STAGE_SUSTAIN; }
            break;
        case STAGE_RELEASE:
            e->level -= step_for(e->release, e->sampleRate);
            if (e->level <= 0.0f) { e->level = 0.0f; e->stage = STAGE_IDLE; }
            break;
        /* Idle and sustain leave the level as it is. */
        default:
            break;
        }
        e->out[i] = e->level;
    }
}

static void SE_CALL adsr_event(SEModule_base *object, HostEvent *ev)
{
    Adsr *e = (Adsr *)object;
    /* The host's number for the output is sent here, not PIN_OUT, which is 6 in this module's own
       numbering. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_GATE)
        e->host(&e->rec, SE_REQUEST_SET_PIN_STATUS, OUT_PIN_INDEX, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)ev->clock, 0.0f);
}

/* Relies on the caller's range check: any index not listed, not just PIN_OUT, gets the output's
   address. */
static void *variable_of(Adsr *e, int index)
{
    switch (index) {
    case PIN_GATE: return &e->gate;
    case PIN_ATTACK: return &e->attack;
    case PIN_DECAY: return &e->decay;
    case PIN_SUSTAIN: return &e->sustain;
    case PIN_RELEASE: return &e->release;
    case PIN_MODE: return &e->mode;
    default: return &e->out;
    }
}

static int SE_CALL adsr_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    Adsr *e = (Adsr *)rec->object;
    (void)value;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        e->stage = STAGE_IDLE;
        e->level = 0.0f;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(e);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f)
            e->sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription *d = (PinDescription *)ptr;
        /* Guards both the pins array and variable_of. Here the index is the module's own
           numbering, with Mode included. */
        if (index < 0 || index >= PIN_COUNT)
            return 0;
        d->variable = variable_of(e, index);
        d->direction = pins[index].direction;
        d->datatype = pins[index].datatype;
        d->name = pins[index].name;
        d->defaultText = pins[index].defaultText;
        d->listText = pins[index].listText;
        d->flags |= pins[index].flags;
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
    info->identifier = "fixture.adsr";
    info->name = "ADSR";
    info->about = "Attack, decay, sustain, release.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    Adsr *e = (Adsr *)calloc(1, sizeof *e);
    if (!e)
        return NULL;
    e->rec.magic = SE_INSTANCE_MAGIC;
    e->rec.version = SE_INSTANCE_RECORD_VERSION;
    e->rec.hostData = hostData;
    e->rec.object = (SEModule_base *)e;
    e->rec.dispatch = adsr_dispatch;
    e->rec.process = adsr_process;
    e->rec.event = adsr_event;
    e->rec.sampleRate = 44100.0f;
    e->rec.blockSize = 1024;
    e->host = callback;
    /* This copy, not the one in rec, is what step_for receives from adsr_process. */
    e->sampleRate = 44100.0f;
    /* The four settings repeat the default texts in pins and must be changed together with them.
       Mode is left at 0 by calloc, which matches its default "0". */
    e->attack = 0.01f;
    e->decay = 0.1f;
    e->sustain = 0.7f;
    e->release = 0.3f;
    return &e->rec;
}
