/*
 * VCA - multiplies a signal by a control voltage. While the control input
 * is idle at zero the output is silent, and a cheaper process function that
 * only keeps the output at zero is installed until the control moves again.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* The event handler and describe() both use these as pin numbers, so their order matters. */
enum { PIN_IN, PIN_CV, PIN_OUT, PIN_COUNT };

typedef struct Vca {
    /* Must remain first: vca_dispatch casts the record pointer to Vca, and makeModule returns the
       record's address, which CLOSE later frees as the whole instance. */
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float* cv;
    float* out;
    /* Read by vca_event to decide whether an idle control means silence. It starts at 1, so a
       control that goes idle before any sample has been processed does not count as zero. */
    float lastCv; /* the control's value at the last sample processed */
} Vca;

static void SE_CALL vca_run(SEModule_base* object, int offset, int count)
{
    Vca* v = (Vca*)object;
    int i;
    for (i = offset; i < offset + count; ++i) v->out[i] = v->in[i] * v->cv[i];
    /* An empty call keeps the earlier value; without the test, a count of 0 would read the sample
       before offset. */
    if (count > 0) v->lastCv = v->cv[offset + count - 1];
}

static void SE_CALL vca_silent(SEModule_base* object, int offset, int count)
{
    Vca* v = (Vca*)object;
    /* All-zero bytes are 0.0f, so memset is enough. Neither input is read and lastCv keeps the
       zero that led here. */
    memset(v->out + offset, 0, sizeof(float) * (size_t)count);
}

/* Puts the full process function back, telling the host. */
static void wake(Vca* v)
{
    /* Makes repeated calls harmless: the host hears of a change only when the pointer really
       changes, so the first OPEN after makeModule sends nothing. */
    if (v->rec.process == vca_run) return;
    /* Stored before the callback, so a host that rereads rec.process during the call finds the new
       function. */
    v->rec.process = vca_run;
    v->host(&v->rec, SE_REQUEST_PROCESS_FUNCTION_CHANGED, 0, 0, NULL, 0.0f);
}

static void SE_CALL vca_event(SEModule_base* object, HostEvent* ev)
{
    Vca* v = (Vca*)object;
    /* Status changes of the signal input are ignored, since only the control decides which process
       function runs. */
    if (ev->type != SE_EVENT_PIN_STATUS_CHANGE || ev->extra != PIN_CV) return;
    if (ev->value == SE_PIN_STATUS_IDLE) {
        /* The control has stopped; when it stopped at zero nothing passes. */
        if (v->lastCv == 0.0f && v->rec.process != vca_silent) {
            /* Reached only from a control resting at exactly zero. One that stops at 0.5 leaves
               vca_run installed, still passing the signal at half level. */
            v->rec.process = vca_silent;
            v->host(&v->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_IDLE, (void*)(intptr_t)ev->clock, 0.0f);
        }
    } else {
        wake(v);
        /* Sent for every status of the control other than idle, even when vca_run was already
           installed. The event's clock travels in the pointer argument. */
        v->host(&v->rec, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)ev->clock, 0.0f);
    }
}

/* Hands out the addresses of the instance's own pointer fields, which the process functions read
   afresh on each call. Returns 0 for an unknown index, leaving d untouched. */
static int describe(Vca* v, int index, PinDescription* d)
{
    switch (index) {
    case PIN_IN:
        d->variable = &v->in;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        d->defaultText = "0";
        return 1;
    case PIN_CV:
        d->variable = &v->cv;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Level";
        d->defaultText = "10";
        return 1;
    case PIN_OUT:
        d->variable = &v->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        return 1;
    }
    return 0;
}

static int SE_CALL vca_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Vca* v = (Vca*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* Forgets the level of an earlier run before wake() restores vca_run, so a reopened
           instance does not start out silent. */
        v->lastCv = 1.0f;
        wake(v);
        return 1;
    case SE_DISPATCH_CLOSE:
        free(v);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        v->rec.sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        v->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(v, index, (PinDescription*)ptr);
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.vca";
    info->name = "VCA";
    info->about = "Linear voltage-controlled amplifier.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Vca* v;
    /* Index 0 and type 1 are the only combination served; anything else, like a failed allocation,
       yields NULL. */
    if (index != 0 || type != 1) return NULL;
    v = (Vca*)calloc(1, sizeof *v);
    if (!v) return NULL;
    v->rec.magic = SE_INSTANCE_MAGIC;
    v->rec.version = SE_INSTANCE_RECORD_VERSION;
    v->rec.hostData = hostData;
    v->rec.object = (SEModule_base*)v;
    v->rec.dispatch = vca_dispatch;
    v->rec.process = vca_run;
    v->rec.event = vca_event;
    v->rec.sampleRate = 44100.0f;
    v->rec.blockSize = 1024;
    v->host = callback;
    v->lastCv = 1.0f;
    return &v->rec;
}
