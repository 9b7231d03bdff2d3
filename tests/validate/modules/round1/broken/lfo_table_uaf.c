/*
 * Wavetable LFO: all instances read one shared sine table, built by the
 * first instance and released when the last one closes.
 *
 * FIXTURE FAULT (lfo_table_uaf): the last Close frees the table but leaves
 * `tableReady` set, so an instance made after that reads the freed table
 * (use after free) and outputs whatever the memory now holds.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

#define TABLE_SIZE 2048

enum { PIN_RATE, PIN_LEVEL, PIN_OUT };

static float *sineTable;
static int tableReady;
/* Counts opened instances, not made ones: lfo_dispatch takes a share at the first Open. */
static int tableUsers;

static void acquire_table(void)
{
    if (!tableReady) {
        /* The extra entry repeats the start of the cycle, so that reading t[k + 1] at k = 2047
           stays inside the table and interpolates towards the wrap point. */
        sineTable = (float *)malloc(sizeof(float) * (TABLE_SIZE + 1));
        /* One full sine cycle over 2048 steps: entry 512 is a quarter turn and holds 1, entry 1536
           holds -1. */
        for (int i = 0; i <= TABLE_SIZE; i++)
            sineTable[i] = (float)sin(6.283185307179586 * i / TABLE_SIZE);
        tableReady = 1;
    }
    tableUsers++;
}

static void release_table(void)
{
    if (--tableUsers == 0)
        free(sineTable);
}

typedef struct WaveLfo {
    InstanceRecord rec;
    HostCallback host;
    float rate;
    float level;
    float *out;
    /* The rate lfo_process divides by; it is separate from the field of the same name in rec. */
    float sampleRate;
    float phase; /* 0 .. TABLE_SIZE */
    int opened;
} WaveLfo;

static void SE_CALL lfo_process(SEModule_base *object, int offset, int count)
{
    WaveLfo *l = (WaveLfo *)object;
    /* Table entries to advance per sample. A rate of 1 at 44100 gives 2048 / 44100, about 0.046,
       so one cycle takes 44100 samples. */
    const float inc = l->rate * TABLE_SIZE / l->sampleRate;
    const float *t = sineTable;
    for (int i = offset; i < offset + count; i++) {
        /* Splits the phase into an entry and a fraction for linear interpolation. Phase 10.25
           gives k = 10 and frac = 0.25, a quarter of the way from t[10] to t[11]. */
        int k = (int)l->phase;
        float frac = l->phase - (float)k;
        l->out[i] = l->level * (t[k] + frac * (t[k + 1] - t[k]));
        l->phase += inc;
        /* A loop and not a single test, because a rate above the sample rate makes inc larger than
           the table. Subtracting keeps the fraction past the end, so the wrap does not shift the
           pitch, and the phase carries on into the next call. */
        while (l->phase >= TABLE_SIZE)
            l->phase -= TABLE_SIZE;
    }
}

/* Nothing to pass on here, since the output has been declared streaming at Open and has no audio
   input to follow. */
static void SE_CALL lfo_event(SEModule_base *object, HostEvent *ev)
{
    (void)object;
    (void)ev;
}

static int SE_CALL lfo_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    WaveLfo *l = (WaveLfo *)rec->object;
    (void)value;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* A second Open must not count the same instance twice, as Close gives back only one
           share. The phase is still restarted each time. */
        if (!l->opened) {
            acquire_table();
            l->opened = 1;
        }
        l->phase = 0.0f;
        /* The inner host call fetches the current sample clock, which the outer one passes on as
           the time of the status change. */
        l->host(&l->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING,
                (void *)(intptr_t)l->host(&l->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f), 0.0f);
        return 1;
    case SE_DISPATCH_CLOSE:
        /* An instance closed without ever being opened holds no share to give back. */
        if (l->opened)
            release_table();
        free(l);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The rate is a divisor in lfo_process, so zero or negative values are ignored and the
           previous rate stays, though the call still answers 1. */
        if (opt > 0.0f)
            l->sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription *d = (PinDescription *)ptr;
        if (index == PIN_RATE) {
            d->variable = &l->rate; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Rate"; d->defaultText = "1.0";
        } else if (index == PIN_LEVEL) {
            d->variable = &l->level; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Level"; d->defaultText = "1.0";
        } else if (index == PIN_OUT) {
            d->variable = &l->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = "0";
        } else {
            return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    }
    default:
        return 0;
    }
}

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.wavelfo";
    info->name = "Wavetable LFO";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    WaveLfo *l = (WaveLfo *)calloc(1, sizeof *l);
    if (!l)
        return NULL;
    l->rec.magic = SE_INSTANCE_MAGIC;
    l->rec.version = SE_INSTANCE_RECORD_VERSION;
    l->rec.hostData = hostData;
    l->rec.object = (SEModule_base *)l;
    l->rec.dispatch = lfo_dispatch;
    l->rec.process = lfo_process;
    l->rec.event = lfo_event;
    l->rec.sampleRate = 44100.0f;
    l->rec.blockSize = 1024;
    l->host = callback;
    l->rate = 1.0f;
    l->level = 1.0f;
    /* Gives lfo_process a usable divisor even if no sample rate is ever sent. */
    l->sampleRate = 44100.0f;
    return &l->rec;
}
