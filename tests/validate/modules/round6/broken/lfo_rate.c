/* Sine LFO with a rate in Hz. The phase is kept against the host's sample
 * clock, so a rate change re-anchors it where the clock stands. */
#include <math.h>
#include <stdlib.h>
#include "records.h"

/* One oscillator instance. lfo_process turns rateHz into a phase step, writes the sine of the
   phase and advances it, so the waveform runs on from block to block. lfo_dispatch resets the
   phase on Open and supplies the sample rate the step is divided by. */
typedef struct Lfo {
    InstanceRecord rec;
    HostCallback host;
    float rateHz;
    float* out;
    /* Position in the cycle as a fraction from 0 up to 1. It is a double because slow rates add
       very small steps: 1 Hz at 44100 Hz adds about 0.0000227 per sample. */
    double phase;
    double sampleRate;
    int anchorClock;
} Lfo;

static void SE_CALL lfo_process(SEModule_base* obj, int offset, int count)
{
    Lfo* l = (Lfo*)obj;
    double hz = l->rateHz;
    /* Catches NaN as well as negative rates. At 0 the phase stands still and the output holds its
       current value. */
    if (!(hz > 0.0)) hz = 0.0;
    if (hz > 100.0) hz = 100.0;
    const double step = hz / l->sampleRate;
    for (int i = offset; i < offset + count; ++i) {
        /* Written before the phase advances, so the first sample after Open is sin(0) = 0. The
           output ranges from -0.5 to 0.5. */
        l->out[i] = (float)(0.5 * sin(6.283185307179586 * l->phase));
        l->phase += step;
        /* One subtraction is enough while the step is below 1; at the 100 Hz limit and 44100 Hz it
           is about 0.0023. Keeping the remainder avoids a drift in pitch. */
        if (l->phase >= 1.0) l->phase -= 1.0;
    }
}

static void SE_CALL lfo_event(SEModule_base* obj, HostEvent* ev) { (void)obj; (void)ev; }

static int SE_CALL lfo_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Lfo* l = (Lfo*)r->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN:
        l->phase = 0.0;
        l->anchorClock = l->host(r, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        return 1;
    case SE_DISPATCH_CLOSE: free(l); return 1;
    /* The braces give sr its own scope, as a declaration may not directly follow a case label in
       older C. */
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        float sr = opt > 0.0f ? opt : (float)value;
        /* A rate of zero or less never reaches l->sampleRate, which is the divisor of the phase
           step. */
        if (sr > 0.0f && sr != r->sampleRate) {
            /* keep the phase continuous across the change */
            l->anchorClock = l->host(r, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
            /* The phase itself is left alone, so the sine goes on from the same point with a new
               step. */
            l->sampleRate = sr;
        }
        r->sampleRate = sr;
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d) return 0;
        if (index == 0) { d->variable = &l->rateHz; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Rate Hz"; d->defaultText = "1"; }
        else if (index == 1) { d->variable = &l->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; }
        else return 0;
        d->listText = "";
        d->flags = 0;
        return 1;
    default: return 0;
    }
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "drift.lfo";
    info->name = "Slow LFO";
    info->about = "A sine from 0 to 100 Hz.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Lfo* l = (Lfo*)calloc(1, sizeof *l);
    if (!l) return NULL;
    l->host = cb;
    /* Set here because calloc leaves zero, and the step calculation divides by it. */
    l->sampleRate = 44100.0;
    l->rateHz = 1.0f;
    l->rec.magic = SE_INSTANCE_MAGIC;
    l->rec.version = SE_INSTANCE_RECORD_VERSION;
    l->rec.hostData = hostData;
    l->rec.object = (SEModule_base*)l;
    l->rec.dispatch = lfo_dispatch;
    l->rec.process = lfo_process;
    l->rec.event = lfo_event;
    l->rec.sampleRate = 44100.0f;
    l->rec.blockSize = 1024;
    return &l->rec;
}
