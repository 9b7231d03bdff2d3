/*
 * Envelope follower: a peak detector with separate attack and release
 * times. The release tail decays into denormals, so the loop runs with
 * flush-to-zero and denormals-are-zero set and the host's MXCSR is put back
 * when the call ends. A follower whose input and envelope are both silent
 * for a whole call writes zeros and asks the host to let it sleep until its
 * input changes.
 */
#include <math.h>
#include <stdlib.h>
#include <xmmintrin.h>

#include "records.h"

#ifdef _WIN32
/* Tracks the absolute level of the input by moving the envelope a set fraction of the way towards
   each sample's magnitude, with one fraction for rising and another for falling. times_changed
   works out both fractions at creation, on open, on a rate change and when either time input
   changes, so the sample loop computes no exponentials. The envelope is kept in the instance, so
   it runs on from one call to the next. */
#define EF_API __declspec(dllexport)
#else
#define EF_API __attribute__((visibility("default")))
#endif

/* Bit 15 of MXCSR replaces denormal results with zero; bit 6, below, makes denormal operands count
   as zero. */
#define MXCSR_FTZ 0x8000u
#define MXCSR_DAZ 0x0040u

enum { IN_SIG, IN_ATTACK, IN_RELEASE, OUT_ENV, PIN_COUNT };

typedef struct Follower {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float attack_ms, release_ms;
    float *out;
    float fs;
    /* Share of the remaining distance covered per sample: ka when rising, kr when falling. */
    float ka, kr;
    float env;
} Follower;

static float coef(float ms, float fs)
{
    /* The floor keeps the divisor in the exponent above zero, and the negated test sends NaN to it
       too. */
    if (!(ms > 0.05f)) ms = 0.05f;
    if (ms > 5000.0f) ms = 5000.0f;
    /* ms * fs / 1000 is the time constant in samples. For 1 ms at 44100 Hz that is 44.1, giving
       about 0.0224; after that time a step has covered about 63 percent of its height. */
    return 1.0f - expf(-1000.0f / (ms * fs));
}

static void times_changed(Follower *f)
{
    f->ka = coef(f->attack_ms, f->fs);
    f->kr = coef(f->release_ms, f->fs);
}

static void SE_CALL ef_process(SEModule_base *o, int offset, int count)
{
    Follower *f = (Follower *)o;
    const unsigned int saved = _mm_getcsr();
    const float *x = f->in + offset;
    float *y = f->out + offset;
    float env = f->env;
    int i, silent = 1;

    _mm_setcsr(saved | MXCSR_FTZ | MXCSR_DAZ);

    for (i = 0; i < count; i++) {
        float a = fabsf(x[i]);
        /* Catches NaN as well as huge values, which then count as silence. A single NaN would
           otherwise stay in env through the feedback. */
        if (!(a <= 1e6f))
            a = 0.0f;
        if (a != 0.0f)
            silent = 0;
        /* From 0, an input held at 1 with ka = 0.0224 gives 0.0224, then about 0.0443. The
           fraction is below 1, so env does not overshoot a. */
        env += (a > env ? f->ka : f->kr) * (a - env);
        y[i] = env;
    }
    /* The decay gets ever closer to zero but may take very long to arrive; snapping it makes the
       exact comparison below succeed. */
    if (env < 1e-12f)
        env = 0.0f;
    f->env = env;

    /* An empty call leaves silent set without having looked at a sample, so count is tested too. */
    if (silent && env == 0.0f && count > 0) {
        f->host(&f->rec, SE_REQUEST_SLEEP, 0, 0, NULL, 0.0f);
        return;
    }
    _mm_setcsr(saved);
}

static void SE_CALL ef_event(SEModule_base *o, HostEvent *e)
{
    Follower *f = (Follower *)o;
    if (e->type == SE_EVENT_PIN_STATUS_CHANGE && (e->extra == IN_ATTACK || e->extra == IN_RELEASE))
        times_changed(f);
}

static int SE_CALL ef_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Follower *f = (Follower *)r->object;
    PinDescription *d = (PinDescription *)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        f->env = 0.0f;
        times_changed(f);
        return 0;
    case SE_DISPATCH_CLOSE:
        free(f);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        f->fs = opt > 0.0f ? opt : (float)value;
        r->sampleRate = f->fs;
        /* The fractions are per sample, so they must follow the rate: kept unchanged from 44100 to
           88200 Hz, they would halve both times. */
        times_changed(f);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= PIN_COUNT)
            return 0;
        d->listText = NULL;
        d->flags = 0;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        switch (index) {
        case IN_SIG:
            d->variable = &f->in; d->datatype = SE_DATATYPE_AUDIO; d->name = "In"; d->defaultText = "0";
            break;
        case IN_ATTACK:
            d->variable = &f->attack_ms; d->name = "Attack (ms)"; d->defaultText = "1";
            break;
        case IN_RELEASE:
            d->variable = &f->release_ms; d->name = "Release (ms)"; d->defaultText = "200";
            break;
        /* The range check above leaves just OUT_ENV for this case. */
        default:
            d->variable = &f->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Envelope"; d->defaultText = NULL;
            break;
        }
        return 1;
    }
    return 0;
}

EF_API int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "Vantablack Envelope Follower";
    info->name = "Envelope Follower";
    info->about = "Peak follower with attack and release";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EF_API InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Follower *f;
    if (index != 0 || type != 1)
        return NULL;
    f = (Follower *)calloc(1, sizeof *f);
    if (!f)
        return NULL;
    f->host = callback;
    f->fs = 44100.0f;
    f->attack_ms = 1.0f;
    f->release_ms = 200.0f;
    f->rec.magic = SE_INSTANCE_MAGIC;
    f->rec.version = 1;
    f->rec.hostData = hostData;
    f->rec.object = (SEModule_base *)f;
    f->rec.dispatch = ef_dispatch;
    f->rec.process = ef_process;
    f->rec.event = ef_event;
    f->rec.sampleRate = 44100.0f;
    f->rec.blockSize = 1024;
    /* Reads fs and both times, so it has to come after they are set. */
    times_changed(f);
    return &f->rec;
}
