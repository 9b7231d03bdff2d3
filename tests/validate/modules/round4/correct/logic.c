/*
 * Two-input logic gate on audio signals: an input is true above the
 * threshold (volts). The output is 5 V for true, 0 V for false.
 *
 * Each operation has a process function of its own. The one installed is
 * chosen at Open; a process call that finds another operation selected runs
 * the right one for its samples and installs it, telling the host in the
 * same call, so the output never depends on when the swap happens.
 * The output is reported at Open and in every process call.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

/* Pin order is the contract with the host: gate_dispatch describes pins by these indices and
   report names PIN_OUT, so inserting an entry renumbers the pins after it. */
enum { PIN_A, PIN_B, PIN_OP, PIN_THRESH, PIN_OUT, PIN_COUNT };
/* The order must match both kGates and the listText given for the Operation pin, because the
   choice number is used directly as the table index. */
enum { OP_AND, OP_OR, OP_XOR, OP_NAND, OP_NOR, OP_XNOR, OP_COUNT };

typedef struct SEModule_base Gate;
/* rec comes first, so the InstanceRecord pointer handed to the host and the Gate pointer are the
   same address; the casts and the free in gate_dispatch depend on that. */
struct SEModule_base {
    InstanceRecord rec;
    HostCallback host;
    /* Describes the function now in rec.process. install must change the two together. */
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
    int opened;

    float* a;
    float* b;
    int16_t op;
    float threshold;
    float* out;
};

/* Folds any value outside the list to OP_AND, so the result can index kGates without a further
   check: 5 stays OP_XNOR, while 6 or -1 becomes OP_AND. */
static int selected(const Gate* g)
{
    int op = g->op;
    return (op < 0 || op >= OP_COUNT) ? OP_AND : op;
}

/* Turns the threshold from volts into sample units, where 1.0 is 10 V: 2.5 becomes 0.25, and 40 is
   first limited to 10 and becomes 1.0. */
static float level(const Gate* g)
{
    float t = g->threshold;
    uint32_t u;
    memcpy(&u, &t, 4);
    /* An exponent of all ones means NaN or infinity. The limits below would let NaN through, since
       every comparison with it is false, so it is replaced by 2.5 V here. */
    if ((u & 0x7f800000u) == 0x7f800000u)
        t = 2.5f;
    if (t > 10.0f)
        t = 10.0f;
    if (t < -10.0f)
        t = -10.0f;
    return t * 0.1f;
}

/* Declared early because of a cycle: the gate functions call install, install reads kGates, and
   kGates lists the gate functions. */
static void install(Gate* g, int op);

/* Marks the output as streaming from the host's current sample clock. An empty call reports
   nothing. */
static void report(Gate* g, int offset, int count)
{
    (void)offset;
    if (count > 0) {
        int now = g->host(&g->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        g->host(&g->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)now, 0.0f);
    }
}

/* EXPR sees x and y, the two inputs as 0 or 1. When the selection no longer matches OPCODE, the
   stale function installs the right one and passes on the same offset and count before it reports
   or writes anything, so the range is reported and filled once. The comparison is strict: at a
   threshold of 0.25, samples 0.3 and 0.25 give x = 1 and y = 0, so OR writes 0.5 and AND writes 0.
   A NaN sample counts as false. */
#define GATE_FUNCTION(NAME, OPCODE, EXPR)                                         \
    static void SE_CALL NAME(SEModule_base* g, int offset, int count)              \
    {                                                                              \
        if (selected(g) != OPCODE) {                                               \
            install(g, selected(g));                                               \
            g->rec.process(g, offset, count);                                      \
            return;                                                                \
        }                                                                          \
        report(g, offset, count);                                                  \
        float th = level(g);                                                       \
        const float* pa = g->a + offset;                                           \
        const float* pb = g->b + offset;                                           \
        float* po = g->out + offset;                                               \
        for (int i = 0; i < count; ++i) {                                          \
            int x = pa[i] > th, y = pb[i] > th;                                    \
            po[i] = (EXPR) ? 0.5f : 0.0f;                                          \
        }                                                                          \
    }

GATE_FUNCTION(gate_and, OP_AND, x && y)
GATE_FUNCTION(gate_or, OP_OR, x || y)
GATE_FUNCTION(gate_xor, OP_XOR, x != y)
GATE_FUNCTION(gate_nand, OP_NAND, !(x && y))
GATE_FUNCTION(gate_nor, OP_NOR, !(x || y))
GATE_FUNCTION(gate_xnor, OP_XNOR, x == y)

static const ProcessFunction kGates[OP_COUNT] = { gate_and, gate_or, gate_xor, gate_nand, gate_nor, gate_xnor };

static void install(Gate* g, int op)
{
    /* The record and the installed description are both updated before the host is notified, so a
       host that looks at either during the callback finds the new function. */
    g->rec.process = kGates[op];
    g->installed.function = kGates[op];
    g->installed.word1 = op;
    g->host(&g->rec, SE_REQUEST_PROCESS_FUNCTION_CHANGED, 0, 0, NULL, 0.0f);
}

static void SE_CALL gate_event(SEModule_base* g, HostEvent* e)
{
    (void)g;
    (void)e;
}

static int SE_CALL gate_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Gate* g = (Gate*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN: {
        g->opened = 1;
        /* A new instance starts with gate_and, so the host hears of a change here only if another
           operation was selected before Open. */
        if (kGates[selected(g)] != r->process)
            install(g, selected(g));
        int now = g->host(r, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        g->host(r, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)now, 0.0f);
        return 0;
    }
    case SE_DISPATCH_CLOSE:
        /* g is the start of the calloc block from makeModule, so this releases the record as well;
           the host must not use r afterwards. */
        free(g);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f)
            r->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0)
            r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription* d = (PinDescription*)ptr;
        if (!d || index < 0 || index >= PIN_COUNT)
            return 0;
        /* Clearing first means the cases below set only what differs from zero; the input pins
           leave direction at zero and only the output sets it. */
        memset(d, 0, offsetof(PinDescription, reserved)); /* every field but the reserved word */
        switch (index) {
        case PIN_A: d->variable = &g->a; d->datatype = SE_DATATYPE_AUDIO; d->name = "A"; d->defaultText = "0"; break;
        case PIN_B: d->variable = &g->b; d->datatype = SE_DATATYPE_AUDIO; d->name = "B"; d->defaultText = "0"; break;
        case PIN_OP:
            d->variable = &g->op; d->datatype = SE_DATATYPE_CHOICE; d->name = "Operation"; d->defaultText = "0";
            d->listText = "AND,OR,XOR,NAND,NOR,XNOR";
            break;
        case PIN_THRESH: d->variable = &g->threshold; d->datatype = SE_DATATYPE_FLOAT; d->name = "Threshold (V)"; d->defaultText = "2.5"; break;
        default: d->variable = &g->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; break;
        }
        return 1;
    }
    /* current points at the live installed member, not at a copy, so a later install shows through
       the same info record. */
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        g->info.one = 1;
        g->info.recordSize = 16;
        g->info.current = &g->installed;
        g->info.zero = 0;
        return (int)(intptr_t)&g->info;
    default:
        return 0;
    }
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.logic-gate";
    info->name = "Logic Gate";
    info->about = "AND, OR, XOR and their inverses.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Gate* g;
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory gives op = 0, which is OP_AND, and installed.word1 = 0, so both agree with the
       gate_and set below. The audio pointers stay null until they are set from outside, which must
       happen before the first non-empty process call. */
    g = (Gate*)calloc(1, sizeof *g);
    if (!g)
        return NULL;
    g->rec.magic = SE_INSTANCE_MAGIC;
    g->rec.version = SE_INSTANCE_RECORD_VERSION;
    g->rec.hostData = hostData;
    g->rec.object = g;
    g->rec.dispatch = gate_dispatch;
    g->rec.process = gate_and;
    g->rec.event = gate_event;
    g->rec.sampleRate = 44100.0f;
    g->rec.blockSize = 1024;
    g->installed.function = gate_and;
    g->host = cb;
    g->threshold = 2.5f;
    return &g->rec;
}
