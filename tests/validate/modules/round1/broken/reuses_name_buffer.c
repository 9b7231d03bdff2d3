/*
 * Four-channel mixer: four audio inputs, each with its own level, summed
 * into one output.
 *
 * FIXTURE FAULT (reuses_name_buffer): the pin names are formatted into one
 * static buffer that every DescribePin rewrites, so a name handed to the
 * host changes when the next pin is described.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

#define CHANNELS 4

/* The host is given addresses inside this struct for the pins, so it must stay where it was
   allocated until Close. */
typedef struct Mixer {
    InstanceRecord rec;
    HostCallback host;
    /* These pointers start null and are filled through the addresses given in describe; process
       dereferences them without a check, so every audio pin needs a buffer first. */
    float *in[CHANNELS];
    float level[CHANNELS];
    float *out;
} Mixer;

static void SE_CALL mixer_process(SEModule_base *object, int offset, int count)
{
    Mixer *m = (Mixer *)object;
    /* Buffers are indexed from the start of the block, so offset 100 with count 156 touches
       samples 100 to 255. */
    for (int i = offset; i < offset + count; i++) {
        float sum = 0.0f;
        int c;
        for (c = 0; c < CHANNELS; c++)
            sum += m->in[c][i] * m->level[c];
        /* Stored only after all inputs of this sample are read, and not clipped: four inputs at
           1.0 with levels of 0.7 give 2.8. */
        m->out[i] = sum;
    }
}

static void SE_CALL mixer_event(SEModule_base *object, HostEvent *ev)
{
    Mixer *m = (Mixer *)object;
    /* Pins 0 to 7 are the inputs and levels; a change on one marks output pin 8 as streaming from
       the event's own clock, whatever the new status is. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra < 2 * CHANNELS)
        m->host(&m->rec, SE_REQUEST_SET_PIN_STATUS, 2 * CHANNELS, SE_PIN_STATUS_STREAMING, (void *)(intptr_t)ev->clock, 0.0f);
}

static char nameBuffer[32];

static int describe(Mixer *m, int index, PinDescription *d)
{
    /* Index 8 is the output and still valid; 9 is refused, which ends a host's walk over the pins. */
    if (index < 0 || index > 2 * CHANNELS)
        return 0;
    d->listText = "";
    d->flags = 0;
    if (index == 2 * CHANNELS) {
        d->variable = &m->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Mix Out";
        d->defaultText = "0";
        return 1;
    }
    d->direction = SE_PIN_IN;
    /* Inputs and levels alternate: index 4 is "Input 3" on in[2], index 5 is "Level 3" on
       level[2]. */
    if (index % 2 == 0) {
        sprintf(nameBuffer, "Input %d", index / 2 + 1);
        d->variable = &m->in[index / 2];
        d->datatype = SE_DATATYPE_AUDIO;
        d->defaultText = "0";
    } else {
        sprintf(nameBuffer, "Level %d", index / 2 + 1);
        d->variable = &m->level[index / 2];
        d->datatype = SE_DATATYPE_FLOAT;
        d->defaultText = "0.7";
    }
    d->name = nameBuffer;
    return 1;
}

static int SE_CALL mixer_dispatch(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    Mixer *m = (Mixer *)rec->object;
    (void)value;
    (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        /* Nothing to prepare, since the mix depends on neither sample rate nor block size. */
        return 1;
    case SE_DISPATCH_CLOSE:
        /* The record lies inside this allocation, so rec is invalid once Close returns. */
        free(m);
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(m, index, (PinDescription *)ptr);
    default:
        return 0;
    }
}

MODULE_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.mixer4";
    info->name = "Mixer 4";
    info->about = "Four inputs with levels.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

MODULE_EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Mixer *m;
    int c;
    if (index != 0 || type != 1)
        return NULL;
    m = (Mixer *)calloc(1, sizeof *m);
    if (!m)
        return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    /* Process and event receive this pointer and cast it back to Mixer, as dispatch does through
       rec->object. */
    m->rec.object = (SEModule_base *)m;
    m->rec.dispatch = mixer_dispatch;
    m->rec.process = mixer_process;
    m->rec.event = mixer_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    /* Same value as the level pins' default text, so the levels hold even before a host stores
       defaults. */
    for (c = 0; c < CHANNELS; c++)
        m->level[c] = 0.7f;
    return &m->rec;
}
