/*
 * State-variable filter (trapezoidal form): low, band or high pass.
 *
 * Inputs keep whatever the host stores from their default texts; the module
 * never fills them in itself. The output is reported as streaming in every
 * process call that has samples, at the call's first sample.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_IN, PIN_CUTOFF, PIN_RESONANCE, PIN_MODE, PIN_OUT, PIN_TOTAL };

/* The record handed to the host lives inside this struct, and so do the pin variables whose
   addresses describe gives out. All of them stay valid until the close opcode frees the instance. */
typedef struct Svf {
    InstanceRecord record;
    HostCallback host;
    int opened;
    /* Pin count the host reported at open. It is 0 before that, which keeps svfProcess from making
       any host calls. */
    int hostPins;
    /* pin variables */
    float* in;
    float cutoff;    /* Hz */
    float resonance; /* 0..1 */
    int32_t mode;
    float* out;
    /* state */
    float rate;
    /* Integrator memories carried from one process call to the next; open clears them. */
    float ic1, ic2;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
} Svf;

/* The order must match the mode tests in svfProcess: 0 low, 1 band, 2 high. */
static const char* const kModes = "Low pass,Band pass,High pass";

static float clampf(float v, float lo, float hi)
{
    if (!(v >= lo)) return lo; /* NaN lands here too */
    return v > hi ? hi : v;
}

static void SE_CALL svfProcess(SEModule_base* object, int offset, int count)
{
    Svf* s = (Svf*)object;
    /* Both audio pointers start as NULL, so a call made before the host has set them does nothing. */
    if (count <= 0 || !s->in || !s->out) return;
    const float* in = s->in + offset;
    float* out = s->out + offset;

    /* The upper limit keeps the tangent's argument at 0.45 pi, short of pi/2 where it would blow
       up. A NaN cutoff becomes 10 Hz. */
    float fc = clampf(s->cutoff, 10.0f, 0.45f * s->rate);
    /* Damping falls as resonance rises: 0.3 gives k = 1.4, and the 0.975 cap leaves k = 0.05 so
       the damping never reaches zero. */
    float k = 2.0f - 2.0f * clampf(s->resonance, 0.0f, 0.975f);
    /* g is the prewarped cutoff. At 1000 Hz and a 44100 Hz rate it is about 0.0714, which with k =
       1.4 makes a1 about 0.905. */
    float g = tanf(3.14159265f * fc / s->rate);
    float a1 = 1.0f / (1.0f + g * (g + k));
    float a2 = g * a1;
    float a3 = g * a2;
    int mode = s->mode < 0 ? 0 : (s->mode > 2 ? 2 : s->mode);
    /* The state is worked on in locals and written back after the loop, so an early return above
       leaves it unchanged. */
    float ic1 = s->ic1, ic2 = s->ic2;

    for (int i = 0; i < count; ++i) {
        float v0 = clampf(in[i], -100.0f, 100.0f);
        /* clampf turns NaN into its lower limit, which here would be a jump to -100, so NaN is
           replaced by silence instead. */
        if (in[i] != in[i]) v0 = 0.0f;
        /* This solves both integrators for the current sample at once, with no one-sample delay in
           the feedback. v1 is the band-pass output and v2 the low-pass output. */
        float v3 = v0 - ic2;
        float v1 = a1 * ic1 + a2 * v3;
        float v2 = ic2 + a2 * ic1 + a3 * v3;
        /* Trapezoidal state update: the new memory is twice the output minus the old memory. */
        ic1 = 2.0f * v1 - ic1;
        ic2 = 2.0f * v2 - ic2;
        /* Flushing tiny values stops a decaying tail from sinking into denormal floats, which are
           slow on many processors. */
        if (fabsf(ic1) < 1e-20f) ic1 = 0.0f;
        if (fabsf(ic2) < 1e-20f) ic2 = 0.0f;
        /* The high pass is what remains of the input once the damped band-pass and the low-pass
           parts are taken away. */
        out[i] = mode == 0 ? v2 : (mode == 1 ? v1 : v0 - k * v1 - v2);
    }
    s->ic1 = ic1;
    s->ic2 = ic2;

    /* The output is pin 4, so its status is reported only when the host counted at least five
       pins. */
    if (s->hostPins > PIN_OUT) {
        int clock = s->host(&s->record, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
        s->host(&s->record, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING,
                (void*)(intptr_t)clock, 0.0f);
    }
}

static void SE_CALL svfEvent(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event; /* parameters are read at every block */
}

static int describe(Svf* s, int index, PinDescription* d)
{
    static const char* const names[PIN_TOTAL] = {"Signal", "Cutoff", "Resonance", "Mode", "Output"};
    static const char* const defaults[PIN_TOTAL] = {"0", "1000", "0.3", "0", NULL};
    static const int32_t dirs[PIN_TOTAL] = {SE_PIN_IN, SE_PIN_IN, SE_PIN_IN, SE_PIN_IN, SE_PIN_OUT};
    static const int32_t types[PIN_TOTAL] = {SE_DATATYPE_AUDIO, SE_DATATYPE_FLOAT, SE_DATATYPE_FLOAT,
                                             SE_DATATYPE_CHOICE, SE_DATATYPE_AUDIO};
    void* vars[PIN_TOTAL] = {&s->in, &s->cutoff, &s->resonance, &s->mode, &s->out};
    if (index < 0 || index >= PIN_TOTAL || !d) return 0;
    d->variable = vars[index];
    d->direction = dirs[index];
    d->datatype = types[index];
    d->name = names[index];
    d->defaultText = defaults[index];
    d->listText = index == PIN_MODE ? kModes : NULL;
    d->flags = 0;
    return 1;
}

/* Tries opt, then value, then the rate already in the record, and finally 44100. NaN, zero,
   negative and out-of-range numbers fail the tests and fall through, so the result is always
   positive and usable as a divisor. */
static float pickRate(InstanceRecord* r, int value, float opt)
{
    if (opt > 0.0f && opt < 1e7f) return opt;
    if (value > 0 && value < 10000000) return (float)value;
    return r->sampleRate > 0.0f ? r->sampleRate : 44100.0f;
}

static int SE_CALL svfDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Svf* s = (Svf*)r->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        s->opened = 1;
        s->ic1 = s->ic2 = 0.0f;
        /* Asked once here and kept, so the audio path does not have to query it for each block. */
        s->hostPins = s->host(r, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f);
        return 1;
    case SE_DISPATCH_CLOSE:
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        s->rate = pickRate(r, value, opt);
        r->sampleRate = s->rate;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(s, index, (PinDescription*)ptr);
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO: {
        /* Fills the caller's structure when one is passed, otherwise the one inside the instance.
           In both cases current points at s->installed, which lasts only as long as the instance. */
        ProcessFunctionInfo* info = ptr ? (ProcessFunctionInfo*)ptr : &s->info;
        s->installed.function = r->process;
        s->installed.word1 = s->installed.word2 = s->installed.word3 = 0;
        info->one = 1;
        info->recordSize = (int32_t)sizeof(ProcessFunctionRecord);
        info->current = &s->installed;
        info->zero = 0;
        return (int)(intptr_t)info;
    }
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0 || !info) return 0;
    info->identifier = "fixture.svf-filter";
    info->name = "SV Filter";
    info->about = "Trapezoidal state-variable filter";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* malloc, not calloc: the inputs are the host's to fill in */
    Svf* s = (Svf*)malloc(sizeof(Svf));
    if (!s) return NULL;
    /* Only the record is zeroed as a block; the other members set below need their own assignments
       because malloc leaves them undefined. */
    memset(&s->record, 0, sizeof s->record);
    s->record.magic = SE_INSTANCE_MAGIC;
    s->record.version = SE_INSTANCE_RECORD_VERSION;
    s->record.hostData = hostData;
    s->record.object = (SEModule_base*)s;
    s->record.dispatch = svfDispatch;
    s->record.process = svfProcess;
    s->record.event = svfEvent;
    s->record.sampleRate = 44100.0f;
    s->record.blockSize = 1024;
    s->host = callback;
    s->opened = 0;
    s->hostPins = 0;
    s->in = s->out = NULL;
    s->rate = 44100.0f;
    s->ic1 = s->ic2 = 0.0f;
    memset(&s->installed, 0, sizeof s->installed);
    memset(&s->info, 0, sizeof s->info);
    return &s->record;
}
