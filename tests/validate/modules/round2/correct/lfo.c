/*
 * LFO: sine, triangle or square at a control rate.
 *
 * Style: built with -ffast-math and SSE. The phase is a 32-bit integer
 * accumulator so that it never drifts; the waveform is a polynomial. Inside
 * the process call the MXCSR is switched to flush-to-zero / denormals-are-
 * zero for speed and put back exactly as it was before returning. The
 * library is linked without the fast-math start-up object, so loading it
 * leaves the floating-point state alone. The output is reported once, from
 * Open, at the clock of that call.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <xmmintrin.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define FTZ_DAZ 0x8040u

struct lfo {
    InstanceRecord rec;
    HostCallback cb;
    float rate_hz;
    int shape;
    float depth;
    float *out;
    uint32_t phase;
};

/* odd polynomial for sin(pi*x), x in [-1,1] */
static inline float sin_pi(float x)
{
    float x2 = x * x;
    float p = -0.0073524681f;
    p = p * x2 + 0.0821458866f;
    p = p * x2 - 0.5992645293f;
    p = p * x2 + 2.5501640399f;
    p = p * x2 - 5.1677127800f;
    p = p * x2 + 3.1415926536f;
    return x * p;
}

static void SE_CALL lfo_process(SEModule_base *obj, int offset, int count)
{
    struct lfo *s = (struct lfo *)obj;
    unsigned int saved = _mm_getcsr();
    _mm_setcsr(saved | FTZ_DAZ);

    float sr = s->rec.sampleRate > 0.0f ? s->rec.sampleRate : 44100.0f;
    float r = s->rate_hz;
    if (!(r >= 0.0f)) r = 0.0f;
    if (r > sr * 0.5f) r = sr * 0.5f;
    uint32_t inc = (uint32_t)(int64_t)((double)r / (double)sr * 4294967296.0);
    const float amp = s->depth * 0.1f;
    const float scale = 1.0f / 2147483648.0f;
    float *out = s->out + offset;
    uint32_t ph = s->phase;

    for (int i = 0; i < count; ++i) {
        float x = (float)(int32_t)ph * scale; /* -1 .. 1 */
        float v;
        switch (s->shape) {
        case 1: v = 1.0f - 2.0f * (x < 0.0f ? -x : x); break;
        case 2: v = x < 0.0f ? -1.0f : 1.0f; break;
        default: v = sin_pi(x); break;
        }
        out[i] = v * amp;
        ph += inc;
    }
    s->phase = ph;
    _mm_setcsr(saved);
}

static void SE_CALL lfo_event(SEModule_base *obj, HostEvent *e)
{
    (void)obj; (void)e;
}

static const char *const shapes = "Sine,Triangle,Square";

static int SE_CALL lfo_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    struct lfo *s = (struct lfo *)r->object;
    if (op == SE_DISPATCH_DESCRIBE_PIN) {
        PinDescription *d = (PinDescription *)ptr;
        if (!d || index < 0 || index > 3) return 0;
        d->flags = 0;
        d->listText = "";
        d->direction = SE_PIN_IN;
        switch (index) {
        case 0: d->variable = &s->rate_hz; d->datatype = SE_DATATYPE_FLOAT; d->name = "Rate"; d->defaultText = "2"; break;
        case 1: d->variable = &s->shape; d->datatype = SE_DATATYPE_CHOICE; d->name = "Shape"; d->defaultText = "0"; d->listText = shapes; break;
        case 2: d->variable = &s->depth; d->datatype = SE_DATATYPE_FLOAT; d->name = "Depth"; d->defaultText = "5"; break;
        case 3: d->variable = &s->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; break;
        }
        return 1;
    }
    if (op == SE_DISPATCH_OPEN) {
        int clk;
        s->phase = 0;
        clk = s->cb(r, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        s->cb(r, SE_REQUEST_SET_PIN_STATUS, 3, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)clk, 0.0f);
        return 1;
    }
    if (op == SE_DISPATCH_CLOSE) { free(s); return 1; }
    if (op == SE_DISPATCH_SET_SAMPLE_RATE) {
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = (float)value;
        return 1;
    }
    if (op == SE_DISPATCH_SET_BLOCK_SIZE) { if (value > 0) r->blockSize = value; return 1; }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index) return 0;
    info->identifier = "fixture.lfo";
    info->name = "LFO";
    info->about = "Low-frequency oscillator.";
    info->flags = 0;
    info->version = 3;
    return 1;
}

EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    struct lfo *s;
    if (index != 0 || type != 1) return NULL;
    s = (struct lfo *)calloc(1, sizeof *s);
    if (!s) return NULL;
    s->cb = cb;
    s->rate_hz = 2.0f; s->depth = 5.0f;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base *)s;
    s->rec.dispatch = lfo_dispatch;
    s->rec.process = lfo_process;
    s->rec.event = lfo_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    return &s->rec;
}
