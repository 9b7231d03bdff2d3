/*
 * Clock divider: the output gate flips every Divide rising edges of the
 * clock input; Count says where in the cycle the divider is.
 *
 * This module finds its samples the long way round: it asks the host for each
 * pin's block and for the clock of the block's first sample, and places the
 * call by the sample clock rather than by the offset it is handed. The output
 * is reported streaming in every call; Count whenever it changes.
 */
#include <stdint.h>
#include <stdlib.h>

#include "records.h"

enum { PIN_CLOCK, PIN_DIVIDE, PIN_INVERT, PIN_OUT, PIN_COUNT, PIN_TOTAL };

typedef union ByteSlot {
    uint8_t value; /* the host's byte; the rest is padding */
    uint32_t word;
} ByteSlot;

typedef struct Divider {
    InstanceRecord record;
    HostCallback host;
    int pins;
    int high;    /* the divided gate, before Invert */
    int edges;   /* edges since the last flip */
    float last;  /* last clock sample */
    /* pin variables */
    float* clockIn;
    int32_t divide;
    ByteSlot invert;
    float* out;
    int32_t count;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
} Divider;

static int ask(Divider* d, int opcode, int index)
{
    return d->host(&d->record, opcode, index, 0, 0, 0.0f);
}

static void SE_CALL dividerProcess(SEModule_base* object, int offset, int count)
{
    Divider* d = (Divider*)object;
    (void)offset; /* placed by the clock instead */
    if (count <= 0) return;

    int now = ask(d, SE_REQUEST_GET_SAMPLE_CLOCK, 0);
    const float* in = (const float*)(intptr_t)ask(d, SE_REQUEST_GET_PIN_BUFFER, PIN_CLOCK);
    float* out = (float*)(intptr_t)ask(d, SE_REQUEST_GET_PIN_BUFFER, PIN_OUT);
    if (!in || !out) return;
    in += (uint32_t)now - (uint32_t)ask(d, SE_REQUEST_GET_BUFFER_START_CLOCK, PIN_CLOCK);
    out += (uint32_t)now - (uint32_t)ask(d, SE_REQUEST_GET_BUFFER_START_CLOCK, PIN_OUT);

    int divide = d->divide < 1 ? 1 : (d->divide > 65536 ? 65536 : d->divide);
    int invert = d->invert.value != 0;
    for (int i = 0; i < count; ++i) {
        float x = in[i];
        if (x > 0.1f && !(d->last > 0.1f)) {
            if (++d->edges >= divide) {
                d->edges = 0;
                d->high = !d->high;
            }
        }
        if (d->edges >= divide) d->edges = 0; /* Divide went down */
        d->last = x;
        out[i] = (d->high ^ invert) ? 0.5f : 0.0f;
        if (d->count != d->edges) {
            d->count = d->edges;
            if (d->pins > PIN_COUNT)
                d->host(&d->record, SE_REQUEST_SET_PIN_STATUS, PIN_COUNT, SE_PIN_STATUS_CHANGED,
                        (void*)(intptr_t)(int)((uint32_t)now + (uint32_t)i), 0.0f);
        }
    }
    if (d->pins > PIN_OUT)
        d->host(&d->record, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)now, 0.0f);
}

static void SE_CALL dividerEvent(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static int describe(Divider* d, int index, PinDescription* p)
{
    if (!p || index < 0 || index >= PIN_TOTAL) return 0;
    p->flags = 0;
    p->listText = NULL;
    p->defaultText = NULL;
    p->direction = index >= PIN_OUT ? SE_PIN_OUT : SE_PIN_IN;
    switch (index) {
    case PIN_CLOCK: p->variable = &d->clockIn; p->datatype = SE_DATATYPE_AUDIO; p->name = "Clock"; p->defaultText = "0"; break;
    case PIN_DIVIDE: p->variable = &d->divide; p->datatype = SE_DATATYPE_INT; p->name = "Divide"; p->defaultText = "2"; break;
    case PIN_INVERT: p->variable = &d->invert; p->datatype = SE_DATATYPE_BYTE; p->name = "Invert"; p->defaultText = "0"; break;
    case PIN_OUT: p->variable = &d->out; p->datatype = SE_DATATYPE_AUDIO; p->name = "Out"; break;
    default: p->variable = &d->count; p->datatype = SE_DATATYPE_INT; p->name = "Count"; break;
    }
    return 1;
}

static int SE_CALL dividerDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Divider* d = (Divider*)r->object;
    (void)value;
    (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        d->high = 0;
        d->edges = 0;
        d->count = 0;
        d->last = 0.0f;
        d->pins = ask(d, SE_REQUEST_GET_PIN_COUNT, 0);
        return 1;
    case SE_DISPATCH_CLOSE:
        free(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(d, index, (PinDescription*)ptr);
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO: {
        ProcessFunctionInfo* info = ptr ? (ProcessFunctionInfo*)ptr : &d->info;
        d->installed.function = r->process;
        d->installed.word1 = d->installed.word2 = d->installed.word3 = 0;
        info->one = 1;
        info->recordSize = 16;
        info->current = &d->installed;
        info->zero = 0;
        return (int)(intptr_t)info;
    }
    default:
        return 0;
    }
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.clock-divider";
    info->name = "Clock Divider";
    info->about = "Divides a clock by a whole number";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Divider* d = (Divider*)calloc(1, sizeof(Divider));
    if (!d) return NULL;
    d->host = callback;
    d->divide = 2;
    d->record.magic = SE_INSTANCE_MAGIC;
    d->record.version = SE_INSTANCE_RECORD_VERSION;
    d->record.hostData = hostData;
    d->record.object = (SEModule_base*)d;
    d->record.dispatch = dividerDispatch;
    d->record.process = dividerProcess;
    d->record.event = dividerEvent;
    d->record.sampleRate = 44100.0f;
    d->record.blockSize = 1024;
    return &d->record;
}
