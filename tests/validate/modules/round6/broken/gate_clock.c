/* Clock divider: counts rising edges at its input and toggles its output
 * every N of them, reporting each change of the output at its sample. */
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* These values are the pin indices used by describe, and PIN_OUT also names the output pin in
   report. */
enum { PIN_IN, PIN_DIV, PIN_OUT, PIN_COUNT };

/* One divider instance. div_process compares successive input samples to find rising edges, counts
   them in edges and flips level when the count reaches the divisor; edges, high and level persist
   between calls, so a block boundary does not disturb the count. */
typedef struct Divider {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    int32_t divide;
    float* out;
    /* Rising edges seen since the output last toggled. */
    int edges;
    /* Whether the previous input sample was above the threshold. */
    int high;
    float level;
} Divider;

/* Tells the host that the output changed at the given sample time. The time is an integer carried
   in the pointer argument; going through intptr_t makes the widths match, and it must not be
   dereferenced. */
static void report(Divider* d, int clock)
{
    d->host(&d->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_CHANGED, (void*)(intptr_t)clock, 0.0f);
}

static void SE_CALL div_process(SEModule_base* obj, int offset, int count)
{
    Divider* d = (Divider*)obj;
    /* A divisor of zero or less works as 1. The clamp is on a local copy, so the pin's own value
       stays as it was. */
    const int n = d->divide < 1 ? 1 : d->divide;
    /* time of the call's first sample, in samples */
    const float now = (float)d->host(&d->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    for (int i = 0; i < count; ++i) {
        const int h = d->in[offset + i] > 0.1f;
        /* Short-circuiting means edges is incremented on a rising edge and not on other samples.
           Using >= covers a divisor lowered midway: with 5 edges counted and n now 2, the next
           edge toggles. */
        if (h && !d->high && ++d->edges >= n) {
            d->edges = 0;
            /* The output swaps between 0 and 0.5. With n = 2 it rises on the 2nd edge and falls on
               the 4th, so one output cycle spans four input clocks. */
            d->level = d->level > 0.0f ? 0.0f : 0.5f;
            report(d, (int)(now + (float)i));
        }
        /* Stored even without an edge, so a clock held high is counted once. */
        d->high = h;
        d->out[offset + i] = d->level;
    }
}

static void SE_CALL div_event(SEModule_base* obj, HostEvent* ev) { (void)obj; (void)ev; }

static int describe(Divider* d, int index, PinDescription* p)
{
    switch (index) {
    case PIN_IN: p->variable = &d->in; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_AUDIO; p->name = "Clock"; p->defaultText = "0"; break;
    case PIN_DIV: p->variable = &d->divide; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_INT; p->name = "Divide"; p->defaultText = "2"; break;
    case PIN_OUT: p->variable = &d->out; p->direction = SE_PIN_OUT; p->datatype = SE_DATATYPE_AUDIO; p->name = "Out"; p->defaultText = ""; break;
    default: return 0;
    }
    p->listText = "";
    p->flags = 0;
    return 1;
}

static int SE_CALL div_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Divider* d = (Divider*)r->object;
    switch (op) {
    /* With high cleared, an input already high at the first sample counts as an edge. */
    case SE_DISPATCH_OPEN: d->edges = 0; d->high = 0; d->level = 0.0f; return 1;
    case SE_DISPATCH_CLOSE: free(d); return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : (float)value; return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? describe(d, index, (PinDescription*)ptr) : 0;
    default: return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "pulsar.divider";
    info->name = "Clock Divider";
    info->about = "Divides a clock by N.";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Divider* d = (Divider*)calloc(1, sizeof *d);
    if (!d) return NULL;
    d->host = cb;
    /* Matches the default text of the Divide pin, and replaces the zero left by calloc. */
    d->divide = 2;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base*)d;
    d->rec.dispatch = div_dispatch;
    d->rec.process = div_process;
    d->rec.event = div_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    return &d->rec;
}
