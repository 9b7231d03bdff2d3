/*
 * Shape LFO: a table-driven LFO whose table (sine, triangle, saw, square,
 * softened) is built on a worker thread when the instance opens, so that
 * Open returns at once. The output streams once the table is ready.
 *
 * FIXTURE FAULT (thread_calls_host): the worker thread itself tells the
 * host that the output streams, calling the host's callback (GetSampleClock
 * and SetPinStatus) from its own thread, between the host's calls into the
 * instance.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
#define MODULE_EXPORT __declspec(dllexport)
#else
#include <pthread.h>
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

#define TABLE_SIZE 4096

enum { PIN_RATE, PIN_SHAPE, PIN_OUT };

/* The instance is shared by the host's calls and the worker: the worker fills table and raises
   tableReady, while lfo_process reads both and alone advances phase. It must therefore outlive the
   worker. */
typedef struct ShapeLfo {
    InstanceRecord rec;
    HostCallback host;
    float rate;
    int32_t shape;
    float *out;
    float sampleRate;
    float table[TABLE_SIZE];
    /* Zero while the table is being built, during which lfo_process writes silence. */
    volatile int tableReady;
    double phase;
    /* Tells whether worker holds a thread still to be joined, since a pthread_t has no portable
       null value. */
    int workerRunning;
#if defined(_WIN32)
    HANDLE worker;
#else
    pthread_t worker;
#endif
} ShapeLfo;

/* Fills one cycle of the chosen shape. The shape is read nowhere else, so a change made after the
   build is heard only after the next Open. */
static void build_table(ShapeLfo *l)
{
    for (int i = 0; i < TABLE_SIZE; i++) {
        double p = (double)i / TABLE_SIZE;
        double v;
        switch (l->shape) {
        /* Rises from -1 at p = 0 through 0 at 0.25 to 1 at 0.5, then falls back. Unlike the sine,
           it starts at its lowest point. */
        case 1: v = p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p; break;
        case 2: v = 2.0 * p - 1.0; break;
        /* The factor 8 drives the sine deep into tanh, which gives flat tops near 1 and -1 with
           rounded edges instead of jumps. */
        case 3: v = tanh(8.0 * sin(6.283185307179586 * p)); break;
        /* Shape 0 and any value outside the list give a sine. */
        default: v = sin(6.283185307179586 * p); break;
        }
        l->table[i] = (float)v;
    }
}

#if defined(_WIN32)
static DWORD WINAPI worker_main(LPVOID arg)
#else
static void *worker_main(void *arg)
#endif
{
    ShapeLfo *l = (ShapeLfo *)arg;
    build_table(l);
    /* Raised only after the last entry is written, because a nonzero flag sends lfo_process to the
       table. */
    l->tableReady = 1;
    int32_t now = l->host(&l->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    l->host(&l->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)now, 0.0f);
    return 0;
}

static void start_worker(ShapeLfo *l)
{
    /* Must be cleared before the thread starts; done later, it could wipe out the flag of a worker
       that had already finished. If no thread can be created it stays 0 and the output stays
       silent. */
    l->tableReady = 0;
#if defined(_WIN32)
    l->worker = CreateThread(NULL, 0, worker_main, l, 0, NULL);
    l->workerRunning = l->worker != NULL;
#else
    l->workerRunning = pthread_create(&l->worker, NULL, worker_main, l) == 0;
#endif
}

static void join_worker(ShapeLfo *l)
{
    if (!l->workerRunning)
        return;
#if defined(_WIN32)
    WaitForSingleObject(l->worker, INFINITE);
    CloseHandle(l->worker);
#else
    pthread_join(l->worker, NULL);
#endif
    l->workerRunning = 0;
}

static void SE_CALL lfo_process(SEModule_base *object, int offset, int count)
{
    ShapeLfo *l = (ShapeLfo *)object;
    /* The phase doesn't advance during the silence, so the wave begins at the start of its cycle
       once the table is ready. */
    if (!l->tableReady) {
        for (int i = offset; i < offset + count; i++)
            l->out[i] = 0.0f;
        return;
    }
    /* Cycles per sample: 1 Hz at 44100 Hz is about 0.0000227. */
    const double inc = l->rate / l->sampleRate;
    for (int i = offset; i < offset + count; i++) {
        /* A phase of 0.25 picks entry 1024, without interpolation. The mask works because
           TABLE_SIZE is a power of two, and it turns an index of 4096 into 0. */
        l->out[i] = l->table[(int)(l->phase * TABLE_SIZE) & (TABLE_SIZE - 1)];
        l->phase += inc;
        /* Floor also wraps a negative rate: -0.1 becomes 0.9. */
        l->phase -= floor(l->phase);
    }
}

static void SE_CALL lfo_event(SEModule_base *object, HostEvent *ev)
{
    (void)object;
    (void)ev;
}

static int SE_CALL lfo_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    ShapeLfo *l = (ShapeLfo *)rec->object;
    PinDescription *d = (PinDescription *)ptr;
    (void)value;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* A repeated Open waits for the earlier worker first, so two threads never fill the same
           table and no thread handle is lost. */
        join_worker(l);
        l->phase = 0.0;
        start_worker(l);
        return 1;
    case SE_DISPATCH_CLOSE:
        /* The worker writes into this block, so it has to end before the memory is freed. */
        join_worker(l);
        free(l);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f)
            l->sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        switch (index) {
        case PIN_RATE:
            d->variable = &l->rate; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Rate"; d->defaultText = "1.0"; d->listText = ""; break;
        case PIN_SHAPE:
            d->variable = &l->shape; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_CHOICE;
            d->name = "Shape"; d->defaultText = "0"; d->listText = "Sine,Triangle,Saw,Square"; break;
        case PIN_OUT:
            d->variable = &l->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = "0"; d->listText = ""; break;
        default:
            return 0;
        }
        d->flags = 0;
        return 1;
    default:
        return 0;
    }
}

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.shapelfo";
    info->name = "Shape LFO";
    info->about = "LFO with selectable shape.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    ShapeLfo *l = (ShapeLfo *)calloc(1, sizeof *l);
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
    l->sampleRate = 44100.0f;
    return &l->rec;
}
