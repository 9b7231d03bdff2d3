/* Slew limiter: the output follows the input no faster than the rise and
 * fall rates (volts per second).
 *
 * Fixture fault: the sample loop is a do/while, so a process call of 0
 * samples still writes one output sample (at the call's offset, which is one
 * past the block's end when the zero-length call comes at the end).
 */
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
/* Moves the output toward the input by a bounded step per sample, with separate bounds for going
   up and going down. The rates come from two float pins whose field addresses slew_dispatch hands
   out, and slew_process converts them to steps from the current sample rate on each call. The last
   output is kept in the instance, which makes the ramp continue across blocks. Open sets it back
   to zero. */
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { SL_IN, SL_RISE, SL_FALL, SL_OUT, SL_NPINS };

typedef struct {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float rise, fall;
    float* out;
    /* Last output sample, from which the next call goes on. */
    float y;
} Slew;

static void SE_CALL slew_process(SEModule_base* obj, int offset, int count)
{
    Slew* s = (Slew*)obj;
    const float* in = s->in + offset;
    float* out = s->out + offset;
    const float fs = s->rec.sampleRate;
    /* Turns volts per second into buffer units per sample, where 1.0 stands for 10 V. At 100 V/s
       and 44100 Hz the step is 100 / 441000, about 0.000227. */
    const float up = s->rise / (10.0f * fs), down = s->fall / (10.0f * fs);
    float y = s->y;
    int n = count;
    do {
        float d = *in++ - y;
        /* A gap smaller than the step passes unclamped, so the output lands exactly on the input
           without overshoot. A jump from 0 to 0.5 (5 V) at 100 V/s takes about 2205 samples, or
           0.05 s. */
        if (d > up) d = up;
        if (d < -down) d = -down;
        y += d;
        *out++ = y;
    } while (--n > 0);
    /* The loop works on a local copy; without this store the next block would start its ramp from
       the old value. */
    s->y = y;
}

static void SE_CALL slew_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL slew_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Slew* s = (Slew*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    /* Indexed by pin number, so the order must match the SL_ enum. */
    static const char* const names[SL_NPINS] = {"In", "Rise (V/s)", "Fall (V/s)", "Out"};
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        s->y = 0.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        /* Must come before the name lookup, which would otherwise read outside the array. */
        if (index < 0 || index >= SL_NPINS)
            return 0;
        d->name = names[index];
        d->listText = "";
        d->flags = 0;
        if (index == SL_IN || index == SL_OUT) {
            d->variable = index == SL_IN ? (void*)&s->in : (void*)&s->out;
            d->direction = index == SL_IN ? SE_PIN_IN : SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->defaultText = index == SL_IN ? "0" : "";
        } else {
            /* Only the two rate pins reach this branch, so anything that is not the rise pin is
               the fall pin. */
            d->variable = index == SL_RISE ? &s->rise : &s->fall;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->defaultText = "100";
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
    info->identifier = "brackwater.slew";
    info->name = "Slew Limiter";
    info->about = "";
    info->flags = 0;
    info->version = 4;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    Slew* s = (Slew*)calloc(1, sizeof(Slew));
    if (!s)
        return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base*)s;
    s->rec.dispatch = slew_dispatch;
    s->rec.process = slew_process;
    s->rec.event = slew_event;
    /* Gives slew_process a nonzero divisor even if no sample rate is ever sent. */
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    /* Same value as the pins' default text, so the limiter has working rates before either pin is
       written. */
    s->rise = s->fall = 100.0f;
    return &s->rec;
}
