/* Four-channel mixer: four audio inputs, a level for each, one output. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define MIX_EXPORT
#else
/* Mixes four audio inputs, each scaled by its own level, into one output. makeModule allocates a
   zeroed Mixer and wires its three callbacks; describe gives out the addresses of the input
   pointers, levels and output pointer, and mix_process works through whatever those members hold
   at the time of the call. Open only re-arms the streaming report, and Close frees the whole
   object. */
#define MIX_EXPORT __attribute__((visibility("default")))
#endif

#define CHANNELS 4
/* Numbers follow from CHANNELS: inputs are pins 0 to 3, levels 4 to 7, the output is 8 and
   PIN_COUNT is 9. describe tests these ranges from the bottom up, so the order matters. */
enum { PIN_IN0 = 0, PIN_LEVEL0 = CHANNELS, PIN_OUT = 2 * CHANNELS, PIN_COUNT };

typedef struct Mixer {
    InstanceRecord rec; /* first, so the record's address is the object's */
    HostCallback host;
    float* in[CHANNELS];
    float level[CHANNELS];
    float* out;
    int announced;
} Mixer;

/* Pin names are "In 1".."In 4" and "Level 1".."Level 4". */
static const char* channel_name(const char* stem, int channel)
{
    static char name[24];
    snprintf(name, sizeof name, "%s %d", stem, channel + 1);
    return name;
}

static void SE_CALL mix_process(SEModule_base* object, int offset, int count)
{
    Mixer* m = (Mixer*)object;
    if (count <= 0) return;
    /* The first non-empty call after Open reports the output as streaming, stamped with the host's
       sample clock, before any sample is written. */
    if (!m->announced) {
        int clock = m->host(&m->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        m->host(&m->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
        m->announced = 1;
    }
    float* out = m->out + offset;
    for (int i = 0; i < count; i++) {
        float sum = 0.0f;
        /* The inputs are indexed from the start of the block, while out already has offset added.
           Nothing is clamped: four inputs at 0.5 with levels of 0.75 add up to 1.5. */
        for (int c = 0; c < CHANNELS; c++) sum += m->in[c][offset + i] * m->level[c];
        out[i] = sum;
    }
}

static void SE_CALL mix_event(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event; /* levels are read every block; nothing to do on a change */
}

static int describe(Mixer* m, int index, PinDescription* d)
{
    /* Also guards the array indexing below, since index is turned straight into a channel number. */
    if (index < 0 || index >= PIN_COUNT) return 0;
    d->listText = "";
    d->flags = 0;
    if (index < PIN_LEVEL0) {
        /* The address of the channel's pointer, not of its samples, so the buffer can be changed
           without describing the pin again. */
        d->variable = &m->in[index - PIN_IN0];
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = channel_name("In", index - PIN_IN0);
        d->defaultText = "0";
    } else if (index < PIN_OUT) {
        /* Pin 5, for example, maps to level[1]. */
        d->variable = &m->level[index - PIN_LEVEL0];
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = channel_name("Level", index - PIN_LEVEL0);
        d->defaultText = "0.75";
    } else {
        d->variable = &m->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Out";
        d->defaultText = "";
    }
    return 1;
}

static int SE_CALL mix_dispatch(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt)
{
    Mixer* m = (Mixer*)record->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* Levels are left as they are, so a reopen keeps the current mix. */
        m->announced = 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        /* record lies inside the memory released here and is invalid from this point on. */
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* A positive opt takes precedence over value; with neither positive, the old rate is kept. */
        if (opt > 0.0f) record->sampleRate = opt;
        else if (value > 0) record->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) record->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return ptr ? describe(m, index, (PinDescription*)ptr) : 0;
    default:
        return 0;
    }
}

MIX_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.mixer4";
    info->name = "Mixer 4";
    info->about = "Four inputs, four levels, one sum.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MIX_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory leaves the buffer pointers null and announced at 0. */
    Mixer* m = (Mixer*)calloc(1, sizeof *m);
    if (!m) return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = mix_dispatch;
    m->rec.process = mix_process;
    m->rec.event = mix_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    /* Matches the default text in describe. Without this loop calloc would leave each level at 0
       and the output silent until a level was set. */
    for (int c = 0; c < CHANNELS; c++) m->level[c] = 0.75f;
    return &m->rec;
}
