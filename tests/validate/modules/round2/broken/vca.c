/* VCA: out = in * cv, with the output's status following the input's.
 * Status changes arrive as events; the status is applied at the start of the
 * next process call so that the report names a sample of that call.
 *
 * Fixture fault: the event handler keeps the pointer to the host's event
 * record and reads it in the next process call, after the event call it came
 * with has returned and the record is no longer valid.
 */
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { VCA_IN, VCA_CV, VCA_OUT, VCA_PINS };

typedef struct Vca {
    InstanceRecord rec;
    HostCallback host;
    float *in, *cv, *out;
    const HostEvent* pending; /* status change to apply in the next process call */
} Vca;

static void SE_CALL vca_process(SEModule_base* obj, int offset, int count)
{
    Vca* v = (Vca*)obj;
    if (v->pending && count > 0) {
        int clock = v->host(&v->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        v->host(&v->rec, SE_REQUEST_SET_PIN_STATUS, VCA_OUT,
                v->pending->value > SE_PIN_STATUS_STREAMING ? SE_PIN_STATUS_STREAMING : v->pending->value,
                (void*)(intptr_t)clock, 0.0f);
        v->pending = NULL;
    }
    const float* a = v->in + offset;
    const float* b = v->cv + offset;
    float* y = v->out + offset;
    for (int i = 0; i < count; i++)
        y[i] = a[i] * b[i] * 10.0f;
}

static void SE_CALL vca_event(SEModule_base* obj, HostEvent* ev)
{
    Vca* v = (Vca*)obj;
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == VCA_IN)
        v->pending = ev;
}

static int SE_CALL vca_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Vca* v = (Vca*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        v->pending = NULL;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(v);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (index < 0 || index >= VCA_PINS)
            return 0;
        d->variable = index == VCA_IN ? (void*)&v->in : index == VCA_CV ? (void*)&v->cv : (void*)&v->out;
        d->direction = index == VCA_OUT ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = index == VCA_IN ? "In" : index == VCA_CV ? "Level" : "Out";
        d->defaultText = index == VCA_IN ? "0" : index == VCA_CV ? "10" : "";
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
    info->identifier = "kestrel.vca";
    info->name = "VCA";
    info->about = "Linear VCA";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    Vca* v = (Vca*)calloc(1, sizeof(Vca));
    if (!v)
        return NULL;
    v->rec.magic = SE_INSTANCE_MAGIC;
    v->rec.version = SE_INSTANCE_RECORD_VERSION;
    v->rec.hostData = hostData;
    v->rec.object = (SEModule_base*)v;
    v->rec.dispatch = vca_dispatch;
    v->rec.process = vca_process;
    v->rec.event = vca_event;
    v->rec.sampleRate = 44100.0f;
    v->rec.blockSize = 1024;
    v->host = callback;
    return &v->rec;
}
