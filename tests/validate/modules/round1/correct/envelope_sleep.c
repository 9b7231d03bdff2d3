/*
 * Attack/release envelope follower of a gate.
 *
 * Style: C at -O3 with exponential segments whose coefficients come from the
 * C runtime's exp(), recomputed whenever a time or the rate has moved.  The
 * output's status is reported at the exact sample where it starts or stops
 * moving (Streaming, Idle), and once the envelope rests at zero while the
 * host says the gate is idle, the module asks to sleep until the next event.
 */
#include <math.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define PIN_GATE 0
#define PIN_ATTACK 1
#define PIN_RELEASE 2
#define PIN_OUT 3
#define PIN_COUNT 4

typedef struct Envelope {
    InstanceRecord rec;
    HostCallback host;
    float* gate;
    float attack;
    float release;
    float* out;

    float level;
    int moving;      /* what was last reported for the output */
    int gateStatus;  /* last status the host gave for the gate */
    float keyA, keyR, keyRate;
    float coefA, coefR;
} Envelope;

static float seconds(float v, float dflt)
{
    if (v != v) return dflt;
    if (v < 0.0005f) return 0.0005f;
    if (v > 30.0f) return 30.0f;
    return v;
}

static void update_coefficients(Envelope* e)
{
    float a = seconds(e->attack, 0.01f), r = seconds(e->release, 0.3f);
    float rate = e->rec.sampleRate > 0.0f ? e->rec.sampleRate : 44100.0f;
    if (a == e->keyA && r == e->keyR && rate == e->keyRate) return;
    e->keyA = a;
    e->keyR = r;
    e->keyRate = rate;
    e->coefA = (float)(1.0 - exp(-1.0 / (a * rate)));
    e->coefR = (float)(1.0 - exp(-1.0 / (r * rate)));
}

static void report(Envelope* e, int status, int clock)
{
    e->host(&e->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, status, (void*)(intptr_t)clock, 0.0f);
}

static void SE_CALL envelope_process(SEModule_base* object, int offset, int count)
{
    Envelope* e = (Envelope*)object;
    const float* gate = e->gate;
    float* out = e->out;
    float level = e->level;
    int clock0, i;

    if (count <= 0) return;
    update_coefficients(e);
    clock0 = e->host(&e->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);

    for (i = 0; i < count; i++) {
        float target = gate[offset + i] > 0.5f ? 1.0f : 0.0f;
        int moving;
        if (target > 0.0f) {
            level += (1.0f - level) * e->coefA;
        } else {
            level -= level * e->coefR;
            if (level < 1e-5f) level = 0.0f;
        }
        moving = !(target == 0.0f && level == 0.0f);
        if (moving != e->moving) {
            e->moving = moving;
            report(e, moving ? SE_PIN_STATUS_STREAMING : SE_PIN_STATUS_IDLE, (int)((uint32_t)clock0 + (uint32_t)i));
        }
        out[offset + i] = level;
    }
    e->level = level;

    /* resting, and the host promised the gate will not move: nothing to do
       until it tells us otherwise */
    if (!e->moving && e->gateStatus == SE_PIN_STATUS_IDLE && !(gate[offset + count - 1] > 0.5f))
        e->host(&e->rec, SE_REQUEST_SLEEP, 0, 0, NULL, 0.0f);
}

static void SE_CALL envelope_event(SEModule_base* object, HostEvent* ev)
{
    Envelope* e = (Envelope*)object;
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_GATE) e->gateStatus = ev->value;
}

static int SE_CALL envelope_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Envelope* e = (Envelope*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        e->level = 0.0f;
        e->moving = 0;
        e->gateStatus = SE_PIN_STATUS_STREAMING; /* until told otherwise */
        e->keyRate = -1.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(e);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) rec->sampleRate = opt;
        else if (value > 0) rec->sampleRate = (float)value;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (d == NULL || index < 0 || index >= PIN_COUNT) return 0;
        d->flags = 0;
        d->listText = "";
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        switch (index) {
        case PIN_GATE: d->variable = &e->gate; d->datatype = SE_DATATYPE_AUDIO; d->name = "Gate"; d->defaultText = "0"; break;
        case PIN_ATTACK: d->variable = &e->attack; d->name = "Attack"; d->defaultText = "0.01"; break;
        case PIN_RELEASE: d->variable = &e->release; d->name = "Release"; d->defaultText = "0.3"; break;
        default:
            d->variable = &e->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO;
            d->name = "Envelope"; d->defaultText = "0";
            break;
        }
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (info == NULL) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.envelope.sleep";
    info->name = "AR Envelope";
    info->about = "Exponential attack and release; sleeps while at rest.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Envelope* e;
    if (index != 0 || type != 1) return NULL;
    e = (Envelope*)calloc(1, sizeof(Envelope));
    if (e == NULL) return NULL;
    e->rec.magic = SE_INSTANCE_MAGIC;
    e->rec.version = SE_INSTANCE_RECORD_VERSION;
    e->rec.hostData = hostData;
    e->rec.object = (SEModule_base*)e;
    e->rec.dispatch = envelope_dispatch;
    e->rec.process = envelope_process;
    e->rec.event = envelope_event;
    e->rec.sampleRate = 44100.0f;
    e->rec.blockSize = 1024;
    e->host = callback;
    e->gateStatus = SE_PIN_STATUS_STREAMING;
    e->keyRate = -1.0f;
    return &e->rec;
}
