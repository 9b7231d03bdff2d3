/* Logic inverter: out is 10 V (1.0) while the input is below the threshold,
 * 0 V while above. The output moves exactly when the input does, so the
 * input's status is passed on to the output. */
#include <stdlib.h>
#include "records.h"

/* Compares each input sample with a fixed threshold and writes full level below it and zero
   otherwise, keeping no signal state between samples. The host reaches the code through the
   function pointers that makeModule puts in the record. Output status is reported outside the
   audio function: once at opening, and again on each status change of the input pin. */
#define THRESHOLD 0.25f /* 2.5 V */

typedef struct Inverter {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float* out;
} Inverter;

enum { IN_PIN, OUT_PIN, PIN_COUNT };

/* The clock travels in the pointer argument as an integer, not as an address. */
static void report(Inverter* v, int status, int clock)
{
    v->host(&v->rec, SE_REQUEST_SET_PIN_STATUS, OUT_PIN, status, (void*)(intptr_t)clock, 0.0f);
}

static void SE_CALL inv_process(SEModule_base* o, int offset, int count)
{
    Inverter* v = (Inverter*)o;
    const float* in = v->in + offset;
    float* out = v->out + offset;
    /* An input of exactly 0.25 gives 0, and so does NaN, since the comparison fails. There is no
       hysteresis, so noise around the threshold toggles the output. A count of zero or less writes
       nothing. */
    for (int i = 0; i < count; ++i) out[i] = in[i] < THRESHOLD ? 1.0f : 0.0f;
}

static void SE_CALL inv_event(SEModule_base* o, HostEvent* ev)
{
    Inverter* v = (Inverter*)o;
    /* The event's own clock is passed on, so the output's report carries the same time as the
       input's change. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == IN_PIN)
        report(v, ev->value, ev->clock); /* same status as the input */
}

static int inv_describe(Inverter* v, int index, PinDescription* d)
{
    if (index == IN_PIN) {
        d->variable = &v->in;
        d->direction = SE_PIN_IN;
        d->name = "In";
        d->defaultText = "0";
    } else if (index == OUT_PIN) {
        d->variable = &v->out;
        d->direction = SE_PIN_OUT;
        d->name = "Out";
        d->defaultText = "";
    } else {
        /* An unknown index leaves before the shared fields below are written, so the description
           stays untouched. */
        return 0;
    }
    d->datatype = SE_DATATYPE_AUDIO;
    d->listText = "";
    d->flags = 0;
    return 1;
}

static int SE_CALL inv_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Inverter* v = (Inverter*)r->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN: {
        /* The clock is fetched first because the report has to carry it. This calls the host, so
           the callback must already be stored, which makeModule does. */
        int clock = v->host(&v->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        report(v, SE_PIN_STATUS_STREAMING, clock);
        return 1;
    }
    case SE_DISPATCH_CLOSE:
        free(v);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return ptr ? inv_describe(v, index, (PinDescription*)ptr) : 0;
    }
    return 0;
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "gatehouse.not";
    info->name = "Logic NOT";
    info->about = "Inverts a gate at 2.5 V.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory leaves both buffer pointers null; they must be set through the addresses given
       by inv_describe before any samples are processed. */
    Inverter* v = (Inverter*)calloc(1, sizeof(Inverter));
    if (!v) return NULL;
    v->rec.magic = SE_INSTANCE_MAGIC;
    v->rec.version = SE_INSTANCE_RECORD_VERSION;
    v->rec.hostData = hostData;
    v->rec.object = (SEModule_base*)v;
    v->rec.dispatch = inv_dispatch;
    v->rec.process = inv_process;
    v->rec.event = inv_event;
    v->rec.sampleRate = 44100.0f;
    v->rec.blockSize = 1024;
    v->host = callback;
    return &v->rec;
}
