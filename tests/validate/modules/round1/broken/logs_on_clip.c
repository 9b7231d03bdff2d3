/*
 * Soft clipper: tanh saturation with drive and output level.
 *
 * FIXTURE FAULT (logs_on_clip): when an input sample is far out of range
 * (huge, infinite or NaN) the process function prints a warning to stderr,
 * once per Open. That is a write system call from the audio path, made
 * only on such inputs.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_IN, PIN_DRIVE, PIN_LEVEL, PIN_OUT };

/* Magnitudes from this value up are replaced before the tanh. It lies far above ordinary audio
   levels, so normal signals pass the test untouched. */
#define SANE_LIMIT 1.0e6f

typedef struct Clipper {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float drive;
    float level;
    float *out;
    int warned;
} Clipper;

/* Each output sample depends on its own input sample and the current drive and level, so block
   boundaries have no effect on the sound. */
static void SE_CALL clip_process(SEModule_base *object, int offset, int count)
{
    Clipper *c = (Clipper *)object;
    for (int i = offset; i < offset + count; i++) {
        float x = c->in[i];
        /* The comparison is negated on purpose: every comparison with NaN is false, so NaN lands
           in this branch along with infinities and huge values. Rewriting it as fabsf(x) >=
           SANE_LIMIT would let NaN through. */
        if (!(fabsf(x) < SANE_LIMIT)) {
            if (!c->warned) {
                fprintf(stderr, "softclip: input sample %g out of range, clamping\n", (double)x);
                c->warned = 1;
            }
            /* NaN is the one value unequal to itself and becomes silence. The others keep their
               sign: 2.0e6 becomes 1.0e6, and minus infinity becomes -1.0e6. A finite x also
               matters when drive is 0, where infinity times 0 would give NaN. */
            x = x != x ? 0.0f : (x > 0.0f ? SANE_LIMIT : -SANE_LIMIT);
        }
        /* tanhf stays within -1 and 1, so the output is bounded by the level however high the
           drive. With drive 2, level 0.8 and x = 0.5 the result is 0.8 * tanh(1), about 0.61. */
        c->out[i] = c->level * tanhf(c->drive * x);
    }
}

static void SE_CALL clip_event(SEModule_base *object, HostEvent *ev)
{
    Clipper *c = (Clipper *)object;
    /* An input status of 2 or more goes out as 2, anything lower as 1, stamped with the clock of
       the incoming event. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_IN)
        c->host(&c->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, ev->value >= 2 ? 2 : 1, (void *)(intptr_t)ev->clock, 0.0f);
}

static int SE_CALL clip_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    Clipper *c = (Clipper *)rec->object;
    PinDescription *d = (PinDescription *)ptr;
    (void)value;
    (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        c->warned = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(c);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        /* The breaks leave this inner switch only and run on to the shared listText and flags
           lines below. An unknown index returns 0 before any field is written. */
        switch (index) {
        case PIN_IN:
            d->variable = &c->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In"; d->defaultText = "0"; break;
        case PIN_DRIVE:
            d->variable = &c->drive; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Drive"; d->defaultText = "2.0"; break;
        case PIN_LEVEL:
            d->variable = &c->level; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Level"; d->defaultText = "0.8"; break;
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
    info->identifier = "fixture.softclip";
    info->name = "Soft Clipper";
    info->about = "tanh saturation.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    Clipper *c = (Clipper *)calloc(1, sizeof *c);
    if (!c)
        return NULL;
    c->rec.magic = SE_INSTANCE_MAGIC;
    c->rec.version = SE_INSTANCE_RECORD_VERSION;
    c->rec.hostData = hostData;
    c->rec.object = (SEModule_base *)c;
    c->rec.dispatch = clip_dispatch;
    c->rec.process = clip_process;
    c->rec.event = clip_event;
    c->rec.sampleRate = 44100.0f;
    c->rec.blockSize = 1024;
    c->host = callback;
    /* Drive and level start at the same values as their default texts, "2.0" and "0.8". */
    c->drive = 2.0f;
    c->level = 0.8f;
    return &c->rec;
}
