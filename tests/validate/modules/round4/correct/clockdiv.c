/*
 * Clock divider: /2, /4, /8 and /N of the rising edges (above 1 V) of its
 * clock input, all sent back to the start by a rising edge of reset.
 *
 * Instances live in a fixed pool inside the library, and only when that is
 * full on the heap. Edge flags of the current stretch of samples go into a
 * small scratch array of the calling thread.
 *
 * Each sample is compared with the sample before it in the same block, read
 * back from the input block (the host computed it before this call); only
 * the first sample of a block is compared with the level kept from the last.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#define TLS_MODEL
#else
#define EXPORT __attribute__((visibility("default")))
/* static TLS: no lazily made block on a thread's first use */
#define TLS_MODEL __attribute__((tls_model("initial-exec")))
#endif

#define STRETCH 64
enum { CLK, RST, DIVISOR, OUT2, OUT4, OUT8, OUTN, NPINS };

static __thread uint8_t tls_edges[STRETCH] TLS_MODEL;

/* emulated TLS makes a thread's block on first use: make it outside the audio path */
static void tls_touch(void)
{
    *(volatile uint8_t*)&tls_edges[0] = 0;
}

typedef struct SEModule_base Div;
struct SEModule_base {
    InstanceRecord rec;
    HostCallback cb;
    ProcessFunctionRecord pfr;
    ProcessFunctionInfo pfi;
    int pooled;
    int pinTable;

    float* clock;
    float* reset;
    int32_t divisor;
    float* out[4];

    float lastClock, lastReset; /* last samples of the block before */
    uint32_t count;
    int reported;
};

#define POOL 32
static Div pool[POOL];
static volatile char taken[POOL];

static Div* div_new(void)
{
    int i;
    for (i = 0; i < POOL; ++i) {
        if (!__atomic_test_and_set(&taken[i], __ATOMIC_ACQUIRE)) {
            memset(&pool[i], 0, sizeof pool[i]);
            pool[i].pooled = i + 1;
            return &pool[i];
        }
    }
    return (Div*)calloc(1, sizeof(Div));
}

static void div_delete(Div* d)
{
    if (d->pooled) {
        int slot = d->pooled - 1;
        __atomic_clear(&taken[slot], __ATOMIC_RELEASE);
    } else {
        free(d);
    }
}

static void SE_CALL div_process(Div* d, int offset, int count)
{
    static const uint32_t fixed[3] = { 2, 4, 8 };
    uint8_t* edges = tls_edges;
    int n = d->divisor;
    int done = 0;
    if (n < 1)
        n = 1;
    if (n > 64)
        n = 64;
    if (count <= 0)
        return;
    if (!d->reported && d->pinTable) {
        int k;
        int now = d->cb(&d->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
        for (k = OUT2; k <= OUTN; ++k)
            d->cb(&d->rec, SE_REQUEST_SET_PIN_STATUS, k, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)now, 0.0f);
        d->reported = 1;
    }
    while (done < count) {
        int len = count - done < STRETCH ? count - done : STRETCH;
        const float* c = d->clock + offset + done;
        const float* r = d->reset + offset + done;
        int j;
        /* pass one: where the edges are */
        for (j = 0; j < len; ++j) {
            int at = offset + done + j;
            float pc = at > 0 ? d->clock[at - 1] : d->lastClock;
            float pr = at > 0 ? d->reset[at - 1] : d->lastReset;
            int hc = c[j] > 0.1f, hr = r[j] > 0.1f;
            edges[j] = (uint8_t)((hc && !(pc > 0.1f)) | ((hr && !(pr > 0.1f)) << 1) | (hc << 2));
        }
        /* pass two: count them and write the outputs */
        for (j = 0; j < len; ++j) {
            int o, at = offset + done + j;
            if (edges[j] & 2)
                d->count = 0;
            else if (edges[j] & 1)
                d->count++;
            for (o = 0; o < 3; ++o)
                d->out[o][at] = (d->count % fixed[o]) < fixed[o] / 2 ? 0.5f : 0.0f;
            if (n == 1)
                d->out[3][at] = (edges[j] & 4) ? 0.5f : 0.0f;
            else
                d->out[3][at] = (d->count % (uint32_t)n) < (uint32_t)(n + 1) / 2 ? 0.5f : 0.0f;
        }
        done += len;
    }
    d->lastClock = d->clock[offset + count - 1];
    d->lastReset = d->reset[offset + count - 1];
}

static void SE_CALL div_event(Div* d, HostEvent* ev)
{
    (void)d;
    (void)ev;
}

static int SE_CALL div_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Div* d = (Div*)r->object;
    tls_touch();
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        d->pinTable = d->cb(&d->rec, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f) >= NPINS;
        d->lastClock = d->lastReset = 0.0f;
        d->count = 0;
        d->reported = 0;
        return 0;
    case SE_DISPATCH_CLOSE:
        div_delete(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        r->sampleRate = opt > 0.0f ? opt : (value > 0 ? (float)value : r->sampleRate);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value > 0 ? value : r->blockSize;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN: {
        static const char* names[NPINS] = { "Clock", "Reset", "N", "/2", "/4", "/8", "/N" };
        PinDescription* p = (PinDescription*)ptr;
        if (!p || index < 0 || index >= NPINS)
            return 0;
        p->direction = index >= OUT2 ? SE_PIN_OUT : SE_PIN_IN;
        p->datatype = index == DIVISOR ? SE_DATATYPE_INT : SE_DATATYPE_AUDIO;
        p->name = names[index];
        p->defaultText = index == DIVISOR ? "3" : (index == RST ? "0" : NULL);
        p->listText = NULL;
        p->flags = 0;
        if (index == CLK)
            p->variable = &d->clock;
        else if (index == RST)
            p->variable = &d->reset;
        else if (index == DIVISOR)
            p->variable = &d->divisor;
        else
            p->variable = &d->out[index - OUT2];
        return 1;
    }
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        d->pfr.function = r->process;
        d->pfi.one = 1;
        d->pfi.recordSize = sizeof d->pfr;
        d->pfi.current = &d->pfr;
        d->pfi.zero = 0;
        return (int)(intptr_t)&d->pfi;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.clock-divider";
    info->name = "Clock Divider";
    info->about = "Divides a clock by 2, 4, 8 and N.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Div* d;
    if (index != 0 || type != 1)
        return NULL;
    tls_touch();
    d = div_new();
    if (!d)
        return NULL;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = d;
    d->rec.dispatch = div_dispatch;
    d->rec.process = (ProcessFunction)div_process;
    d->rec.event = (EventFunction)div_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->cb = cb;
    d->divisor = 3;
    return &d->rec;
}
