/*
 * Noise source, white or pink. Each instance seeds its own generator from the
 * processor's time-stamp counter when it is made and again at every Open, so
 * two instances never play the same noise.
 *
 * The instance record sits at the end of the instance; the host's object
 * pointer is the start. The output is announced once, from Open, at the
 * host's current clock, and not reported again.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "records.h"

/* The order is the pin index that DescribePin answers for and that Open reports PIN_OUT under, so
   reordering renumbers the pins for the host. */
enum { PIN_LEVEL, PIN_COLOUR, PIN_OUT, PIN_TOTAL };

typedef struct Noise {
    uint32_t state[4]; /* xoshiro128+ */
    float pinkA, pinkB, pinkC;
    /* pin variables */
    float level; /* volts, 0..10 */
    int32_t colour;
    float* out;
    HostCallback host;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
    InstanceRecord record;
} Noise;

static Noise* fromRecord(InstanceRecord* r)
{
    /* Subtracting the field's offset from the record's address gives back the address calloc
       returned. The record may move within Noise but must stay embedded in it. */
    return (Noise*)((char*)r - offsetof(Noise, record));
}

static uint64_t readCounter(void)
{
    uint32_t lo, hi;
    __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    return ((uint64_t)hi << 32) | lo;
}

static void seed(Noise* n)
{
    /* The low half of one reading is mixed with the high half of a second. The loop then spreads
       the result over four words, so readings that lie close together still give very different
       states. */
    uint32_t x = (uint32_t)readCounter() ^ (uint32_t)(readCounter() >> 32) ^ 0x9E3779B9u;
    for (int i = 0; i < 4; ++i) { /* splitmix32 */
        x += 0x9E3779B9u;
        uint32_t z = x;
        z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
        z = (z ^ (z >> 13)) * 0xC2B2AE35u;
        n->state[i] = z ^ (z >> 16);
    }
    /* An all-zero state would stay zero for good, since next only adds, shifts and xors its words;
       one set bit is enough to avoid that. */
    if (!(n->state[0] | n->state[1] | n->state[2] | n->state[3])) n->state[0] = 1;
    n->pinkA = n->pinkB = n->pinkC = 0.0f;
}

static inline uint32_t next(uint32_t* s)
{
    uint32_t result = s[0] + s[3];
    uint32_t t = s[1] << 9;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = (s[3] << 11) | (s[3] >> 21);
    return result;
}

static void SE_CALL noiseProcess(SEModule_base* object, int offset, int count)
{
    Noise* n = (Noise*)object;
    if (!n->out) return;
    float gain = n->level;
    /* The negated comparison also turns a NaN level into silence. After the clamp and the scaling,
       a level of 5 gives a gain of 0.5 and 12 gives 1. */
    if (!(gain >= 0.0f)) gain = 0.0f;
    if (gain > 10.0f) gain = 10.0f;
    gain *= 0.1f;
    float* out = n->out + offset;
    int pink = n->colour == 1;
    for (int i = 0; i < count; ++i) {
        /* Read as signed, the 32 bits span the whole int range, and dividing by 2^31 brings them
           to -1..1: 0x40000000 becomes 0.5 and 0x80000000 becomes -1. */
        float white = (float)(int32_t)next(n->state) * (1.0f / 2147483648.0f);
        /* The three one-pole filters run for white noise too, so a change of colour picks up
           running filters instead of ones starting from zero. */
        n->pinkA = 0.99765f * n->pinkA + white * 0.0990460f;
        n->pinkB = 0.96300f * n->pinkB + white * 0.2965164f;
        n->pinkC = 0.57000f * n->pinkC + white * 1.0526913f;
        float v = pink ? (n->pinkA + n->pinkB + n->pinkC + white * 0.1848f) * 0.25f : white;
        out[i] = v * gain;
    }
}

static void SE_CALL noiseEvent(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static int SE_CALL noiseDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Noise* n = fromRecord(r);
    (void)value;
    (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN: {
        seed(n);
        /* The output is reported only when the host counts it among the pins: PIN_OUT is 2, so at
           least three are needed. The clock travels in the pointer argument as a plain integer. */
        int pins = n->host(r, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f);
        if (pins > PIN_OUT) {
            int clock = n->host(r, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
            n->host(r, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
        }
        return 1;
    }
    case SE_DISPATCH_CLOSE:
        /* The record is part of this allocation, so r is as dead as n from here on. */
        free(n);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1; /* rate independent */
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription* d = (PinDescription*)ptr;
        if (!d) return 0;
        switch (index) {
        case PIN_LEVEL:
            d->variable = &n->level;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Level";
            d->defaultText = "5";
            d->listText = NULL;
            d->flags = 0;
            return 1;
        case PIN_COLOUR:
            d->variable = &n->colour;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_CHOICE;
            d->name = "Colour";
            d->defaultText = "0";
            d->listText = "White,Pink";
            d->flags = 0;
            return 1;
        case PIN_OUT:
            d->variable = &n->out;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Noise";
            d->defaultText = NULL;
            d->listText = NULL;
            d->flags = 0;
            return 1;
        }
        return 0;
    }
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO: {
        /* Without a record from the host the instance's own info is filled, which lasts until
           Close. The address goes back through an int, so it is whole only where pointers have 32
           bits. */
        ProcessFunctionInfo* info = ptr ? (ProcessFunctionInfo*)ptr : &n->info;
        n->installed.function = r->process;
        n->installed.word1 = n->installed.word2 = n->installed.word3 = 0;
        info->one = 1;
        info->recordSize = 16;
        info->current = &n->installed;
        info->zero = 0;
        return (int)(intptr_t)info;
    }
    }
    return 0;
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.tsc-noise";
    info->name = "Noise";
    info->about = "White and pink noise";
    info->flags = 0;
    info->version = 3;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory gives white as the colour and a null output, and noiseProcess returns early
       until a block address is stored there. */
    Noise* n = (Noise*)calloc(1, sizeof(Noise));
    if (!n) return NULL;
    n->host = callback;
    n->level = 5.0f;
    seed(n);
    n->record.magic = SE_INSTANCE_MAGIC;
    n->record.version = SE_INSTANCE_RECORD_VERSION;
    n->record.hostData = hostData;
    n->record.object = (SEModule_base*)n;
    n->record.dispatch = noiseDispatch;
    n->record.process = noiseProcess;
    n->record.event = noiseEvent;
    n->record.sampleRate = 44100.0f;
    n->record.blockSize = 1024;
    return &n->record;
}
