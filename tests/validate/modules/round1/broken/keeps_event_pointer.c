/*
 * Clock divider: counts rising edges of the clock input and puts out one
 * gate per N edges. A reset (a Changed status on the Reset pin) takes
 * effect at the sample it was sent for, handled inside the next process
 * call so that it lands sample-accurately.
 *
 * FIXTURE FAULT (keeps_event_pointer): the event entry keeps the host's
 * HostEvent pointer and the next process call reads the record through
 * it, after the event call has returned and the record is the host's again.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_CLOCK, PIN_RESET, PIN_DIVIDE, PIN_OUT };

typedef struct Divider {
    InstanceRecord rec;
    HostCallback host;
    float *clockIn;
    float reset;
    int32_t divide;
    float *out;
    float last;
    int counter;
    float gate;
    const HostEvent *pendingReset;
} Divider;

static void SE_CALL divider_process(SEModule_base *object, int offset, int count)
{
    Divider *d = (Divider *)object;
    int32_t start = d->host(&d->rec, SE_REQUEST_GET_BUFFER_START_CLOCK, PIN_CLOCK, 0, NULL, 0.0f);
    int resetAt = -1;
    if (d->pendingReset) {
        resetAt = (int)(d->pendingReset->clock - start);
        d->pendingReset = NULL;
    }
    int n = d->divide > 0 ? d->divide : 1;
    for (int i = offset; i < offset + count; i++) {
        if (i == resetAt) {
            d->counter = 0;
            d->gate = 0.0f;
        }
        float c = d->clockIn[i];
        if (c > 0.0f && d->last <= 0.0f) {
            if (d->counter == 0)
                d->gate = 1.0f;
            else if (d->counter == n / 2)
                d->gate = 0.0f;
            d->counter = (d->counter + 1) % n;
        }
        d->last = c;
        d->out[i] = d->gate;
    }
}

static void SE_CALL divider_event(SEModule_base *object, HostEvent *ev)
{
    Divider *d = (Divider *)object;
    if (ev->type != SE_EVENT_PIN_STATUS_CHANGE)
        return;
    if (ev->extra == PIN_RESET)
        d->pendingReset = ev; /* handled at its sample in process */
    else if (ev->extra == PIN_CLOCK)
        d->host(&d->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)ev->clock, 0.0f);
}

static int SE_CALL divider_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    Divider *d = (Divider *)rec->object;
    PinDescription *p = (PinDescription *)ptr;
    (void)value;
    (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        d->counter = 0;
        d->gate = 0.0f;
        d->pendingReset = NULL;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        switch (index) {
        case PIN_CLOCK:
            p->variable = &d->clockIn; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_AUDIO;
            p->name = "Clock"; p->defaultText = "0"; p->listText = ""; break;
        case PIN_RESET:
            p->variable = &d->reset; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_FLOAT;
            p->name = "Reset"; p->defaultText = "0"; p->listText = ""; break;
        case PIN_DIVIDE:
            p->variable = &d->divide; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_INT;
            p->name = "Divide"; p->defaultText = "4"; p->listText = ""; break;
        case PIN_OUT:
            p->variable = &d->out; p->direction = SE_PIN_OUT; p->datatype = SE_DATATYPE_AUDIO;
            p->name = "Out"; p->defaultText = "0"; p->listText = ""; break;
        default:
            return 0;
        }
        p->flags = 0;
        return 1;
    default:
        return 0;
    }
}

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.clockdivider";
    info->name = "Clock Divider";
    info->about = "One gate per N clock edges.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    Divider *d = (Divider *)calloc(1, sizeof *d);
    if (!d)
        return NULL;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base *)d;
    d->rec.dispatch = divider_dispatch;
    d->rec.process = divider_process;
    d->rec.event = divider_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->host = callback;
    d->divide = 4;
    return &d->rec;
}
