/*
 * Oscillator with four shapes, one process function per shape. The shape
 * choice is looked at in Open, in every event and at the start of every
 * process call; when it differs from the installed function the matching one
 * is installed and the host told at once.
 *
 * All of the arithmetic is extended precision (long double): the phase is
 * kept in extended precision between calls as well, so a block computes the
 * same samples however it is cut. The "Soft" shape reads a table shared by
 * every instance, built once under a lock by the first makeModule.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
/* Must come before windows.h, which declares the SRW lock functions only for targets from Windows
   Vista on. */
#define _WIN32_WINNT 0x0600
#include <windows.h>
#define EXPORT __declspec(dllexport)
/* Statically initialised, like the mutex in the other branch, so the first makeModule can take the
   lock with no set-up call before it. */
static SRWLOCK tableLock = SRWLOCK_INIT;
#define TABLE_LOCK() AcquireSRWLockExclusive(&tableLock)
#define TABLE_UNLOCK() ReleaseSRWLockExclusive(&tableLock)
#else
#include <pthread.h>
#define EXPORT __attribute__((visibility("default")))
static pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
#define TABLE_LOCK() pthread_mutex_lock(&tableLock)
#define TABLE_UNLOCK() pthread_mutex_unlock(&tableLock)
#endif

#include "records.h"

enum { PIN_PITCH, PIN_SHAPE, PIN_TUNE, PIN_OUT, PIN_TOTAL };
enum { SHAPE_SINE, SHAPE_TRIANGLE, SHAPE_SAW, SHAPE_SOFT, SHAPE_COUNT };

#define TABLE_SIZE 2048
/* One entry more than the cycle has steps: interpolation from entry 2047 reads entry 2048, which
   closes the cycle at the level of entry 0, within rounding. */
static float softTable[TABLE_SIZE + 1];
static volatile int softReady;

typedef struct Osc {
    InstanceRecord record;
    HostCallback host;
    int opened;
    int installedShape;
    long double phase;
    long double rate;
    /* pin variables */
    float* pitch;
    int32_t shape;
    float tune;
    float* out;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
} Osc;

static void SE_CALL processSine(SEModule_base*, int, int);
static void SE_CALL processTriangle(SEModule_base*, int, int);
static void SE_CALL processSaw(SEModule_base*, int, int);
static void SE_CALL processSoft(SEModule_base*, int, int);
/* Indexed by the clamped shape, so the order must match the shape enum and the list text of the
   Shape pin. */
static ProcessFunction const byShape[SHAPE_COUNT] = {processSine, processTriangle, processSaw, processSoft};

static void buildTable(void)
{
    /* softReady is tested under the lock, so a second thread waits until the table is whole
       instead of using it half filled. Dividing by tanh(2.5) brings the peak to 1: at i = 512 the
       sine is 1 and so is the entry. */
    TABLE_LOCK();
    if (!softReady) {
        double norm = tanh(2.5);
        for (int i = 0; i <= TABLE_SIZE; ++i)
            softTable[i] = (float)(tanh(2.5 * sin(6.283185307179586 * i / TABLE_SIZE)) / norm);
        softReady = 1;
    }
    TABLE_UNLOCK();
}

static int wantedShape(const Osc* o)
{
    /* Choices out of range go to the nearest shape, -1 to the sine and 9 to the soft one, which
       keeps the index into byShape valid. */
    int s = o->shape;
    return s < 0 ? 0 : (s >= SHAPE_COUNT ? SHAPE_COUNT - 1 : s);
}

/* Installs the function of the current choice; 1 when it changed. */
static int follow(Osc* o)
{
    int want = wantedShape(o);
    if (want == o->installedShape) return 0;
    /* Both fields are set before the host is called, so a host that asks for the process function
       from inside the request gets the new one, and a repeated follow finds nothing to do. */
    o->installedShape = want;
    o->record.process = byShape[want];
    o->host(&o->record, SE_REQUEST_PROCESS_FUNCTION_CHANGED, 0, 0, 0, 0.0f);
    return 1;
}

static long double increment(const Osc* o, float sample)
{
    /* Ten times the sample counts octaves above 261.6 Hz, and tune adds semitones: sample 0.1 and
       tune 12 give v = 2, about 1046.5 Hz. NaN is replaced first because it would slip through the
       clamps below and then stay in the phase. */
    long double v = (sample == sample) ? (long double)sample * 10.0L : 0.0L;
    long double t = (o->tune == o->tune) ? (long double)o->tune : 0.0L;
    if (t < -48.0L) t = -48.0L;
    if (t > 48.0L) t = 48.0L;
    v += t / 12.0L;
    if (v < -8.0L) v = -8.0L;
    if (v > 6.0L) v = 6.0L;
    long double f = 261.6255653005986L * exp2l(v);
    long double top = 0.45L * o->rate;
    /* Caps the step at 0.45 of a cycle per sample. The octave limit already stops at about 16744
       Hz, so this cap matters at sample rates below about 37.2 kHz. */
    if (f > top) f = top;
    return f / o->rate;
}

static inline long double wave(int shape, long double p)
{
    switch (shape) {
    case SHAPE_SINE:
        return sinl(6.283185307179586476925L * p);
    case SHAPE_TRIANGLE:
        return p < 0.5L ? 4.0L * p - 1.0L : 3.0L - 4.0L * p;
    case SHAPE_SAW:
        return 2.0L * p - 1.0L;
    default: {
        long double x = p * TABLE_SIZE;
        int i = (int)x;
        /* At p = 1 the index would be 2048 and i + 1 would leave the table. Held at 2047, f
           becomes 1 and the result is the last entry. */
        if (i >= TABLE_SIZE) i = TABLE_SIZE - 1;
        long double f = x - i;
        return softTable[i] + (softTable[i + 1] - softTable[i]) * f;
    }
    }
}

static inline void run(Osc* o, int shape, int offset, int count)
{
    if (count <= 0 || !o->pitch || !o->out) return;
    const float* pitch = o->pitch + offset;
    float* out = o->out + offset;
    long double p = o->phase;
    for (int i = 0; i < count; ++i) {
        out[i] = (float)(0.5L * wave(shape, p));
        p += increment(o, pitch[i]);
        /* Keeps the phase in 0..1, as wave expects. With the step capped at 0.45, one cycle at
           most comes off: 0.8 + 0.45 = 1.25 becomes 0.25. */
        if (p >= 1.0L) p -= floorl(p);
    }
    o->phase = p;
}

/* When follow installs another function, the same samples are passed to it at once and this one
   draws nothing. The new function calls follow as well, finds the choice already installed and
   goes on to run, so no sample is drawn twice. */
#define SHAPE_ENTRY(fn, shape)                                                  \
    static void SE_CALL fn(SEModule_base* object, int offset, int count)        \
    {                                                                           \
        Osc* o = (Osc*)object;                                                  \
        if (follow(o)) {                                                        \
            o->record.process(object, offset, count);                           \
            return;                                                             \
        }                                                                       \
        run(o, shape, offset, count);                                           \
    }
SHAPE_ENTRY(processSine, SHAPE_SINE)
SHAPE_ENTRY(processTriangle, SHAPE_TRIANGLE)
SHAPE_ENTRY(processSaw, SHAPE_SAW)
SHAPE_ENTRY(processSoft, SHAPE_SOFT)

static void SE_CALL oscEvent(SEModule_base* object, HostEvent* event)
{
    Osc* o = (Osc*)object;
    (void)event;
    /* Before Open the choice is left for Open to pick up, so an early event sends the host no
       request. */
    if (o->opened) follow(o);
}

static int SE_CALL oscDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Osc* o = (Osc*)r->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        o->opened = 1;
        o->phase = 0.0L;
        follow(o);
        return 1;
    case SE_DISPATCH_CLOSE:
        free(o);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The float rate is preferred and the integer is the fallback: opt 0 with value 48000 sets
           48000. NaN fails both comparisons, and when neither number is in range the old rate
           stays, so increment has no zero to divide by. */
        if (opt > 0.0f && opt < 1e7f) o->rate = opt;
        else if (value > 0 && value < 10000000) o->rate = value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription* d = (PinDescription*)ptr;
        if (!d || index < 0 || index >= PIN_TOTAL) return 0;
        d->flags = 0;
        d->listText = NULL;
        d->defaultText = NULL;
        d->direction = SE_PIN_IN;
        switch (index) {
        case PIN_PITCH:
            d->variable = &o->pitch;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Pitch";
            d->defaultText = "0";
            break;
        case PIN_SHAPE:
            d->variable = &o->shape;
            d->datatype = SE_DATATYPE_CHOICE;
            d->name = "Shape";
            d->defaultText = "0";
            d->listText = "Sine,Triangle,Saw,Soft";
            break;
        case PIN_TUNE:
            d->variable = &o->tune;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Tune";
            d->defaultText = "0";
            break;
        default:
            d->variable = &o->out;
            d->datatype = SE_DATATYPE_AUDIO;
            d->direction = SE_PIN_OUT;
            d->name = "Out";
            break;
        }
        return 1;
    }
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO: {
        ProcessFunctionInfo* info = ptr ? (ProcessFunctionInfo*)ptr : &o->info;
        o->installed.function = r->process;
        o->installed.word1 = o->installedShape;
        o->installed.word2 = 0;
        o->installed.word3 = 0;
        info->one = 1;
        info->recordSize = 16;
        info->current = &o->installed;
        info->zero = 0;
        return (int)(intptr_t)info;
    }
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.wavetable-osc";
    info->name = "Shape Oscillator";
    info->about = "Sine, triangle, saw and soft-clipped sine";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    buildTable();
    Osc* o = (Osc*)calloc(1, sizeof(Osc));
    if (!o) return NULL;
    o->host = callback;
    o->rate = 44100.0L;
    /* Must agree with the processSine installed below: follow compares against this field, and a
       mismatch would leave the wrong function in place. */
    o->installedShape = SHAPE_SINE;
    o->record.magic = SE_INSTANCE_MAGIC;
    o->record.version = SE_INSTANCE_RECORD_VERSION;
    o->record.hostData = hostData;
    o->record.object = (SEModule_base*)o;
    o->record.dispatch = oscDispatch;
    o->record.process = processSine;
    o->record.event = oscEvent;
    o->record.sampleRate = 44100.0f;
    o->record.blockSize = 1024;
    return &o->record;
}
