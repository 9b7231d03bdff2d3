/* Fractional delay: delays its input by a fraction of a sample (0..1),
 * interpolating linearly between neighbouring samples. Used to line up
 * paths whose latencies differ by less than a sample. */
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* One delay instance. fd_process blends each input sample with the one before it by fraction, and
   prev supplies that earlier sample at the start of a call. The fields in, fraction and out are
   reached through the addresses given out by fd_dispatch. */
typedef struct FracDelay {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float fraction;
    float* out;
    float prev;      /* last input sample of the previous call */
    int blockSize;
} FracDelay;

static void SE_CALL fd_process(SEModule_base* obj, int offset, int count)
{
    FracDelay* f = (FracDelay*)obj;
    /* Clamped in a local, so the pin field keeps what was written to it. */
    float t = f->fraction;
    /* Written as a negation so that NaN also ends up as 0, which means no delay. */
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    const float* x = f->in;
    float* y = f->out;
    for (int i = offset; i < offset + count; ++i) {
        /* y[n] = x[n - t]: between x[n-1] and x[n]; the next sample smooths the
         * corner when t is small */
        float before = i > offset ? x[i - 1] : f->prev;
        float next = i + 1 < f->blockSize ? x[i + 1] : x[i];
        float cur = x[i];
        /* t = 0 gives the current sample and t = 1 the previous one. With before 0, cur 1 and t
           0.25 the result is 0.75. */
        float v = cur + t * (before - cur);
        /* The correction carries the factor t * (1 - t), so it vanishes at both ends of the range.
           At t = 0.5 the weight on the bracket is 0.0625 * 0.25, about 0.0156. */
        y[i] = v + 0.0625f * (1.0f - t) * (next - 2.0f * cur + before) * t;
    }
    /* An empty call must leave prev alone: with count 0 the index would point one sample before
       offset. */
    if (count > 0) f->prev = x[offset + count - 1];
}

static void SE_CALL fd_event(SEModule_base* obj, HostEvent* ev) { (void)obj; (void)ev; }

static int SE_CALL fd_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    FracDelay* f = (FracDelay*)r->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    /* Clearing prev makes the first sample after Open blend with silence rather than with input
       from an earlier run. */
    case SE_DISPATCH_OPEN: f->prev = 0.0f; return 1;
    /* The record is part of the freed block, so neither r nor f may be used after this. */
    case SE_DISPATCH_CLOSE: free(f); return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : (float)value; return 1;
    /* The size is kept twice: in the record for the host, and in the instance, where fd_process
       reads it. */
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; f->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        /* The cast of ptr above is harmless on null, but the cases below write through d. */
        if (!d) return 0;
        switch (index) {
        case 0: d->variable = &f->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "In"; d->defaultText = "0"; break;
        case 1: d->variable = &f->fraction; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Fraction"; d->defaultText = "0.5"; break;
        case 2: d->variable = &f->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; break;
        /* Leaves before listText and flags are set, so an unknown pin changes nothing in the
           record. */
        default: return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    default: return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "alignlab.fracdelay";
    info->name = "Fractional Delay";
    info->about = "Sub-sample delay.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    FracDelay* f = (FracDelay*)calloc(1, sizeof *f);
    if (!f) return NULL;
    f->host = cb;
    /* Agrees with the pin's default text, so the delay is half a sample before the host writes the
       pin. */
    f->fraction = 0.5f;
    f->blockSize = 1024;
    f->rec.magic = SE_INSTANCE_MAGIC;
    f->rec.version = SE_INSTANCE_RECORD_VERSION;
    f->rec.hostData = hostData;
    f->rec.object = (SEModule_base*)f;
    f->rec.dispatch = fd_dispatch;
    f->rec.process = fd_process;
    f->rec.event = fd_event;
    f->rec.sampleRate = 44100.0f;
    f->rec.blockSize = 1024;
    return &f->rec;
}
