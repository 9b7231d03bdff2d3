/* Noise source, white or pink. Each instance seeds its own generator from
 * the processor's time-stamp counter when it is made and again at Open. */
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

typedef struct Noise {
    InstanceRecord rec;
    HostCallback host;
    int16_t colour;   /* pin 0: choice */
    uint8_t level;    /* pin 1: byte, 0..255 maps to 0..1 */
    float* out;       /* pin 2 */
    /* Generator state; it must never be 0, since xorshift would then return 0 for ever. */
    uint32_t state;
    /* Memories of the three pink filter stages. They advance only while pink is chosen and hold
       their values during white. */
    float b0, b1, b2;
    int fresh;
} Noise;

/* The counter arrives as two 32-bit halves. Multiplying the high half by a large odd constant
   spreads its bits before they are folded into the fast-changing low half. */
static uint32_t read_tsc(void)
{
    uint32_t lo, hi;
    __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    return lo ^ (hi * 2654435761u);
}

static uint32_t seed_from_tsc(void)
{
    uint32_t s = read_tsc();
    return s ? s : 0x9E3779B9u; /* xorshift needs a non-zero state */
}

/* One 32-bit xorshift step, read as a signed number and scaled to -1..1. From state 1 the steps
   give 0x2001, then 0x2001 again, then 0x42021, which is 270369 and comes out as about 0.000126. */
static inline float next_white(Noise* n)
{
    uint32_t x = n->state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    n->state = x;
    return (float)(int32_t)x * (1.0f / 2147483648.0f);
}

static void SE_CALL noise_process(SEModule_base* obj, int offset, int count)
{
    Noise* n = (Noise*)obj;
    if (count <= 0) return;
    /* The default level of 128 gives a gain of about 0.502; 255 gives full scale. */
    float g = (float)n->level * (1.0f / 255.0f);
    /* A colour other than 1 plays as white, so an out-of-range choice needs no check. */
    int pink = n->colour == 1;
    float* out = n->out + offset;
    for (int i = 0; i < count; ++i) {
        float w = next_white(n);
        if (pink) {
            /* Pink comes from summing three one-pole low-pass stages with slow, middle and fast
               decay, plus some of the white sample itself. w must stay the white value until the
               sum replaces it. The decays are per sample, so the spectrum shifts with the sample
               rate. */
            n->b0 = 0.99765f * n->b0 + w * 0.0990460f;
            n->b1 = 0.96300f * n->b1 + w * 0.2965164f;
            n->b2 = 0.57000f * n->b2 + w * 1.0526913f;
            w = (n->b0 + n->b1 + n->b2 + w * 0.1848f) * 0.25f;
        }
        out[i] = w * g;
    }
    /* Set by Open and cleared here, so the streaming status goes out once, after the first
       non-empty block. */
    if (n->fresh) {
        int clock = n->host(&n->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        n->host(&n->rec, SE_REQUEST_SET_PIN_STATUS, 2, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
        n->fresh = 0;
    }
}

static void SE_CALL noise_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL noise_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Noise* n = (Noise*)rec->object;
    switch (op) {
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription* d = (PinDescription*)ptr;
        switch (index) {
        case 0:
            d->variable = &n->colour; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_CHOICE;
            d->name = "Colour"; d->defaultText = "0"; d->listText = "White,Pink"; break;
        case 1:
            d->variable = &n->level; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_BYTE;
            d->name = "Level"; d->defaultText = "128"; d->listText = NULL; break;
        case 2:
            d->variable = &n->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Noise"; d->defaultText = NULL; d->listText = NULL; break;
        default:
            return 0;
        }
        d->flags = 0;
        return 1;
    }
    case SE_DISPATCH_OPEN:
        n->state = seed_from_tsc();
        n->b0 = n->b1 = n->b2 = 0.0f;
        n->fresh = 1;
        return 0;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* A float rate that is NaN or out of range falls through to the integer argument; if
           neither fits, the old rate stays. */
        if (opt > 0.0f && opt < 1e7f) rec->sampleRate = opt;
        else if (value > 0) rec->sampleRate = (float)value;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) rec->blockSize = value;
        return 0;
    case SE_DISPATCH_CLOSE:
        /* The record passed in as rec lies inside this block, so it is gone as well once this
           returns. */
        free(n);
        return 1;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "tsc-noise";
    info->name = "Noise";
    info->about = "White and pink noise";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Noise* n = (Noise*)malloc(sizeof *n);
    if (!n) return NULL;
    *n = (Noise){0};
    n->rec.magic = SE_INSTANCE_MAGIC;
    n->rec.version = SE_INSTANCE_RECORD_VERSION;
    n->rec.hostData = hostData;
    n->rec.object = (SEModule_base*)n;
    n->rec.dispatch = noise_dispatch;
    n->rec.process = noise_process;
    n->rec.event = noise_event;
    n->rec.sampleRate = 44100.0f;
    n->rec.blockSize = 1024;
    n->host = cb;
    n->colour = 0;
    n->level = 128;
    /* Seeding here as well as at Open means the state is non-zero even if process runs before
       Open. */
    n->state = seed_from_tsc();
    return &n->rec;
}
