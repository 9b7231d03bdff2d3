/* Eight-step sequencer: a clock input advances through eight levels. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define STEPS 8

/* The host is given a pointer to rec inside this block, while rec.object holds the address of the
   block itself. The callbacks cast that address back to Seq, so both must keep referring to the
   same allocation. */
typedef struct Seq {
    InstanceRecord rec;
    HostCallback host;
    float* clockIn;
    float* out;
    float level[STEPS];
    int step;
    int high;
} Seq;

/* Pins 1 to 8 are the step levels, so PIN_OUT works out as 9 and PIN_COUNT as 10. Changing STEPS
   moves both. */
enum { PIN_CLOCK = 0, PIN_STEP0 = 1, PIN_OUT = PIN_STEP0 + STEPS, PIN_COUNT };

static void SE_CALL seq_process(SEModule_base* obj, int offset, int count)
{
    Seq* s = (Seq*)obj;
    const float* clk = s->clockIn + offset;
    float* out = s->out + offset;
    for (int i = 0; i < count; ++i) {
        int h = clk[i] > 0.1f;
        /* Only a change from low to high advances the sequence. The high field carries the last
           clock state into the next call, so a pulse that spans two calls counts once. Step 7
           wraps to 0, and because Open sets step to 0, the first edge selects level[1]. */
        if (h && !s->high) s->step = (s->step + 1) % STEPS;
        s->high = h;
        /* A level of 5 comes out as 0.5. */
        out[i] = s->level[s->step] * 0.1f;
    }
}

static void SE_CALL seq_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int describe(Seq* s, int index, PinDescription* d)
{
    /* one label buffer is plenty: the host copies what it needs */
    static char label[16];
    if (index < 0 || index >= PIN_COUNT) return 0;
    d->defaultText = "";
    d->listText = "";
    d->flags = 0;
    if (index == PIN_CLOCK) {
        d->variable = &s->clockIn; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Clock"; d->defaultText = "0";
    } else if (index == PIN_OUT) {
        d->variable = &s->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Out";
    } else {
        snprintf(label, sizeof label, "Step %d", index - PIN_STEP0 + 1);
        /* Step pins start at index 1 but the array starts at 0, so pin 3 is bound to level[2]. */
        d->variable = &s->level[index - PIN_STEP0]; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
        d->name = label; d->defaultText = "5";
    }
    return 1;
}

static int SE_CALL seq_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Seq* s = (Seq*)r->object;
    (void)value; (void)opt;
    switch (op) {
    case SE_DISPATCH_OPEN: s->step = 0; s->high = 0; return 1;
    /* The record r lies inside the freed block, so neither may be touched after this. */
    case SE_DISPATCH_CLOSE: free(s); return 1;
    /* A positive opt wins; with opt 0 and value 48000 the rate becomes 48000. */
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : (float)value; return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? describe(s, index, (PinDescription*)ptr) : 0;
    default: return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.seq8";
    info->name = "Step Sequencer 8";
    info->about = "Eight levels, stepped by a clock.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory leaves every level at 0 and both signal pointers null until they are set from
       outside. */
    Seq* s = (Seq*)calloc(1, sizeof(Seq));
    if (!s) return NULL;
    s->host = cb;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base*)s;
    s->rec.dispatch = seq_dispatch;
    s->rec.process = seq_process;
    s->rec.event = seq_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    return &s->rec;
}
