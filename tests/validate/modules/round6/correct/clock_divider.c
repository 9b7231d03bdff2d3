/* Clock divider: counts rising edges of the clock input and puts out one
 * gate (or a 1 ms trigger) every N edges. The table of gate widths is built
 * by a helper thread while Open runs, and Open waits for it. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <pthread.h>
#define EXPORT __attribute__((visibility("default")))
#endif

/* Bounds the divisor and sizes the width table, which has 65 entries so that width[64] exists. */
#define MAX_DIV 64

typedef struct Divider {
    InstanceRecord rec;
    HostCallback host;
    float* clockIn;      /* 0 */
    int32_t divisor;     /* 1 */
    int16_t mode;        /* 2: Gate, Trigger */
    float* out;          /* 3 */
    int32_t width[MAX_DIV + 1];
    int32_t edges;
    int32_t trigLeft;
    /* Trigger length in samples; it follows the sample rate, while trigLeft counts down the
       trigger now sounding. */
    int32_t trigLen;
    int wasHigh;
    /* Set by Open and cleared by the first processing call that reports the output, so that report
       is sent once per Open. */
    int announce;
} Divider;

/* Set while this thread is inside one of our dispatch calls; a nested
 * dispatch from the same thread is refused. */
static __thread int t_inDispatch;

static void build_widths(Divider* d)
{
    int n;
    d->width[0] = 1;
    /* Half the divisor, rounded up: 4 gives 2 and 5 gives 3. */
    for (n = 1; n <= MAX_DIV; ++n) d->width[n] = (n + 1) / 2;
}

#ifdef _WIN32
static DWORD WINAPI worker(LPVOID arg)
{
    build_widths((Divider*)arg);
    return 0;
}
static void build_in_thread(Divider* d)
{
    HANDLE h = CreateThread(NULL, 64 * 1024, worker, d, 0, NULL);
    /* If no thread can be started the table is built right here, so it is complete on return
       either way. */
    if (!h) { build_widths(d); return; }
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}
#else
static void* worker(void* arg)
{
    build_widths((Divider*)arg);
    return NULL;
}
static void build_in_thread(Divider* d)
{
    pthread_t t;
    if (pthread_create(&t, NULL, worker, d) != 0) { build_widths(d); return; }
    /* Waiting here means the worker has finished with d and the table is complete before Open goes
       on. */
    pthread_join(t, NULL);
}
#endif

static void SE_CALL div_process(SEModule_base* obj, int offset, int count)
{
    Divider* d = (Divider*)obj;
    int n, i;
    if (count <= 0) return;
    /* The host-bound divisor may hold anything, so a copy limited to 1 to 64 is used for both the
       modulo and the table index. */
    n = d->divisor < 1 ? 1 : (d->divisor > MAX_DIV ? MAX_DIV : d->divisor);
    for (i = 0; i < count; ++i) {
        float c = d->clockIn[offset + i];
        int high = c > 0.1f;
        if (high && !d->wasHigh) {
            /* The count wraps at a multiple of n, so the pattern runs on without a break and the
               counter cannot overflow. With n at 4, 4095 is followed by 0. */
            d->edges = (d->edges + 1) % (n * 1024);
            /* Counting from 0 after Open with n at 4, the trigger starts on the 4th edge, then the
               8th. */
            if (d->edges % n == 0) d->trigLeft = d->trigLen;
        }
        d->wasHigh = high;
        if (d->mode == 1) {
            /* The output is written before the countdown, so a trigger of 44 lasts exactly 44
               samples. */
            d->out[offset + i] = d->trigLeft > 0 ? 0.5f : 0.0f;
            if (d->trigLeft > 0) d->trigLeft--;
        } else {
            /* With n at 4 the width is 2: the gate is high while the remainder is 0 or 1 and low
               for 2 and 3. */
            d->out[offset + i] = (d->edges % n) < d->width[n] ? 0.5f : 0.0f;
        }
    }
    if (d->announce) {
        int clock = d->host(&d->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        /* Adding as unsigned lets the clock wrap without signed overflow. A clock of 1000 and a
           count of 64 report 1063. */
        d->host(&d->rec, SE_REQUEST_SET_PIN_STATUS, 3, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)(int32_t)((uint32_t)clock + (uint32_t)count - 1u), 0.0f);
        d->announce = 0;
    }
}

static void SE_CALL div_event(SEModule_base* obj, HostEvent* ev)
{
    Divider* d = (Divider*)obj;
    /* Nothing is recalculated here, because div_process reads the divisor at the start of each
       call. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == 1 && ev->value != SE_PIN_STATUS_IDLE) {
        /* a new divisor: tell the output is moving, at this event's clock */
        int clock = d->host(&d->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        d->host(&d->rec, SE_REQUEST_SET_PIN_STATUS, 3, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
    }
}

static int describe(Divider* d, int index, PinDescription* p)
{
    switch (index) {
    case 0: p->variable = &d->clockIn; p->datatype = SE_DATATYPE_AUDIO; p->name = "Clock"; p->defaultText = "0"; break;
    case 1: p->variable = &d->divisor; p->datatype = SE_DATATYPE_INT; p->name = "Divide by"; p->defaultText = "4"; break;
    case 2: p->variable = &d->mode; p->datatype = SE_DATATYPE_CHOICE; p->name = "Mode"; p->defaultText = "0"; break;
    case 3: p->variable = &d->out; p->datatype = SE_DATATYPE_AUDIO; p->name = "Out"; p->defaultText = NULL; break;
    default: return 0;
    }
    p->direction = index == 3 ? SE_PIN_OUT : SE_PIN_IN;
    p->listText = index == 2 ? "Gate,Trigger" : NULL;
    p->flags = 0;
    return 1;
}

static int dispatch_body(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Divider* d = (Divider*)rec->object;
    switch (op) {
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(d, index, (PinDescription*)ptr);
    case SE_DISPATCH_OPEN:
        build_in_thread(d);
        d->edges = 0;
        d->trigLeft = 0;
        d->wasHigh = 0;
        d->announce = 1;
        return 0;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        /* Here the integer is preferred over the float; the upper limit on opt keeps its
           conversion within int range. */
        int r = value > 0 ? value : (opt > 0.0f && opt < 1e7f) ? (int)opt : (int)rec->sampleRate;
        if (r > 0) {
            rec->sampleRate = (float)r;
            /* One thousandth of the rate, at least one sample: 44100 gives 44, and 500 gives 1
               rather than 0. */
            d->trigLen = r / 1000 > 0 ? r / 1000 : 1;
        }
        return 0;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) rec->blockSize = value;
        return 0;
    default:
        return 0;
    }
}

static int SE_CALL div_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    int r;
    /* Close is handled ahead of the nesting flag and frees the block that contains rec, so nothing
       may read rec afterwards. */
    if (op == SE_DISPATCH_CLOSE) {
        free(rec->object);
        return 1;
    }
    /* The flag belongs to the thread, not the instance, so a nested call for a different Divider
       on the same thread also gets 0. */
    if (t_inDispatch) return 0;
    t_inDispatch = 1;
    r = dispatch_body(rec, op, index, value, ptr, opt);
    t_inDispatch = 0;
    return r;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "clock-divider";
    info->name = "Clock Divider";
    info->about = "Divides a clock by 1 to 64";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Divider* d;
    if (index != 0 || type != 1) return NULL;
    d = (Divider*)calloc(1, sizeof(Divider));
    if (!d) return NULL;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base*)d;
    d->rec.dispatch = div_dispatch;
    d->rec.process = div_process;
    d->rec.event = div_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->host = cb;
    d->divisor = 4;
    /* Equals 44100 / 1000, so triggers have the right length even if no sample rate is ever sent. */
    d->trigLen = 44;
    /* Fills the table once already, so gate widths are valid before Open rebuilds them. */
    build_widths(d);
    return &d->rec;
}
