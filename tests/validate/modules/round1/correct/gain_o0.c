/*
 * Gain: a plain-C VCA, built unoptimised (-O0).
 *
 * Style: the simplest possible C with no helpers; the instance is a plain
 * malloc() block and the input variables are never initialised here - they
 * hold whatever default the host stores from each description's default
 * text.  The module never reports a pin status.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_SIGNAL, PIN_CV, PIN_LEVEL, PIN_LAW, PIN_OUT, PIN_COUNT };

typedef struct Gain {
    InstanceRecord rec;
    HostCallback host;
    /* pin variables, written by the host */
    float* signal;
    float* cv;
    float level;
    int32_t law; /* choice; only the low 16 bits are used */
    float* out;
} Gain;

static const char* const kNames[PIN_COUNT] = {"Signal", "Gain CV", "Level", "Law", "Output"};

static void SE_CALL gain_process(SEModule_base* object, int offset, int count)
{
    Gain* g = (Gain*)object;
    float level = g->level;
    int law = (int16_t)(g->law & 0xFFFF);
    int i;
    if (!(level >= 0.0f)) level = 0.0f; /* also catches NaN */
    if (level > 4.0f) level = 4.0f;
    if (law == 1) level = level * level;
    for (i = offset; i < offset + count; i++) {
        float c = g->cv[i];
        if (c > 100.0f) c = 100.0f;
        if (c < -100.0f) c = -100.0f;
        g->out[i] = g->signal[i] * c * level;
    }
}

static void SE_CALL gain_event(SEModule_base* object, HostEvent* event)
{
    /* nothing to do: every input is read sample by sample */
    (void)object;
    (void)event;
}

static int describe(Gain* g, int index, PinDescription* d)
{
    if (index < 0 || index >= PIN_COUNT || d == NULL) return 0;
    d->name = kNames[index];
    d->flags = 0;
    d->listText = "";
    switch (index) {
    case PIN_SIGNAL:
        d->variable = &g->signal; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->defaultText = "0";
        break;
    case PIN_CV:
        d->variable = &g->cv; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->defaultText = "1";
        break;
    case PIN_LEVEL:
        d->variable = &g->level; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->defaultText = "0.5";
        break;
    case PIN_LAW:
        d->variable = &g->law; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_CHOICE; d->defaultText = "0";
        d->listText = "Linear,Squared";
        break;
    default:
        d->variable = &g->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->defaultText = "0";
        break;
    }
    return 1;
}

static int SE_CALL gain_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Gain* g = (Gain*)rec->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        return 0;
    case SE_DISPATCH_CLOSE:
        free(g);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) g->rec.sampleRate = opt;
        else if (value > 0) g->rec.sampleRate = (float)value;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) g->rec.blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(g, index, (PinDescription*)ptr);
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (info == NULL) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.gain.o0";
    info->name = "Gain";
    info->about = "VCA with a level control and a linear or squared law.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Gain* g;
    if (index != 0 || type != 1) return NULL;
    g = (Gain*)malloc(sizeof(Gain));
    if (g == NULL) return NULL;
    /* only the record and our own fields; the pin variables are the host's to fill */
    memset(&g->rec, 0, sizeof(g->rec));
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
    return &g->rec;
}
