/*
 * Clock divider. Counts rising edges (1 V) of the clock input; Divide (int)
 * sets N, Width (byte, percent of N) the share of each group the output
 * stays high, Mode (choice) divides or toggles every N edges. A Reset edge
 * restarts the count. Outputs: the divided clock (audio) and the position
 * within the group (int).
 *
 * Thread-local storage: every thread that calls in keeps its own nesting
 * depth for dispatch (a re-entrant dispatch is refused), and, where the
 * compiler's TLS is static (Linux, initial-exec), its own scratch block
 * through which process writes.
 *
 * Each open instance keeps a watchdog thread of its own, parked on a
 * semaphore until Close wakes it; Open gives it a moment to park.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
/* Turns a clock signal into a slower one by counting rising edges modulo N, and reports output and
   position changes to the host with the sample they happen on. divider_process counts in chunks of
   up to 64 samples and keeps its state in Divider, so edges are recognised across calls. It reads
   Divide, Width and Mode afresh each time, so events need no handling. divider_dispatch guards
   dispatch_body with the per-thread depth; Open resets the counting and starts the watchdog, and
   Close stops it before freeing the instance. */
#define EXPORT __declspec(dllexport)
typedef HANDLE Thread;
typedef HANDLE Wake;
#define TLS __thread
#else
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#define EXPORT __attribute__((visibility("default")))
typedef pthread_t Thread;
typedef sem_t Wake;
#define TLS __thread __attribute__((tls_model("initial-exec")))
#define SCRATCH_IN_TLS 1
#endif

enum { P_CLOCK, P_RESET, P_DIV, P_WIDTH, P_MODE, P_OUT, P_POS, P_COUNT };
#define CHUNK 64

static TLS int tls_dispatch_depth;
#ifdef SCRATCH_IN_TLS
static TLS float tls_scratch[CHUNK];
#endif

typedef struct Divider {
    /* Has to stay the first member: divider_dispatch casts the record pointer to Divider. */
    InstanceRecord rec;
    HostCallback host;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
    float* clock;
    float* reset;
    int32_t divide;
    uint8_t width;
    int16_t mode;
    float* out;
    int32_t pos_out;
    int count;
    int toggle;
    int clock_high;
    int reset_high;
    /* Last output level, or -1 when none has been produced since Open, which makes the first
       sample report. */
    int level;
    int pins;
    int has_thread;
    volatile int stop;
    Thread watchdog;
    Wake wake;
} Divider;

#if defined(_WIN32)
static DWORD WINAPI watchdog_main(LPVOID p)
{
    Divider* d = (Divider*)p;
    while (!d->stop) WaitForSingleObject(d->wake, INFINITE);
    return 0;
}
static void watchdog_start(Divider* d)
{
    d->stop = 0;
    /* Auto-reset and initially unsignalled, so a SetEvent made before the thread waits is kept
       until it does. */
    d->wake = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (!d->wake) return;
    d->watchdog = CreateThread(NULL, 0, watchdog_main, d, 0, NULL);
    /* Open still succeeds without a watchdog: has_thread stays 0 and watchdog_stop then has
       nothing to undo. */
    if (!d->watchdog) {
        CloseHandle(d->wake);
        return;
    }
    d->has_thread = 1;
    Sleep(2);
}
static void watchdog_stop(Divider* d)
{
    if (!d->has_thread) return;
    /* stop is set before the wake-up, or the thread could see 0 and wait again. The handles are
       closed only once the thread has ended. */
    d->stop = 1;
    SetEvent(d->wake);
    WaitForSingleObject(d->watchdog, INFINITE);
    CloseHandle(d->watchdog);
    CloseHandle(d->wake);
    d->has_thread = 0;
}
#else
/* sem_wait can return early when a signal interrupts it, so the loop tests stop each time. */
static void* watchdog_main(void* p)
{
    Divider* d = (Divider*)p;
    while (!d->stop) sem_wait(&d->wake);
    return NULL;
}
static void watchdog_start(Divider* d)
{
    d->stop = 0;
    if (sem_init(&d->wake, 0, 0) != 0) return;
    if (pthread_create(&d->watchdog, NULL, watchdog_main, d) != 0) {
        sem_destroy(&d->wake);
        return;
    }
    d->has_thread = 1;
    struct timespec ts = {0, 2000000};
    nanosleep(&ts, NULL);
}
static void watchdog_stop(Divider* d)
{
    if (!d->has_thread) return;
    d->stop = 1;
    /* The post is counted, so it is not lost if the thread has not reached sem_wait yet. Joining
       comes before sem_destroy because the thread uses the semaphore until it ends. */
    sem_post(&d->wake);
    pthread_join(d->watchdog, NULL);
    sem_destroy(&d->wake);
    d->has_thread = 0;
}
#endif

static void report(Divider* d, int pin, int status, uint32_t clock)
{
    /* pins is the host's count from Open, so a pin beyond it is not reported, and nothing is
       reported before Open. */
    if (pin < d->pins) d->host(&d->rec, SE_REQUEST_SET_PIN_STATUS, pin, status, (void*)(intptr_t)(int32_t)clock, 0.0f);
}

static void SE_CALL divider_process(SEModule_base* obj, int offset, int count)
{
    Divider* d = (Divider*)obj;
    if (count <= 0) return;
    uint32_t clk = (uint32_t)d->host(&d->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    int n = d->divide;
    if (n < 1) n = 1;
    if (n > 64) n = 64;
    int w = d->width;
    if (w < 1) w = 1;
    if (w > 99) w = 99;
    /* Integer division rounds down: N = 4 at 50 percent is high for counts 0 and 1, N = 3 for
       count 0 only. Small products give 0, as N = 1 at 99 does, and the floor of 1 keeps a high
       part in each group. */
    int high_for = n * w / 100;
    if (high_for < 1) high_for = 1;
    int toggle_mode = d->mode == 1;
#ifndef SCRATCH_IN_TLS
    float tls_scratch[CHUNK];
#endif
    int done = 0;
    while (done < count) {
        int len = count - done;
        if (len > CHUNK) len = CHUNK;
        const float* c = d->clock + offset + done;
        const float* r = d->reset + offset + done;
        for (int i = 0; i < len; ++i) {
            int ch = c[i] > 0.1f;
            int rh = r[i] > 0.1f;
            int before = d->count;
            /* Reset wins over a clock edge on the same sample, and that edge is not counted later
               because clock_high is updated below in either case. */
            if (rh && !d->reset_high) {
                d->count = 0;
                d->toggle = 0;
            } else if (ch && !d->clock_high) {
                d->count = (d->count + 1) % n;
                /* Flips when the count wraps, so a full toggle cycle takes 2N edges. */
                if (d->count == 0) d->toggle = !d->toggle;
            }
            /* Divide may have been lowered since the last call: without an edge, a count of 6 with
               N now 4 starts again at 0. */
            if (d->count >= n) d->count = 0;
            d->clock_high = ch;
            d->reset_high = rh;
            /* Counted from the start of this call, without offset; unsigned arithmetic lets the
               clock wrap round. */
            uint32_t at = clk + (uint32_t)(done + i);
            /* With N = 1 the count stays 0, so no position is reported. */
            if (d->count != before) {
                d->pos_out = d->count;
                report(d, P_POS, SE_PIN_STATUS_CHANGED, at);
            }
            int level = toggle_mode ? d->toggle : (d->count < high_for);
            if (level != d->level) {
                d->level = level;
                report(d, P_OUT, SE_PIN_STATUS_STREAMING, at);
            }
            tls_scratch[i] = level ? 1.0f : 0.0f;
        }
        /* The inputs of a chunk are all read before its output is written. */
        memcpy(d->out + offset + done, tls_scratch, (size_t)len * sizeof(float));
        done += len;
    }
}

static void SE_CALL divider_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int describe(Divider* d, int i, PinDescription* p)
{
    if (i < 0 || i >= P_COUNT) return 0;
    p->flags = 0;
    p->listText = NULL;
    p->defaultText = NULL;
    switch (i) {
    case P_CLOCK: p->variable = &d->clock; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_AUDIO; p->name = "Clock"; p->defaultText = "0"; break;
    case P_RESET: p->variable = &d->reset; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_AUDIO; p->name = "Reset"; p->defaultText = "0"; break;
    case P_DIV: p->variable = &d->divide; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_INT; p->name = "Divide"; p->defaultText = "2"; break;
    case P_WIDTH: p->variable = &d->width; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_BYTE; p->name = "Width"; p->defaultText = "50"; break;
    case P_MODE: p->variable = &d->mode; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_CHOICE; p->name = "Mode"; p->defaultText = "0"; p->listText = "Divide,Toggle"; break;
    case P_OUT: p->variable = &d->out; p->direction = SE_PIN_OUT; p->datatype = SE_DATATYPE_AUDIO; p->name = "Out"; break;
    default: p->variable = &d->pos_out; p->direction = SE_PIN_OUT; p->datatype = SE_DATATYPE_INT; p->name = "Position"; break;
    }
    return 1;
}

static int dispatch_body(Divider* d, int op, int index, void* ptr)
{
    switch (op) {
    case SE_DISPATCH_OPEN:
        d->pins = d->host(&d->rec, SE_REQUEST_GET_PIN_COUNT, 0, 0, NULL, 0.0f);
        d->count = 0;
        d->toggle = 0;
        d->clock_high = d->reset_high = 0;
        d->level = -1;
        d->pos_out = 0;
        /* A repeated Open keeps the running watchdog, since a second start would overwrite its
           handles. */
        if (!d->has_thread) watchdog_start(d);
        return 1;
    case SE_DISPATCH_CLOSE:
        watchdog_stop(d);
        free(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(d, index, (PinDescription*)ptr);
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        d->installed.function = d->rec.process;
        d->info.one = 1;
        d->info.recordSize = 16;
        d->info.current = &d->installed;
        d->info.zero = 0;
        return (int)(intptr_t)&d->info;
    default:
        return 0;
    }
}

static int SE_CALL divider_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    (void)value;
    (void)opt;
    if (tls_dispatch_depth > 0) return 0;
    ++tls_dispatch_depth;
    /* Close frees the Divider in here, so only the local result and the thread's own counter are
       touched afterwards. */
    int r = dispatch_body((Divider*)rec, op, index, ptr);
    --tls_dispatch_depth;
    return r;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.clock.divider";
    info->name = "Clock Divider";
    info->about = "Divides or toggles every N clock edges";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Divider* d = (Divider*)calloc(1, sizeof(Divider));
    if (!d) return NULL;
    tls_dispatch_depth = 0; /* touches this thread's TLS outside the audio path */
    d->host = cb;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base*)d;
    d->rec.dispatch = divider_dispatch;
    d->rec.process = divider_process;
    d->rec.event = divider_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->installed.function = divider_process;
    /* Divide and Width start at the same values as their default texts in describe. */
    d->divide = 2;
    d->width = 50;
    d->level = -1;
    return &d->rec;
}
