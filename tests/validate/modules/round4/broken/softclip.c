/*
 * SoftClip - cubic soft clipper with a DC blocker. Denormals are flushed
 * while it runs (the blocker's tail decays into them), and the caller's
 * floating-point mode is put back before returning.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
/* Keeps the two entry points exported even if the build hides symbols by default. */
#define EXPORT __attribute__((visibility("default")))
#endif

/* These values are the pin numbers themselves: describe() switches on them and the event handler
   compares ev->extra with PIN_BYPASS, so reordering them renumbers the pins. */
enum { PIN_IN, PIN_BYPASS, PIN_OUT, PIN_COUNT };

/* Flush-to-zero replaces denormal results with zero; denormals-are-zero, below, does the same for
   denormal operands. */
#define MXCSR_FTZ 0x8000u
#define MXCSR_DAZ 0x0040u

static unsigned get_mxcsr(void)
{
    unsigned v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}

static void set_mxcsr(unsigned v)
{
    __asm__ __volatile__("ldmxcsr %0" : : "m"(v));
}

/* rec has to stay the first member, because dispatch casts the InstanceRecord pointer straight to
   SoftClip. */
typedef struct SoftClip {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    int16_t bypass;
    float* out;
    /* x1 is the previous sample after the cubic, not the raw input, and y1 the previous output.
       Both carry over between calls so that a split block continues smoothly. */
    float x1, y1; /* DC blocker state */
} SoftClip;

static void SE_CALL softclip_process(SEModule_base* object, int offset, int count)
{
    SoftClip* s = (SoftClip*)object;
    const unsigned saved = get_mxcsr();
    float x1 = s->x1, y1 = s->y1;
    int i;
    /* OR-ing leaves the caller's rounding mode and exception masks as they were. */
    set_mxcsr(saved | MXCSR_FTZ | MXCSR_DAZ);
    if (s->bypass) {
        memcpy(s->out + offset, s->in + offset, sizeof(float) * (size_t)count);
        return;
    }
    for (i = offset; i < offset + count; ++i) {
        float x = s->in[i], y;
        /* Only NaN differs from itself. It would slip through both range tests below and then stay
           in y1, spoiling every later sample. */
        if (!(x == x)) x = 0.0f;
        if (x > 1.0f) x = 1.0f;
        else if (x < -1.0f) x = -1.0f;
        /* The curve meets the clamp at full scale with zero slope: 1 gives 1.5 - 0.5 = 1, and 0.5
           gives 0.75 - 0.0625 = 0.6875. */
        x = 1.5f * x - 0.5f * x * x * x;
        /* A constant input cancels in x - x1, leaving the old output to shrink by 0.995 a sample:
           a step from 0 to 1 gives 1, 0.995, 0.990. */
        y = x - x1 + 0.995f * y1;
        x1 = x;
        y1 = y;
        s->out[i] = y;
    }
    s->x1 = x1;
    s->y1 = y1;
    set_mxcsr(saved);
}

static void SE_CALL softclip_event(SEModule_base* object, HostEvent* ev)
{
    SoftClip* s = (SoftClip*)object;
    /* Bypassed samples never update the history, so it is cleared rather than resumed from stale
       values. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_BYPASS) s->x1 = s->y1 = 0.0f;
}

static int describe(SoftClip* s, int index, PinDescription* d)
{
    switch (index) {
    case PIN_IN:
        d->variable = &s->in;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        d->defaultText = "0";
        return 1;
    case PIN_BYPASS:
        d->variable = &s->bypass;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_CHOICE;
        d->name = "Bypass";
        d->defaultText = "0";
        d->listText = "Off,On";
        return 1;
    case PIN_OUT:
        d->variable = &s->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        return 1;
    }
    return 0;
}

static int SE_CALL softclip_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    SoftClip* s = (SoftClip*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        s->x1 = s->y1 = 0.0f;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The rate arrives in opt, the block size in value. The 0.995 factor is fixed, so the
           blocker's corner frequency moves with the rate. */
        s->rec.sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        s->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(s, index, (PinDescription*)ptr);
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.softclip";
    info->name = "Soft Clip";
    info->about = "Cubic soft clipper.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    SoftClip* s;
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory gives null buffer pointers, bypass off and an empty filter history. */
    s = (SoftClip*)calloc(1, sizeof *s);
    if (!s) return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base*)s;
    s->rec.dispatch = softclip_dispatch;
    s->rec.process = softclip_process;
    s->rec.event = softclip_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    return &s->rec;
}
