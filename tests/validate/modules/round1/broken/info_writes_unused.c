/*
 * Gain: one audio input scaled by a float control.
 *
 * FIXTURE FAULT (info_writes_unused): getModuleProperties clears the whole
 * ModuleInfoRecord with memset before filling it in, and so writes its
 * `unused16` word, which a module never writes.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

/* These values are the pin indices: describe switches on them, gain_event compares them with
   ev->extra, and PIN_OUT is sent back to the host, so the order is part of what the host sees. */
enum { PIN_IN, PIN_GAIN, PIN_OUT, PIN_COUNT };

/* The host holds the address of rec, and the entry points get back to the whole struct through
   rec.object. The in and out pointers start as NULL and are not assigned by the module itself;
   describe hands out the addresses of these fields. */
typedef struct Gain {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float gain;
    float *out;
} Gain;

static void SE_CALL gain_process(SEModule_base *object, int offset, int count)
{
    Gain *g = (Gain *)object;
    /* The offset is applied to both pointers here, so the loop counts from 0. With offset 32 and
       count 16 it touches samples 32 to 47. */
    const float *in = g->in + offset;
    float *out = g->out + offset;
    /* Read once, so a single gain holds for the whole call. */
    const float k = g->gain;
    for (int i = 0; i < count; i++)
        out[i] = in[i] * k;
}

static void SE_CALL gain_event(SEModule_base *object, HostEvent *ev)
{
    Gain *g = (Gain *)object;
    /* Pass the input's status on to the output. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && (ev->extra == PIN_IN || ev->extra == PIN_GAIN)) {
        /* Anything at or above Streaming goes out as Streaming, any lower status as Changed. The
           gain pin takes the same path as the signal, because a moving gain moves the output even
           when the input rests. */
        int status = ev->value >= SE_PIN_STATUS_STREAMING ? SE_PIN_STATUS_STREAMING : SE_PIN_STATUS_CHANGED;
        /* The event's own clock travels in the pointer argument, so the output status carries the
           same time as the input's. */
        g->host(&g->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, status, (void *)(intptr_t)ev->clock, 0.0f);
    }
}

static int describe(Gain *g, int index, PinDescription *d)
{
    switch (index) {
    case PIN_IN:
        d->variable = &g->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal In"; d->defaultText = "0"; d->listText = ""; d->flags = 0;
        return 1;
    case PIN_GAIN:
        d->variable = &g->gain; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Gain"; d->defaultText = "1.0"; d->listText = ""; d->flags = 0;
        return 1;
    case PIN_OUT:
        d->variable = &g->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal Out"; d->defaultText = "0"; d->listText = ""; d->flags = 0;
        return 1;
    default:
        return 0;
    }
}

static int SE_CALL gain_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    Gain *g = (Gain *)rec->object;
    (void)value; (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        return 1;
    case SE_DISPATCH_CLOSE:
        /* rec is a member of this allocation, so the record the host holds goes with it and must
           not be used after Close. */
        free(g);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(g, index, (PinDescription *)ptr);
    default:
        return 0;
    }
}

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    memset(info, 0, sizeof *info); /* start from a clean record */
    info->identifier = "fixture.gain";
    info->name = "Gain";
    info->about = "Scales a signal by a control value.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory leaves both buffer pointers NULL. */
    Gain *g = (Gain *)calloc(1, sizeof *g);
    if (!g)
        return NULL;
    g->rec.magic = SE_INSTANCE_MAGIC;
    g->rec.version = SE_INSTANCE_RECORD_VERSION;
    g->rec.hostData = hostData;
    g->rec.object = (SEModule_base *)g;
    g->rec.dispatch = gain_dispatch;
    g->rec.process = gain_process;
    g->rec.event = gain_event;
    g->rec.sampleRate = 44100.0f;
    g->rec.blockSize = 1024;
    g->host = callback;
    /* Matches the "1.0" default text that describe gives for this pin. */
    g->gain = 1.0f;
    return &g->rec;
}
