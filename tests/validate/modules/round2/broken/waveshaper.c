/* Waveshaper: tanh soft clipper with a drive control and a dry/wet mix.
 *
 * Fixture fault: DescribePin clamps an index past the last pin to the last
 * description (meant as "extra pins repeat the last one"), so the description
 * walk is never refused for any index at or above the pin count.
 */
#include <math.h>
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
/* Shapes each sample with a scaled tanh and blends the result with the untouched input. The drive
   and mix values are read once per process call, so a change takes effect at the next block, and
   no signal state is carried over. The host finds the fields to write through shaper_describe,
   reached from shaper_dispatch, and makeModule sets starting values for both controls. */
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define NUM_PINS 4

struct shaper {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float drive;
    float mix;
    float* out;
};

static void SE_CALL shaper_process(SEModule_base* obj, int offset, int count)
{
    struct shaper* s = (struct shaper*)obj;
    /* Drive 0 to 1 maps to a gain of 1 to 10 into the curve; the default 0.5 gives 5.5. */
    float k = 1.0f + s->drive * 9.0f;
    /* Scales the curve so that an input of 1.0 comes out as 1.0 at any drive in that range. At
       drive 0, tanh(1) is about 0.762 and the factor about 1.313. The gain of at least 1 there
       also keeps the divisor away from zero. */
    float norm = 1.0f / tanhf(k);
    /* The two weights add up to 1: mix 0 returns the input unchanged, mix 1 only the shaped
       signal, and 0.25 takes three quarters dry. */
    float wet = s->mix, dry = 1.0f - s->mix;
    for (int i = 0; i < count; i++) {
        float x = s->in[offset + i];
        /* Quiet input is raised while peaks are held: with drive 0.5 and mix 1, 0.1 becomes
           tanh(0.55), about 0.50, but 1.0 stays at 1.0. Input is read before the output is written
           at the same index, so both may share one buffer. */
        s->out[offset + i] = dry * x + wet * tanhf(k * x) * norm;
    }
}

static void SE_CALL shaper_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int shaper_describe(struct shaper* s, int index, PinDescription* d)
{
    if (index < 0)
        return 0;
    if (index >= NUM_PINS)
        index = NUM_PINS - 1; /* extra pins repeat the last description */
    /* These two fields are the same for every pin, so they are set once ahead of the switch. */
    d->listText = "";
    d->flags = 0;
    switch (index) {
    case 0:
        d->variable = &s->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "In"; d->defaultText = "0";
        break;
    case 1:
        /* The control fields are plain floats, so their own address is given; for the audio pins
           it is the address of a buffer pointer. */
        d->variable = &s->drive; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Drive"; d->defaultText = "0.5";
        break;
    case 2:
        d->variable = &s->mix; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Mix"; d->defaultText = "1";
        break;
    default:
        d->variable = &s->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Out"; d->defaultText = "";
        break;
    }
    return 1;
}

static int SE_CALL shaper_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    struct shaper* s = (struct shaper*)rec->object;
    switch (opcode) {
    case SE_DISPATCH_CLOSE:
        /* Releases the record too, since it is the first member of this allocation. */
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        return shaper_describe(s, index, (PinDescription*)ptr);
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fernhill.waveshaper";
    info->name = "Waveshaper";
    info->about = "tanh soft clip";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    struct shaper* s;
    if (index != 0 || type != 1)
        return NULL;
    /* Zero-filled, so the buffer pointers stay null until they are connected; the controls need
       the explicit values set below. */
    s = calloc(1, sizeof *s);
    if (s == NULL)
        return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base*)s;
    s->rec.dispatch = shaper_dispatch;
    s->rec.process = shaper_process;
    s->rec.event = shaper_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    /* These match the default texts of the Drive and Mix pins, so the sound is the same whether or
       not the host has written them yet. */
    s->drive = 0.5f;
    s->mix = 1.0f;
    return &s->rec;
}
