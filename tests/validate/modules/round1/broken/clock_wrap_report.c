/*
 * Trigger to Gate: every rising edge of the trigger input opens a gate of
 * a set length on the output; the host is told when the gate opens and
 * when it closes.
 *
 * FIXTURE FAULT (clock_wrap_report): to never report a status "back in
 * time", the module clamps each report clock to the last one it sent with
 * a signed comparison. When the sample clock wraps from 2^31-1 to -2^31
 * the new clocks compare lower, and every report after the wrap names the
 * last clock before it, a sample of no call it is sent from.
 */
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_TRIGGER, PIN_LENGTH, PIN_GATE };

typedef struct TrigGate {
    InstanceRecord rec;
    HostCallback host;
    float *trigger;
    float lengthMs;
    float *gate;
    float sampleRate;
    float lastTrigger;
    int remaining;  /* samples the gate stays open */
    int32_t lastReport;
    int reported;
} TrigGate;

static void report(TrigGate *t, int32_t clock)
{
    if (t->reported && clock < t->lastReport)
        clock = t->lastReport; /* never go back in time */
    t->lastReport = clock;
    t->reported = 1;
    t->host(&t->rec, SE_REQUEST_SET_PIN_STATUS, PIN_GATE, SE_PIN_STATUS_CHANGED, (void *)(intptr_t)clock, 0.0f);
}

static void SE_CALL tg_process(SEModule_base *object, int offset, int count)
{
    TrigGate *t = (TrigGate *)object;
    uint32_t start = (uint32_t)t->host(&t->rec, SE_REQUEST_GET_BUFFER_START_CLOCK, PIN_TRIGGER, 0, NULL, 0.0f);
    int length = (int)(t->lengthMs * 0.001f * t->sampleRate);
    if (length < 1)
        length = 1;
    for (int i = offset; i < offset + count; i++) {
        float x = t->trigger[i];
        if (x > 0.0f && t->lastTrigger <= 0.0f) {
            if (t->remaining == 0)
                report(t, (int32_t)(start + (uint32_t)i));
            t->remaining = length;
        } else if (t->remaining > 0 && --t->remaining == 0) {
            report(t, (int32_t)(start + (uint32_t)i));
        }
        t->lastTrigger = x;
        t->gate[i] = t->remaining > 0 ? 1.0f : 0.0f;
    }
}

static void SE_CALL tg_event(SEModule_base *object, HostEvent *ev)
{
    (void)object;
    (void)ev;
}

static int SE_CALL tg_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    TrigGate *t = (TrigGate *)rec->object;
    PinDescription *d = (PinDescription *)ptr;
    (void)value;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        t->remaining = 0;
        t->lastTrigger = 0.0f;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(t);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f)
            t->sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (index == PIN_TRIGGER) {
            d->variable = &t->trigger; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Trigger"; d->defaultText = "0";
        } else if (index == PIN_LENGTH) {
            d->variable = &t->lengthMs; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Length (ms)"; d->defaultText = "0.2";
        } else if (index == PIN_GATE) {
            d->variable = &t->gate; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Gate"; d->defaultText = "0";
        } else {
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
    info->identifier = "fixture.trigger2gate";
    info->name = "Trigger to Gate";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    TrigGate *t = (TrigGate *)calloc(1, sizeof *t);
    if (!t)
        return NULL;
    t->rec.magic = SE_INSTANCE_MAGIC;
    t->rec.version = SE_INSTANCE_RECORD_VERSION;
    t->rec.hostData = hostData;
    t->rec.object = (SEModule_base *)t;
    t->rec.dispatch = tg_dispatch;
    t->rec.process = tg_process;
    t->rec.event = tg_event;
    t->rec.sampleRate = 44100.0f;
    t->rec.blockSize = 1024;
    t->host = callback;
    t->sampleRate = 44100.0f;
    t->lengthMs = 0.2f;
    return &t->rec;
}
