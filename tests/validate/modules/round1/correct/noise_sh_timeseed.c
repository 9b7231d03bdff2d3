/*
 * White noise with a clocked sample-and-hold.
 *
 * Style: C built with clang.  The noise has a seed of its own, taken from the
 * wall clock once when the library loads (a load-time constructor); every
 * instance starts its xorshift generator from that seed at Open, so two
 * instances fed alike agree with each other within one process while the
 * noise differs from one run to the next.  The module keeps the host's
 * callback from makeModule (it refuses to be made without one) and finds
 * its sample blocks through GetPinBuffer on every call instead of through
 * the pin variables.
 */
#include <stdlib.h>
#include <time.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { N_CLOCK, N_LEVEL, N_NOISE, N_HELD, N_PINS };

static uint32_t library_seed = 0x9E3779B9u;

__attribute__((constructor)) static void seed_from_clock(void)
{
    uint32_t s = (uint32_t)time(NULL);
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    library_seed = s ? s : 0x9E3779B9u;
}

typedef struct noise {
    InstanceRecord rec;
    HostCallback host;
    float *clock_var, *noise_var, *held_var;
    float level;
    uint32_t state;
    float held;
    float last_clock;
} noise;

static float *pin_block(noise *n, int pin, float *fallback)
{
    intptr_t p = (intptr_t)n->host(&n->rec, SE_REQUEST_GET_PIN_BUFFER, pin, 0, NULL, 0.0f);
    return p ? (float *)p : fallback;
}

static inline float next_white(uint32_t *s)
{
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *s = x;
    return (float)(int32_t)x * (1.0f / 2147483648.0f);
}

static void SE_CALL noise_process(SEModule_base *obj, int offset, int count)
{
    noise *n = (noise *)obj;
    const float *clk;
    float *white, *held;
    float level = n->level;
    int i;

    if (count <= 0) return;
    clk = pin_block(n, N_CLOCK, n->clock_var);
    white = pin_block(n, N_NOISE, n->noise_var);
    held = pin_block(n, N_HELD, n->held_var);
    if (!(level >= 0.0f)) level = 0.0f;
    if (level > 10.0f) level = 10.0f;

    for (i = offset; i < offset + count; i++) {
        float w = next_white(&n->state);
        float c = clk[i];
        if (c > 0.5f && !(n->last_clock > 0.5f)) n->held = w;
        n->last_clock = c;
        white[i] = w * level;
        held[i] = n->held * level;
    }
}

static void SE_CALL noise_event(SEModule_base *obj, HostEvent *ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL noise_dispatch(InstanceRecord *rec, int op, int index, int value, void *ptr, float opt)
{
    noise *n = (noise *)rec->object;
    PinDescription *d = (PinDescription *)ptr;
    (void)value;
    (void)opt;
    switch (op) {
    case SE_DISPATCH_OPEN:
        n->state = library_seed;
        n->held = 0.0f;
        n->last_clock = 0.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(n);
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= N_PINS) return 0;
        d->flags = 0;
        d->listText = "";
        d->defaultText = "0";
        d->datatype = SE_DATATYPE_AUDIO;
        d->direction = SE_PIN_OUT;
        switch (index) {
        case N_CLOCK: d->variable = &n->clock_var; d->direction = SE_PIN_IN; d->name = "Clock"; break;
        case N_LEVEL:
            d->variable = &n->level; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Level"; d->defaultText = "1";
            break;
        case N_NOISE: d->variable = &n->noise_var; d->name = "Noise"; break;
        default: d->variable = &n->held_var; d->name = "Held"; break;
        }
        return 1;
    default:
        return 0; /* rate and block size do not matter here */
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (!info) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.noise.timeseed";
    info->name = "Noise S&H";
    info->about = "White noise and a sample-and-hold of it on each rising clock.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    noise *n;
    if (index != 0 || type != 1 || callback == NULL) return NULL;
    n = (noise *)calloc(1, sizeof *n);
    if (!n) return NULL;
    n->rec.magic = SE_INSTANCE_MAGIC;
    n->rec.version = SE_INSTANCE_RECORD_VERSION;
    n->rec.hostData = hostData;
    n->rec.object = (SEModule_base *)n;
    n->rec.dispatch = noise_dispatch;
    n->rec.process = noise_process;
    n->rec.event = noise_event;
    n->rec.sampleRate = 44100.0f;
    n->rec.blockSize = 1024;
    n->host = callback;
    n->state = library_seed;
    return &n->rec;
}
