/* Comparator with hysteresis: Out goes high when A rises above B + width/2,
 * low when it falls below B - width/2. */
#include <stdlib.h>
#include <string.h>
#include "records.h"

typedef struct Comparator {
    InstanceRecord rec;
    HostCallback host;
    float* a;
    float* b;
    float width;
    float* out;
    /* Latched output level, kept between process calls so that hysteresis carries across block
       boundaries. */
    int state;
} Comparator;

enum { PIN_A, PIN_B, PIN_WIDTH, PIN_OUT, PIN_COUNT };

/* variable offsets are patched in per instance */
static const PinDescription kPins[PIN_COUNT] = {
    { NULL, SE_PIN_IN, SE_DATATYPE_AUDIO, "A", "0", "", 0, 0 },
    { NULL, SE_PIN_IN, SE_DATATYPE_AUDIO, "B", "0", "", 0, 0 },
    { NULL, SE_PIN_IN, SE_DATATYPE_FLOAT, "Hysteresis", "0.1", "", 0, 0 },
    { NULL, SE_PIN_OUT, SE_DATATYPE_AUDIO, "Out", "", "", 0, 0 },
};

/* Audio pins yield the address of a buffer pointer, the width pin that of a plain float. An index
   outside the enum would fall through to out, so cmp_dispatch checks the range first. */
static void* pin_variable(Comparator* c, int index)
{
    switch (index) {
    case PIN_A: return &c->a;
    case PIN_B: return &c->b;
    case PIN_WIDTH: return &c->width;
    default: return &c->out;
    }
}

static void SE_CALL cmp_process(SEModule_base* obj, int offset, int count)
{
    Comparator* c = (Comparator*)obj;
    /* Negative widths count as zero. A width of 0.1 gives h = 0.005, the threshold on either side
       of B. */
    const float h = (c->width > 0.0f ? c->width : 0.0f) * 0.05f;
    for (int i = offset; i < offset + count; ++i) {
        float d = c->a[i] - c->b[i];
        /* With h = 0.005, d = 0.006 sets the state, 0.003 leaves it alone and -0.006 clears it.
           The comparisons are strict, so a difference of exactly h or -h changes nothing. */
        if (c->state && d < -h) c->state = 0;
        else if (!c->state && d > h) c->state = 1;
        c->out[i] = c->state ? 0.5f : 0.0f;
    }
}

static void SE_CALL cmp_event(SEModule_base* obj, HostEvent* ev) { (void)obj; (void)ev; }

static int SE_CALL cmp_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Comparator* c = (Comparator*)r->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    case SE_DISPATCH_OPEN: c->state = 0; return 1;
    /* The record lives inside this allocation, so r is invalid once c is freed. */
    case SE_DISPATCH_CLOSE: free(c); return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : (float)value; return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE: r->blockSize = value; return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= PIN_COUNT) return 0;
        *d = kPins[index];
        /* Must follow the struct copy, which would otherwise overwrite the address with the
           table's NULL. The shared table stays unchanged; only the caller's copy points into this
           instance. */
        d->variable = pin_variable(c, index);
        return 1;
    default: return 0;
    }
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "kelvinworks.comparator";
    info->name = "Comparator";
    info->about = "Schmitt comparator with adjustable hysteresis.";
    info->flags = 0;
    info->version = 2;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory means the output state starts low and width is 0, not the pin's default text
       of 0.1, until a value is stored through the pin address. */
    Comparator* c = (Comparator*)calloc(1, sizeof *c);
    if (!c) return NULL;
    c->host = cb;
    c->rec.magic = SE_INSTANCE_MAGIC;
    c->rec.version = SE_INSTANCE_RECORD_VERSION;
    c->rec.hostData = hostData;
    /* cmp_dispatch recovers the Comparator from this field, so it must be set before the record is
       returned. */
    c->rec.object = (SEModule_base*)c;
    c->rec.dispatch = cmp_dispatch;
    c->rec.process = cmp_process;
    c->rec.event = cmp_event;
    c->rec.sampleRate = 44100.0f;
    c->rec.blockSize = 1024;
    return &c->rec;
}
