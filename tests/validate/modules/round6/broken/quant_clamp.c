/* Pitch quantizer: rounds a 1 V/octave input to an equal division of the
 * octave. "Steps" sets the division (12 for semitones). */
#include <math.h>
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define MAX_STEPS 48

/* One quantizer instance. It carries no signal state between calls: an output sample depends on
   the input sample at the same index and on steps. The three fields after host are the ones
   describe exposes as pins. */
typedef struct Quantizer {
    InstanceRecord rec;
    HostCallback host;
    float* pitch;
    int32_t steps;
    float* out;
} Quantizer;

static void SE_CALL q_process(SEModule_base* obj, int offset, int count)
{
    Quantizer* q = (Quantizer*)obj;
    /* keep the division sane whatever the patch holds */
    if (q->steps < 1) q->steps = 1;
    if (q->steps > MAX_STEPS) q->steps = MAX_STEPS;
    const float n = (float)q->steps;
    for (int i = offset; i < offset + count; ++i) {
        /* A sample value of 0.1 stands for one volt, so this scales to volts, where one unit is an
           octave. */
        float volts = q->pitch[i] * 10.0f;
        /* Adding a half before floorf rounds to the nearest step, with ties going up, also below
           zero. At 12 steps, 0.26 V becomes floorf(3.12 + 0.5) = 3, and 3 / 12 is 0.25 V. */
        float v = floorf(volts * n + 0.5f) / n;
        /* NaN is the one value that differs from itself, so a NaN input comes out as 0. Infinity
           passes this test unchanged. */
        if (!(v == v)) v = 0.0f;
        /* Back from volts to sample scale: 0.25 V is written as 0.025. */
        q->out[i] = v * 0.1f;
    }
}

static void SE_CALL q_event(SEModule_base* obj, HostEvent* ev) { (void)obj; (void)ev; }

/* Fills d with the address and type of one field. The datatype must agree with the field's C type,
   as variable carries no type of its own. */
static int describe(Quantizer* q, int index, PinDescription* d)
{
    switch (index) {
    case 0: d->variable = &q->pitch; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "Pitch"; d->defaultText = "0"; break;
    case 1: d->variable = &q->steps; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_INT; d->name = "Steps"; d->defaultText = "12"; break;
    case 2: d->variable = &q->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; break;
    default: return 0;
    }
    d->listText = "";
    d->flags = 0;
    return 1;
}

static int SE_CALL q_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Quantizer* q = (Quantizer*)r->object;
    switch (op) {
    case SE_DISPATCH_OPEN: return 1;
    /* Ends the life of r as well, since the record is embedded in the instance. */
    case SE_DISPATCH_CLOSE: free(q); return 1;
    /* Kept for the record; the rounding does not use it. */
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : (float)value; return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? describe(q, index, (PinDescription*)ptr) : 0;
    default: return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "tonewheel.quantize";
    info->name = "Quantizer";
    info->about = "Equal divisions of the octave.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Quantizer* q = (Quantizer*)calloc(1, sizeof *q);
    if (!q) return NULL;
    q->host = cb;
    /* Semitones until the pin is written, in line with its default text. calloc would have left 0. */
    q->steps = 12;
    q->rec.magic = SE_INSTANCE_MAGIC;
    q->rec.version = SE_INSTANCE_RECORD_VERSION;
    q->rec.hostData = hostData;
    /* q_dispatch and q_process recover the instance from this pointer, so it has to be set before
       the record is handed over. */
    q->rec.object = (SEModule_base*)q;
    q->rec.dispatch = q_dispatch;
    q->rec.process = q_process;
    q->rec.event = q_event;
    q->rec.sampleRate = 44100.0f;
    q->rec.blockSize = 1024;
    return &q->rec;
}
