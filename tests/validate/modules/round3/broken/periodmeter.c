/*
 * Period meter: counts rising edges of a pulse input and measures the time
 * between the last two, in milliseconds. Both outputs are reported Changed
 * at the sample of the edge.
 */
#include <stdint.h>
#include <stdlib.h>

#include "records.h"

#ifdef _WIN32
/* Watches a signal for upward crossings of a fixed level and publishes how many there were and how
   far apart the last two lay. pm_process gets the sample clock from the host and places each edge
   by its position in the loop, then stores the new results before telling the host that they
   changed. The previous edge and the previous level are kept between calls, so a pulse or a period
   may span several of them. Opening starts the count and the measurement afresh. */
#define PM_EXPORT __declspec(dllexport)
#else
#define PM_EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_PULSE, PIN_PERIOD, PIN_COUNT_OUT, NUM_PINS };

typedef struct PeriodMeter {
    InstanceRecord rec;
    HostCallback host;
    float* pulse;
    float period_ms; /* output */
    int32_t edges;   /* output */
    float fs;
    float last_edge; /* sample clock of the last edge */
    float edge;      /* sample clock of the newest edge */
    /* Zero until the first edge, since a period needs two. */
    int have_edge;
    /* Whether the latest sample was above the threshold, carried over into the next call. */
    int high;
} PeriodMeter;

static int ask(PeriodMeter* m, int op, int index, int value, void* ptr)
{
    return m->host(&m->rec, op, index, value, ptr, 0.0f);
}

static void SE_CALL pm_process(SEModule_base* o, int offset, int count)
{
    PeriodMeter* m = (PeriodMeter*)o;
    /* Asked once per call. The loop adds i to it, not offset + i, so it is taken as the clock of
       this call's first sample. */
    const int start = ask(m, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL);
    int i;
    for (i = 0; i < count; i++) {
        /* Strictly above, so a sample of exactly 0.25 counts as low. */
        const int up = m->pulse[offset + i] > 0.25f;
        if (up && !m->high) {
            m->edge = (float)(start + i);
            /* The first edge leaves the period at 0. Later, edges 441 samples apart at 44100 Hz
               give 10 ms. last_edge is used here before the next line replaces it. */
            if (m->have_edge)
                m->period_ms = (m->edge - m->last_edge) * 1000.0f / m->fs;
            m->last_edge = m->edge;
            m->have_edge = 1;
            m->edges++;
            /* Comes after both outputs are stored, so a host that reads them on this notice finds
               the new values. The pointer argument carries the clock as a plain integer, widened
               through intptr_t to pointer size; it points at nothing. */
            ask(m, SE_REQUEST_SET_PIN_STATUS, PIN_PERIOD, SE_PIN_STATUS_CHANGED, (void*)(intptr_t)(int32_t)m->edge);
            ask(m, SE_REQUEST_SET_PIN_STATUS, PIN_COUNT_OUT, SE_PIN_STATUS_CHANGED, (void*)(intptr_t)(int32_t)m->edge);
        }
        /* Set for every sample, so the input has to fall to 0.25 or below before another edge can
           count. */
        m->high = up;
    }
}

static void SE_CALL pm_event(SEModule_base* o, HostEvent* e)
{
    (void)o;
    (void)e;
}

static int SE_CALL pm_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    PeriodMeter* m = (PeriodMeter*)r->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        m->have_edge = 0;
        /* Starting low means that an input already high at the first sample counts as an edge. */
        m->high = 0;
        m->edges = 0;
        m->period_ms = 0.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        m->fs = opt > 0.0f ? opt : (float)value;
        r->sampleRate = m->fs;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= NUM_PINS)
            return 0;
        d->listText = NULL;
        d->defaultText = NULL;
        d->flags = 0;
        if (index == PIN_PULSE) {
            d->variable = &m->pulse;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Pulse";
            d->defaultText = "0";
        } else if (index == PIN_PERIOD) {
            d->variable = &m->period_ms;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Period (ms)";
        } else {
            d->variable = &m->edges;
            d->direction = SE_PIN_OUT;
            /* Has to agree with the field behind variable: edges is an integer, while the period
               is a float. */
            d->datatype = SE_DATATYPE_INT;
            d->name = "Edges";
        }
        return 1;
    }
    return 0;
}

PM_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "tw.periodmeter";
    info->name = "Period Meter";
    info->about = "Edge count and period of a pulse train";
    info->flags = 0;
    info->version = 1;
    return 1;
}

PM_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    PeriodMeter* m;
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory gives the same flags, count and period that opening sets. */
    m = (PeriodMeter*)calloc(1, sizeof *m);
    if (!m)
        return NULL;
    m->host = callback;
    m->fs = 44100.0f;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = 1;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = pm_dispatch;
    m->rec.process = pm_process;
    m->rec.event = pm_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    return &m->rec;
}
