/* Attack/release envelope generator driven by a gate input.
 *
 * Fixture fault: see ar_curve.c; env_advance is called through a prototype
 * that says void while it returns a float, so every sample leaves one value
 * on the x87 register stack and the process call returns with it not empty.
 */
#include <math.h>
#include <stdlib.h>
#include "records.h"
#include "ar_envelope.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { AR_GATE, AR_ATTACK, AR_RELEASE, AR_OUT, AR_PINS };

/* Per-instance state in one heap block. The attack and release times are turned into per-sample
   steps inside env by ar_process. */
typedef struct ArModule {
    InstanceRecord rec;
    HostCallback host;
    float* gate;
    float attack;  /* seconds */
    float release; /* seconds */
    float* out;
    /* Only level has to survive between process calls; the steps are recomputed on every call and
       gate on every sample. */
    EnvState env;
} ArModule;

/* Gives the fraction of the remaining distance to cover per sample, so that about 37% (1/e) is
   left after the given time. For 0.01 s at 44100 Hz that is 441 samples and a step of about
   0.00227. */
static float step_for(float seconds, float rate)
{
    /* Keeps zero or negative times out of the division; at 44100 Hz the shortest time is about 22
       samples. */
    if (seconds < 0.0005f)
        seconds = 0.0005f;
    return 1.0f - expf(-1.0f / (seconds * rate));
}

static void SE_CALL ar_process(SEModule_base* obj, int offset, int count)
{
    ArModule* m = (ArModule*)obj;
    int i;
    /* Worked out once per call, so the exponentials stay out of the sample loop and a new attack
       or release time applies to the whole block. */
    m->env.attackStep = step_for(m->attack, m->rec.sampleRate);
    m->env.releaseStep = step_for(m->release, m->rec.sampleRate);
    for (i = offset; i < offset + count; i++) {
        /* Any level above zero opens the gate; zero, negative values and NaN close it. */
        m->env.gate = m->gate[i] > 0.0f;
        env_advance(&m->env);
        m->out[i] = m->env.level;
    }
}

static void SE_CALL ar_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL ar_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    ArModule* m = (ArModule*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* Only the level needs clearing, as ar_process sets the other env fields before using
           them. */
        m->env.level = 0.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* Nothing else needs refreshing, because ar_process derives its steps from this field on
           each call. */
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        d->listText = "";
        d->flags = 0;
        /* An index without a case falls out to the return of 0, with listText and flags already
           written. */
        switch (index) {
        case AR_GATE:
            /* The field's address is passed, so ar_process sees whatever pointer is stored in
               m->gate at the time of the call. */
            d->variable = &m->gate; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Gate"; d->defaultText = "0";
            return 1;
        case AR_ATTACK:
            d->variable = &m->attack; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Attack"; d->defaultText = "0.01";
            return 1;
        case AR_RELEASE:
            d->variable = &m->release; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Release"; d->defaultText = "0.3";
            return 1;
        case AR_OUT:
            d->variable = &m->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Envelope"; d->defaultText = "";
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    /* For any index but 0, info is left untouched. */
    if (index != 0)
        return 0;
    info->identifier = "hollins.ar-envelope";
    info->name = "AR Envelope";
    info->about = "Attack / release";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    ArModule* m;
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroing leaves the pin pointers NULL, so gate and out must be set before ar_process runs
       with a positive count. */
    m = (ArModule*)calloc(1, sizeof(ArModule));
    if (!m)
        return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    /* ar_process receives this pointer and ar_dispatch reads it back from the record; Close also
       frees the block through it. */
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = ar_dispatch;
    m->rec.process = ar_process;
    m->rec.event = ar_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    /* These repeat the default texts "0.01" and "0.3" given in ar_dispatch, so change both places
       together. */
    m->attack = 0.01f;
    m->release = 0.3f;
    return &m->rec;
}
