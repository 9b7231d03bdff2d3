/*
 * Eight-step CV/gate sequencer.
 *
 * Style: C with two habits of its own.  Gate-offs are scheduled in a small
 * pool of slots made once at Open (a free list; no heap call afterwards).
 * Each call first scans its clock and reset inputs for edges into a
 * thread-local scratch list (__thread, initial-exec on Linux so that the
 * storage exists before any call), then renders from that list; the scratch
 * is rebuilt from scratch on every chunk, so it carries nothing between
 * calls or instances.  Every step change is reported as Changed on the CV
 * output at the sample where it happens.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#define TLS_MODEL
#else
#define EXPORT __attribute__((visibility("default")))
#define TLS_MODEL __attribute__((tls_model("initial-exec")))
#endif

#define STEPS 8
#define POOL_SLOTS 16
/* Longest stretch handled by one render_chunk call. It sizes the edge list and must stay small
   enough for a position to fit in a short. */
#define CHUNK 64

/* The step pins take a run of STEPS indices starting at 2, so S_LENGTH is 10 and S_PINS is 14.
   Changing STEPS also means extending the name and default tables. */
enum { S_CLOCK, S_RESET, S_STEP0, S_LENGTH = S_STEP0 + STEPS, S_GATELEN, S_CV, S_GATE, S_PINS };

/* an edge found in the current chunk: position and which input */
typedef struct { short pos; short kind; } Edge;
/* Two entries per sample are enough, because a sample can add at most one reset edge and one clock
   edge. */
static __thread Edge tls_edges[2 * CHUNK] TLS_MODEL;

/* A slot is on exactly one list at a time, free or active, and the same next field links both. */
typedef struct Slot {
    struct Slot* next;
    uint32_t remaining; /* samples of gate left */
} Slot;

typedef struct Seq {
    InstanceRecord rec;
    HostCallback host;
    float *clock, *reset;
    float step[STEPS];
    int32_t length;
    float gateSeconds;
    float *cv, *gate;

    /* Owned by the instance and released at Close. It is NULL before Open or if the allocation
       failed, which seq_process checks. */
    Slot* pool;   /* POOL_SLOTS slots, made at Open */
    Slot* free;
    Slot* active;
    int index;    /* current step */
    /* Last input levels seen, kept across chunks and calls so that an input held high over a
       boundary is not taken for a new edge. */
    float lastClock, lastReset;
} Seq;

static const char* const kStepNames[STEPS] = {"Step 1", "Step 2", "Step 3", "Step 4", "Step 5", "Step 6", "Step 7", "Step 8"};
static const char* const kStepDefaults[STEPS] = {"0", "0.25", "0.5", "0.25", "0.75", "0", "1", "0.5"};

static float step_value(const Seq* s, int i)
{
    float v = s->step[i];
    /* NaN is the only value unequal to itself; it would slip through both limits below. */
    if (v != v) return 0.0f;
    return v > 10.0f ? 10.0f : (v < -10.0f ? -10.0f : v);
}

static void pool_reset(Seq* s)
{
    int i;
    s->free = NULL;
    s->active = NULL;
    /* Linking from the last slot backwards leaves slot 0 at the head of the free list. */
    for (i = POOL_SLOTS - 1; i >= 0; i--) {
        s->pool[i].next = s->free;
        s->free = &s->pool[i];
    }
}

static void gate_on(Seq* s, uint32_t samples)
{
    Slot* slot = s->free;
    if (slot == NULL) { /* all busy: stretch the newest instead */
        /* New slots go in at the head, so active is the newest gate. It is only ever lengthened
           here, never cut short. */
        if (s->active && s->active->remaining < samples) s->active->remaining = samples;
        return;
    }
    s->free = slot->next;
    slot->remaining = samples;
    slot->next = s->active;
    s->active = slot;
}

/* one sample of time for every pending gate; 1 while any is still on */
static float gate_tick(Seq* s)
{
    /* Walking by the address of the link lets a slot be removed the same way at the head or in the
       middle of the list. */
    Slot** link = &s->active;
    float on = 0.0f;
    while (*link) {
        Slot* slot = *link;
        if (slot->remaining > 0) {
            slot->remaining--;
            on = 1.0f;
        }
        /* Tested after the decrement, so a slot started with 3 keeps the gate on for exactly 3
           samples and is free again within the third. On removal link stays put, since it already
           leads to the next slot. */
        if (slot->remaining == 0) {
            *link = slot->next;
            slot->next = s->free;
            s->free = slot;
        } else {
            link = &slot->next;
        }
    }
    return on;
}

/* start indexes the sample blocks, while clock0 is the host's sample clock at that same sample. n
   must not exceed CHUNK, or the edge list would overrun. */
static void render_chunk(Seq* s, int start, int n, int clock0)
{
    int edges = 0, e = 0, i;
    int len = s->length < 1 ? 1 : (s->length > STEPS ? STEPS : s->length);
    float secs = s->gateSeconds;
    float rate = s->rec.sampleRate > 0.0f ? s->rec.sampleRate : 44100.0f;
    uint32_t gateSamples;

    /* The negated test also catches NaN. Lengths between 0 and 0.001 are raised to 0.001; zero,
       negative and NaN lengths become 0.05. */
    if (!(secs >= 0.001f)) secs = secs > 0.0f ? 0.001f : 0.05f;
    if (secs > 2.0f) secs = 2.0f;
    /* At 44100 Hz a length of 0.05 gives 2205 samples. A very low rate could truncate to 0, which
       gate_tick would drop without ever turning the gate on, hence the minimum of 1. */
    gateSamples = (uint32_t)(secs * rate);
    if (gateSamples < 1) gateSamples = 1;

    /* pass 1: edges */
    for (i = 0; i < n; i++) {
        float r = s->reset[start + i], c = s->clock[start + i];
        /* Reset is stored ahead of a clock on the same sample, so pass 2 goes to step 0 and then
           advances: with a length above 1 the sample plays step 1, not step 0. */
        if (r > 0.5f && !(s->lastReset > 0.5f)) { tls_edges[edges].pos = (short)i; tls_edges[edges].kind = 1; edges++; }
        if (c > 0.5f && !(s->lastClock > 0.5f)) { tls_edges[edges].pos = (short)i; tls_edges[edges].kind = 0; edges++; }
        s->lastReset = r;
        s->lastClock = c;
    }

    /* pass 2: render */
    for (i = 0; i < n; i++) {
        int before = s->index;
        /* Pass 1 stores edges in rising position, so one cursor that never moves back is enough. */
        while (e < edges && tls_edges[e].pos == i) {
            if (tls_edges[e].kind == 1) {
                s->index = 0;
            } else {
                s->index = (s->index + 1) % len;
                gate_on(s, gateSamples);
            }
            e++;
        }
        /* Covers a length that was shortened without a clock edge: at index 6 with a new length of
           3, the sequence drops to step 0 at once. */
        if (s->index >= len) s->index = 0;
        /* Compared once all edges of the sample are applied, so there is at most one report per
           sample, and a reset while already on step 0 reports nothing. */
        if (s->index != before)
            s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, S_CV, SE_PIN_STATUS_CHANGED,
                     (void*)(intptr_t)(int)((uint32_t)clock0 + (uint32_t)i), 0.0f);
        s->cv[start + i] = step_value(s, s->index);
        /* Ticked after the edges are handled, so the gate rises on the same sample as the new
           step. */
        s->gate[start + i] = gate_tick(s);
    }
}

static void SE_CALL seq_process(SEModule_base* object, int offset, int count)
{
    Seq* s = (Seq*)object;
    int clock, done = 0;
    /* Without a pool no gate can be scheduled, so both outputs are filled with zeros; for a count
       of zero or less the loop does nothing. */
    if (count <= 0 || s->pool == NULL) {
        int i;
        for (i = offset; i < offset + count; i++) s->cv[i] = s->gate[i] = 0.0f;
        return;
    }
    /* Read once per call; later chunks derive their time by adding the samples already done. */
    clock = s->host(&s->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    while (done < count) {
        /* A count of 150 is rendered as chunks of 64, 64 and 22. */
        int n = count - done < CHUNK ? count - done : CHUNK;
        /* The sum is unsigned because the clock may pass the largest int, where signed addition
           would be undefined. */
        render_chunk(s, offset + done, n, (int)((uint32_t)clock + (uint32_t)done));
        done += n;
    }
}

static void SE_CALL seq_event(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static int SE_CALL seq_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Seq* s = (Seq*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* A repeated Open reuses the existing pool and only relinks it, which also drops any gates
           still pending. */
        if (s->pool == NULL) s->pool = (Slot*)calloc(POOL_SLOTS, sizeof(Slot));
        if (s->pool) pool_reset(s);
        s->index = 0;
        s->lastClock = s->lastReset = 0.0f;
        return 0;
    case SE_DISPATCH_CLOSE:
        /* The pool goes first, since its only pointer lives inside s. */
        free(s->pool);
        free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The float argument wins and the integer is the fallback; if neither is positive, the old
           rate stays. */
        if (opt > 0.0f) rec->sampleRate = opt;
        else if (value > 0) rec->sampleRate = (float)value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= S_PINS) return 0;
        d->flags = 0;
        d->listText = "";
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->defaultText = "0";
        /* The step pins are answered here because the switch below has no cases for them; one
           would otherwise end up in the default as Gate. */
        if (index >= S_STEP0 && index < S_STEP0 + STEPS) {
            d->variable = &s->step[index - S_STEP0];
            d->name = kStepNames[index - S_STEP0];
            d->defaultText = kStepDefaults[index - S_STEP0];
            return 1;
        }
        switch (index) {
        case S_CLOCK: d->variable = &s->clock; d->datatype = SE_DATATYPE_AUDIO; d->name = "Clock"; break;
        case S_RESET: d->variable = &s->reset; d->datatype = SE_DATATYPE_AUDIO; d->name = "Reset"; break;
        case S_LENGTH: d->variable = &s->length; d->datatype = SE_DATATYPE_INT; d->name = "Length"; d->defaultText = "8"; break;
        case S_GATELEN: d->variable = &s->gateSeconds; d->name = "Gate Length"; d->defaultText = "0.05"; break;
        case S_CV: d->variable = &s->cv; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "CV"; break;
        default: d->variable = &s->gate; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Gate"; break;
        }
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (!info) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.sequencer.tls";
    info->name = "Step Sequencer";
    info->about = "Eight steps, clock and reset inputs, adjustable gate length.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Seq* s;
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory matters: Open and seq_process both rely on pool being NULL until it is
       allocated. */
    s = (Seq*)calloc(1, sizeof(Seq));
    if (!s) return NULL;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base*)s;
    s->rec.dispatch = seq_dispatch;
    s->rec.process = seq_process;
    s->rec.event = seq_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    return &s->rec;
}
