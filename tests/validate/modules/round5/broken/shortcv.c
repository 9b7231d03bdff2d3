/* Short-event to CV: each short event carries a note number in its value;
 * the output steps to that note's pitch (1 V per octave, note 60 at 0 V)
 * from the next block on, with a glide set by the Glide control. */
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
/* Turns note numbers into a pitch signal that glides towards its target. cv_process takes up a
   waiting note at the start of a call, converts it to a target and then moves level towards it
   sample by sample; level and target persist between calls, so a glide can span many blocks.
   makeModule sets up the zeroed object and its callbacks, and Open returns the pitch to 0 before
   processing starts. */
#define API __declspec(dllexport)
#else
#define API __attribute__((visibility("default")))
#endif

#define PIN_GLIDE 0
#define PIN_CV 1

struct shortcv {
    InstanceRecord rec;
    HostCallback host;
    float glide; /* 0 = step, towards 1 = slow */
    float *cv;
    float level;  /* current output, block units */
    float target;
    const HostEvent *pending; /* note waiting for the next block */
    int announced;
};

static void SE_CALL cv_process(SEModule_base *obj, int offset, int count)
{
    struct shortcv *m = (struct shortcv *)obj;
    float g = m->glide;
    int i;

    if (count <= 0) return;
    /* Sends the streaming report on the first call with samples after Open; the count test above
       keeps an empty call from spending it. */
    if (!m->announced) {
        int now = m->host(&m->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        m->host(&m->rec, SE_REQUEST_SET_PIN_STATUS, PIN_CV, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)now, 0.0f);
        m->announced = 1;
    }
    if (m->pending) {
        int note = m->pending->value & 0x7F;
        /* Twelve notes make 1 V, which is 0.1 in block units: note 72 gives 0.1, note 48 gives
           -0.1 and note 69 gives 0.075. After the mask, targets run from -0.5 to about 0.558. */
        m->target = (float)(note - 60) / 12.0f * 0.1f;
        m->pending = NULL;
    }
    /* A NaN or negative glide becomes 0, which makes the output step. */
    if (!(g >= 0.0f)) g = 0.0f;
    /* Held below 1 because at exactly 1 the distance to the target would never shrink. */
    if (g > 0.999f) g = 0.999f;
    for (i = offset; i < offset + count; i++) {
        /* g is the share of the distance kept per sample. From 0 towards 0.1 with g = 0.99 the
           outputs start 0.001, 0.00199, and half the distance is covered after about 69 samples. */
        m->level = m->target + (m->level - m->target) * g;
        m->cv[i] = m->level;
    }
}

static void SE_CALL cv_event(SEModule_base *obj, HostEvent *ev)
{
    struct shortcv *m = (struct shortcv *)obj;
    if (ev->type == SE_EVENT_SHORT) m->pending = ev;
}

static int SE_CALL cv_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    struct shortcv *m = (struct shortcv *)r->object;
    PinDescription *d = (PinDescription *)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        /* glide isn't touched here, so a reopen keeps the control's setting. */
        m->level = m->target = 0.0f;
        m->pending = NULL;
        m->announced = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        /* r belongs to the block being freed and can't be used after this. */
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (d == NULL) return 0;
        if (index == PIN_GLIDE) {
            d->variable = &m->glide;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Glide";
            d->defaultText = "0.99";
        } else if (index == PIN_CV) {
            d->variable = &m->cv;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Pitch";
            d->defaultText = "";
        } else {
            /* Leaves before the shared fields are written, so an unknown pin doesn't alter d. */
            return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    default:
        return 0;
    }
}

API int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "pebblebrook.shortcv";
    info->name = "Note to CV";
    info->about = "Short events to 1 V/octave pitch.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

API InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    struct shortcv *m;
    if (index != 0 || type != 1) return NULL;
    m = (struct shortcv *)calloc(1, sizeof *m);
    if (m == NULL) return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base *)m;
    m->rec.dispatch = cv_dispatch;
    m->rec.process = cv_process;
    m->rec.event = cv_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = cb;
    /* Same value as the "0.99" default text; the zero from calloc would mean no glide at all. */
    m->glide = 0.99f;
    return &m->rec;
}
