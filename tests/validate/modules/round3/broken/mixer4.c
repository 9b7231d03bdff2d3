/* Four-channel mixer with a master level (10 V = unity). */
#include <stdlib.h>
#include <string.h>

#include "records.h"

#ifdef _WIN32
/* Adds four audio inputs sample by sample and multiplies the sum by one gain. set_gain derives
   that gain from the level input on open and whenever the level pin changes, so the loop does no
   scaling or range checks of its own. No sample depends on an earlier one, so splitting a block
   into calls makes no difference, and the sample rate is merely recorded. */
#define MIX_API __declspec(dllexport)
#else
#define MIX_API __attribute__((visibility("default")))
#endif

/* Also sets the pin numbers of the level and the output, which come after the inputs. A larger
   count needs more entries in in_names, as missing ones would be NULL. */
#define CHANNELS 4

/* Inputs take pins 0 to 3, so a pin number is also an index into in; the level is pin 4 and the
   output pin 5. */
enum { PIN_IN1 = 0, PIN_LEVEL = CHANNELS, PIN_OUT, PIN_END };

typedef struct Mixer {
    InstanceRecord rec;
    HostCallback host;
    float* in[CHANNELS];
    float level;
    float* out;
    /* the blocks, gathered once so the inner loop runs over an array */
    const float* src[CHANNELS];
    float* dst;
    float gain;
} Mixer;

static const char* const in_names[CHANNELS] = {"In 1", "In 2", "In 3", "In 4"};

static void gather(Mixer* m)
{
    int c;
    for (c = 0; c < CHANNELS; c++)
        m->src[c] = m->in[c];
    m->dst = m->out;
}

static void set_gain(Mixer* m)
{
    /* 5 V gives 0.5, and the ceiling of 2 is reached at 20 V. */
    float g = m->level * 0.1f;
    /* Negative levels and NaN both become silence, so the level cannot invert the signal. */
    if (!(g > 0.0f)) g = 0.0f;
    if (g > 2.0f) g = 2.0f;
    m->gain = g;
}

static void SE_CALL mix_process(SEModule_base* o, int offset, int count)
{
    Mixer* m = (Mixer*)o;
    /* Read once, so one gain applies to the whole call. */
    const float g = m->gain;
    int i, c;
    for (i = offset; i < offset + count; i++) {
        /* A plain sum, not an average: four inputs at 0.5 make 2.0 before the gain. */
        float s = 0.0f;
        for (c = 0; c < CHANNELS; c++)
            s += m->src[c][i];
        m->dst[i] = s * g;
    }
}

static void SE_CALL mix_event(SEModule_base* o, HostEvent* e)
{
    if (e->type == SE_EVENT_PIN_STATUS_CHANGE && e->extra == PIN_LEVEL)
        set_gain((Mixer*)o);
}

static int SE_CALL mix_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Mixer* m = (Mixer*)r->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        gather(m);
        set_gain(m);
        return 0;
    case SE_DISPATCH_CLOSE:
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        r->sampleRate = opt > 0.0f ? opt : (float)value;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= PIN_END)
            return 0;
        d->listText = NULL;
        d->flags = 0;
        /* One branch describes all four inputs, picking the field and the name by pin number. */
        if (index < CHANNELS) {
            d->variable = &m->in[index];
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = in_names[index];
            d->defaultText = "0";
        } else if (index == PIN_LEVEL) {
            d->variable = &m->level;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Level";
            d->defaultText = "10";
        } else {
            /* Only PIN_OUT can get here, because the index was range-checked above. */
            d->variable = &m->out;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Mix";
            d->defaultText = NULL;
        }
        return 1;
    }
    return 0;
}

MIX_API int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "Quarry Mixer 4";
    info->name = "Mixer 4";
    info->about = "Four inputs, one master level";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MIX_API InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Mixer* m;
    if (index != 0 || type != 1)
        return NULL;
    m = (Mixer*)calloc(1, sizeof *m);
    if (!m)
        return NULL;
    m->host = callback;
    m->level = 10.0f;
    /* Written out by hand to match the 10 V level above, since set_gain is not called here; change
       the two together. */
    m->gain = 1.0f;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = 1;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = mix_dispatch;
    m->rec.process = mix_process;
    m->rec.event = mix_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    return &m->rec;
}
