/* DC blocker: y[n] = x[n] - x[n-1] + R * y[n-1], with R set for a 20 Hz corner. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

#ifdef _WIN32
/* Takes the difference between neighbouring samples and adds back most of the last output, so a
   constant level fades to zero while faster changes pass. set_rate derives the feedback factor at
   creation and on each rate change. The last input and output are kept in the instance, so
   splitting a block into several calls does not alter the result, and opening clears them. There
   are no control inputs, so the event handler does nothing. */
#define MODULE_API __declspec(dllexport)
#else
#define MODULE_API __attribute__((visibility("default")))
#endif

enum { IN_AUDIO, OUT_AUDIO, NUM_PINS };

struct dc_blocker {
    InstanceRecord rec;
    HostCallback host;
    float *in, *out;
    float r;
    float x1, y1;
};

static void set_rate(struct dc_blocker *m, float fs)
{
    /* A rate of 0 would divide by zero, and one below about 126 Hz would make r negative. At this
       floor r is about 0.874. */
    if (fs < 1000.0f)
        fs = 1000.0f;
    /* At 44100 Hz this gives about 0.99715. */
    m->r = 1.0f - (6.2831853f * 20.0f / fs);
    m->rec.sampleRate = fs;
}

static void SE_CALL dc_process(SEModule_base *obj, int offset, int count)
{
    struct dc_blocker *m = (struct dc_blocker *)obj;
    const float *x = m->in + offset;
    float *y = m->out + offset;
    float x1 = m->x1, y1 = m->y1;
    int i;
    for (i = 0; i < count; ++i) {
        /* A steady input of 1 from rest gives 1, then 0.99715, then about 0.9943: the difference
           is zero from the second sample on, and only the feedback is left to decay. */
        float v = x[i] - x1 + m->r * y1;
        /* Ends the decaying tail at exact zero, well before it reaches the denormal range, where
           arithmetic can be slow. */
        if (fabsf(v) < 1e-20f)
            v = 0.0f;
        x1 = x[i];
        y1 = v;
        y[i] = v;
    }
    m->x1 = x1;
    m->y1 = y1;
}

static void SE_CALL dc_event(SEModule_base *obj, HostEvent *ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL dc_dispatch(InstanceRecord *rec, int op, int index, int value, void *ptr, float opt)
{
    struct dc_blocker *m = (struct dc_blocker *)rec->object;
    PinDescription *d = (PinDescription *)ptr;

    switch (op) {
    case SE_DISPATCH_OPEN:
        m->x1 = m->y1 = 0.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        set_rate(m, opt > 0.0f ? opt : (float)value);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= NUM_PINS)
            return 0;
        d->datatype = SE_DATATYPE_AUDIO;
        d->listText = NULL;
        d->flags = 0;
        if (index == IN_AUDIO) {
            d->variable = &m->in;
            d->direction = SE_PIN_IN;
            d->name = "Signal In";
            d->defaultText = "0";
        } else {
            d->variable = &m->out;
            d->direction = SE_PIN_OUT;
            d->name = "Signal Out";
            d->defaultText = NULL;
        }
        return 1;
    }
    return 0;
}

MODULE_API int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    info->version = 1;
    info->flags = 0;
    if (index != 0)
        return 0;
    info->identifier = "Northfield DC Block";
    info->name = "DC Blocker";
    info->about = "";
    return 1;
}

MODULE_API InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    struct dc_blocker *m;
    if (index != 0 || type != 1)
        return NULL;
    m = (struct dc_blocker *)calloc(1, sizeof *m);
    if (!m)
        return NULL;
    m->host = callback;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base *)m;
    m->rec.dispatch = dc_dispatch;
    m->rec.process = dc_process;
    m->rec.event = dc_event;
    m->rec.blockSize = 1024;
    /* Fills in both r and rec.sampleRate, which is why neither is assigned above. */
    set_rate(m, 44100.0f);
    return &m->rec;
}
