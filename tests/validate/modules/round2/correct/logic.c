/*
 * Logic gate: two integer inputs combined by AND, OR, XOR or NAND into a
 * gate output (0 V or 5 V).
 *
 * Style: asks to sleep. Once the output has held one value for a whole
 * block's worth of samples (so that every sample of the output block holds
 * it), the instance asks the host to stop calling it; any event wakes it and
 * it looks at its inputs again. A new value is reported Changed at the
 * first sample of the call that writes it.
 */
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { OP_AND, OP_OR, OP_XOR, OP_NAND };

typedef struct logic {
    InstanceRecord rec;
    HostCallback host;
    int32_t a, b, op;
    float *out;
    int last;          /* -1 until the first call */
    int64_t steady;    /* samples written with `last` since the buffers were new */
} logic_t;

static int evaluate(const logic_t *g)
{
    int a = g->a != 0, b = g->b != 0;
    switch (g->op) {
    case OP_AND: return a & b;
    case OP_XOR: return a ^ b;
    case OP_NAND: return !(a & b);
    default: return a | b;
    }
}

static void SE_CALL logic_process(SEModule_base *o, int offset, int count)
{
    logic_t *g = (logic_t *)o;
    int v = evaluate(g), i;
    float level = v ? 0.5f : 0.0f;

    if (count <= 0) return;
    if (v != g->last) {
        int clock = g->host(&g->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        g->host(&g->rec, SE_REQUEST_SET_PIN_STATUS, 3, SE_PIN_STATUS_CHANGED, (void *)(intptr_t)clock, 0.0f);
        g->last = v;
        g->steady = 0;
    }
    for (i = 0; i < count; ++i)
        g->out[offset + i] = level;
    g->steady += count;

    if (g->steady >= g->rec.blockSize)
        g->host(&g->rec, SE_REQUEST_SLEEP, 0, 0, NULL, 0.0f);
}

static void SE_CALL logic_event(SEModule_base *o, HostEvent *e)
{
    /* being called at all means we are awake again; the next process call
     * re-evaluates the inputs */
    (void)o; (void)e;
}

static int SE_CALL logic_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    logic_t *g = (logic_t *)r->object;
    PinDescription *d = (PinDescription *)ptr;
    static const char *const names[] = { "A", "B", "Operation", "Gate" };
    static const char *const defaults[] = { "1", "0", "1", "" };

    switch (op) {
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index > 3) return 0;
        d->name = names[index];
        d->defaultText = defaults[index];
        d->listText = index == 2 ? "AND,OR,XOR,NAND" : "";
        d->flags = 0;
        d->direction = index == 3 ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = index == 3 ? SE_DATATYPE_AUDIO : index == 2 ? SE_DATATYPE_CHOICE : SE_DATATYPE_INT;
        d->variable = index == 0 ? (void *)&g->a : index == 1 ? (void *)&g->b : index == 2 ? (void *)&g->op : (void *)&g->out;
        return 1;
    case SE_DISPATCH_OPEN:
        g->last = -1;
        g->steady = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(g);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        g->steady = 0; /* new buffers: nothing written in them yet */
        return 1;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.logic";
    info->name = "Logic Gate";
    info->about = "AND/OR/XOR/NAND of two inputs; sleeps while steady.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    logic_t *g;
    if (index != 0 || type != 1) return NULL;
    if (!(g = (logic_t *)calloc(1, sizeof *g))) return NULL;
    g->host = cb;
    g->a = 1; g->op = OP_OR;
    g->last = -1;
    g->rec.magic = SE_INSTANCE_MAGIC;
    g->rec.version = SE_INSTANCE_RECORD_VERSION;
    g->rec.hostData = hostData;
    g->rec.object = (SEModule_base *)g;
    g->rec.dispatch = logic_dispatch;
    g->rec.process = logic_process;
    g->rec.event = logic_event;
    g->rec.sampleRate = 44100.0f;
    g->rec.blockSize = 1024;
    return &g->rec;
}
