/*
 * ADSR envelope generator. The envelope and its coefficients live in long
 * double, so a block cut anywhere gives the same samples as the block run
 * whole: nothing is rounded at a call boundary that is not rounded inside a
 * call. Each call sets the x87 precision to 64 bits and restores the
 * control word the caller had.
 *
 * Reports: Streaming when the envelope starts moving, Idle at the sample it
 * comes to rest. When the gate pin is idle and the output has been 0 for a
 * whole block the module asks the host to let it sleep.
 */
#include <math.h>
#include <stdint.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
#define EXPORT __attribute__((dllexport))
static void* obj_alloc(size_t n) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n); }
static void obj_free(void* p) { HeapFree(GetProcessHeap(), 0, p); }
#else
#include <stdlib.h>
#define EXPORT __attribute__((visibility("default")))
static void* obj_alloc(size_t n) { return calloc(1, n); }
static void obj_free(void* p) { free(p); }
#endif

enum { P_GATE, P_A, P_D, P_S, P_R, P_ENV, P_COUNT };
enum { ST_IDLE, ST_ATTACK, ST_DECAY, ST_SUSTAIN, ST_RELEASE };

typedef struct Adsr {
    HostCallback host;
    InstanceRecord rec;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
    float* gate;
    float attack, decay, sustain, release;
    float* env_out;
    long double env;
    long double attack_step, decay_coef, release_coef, sustain_level;
    float cached[4];
    int coef_valid;
    int stage;
    int gate_high;
    int gate_status;
    long zero_run;
    int asked_sleep;
    int reported;
    int pins;
    int block;
    float rate;
    unsigned short caller_cw;
} Adsr;

#define ADSR_OF(r) ((Adsr*)((char*)(r) - offsetof(Adsr, rec)))

static unsigned short fpu_enter(void)
{
    unsigned short old, cw;
    __asm__ volatile("fnstcw %0" : "=m"(old));
    cw = (unsigned short)((old & ~0x0300u) | 0x0300u); /* 64-bit mantissa */
    __asm__ volatile("fldcw %0" : : "m"(cw));
    return old;
}

static void fpu_leave(unsigned short old)
{
    __asm__ volatile("fldcw %0" : : "m"(old));
}

static long double seconds(float s)
{
    if (!(s == s)) return 0.001L;
    if (s < 0.0005f) return 0.0005L;
    if (s > 60.0f) return 60.0L;
    return (long double)s;
}

static void update_coefficients(Adsr* a)
{
    float now[4] = {a->attack, a->decay, a->sustain, a->release};
    if (a->coef_valid && memcmp(now, a->cached, sizeof now) == 0) return;
    memcpy(a->cached, now, sizeof now);
    long double fs = (long double)a->rate;
    a->attack_step = 1.0L / (seconds(a->attack) * fs);
    /* decay and release fall by 100 dB over their set times */
    const long double ln_floor = -11.512925464970228420L; /* ln(1e-5) */
    a->decay_coef = expl(ln_floor / (seconds(a->decay) * fs));
    a->release_coef = expl(ln_floor / (seconds(a->release) * fs));
    long double s = (a->sustain == a->sustain) ? (long double)a->sustain : 0.0L;
    a->sustain_level = s < 0.0L ? 0.0L : (s > 1.0L ? 1.0L : s);
    a->coef_valid = 1;
}

static void report(Adsr* a, int status, int32_t clock)
{
    if (a->reported == status || a->pins <= P_ENV) return;
    a->reported = status;
    /* the host's callback runs under the caller's own control word */
    fpu_leave(a->caller_cw);
    a->host(&a->rec, SE_REQUEST_SET_PIN_STATUS, P_ENV, status, (void*)(intptr_t)clock, 0.0f);
    fpu_enter();
}

static void SE_CALL adsr_process(SEModule_base* obj, int offset, int count)
{
    Adsr* a = (Adsr*)obj;
    if (count <= 0) return;
    const uint32_t clk = (uint32_t)a->host(&a->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
    const unsigned short cw = fpu_enter();
    a->caller_cw = cw;
    update_coefficients(a);
    const float* g = a->gate + offset;
    float* out = a->env_out + offset;
    for (int i = 0; i < count; ++i) {
        const float gv = g[i];
        const int high = gv > 0.1f; /* 1 V; NaN reads low */
        if (high && !a->gate_high) a->stage = ST_ATTACK;
        else if (!high && a->gate_high && a->stage != ST_IDLE) a->stage = ST_RELEASE;
        a->gate_high = high;

        switch (a->stage) {
        case ST_ATTACK:
            a->env += a->attack_step;
            if (a->env >= 1.0L) { a->env = 1.0L; a->stage = ST_DECAY; }
            break;
        case ST_DECAY:
            a->env = a->sustain_level + (a->env - a->sustain_level) * a->decay_coef;
            if (fabsl(a->env - a->sustain_level) < 1.0e-5L) { a->env = a->sustain_level; a->stage = ST_SUSTAIN; }
            break;
        case ST_SUSTAIN:
            a->env = a->sustain_level;
            break;
        case ST_RELEASE:
            a->env *= a->release_coef;
            if (a->env < 1.0e-5L) { a->env = 0.0L; a->stage = ST_IDLE; }
            break;
        default:
            a->env = 0.0L;
            break;
        }
        const int moving = a->stage != ST_IDLE;
        report(a, moving ? SE_PIN_STATUS_STREAMING : SE_PIN_STATUS_IDLE, (int32_t)(clk + (uint32_t)i));
        out[i] = (float)a->env;
        if (a->env == 0.0L) ++a->zero_run;
        else a->zero_run = 0;
    }
    fpu_leave(cw);
    /* Every sample of the block already holds 0 when this is true, so a
     * host that stops calling leaves exactly what this module would write. */
    if (!a->asked_sleep && a->gate_status == SE_PIN_STATUS_IDLE && a->stage == ST_IDLE && a->zero_run >= a->block) {
        a->asked_sleep = 1;
        a->host(&a->rec, SE_REQUEST_SLEEP, 0, 0, 0, 0.0f);
    }
}

static void SE_CALL adsr_event(SEModule_base* obj, HostEvent* ev)
{
    Adsr* a = (Adsr*)obj;
    a->asked_sleep = 0; /* any event wakes the instance */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == P_GATE) a->gate_status = ev->value;
}

static int describe(Adsr* a, int i, PinDescription* d)
{
    static const char* const names[P_COUNT] = {"Gate", "Attack", "Decay", "Sustain", "Release", "Envelope"};
    static const char* const defs[P_COUNT] = {"0", "0.01", "0.2", "0.7", "0.1", NULL};
    if (i < 0 || i >= P_COUNT) return 0;
    void* vars[P_COUNT] = {&a->gate, &a->attack, &a->decay, &a->sustain, &a->release, &a->env_out};
    d->variable = vars[i];
    d->direction = i == P_ENV ? SE_PIN_OUT : SE_PIN_IN;
    d->datatype = (i == P_GATE || i == P_ENV) ? SE_DATATYPE_AUDIO : SE_DATATYPE_FLOAT;
    d->name = names[i];
    d->defaultText = defs[i];
    d->listText = NULL;
    d->flags = 0;
    return 1;
}

static int SE_CALL adsr_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Adsr* a = ADSR_OF(rec);
    switch (op) {
    case SE_DISPATCH_OPEN:
        a->pins = a->host(rec, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f);
        a->env = 0.0L;
        a->stage = ST_IDLE;
        a->gate_high = 0;
        a->gate_status = SE_PIN_STATUS_STREAMING;
        a->zero_run = 0;
        a->asked_sleep = 0;
        a->reported = -1;
        a->coef_valid = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        obj_free(a);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        float r = opt > 0.0f ? opt : (float)value;
        if (r >= 1.0f && r < 1.0e7f) a->rate = r;
        a->coef_valid = 0;
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) a->block = value;
        a->zero_run = 0; /* new buffers hold nothing this module wrote */
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(a, index, (PinDescription*)ptr);
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        a->installed.function = rec->process;
        a->info.one = 1;
        a->info.recordSize = 16;
        a->info.current = &a->installed;
        a->info.zero = 0;
        return (int)(intptr_t)&a->info;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index) return 0;
    info->identifier = "fixture.adsr.x87";
    info->name = "ADSR (extended precision)";
    info->about = "Four-stage envelope; sleeps when idle";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Adsr* a = (Adsr*)obj_alloc(sizeof(Adsr));
    if (!a) return NULL;
    a->host = cb;
    a->rec.magic = SE_INSTANCE_MAGIC;
    a->rec.version = 1;
    a->rec.hostData = hostData;
    a->rec.object = (SEModule_base*)a;
    a->rec.dispatch = adsr_dispatch;
    a->rec.process = adsr_process;
    a->rec.event = adsr_event;
    a->rec.sampleRate = 44100.0f;
    a->rec.blockSize = 1024;
    a->installed.function = adsr_process;
    a->rate = 44100.0f;
    a->block = 1024;
    a->reported = -1;
    a->gate_status = SE_PIN_STATUS_STREAMING;
    return &a->rec;
}
