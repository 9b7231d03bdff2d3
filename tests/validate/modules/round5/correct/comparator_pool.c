/*
 * Window comparator with hysteresis: Out is high while A - B is above
 * +H/2 and falls when it drops below -H/2 (H in volts). Output shapes:
 * gate, 1 ms trigger on each rise, or inverted gate. The State byte output
 * follows the comparison.
 *
 * Instances come from a fixed pool of slots in the library's own storage;
 * once every slot is taken, from the C heap.
 *
 * Answers worth knowing: getModuleProperties answers 2 for its module and
 * stamps `version` even on the indices it refuses; GetProcessFunctionInfo
 * answers 0, no information; Open answers 0.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

enum { P_A, P_B, P_HYST, P_SHAPE, P_OUT, P_STATE, P_COUNT };
#define SLOTS 32

typedef struct Comparator {
    InstanceRecord rec;
    HostCallback host;
    float* a;
    float* b;
    float hysteresis;
    int16_t shape;
    float* out;
    uint8_t state;
    int high;
    int trig_left;
    int trig_len;
    int pins;
    float rate;
} Comparator;

static Comparator g_slots[SLOTS];
static volatile int32_t g_taken[SLOTS];

static Comparator* slot_take(void)
{
    for (int i = 0; i < SLOTS; ++i)
        if (__sync_bool_compare_and_swap(&g_taken[i], 0, 1)) {
            memset(&g_slots[i], 0, sizeof g_slots[i]);
            return &g_slots[i];
        }
    return (Comparator*)calloc(1, sizeof(Comparator));
}

static void slot_give(Comparator* c)
{
    if (c >= g_slots && c < g_slots + SLOTS) {
        __sync_lock_release(&g_taken[c - g_slots]);
        return;
    }
    free(c);
}

static float bounded(float x, float lo, float hi)
{
    if (!(x >= lo)) return lo; /* NaN falls here too */
    return x > hi ? hi : x;
}

static void report(Comparator* c, int pin, int status, int32_t clock)
{
    if (pin < c->pins) c->host(&c->rec, SE_REQUEST_SET_PIN_STATUS, pin, status, (void*)(intptr_t)clock, 0.0f);
}

static void SE_CALL cmp_process(SEModule_base* obj, int offset, int count)
{
    Comparator* c = (Comparator*)obj;
    if (count <= 0) return;
    const uint32_t clk = (uint32_t)c->host(&c->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    const float half = bounded(c->hysteresis, 0.0f, 10.0f) * 0.05f; /* volts/2 in sample units */
    int shape = c->shape;
    if (shape < 0 || shape > 2) shape = 0;
    const float* a = c->a + offset;
    const float* b = c->b + offset;
    float* out = c->out + offset;
    for (int i = 0; i < count; ++i) {
        const float diff = bounded(a[i], -1.0e6f, 1.0e6f) - bounded(b[i], -1.0e6f, 1.0e6f);
        int h = c->high;
        if (!h && diff > half) h = 1;
        else if (h && diff < -half) h = 0;
        if (h != c->high) {
            const int32_t at = (int32_t)(clk + (uint32_t)i);
            c->high = h;
            c->state = (uint8_t)h;
            if (h) c->trig_left = c->trig_len;
            report(c, P_STATE, SE_PIN_STATUS_CHANGED, at);
            report(c, P_OUT, SE_PIN_STATUS_STREAMING, at);
        }
        float y;
        if (shape == 1) {
            y = c->trig_left > 0 ? 1.0f : 0.0f;
            if (c->trig_left > 0) --c->trig_left;
        } else {
            y = (shape == 2) != (h != 0) ? 1.0f : 0.0f;
        }
        out[i] = y;
    }
}

static void SE_CALL cmp_event(SEModule_base* obj, HostEvent* ev)
{
    Comparator* c = (Comparator*)obj;
    /* a new output shape changes the output from this sample on */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == P_SHAPE) report(c, P_OUT, SE_PIN_STATUS_STREAMING, ev->clock);
}

static const struct {
    const char* name;
    int32_t dir, type;
    const char* def;
    const char* list;
} kPins[P_COUNT] = {
    {"A", SE_PIN_IN, SE_DATATYPE_AUDIO, "0", NULL},
    {"B", SE_PIN_IN, SE_DATATYPE_AUDIO, "0", NULL},
    {"Hysteresis", SE_PIN_IN, SE_DATATYPE_FLOAT, "0.1", NULL},
    {"Shape", SE_PIN_IN, SE_DATATYPE_CHOICE, "0", "Gate,Trigger,Inverted gate"},
    {"Out", SE_PIN_OUT, SE_DATATYPE_AUDIO, NULL, NULL},
    {"State", SE_PIN_OUT, SE_DATATYPE_BYTE, NULL, NULL},
};

static void set_rate(Comparator* c, float r)
{
    if (r > 0.0f && r < 1.0e7f) c->rate = r;
    int n = (int)(c->rate / 1000.0f);
    c->trig_len = n > 0 ? n : 1;
}

static int SE_CALL cmp_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Comparator* c = (Comparator*)rec;
    if (op == SE_DISPATCH_DESCRIBE_PIN) {
        PinDescription* d = (PinDescription*)ptr;
        if (index < 0 || index >= P_COUNT) return 0;
        void* vars[P_COUNT] = {&c->a, &c->b, &c->hysteresis, &c->shape, &c->out, &c->state};
        d->variable = vars[index];
        d->direction = kPins[index].dir;
        d->datatype = kPins[index].type;
        d->name = kPins[index].name;
        d->defaultText = kPins[index].def;
        d->listText = kPins[index].list;
        /* both bits set: the second cancels the first */
        d->flags = index == P_STATE ? (SE_PIN_FLAG_NO_RECORD | SE_PIN_FLAG_FORCE_RECORD) : 0;
        return 1;
    }
    switch (op) {
    case SE_DISPATCH_OPEN:
        c->pins = c->host(rec, SE_REQUEST_GET_PIN_COUNT, 0, 0, NULL, 0.0f);
        c->high = 0;
        c->state = 0;
        c->trig_left = 0;
        set_rate(c, 0.0f);
        return 0;
    case SE_DISPATCH_CLOSE:
        slot_give(c);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        set_rate(c, opt > 0.0f ? opt : (float)value);
        return 1;
    default: /* GetProcessFunctionInfo included: no information */
        return 0;
    }
}

#if defined(_WIN32)
#define EXPORT
#else
#define EXPORT __attribute__((visibility("default")))
#endif

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    info->version = 7;
    if (index != 0) return 0;
    info->identifier = "fixture.comparator.pool";
    info->name = "Comparator";
    info->about = "";
    info->flags = 0;
    return 2;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Comparator* c = slot_take();
    if (!c) return NULL;
    c->host = cb;
    c->rec.magic = SE_INSTANCE_MAGIC;
    c->rec.version = SE_INSTANCE_RECORD_VERSION;
    c->rec.hostData = hostData;
    c->rec.object = (SEModule_base*)c;
    c->rec.dispatch = cmp_dispatch;
    c->rec.process = cmp_process;
    c->rec.event = cmp_event;
    c->rec.sampleRate = 44100.0f;
    c->rec.blockSize = 1024;
    c->hysteresis = 0.1f;
    c->rate = 44100.0f;
    set_rate(c, 0.0f);
    return &c->rec;
}
