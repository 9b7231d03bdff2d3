/* Peak meter: follows the absolute peak of the input, holds it, then falls
 * back at a set rate. A short event (a reset from the panel) drops the
 * reading to zero at once. */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define PEAK_API
#else
/* Follows the absolute value of the input upwards at once and lets the reading sink in a straight
   line whenever the input is lower. The reading lives in peak, which peak_process loads at the
   start of a call and stores at the end, and which Open and a short event set to zero. makeModule
   builds the object and peak_describe exposes the members that peak_process reads and writes
   through. */
#define PEAK_API __attribute__((visibility("default")))
#endif

enum { PK_IN, PK_FALL, PK_OUT, PK_PINS };

typedef struct peak_state {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float fall; /* volts per second */
    float* out;
    float peak;
    int frames; /* samples per block, from Open */
    int streaming;
} peak_state;

static void SE_CALL peak_process(SEModule_base* obj, int offset, int count)
{
    peak_state* p = (peak_state*)obj;
    if (count <= 0) return;
    /* Open clears streaming, so this report goes out once for each Open, on the first call that
       has samples. */
    if (!p->streaming) {
        int t = p->host(&p->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        p->host(&p->rec, SE_REQUEST_SET_PIN_STATUS, PK_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)t, 0.0f);
        p->streaming = 1;
    }
    float fall = p->fall;
    /* Catches NaN as well as negative rates. At 0 the reading never sinks. */
    if (!(fall >= 0.0f)) fall = 0.0f;
    if (fall > 1000.0f) fall = 1000.0f;
    /* At 20 V/s and 44100 Hz the step is about 0.0000454 per sample, so a reading of 1.0 takes
       about half a second to reach 0. The rate starts at 44100 and is replaced only by positive
       values, so the divisor is never zero. */
    const float step = fall * 0.1f / p->rec.sampleRate; /* block values are volts / 10 */
    float pk = p->peak;
    for (int i = offset; i < offset + count; i++) {
        float a = fabsf(p->in[i]);
        /* Values above 10 become 10, and NaN, which fails both comparisons, becomes 0. An infinite
           peak would otherwise never sink, as infinity minus step is still infinity. */
        if (!(a <= 10.0f)) a = a > 10.0f ? 10.0f : 0.0f;
        /* With pk at 0.5, an input of 0.7 gives 0.7 straight away, while 0.3 gives 0.5 less one
           step. The inner test stops the fall at exactly 0. */
        pk = a > pk ? a : (pk - step > 0.0f ? pk - step : 0.0f);
        p->out[i] = pk;
    }
    p->peak = pk;
}

static void SE_CALL peak_event(SEModule_base* obj, HostEvent* ev)
{
    peak_state* p = (peak_state*)obj;
    if (ev->type == SE_EVENT_SHORT) {
        p->peak = 0.0f;
        /* clear what the meter shows now, not only from the next block on */
        memset(p->out, 0, sizeof(float) * (size_t)p->frames);
    }
}

static int peak_describe(peak_state* p, int i, PinDescription* d)
{
    if (i < 0 || i >= PK_PINS) return 0;
    d->flags = 0;
    d->listText = "";
    d->direction = i == PK_OUT ? SE_PIN_OUT : SE_PIN_IN;
    d->datatype = i == PK_FALL ? SE_DATATYPE_FLOAT : SE_DATATYPE_AUDIO;
    d->name = i == PK_IN ? "In" : i == PK_FALL ? "Fall (V/s)" : "Peak";
    d->defaultText = i == PK_IN ? "0" : i == PK_FALL ? "20" : "";
    /* The casts give the branches one common type; float** and float* can't be mixed in a
       conditional expression. */
    d->variable = i == PK_IN ? (void*)&p->in : i == PK_FALL ? (void*)&p->fall : (void*)&p->out;
    return 1;
}

static int SE_CALL peak_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    peak_state* p = (peak_state*)r->object;
    switch (op) {
    case SE_DISPATCH_OPEN:
        p->peak = 0.0f;
        p->frames = r->blockSize;
        p->streaming = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        /* r is part of this allocation, so it must not be used after the call. */
        free(p);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The new rate changes the fall per sample from the next process call, where step is
           worked out afresh. */
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return ptr ? peak_describe(p, index, (PinDescription*)ptr) : 0;
    default:
        return 0;
    }
}

PEAK_API int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "meadowlark.peakhold";
    info->name = "Peak Hold";
    info->about = "Peak follower with adjustable fall.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

PEAK_API InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    peak_state* p = (peak_state*)calloc(1, sizeof *p);
    if (!p) return NULL;
    p->rec.magic = SE_INSTANCE_MAGIC;
    p->rec.version = SE_INSTANCE_RECORD_VERSION;
    p->rec.hostData = hostData;
    p->rec.object = (SEModule_base*)p;
    p->rec.dispatch = peak_dispatch;
    p->rec.process = peak_process;
    p->rec.event = peak_event;
    p->rec.sampleRate = 44100.0f;
    p->rec.blockSize = 1024;
    p->host = callback;
    p->frames = 1024;
    /* Agrees with the "20" in peak_describe; calloc alone would leave a reading that never falls. */
    p->fall = 20.0f;
    return &p->rec;
}
