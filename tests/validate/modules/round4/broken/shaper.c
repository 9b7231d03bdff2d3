/*
 * Shaper - tanh waveshaper with a drive control, normalised so that a full
 * scale input stays at full scale whatever the drive.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { PIN_IN, PIN_DRIVE, PIN_MIX, PIN_OUT, PIN_COUNT };

#define DRIVE_MIN 0.1f
#define DRIVE_MAX 10.0f

/* drive and norm belong together: norm is derived from drive by update(), and process() needs both
   from the same setting to keep full scale at 1.0. */
typedef struct Shaper {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float drive;
    float mix;
    float* out;
    float norm; /* 1 / tanh(drive) */
} Shaper;

/* Runs when the instance opens and when the Drive pin changes, so the tanh for norm is not
   computed again for each block. */
static void update(Shaper* s)
{
    /* Keep the drive where the curve is well behaved. */
    if (!(s->drive >= DRIVE_MIN)) s->drive = DRIVE_MIN;
    if (s->drive > DRIVE_MAX) s->drive = DRIVE_MAX;
    /* Comes after the limits, so the divisor is at least tanh(0.1), about 0.0997, and can't be
       zero. A drive of 2 gives 1 / 0.964, about 1.037. */
    s->norm = 1.0f / tanhf(s->drive);
}

static void SE_CALL shaper_process(SEModule_base* object, int offset, int count)
{
    Shaper* s = (Shaper*)object;
    /* Local copies hold both values steady for the whole call. */
    const float k = s->drive, n = s->norm;
    float wet = s->mix;
    int i;
    /* Written as a negated test so that NaN, which fails any comparison, also becomes 0, the dry
       signal. */
    if (!(wet >= 0.0f)) wet = 0.0f;
    if (wet > 1.0f) wet = 1.0f;
    for (i = offset; i < offset + count; ++i) {
        float x = s->in[i];
        /* A NaN input sample is replaced by silence before it can reach the output. */
        if (!(x == x)) x = 0.0f;
        /* Also bounds infinities: without this the blend below would subtract infinity from
           infinity and give NaN. */
        if (x > 100.0f) x = 100.0f;
        if (x < -100.0f) x = -100.0f;
        /* Blends from dry to shaped. With drive 2 and input 0.5 the shaped value is 0.762 * 1.037,
           about 0.79, so a mix of 0.5 gives about 0.645. An input of 1.0 stays at 1.0 for any mix. */
        s->out[i] = x + wet * (tanhf(k * x) * n - x);
    }
}

static void SE_CALL shaper_event(SEModule_base* object, HostEvent* ev)
{
    Shaper* s = (Shaper*)object;
    /* Only Drive has a value derived from it; Mix is read afresh on each process() call. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_DRIVE) update(s);
}

static int describe(Shaper* s, int index, PinDescription* d)
{
    switch (index) {
    case PIN_IN:
        d->variable = &s->in;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        d->defaultText = "0";
        return 1;
    case PIN_DRIVE:
        d->variable = &s->drive;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Drive";
        d->defaultText = "2";
        return 1;
    case PIN_MIX:
        d->variable = &s->mix;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Mix";
        d->defaultText = "1";
        return 1;
    case PIN_OUT:
        d->variable = &s->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        return 1;
    }
    return 0;
}

static int SE_CALL shaper_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Shaper* s = (Shaper*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* Brings norm in line with whatever drive holds at this point, before any event has
           arrived. */
        update(s);
        return 1;
    case SE_DISPATCH_CLOSE:
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The curve has no memory and does not depend on time, so nothing needs recomputing for a
           new rate. */
        s->rec.sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        s->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(s, index, (PinDescription*)ptr);
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.shaper.tanh";
    info->name = "Shaper";
    info->about = "Soft saturation with adjustable drive.";
    info->flags = 0;
    info->version = 4;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Shaper* s;
    if (index != 0 || type != 1) return NULL;
    /* The zeros left by calloc would mean no drive, a dry mix and a norm of 0, so all three are
       set below. */
    s = (Shaper*)calloc(1, sizeof *s);
    if (!s) return NULL;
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
    s->drive = 2.0f;
    s->mix = 1.0f;
    /* Must agree with the drive set above, so the pair is consistent even before update() first
       runs. */
    s->norm = 1.0f / tanhf(2.0f);
    return &s->rec;
}
