/*
 * State-variable filter (trapezoidal form). One signal input, a cutoff CV,
 * cutoff, resonance and mode controls; a mode output and a fixed lowpass.
 *
 * Maths is scalar SSE. Inside process the filter flushes denormals
 * (FTZ|DAZ) and puts MXCSR back exactly as it found it before returning.
 * Both outputs are reported Streaming at the first sample of every call.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <xmmintrin.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __attribute__((dllexport))
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { P_IN, P_CV, P_CUT, P_RES, P_MODE, P_OUT, P_LP, P_COUNT };

/* rec must remain the first member, because svf_dispatch casts the record pointer directly to Svf. */
typedef struct Svf {
    InstanceRecord rec;
    HostCallback host;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
    /* pin variables */
    float* in;
    float* cv;
    float cutoff;
    float resonance;
    int16_t mode;
    float* out;
    float* lp;
    /* state */
    float ic1, ic2;
    float rate;
    int block;
    int pins;
    int opened;
} Svf;

static const char* const kModes = "Lowpass,Bandpass,Highpass,Notch";

/* Infinity becomes 0 and not the limit; only finite values are clamped to ±lim. It guards inputs,
   controls and outputs alike. */
static float finite_or_zero(float x, float lim)
{
    if (!isfinite(x)) return 0.0f;
    if (x > lim) return lim;
    if (x < -lim) return -lim;
    return x;
}

static void SE_CALL svf_process(SEModule_base* obj, int offset, int count)
{
    Svf* f = (Svf*)obj;
    if (count <= 0) return;

    int32_t clk = f->host(&f->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
    /* P_LP is the highest pin index, so this holds only when the host's count includes both
       outputs. */
    if (f->pins > P_LP) {
        f->host(&f->rec, SE_REQUEST_SET_PIN_STATUS, P_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clk, 0.0f);
        f->host(&f->rec, SE_REQUEST_SET_PIN_STATUS, P_LP, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clk, 0.0f);
    }

    /* requests are made first, so the host's callback never runs flushed */
    const unsigned int csr = _mm_getcsr();
    /* Bits 15 and 6 of MXCSR, flush-to-zero and denormals-are-zero. The integrators decay towards
       zero after the input stops, and denormal values there can slow the arithmetic a lot. Any new
       return after this point has to restore csr first. */
    _mm_setcsr(csr | 0x8040u);

    const float* in = f->in + offset;
    const float* cv = f->cv + offset;
    float* out = f->out + offset;
    float* lp = f->lp + offset;

    float base = finite_or_zero(f->cutoff, 100000.0f);
    if (base < 5.0f) base = 5.0f;
    float res = finite_or_zero(f->resonance, 1.0f);
    if (res < 0.0f) res = 0.0f;
    if (res > 0.98f) res = 0.98f;
    /* Damping falls as resonance rises: 0 gives 2, 0.5 gives 1 and the limit of 0.98 gives 0.04.
       The limit keeps k above zero, so some damping remains. */
    const float k = 2.0f - 2.0f * res;
    int mode = f->mode;
    /* An unknown mode falls back to lowpass. */
    if (mode < 0 || mode > 3) mode = 0;
    /* The cutoff ceiling stays below half the sample rate, where the tangent used for g would run
       to infinity. At 44100 Hz it is 19845 Hz. */
    const float nyq = 0.45f * f->rate;
    const float pi_over_rate = 3.14159265f / f->rate;

    /* Worked on as locals during the loop and stored back afterwards. */
    float ic1 = f->ic1, ic2 = f->ic2;
    for (int i = 0; i < count; ++i) {
        float x = finite_or_zero(in[i], 1000.0f);
        /* The CV is limited to ±1.0, which is ±10 octaves. A sample of 0.1 is one octave, so a
           base of 1000 Hz becomes 2000 Hz. */
        float c = finite_or_zero(cv[i], 1.0f) * 10.0f; /* volts, octaves */
        float fc = base * exp2f(c);
        if (fc > nyq) fc = nyq;
        if (fc < 5.0f) fc = 5.0f;
        /* The tangent compensates for the frequency warping of the trapezoidal rule, so the cutoff
           lands where it was asked for. It is recomputed for every sample because the CV may
           change at audio rate. */
        float g = tanf(fc * pi_over_rate);
        /* Solves the feedback loop in closed form, so no extra sample of delay is needed. For 1000
           Hz at 44100 Hz with k = 1, g is about 0.0714, a1 about 0.929, a2 about 0.066 and a3
           about 0.0047. */
        float a1 = 1.0f / (1.0f + g * (g + k));
        float a2 = g * a1;
        float a3 = g * a2;
        float v3 = x - ic2;
        /* v1 is the bandpass and v2 the lowpass value. Both need the old ic1 and ic2, so the
           memories may be updated only after the two are computed. */
        float v1 = a1 * ic1 + a2 * v3;
        float v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0f * v1 - ic1;
        ic2 = 2.0f * v2 - ic2;
        /* Both memories are cleared together. A single non-finite value would otherwise feed back
           into every later sample and the filter would never recover. */
        if (!isfinite(ic1) || !isfinite(ic2)) ic1 = ic2 = 0.0f;
        float y;
        switch (mode) {
        case 1: y = v1; break;
        /* The highpass is what remains of the input once the damped band and the low part are
           removed. The notch below leaves the low part in, so it is lowpass plus highpass. */
        case 2: y = x - k * v1 - v2; break;
        case 3: y = x - k * v1; break;
        default: y = v2; break;
        }
        out[i] = finite_or_zero(y, 1.0e6f);
        /* The Lowpass output takes v2 whatever the mode; in mode 0 both outputs carry the same
           signal. */
        lp[i] = finite_or_zero(v2, 1.0e6f);
    }
    f->ic1 = ic1;
    f->ic2 = ic2;
    _mm_setcsr(csr);
}

static void SE_CALL svf_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev; /* controls are read at every call */
}

static int describe(Svf* f, int index, PinDescription* d)
{
    /* All four tables and vars are indexed by the pin enum and must keep its order. Outputs have
       no default text. */
    static const char* const names[P_COUNT] = {"Signal", "Cutoff CV", "Cutoff", "Resonance", "Mode", "Out", "Lowpass"};
    static const char* const defs[P_COUNT] = {"0", "0", "1000", "0.5", "0", NULL, NULL};
    static const int dirs[P_COUNT] = {SE_PIN_IN, SE_PIN_IN, SE_PIN_IN, SE_PIN_IN, SE_PIN_IN, SE_PIN_OUT, SE_PIN_OUT};
    static const int types[P_COUNT] = {SE_DATATYPE_AUDIO, SE_DATATYPE_AUDIO, SE_DATATYPE_FLOAT, SE_DATATYPE_FLOAT,
                                       SE_DATATYPE_CHOICE, SE_DATATYPE_AUDIO, SE_DATATYPE_AUDIO};
    void* vars[P_COUNT] = {&f->in, &f->cv, &f->cutoff, &f->resonance, &f->mode, &f->out, &f->lp};
    if (index < 0 || index >= P_COUNT) return 0;
    d->variable = vars[index];
    d->direction = dirs[index];
    d->datatype = types[index];
    d->name = names[index];
    d->defaultText = defs[index];
    d->listText = index == P_MODE ? kModes : "";
    d->flags = 0;
    return 1;
}

static void reset(Svf* f)
{
    f->ic1 = f->ic2 = 0.0f;
}

static int SE_CALL svf_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Svf* f = (Svf*)rec; /* the record is the first member */
    switch (op) {
    case SE_DISPATCH_OPEN:
        f->opened = 1;
        /* Read before any processing, since svf_process uses the count to decide whether it may
           report. */
        f->pins = f->host(rec, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f);
        reset(f);
        return 1;
    case SE_DISPATCH_CLOSE:
        free(f);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        /* The float argument is preferred when it is in range, otherwise the integer one is used.
           Anything below 1 is ignored and the old rate stays, so the divisions by rate never meet
           zero. */
        float r = (opt > 0.0f && opt < 1.0e7f) ? opt : (float)value;
        if (r >= 1.0f) f->rate = r;
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) f->block = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(f, index, (PinDescription*)ptr);
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        /* Taken from the record at each request, so it reflects the function currently set there.
           The info block lives in the instance because its address is returned. */
        f->installed.function = rec->process;
        f->info.one = 1;
        f->info.recordSize = (int32_t)sizeof(ProcessFunctionRecord);
        f->info.current = &f->installed;
        f->info.zero = 0;
        return (int)(intptr_t)&f->info;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    /* Only index 0 describes a module. The strings are literals, so the pointers stored in info
       stay valid while the module is loaded. */
    if (index != 0) return 0;
    info->identifier = "fixture.svf.filter";
    info->name = "State Variable Filter";
    info->about = "Trapezoidal SVF with cutoff CV";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* calloc leaves the mode at lowpass, the filter memories at 0 and the pin count at 0; only the
       non-zero defaults are set below. Close releases the block with free. */
    Svf* f = (Svf*)calloc(1, sizeof(Svf));
    if (!f) return NULL;
    f->rec.magic = SE_INSTANCE_MAGIC;
    f->rec.version = SE_INSTANCE_RECORD_VERSION;
    f->rec.hostData = hostData;
    /* svf_process casts this pointer back to Svf, so it must hold the address of the whole
       instance. */
    f->rec.object = (SEModule_base*)f;
    f->rec.dispatch = svf_dispatch;
    f->rec.process = svf_process;
    f->rec.event = svf_event;
    f->rec.sampleRate = 44100.0f;
    f->rec.blockSize = 1024;
    f->installed.function = svf_process;
    f->host = cb;
    f->rate = 44100.0f;
    f->block = 1024;
    f->cutoff = 1000.0f;
    f->resonance = 0.5f;
    return &f->rec;
}
