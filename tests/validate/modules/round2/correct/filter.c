/*
 * One-pole filter, low-pass or high-pass, with a bypass.
 *
 * Style: two process functions. Bypass installs a plain copy loop in the
 * record's process entry instead of branching per sample, and every swap
 * (in the event that moves the Mode choice, or at the start of a process
 * call that finds the mode moved) is announced to the host with
 * ProcessFunctionChanged in the same call. GetProcessFunctionInfo answers
 * with the library's one info record, filled for the asking instance.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { MODE_LOWPASS, MODE_HIGHPASS, MODE_BYPASS };
enum { PIN_IN, PIN_CUTOFF, PIN_MODE, PIN_OUT };

typedef struct onepole {
    InstanceRecord rec;
    HostCallback host;
    float *in;
    float cutoff; /* Hz */
    int mode;
    float *out;
    float z;                     /* filter memory */
    ProcessFunctionRecord installed;
} onepole;

static ProcessFunctionInfo process_info; /* the library's one record */

static void SE_CALL run_filter(SEModule_base *o, int offset, int count);
static void SE_CALL run_bypass(SEModule_base *o, int offset, int count);

static ProcessFunction wanted(const onepole *f)
{
    return f->mode == MODE_BYPASS ? run_bypass : run_filter;
}

/* returns 1 when the entry was swapped (and the host told) */
static int install(onepole *f)
{
    ProcessFunction fn = wanted(f);
    if (f->rec.process == fn) return 0;
    if (fn == run_filter) {
        /* coming back from bypass: start from where the signal is */
        f->z = 0.0f;
    }
    f->rec.process = fn;
    f->installed.function = fn;
    f->host(&f->rec, SE_REQUEST_PROCESS_FUNCTION_CHANGED, 0, 0, NULL, 0.0f);
    return 1;
}

static void SE_CALL run_filter(SEModule_base *o, int offset, int count)
{
    onepole *f = (onepole *)o;
    const float *in;
    float *out;
    float a, z;
    int i, high;

    if (install(f)) { f->rec.process(o, offset, count); return; }
    in = f->in + offset;
    out = f->out + offset;
    {
        float fc = f->cutoff, sr = f->rec.sampleRate;
        if (!(fc > 1.0f)) fc = 1.0f;
        if (fc > 0.45f * sr) fc = 0.45f * sr;
        a = 1.0f - expf(-6.2831853f * fc / sr);
    }
    high = f->mode == MODE_HIGHPASS;
    z = f->z;
    for (i = 0; i < count; ++i) {
        z += a * (in[i] - z);
        out[i] = high ? in[i] - z : z;
    }
    f->z = z;
}

static void SE_CALL run_bypass(SEModule_base *o, int offset, int count)
{
    onepole *f = (onepole *)o;
    int i;
    if (install(f)) { f->rec.process(o, offset, count); return; }
    for (i = 0; i < count; ++i)
        f->out[offset + i] = f->in[offset + i];
}

static void SE_CALL filter_event(SEModule_base *o, HostEvent *e)
{
    onepole *f = (onepole *)o;
    if (e->type == SE_EVENT_PIN_STATUS_CHANGE && e->extra == PIN_MODE)
        install(f);
}

static int SE_CALL filter_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    onepole *f = (onepole *)r->object;
    switch (op) {
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription *d = (PinDescription *)ptr;
        if (!d || index < PIN_IN || index > PIN_OUT) return 0;
        d->flags = 0;
        d->listText = "";
        switch (index) {
        case PIN_IN: d->variable = &f->in; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "In"; d->defaultText = "0"; return 1;
        case PIN_CUTOFF: d->variable = &f->cutoff; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Cutoff"; d->defaultText = "1000"; return 1;
        case PIN_MODE: d->variable = &f->mode; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_CHOICE; d->name = "Mode";
                       d->defaultText = "0"; d->listText = "Low-pass,High-pass,Bypass"; return 1;
        case PIN_OUT: d->variable = &f->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = ""; return 1;
        }
        return 0;
    }
    case SE_DISPATCH_OPEN:
        f->z = 0.0f;
        install(f);
        return 1;
    case SE_DISPATCH_CLOSE:
        free(f);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        f->installed.function = f->rec.process;
        process_info.one = 1;
        process_info.recordSize = (int32_t)sizeof(ProcessFunctionRecord);
        process_info.current = &f->installed;
        process_info.zero = 0;
        return (int)(intptr_t)&process_info;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.onepole";
    info->name = "One-pole Filter";
    info->about = "Low-pass / high-pass / bypass.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    onepole *f;
    if (index != 0 || type != 1) return NULL;
    f = (onepole *)calloc(1, sizeof *f);
    if (!f) return NULL;
    f->host = cb;
    f->cutoff = 1000.0f;
    f->rec.magic = SE_INSTANCE_MAGIC;
    f->rec.version = SE_INSTANCE_RECORD_VERSION;
    f->rec.hostData = hostData;
    f->rec.object = (SEModule_base *)f;
    f->rec.dispatch = filter_dispatch;
    f->rec.process = run_filter;
    f->rec.event = filter_event;
    f->installed.function = run_filter;
    f->rec.sampleRate = 44100.0f;
    f->rec.blockSize = 1024;
    return &f->rec;
}
