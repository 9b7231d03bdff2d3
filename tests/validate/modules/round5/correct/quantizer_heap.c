/*
 * Pitch quantizer (1 V/octave; a sample of 0.1 is one volt). Scale is a
 * choice, Transpose an int in semitones, Root a byte (taken modulo 12).
 * Outputs: the quantized CV, a 1 ms trigger at every note change, and the
 * note number as an int.
 *
 * Built with fast maths: values are screened by their bits, never by
 * comparisons the optimiser may assume away.
 *
 * Memory: on Windows every instance owns a private heap, holding the
 * instance and its tables, destroyed whole at Close. Elsewhere it owns one
 * arena block, carved up the same way and freed whole.
 */
#include <math.h>
#include <stdint.h>
#include <string.h>
#include "records.h"

/* Inputs come first: the pin description treats every index from P_OUT on as an output. */
enum { P_CV, P_SCALE, P_TRANSPOSE, P_ROOT, P_OUT, P_TRIG, P_NOTE, P_COUNT };
enum { SCALES = 6 };

#if defined(_WIN32)
#include <windows.h>
typedef HANDLE Pool;
/* A maximum size of 0 makes the heap growable. */
static Pool pool_make(void) { return HeapCreate(0, 0, 0); }
static void* pool_get(Pool* p, size_t n) { return HeapAlloc(*p, HEAP_ZERO_MEMORY, n); }
static void pool_put(Pool* p, void* b) { HeapFree(*p, 0, b); }
static void pool_end(Pool p) { HeapDestroy(p); }
#else
#include <stdlib.h>
#define ARENA_BYTES 16384u
/* The header sits at the start of the block it manages, so base equals the Pool pointer and one
   free releases everything. */
typedef struct Arena {
    unsigned char* base;
    size_t used;
} * Pool;
static Pool pool_make(void)
{
    unsigned char* b = (unsigned char*)calloc(1, ARENA_BYTES);
    if (!b) return NULL;
    Pool p = (Pool)b;
    p->base = b;
    /* Starts the first block after the header on a multiple of 16; pool_get keeps that alignment
       by rounding each size. */
    p->used = (sizeof(*p) + 15u) & ~(size_t)15u;
    return p;
}
static void* pool_get(Pool* pp, size_t n)
{
    Pool p = *pp;
    n = (n + 15u) & ~(size_t)15u;
    /* A request that does not fit returns NULL and leaves used as it was. */
    if (p->used + n > ARENA_BYTES) return NULL;
    void* r = p->base + p->used;
    p->used += n;
    /* calloc cleared the arena once, but space given back by pool_put may be handed out again with
       old contents. */
    memset(r, 0, n);
    return r;
}
static void pool_put(Pool* pp, void* b)
{
    /* an arena gives back only its most recent block */
    Pool p = *pp;
    /* Moves the end mark back to b, which also gives up anything allocated after it. The next
       pool_get then returns the same address. */
    if (b && (unsigned char*)b >= p->base && (unsigned char*)b < p->base + p->used) p->used = (size_t)((unsigned char*)b - p->base);
}
static void pool_end(Pool p) { free(p->base); }
#endif

typedef struct Quantizer {
    InstanceRecord rec;
    HostCallback host;
    Pool pool;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
    /* Null until Open, or when its allocation fails; quant_process then leaves notes unmapped. */
    int8_t (*nearest)[12]; /* [scale][pitch class] -> offset in semitones */
    float* cv;
    int16_t scale;
    int32_t transpose;
    uint8_t root;
    float* out;
    float* trig;
    int32_t note;
    /* Last note sent. INT32_MIN lies outside every reachable note, so the first sample after a
       reset counts as a change. */
    int32_t last;
    int trig_left;
    int trig_len;
    float rate;
    int pins;
    int announced;
} Quantizer;

/* Bit n means that the pitch class n semitones above the root belongs to the scale. Every mask
   must keep bit 0, which guarantees that build_tables finds a match. */
static const uint16_t kMasks[SCALES] = {
    0xFFF,                                                           /* chromatic */
    (1 << 0) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 7) | (1 << 9) | (1 << 11), /* major */
    (1 << 0) | (1 << 2) | (1 << 3) | (1 << 5) | (1 << 7) | (1 << 8) | (1 << 10), /* minor */
    (1 << 0) | (1 << 2) | (1 << 4) | (1 << 7) | (1 << 9),                       /* pentatonic */
    (1 << 0) | (1 << 2) | (1 << 4) | (1 << 6) | (1 << 8) | (1 << 10),           /* whole tone */
    (1 << 0),                                                        /* octaves */
};

static inline float screened(float x)
{
    uint32_t u;
    /* Copying the bytes gives the bit pattern without breaking the aliasing rules. */
    memcpy(&u, &x, sizeof u);
    if ((u & 0x7F800000u) == 0x7F800000u) return 0.0f; /* NaN or infinity */
    if ((u & 0x7F800000u) == 0u) return 0.0f;          /* zero or denormal */
    return x;
}

/* Finds the nearest scale note for each pitch class by searching outwards, trying below before
   above, so ties go down. In major, class 1 lies between 0 and 2 and gets -1. In octaves, class 6
   gets -6 and class 7 gets +5. */
static void build_tables(Quantizer* q)
{
    for (int s = 0; s < SCALES; ++s)
        for (int pc = 0; pc < 12; ++pc) {
            int best = 0;
            /* Six steps are enough, since no pitch class is further than that from the root. */
            for (int d = 0; d <= 6; ++d) {
                if (kMasks[s] & (1 << ((pc - d + 12) % 12))) { best = -d; break; }
                if (kMasks[s] & (1 << ((pc + d) % 12))) { best = d; break; }
            }
            q->nearest[s][pc] = (int8_t)best;
        }
}

static void report(Quantizer* q, int pin, int status, uint32_t clock)
{
    /* Skips pins the host did not count. Before Open pins is 0, so nothing is reported at all. */
    if (pin < q->pins) q->host(&q->rec, SE_REQUEST_SET_PIN_STATUS, pin, status, (void*)(intptr_t)(int32_t)clock, 0.0f);
}

static void SE_CALL quant_process(SEModule_base* obj, int offset, int count)
{
    Quantizer* q = (Quantizer*)obj;
    if (count <= 0) return;
    const uint32_t clk = (uint32_t)q->host(&q->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    /* The two audio outputs are announced once after each Open; Open clears the flag again. */
    if (!q->announced) {
        report(q, P_OUT, SE_PIN_STATUS_STREAMING, clk);
        report(q, P_TRIG, SE_PIN_STATUS_STREAMING, clk);
        q->announced = 1;
    }
    int s = q->scale;
    if (s < 0 || s >= SCALES) s = 0;
    int t = q->transpose;
    /* Limits transposition to four octaves either way, which keeps the note sums small. */
    t = t < -48 ? -48 : (t > 48 ? 48 : t);
    const int root = q->root % 12;
    const float* in = q->cv + offset;
    float* out = q->out + offset;
    float* trig = q->trig + offset;
    for (int i = 0; i < count; ++i) {
        float v = screened(in[i]);
        v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        /* One volt is 0.1 and twelve semitones, hence 120 per unit: 0.0342 gives 4.104 and rounds
           to 4. floorf after adding 0.5 rounds negative values the same way. Transposing before
           the scale lookup keeps the result in the scale. */
        const int n0 = (int)floorf(v * 120.0f + 0.5f) + t;
        /* C's remainder can be negative, so 12 is added and the remainder taken again: n0 = -3
           with root 2 gives -5, then 7. */
        const int pc = ((n0 - root) % 12 + 12) % 12;
        const int n = q->nearest ? n0 + q->nearest[s][pc] : n0;
        if (n != q->last) {
            q->last = n;
            /* Stored before the report, so the pin already holds the new note when the host hears
               of the change. */
            q->note = n;
            q->trig_left = q->trig_len;
            report(q, P_NOTE, SE_PIN_STATUS_CHANGED, clk + (uint32_t)i);
        }
        /* Not limited to the input's range: full-scale input plus 48 semitones is note 168, or
           1.4. */
        out[i] = (float)n * (1.0f / 120.0f);
        /* Tested before the decrement, so the pulse starts on the change itself and lasts trig_len
           samples. A change during a pulse restarts the count and the output simply stays high. */
        trig[i] = q->trig_left > 0 ? 1.0f : 0.0f;
        if (q->trig_left > 0) --q->trig_left;
    }
}

static void SE_CALL quant_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static void set_rate(Quantizer* q, float r)
{
    /* An unusable rate is ignored, so calling with 0 just recomputes trig_len from the stored
       rate. At 44100 Hz that is 44 samples. */
    if (r > 0.0f && r < 1.0e7f) q->rate = r;
    int len = (int)(q->rate * 0.001f);
    q->trig_len = len < 1 ? 1 : len;
}

static int SE_CALL quant_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Quantizer* q = (Quantizer*)rec;
    switch (op) {
    case SE_DISPATCH_OPEN:
        q->pins = q->host(rec, SE_REQUEST_GET_PIN_COUNT, 0, 0, NULL, 0.0f);
        /* A repeated Open returns the old table first; otherwise each one would use up more of the
           pool. In the arena this relies on the table being the newest block. */
        if (q->nearest) pool_put(&q->pool, q->nearest);
        q->nearest = (int8_t(*)[12])pool_get(&q->pool, sizeof(int8_t[SCALES][12]));
        if (q->nearest) build_tables(q);
        q->last = INT32_MIN;
        q->trig_left = 0;
        q->announced = 0;
        set_rate(q, 0.0f);
        return 1;
    case SE_DISPATCH_CLOSE:
        pool_end(q->pool); /* the instance lives in it */
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        set_rate(q, opt > 0.0f ? opt : (float)value);
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        static const char* const names[P_COUNT] = {"CV", "Scale", "Transpose", "Root", "Quantized", "Trigger", "Note"};
        static const char* const defs[P_COUNT] = {"0", "1", "0", "0", NULL, NULL, NULL};
        static const int8_t types[P_COUNT] = {SE_DATATYPE_AUDIO, SE_DATATYPE_CHOICE, SE_DATATYPE_INT, SE_DATATYPE_BYTE,
                                              SE_DATATYPE_AUDIO, SE_DATATYPE_AUDIO, SE_DATATYPE_INT};
        PinDescription* d = (PinDescription*)ptr;
        if (index < 0 || index >= P_COUNT) return 0;
        /* The order must follow the pin enum, and each field's type must match its entry in types. */
        void* vars[P_COUNT] = {&q->cv, &q->scale, &q->transpose, &q->root, &q->out, &q->trig, &q->note};
        d->variable = vars[index];
        d->direction = index >= P_OUT ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = types[index];
        d->name = names[index];
        d->defaultText = defs[index];
        d->listText = index == P_SCALE ? "Chromatic,Major,Minor,Pentatonic,Whole tone,Octaves" : NULL;
        d->flags = 0;
        return 1;
    }
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        q->installed.function = rec->process;
        q->info.one = 1;
        q->info.recordSize = 16;
        q->info.current = &q->installed;
        q->info.zero = 0;
        return (int)(intptr_t)&q->info;
    default:
        return 0;
    }
}

#if defined(_WIN32)
#define EXPORT __attribute__((dllexport))
#else
#define EXPORT __attribute__((visibility("default")))
#endif

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.quantizer.heap";
    info->name = "Scale Quantizer";
    info->about = "Quantizes 1 V/oct CV to six scales";
    info->flags = 0;
    info->version = 4;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Pool pool = pool_make();
    if (!pool) return NULL;
    Quantizer* q = (Quantizer*)pool_get(&pool, sizeof(Quantizer));
    if (!q) {
        /* Nothing refers to the pool yet, so it must be ended here or it would leak. */
        pool_end(pool);
        return NULL;
    }
    /* The pool handle is kept inside memory the pool itself owns, so Close can find it and release
       everything in one step. */
    q->pool = pool;
    q->host = cb;
    q->rec.magic = SE_INSTANCE_MAGIC;
    q->rec.version = SE_INSTANCE_RECORD_VERSION;
    q->rec.hostData = hostData;
    q->rec.object = (SEModule_base*)q;
    q->rec.dispatch = quant_dispatch;
    q->rec.process = quant_process;
    q->rec.event = quant_event;
    q->rec.sampleRate = 44100.0f;
    q->rec.blockSize = 1024;
    q->installed.function = quant_process;
    q->rate = 44100.0f;
    q->last = INT32_MIN;
    set_rate(q, 0.0f);
    return &q->rec;
}
