/*
 * A 1024-channel summing bus. Pins 0..1023 are the channel inputs, then a
 * gain, a law (sum or average) and two outputs, the mix and its inverse.
 * Every pin carries the same name; hosts address pins by index.
 *
 * Channel inputs have no default text, so a host leaves their blocks as it
 * made them. This module never reports a pin status.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#define CHANNELS 1024
/* Pin numbers below CHANNELS double as indices into Mixer.in, so gain starts at 1024 and P_COUNT
   is 1028. */
enum { P_GAIN = CHANNELS, P_LAW, P_MIX, P_INV, P_COUNT };

typedef struct Mixer {
    InstanceRecord rec;
    HostCallback host;
    ProcessFunctionRecord installed;
    /* Held per instance, so the address handed out by mixer_dispatch stays valid until Close and
       is not shared with other mixers. */
    ProcessFunctionInfo info;
    /* One block pointer per channel, null after calloc. mixer_process reads through all 1024, so
       every one must be set before the first call. */
    float* in[CHANNELS];
    float gain;
    int16_t law;
    float* mix;
    float* inv;
} Mixer;

static const char kName[] = "Ch";

static inline float tame(float x)
{
    /* A NaN or infinite sample counts as silence, so one bad channel cannot spoil the sum of the
       others. */
    if (!isfinite(x)) return 0.0f;
    return fminf(fmaxf(x, -1.0e6f), 1.0e6f);
}

/* Uses the mix block as the accumulator and adds one whole channel at a time. Because mix is
   zeroed before the inputs are read, it must not share memory with a channel block. The largest
   sum, 1024 * 1e6 times a gain of 10, is about 1e10 and well inside float range. */
static void SE_CALL mixer_process(SEModule_base* obj, int offset, int count)
{
    Mixer* m = (Mixer*)obj;
    if (count <= 0) return;
    float g = tame(m->gain);
    g = fminf(fmaxf(g, -10.0f), 10.0f);
    /* Law 1 averages over all 1024 channels, not just the active ones; any other value sums. Four
       channels at 0.5 with gain 1 give 2.0 as a sum and about 0.00195 as an average. */
    if (m->law == 1) g *= 1.0f / CHANNELS;
    float* mix = m->mix + offset;
    float* inv = m->inv + offset;
    for (int i = 0; i < count; ++i) mix[i] = 0.0f;
    for (int c = 0; c < CHANNELS; ++c) {
        const float* x = m->in[c] + offset;
        for (int i = 0; i < count; ++i) mix[i] += tame(x[i]);
    }
    for (int i = 0; i < count; ++i) {
        const float y = mix[i] * g;
        mix[i] = y;
        inv[i] = -y;
    }
}

static void SE_CALL mixer_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL mixer_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Mixer* m = (Mixer*)rec;
    (void)value;
    (void)opt;
    if (op == SE_DISPATCH_DESCRIBE_PIN) {
        PinDescription* d = (PinDescription*)ptr;
        if (index < 0 || index >= P_COUNT) return 0;
        d->name = kName;
        d->flags = 0;
        d->listText = index == P_LAW ? "Sum,Average" : NULL;
        if (index < CHANNELS) {
            /* The variable is the address of the pointer slot, not of a sample block, so each
               channel gets its own slot. */
            d->variable = &m->in[index];
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->defaultText = NULL;
        } else if (index == P_GAIN) {
            d->variable = &m->gain;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->defaultText = "1";
        } else if (index == P_LAW) {
            d->variable = &m->law;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_CHOICE;
            /* Selects "Average" in the list text and matches the law that makeModule sets. */
            d->defaultText = "1";
        } else {
            d->variable = index == P_MIX ? &m->mix : &m->inv;
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->defaultText = NULL;
        }
        return 1;
    }
    if (op == SE_DISPATCH_CLOSE) {
        free(m);
        return 1;
    }
    if (op == SE_DISPATCH_GET_PROCESS_FUNCTION_INFO) {
        m->installed.function = rec->process;
        m->info.one = 1;
        m->info.recordSize = sizeof(ProcessFunctionRecord);
        m->info.current = &m->installed;
        m->info.zero = 0;
        return (int)(intptr_t)&m->info;
    }
    /* Nothing is prepared or stored: the sum has no memory between calls, and each call brings its
       own count. */
    if (op == SE_DISPATCH_OPEN || op == SE_DISPATCH_SET_SAMPLE_RATE || op == SE_DISPATCH_SET_BLOCK_SIZE) return 1;
    return 0;
}

__attribute__((visibility("default"))) int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.mixer.1k";
    info->name = "Bus 1024";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

__attribute__((visibility("default"))) InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Mixer* m = (Mixer*)calloc(1, sizeof(Mixer));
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
    m->host = cb;
    m->installed.function = mixer_process;
    m->gain = 1.0f;
    m->law = 1;
    return &m->rec;
}
