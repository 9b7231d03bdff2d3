/*
 * Gain - multiplies its audio input by a gain, with an optional hard limit.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
/* Default visibility keeps the entry points marked with it in the shared library's symbol table
   even when the build uses -fvisibility=hidden. */
#define EXPORT __attribute__((visibility("default")))
#endif

/* The order is the pin numbering that describe() answers to, so a pin inserted in the middle
   renumbers those after it. */
enum { PIN_IN, PIN_GAIN, PIN_LIMIT, PIN_OUT, PIN_COUNT };

/* Lives from makeModule() to the close opcode. describe() hands out the addresses of in, gain,
   limit and out, so the struct must stay where it was allocated. */
typedef struct Gain {
    InstanceRecord rec; /* first: the host's handle is the record's address */
    HostCallback host;
    float* in;
    float gain;
    int16_t limit; /* choice: Off, On */
    float* out;
} Gain;

static const ModuleInfoRecord kInfo = {
    "acme.utility.gain", "Gain", "Scales a signal; can clip it to +-10 V.", 0, 0, 1,
};

static void SE_CALL gain_process(SEModule_base* object, int offset, int count)
{
    Gain* g = (Gain*)object;
    /* The offset is applied to both pointers here, so the loops count from 0: offset 64 with count
       32 covers buffer samples 64 to 95. */
    const float* in = g->in + offset;
    float* out = g->out + offset;
    /* Copied once, so one call applies the same gain to all its samples. */
    const float k = g->gain;
    int i;
    if (g->limit) {
        for (i = 0; i < count; ++i) {
            float v = in[i] * k;
            /* A sample value of 1.0 is 10 V. With gain 2, an input of 0.8 gives 1.6 and is cut to
               1.0; -0.8 comes out as -1.0. */
            out[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        }
    } else {
        for (i = 0; i < count; ++i) out[i] = in[i] * k;
    }
}

static void SE_CALL gain_event(SEModule_base* object, HostEvent* ev)
{
    (void)object;
    (void)ev; /* the controls are read at every sample; nothing to latch */
}

/* Returns 1 once the pin is filled in and 0 for an index outside the pin list, which the
   dispatcher passes on unchanged. */
static int describe(Gain* g, int index, PinDescription* d)
{
    switch (index) {
    case PIN_IN:
        d->variable = &g->in;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        d->defaultText = "0";
        break;
    case PIN_GAIN:
        d->variable = &g->gain;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Gain";
        d->defaultText = "1";
        break;
    case PIN_LIMIT:
        d->variable = &g->limit;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_CHOICE;
        d->name = "Limit";
        d->defaultText = "0";
        /* The labels follow the stored values, Off for 0 and On for 1; gain_process() treats any
           nonzero value as On. */
        d->listText = "Off,On";
        break;
    case PIN_OUT:
        d->variable = &g->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        break;
    default:
        return 0;
    }
    return 1;
}

static int SE_CALL gain_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    /* Valid only while rec is the first member, since r is the address of the record. */
    Gain* g = (Gain*)r;
    (void)value;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        return 1;
    case SE_DISPATCH_CLOSE:
        /* The record is part of this block, so r must not be used after this call. */
        free(g);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        g->rec.sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        g->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(g, index, (PinDescription*)ptr);
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    /* There is one module here, at index 0; a 0 result leaves info untouched. */
    if (index != 0) return 0;
    *info = kInfo;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Gain* g;
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory starts the limit at Off and both buffer pointers at null. */
    g = (Gain*)calloc(1, sizeof(Gain));
    if (!g) return NULL;
    g->rec.magic = SE_INSTANCE_MAGIC;
    g->rec.version = SE_INSTANCE_RECORD_VERSION;
    g->rec.hostData = hostData;
    g->rec.object = (SEModule_base*)g;
    g->rec.dispatch = gain_dispatch;
    g->rec.process = gain_process;
    g->rec.event = gain_event;
    g->rec.sampleRate = 44100.0f;
    g->rec.blockSize = 1024;
    g->host = callback;
    /* Unity gain, the same as the pin's default text; the zero left by calloc would mute the
       signal. */
    g->gain = 1.0f;
    return &g->rec;
}
