/* One-pole low-pass with a cutoff in Hz. Denormals are flushed while the
 * filter runs, as its tail decays towards zero. */
#include <math.h>
#include <stdlib.h>
#include <xmmintrin.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* Two bits of the SSE control register: 0x8000 flushes denormal results to zero, 0x0040 reads
   denormal operands as zero. */
#define CSR_FTZ_DAZ 0x8040u

/* One filter instance, allocated zeroed by makeModule and freed on Close. The cutoff is read
   through its pin field, lp_event keeps inputIdle up to date, and lp_process carries z from call
   to call. */
typedef struct Lowpass {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float cutoff;
    float* out;
    float z;
    float sampleRate;
    /* Zero from calloc, so the input block is read until an event reports it idle. */
    int inputIdle;
} Lowpass;

static void SE_CALL lp_process(SEModule_base* obj, int offset, int count)
{
    Lowpass* f = (Lowpass*)obj;
    const unsigned int csr = _mm_getcsr();
    _mm_setcsr(csr | CSR_FTZ_DAZ);
    if (f->inputIdle && f->z == 0.0f) {
        /* settled on silence: nothing to compute */
        for (int i = offset; i < offset + count; ++i) f->out[i] = 0.0f;
        return;
    }
    float fc = f->cutoff;
    /* The negated test also catches NaN, which becomes 1 Hz like any cutoff at or below it. */
    if (!(fc > 1.0f)) fc = 1.0f;
    /* The ceiling is 19845 Hz at 44100 Hz and keeps the cutoff below half the sample rate. */
    if (fc > 0.45f * f->sampleRate) fc = 0.45f * f->sampleRate;
    /* Share of the gap between input and state closed per sample. 1000 Hz at 44100 Hz gives 1 -
       exp(-0.1425), about 0.133. */
    const float a = 1.0f - expf(-6.2831853f * fc / f->sampleRate);
    float z = f->z;
    for (int i = offset; i < offset + count; ++i) {
        /* An idle input counts as zero and its block is not read, while the tail still decays. */
        float x = f->inputIdle ? 0.0f : f->in[i];
        /* With a at 0.133, a step from 0 to 1 gives 0.133, then about 0.248, closing in on 1. */
        z += a * (x - z);
        /* Ends the decay at exactly zero, the value the idle test above compares with. */
        if (fabsf(z) < 1e-30f) z = 0.0f;
        f->out[i] = z;
    }
    f->z = z;
    _mm_setcsr(csr);
}

static void SE_CALL lp_event(SEModule_base* obj, HostEvent* ev)
{
    Lowpass* f = (Lowpass*)obj;
    /* The extra field holds the pin index, and 0 is the audio input. A status other than idle
       clears the flag again. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == 0)
        f->inputIdle = ev->value == SE_PIN_STATUS_IDLE;
}

static int SE_CALL lp_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Lowpass* f = (Lowpass*)r->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN: f->z = 0.0f; return 1;
    case SE_DISPATCH_CLOSE: free(f); return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        r->sampleRate = opt > 0.0f ? opt : (float)value;
        /* The floor of 1000 Hz applies to the filter's own copy alone. It keeps the divisor
           positive and the cutoff ceiling at 450 Hz or more, above the 1 Hz minimum. */
        f->sampleRate = r->sampleRate > 1000.0f ? r->sampleRate : 1000.0f;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        /* Checked before the switch, since the known pins write through d. */
        if (!d) return 0;
        switch (index) {
        case 0: d->variable = &f->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "In"; d->defaultText = "0"; break;
        case 1: d->variable = &f->cutoff; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Cutoff Hz"; d->defaultText = "1000"; break;
        case 2: d->variable = &f->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; break;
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
    info->identifier = "rcfilters.onepole";
    info->name = "One-Pole Low-Pass";
    info->about = "6 dB per octave.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Lowpass* f = (Lowpass*)calloc(1, sizeof *f);
    if (!f) return NULL;
    f->host = cb;
    /* calloc leaves zero here, and lp_process divides by this rate, so it needs a value before the
       host sends one. */
    f->sampleRate = 44100.0f;
    f->rec.magic = SE_INSTANCE_MAGIC;
    f->rec.version = SE_INSTANCE_RECORD_VERSION;
    f->rec.hostData = hostData;
    f->rec.object = (SEModule_base*)f;
    f->rec.dispatch = lp_dispatch;
    f->rec.process = lp_process;
    f->rec.event = lp_event;
    f->rec.sampleRate = 44100.0f;
    f->rec.blockSize = 1024;
    return &f->rec;
}
