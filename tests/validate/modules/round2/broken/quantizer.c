/* Pitch quantizer: rounds a 1 V/octave input to the nearest note of a scale.
 *
 * Fixture fault: the output's status follows the input's, and the event
 * handler forwards the input's status value to the host unchanged; the host
 * may send statuses above Streaming (3 and up count as moving), so the module
 * reports a status the contract does not know.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
/* Snaps each audio sample to a note allowed by a 12-bit semitone mask. The host reads the module's
   name through getModuleProperties and gets an instance from makeModule, whose record carries the
   process, event and dispatch callbacks. Describing a pin hands out the address of an instance
   field, and q_process later reads its buffers and the scale choice through those same fields. No
   sample depends on an earlier one, so blocks can be split at any offset. */
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { Q_IN, Q_SCALE, Q_OUT, Q_PINS };

typedef struct Quantizer {
    InstanceRecord rec;
    HostCallback host;
    float *in, *out;
    int32_t scale;
} Quantizer;

/* semitone masks: chromatic, major, minor, pentatonic */
static const unsigned short scale_masks[4] = {0xFFF, 0xAB5, 0x5AD, 0x295};

/* Tries the semitones up to an octave either side of the floor of the input and keeps the nearest
   one whose mask bit is set. Bit 0 is set in all four masks, so a candidate is always found. With
   the major mask, 0.3 V is 3.6 semitones: 2 lies 1.6 away and 4 lies 0.4 away, so the result is
   4/12 = 0.333 V. */
static float quantize(float volts, unsigned short mask)
{
    float semis = volts * 12.0f;
    float base = floorf(semis);
    float best = base, bestDist = 1e9f;
    for (int k = -12; k <= 12; k++) {
        float cand = base + (float)k;
        /* In C the remainder keeps the sign of the dividend, so 12 is added to keep the shift
           below in range for notes under 0 V: semitone -1 gives -1 + 12 = degree 11. */
        int deg = ((int)cand % 12 + 12) % 12;
        if (!(mask & (1u << deg)))
            continue;
        float dist = fabsf(cand - semis);
        /* The strict comparison lets the lower note win a tie, since candidates rise: exactly 3
           semitones in major is 1 away from both 2 and 4, and yields 2. */
        if (dist < bestDist) {
            bestDist = dist;
            best = cand;
        }
    }
    return best / 12.0f;
}

static void SE_CALL q_process(SEModule_base* obj, int offset, int count)
{
    Quantizer* q = (Quantizer*)obj;
    /* The unsigned cast turns a negative choice into a huge number, so one comparison rejects both
       ends and falls back to chromatic. */
    unsigned short mask = scale_masks[(unsigned)q->scale < 4 ? q->scale : 0];
    /* Buffers hold a tenth of the voltage, hence the factor 10 on the way in and 0.1 on the way
       out. */
    for (int i = offset; i < offset + count; i++)
        q->out[i] = quantize(q->in[i] * 10.0f, mask) * 0.1f;
}

static void SE_CALL q_event(SEModule_base* obj, HostEvent* ev)
{
    Quantizer* q = (Quantizer*)obj;
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == Q_IN) {
        /* the output moves exactly when the input does */
        q->host(&q->rec, SE_REQUEST_SET_PIN_STATUS, Q_OUT, ev->value, (void*)(intptr_t)ev->clock, 0.0f);
    }
}

static int SE_CALL q_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Quantizer* q = (Quantizer*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_CLOSE:
        /* The record is embedded in the instance, so rec is gone as well once this returns. */
        free(q);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (index == Q_IN) {
            /* The variable is the address of the pointer field, not of a buffer; q_process relies
               on the field having been filled through it. */
            d->variable = &q->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Pitch In"; d->defaultText = "0"; d->listText = ""; d->flags = 0;
        } else if (index == Q_SCALE) {
            d->variable = &q->scale; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_CHOICE;
            d->name = "Scale"; d->defaultText = "0"; d->listText = "Chromatic,Major,Minor,Pentatonic"; d->flags = 0;
        } else if (index == Q_OUT) {
            d->variable = &q->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Pitch Out"; d->defaultText = ""; d->listText = ""; d->flags = 0;
        } else {
            return 0;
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
    info->identifier = "ostara.quantizer";
    info->name = "Quantizer";
    info->about = "1V/oct scale quantizer";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    /* Zeroed memory starts the scale at 0, chromatic, and leaves both buffer pointers null until
       they are connected. */
    Quantizer* q = (Quantizer*)calloc(1, sizeof(Quantizer));
    if (!q)
        return NULL;
    q->rec.magic = SE_INSTANCE_MAGIC;
    q->rec.version = SE_INSTANCE_RECORD_VERSION;
    q->rec.hostData = hostData;
    q->rec.object = (SEModule_base*)q;
    q->rec.dispatch = q_dispatch;
    q->rec.process = q_process;
    q->rec.event = q_event;
    q->rec.sampleRate = 44100.0f;
    q->rec.blockSize = 1024;
    q->host = callback;
    return &q->rec;
}
