/* Tempo clock: a gate output that goes high for the first half of every beat.
 * A timer thread of the module keeps the beat and tells the host each time the
 * output changes, so the host need not poll the module.
 *
 * Fixture fault: the timer thread sends SetPinStatus on its own, from a
 * thread of the module's and between the host's calls, instead of from
 * inside a call the host makes into the instance.
 */
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <pthread.h>
#include <time.h>
#define EXPORT __attribute__((visibility("default")))
#endif

enum { TC_BPM, TC_OUT, TC_PINS };

typedef struct TempoClock {
    InstanceRecord rec;
    HostCallback host;
    float bpm;
    float* out;
    volatile int running;
    volatile int level;
    double phase;
#ifdef _WIN32
    HANDLE thread;
#else
    pthread_t thread;
#endif
    int has_thread;
} TempoClock;

static void tick_sleep_ms(int ms)
{
#ifdef _WIN32
    Sleep(ms);
#else
    struct timespec ts = {0, ms * 1000000L};
    nanosleep(&ts, NULL);
#endif
}

/* Timer thread: flips the gate on every half beat and tells the host. */
#ifdef _WIN32
static DWORD WINAPI timer_main(LPVOID arg)
#else
static void* timer_main(void* arg)
#endif
{
    TempoClock* t = (TempoClock*)arg;
    int elapsed = 0;
    while (t->running) {
        tick_sleep_ms(5);
        elapsed += 5;
        float bpm = t->bpm < 1.0f ? 1.0f : t->bpm;
        int half_beat_ms = (int)(30000.0f / bpm);
        if (elapsed >= half_beat_ms) {
            elapsed = 0;
            t->level = !t->level;
            int clock = t->host(&t->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
            t->host(&t->rec, SE_REQUEST_SET_PIN_STATUS, TC_OUT, SE_PIN_STATUS_CHANGED, (void*)(intptr_t)clock, 0.0f);
        }
    }
#ifdef _WIN32
    return 0;
#else
    return NULL;
#endif
}

static void stop_timer(TempoClock* t)
{
    if (!t->has_thread)
        return;
    t->running = 0;
#ifdef _WIN32
    WaitForSingleObject(t->thread, INFINITE);
    CloseHandle(t->thread);
#else
    pthread_join(t->thread, NULL);
#endif
    t->has_thread = 0;
}

static void start_timer(TempoClock* t)
{
    stop_timer(t);
    t->running = 1;
#ifdef _WIN32
    t->thread = CreateThread(NULL, 0, timer_main, t, 0, NULL);
    t->has_thread = t->thread != NULL;
#else
    t->has_thread = pthread_create(&t->thread, NULL, timer_main, t) == 0;
#endif
}

static void SE_CALL tc_process(SEModule_base* obj, int offset, int count)
{
    TempoClock* t = (TempoClock*)obj;
    float v = t->level ? 0.5f : 0.0f;
    for (int i = offset; i < offset + count; i++)
        t->out[i] = v;
}

static void SE_CALL tc_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL tc_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    TempoClock* t = (TempoClock*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        t->level = 0;
        start_timer(t);
        return 0;
    case SE_DISPATCH_CLOSE:
        stop_timer(t);
        free(t);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (index == TC_BPM) {
            d->variable = &t->bpm; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Tempo (BPM)"; d->defaultText = "120";
        } else if (index == TC_OUT) {
            d->variable = &t->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Gate"; d->defaultText = "";
        } else {
            return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "elmstead.tempoclock";
    info->name = "Tempo Clock";
    info->about = "Free-running beat clock";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    TempoClock* t = (TempoClock*)calloc(1, sizeof(TempoClock));
    if (!t)
        return NULL;
    t->rec.magic = SE_INSTANCE_MAGIC;
    t->rec.version = SE_INSTANCE_RECORD_VERSION;
    t->rec.hostData = hostData;
    t->rec.object = (SEModule_base*)t;
    t->rec.dispatch = tc_dispatch;
    t->rec.process = tc_process;
    t->rec.event = tc_event;
    t->rec.sampleRate = 44100.0f;
    t->rec.blockSize = 1024;
    t->host = callback;
    t->bpm = 120.0f;
    return &t->rec;
}
