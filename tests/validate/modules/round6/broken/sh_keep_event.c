/* Latch with a short ramp: the output holds the Value control, and when
 * Value changes it ramps to the new value over 32 samples, starting at the
 * sample the change was delivered at. */
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* The length is a fixed number of samples, so its duration depends on the sample rate: about 0.73
   ms at 44100. */
#define RAMP 32

enum { PIN_VALUE, PIN_OUT, PIN_COUNT };

/* Ramp state lives here rather than in latch_process, so a ramp cut off by the end of one call
   carries on in the next. */
typedef struct Latch {
    InstanceRecord rec;
    HostCallback host;
    float value;
    float* out;
    float level;        /* what the output holds now */
    float from;         /* ramp start */
    int rampLeft;
    const HostEvent* pending;   /* change waiting for its sample */
} Latch;

static void SE_CALL latch_process(SEModule_base* obj, int offset, int count)
{
    Latch* l = (Latch*)obj;
    int now = l->host(&l->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    /* No loop index equals -1, so a call without a waiting change starts no new ramp. */
    int startAt = -1;
    if (l->pending) {
        int at = l->pending->clock - now;
        startAt = at < 0 ? 0 : at;
        l->pending = NULL;
    }
    /* Read once per call and scaled by a tenth, so a Value of 5 aims at 0.5. */
    const float target = l->value * 0.1f;
    for (int i = 0; i < count; ++i) {
        /* Starting from the present level, not from the previous target, keeps the output
           continuous when a change arrives in the middle of a ramp. */
        if (i == startAt) { l->from = l->level; l->rampLeft = RAMP; }
        if (l->rampLeft > 0) {
            --l->rampLeft;
            /* The counter drops before it is used, so the first ramp sample has already moved 1/32
               of the way and the last lands on the target exactly. From 0 towards 0.32, the first
               sample is 0.01 and the 32nd is 0.32. */
            l->level = target + (l->from - target) * ((float)l->rampLeft / (float)RAMP);
        } else {
            l->level = target;
        }
        l->out[offset + i] = l->level;
    }
}

static void SE_CALL latch_event(SEModule_base* obj, HostEvent* ev)
{
    Latch* l = (Latch*)obj;
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_VALUE && ev->value != SE_PIN_STATUS_IDLE)
        l->pending = ev;
}

static int SE_CALL latch_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Latch* l = (Latch*)r->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    /* Beginning at the scaled Value with no ramp left means the output does not slide up from zero
       after opening. */
    case SE_DISPATCH_OPEN: l->level = l->value * 0.1f; l->rampLeft = 0; l->pending = NULL; return 1;
    /* This releases the record r as well, since it is part of the Latch. */
    case SE_DISPATCH_CLOSE: free(l); return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : (float)value; return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d) return 0;
        if (index == PIN_VALUE) { d->variable = &l->value; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Value"; d->defaultText = "0"; }
        else if (index == PIN_OUT) { d->variable = &l->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; }
        else return 0;
        d->listText = "";
        d->flags = 0;
        return 1;
    default: return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "slewbox.latch";
    info->name = "Ramp Latch";
    info->about = "Holds a value; ramps on change.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory means no ramp and no waiting change even before Open. */
    Latch* l = (Latch*)calloc(1, sizeof *l);
    if (!l) return NULL;
    l->host = cb;
    l->rec.magic = SE_INSTANCE_MAGIC;
    l->rec.version = SE_INSTANCE_RECORD_VERSION;
    l->rec.hostData = hostData;
    l->rec.object = (SEModule_base*)l;
    l->rec.dispatch = latch_dispatch;
    l->rec.process = latch_process;
    l->rec.event = latch_event;
    l->rec.sampleRate = 44100.0f;
    l->rec.blockSize = 1024;
    return &l->rec;
}
