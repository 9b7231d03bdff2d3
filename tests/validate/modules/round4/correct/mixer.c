/*
 * 1024-into-1 mixer. Every input is called "In"; the host tells them apart
 * by number. A master gain and a mute byte follow the inputs, the mix is the
 * last pin.
 *
 * Each input is scaled by 1/32 so that a full bus stays within range; the
 * mix is clamped to +-10 V. Reports the mix in every process call, as long as
 * the host keeps a pin table (asked at Open).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define INPUTS 1024
/* The pins after the inputs are derived from INPUTS: gain is 1024, mute 1025 and mix 1026, with
   1027 pins in all. Changing INPUTS moves them together, but not the count written in the module's
   texts. */
#define PIN_GAIN INPUTS
#define PIN_MUTE (INPUTS + 1)
#define PIN_MIX (INPUTS + 2)
#define PINS (INPUTS + 3)

typedef struct SEModule_base Mixer;
struct SEModule_base {
    InstanceRecord rec;
    HostCallback host;
    /* Zero from calloc until Open asks the host, so a process call before Open reports no pin
       status. */
    int hostPins;
    float gain;
    uint8_t mute;
    float* mix;
    /* Each entry is a buffer pointer whose address is given out by DESCRIBE_PIN. mix_process reads
       every one without a null check, so all must be set before it runs unmuted. */
    float* in[INPUTS];
};

/* NaN and infinities count as silence; very large values are clipped */
static float sane(float v)
{
    union { float f; uint32_t u; } b;
    b.f = v;
    if ((b.u & 0x7f800000u) == 0x7f800000u)
        return 0.0f;
    if (v > 100.0f)
        return 100.0f;
    if (v < -100.0f)
        return -100.0f;
    return v;
}

static void SE_CALL mix_process(Mixer* m, int offset, int count)
{
    int i, p;
    float* out;
    float g;
    if (count <= 0)
        return;
    /* PIN_MIX must be a valid index in the host's table, so at least 1027 pins are needed. This
       comes before the mute test, so a muted mix is still reported as streaming. */
    if (m->hostPins > PIN_MIX) {
        int clock = m->host(&m->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
        m->host(&m->rec, SE_REQUEST_SET_PIN_STATUS, PIN_MIX, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
    }
    out = m->mix + offset;
    g = sane(m->gain);
    if (g > 4.0f)
        g = 4.0f;
    if (g < -4.0f)
        g = -4.0f;
    if (m->mute) {
        memset(out, 0, (size_t)count * sizeof(float));
        return;
    }
    /* The output buffer doubles as the accumulator: it must start at zero, and must not share
       memory with an input, which would be overwritten before it is read. */
    for (i = 0; i < count; ++i)
        out[i] = 0.0f;
    for (p = 0; p < INPUTS; ++p) {
        const float* src = m->in[p] + offset;
        /* sane limits each sample to 100, so the sum cannot pass 1024 * 100 = 102400 and one bad
           input cannot turn the whole mix into NaN. */
        for (i = 0; i < count; ++i)
            out[i] += sane(src[i]);
    }
    /* With gain 1, 32 inputs at 1.0 sum to 32 and give exactly 1.0; 40 such inputs give 1.25,
       which the clamp below cuts to 1.0, or 10 V. */
    g *= 1.0f / 32.0f;
    for (i = 0; i < count; ++i) {
        float v = out[i] * g;
        out[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
    }
}

static void SE_CALL mix_event(Mixer* m, HostEvent* ev)
{
    (void)m;
    (void)ev;
}

static int SE_CALL mix_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Mixer* m = (Mixer*)r;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        /* Asked once and kept; mix_process relies on this stored count rather than asking in every
           call. */
        m->hostPins = m->host(&m->rec, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f);
        return 0;
    case SE_DISPATCH_CLOSE:
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f)
            r->sampleRate = opt;
        else if (value > 0)
            r->sampleRate = (float)value;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0)
            r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= PINS)
            return 0;
        /* Fields are assigned one by one, so any member not named in this case keeps what the
           caller had in it. */
        d->listText = NULL;
        d->flags = 0;
        if (index < INPUTS) {
            /* An audio pin hands out the address of a buffer pointer, while gain and mute hand out
               the address of the value itself. */
            d->variable = &m->in[index];
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In";
            d->defaultText = NULL;
        } else if (index == PIN_GAIN) {
            d->variable = &m->gain;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Gain";
            d->defaultText = "1";
        } else if (index == PIN_MUTE) {
            d->variable = &m->mute;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_BYTE;
            d->name = "Mute";
            d->defaultText = "0";
        } else {
            d->variable = &m->mix;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Mix";
            d->defaultText = NULL;
        }
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.mixer-1024";
    info->name = "Bus Mixer 1024";
    info->about = "Sums 1024 inputs.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Mixer* m;
    if (index != 0 || type != 1)
        return NULL;
    m = (Mixer*)calloc(1, sizeof *m);
    if (!m)
        return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    m->rec.object = m;
    m->rec.dispatch = mix_dispatch;
    m->rec.process = (ProcessFunction)mix_process;
    m->rec.event = (EventFunction)mix_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = cb;
    /* calloc leaves gain at 0, which would silence the mix until the pin is set; this matches the
       default text "1". */
    m->gain = 1.0f;
    return &m->rec;
}
