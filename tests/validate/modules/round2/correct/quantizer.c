/*
 * Quantizer: pitch voltage (1 V per octave) snapped to a scale, with glide.
 *
 * Style: x87 maths (built -mfpmath=387 -O2), the glide kept in a long double
 * accumulator with its excess precision, notes rounded with lrintf, a
 * lookup table per scale, and a small per-thread memo of the last
 * conversion in the compiler's thread-local storage (__thread).
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* nearest allowed semitone, for each semitone 0..11 */
static const signed char snap_table[3][12] = {
    { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, /* chromatic */
    { 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11 },  /* major */
    { 0, 0, 2, 2, 4, 4, 7, 7, 7, 9, 9, 12 },  /* pentatonic */
};

/* Thread-local, in the loader's static TLS block on Linux (initial-exec) and
 * in the image's own TLS section on Windows, so that no thread's first
 * touch of it allocates anything. */
#if defined(__linux__)
#define MEMO_TLS __thread __attribute__((tls_model("initial-exec")))
#else
#define MEMO_TLS __thread
#endif

struct memo { float in; int scale; long note; };
static MEMO_TLS struct memo last_conversion = { -1.0e30f, -1, 0 };

typedef struct {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    int scale;
    float glide; /* seconds */
    float *out;
    long double y; /* volts */
} Quantizer;

static long quantize(float sample, int scale)
{
    struct memo *m = &last_conversion;
    long semis, oct, within;
    if (m->in == sample && m->scale == scale)
        return m->note;
    if (!(sample > -1.0f)) sample = -1.0f; /* also catches NaN */
    if (sample > 1.0f) sample = 1.0f;
    semis = lrintf(sample * 10.0f * 12.0f);
    oct = semis >= 0 ? semis / 12 : -((11 - semis) / 12);
    within = semis - oct * 12;
    m->in = sample;
    m->scale = scale;
    m->note = oct * 12 + snap_table[scale][within];
    return m->note;
}

static void SE_CALL q_process(SEModule_base *o, int offset, int count)
{
    Quantizer *q = (Quantizer *)o;
    int scale = (q->scale >= 0 && q->scale < 3) ? q->scale : 0;
    long double k = 1.0L;
    long double y = q->y;
    int i;

    if (q->glide > 0.0f)
        k = 1.0L - expl(-1.0L / ((long double)q->glide * q->rec.sampleRate));
    for (i = 0; i < count; ++i) {
        long double target = (long double)quantize(q->in[offset + i], scale) / 12.0L;
        y += (target - y) * k;
        q->out[offset + i] = (float)(y * 0.1L);
    }
    q->y = y;
}

static void SE_CALL q_event(SEModule_base *o, HostEvent *e) { (void)o; (void)e; }

static int SE_CALL q_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Quantizer *q = (Quantizer *)r->object;
    PinDescription *d = (PinDescription *)ptr;

    switch (op) {
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index > 3) return 0;
        d->flags = 0;
        d->listText = "";
        d->defaultText = "";
        d->direction = index == 3 ? SE_PIN_OUT : SE_PIN_IN;
        if (index == 0) { d->variable = &q->in; d->datatype = SE_DATATYPE_AUDIO; d->name = "Pitch"; d->defaultText = "0"; }
        if (index == 1) { d->variable = &q->scale; d->datatype = SE_DATATYPE_CHOICE; d->name = "Scale";
                          d->defaultText = "1"; d->listText = "Chromatic,Major,Pentatonic"; }
        if (index == 2) { d->variable = &q->glide; d->datatype = SE_DATATYPE_FLOAT; d->name = "Glide"; d->defaultText = "0.0005"; }
        if (index == 3) { d->variable = &q->out; d->datatype = SE_DATATYPE_AUDIO; d->name = "Pitch Out"; }
        return 1;
    case SE_DISPATCH_OPEN:
        q->y = 0.0L;
        last_conversion.scale = -1;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(q);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.quantizer";
    info->name = "Quantizer";
    info->about = "Snaps pitch to a scale.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Quantizer *q;
    if (index != 0 || type != 1) return NULL;
    q = (Quantizer *)calloc(1, sizeof *q);
    if (!q) return NULL;
    last_conversion.scale = -1; /* brings this thread's copy into being */
    q->host = cb;
    q->scale = 1;
    q->glide = 0.0005f;
    q->rec.magic = SE_INSTANCE_MAGIC;
    q->rec.version = SE_INSTANCE_RECORD_VERSION;
    q->rec.hostData = hostData;
    q->rec.object = (SEModule_base *)q;
    q->rec.dispatch = q_dispatch;
    q->rec.process = q_process;
    q->rec.event = q_event;
    q->rec.sampleRate = 44100.0f;
    q->rec.blockSize = 1024;
    return &q->rec;
}
