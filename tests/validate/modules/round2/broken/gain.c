/* Gain stage with a clip indicator: out = in * gain, limited to +-10 V.
 *
 * Fixture fault: when the output starts clipping the module prints a warning
 * to stderr from inside the process call, a write system call on the audio
 * path. It happens only on inputs loud enough to clip.
 */
#include <stdio.h>
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
/* Keeps the symbol exported even when the library is built with hidden visibility as the default. */
#define EXPORT __attribute__((visibility("default")))
#endif

/* The order defines the pin indices that the host passes to DescribePin. */
enum { GAIN_IN, GAIN_AMOUNT, GAIN_OUT, GAIN_PINS };

/* State of one gain stage. The host gets the addresses of in, amount and out through DescribePin,
   and gain_process reads them on each call. */
typedef struct {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float amount;
    float* out;
    /* Nonzero if the last process call had to limit at least one sample. */
    int clipping;
} Gain;

static void SE_CALL gain_process(SEModule_base* obj, int offset, int count)
{
    Gain* g = (Gain*)obj;
    /* Read once, so the whole call uses one gain even if the pin variable changes. */
    const float k = g->amount;
    int clipped = 0;
    for (int i = offset; i < offset + count; i++) {
        float y = g->in[i] * k;
        /* Limits to the range -1.0 to 1.0. An input of 0.6 with a gain of 2 gives 1.2, which is
           written as 1.0 and marks the call as clipped; a value of exactly 1.0 does not. */
        if (y > 1.0f) { y = 1.0f; clipped = 1; }
        if (y < -1.0f) { y = -1.0f; clipped = 1; }
        g->out[i] = y;
    }
    if (clipped && !g->clipping)
        fprintf(stderr, "gain: output clipping (gain %.2f)\n", (double)k);
    /* Stores the result of this call alone, so one call without limiting returns the flag to 0. */
    g->clipping = clipped;
}

static void SE_CALL gain_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL gain_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Gain* g = (Gain*)rec->object;
    /* Only DescribePin passes a description here, so d must not be dereferenced under the other
       opcodes. */
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        g->clipping = 0;
        return 0;
    case SE_DISPATCH_CLOSE:
        /* rec is part of this allocation and is gone after the call. */
        free(g);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        switch (index) {
        case GAIN_IN:
            d->variable = &g->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "In"; d->defaultText = "0";
            break;
        case GAIN_AMOUNT:
            d->variable = &g->amount; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT;
            d->name = "Gain"; d->defaultText = "1";
            break;
        case GAIN_OUT:
            d->variable = &g->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Out"; d->defaultText = "";
            break;
        default:
            /* Leaves before the common fields are written, so an unknown index does not change the
               description. */
            return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "millbrook.gain";
    info->name = "Gain";
    info->about = "Gain with clip limit";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory leaves the in and out pointers null; gain_process does not check them, so they
       have to be set before it runs. */
    Gain* g = (Gain*)calloc(1, sizeof(Gain));
    if (!g)
        return NULL;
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
    /* Unity gain, the same as the default text "1"; without this line calloc would leave the stage
       silent. */
    g->amount = 1.0f;
    return &g->rec;
}
