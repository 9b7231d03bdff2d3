/*
 * Feedback delay, up to two seconds at any rate up to 400 kHz.
 *
 * Memory: each instance reserves one address range when it is made: the
 * instance itself lives in its first pages, the delay line in the rest.
 * Pages are committed outside the audio path (makeModule, Open and rate
 * changes) and the range is released once, at Close.
 *
 * GetProcessFunctionInfo fills the library's single info record for the
 * instance that asks. The output is reported Streaming at the last sample of
 * every call.
 */
#include <stdint.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
#define EXPORT __declspec(dllexport)
/* Reserving only claims addresses. Touching the range before vm_commit has opened the page faults. */
static void* vm_reserve(size_t n) { return VirtualAlloc(NULL, n, MEM_RESERVE, PAGE_NOACCESS); }
/* Committing pages that are already committed succeeds and keeps their contents, so prepare_ring
   can ask again from the ring's start with a larger size. */
static int vm_commit(void* p, size_t n) { return VirtualAlloc(p, n, MEM_COMMIT, PAGE_READWRITE) != NULL; }
/* MEM_RELEASE demands a size of 0 and the exact base that VirtualAlloc returned, so n serves only
   the munmap variant. */
static void vm_release(void* p, size_t n) { (void)n; VirtualFree(p, 0, MEM_RELEASE); }
#else
#include <sys/mman.h>
#define EXPORT __attribute__((visibility("default")))
static void* vm_reserve(size_t n)
{
    void* p = mmap(NULL, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    /* mmap reports failure as MAP_FAILED, not NULL. Translating it lets makeModule test one value
       on both platforms. */
    return p == MAP_FAILED ? NULL : p;
}
static int vm_commit(void* p, size_t n) { return mprotect(p, n, PROT_READ | PROT_WRITE) == 0; }
static void vm_release(void* p, size_t n) { munmap(p, n); }
#endif

#define PAGE 4096u
#define MAX_RATE 400000.0f
#define MAX_SECONDS 2.0f
/* Comes to 400000 * 2 + 8 = 800008 samples. The reservation is sized from this, so a ring length
   computed in prepare_ring must never exceed it. */
#define RING_MAX ((uint32_t)(MAX_RATE * MAX_SECONDS) + 8u)

enum { P_IN, P_TIME, P_FEEDBACK, P_MIX, P_OUT, P_COUNT };

typedef struct Delay {
    InstanceRecord rec;
    ProcessFunctionRecord installed;
    HostCallback host;
    size_t reserved_bytes;
    /* High-water mark of the ring's committed bytes. It only grows, so going back to a lower rate
       needs no system call. */
    size_t committed_ring_bytes;
    float* ring;
    /* Stays 0 until prepare_ring first succeeds, which delay_process uses as its sign to pass the
       input through. */
    uint32_t ring_len;
    /* Next slot to write, kept in 0..ring_len-1. It is also the oldest sample in the line. */
    uint32_t write;
    float* in;
    float time_ms, feedback, mix;
    float* out;
    float rate;
    /* Until Open sets this, a rate change only stores the rate and commits no ring pages. */
    int opened;
    int pins;
} Delay;

/* The struct size rounded up to whole pages, so the ring starts on a page boundary and its pages
   can be committed separately from the header. */
#define HEADER_BYTES (((sizeof(Delay) + PAGE - 1) / PAGE) * PAGE)

static ProcessFunctionInfo g_info; /* refilled for whichever instance asks */

static float clampf(float x, float lo, float hi)
{
    /* NaN fails x == x and takes the low bound. It would pass both comparisons below unchanged,
       and one NaN in the ring would then circulate through the feedback. */
    if (!(x == x)) return lo;
    return x < lo ? lo : (x > hi ? hi : x);
}

/* Sizes, commits and clears the line for the current rate. At 44100 Hz it needs 88208 samples, or
   352832 bytes, which rounds up to 87 pages. If the commit fails it returns 0 before touching
   ring_len, so the previous length and contents stay usable. */
static int prepare_ring(Delay* d)
{
    /* Only the sizing uses the clamped rate. d->rate itself may be higher, and delay_process then
       limits the delay to the ring. */
    float r = clampf(d->rate, 1000.0f, MAX_RATE);
    uint32_t len = (uint32_t)(r * MAX_SECONDS) + 8u;
    size_t bytes = (((size_t)len * sizeof(float) + PAGE - 1) / PAGE) * PAGE;
    if (bytes > d->committed_ring_bytes) {
        if (!vm_commit((char*)d + HEADER_BYTES, bytes)) return 0;
        d->committed_ring_bytes = bytes;
    }
    d->ring_len = len;
    d->write = 0;
    /* Clears old echoes too, so a rate change restarts the line from silence. */
    memset(d->ring, 0, (size_t)len * sizeof(float));
    return 1;
}

static void SE_CALL delay_process(SEModule_base* obj, int offset, int count)
{
    Delay* d = (Delay*)obj;
    if (count <= 0) return;
    /* pins is 0 until Open has asked the host, so nothing is reported for a pin the host has not
       counted. */
    if (d->pins > P_OUT) {
        int32_t start = d->host(&d->rec, SE_REQUEST_GET_BUFFER_START_CLOCK, P_OUT, 0, NULL, 0.0f);
        /* Unsigned sums let the clock wrap without signed overflow. A start of 1000, offset 64 and
           count 32 give 1095. */
        uint32_t last = (uint32_t)start + (uint32_t)offset + (uint32_t)count - 1u;
        d->host(&d->rec, SE_REQUEST_SET_PIN_STATUS, P_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)(int32_t)last, 0.0f);
    }
    const float* in = d->in + offset;
    float* out = d->out + offset;
    if (d->ring_len < 16u) { /* never prepared: pass the input through */
        for (int i = 0; i < count; ++i) out[i] = clampf(in[i], -1.0e4f, 1.0e4f);
        return;
    }
    float t = clampf(d->time_ms, 0.0f, MAX_SECONDS * 1000.0f);
    /* 250 ms at 44100 Hz gives 11025 samples. */
    uint32_t delay = (uint32_t)(t * d->rate / 1000.0f);
    /* With a delay of 0 the read index would equal the write index and fetch the oldest sample, a
       whole ring length back. */
    if (delay < 1u) delay = 1u;
    /* The subtraction cannot wrap below zero, because rings shorter than 16 have already returned. */
    if (delay > d->ring_len - 2u) delay = d->ring_len - 2u;
    const float fb = clampf(d->feedback, -0.98f, 0.98f);
    const float wet = clampf(d->mix, 0.0f, 1.0f);
    const float dry = 1.0f - wet;
    uint32_t w = d->write;
    for (int i = 0; i < count; ++i) {
        const float x = clampf(in[i], -1.0e4f, 1.0e4f);
        /* Steps back with wrap-around: w = 100, delay = 11025 and ring_len = 88208 give 77283. */
        uint32_t r = w >= delay ? w - delay : w + d->ring_len - delay;
        const float y = d->ring[r];
        /* y is read before slot w is overwritten. The first echo therefore carries the full input,
           and each later one is scaled by fb once more. */
        float v = x + fb * y;
        v = clampf(v, -1.0e5f, 1.0e5f);
        d->ring[w] = v;
        out[i] = x * dry + y * wet;
        if (++w == d->ring_len) w = 0;
    }
    d->write = w;
}

static void SE_CALL delay_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int describe(Delay* d, int i, PinDescription* pd)
{
    static const char* const names[] = {"In", "Time", "Feedback", "Mix", "Out"};
    static const char* const defs[] = {"0", "250", "0.3", "0.5", NULL};
    void* vars[] = {&d->in, &d->time_ms, &d->feedback, &d->mix, &d->out};
    /* The unsigned cast turns a negative index into a huge one, so one comparison rejects both
       ends. */
    if ((unsigned)i >= (unsigned)P_COUNT) return 0;
    pd->variable = vars[i];
    pd->direction = i == P_OUT ? SE_PIN_OUT : SE_PIN_IN;
    pd->datatype = (i == P_IN || i == P_OUT) ? SE_DATATYPE_AUDIO : SE_DATATYPE_FLOAT;
    pd->name = names[i];
    pd->defaultText = defs[i];
    pd->listText = "";
    pd->flags = 0;
    return 1;
}

static int SE_CALL delay_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Delay* d = (Delay*)rec;
    switch (op) {
    case SE_DISPATCH_OPEN:
        d->opened = 1;
        d->pins = d->host(rec, SE_REQUEST_GET_PIN_COUNT, 0, 0, NULL, 0.0f);
        /* The result is not needed here: if the first commit fails, ring_len stays 0 and the input
           passes through. */
        prepare_ring(d);
        return 1;
    case SE_DISPATCH_CLOSE: {
        void* base = d;
        size_t n = d->reserved_bytes;
        /* d lies inside the range being released, so nothing may read it after this call. */
        vm_release(base, n);
        return 1;
    }
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        float r = opt > 0.0f ? opt : (float)value;
        /* NaN, zero, negative and huge rates fail this test and leave the previous rate in force.
           An open instance still has its line cleared below. */
        if (r > 0.0f && r < 1.0e7f) d->rate = r;
        if (d->opened) prepare_ring(d);
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(d, index, (PinDescription*)ptr);
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        d->installed.function = rec->process;
        g_info.one = 1;
        g_info.recordSize = 16;
        g_info.current = &d->installed;
        g_info.zero = 0;
        return (int)(intptr_t)&g_info;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.delay.vm";
    info->name = "Reserved Delay";
    info->about = "Feedback delay on reserved pages";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    size_t ring_bytes = (((size_t)RING_MAX * sizeof(float) + PAGE - 1) / PAGE) * PAGE;
    size_t total = HEADER_BYTES + ring_bytes;
    char* base = (char*)vm_reserve(total);
    if (!base) return NULL;
    /* Only the header pages open up here. The ring stays inaccessible until Open calls
       prepare_ring. */
    if (!vm_commit(base, HEADER_BYTES)) {
        vm_release(base, total);
        return NULL;
    }
    Delay* d = (Delay*)base; /* fresh pages read as zero */
    d->reserved_bytes = total;
    d->ring = (float*)(base + HEADER_BYTES);
    d->host = cb;
    d->rate = 44100.0f;
    d->time_ms = 250.0f;
    d->feedback = 0.3f;
    d->mix = 0.5f;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base*)d;
    d->rec.dispatch = delay_dispatch;
    d->rec.process = delay_process;
    d->rec.event = delay_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->installed.function = delay_process;
    return &d->rec;
}
