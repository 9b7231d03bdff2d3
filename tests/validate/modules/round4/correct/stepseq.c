/*
 * Sixteen-step pitch sequencer, moved on by rising edges of its clock input
 * (above 1 V), sent back to the first step by rising edges of its reset.
 *
 * An edge is found by comparing each sample with the one before it; inside a
 * block that earlier sample is read from the input block itself (the host
 * has computed it), only the first sample of a block is compared with the
 * value kept from the block before.
 *
 * A third output holds a random voltage (0 to 5 V) drawn on every clock edge;
 * it and the "Random" order draw from a generator seeded from the clock time
 * and the instance's address when it is made. The outputs are reported once
 * after Open.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "records.h"

#define STEPS 16
enum {
    P_CLOCK,
    P_RESET,
    P_STEP0,
    P_LENGTH = P_STEP0 + STEPS,
    P_ORDER,
    P_PITCH,
    P_GATE,
    P_RANDOM,
    P_COUNT
};

struct SEModule_base {
    InstanceRecord rec;
    HostCallback host;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;

    float* clock;
    float* reset;
    int32_t step[STEPS];
    uint8_t length;
    int16_t order;
    float* pitch;
    float* gate;
    float* random;

    float lastClock, lastReset;
    int position;
    int direction; /* ping-pong: +1 or -1 */
    uint32_t rng;
    float held; /* the random voltage, drawn anew on every clock edge */
    int reported;
};
typedef struct SEModule_base Seq;

static const float kHigh = 0.1f; /* 1 V */

static uint32_t xorshift(uint32_t* s)
{
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *s = x;
}

static int steps_in_use(Seq* s)
{
    int n = s->length;
    if (n < 1)
        n = 1;
    if (n > STEPS)
        n = STEPS;
    return n;
}

static void advance(Seq* s)
{
    int n = steps_in_use(s);
    int order = s->order;
    if (order < 0 || order > 3)
        order = 0;
    if (s->position >= n)
        s->position = n - 1;
    switch (order) {
    case 0: s->position = (s->position + 1) % n; break;
    case 1: s->position = (s->position + n - 1) % n; break;
    case 2:
        if (n == 1) {
            s->position = 0;
            break;
        }
        if (s->position + s->direction < 0 || s->position + s->direction >= n)
            s->direction = -s->direction;
        s->position += s->direction;
        break;
    default: s->position = (int)(xorshift(&s->rng) % (uint32_t)n); break;
    }
}

static float step_volts(Seq* s)
{
    int32_t semis = s->step[s->position];
    if (semis > 48)
        semis = 48;
    if (semis < -48)
        semis = -48;
    return (float)semis / 120.0f; /* 1 V/oct, 10 V per unit */
}

static void SE_CALL seq_process(SEModule_base* s, int offset, int count)
{
    int i;
    if (count <= 0)
        return;
    if (!s->reported) {
        uint32_t now = (uint32_t)s->host(&s->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, P_PITCH, SE_PIN_STATUS_STREAMING, (void*)(uintptr_t)now, 0.0f);
        s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, P_GATE, SE_PIN_STATUS_STREAMING, (void*)(uintptr_t)now, 0.0f);
        s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, P_RANDOM, SE_PIN_STATUS_STREAMING, (void*)(uintptr_t)now, 0.0f);
        s->reported = 1;
    }
    for (i = offset; i < offset + count; ++i) {
        float c = s->clock[i], r = s->reset[i];
        float pc = i > 0 ? s->clock[i - 1] : s->lastClock;
        float pr = i > 0 ? s->reset[i - 1] : s->lastReset;
        if (r > kHigh && !(pr > kHigh)) {
            s->position = 0;
            s->direction = 1;
        } else if (c > kHigh && !(pc > kHigh)) {
            advance(s);
            s->held = (float)(xorshift(&s->rng) >> 8) * (0.5f / 16777216.0f);
        }
        if (s->position >= steps_in_use(s))
            s->position = 0;
        s->pitch[i] = step_volts(s);
        s->gate[i] = c > kHigh ? 0.5f : 0.0f;
        s->random[i] = s->held;
    }
    s->lastClock = s->clock[offset + count - 1];
    s->lastReset = s->reset[offset + count - 1];
}

static void SE_CALL seq_event(SEModule_base* s, HostEvent* e)
{
    (void)s;
    (void)e;
}

static int describe(Seq* s, int i, PinDescription* d)
{
    if (i < 0 || i >= P_COUNT)
        return 0;
    d->listText = NULL;
    d->defaultText = NULL;
    d->flags = 0;
    d->direction = SE_PIN_IN;
    if (i == P_CLOCK || i == P_RESET) {
        d->variable = i == P_CLOCK ? (void*)&s->clock : (void*)&s->reset;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = i == P_CLOCK ? "Clock" : "Reset";
        if (i == P_RESET)
            d->defaultText = "0";
    } else if (i < P_LENGTH) {
        d->variable = &s->step[i - P_STEP0];
        d->datatype = SE_DATATYPE_INT;
        d->name = "Step"; /* all sixteen share the name */
        d->defaultText = "0";
    } else if (i == P_LENGTH) {
        d->variable = &s->length;
        d->datatype = SE_DATATYPE_BYTE;
        d->name = "Length";
        d->defaultText = "8";
    } else if (i == P_ORDER) {
        d->variable = &s->order;
        d->datatype = SE_DATATYPE_CHOICE;
        d->name = "Order";
        d->defaultText = "0";
        d->listText = "Forward,Backward,Ping-pong,Random";
    } else {
        static const char* const outNames[] = { "Pitch", "Gate", "Random" };
        float** outs[] = { &s->pitch, &s->gate, &s->random };
        d->variable = outs[i - P_PITCH];
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = outNames[i - P_PITCH];
    }
    return 1;
}

static int SE_CALL seq_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Seq* s = (Seq*)r->object;
    if (opcode == SE_DISPATCH_DESCRIBE_PIN)
        return ptr ? describe(s, index, (PinDescription*)ptr) : 0;
    if (opcode == SE_DISPATCH_OPEN) {
        s->position = 0;
        s->direction = 1;
        s->lastClock = s->lastReset = 0.0f;
        s->reported = 0;
        return 0;
    }
    if (opcode == SE_DISPATCH_CLOSE) {
        free(s);
        return 1;
    }
    if (opcode == SE_DISPATCH_SET_SAMPLE_RATE) {
        float fs = opt > 0.0f ? opt : (float)value;
        if (fs > 0.0f)
            r->sampleRate = fs;
        return 0;
    }
    if (opcode == SE_DISPATCH_SET_BLOCK_SIZE) {
        if (value > 0)
            r->blockSize = value;
        /* the first sample of the new blocks compares with the kept value */
        return 0;
    }
    if (opcode == SE_DISPATCH_GET_PROCESS_FUNCTION_INFO) {
        s->installed.function = r->process;
        s->installed.word1 = s->installed.word2 = s->installed.word3 = 0;
        s->info.one = 1;
        s->info.recordSize = 16;
        s->info.current = &s->installed;
        s->info.zero = 0;
        return (int)(intptr_t)&s->info;
    }
    return 0;
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    /* a refusal still says which version of the interface answered */
    info->version = 1;
    if (index != 0)
        return 0;
    info->identifier = "fixture.step-sequencer";
    info->name = "Step Sequencer";
    info->about = "Sixteen pitch steps, four orders.";
    info->flags = 0;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Seq* s;
    if (index != 0 || type != 1)
        return NULL;
    s = (Seq*)calloc(1, sizeof(Seq));
    if (s == NULL)
        return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = 1;
    s->rec.hostData = hostData;
    s->rec.object = s;
    s->rec.dispatch = seq_dispatch;
    s->rec.process = seq_process;
    s->rec.event = seq_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = cb;
    s->length = 8;
    s->rng = (uint32_t)time(NULL) ^ (uint32_t)(uintptr_t)s ^ 0x9e3779b9u;
    if (s->rng == 0)
        s->rng = 1;
    return &s->rec;
}
