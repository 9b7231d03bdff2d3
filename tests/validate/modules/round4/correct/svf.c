/*
 * State-variable filter, trapezoidal form (stable at every cutoff below
 * Nyquist). Four responses picked by a choice input.
 *
 * Controls are left at the defaults the host stores before Open; the module
 * never writes them. Reports its output once after each Open.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

/* Filters an audio signal with two integrators and gives out one of four mixes of their results.
   svf_dispatch handles set-up and svf_process the audio; the controls are fields that the host
   writes through the addresses handed out by describe, and they are read afresh at the start of
   each process call. The integrator states carry the sound from one call to the next and are
   cleared on Open. While input and states are exactly zero, the filter loop is skipped. */
enum { PIN_IN, PIN_CUTOFF, PIN_RES, PIN_MODE, PIN_OUT, PIN_COUNT };

/* The record is embedded, so the host's pointer to it is valid just as long as this block, and
   freeing the block ends both. */
struct SEModule_base {
    InstanceRecord rec;
    HostCallback host;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;

    /* pin variables, exactly as wide as their datatypes */
    float* in;
    float cutoff;
    float resonance;
    int16_t mode;
    float* out;

    /* Kept above zero, since svf_process divides by it. */
    float rate;
    float ic1, ic2; /* integrator states */
    int reported;
};

/* The order matches the mode numbers in the switch of svf_process. */
static const char* const kModes = "Low pass,Band pass,High pass,Notch";

/* Tests the exponent bits, which are all ones for NaN and both infinities. It has to run before
   clampf, whose comparisons are false for NaN and would let it through. */
static float finite_or(float v, float fallback)
{
    uint32_t u;
    memcpy(&u, &v, 4);
    return ((u & 0x7f800000u) == 0x7f800000u) ? fallback : v;
}

/* Unlike a comparison with 0.0f this refuses -0.0, whose sign bit is set, so the shortcut in
   svf_process writes the same bits the filter would. */
static int is_pos_zero(float v)
{
    uint32_t u;
    memcpy(&u, &v, 4);
    return u == 0;
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

static void SE_CALL svf_process(SEModule_base* m, int offset, int count)
{
    if (count <= 0)
        return;
    const float* in = m->in + offset;
    float* out = m->out + offset;

    float fs = m->rate;
    /* The upper limit, 19845 Hz at 44100, keeps the angle given to tanf below a quarter turn,
       where the tangent grows without bound. */
    float fc = clampf(finite_or(m->cutoff, 1000.0f), 5.0f, 0.45f * fs);
    float q = clampf(finite_or(m->resonance, 0.5f), 0.0f, 0.98f);
    float g = tanf(3.14159265f * fc / fs);
    /* Damping falls as resonance rises: 0 gives 2, 0.5 gives 1 and the limit of 0.98 gives 0.04,
       so some damping remains. */
    float k = 2.0f - 2.0f * q;
    /* With the cutoff at a quarter of the rate, g is about 1; at resonance 0.5, k is 1 and a1, a2
       and a3 all come to about 1/3. */
    float a1 = 1.0f / (1.0f + g * (g + k));
    float a2 = g * a1;
    float a3 = g * a2;
    int mode = m->mode;
    if (mode < 0 || mode > 3)
        mode = 0;

    /* Stands before the silence shortcut so that a block of silence still gets its report. */
    if (!m->reported) {
        m->reported = 1;
        int clock = m->host(&m->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        m->host(&m->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
    }

    /* silence in, silence held: the filter would only compute +0.0 */
    if (is_pos_zero(m->ic1) && is_pos_zero(m->ic2)) {
        int i = 0;
        while (i < count && is_pos_zero(in[i]))
            ++i;
        if (i == count) {
            memset(out, 0, sizeof(float) * (size_t)count);
            /* The states are already zero and stay so, hence nothing to store. */
            return;
        }
    }

    /* Worked on as locals and stored once after the loop. */
    float s1 = m->ic1, s2 = m->ic2;
    for (int i = 0; i < count; ++i) {
        /* A single NaN let in here would stay in the states and spoil all later output until the
           next Open. */
        float x = clampf(finite_or(in[i], 0.0f), -10.0f, 10.0f);
        float v3 = x - s2;
        /* From rest, with a1, a2 and a3 at 1/3 and x = 1, v1 and v2 are both 1/3 and both states
           become 2/3. Low, band and high pass then give 1/3 each and the notch 2/3, which is low
           plus high. */
        float v1 = a1 * s1 + a2 * v3;
        float v2 = s2 + a2 * s1 + a3 * v3;
        s1 = 2.0f * v1 - s1;
        s2 = 2.0f * v2 - s2;
        /* Ends a fading tail at exact zero instead of letting it sink into slow denormals, and
           lets the silence shortcut take over again. */
        if (fabsf(s1) < 1e-20f)
            s1 = 0.0f;
        if (fabsf(s2) < 1e-20f)
            s2 = 0.0f;
        float y;
        switch (mode) {
        case 0: y = v2; break;
        case 1: y = v1; break;
        case 2: y = x - k * v1 - v2; break;
        default: y = x - k * v1; break;
        }
        /* Limits the output alone; the states keep their unclipped values. */
        out[i] = clampf(y, -10.0f, 10.0f);
    }
    m->ic1 = s1;
    m->ic2 = s2;
}

static void SE_CALL svf_event(SEModule_base* m, HostEvent* ev)
{
    (void)m;
    (void)ev; /* controls are read at the start of every block */
}

static int describe(SEModule_base* m, int index, PinDescription* d)
{
    /* An unknown index returns 0 with d untouched, which also ends the host's count of pins. */
    switch (index) {
    case PIN_IN:
        d->variable = &m->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal"; d->defaultText = "0"; break;
    case PIN_CUTOFF:
        d->variable = &m->cutoff; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Cutoff (Hz)"; d->defaultText = "1000"; break;
    case PIN_RES:
        d->variable = &m->resonance; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Resonance"; d->defaultText = "0.5"; break;
    case PIN_MODE:
        d->variable = &m->mode; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_CHOICE;
        d->name = "Response"; d->defaultText = "0"; break;
    case PIN_OUT:
        d->variable = &m->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Filtered"; d->defaultText = NULL; break;
    default:
        return 0;
    }
    d->listText = index == PIN_MODE ? kModes : NULL;
    d->flags = 0;
    return 1;
}

static int SE_CALL svf_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    SEModule_base* m = (SEModule_base*)r->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* Just the states and the report flag are reset; the controls already hold the host's
           values by now. */
        m->ic1 = m->ic2 = 0.0f;
        m->reported = 0;
        return 0;
    case SE_DISPATCH_CLOSE:
        /* r lies inside m, so it must not be used after this. */
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        /* Takes opt, then value, then the rate already in the record. The test below also refuses
           infinity, so the old rate survives a bad request. */
        float fs = opt > 0.0f ? opt : (value > 0 ? (float)value : r->sampleRate);
        if (fs > 0.0f && fs < 1e7f) {
            m->rate = fs;
            r->sampleRate = fs;
        }
        return 0;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE: {
        int bs = value > 0 ? value : (int)opt;
        if (bs > 0)
            r->blockSize = bs;
        return 0;
    }
    case SE_DISPATCH_DESCRIBE_PIN:
        return ptr ? describe(m, index, (PinDescription*)ptr) : 0;
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        m->installed.function = r->process;
        m->info.one = 1;
        m->info.recordSize = (int32_t)sizeof(ProcessFunctionRecord);
        m->info.current = &m->installed;
        m->info.zero = 0;
        return (int)(intptr_t)&m->info;
    default:
        return 0;
    }
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.svf";
    info->name = "State Variable Filter";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory gives silent states and null buffer addresses; the rate set below is needed
       because zero would be divided by. */
    SEModule_base* m = (SEModule_base*)calloc(1, sizeof *m);
    if (!m)
        return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    m->rec.object = m;
    m->rec.dispatch = svf_dispatch;
    m->rec.process = svf_process;
    m->rec.event = svf_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    m->rate = 44100.0f;
    return &m->rec;
}
