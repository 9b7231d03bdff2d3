/*
 * Wavefolder. The input is amplified by 1 + Fold and reflected back into
 * +-1 (10 V peak) as many times as it takes. Fold runs from 0 to 10.
 */
#include <math.h>
#include <stdlib.h>

#include "records.h"

#if defined(_WIN32)
#define EXPORTED __declspec(dllexport)
#else
#define EXPORTED
#endif

#define FOLD_MIN 0.0f
#define FOLD_MAX 10.0f

typedef struct {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float fold;
    float *out;
    /* Input multiplier derived from fold by fold_changed. fold_process reads this and not fold, so
       a new fold value has no effect until fold_changed has run. */
    float drive;
} Folder;

static float reflect(float x)
{
    /* triangle with period 4, peaks at +-1 */
    float t = (x + 1.0f) * 0.25f;
    /* Keeps only the position within one period. Because floorf rounds down, negative inputs wrap
       properly: x = -3 gives t = -0.5, which becomes 0.5. Folding any number of times thus costs
       the same, with no loop. */
    t -= floorf(t);
    return fabsf(t * 4.0f - 2.0f) - 1.0f;
}

static void fold_changed(Folder *f)
{
    if (f->fold < FOLD_MIN)
        f->fold = FOLD_MIN;
    if (f->fold > FOLD_MAX)
        f->fold = FOLD_MAX;
    /* The 1 keeps the input at its own level when fold is 0. Fold 2 gives a drive of 3, and the
       maximum of 10 gives 11. */
    f->drive = 1.0f + f->fold;
}

static void SE_CALL fold_process(SEModule_base *o, int offset, int count)
{
    Folder *f = (Folder *)o;
    int i;
    /* i is the absolute position in the buffers, so offset is already included and must not be
       added again. */
    for (i = offset; i < offset + count; i++) {
        float x = f->in[i] * f->drive;
        /* Infinity and NaN have no position within a period, since infinity minus its own floor is
           NaN, so they are replaced by silence. There is no state, so one bad sample cannot affect
           the next. */
        f->out[i] = isfinite(x) ? reflect(x) : 0.0f;
    }
}

static void SE_CALL fold_event(SEModule_base *o, HostEvent *e)
{
    /* The 1 is the index under which fold_dispatch describes the Fold pin; the two must change
       together. */
    if (e->type == SE_EVENT_PIN_STATUS_CHANGE && e->extra == 1)
        fold_changed((Folder *)o);
}

static int SE_CALL fold_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Folder *f = (Folder *)r->object;
    /* ptr is treated as a pin description here but is used only in the describe branch, after a
       null check. */
    PinDescription *d = (PinDescription *)ptr;
    if (op == SE_DISPATCH_DESCRIBE_PIN) {
        if (d == NULL || index < 0 || index > 2)
            return 0;
        d->listText = NULL;
        d->flags = 0;
        if (index == 0) {
            d->variable = &f->in;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In";
            d->defaultText = "0";
        } else if (index == 1) {
            d->variable = &f->fold;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Fold";
            d->defaultText = "2";
        } else {
            d->variable = &f->out;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out";
            d->defaultText = NULL;
        }
        return 1;
    }
    if (op == SE_DISPATCH_OPEN) {
        /* Brings drive into line with whatever fold holds at open, before any pin event has
           arrived. */
        fold_changed(f);
        return 0;
    }
    if (op == SE_DISPATCH_CLOSE) {
        /* r is part of the freed block, so the host's record pointer is invalid from here on. */
        free(f);
        return 1;
    }
    if (op == SE_DISPATCH_SET_SAMPLE_RATE) {
        /* A positive opt wins, otherwise the integer value is used. The folding itself does not
           depend on the rate, so nothing has to be recomputed. */
        r->sampleRate = opt > 0.0f ? opt : (float)value;
        return 0;
    }
    if (op == SE_DISPATCH_SET_BLOCK_SIZE) {
        r->blockSize = value;
        return 0;
    }
    return 0;
}

EXPORTED int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "Ridgeline Wavefolder";
    info->name = "Wavefolder";
    info->about = "Triangle folder, up to 11x drive";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORTED InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Folder *f;
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory leaves the audio pointers null until the host connects them through the
       described addresses. */
    f = (Folder *)calloc(1, sizeof *f);
    if (f == NULL)
        return NULL;
    f->host = callback;
    f->fold = 2.0f;
    /* Must equal 1 + the fold default above, because fold_changed has not run yet. */
    f->drive = 3.0f;
    f->rec.magic = SE_INSTANCE_MAGIC;
    f->rec.version = 1;
    f->rec.hostData = hostData;
    f->rec.object = (SEModule_base *)f;
    f->rec.dispatch = fold_dispatch;
    f->rec.process = fold_process;
    f->rec.event = fold_event;
    f->rec.sampleRate = 44100.0f;
    f->rec.blockSize = 1024;
    return &f->rec;
}
