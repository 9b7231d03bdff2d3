/*
 * Noise: white or lightly filtered ("warm") noise.
 *
 * Style: randomness of its own. Each instance seeds its generator in
 * makeModule from the processor's time-stamp counter, the wall clock, the
 * C library's rand() and a hash of the instance's own address, so no two
 * instances (or runs) produce the same stream. The audio path uses only a
 * xorshift generator kept in the instance. The output is reported Streaming
 * once, at the first sample of the first process call after Open.
 */
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

typedef struct {
    InstanceRecord rec;
    HostCallback host;
    int color;
    float level;
    float *out;
    uint32_t state;
    float warm;
    int announced;
} Noise;

static uint64_t read_tsc(void)
{
    uint32_t lo, hi;
    __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    return ((uint64_t)hi << 32) | lo;
}

static uint32_t mix32(uint32_t h)
{
    h ^= h >> 16; h *= 0x7feb352dU;
    h ^= h >> 15; h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

static inline uint32_t next(uint32_t *s)
{
    uint32_t x = *s;
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    return *s = x;
}

static void SE_CALL noise_process(SEModule_base *o, int offset, int count)
{
    Noise *n = (Noise *)o;
    float *out = n->out + offset;
    float amp = n->level * 0.1f;
    if (count > 0 && !n->announced) {
        int clock = n->host(&n->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        n->host(&n->rec, SE_REQUEST_SET_PIN_STATUS, 2, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)clock, 0.0f);
        n->announced = 1;
    }
    for (int i = 0; i < count; ++i) {
        float white = (float)(int32_t)next(&n->state) * (1.0f / 2147483648.0f);
        if (n->color == 1) {
            n->warm += (white - n->warm) * 0.25f;
            out[i] = n->warm * amp;
        } else {
            out[i] = white * amp;
        }
    }
}

static void SE_CALL noise_event(SEModule_base *o, HostEvent *e) { (void)o; (void)e; }

/* fills what a description sets; the reserved word is the caller's */
static void pin(PinDescription *d, void *var, int dir, int type, const char *name, const char *def, const char *list)
{
    d->variable = var; d->direction = dir; d->datatype = type;
    d->name = name; d->defaultText = def; d->listText = list; d->flags = 0;
}

static int SE_CALL noise_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Noise *n = (Noise *)r->object;
    if (op == SE_DISPATCH_DESCRIBE_PIN) {
        PinDescription *d = ptr;
        if (!d) return 0;
        if (index == 0) pin(d, &n->color, SE_PIN_IN, SE_DATATYPE_CHOICE, "Colour", "0", "White,Warm");
        else if (index == 1) pin(d, &n->level, SE_PIN_IN, SE_DATATYPE_FLOAT, "Level", "2", "");
        else if (index == 2) pin(d, &n->out, SE_PIN_OUT, SE_DATATYPE_AUDIO, "Noise", "", "");
        else return 0;
        return 1;
    }
    switch (op) {
    case SE_DISPATCH_OPEN: n->announced = 0; n->warm = 0.0f; return 1;
    case SE_DISPATCH_CLOSE: free(n); return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.noise";
    info->name = "Noise";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Noise *n;
    uint64_t tsc;
    if (index != 0 || type != 1) return NULL;
    n = calloc(1, sizeof *n);
    if (!n) return NULL;
    tsc = read_tsc();
    n->state = mix32((uint32_t)(uintptr_t)n) ^ mix32((uint32_t)tsc ^ (uint32_t)(tsc >> 32))
             ^ mix32((uint32_t)time(NULL)) ^ mix32((uint32_t)rand());
    if (n->state == 0) n->state = 0x9e3779b9u;
    n->host = cb;
    n->level = 2.0f;
    n->rec.magic = SE_INSTANCE_MAGIC;
    n->rec.version = SE_INSTANCE_RECORD_VERSION;
    n->rec.hostData = hostData;
    n->rec.object = (SEModule_base *)n;
    n->rec.dispatch = noise_dispatch;
    n->rec.process = noise_process;
    n->rec.event = noise_event;
    n->rec.sampleRate = 44100.0f;
    n->rec.blockSize = 1024;
    return &n->rec;
}
