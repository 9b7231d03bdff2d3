/*
 * Sample and hold: on each rising edge of the trigger, hold the signal
 * (through a soft clipper).
 *
 * Style: arena memory. All of an instance's working memory (its scratch
 * list of edges, sized by the block size) is one arena: made at Open, grown
 * by SetBlockSize outside the audio path, and freed whole at Close. A second
 * Open does not free the old arena on the spot; it retires it and the next
 * Open (or Close) frees it. The soft clipper is a lookup table built once,
 * the first time an instance is made, and only read afterwards.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define CLIP_POINTS 2049
static float clip_table[CLIP_POINTS]; /* tanh over -4 .. 4 */
static int clip_ready;

static void build_clip_table(void)
{
    int i;
    if (clip_ready) return;
    for (i = 0; i < CLIP_POINTS; ++i)
        clip_table[i] = (float)tanh(-4.0 + 8.0 * i / (CLIP_POINTS - 1));
    clip_ready = 1;
}

static float soft_clip(float x)
{
    float pos = (x + 4.0f) * ((CLIP_POINTS - 1) / 8.0f);
    int i;
    if (!(pos > 0.0f)) return clip_table[0];
    if (pos >= (float)(CLIP_POINTS - 1)) return clip_table[CLIP_POINTS - 1];
    i = (int)pos;
    return clip_table[i] + (clip_table[i + 1] - clip_table[i]) * (pos - (float)i);
}

typedef struct Arena {
    size_t capacity;   /* edges the list can hold */
    int edges[1];      /* grows with the arena */
} Arena;

typedef struct SampleHold {
    InstanceRecord rec;
    HostCallback host;
    float *trigger, *signal;
    float drive;
    float *out;
    Arena *arena;
    Arena *retired;    /* left by a second Open, freed at the next */
    float held;
    float last_trigger;
} SampleHold;

static Arena *arena_make(size_t edges)
{
    Arena *a = (Arena *)malloc(sizeof(Arena) + edges * sizeof(int));
    if (a) a->capacity = edges + 1;
    return a;
}

static void SE_CALL sh_process(SEModule_base *o, int offset, int count)
{
    SampleHold *s = (SampleHold *)o;
    const float *trig = s->trigger + offset, *sig = s->signal + offset;
    float *out = s->out + offset;
    int n_edges = 0, i, e, clock = 0;
    float prev = s->last_trigger;

    if (count <= 0 || !s->arena) return;

    /* first pass: where the trigger rises */
    for (i = 0; i < count && (size_t)n_edges < s->arena->capacity; ++i) {
        if (trig[i] > 0.0f && !(prev > 0.0f))
            s->arena->edges[n_edges++] = i;
        prev = trig[i];
    }
    s->last_trigger = trig[count - 1];

    if (n_edges)
        clock = s->host(&s->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);

    /* second pass: hold between edges */
    for (i = 0, e = 0; i < count; ++i) {
        if (e < n_edges && s->arena->edges[e] == i) {
            s->held = soft_clip(sig[i] * 10.0f * s->drive * 0.25f) * 0.5f;
            s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, 3, SE_PIN_STATUS_CHANGED, (void *)(intptr_t)(clock + i), 0.0f);
            ++e;
        }
        out[i] = s->held;
    }
}

static void SE_CALL sh_event(SEModule_base *o, HostEvent *ev) { (void)o; (void)ev; }

static int SE_CALL sh_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    SampleHold *s = (SampleHold *)r->object;
    switch (op) {
    case SE_DISPATCH_OPEN:
        free(s->retired);          /* the lazy part */
        s->retired = s->arena;
        s->arena = arena_make((size_t)r->blockSize);
        s->held = 0.0f;
        s->last_trigger = 0.0f;
        return s->arena ? 1 : 0;
    case SE_DISPATCH_CLOSE:
        free(s->retired);
        free(s->arena);
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        if (opt > 0.0f) r->sampleRate = opt; else if (value > 0) r->sampleRate = (float)value;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) {
            r->blockSize = value;
            if (s->arena && s->arena->capacity < (size_t)value) {
                Arena *bigger = arena_make((size_t)value);
                if (bigger) { free(s->arena); s->arena = bigger; }
            }
        }
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription *d = (PinDescription *)ptr;
        if (!d || (unsigned)index > 3u) return 0;
        d->listText = "";
        d->flags = 0;
        d->defaultText = "0";
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        switch (index) {
        case 0: d->variable = &s->trigger; d->name = "Trigger"; break;
        case 1: d->variable = &s->signal; d->name = "Signal"; d->defaultText = "1"; break;
        case 2: d->variable = &s->drive; d->datatype = SE_DATATYPE_FLOAT; d->name = "Drive"; d->defaultText = "1"; break;
        default: d->variable = &s->out; d->direction = SE_PIN_OUT; d->name = "Held"; d->defaultText = ""; break;
        }
        return 1;
    }
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.samplehold";
    info->name = "Sample & Hold";
    info->about = "Holds the signal on each trigger edge.";
    info->flags = 0;
    info->version = 4;
    return 1;
}

EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    SampleHold *s;
    if (index != 0 || type != 1) return NULL;
    build_clip_table();
    s = (SampleHold *)calloc(1, sizeof *s);
    if (!s) return NULL;
    s->host = cb;
    s->drive = 1.0f;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base *)s;
    s->rec.dispatch = sh_dispatch;
    s->rec.process = sh_process;
    s->rec.event = sh_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    return &s->rec;
}
