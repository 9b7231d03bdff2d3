/*
 * Mixer4 - sums four audio inputs, each with its own level, into one output.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define CHANNELS 4
/* Pins: In 1..4, Level 1..4, Master, Out. */
enum { PIN_IN0 = 0, PIN_LEVEL0 = CHANNELS, PIN_MASTER = 2 * CHANNELS, PIN_OUT, PIN_COUNT };

/* in and level run in parallel: entry c of each belongs to channel c. describe() gives out the
   addresses of single array entries, so the struct must not be moved or copied while in use. */
typedef struct Mixer {
    InstanceRecord rec;
    HostCallback host;
    float* in[CHANNELS];
    float level[CHANNELS];
    float master;
    float* out;
} Mixer;

static void SE_CALL mixer_process(SEModule_base* object, int offset, int count)
{
    Mixer* m = (Mixer*)object;
    /* Only the output pointer is shifted by the offset; the input buffers are indexed with offset
       + i in the loop. */
    float* out = m->out + offset;
    int i, c;
    for (i = 0; i < count; ++i) {
        /* The sum restarts at zero for each sample, so nothing carries over from one sample or
           call to the next. */
        float sum = 0.0f;
        for (c = 0; c < CHANNELS; ++c) sum += m->in[c][offset + i] * m->level[c];
        /* Master scales the finished sum. Four inputs of 0.5 at level 1 add up to 2.0, and a
           master of 0.5 brings that to 1.0. The result is not clipped, so it can go beyond 1.0. */
        out[i] = sum * m->master;
    }
}

static void SE_CALL mixer_event(SEModule_base* object, HostEvent* ev)
{
    (void)object;
    (void)ev;
}

/* Channel pins are numbered for the user: "In 1", "Level 1", ... */
static const char* channel_name(const char* stem, int channel)
{
    static char name[16];
    snprintf(name, sizeof name, "%s %d", stem, channel + 1);
    return name;
}

static int describe(Mixer* m, int index, PinDescription* d)
{
    /* The input pins form one range, and subtracting its base gives the channel: index 2 describes
       in[2]. */
    if (index >= PIN_IN0 && index < PIN_IN0 + CHANNELS) {
        d->variable = &m->in[index - PIN_IN0];
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = channel_name("In", index - PIN_IN0);
        d->defaultText = "0";
        return 1;
    }
    if (index >= PIN_LEVEL0 && index < PIN_LEVEL0 + CHANNELS) {
        /* Index 5 lies in the level range and gives 5 - 4 = 1, the level of the second channel. */
        d->variable = &m->level[index - PIN_LEVEL0];
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = channel_name("Level", index - PIN_LEVEL0);
        d->defaultText = "1";
        return 1;
    }
    if (index == PIN_MASTER) {
        d->variable = &m->master;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Master";
        d->defaultText = "1";
        return 1;
    }
    if (index == PIN_OUT) {
        d->variable = &m->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Mix";
        return 1;
    }
    /* Reached for negative indexes and for 10 and above. */
    return 0;
}

static int SE_CALL mixer_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    /* The record is the first member, so its address is also that of the Mixer. */
    Mixer* m = (Mixer*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        return 1;
    case SE_DISPATCH_CLOSE:
        /* One call is enough, because the arrays are part of the struct and the buffers they point
           to are not allocated here. */
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* Stored for the record only; the mixing itself does not depend on the rate. */
        m->rec.sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        m->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(m, index, (PinDescription*)ptr);
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.mixer.four";
    info->name = "Mixer 4";
    info->about = "";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Mixer* m;
    int c;
    /* Any other index or type is turned down before memory is allocated. */
    if (index != 0 || type != 1) return NULL;
    m = (Mixer*)calloc(1, sizeof *m);
    if (!m) return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = mixer_dispatch;
    m->rec.process = mixer_process;
    m->rec.event = mixer_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    /* calloc leaves the levels at 0, which would silence the channels. They start at 1, like the
       default text of their pins. */
    for (c = 0; c < CHANNELS; ++c) m->level[c] = 1.0f;
    m->master = 1.0f;
    return &m->rec;
}
