/* State-variable filter: one audio input, cutoff and resonance controls,
 * a mode choice (low, band, high). SSE maths, state kept as float. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* Pin numbers as the host counts them. kNames and the tables in describe are laid out in this
   order, so a new pin must go into the same place in each. */
enum { P_IN, P_CUTOFF, P_RES, P_MODE, P_OUT, P_COUNT };

/* makeModule stores this struct's address in rec.object, which is how dispatch and process find it
   again. The host writes the controls and buffer pointers through addresses that describe gives
   out, so an instance must not move once it is described. */
typedef struct Svf {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float cutoff;   /* Hz */
    float res;      /* 0..1 */
    int16_t mode;   /* choice: 16 bits, as the host writes */
    float* out;
    float rate;
    /* Filter memory carried from one process call to the next, so a block may be split into
       several calls without a seam. */
    float low, band;
    int opened, reported;
} Svf;

static const char* const kNames[P_COUNT] = {"Signal", "Cutoff", "Resonance", "Mode", "Out"};

/* Replaces NaN and both infinities by testing for an exponent of all ones. The integer test still
   works if the compiler assumes finite maths, and memcpy reads the bits without breaking aliasing
   rules. */
static float finite_or(float v, float dflt)
{
    uint32_t b;
    memcpy(&b, &v, 4);
    return ((b & 0x7F800000u) == 0x7F800000u) ? dflt : v;
}

static void SE_CALL svf_process(SEModule_base* obj, int offset, int count)
{
    Svf* s = (Svf*)obj;
    if (count <= 0) return;
    float fc = finite_or(s->cutoff, 1000.0f);
    if (fc < 10.0f) fc = 10.0f;
    /* The ceiling follows the sample rate and is applied last, so it wins over the 10 Hz floor at
       very low rates. At 44100 Hz it is 10584 Hz. */
    if (fc > 0.24f * s->rate) fc = 0.24f * s->rate;
    float q = finite_or(s->res, 0.0f);
    if (q < 0.0f) q = 0.0f;
    if (q > 0.98f) q = 0.98f;
    /* Tuning coefficient per sample: 1000 Hz at 44100 gives f of about 0.142. With resonance 0.2,
       damp is 1.6; more resonance means less damping. */
    float f = 2.0f * sinf(3.14159265f * fc / s->rate);
    float damp = 2.0f * (1.0f - q);
    int mode = s->mode;
    if (mode < 0 || mode > 2) mode = 0;
    const float* in = s->in + offset;
    float* out = s->out + offset;
    float low = s->low, band = s->band;
    for (int i = 0; i < count; ++i) {
        float x = finite_or(in[i], 0.0f);
        if (x > 100.0f) x = 100.0f;
        if (x < -100.0f) x = -100.0f;
        low += f * band;
        float high = x - low - damp * band;
        band += f * high;
        /* Written as negated comparisons so that NaN also lands here. Clearing the state lets the
           filter start afresh instead of carrying a runaway value into later blocks. */
        if (!(fabsf(low) < 1e6f) || !(fabsf(band) < 1e6f)) { low = 0.0f; band = 0.0f; high = 0.0f; }
        out[i] = mode == 0 ? low : mode == 1 ? band : high;
    }
    s->low = low;
    s->band = band;
    if (!s->reported) {
        /* Announces the output as streaming once after Open or a rate change. The clock travels in
           the pointer argument as an integer, not as an address. */
        int clock = s->host(&s->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, P_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
        s->reported = 1;
    }
}

static void SE_CALL svf_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj; (void)ev; /* controls are read at every process call */
}

/* Fills in one pin and returns 1, or returns 0 past the last pin, which a host can take as the end
   of the list. */
static int describe(Svf* s, int index, PinDescription* d)
{
    if (index < 0 || index >= P_COUNT || !d) return 0;
    static const int32_t dir[P_COUNT] = {SE_PIN_IN, SE_PIN_IN, SE_PIN_IN, SE_PIN_IN, SE_PIN_OUT};
    static const int32_t type[P_COUNT] = {SE_DATATYPE_AUDIO, SE_DATATYPE_FLOAT, SE_DATATYPE_FLOAT, SE_DATATYPE_CHOICE, SE_DATATYPE_AUDIO};
    static const char* const dflt[P_COUNT] = {"0", "1000", "0.2", "0", NULL};
    void* var[P_COUNT] = {&s->in, &s->cutoff, &s->res, &s->mode, &s->out};
    d->variable = var[index];
    d->direction = dir[index];
    d->datatype = type[index];
    d->name = kNames[index];
    d->defaultText = dflt[index];
    d->listText = index == P_MODE ? "Low pass,Band pass,High pass" : NULL;
    d->flags = 0;
    return 1;
}

static int SE_CALL svf_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Svf* s = (Svf*)rec->object;
    switch (op) {
    case SE_DISPATCH_OPEN:
        s->low = s->band = 0.0f;
        s->reported = 0;
        s->opened = 1;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        /* Takes the float argument first, then the integer, then the rate already held. Infinity
           passes the first test but fails the range check below and becomes 44100. */
        float r = opt > 0.0f ? opt : value > 0 ? (float)value : rec->sampleRate;
        if (!(r >= 1.0f && r < 1e7f)) r = 44100.0f;
        s->rate = r;
        rec->sampleRate = r;
        s->reported = 0;
        return 0;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE: {
        int b = value > 0 ? value : opt >= 1.0f ? (int)opt : rec->blockSize;
        if (b > 0) rec->blockSize = b;
        return 0;
    }
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(s, index, (PinDescription*)ptr);
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "svf-filter";
    info->name = "State Variable Filter";
    info->about = "Two-pole state variable filter";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory gives low pass mode, an empty filter state and an output not yet reported; the
       values set below are the ones that must not be zero. */
    Svf* s = (Svf*)calloc(1, sizeof(Svf));
    if (!s) return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base*)s;
    s->rec.dispatch = svf_dispatch;
    s->rec.process = svf_process;
    s->rec.event = svf_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = cb;
    s->rate = 44100.0f;
    s->cutoff = 1000.0f;
    s->res = 0.2f;
    return &s->rec;
}
