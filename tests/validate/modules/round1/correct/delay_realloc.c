/*
 * Feedback delay, up to two seconds.
 *
 * Style: C built with clang -O1.  The delay line grows with realloc() at Open,
 * doubling until it holds two seconds at the larger of the current rate and
 * 192 kHz; it is never resized while running (at higher rates the longest
 * delay shrinks instead).  Feedback is set in dB and turned into a gain with
 * the C runtime's powf.  The Windows build exports through a .def file.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

enum { P_IN, P_TIME, P_FEEDBACK, P_MIX, P_OUT, P_COUNT };

/* The instance and its pin variables sit in one calloc block, while the delay line is a separate
   allocation owned through line. The line is a ring: write walks from 0 to cap - 1 and wraps. */
struct delay {
    InstanceRecord rec;
    HostCallback host;
    float *in, *out;
    float time_s, feedback_db, mix;

    float *line;
    size_t cap;   /* samples in line */
    size_t write; /* next write position */
    float cached_db, fb_gain;
};

/* Clamps v to the range from lo to hi and replaces NaN by dflt. */
static float finite_or(float v, float lo, float hi, float dflt)
{
    /* Only NaN and values below lo fail this test. NaN is the one value that differs from itself,
       so it gets dflt and the others get lo. */
    if (!(v >= lo)) return v > hi ? hi : (v == v ? lo : dflt);
    return v > hi ? hi : v;
}

static void SE_CALL delay_process(SEModule_base *obj, int offset, int count)
{
    struct delay *d = (struct delay *)obj;
    float rate = d->rec.sampleRate > 0.0f ? d->rec.sampleRate : 44100.0f;
    float t = finite_or(d->time_s, 0.0f, 2.0f, 0.25f);
    /* The ceiling of -0.5 dB keeps the feedback gain at about 0.944, below 1, so repeats always
       die away. */
    float db = finite_or(d->feedback_db, -120.0f, -0.5f, -6.0f);
    float mix = finite_or(d->mix, 0.0f, 1.0f, 0.5f);
    size_t lag;
    int i;

    if (count <= 0) return;
    if (d->line == NULL || d->cap < 2) { /* Open could not get memory: pass through */
        for (i = offset; i < offset + count; i++) d->out[i] = d->in[i] * (1.0f - mix);
        return;
    }
    /* powf runs only when the clamped setting has moved: -6 dB gives a gain of about 0.501. */
    if (db != d->cached_db) {
        d->cached_db = db;
        d->fb_gain = powf(10.0f, db / 20.0f);
    }
    /* Rounds to the nearest sample: 0.25 s at 44100 Hz is 11025. */
    lag = (size_t)(t * rate + 0.5f);
    if (lag < 1) lag = 1;
    /* A lag beyond the line would put the read index below out of range. This limit also shortens
       the delay if the rate was raised after Open. */
    if (lag > d->cap - 1) lag = d->cap - 1;

    for (i = offset; i < offset + count; i++) {
        /* The indices are unsigned, so the wrap is chosen before subtracting. With write 10, lag
           100 and cap 524288 the read position is 524198. */
        size_t r = d->write >= lag ? d->write - lag : d->write + d->cap - lag;
        float x = d->in[i];
        float y = d->line[r];
        if (x > 1000.0f) x = 1000.0f; else if (x < -1000.0f) x = -1000.0f;
        /* The clamped input and a gain below 1 keep the stored values bounded, at roughly 17900. y
           was read before this write, so it is the sample from lag steps ago. */
        d->line[d->write] = x + y * d->fb_gain;
        if (++d->write == d->cap) d->write = 0;
        d->out[i] = x * (1.0f - mix) + y * mix;
    }
}

static void SE_CALL delay_event(SEModule_base *obj, HostEvent *ev)
{
    (void)obj;
    (void)ev;
}

/* Called from Open only, since it may move the line and always erases it. */
static void grow_line(struct delay *d)
{
    float rate = d->rec.sampleRate > 192000.0f ? d->rec.sampleRate : 192000.0f;
    /* At 192 kHz or less this asks for 384002 samples, and doubling from 4096 ends at 524288. */
    size_t need = (size_t)(2.0f * rate) + 2;
    size_t cap = d->cap ? d->cap : 4096;
    while (cap < need) cap *= 2;
    if (cap != d->cap) {
        /* The result goes into a separate pointer because a failed realloc leaves the old block
           valid; line and cap then still match. */
        float *p = (float *)realloc(d->line, cap * sizeof(float));
        if (p) {
            d->line = p;
            d->cap = cap;
        }
    }
    /* Clears the whole line, since realloc leaves added memory uninitialised and a reopened delay
       would otherwise replay old echoes. */
    if (d->line) memset(d->line, 0, d->cap * sizeof(float));
    d->write = 0;
}

static int describe(struct delay *d, int i, PinDescription *pd)
{
    static const char *names[P_COUNT] = {"Input", "Time", "Feedback", "Mix", "Output"};
    static const char *defaults[P_COUNT] = {"0", "0.25", "-6", "0.5", "0"};
    if (pd == NULL || i < 0 || i >= P_COUNT) return 0;
    pd->name = names[i];
    pd->defaultText = defaults[i];
    pd->listText = "";
    pd->flags = 0;
    pd->direction = i == P_OUT ? SE_PIN_OUT : SE_PIN_IN;
    pd->datatype = (i == P_IN || i == P_OUT) ? SE_DATATYPE_AUDIO : SE_DATATYPE_FLOAT;
    switch (i) {
    case P_IN: pd->variable = &d->in; break;
    case P_TIME: pd->variable = &d->time_s; break;
    case P_FEEDBACK: pd->variable = &d->feedback_db; break;
    case P_MIX: pd->variable = &d->mix; break;
    /* The range check above leaves only P_OUT for this case. */
    default: pd->variable = &d->out; break;
    }
    return 1;
}

static int SE_CALL delay_dispatch(InstanceRecord *rec, int op, int index, int value, void *ptr, float opt)
{
    struct delay *d = (struct delay *)rec->object;
    switch (op) {
    case SE_DISPATCH_OPEN:
        grow_line(d);
        return 0;
    case SE_DISPATCH_CLOSE:
        /* The line goes first because its pointer lives in the struct. If Open never ran it is
           null, which free accepts. */
        free(d->line);
        free(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) rec->sampleRate = opt;
        else if (value > 0) rec->sampleRate = (float)value;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(d, index, (PinDescription *)ptr);
    }
    return 0;
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (!info) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.delay.realloc";
    info->name = "Feedback Delay";
    info->about = "Up to two seconds of delay with feedback in dB and a dry/wet mix.";
    info->flags = 0;
    return 1;
}

InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    struct delay *d;
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory gives a null line and a cap of 0, which grow_line takes as nothing allocated
       yet. */
    d = (struct delay *)calloc(1, sizeof *d);
    if (!d) return NULL;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base *)d;
    d->rec.dispatch = delay_dispatch;
    d->rec.process = delay_process;
    d->rec.event = delay_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->host = callback;
    d->cached_db = 1.0f; /* forces the first powf */
    return &d->rec;
}
