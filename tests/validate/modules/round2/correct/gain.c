/*
 * Gain: signal times a control gain.
 *
 * Style: plain C, one flat file, malloc/free per instance. The Gain control
 * carries a default text and the instance never writes it: the host stores
 * the default before Open. The output is reported Streaming at the first
 * sample of every process call, however the host cuts its blocks.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_SIGNAL, PIN_GAIN, PIN_OUT, PIN_COUNT };

typedef struct Gain {
    InstanceRecord rec; /* first, so the record address is the object */
    HostCallback host;
    float* in;
    float gain; /* left to the host's stored default */
    float* out;
} Gain;

static void SE_CALL gain_process(SEModule_base* object, int offset, int count)
{
    Gain* g = (Gain*)object;
    const float* in = g->in + offset;
    float* out = g->out + offset;
    const float k = g->gain;
    int i;

    if (count <= 0)
        return;
    {
        int clock = g->host(&g->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
        g->host(&g->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING,
                (void*)(intptr_t)clock, 0.0f);
    }
    for (i = 0; i < count; ++i)
        out[i] = in[i] * k;
}

static void SE_CALL gain_event(SEModule_base* object, HostEvent* ev)
{
    (void)object;
    (void)ev; /* nothing to do: the gain is read per block */
}

static int describe(int index, PinDescription* d, Gain* g)
{
    switch (index) {
    case PIN_SIGNAL:
        d->variable = &g->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal"; d->defaultText = "0"; d->listText = ""; d->flags = 0;
        return 1;
    case PIN_GAIN:
        d->variable = &g->gain; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Gain"; d->defaultText = "1"; d->listText = ""; d->flags = 0;
        return 1;
    case PIN_OUT:
        d->variable = &g->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Output"; d->defaultText = ""; d->listText = ""; d->flags = 0;
        return 1;
    }
    return 0;
}

static int SE_CALL gain_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Gain* g = (Gain*)r->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        return 1;
    case SE_DISPATCH_CLOSE:
        free(g);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return ptr ? describe(index, (PinDescription*)ptr, g) : 0;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.gain";
    info->name = "Gain";
    info->about = "Multiplies a signal by a gain.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Gain* g;
    if (index != 0 || type != 1)
        return NULL;
    g = (Gain*)malloc(sizeof *g);
    if (!g)
        return NULL;
    /* gain is deliberately not written: the host stores its default */
    memset(&g->rec, 0, sizeof g->rec);
    g->in = g->out = NULL;
    g->host = cb;
    g->rec.magic = SE_INSTANCE_MAGIC;
    g->rec.version = SE_INSTANCE_RECORD_VERSION;
    g->rec.hostData = hostData;
    g->rec.object = (SEModule_base*)g;
    g->rec.dispatch = gain_dispatch;
    g->rec.process = gain_process;
    g->rec.event = gain_event;
    g->rec.sampleRate = 44100.0f;
    g->rec.blockSize = 1024;
    return &g->rec;
}
