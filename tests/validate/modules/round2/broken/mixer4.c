/* Four-channel mixer with a master level.
 *
 * Fixture fault: on Open the mixer tells the host that its pins are streaming,
 * but the loop walks every audio pin instead of the output alone, so it sends
 * SetPinStatus for each of its own audio inputs as well as for the output.
 */
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* Number of audio inputs. The master and output indices follow from it, while channel_names needs
   one text per channel added by hand. */
#define CHANNELS 4
/* Inputs take indices 0 to 3, the master is 4, the output 5 and PIN_COUNT is 6. */
enum { PIN_IN0 = 0, PIN_MASTER = CHANNELS, PIN_OUT, PIN_COUNT };

/* State of one mixer. It holds only pin variables and no signal history, so each output sample
   depends on nothing but the inputs and the master level. */
typedef struct {
    InstanceRecord rec;
    HostCallback host;
    float* in[CHANNELS];
    float master;
    float* out;
} Mixer;

/* Static texts, so the name pointers given out by mixer_describe stay valid independently of any
   instance. */
static const char* const channel_names[CHANNELS] = {"In 1", "In 2", "In 3", "In 4"};

/* Adds the four inputs sample by sample and scales the sum by the master. All five buffers are
   indexed from offset and must be set, since there is no null check. */
static void SE_CALL mixer_process(SEModule_base* obj, int offset, int count)
{
    Mixer* m = (Mixer*)obj;
    /* Taken once per call, so a master change is heard from the next call on. */
    float g = m->master;
    for (int i = offset; i < offset + count; i++) {
        float s = 0.0f;
        for (int c = 0; c < CHANNELS; c++)
            s += m->in[c][i];
        /* There is no limiting: four inputs at 0.5 with a master of 1 give 2.0. The output is
           written after all inputs at i have been read, so it may share a buffer with one of them. */
        m->out[i] = s * g;
    }
}

static void SE_CALL mixer_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int mixer_describe(Mixer* m, int index, PinDescription* d)
{
    /* Checking the range first leaves d unchanged for a refused index and lets the last branch
       below stand for the output without another test. */
    if (index < 0 || index >= PIN_COUNT)
        return 0;
    d->flags = 0;
    d->listText = "";
    if (index < CHANNELS) {
        /* Input pins start at index 0, so the pin index is also the channel index. */
        d->variable = &m->in[index];
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = channel_names[index];
        d->defaultText = "0";
    } else if (index == PIN_MASTER) {
        d->variable = &m->master;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Master";
        d->defaultText = "1";
    } else {
        d->variable = &m->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Mix";
        d->defaultText = "";
    }
    return 1;
}

static int SE_CALL mixer_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Mixer* m = (Mixer*)rec->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN: {
        int clock = m->host(rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        /* every audio pin carries a signal from now on */
        for (int p = 0; p < PIN_COUNT; p++)
            if (p != PIN_MASTER)
                m->host(rec, SE_REQUEST_SET_PIN_STATUS, p, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
        return 0;
    }
    case SE_DISPATCH_CLOSE:
        /* Releases the mixer together with the record that the host holds, so rec is invalid from
           here on. */
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        return mixer_describe(m, index, (PinDescription*)ptr);
    }
    /* Reached for opcodes not listed above, which are answered with 0. */
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "lakeside.mixer4";
    info->name = "Mixer 4";
    info->about = "Four inputs, one master";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    Mixer* m = calloc(1, sizeof *m);
    if (!m)
        return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    /* mixer_dispatch and mixer_process cast this back to Mixer, so it must point to the start of
       the allocation. */
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = mixer_dispatch;
    m->rec.process = mixer_process;
    m->rec.event = mixer_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    /* Matches the default text "1"; the zero left by calloc would mute the mix. */
    m->master = 1.0f;
    return &m->rec;
}
