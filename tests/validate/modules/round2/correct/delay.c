/*
 * Delay: a feedback delay line of up to two seconds.
 *
 * Style: the instance keeps its memory out of the C heap. On Windows it
 * makes a private heap (HeapCreate) in makeModule, takes the instance and
 * its delay line from it, and ends it whole with HeapDestroy at Close; the
 * delay line is replaced inside that heap when Open or a sample-rate change
 * needs another length. On Linux the same instance lives in anonymous
 * mappings (mmap/munmap).
 */
#include <stdint.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
/* Writes input plus fed-back past samples into a ring buffer and outputs the past samples alone,
   without the dry signal. Open allocates the ring, and a later sample-rate change clears or
   replaces it, so both drop the stored echoes. delay_process turns the time setting into a lag in
   samples and limits both lag and feedback before the loop. If the ring could not be allocated,
   audio is passed through. Memory goes through line_get and line_put, which hide the platform
   difference from the resizing code. */
#define EXPORT __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT __attribute__((visibility("default")))
#endif

typedef struct Delay {
    InstanceRecord rec;
    HostCallback cb;
#if defined(_WIN32)
    HANDLE heap;
#endif
    float *in;
    float time_s;
    float feedback;
    float *out;
    float *line;     /* ring of `len` samples */
    /* Samples in the ring, or 0 when there is no ring. The power of two lets delay_process wrap
       indexes with len - 1 as a mask. */
    uint32_t len;    /* power of two */
    /* Counts up without being wrapped to the ring; since 2^32 is a multiple of len, the masked
       position stays continuous even when the counter overflows. */
    uint32_t write;
    int opened;
} Delay;

/* ---- memory ---------------------------------------------------------- */

#if defined(_WIN32)
static void *line_get(Delay *d, size_t bytes) { return HeapAlloc(d->heap, HEAP_ZERO_MEMORY, bytes); }
static void line_put(Delay *d, void *p, size_t bytes) { (void)bytes; if (p) HeapFree(d->heap, 0, p); }
#else
/* Anonymous mappings arrive zero-filled, like the Windows variant. The instance argument is unused
   here, which is why makeModule can pass NULL before an instance exists. */
static void *line_get(Delay *d, size_t bytes)
{
    void *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    (void)d;
    /* mmap reports failure with MAP_FAILED, which is not a null pointer, so it is translated for
       the callers' null tests. */
    return p == MAP_FAILED ? NULL : p;
}
/* munmap needs the size, so callers must pass the length the block was allocated with, before
   changing len. */
static void line_put(Delay *d, void *p, size_t bytes) { (void)d; if (p) munmap(p, bytes); }
#endif

/* Finds the smallest power of two holding two seconds plus two samples, capped at 2^24. At 44100
   Hz 88202 samples are needed, which gives a ring of 131072. The ring is silent afterwards in
   either branch. */
static void resize_line(Delay *d)
{
    uint32_t want = 1;
    uint32_t need = (uint32_t)(d->rec.sampleRate * 2.0f) + 2;
    while (want < need && want < (1u << 24))
        want <<= 1;
    if (d->line && want == d->len) {
        memset(d->line, 0, d->len * sizeof(float));
    } else {
        /* The old ring is released before the new one is requested, so the two never exist
           together. On the first call the pointer is null and nothing is released. */
        line_put(d, d->line, d->len * sizeof(float));
        d->line = (float *)line_get(d, want * sizeof(float));
        /* Keeps len at 0 whenever the pointer is null, so a later call cannot mistake a failed
           allocation for a usable ring. */
        d->len = d->line ? want : 0;
    }
    d->write = 0;
}

/* ---- audio ----------------------------------------------------------- */

static void SE_CALL delay_process(SEModule_base *o, int offset, int count)
{
    Delay *d = (Delay *)o;
    const float *in = d->in + offset;
    float *out = d->out + offset;
    int i;
    uint32_t mask, lag;
    float t, fb;

    if (!d->line) {
        for (i = 0; i < count; ++i) out[i] = in[i];
        return;
    }
    mask = d->len - 1;
    t = d->time_s * d->rec.sampleRate;
    /* Written as a negated test so that NaN also ends up at 1. A lag of 0 would read the slot
       about to be overwritten, a full ring length old. */
    if (!(t >= 1.0f)) t = 1.0f;
    /* A longer lag would wrap under the mask and come out as a shorter delay. With 131072 samples
       at 44100 Hz the limit is about 2.97 s. */
    if (t > (float)(d->len - 1)) t = (float)(d->len - 1);
    lag = (uint32_t)t;
    fb = d->feedback;
    /* The negated form catches NaN as well. Keeping the magnitude below 1 makes the echoes die
       away. */
    if (!(fb > -0.98f)) fb = -0.98f;
    if (fb > 0.98f) fb = 0.98f;

    for (i = 0; i < count; ++i) {
        /* Unsigned subtraction wraps and the mask brings it back into the ring: with write 0, lag
           441 and mask 131071 the index is 130631. */
        float past = d->line[(d->write - lag) & mask];
        float y = in[i] + past * fb;
        d->line[d->write & mask] = y;
        out[i] = past;
        d->write++;
    }
}

static void SE_CALL delay_event(SEModule_base *o, HostEvent *e) { (void)o; (void)e; }

/* ---- dispatch -------------------------------------------------------- */

static int describe(Delay *d, int index, PinDescription *p)
{
    /* Listed in pin order; vars below must keep the same order, since one index selects from both. */
    static const struct { int dir, type; const char *name, *def; } pins[] = {
        { SE_PIN_IN, SE_DATATYPE_AUDIO, "In", "0" },
        { SE_PIN_IN, SE_DATATYPE_FLOAT, "Time", "0.01" },
        { SE_PIN_IN, SE_DATATYPE_FLOAT, "Feedback", "0.5" },
        { SE_PIN_OUT, SE_DATATYPE_AUDIO, "Out", "" },
    };
    void *vars[4];
    if (index < 0 || index >= 4) return 0;
    vars[0] = &d->in; vars[1] = &d->time_s; vars[2] = &d->feedback; vars[3] = &d->out;
    p->variable = vars[index];
    p->direction = pins[index].dir;
    p->datatype = pins[index].type;
    p->name = pins[index].name;
    p->defaultText = pins[index].def;
    p->listText = "";
    p->flags = 0;
    return 1;
}

static void destroy(Delay *d)
{
#if defined(_WIN32)
    HeapDestroy(d->heap); /* the instance itself lives in this heap */
#else
    /* The ring has to go first: its pointer and length are stored in the instance that the next
       line unmaps. */
    line_put(d, d->line, d->len * sizeof(float));
    munmap(d, sizeof *d);
#endif
}

static int SE_CALL delay_dispatch(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Delay *d = (Delay *)r->object;
    switch (op) {
    case SE_DISPATCH_OPEN:
        /* From here on, a sample-rate change may resize the ring; before it, the new rate is just
           stored and Open allocates for it. */
        d->opened = 1;
        resize_line(d);
        return 1;
    case SE_DISPATCH_CLOSE:
        destroy(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* Accepts the rate from either argument, preferring the float; if neither is positive the
           old rate stays. */
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = (float)value;
        if (d->opened) resize_line(d);
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return ptr ? describe(d, index, (PinDescription *)ptr) : 0;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord *info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.delay";
    info->name = "Delay";
    info->about = "Feedback delay, private heap.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord *SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Delay *d;
    if (index != 0 || type != 1) return NULL;
#if defined(_WIN32)
    {
        /* Without serialization the heap does no locking, so calls that allocate or free in one
           instance must not overlap. A maximum size of 0 lets it grow to fit the ring. */
        HANDLE h = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
        if (!h) return NULL;
        d = (Delay *)HeapAlloc(h, HEAP_ZERO_MEMORY, sizeof *d);
        /* The heap has no other owner yet, so it must be destroyed here or it would leak. */
        if (!d) { HeapDestroy(h); return NULL; }
        d->heap = h;
    }
#else
    d = (Delay *)line_get(NULL, sizeof *d); /* zero-filled */
    if (!d) return NULL;
#endif
    d->cb = cb;
    /* Same values as the default texts of the Time and Feedback pins. */
    d->time_s = 0.01f;
    d->feedback = 0.5f;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base *)d;
    d->rec.dispatch = delay_dispatch;
    d->rec.process = delay_process;
    d->rec.event = delay_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    return &d->rec;
}
