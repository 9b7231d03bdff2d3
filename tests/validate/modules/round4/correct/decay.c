/*
 * Exponential decay envelope, struck whenever the Trigger number changes.
 *
 * Once the envelope has reached zero and the output block holds zero from
 * its first sample to its last, the instance asks the host to let it sleep:
 * the held block is then exactly what it would keep writing. Any event wakes
 * it. The output is reported streaming when it starts to move and idle when
 * it goes to sleep, at the sample where that happens.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

#define P_TRIGGER 0
#define P_DECAY 1
#define P_PEAK 2
#define P_OUT 3
#define N_PINS 4

struct SEModule_base {
    InstanceRecord rec;
    HostCallback cb;
    ProcessFunctionRecord pfr;
    ProcessFunctionInfo pfi;

    int32_t trigger; /* no default text: set here, left to the host */
    float decay;
    uint8_t peak;
    float* out;

    float fs;
    int32_t lastTrigger;
    uint32_t level; /* envelope, fixed point: 2^31 is full scale */
    int moving;
    int asleep;
    /* how far the block has been covered with zeros, from sample 0 */
    int zeroFrom0;
    int zeroUpTo;
};

typedef struct SEModule_base Env;

static int report(Env* e, int pin, int status, uint32_t clock)
{
    return e->cb(&e->rec, SE_REQUEST_SET_PIN_STATUS, pin, status, (void*)(uintptr_t)clock, 0.0f);
}

/* per-sample factor as a fraction of 2^32 */
static uint32_t decay_coefficient(Env* e)
{
    float t = e->decay;
    uint32_t u;
    memcpy(&u, &t, 4);
    if ((u & 0x7f800000u) == 0x7f800000u || !(t >= 0.001f))
        t = 0.001f;
    if (t > 30.0f)
        t = 30.0f;
    /* about -60 dB after t seconds: c = 1 - ln(1000)/(t*fs), the first-order
       form of exp(-ln(1000)/(t*fs)), so no maths library is needed here */
    float n = t * e->fs;
    float c = 1.0f - 6.9077553f / n;
    if (!(c > 0.0f))
        return 0;
    if (c >= 1.0f)
        return 0xFFFFFFFFu;
    return (uint32_t)(c * 4294967296.0f);
}

static void SE_CALL env_process(SEModule_base* e, int offset, int count)
{
    if (count <= 0)
        return;
    e->asleep = 0;
    uint32_t clock = (uint32_t)e->cb(&e->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);

    if (e->trigger != e->lastTrigger) {
        e->lastTrigger = e->trigger;
        e->level = (uint32_t)e->peak * (0x80000000u / 255u);
        if (!e->moving && e->level > 0) {
            e->moving = 1;
            report(e, P_OUT, SE_PIN_STATUS_STREAMING, clock);
        }
    }

    /* fixed point, so that a block cut anywhere computes the same samples
       whatever precision the arithmetic unit keeps between them */
    uint32_t c = decay_coefficient(e);
    float* out = e->out + offset;
    uint32_t level = e->level;
    int allZero = 1;
    for (int i = 0; i < count; ++i) {
        out[i] = (float)(int32_t)level * (1.0f / 2147483648.0f);
        if (level != 0)
            allZero = 0;
        level = (uint32_t)(((uint64_t)level * c) >> 32);
        if (level < 2147u) /* -120 dB */
            level = 0;
    }
    e->level = level;

    if (!allZero || level != 0) {
        e->zeroFrom0 = 0;
        return;
    }
    if (offset == 0) {
        e->zeroFrom0 = 1;
        e->zeroUpTo = count;
    } else if (e->zeroFrom0 && offset == e->zeroUpTo) {
        e->zeroUpTo = offset + count;
    } else {
        e->zeroFrom0 = 0;
    }
    if (e->zeroFrom0 && e->zeroUpTo >= e->rec.blockSize) {
        if (e->moving) {
            e->moving = 0;
            report(e, P_OUT, SE_PIN_STATUS_IDLE, clock + (uint32_t)(count - 1));
        }
        e->zeroFrom0 = 0;
        e->asleep = 1;
        e->cb(&e->rec, SE_REQUEST_SLEEP, 0, 0, NULL, 0.0f);
    }
}

static void SE_CALL env_event(SEModule_base* e, HostEvent* ev)
{
    (void)ev;
    e->asleep = 0; /* any event wakes the instance; the next block runs */
}

static int SE_CALL env_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Env* e = (Env*)r;
    if (opcode == SE_DISPATCH_DESCRIBE_PIN) {
        PinDescription* d = (PinDescription*)ptr;
        static const struct { int dir, type; const char *name, *def; } pins[N_PINS] = {
            { SE_PIN_IN, SE_DATATYPE_INT, "Trigger", NULL },
            { SE_PIN_IN, SE_DATATYPE_FLOAT, "Decay (s)", "0.25" },
            { SE_PIN_IN, SE_DATATYPE_BYTE, "Peak", "200" },
            { SE_PIN_OUT, SE_DATATYPE_AUDIO, "Envelope", NULL },
        };
        void* vars[N_PINS] = { &e->trigger, &e->decay, &e->peak, &e->out };
        if (index < 0 || index >= N_PINS || !d)
            return 0;
        d->variable = vars[index];
        d->direction = pins[index].dir;
        d->datatype = pins[index].type;
        d->name = pins[index].name;
        d->defaultText = pins[index].def;
        d->listText = NULL;
        d->flags = 0;
        return 1;
    }
    if (opcode == SE_DISPATCH_OPEN) {
        e->lastTrigger = e->trigger;
        e->level = 0;
        e->moving = 0;
        e->asleep = 0;
        e->zeroFrom0 = 0;
        return 0;
    }
    if (opcode == SE_DISPATCH_CLOSE) {
        free(e);
        return 1;
    }
    if (opcode == SE_DISPATCH_SET_SAMPLE_RATE) {
        float fs = opt > 0.0f ? opt : (float)value;
        if (fs > 0.0f) {
            e->fs = fs;
            r->sampleRate = fs;
        }
        return 0;
    }
    if (opcode == SE_DISPATCH_SET_BLOCK_SIZE) {
        int bs = value > 0 ? value : (int)opt;
        if (bs > 0)
            r->blockSize = bs;
        e->zeroFrom0 = 0; /* new buffers: nothing of them covered yet */
        return 0;
    }
    if (opcode == SE_DISPATCH_GET_PROCESS_FUNCTION_INFO) {
        e->pfr.function = r->process;
        e->pfi.one = 1;
        e->pfi.recordSize = 16;
        e->pfi.current = &e->pfr;
        e->pfi.zero = 0;
        return (int)(intptr_t)&e->pfi;
    }
    return 0;
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index)
        return 0;
    info->identifier = "fixture.decay-envelope";
    info->name = "Decay Envelope";
    info->about = "Struck by a change of its trigger number; sleeps when silent.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Env* e;
    if (index != 0 || type != 1)
        return NULL;
    e = (Env*)malloc(sizeof *e);
    if (!e)
        return NULL;
    memset(e, 0, sizeof *e);
    e->rec.magic = SE_INSTANCE_MAGIC;
    e->rec.version = 1;
    e->rec.hostData = hostData;
    e->rec.object = e;
    e->rec.dispatch = env_dispatch;
    e->rec.process = env_process;
    e->rec.event = env_event;
    e->rec.sampleRate = 44100.0f;
    e->rec.blockSize = 1024;
    e->cb = cb;
    e->fs = 44100.0f;
    e->trigger = 0;
    e->decay = 0.25f;
    return &e->rec;
}
