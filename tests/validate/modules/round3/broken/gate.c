/*
 * Noise gate. The output block is cleared when a block starts; the samples
 * where the gate is open are then copied over as the calls come in, so a
 * closed gate costs nothing but the clear.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

/* Passes samples unchanged while a smoothed level of the input is at or above a threshold. The
   level rises quickly and falls slowly, so the gate opens promptly and does not close at every
   zero crossing of a wave. The smoothing factors depend on the sample rate alone and are computed
   at creation, on open and on a rate change. The threshold is read afresh in each process call, so
   the event handler has nothing to do. */
enum { P_IN, P_THRESH, P_OUT, P_COUNT };

typedef struct Gate {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float threshold; /* volts */
    float *out;
    int block;       /* samples in a block */
    float env, attack, release;
    float fs;
} Gate;

static void coefficients(Gate *g)
{
    /* Time constants of 0.5 ms and 50 ms: at 44100 Hz these are 22.05 and 2205 samples, giving
       factors of about 0.0443 and 0.00045. */
    g->attack = 1.0f - expf(-1.0f / (0.0005f * g->fs));
    g->release = 1.0f - expf(-1.0f / (0.050f * g->fs));
}

static void SE_CALL gate_process(SEModule_base *o, int offset, int count)
{
    Gate *g = (Gate *)o;
    /* Volts become sample units at a tenth each, so 0.5 V is 0.05. At zero or below the gate stays
       open, since env is never negative. */
    const float th = g->threshold * 0.1f;
    float env = g->env;
    int i;
    /* A call with a later offset must not clear, or it would wipe samples already written for the
       same block. */
    if (offset == 0)
        memset(g->out, 0, (size_t)g->block * sizeof(float));
    for (i = offset; i < offset + count; i++) {
        float a = fabsf(g->in[i]);
        /* NaN and enormous samples count as silence here, which keeps them from lodging in the
           envelope. */
        if (!(a < 1e30f))
            a = 0.0f;
        env += (a > env ? g->attack : g->release) * (a - env);
        /* Stops the slow release from running down into denormals. */
        if (env < 1e-25f)
            env = 0.0f;
        /* The input itself is copied, not scaled by env, so the gate is either fully open or shut. */
        if (env >= th)
            g->out[i] = g->in[i];
    }
    g->env = env;
}

static void SE_CALL gate_event(SEModule_base *o, HostEvent *e)
{
    (void)o;
    (void)e;
}

static int SE_CALL gate_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Gate *g = (Gate *)r->object;
    PinDescription *d = (PinDescription *)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        g->block = r->blockSize;
        g->env = 0.0f;
        coefficients(g);
        return 0;
    case SE_DISPATCH_CLOSE:
        free(g);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        g->fs = opt > 0.0f ? opt : (float)value;
        r->sampleRate = g->fs;
        /* Must follow the assignment of fs, which it reads. */
        coefficients(g);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= P_COUNT)
            return 0;
        d->listText = NULL;
        d->flags = 0;
        d->defaultText = NULL;
        d->datatype = SE_DATATYPE_AUDIO;
        d->direction = SE_PIN_IN;
        switch (index) {
        case P_IN: d->variable = &g->in; d->name = "In"; d->defaultText = "0"; break;
        /* The one float pin, so it replaces the audio datatype set above. */
        case P_THRESH: d->variable = &g->threshold; d->datatype = SE_DATATYPE_FLOAT;
                       d->name = "Threshold"; d->defaultText = "0.5"; break;
        default: d->variable = &g->out; d->direction = SE_PIN_OUT; d->name = "Out"; break;
        }
        return 1;
    default:
        return 0;
    }
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0)
        return 0;
    info->identifier = "pm.gate.simple";
    info->name = "Noise Gate";
    info->about = "Envelope gate, 0.5 ms attack, 50 ms release";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Gate *g;
    if (index != 0 || type != 1)
        return NULL;
    g = (Gate *)calloc(1, sizeof *g);
    if (!g)
        return NULL;
    g->host = callback;
    g->threshold = 0.5f;
    g->fs = 44100.0f;
    g->rec.magic = SE_INSTANCE_MAGIC;
    g->rec.version = 1;
    g->rec.hostData = hostData;
    g->rec.object = (SEModule_base *)g;
    g->rec.dispatch = gate_dispatch;
    g->rec.process = gate_process;
    g->rec.event = gate_event;
    g->rec.sampleRate = 44100.0f;
    g->rec.blockSize = 1024;
    g->block = 1024;
    coefficients(g);
    return &g->rec;
}
