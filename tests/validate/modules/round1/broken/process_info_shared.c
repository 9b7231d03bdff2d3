/*
 * Sample & Hold: follows its input until the trigger input starts moving,
 * then holds the input on every rising edge of the trigger. The two modes
 * are two process functions; the installed one is announced to the host.
 *
 * FIXTURE FAULT (process_info_shared): GetProcessFunctionInfo answers with
 * one static ProcessFunctionRecord for the whole library, updated by
 * whichever instance installed a process function last, instead of the
 * asking instance's installed record.
 */
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_IN, PIN_TRIGGER, PIN_OUT };

typedef struct SampleHold {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float *trigger;
    float *out;
    float held;
    float lastTrigger;
} SampleHold;

/* What GetProcessFunctionInfo hands out. */
static ProcessFunctionRecord s_current;
static ProcessFunctionInfo s_info;

/* Copies the input straight through, while keeping held and lastTrigger current so that sh_sample
   can take over at any block without a jump or a false edge. */
static void SE_CALL sh_track(SEModule_base *object, int offset, int count)
{
    SampleHold *s = (SampleHold *)object;
    for (int i = offset; i < offset + count; i++) {
        s->held = s->in[i];
        s->out[i] = s->held;
        /* Without this, the first sample after a switch to sh_sample would be compared with an
           outdated trigger value. */
        s->lastTrigger = s->trigger[i];
    }
}

static void SE_CALL sh_sample(SEModule_base *object, int offset, int count)
{
    SampleHold *s = (SampleHold *)object;
    for (int i = offset; i < offset + count; i++) {
        float t = s->trigger[i];
        /* A rising edge is a step from zero or below to above zero. For triggers 0, 0.5, 0.7, 0
           the input is taken at 0.5 only; 0.7 follows a positive value and does not count. */
        if (t > 0.0f && s->lastTrigger <= 0.0f)
            s->held = s->in[i];
        /* Updated after the test, which needs the previous sample's value. It lives in the
           instance, so an edge between two blocks is found too. */
        s->lastTrigger = t;
        /* Written after the capture, so a newly held value is heard on the very sample of the
           edge. */
        s->out[i] = s->held;
    }
}

static void install(SampleHold *s, ProcessFunction f)
{
    /* Asking for the function already in place does nothing, so the host is notified of real
       changes only. */
    if (s->rec.process == f)
        return;
    /* Stored before the host is called, so the record already names the new function when the
       notification arrives. */
    s->rec.process = f;
    s_current.function = f;
    s->host(&s->rec, SE_REQUEST_PROCESS_FUNCTION_CHANGED, 0, 0, NULL, 0.0f);
}

static void SE_CALL sh_event(SEModule_base *object, HostEvent *ev)
{
    SampleHold *s = (SampleHold *)object;
    if (ev->type != SE_EVENT_PIN_STATUS_CHANGE || ev->extra != PIN_TRIGGER)
        return;
    /* A streaming trigger selects the edge-driven hold, any lower status goes back to tracking.
       Status changes on the signal input never get this far. */
    install(s, ev->value >= SE_PIN_STATUS_STREAMING ? sh_sample : sh_track);
    /* Sent whether or not the function changed, since in both modes the output can move from
       sample to sample. */
    s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)ev->clock, 0.0f);
}

static int SE_CALL sh_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    SampleHold *s = (SampleHold *)rec->object;
    (void)value; (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_CLOSE:
        free(s);
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription *d = (PinDescription *)ptr;
        static const char *const names[] = { "Signal", "Trigger", "Held" };
        /* Also keeps the index inside names, whose order follows the pin enum. */
        if (index < 0 || index > PIN_OUT)
            return 0;
        d->variable = index == PIN_IN ? (void *)&s->in : index == PIN_TRIGGER ? (void *)&s->trigger : (void *)&s->out;
        d->direction = index == PIN_OUT ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = names[index];
        d->defaultText = "0";
        d->listText = "";
        d->flags = 0;
        return 1;
    }
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        if (!s_current.function)
            s_current.function = s->rec.process;
        s_info.one = 1;
        s_info.recordSize = sizeof(ProcessFunctionRecord);
        s_info.current = &s_current;
        s_info.zero = 0;
        if (ptr)
            *(ProcessFunctionInfo *)ptr = s_info;
        return (int)(intptr_t)&s_info;
    default:
        return 0;
    }
}

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.samplehold";
    info->name = "Sample & Hold";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    /* held and lastTrigger start at 0, so a trigger that is already positive on the first sample
       counts as a rising edge if sh_sample handles it. */
    SampleHold *s = (SampleHold *)calloc(1, sizeof *s);
    if (!s)
        return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base *)s;
    s->rec.dispatch = sh_dispatch;
    /* New instances start out tracking. The field is set directly because install calls s->host,
       which is not filled in until further down. */
    s->rec.process = sh_track;
    s->rec.event = sh_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    return &s->rec;
}
