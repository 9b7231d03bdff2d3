/*
 * Wavetable oscillator. The saw table holds the partials below a quarter
 * of the sample rate (at most 64), so it is built when the instance opens
 * and built again when the rate changes while open. The rebuild runs on a
 * worker thread, on its own stack (the sum over 2048 points is heavy for a
 * host's audio-side stack), and the caller waits for it; the worker tells
 * the host the output is streaming again once the table is there.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define WT_EXPORT __declspec(dllexport)
#else
#include <pthread.h>
#define WT_EXPORT __attribute__((visibility("default")))
#endif

#include "records.h"

#define TABLE 2048
#define PARTIALS 64

enum { PIN_PITCH, PIN_OUT, PIN_TOTAL };

/* phase and inc are counted in cycles, not radians: phase stays in [0, 1) and inc is the step per
   sample. inc depends on both pitch and fs, while table depends on fs alone. */
typedef struct Osc {
    InstanceRecord rec;
    HostCallback host;
    float pitch; /* volts, 1 V/oct above 27.5 Hz */
    float *out;
    float fs;
    /* Tells a rate change whether a table already exists and has to be rebuilt. */
    int opened;
    double phase;
    double inc;
    /* The extra entry repeats the first one, so interpolation at the last point can read k + 1
       without wrapping. */
    float table[TABLE + 1];
} Osc;

static void build_table(Osc *o)
{
    /* The count is based on a 440 Hz tone, which is what the default pitch of 4 V plays. At 44100
       Hz, 11025 / 440 gives 25 partials; the limits below keep it from 1 to 64. */
    int i, k, partials = (int)(o->fs / 4.0f / 440.0f);
    float peak = 0.0f;
    if (partials < 1) partials = 1;
    if (partials > PARTIALS) partials = PARTIALS;
    for (i = 0; i < TABLE; i++) {
        double x = 2.0 * 3.14159265358979 * i / TABLE, s = 0.0;
        for (k = 1; k <= partials; k++)
            s += sin(k * x) / k;
        o->table[i] = (float)s;
        if (fabsf(o->table[i]) > peak)
            peak = fabsf(o->table[i]);
    }
    /* Scales the largest point to 1. At least one partial is always summed, so peak is above zero
       and the division is valid. */
    for (i = 0; i < TABLE; i++)
        o->table[i] /= peak;
    o->table[TABLE] = o->table[0];
}

static void report_streaming(Osc *o)
{
    int clock = o->host(&o->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    /* The clock travels in the pointer argument; going through intptr_t makes the
       integer-to-pointer conversion explicit in size. */
    o->host(&o->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)clock, 0.0f);
}

static void worker_body(Osc *o)
{
    build_table(o);
    report_streaming(o);
}

#ifdef _WIN32
static DWORD WINAPI worker(LPVOID arg)
{
    worker_body((Osc *)arg);
    return 0;
}
static void build_in_background(Osc *o)
{
    HANDLE t = CreateThread(NULL, 0, worker, o, 0, NULL);
    if (!t) {
        /* If no thread can be started, the work is done on the calling thread, so the table is
           still rebuilt before returning. */
        worker_body(o);
        return;
    }
    /* Waiting means the table is complete when the dispatch call returns, and that this caller
       cannot go on to free the instance while the worker uses it. */
    WaitForSingleObject(t, INFINITE);
    /* The thread has ended by now, but its handle stays allocated until closed; skipping this
       would leak one per rebuild. */
    CloseHandle(t);
}
#else
static void *worker(void *arg)
{
    worker_body((Osc *)arg);
    return NULL;
}
static void build_in_background(Osc *o)
{
    pthread_t t;
    if (pthread_create(&t, NULL, worker, o) != 0) {
        worker_body(o);
        return;
    }
    /* Joining both waits for the finished table and releases the thread's resources. */
    pthread_join(t, NULL);
}
#endif

static void retune(Osc *o)
{
    float v = o->pitch;
    /* The negated test sends NaN to -2 V as well. The range -2 to 9 V spans 6.875 Hz to 14080 Hz. */
    if (!(v > -2.0f)) v = -2.0f;
    if (v > 9.0f) v = 9.0f;
    /* Each volt doubles the frequency: 4 V gives 27.5 * 16 = 440 Hz, a step of about 0.00998
       cycles at 44100 Hz. */
    o->inc = 27.5 * pow(2.0, v) / o->fs;
    /* Limiting the step to half a cycle lets osc_process wrap with a single subtraction. */
    if (o->inc > 0.5) o->inc = 0.5;
}

static void SE_CALL osc_process(SEModule_base *obj, int offset, int count)
{
    Osc *o = (Osc *)obj;
    float *out = o->out + offset;
    double ph = o->phase;
    int i;
    for (i = 0; i < count; i++) {
        double pos = ph * TABLE;
        /* phase is below 1, so k is at most 2047 and k + 1 at most 2048, the repeated entry. */
        int k = (int)pos;
        float frac = (float)(pos - k);
        out[i] = 0.5f * (o->table[k] + frac * (o->table[k + 1] - o->table[k]));
        ph += o->inc;
        if (ph >= 1.0)
            ph -= 1.0;
    }
    o->phase = ph;
}

static void SE_CALL osc_event(SEModule_base *obj, HostEvent *e)
{
    if (e->type == SE_EVENT_PIN_STATUS_CHANGE && e->extra == PIN_PITCH)
        retune((Osc *)obj);
}

static int SE_CALL osc_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Osc *o = (Osc *)r->object;
    PinDescription *d = (PinDescription *)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        /* Open builds the table directly on the calling thread; the worker is used only for later
           rate changes. */
        o->phase = 0.0;
        o->opened = 1;
        retune(o);
        build_table(o);
        report_streaming(o);
        return 0;
    case SE_DISPATCH_CLOSE:
        free(o);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        o->fs = opt > 0.0f ? opt : (float)value;
        r->sampleRate = o->fs;
        /* The step is relative to the rate, so it is recomputed to keep the same pitch. */
        retune(o);
        /* Before open there is no table to replace, and open will build one from the fs stored
           here. */
        if (o->opened)
            build_in_background(o);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= PIN_TOTAL)
            return 0;
        d->listText = NULL;
        d->flags = 0;
        if (index == PIN_PITCH) {
            d->variable = &o->pitch;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Pitch";
            d->defaultText = "4";
        } else {
            d->variable = &o->out;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Saw";
            d->defaultText = NULL;
        }
        return 1;
    }
    return 0;
}

WT_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "Hollis Wavetable Saw";
    info->name = "Wavetable Saw";
    info->about = "64-partial band-limited saw";
    info->flags = 0;
    info->version = 1;
    return 1;
}

WT_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Osc *o;
    if (index != 0 || type != 1)
        return NULL;
    o = (Osc *)calloc(1, sizeof *o);
    if (!o)
        return NULL;
    o->host = callback;
    o->fs = 44100.0f;
    o->pitch = 4.0f;
    o->rec.magic = SE_INSTANCE_MAGIC;
    o->rec.version = 1;
    o->rec.hostData = hostData;
    o->rec.object = (SEModule_base *)o;
    o->rec.dispatch = osc_dispatch;
    o->rec.process = osc_process;
    o->rec.event = osc_event;
    o->rec.sampleRate = 44100.0f;
    o->rec.blockSize = 1024;
    /* Gives inc a valid value from the default pitch and rate, though the table stays all zeros
       until open. */
    retune(o);
    return &o->rec;
}
