/*
 * 512-channel DC-blocking gain bank: 1025 pins (one master gain, 512 audio
 * inputs, 512 audio outputs).
 *
 * Style: C with a very wide pin list and raw virtual memory.  makeModule
 * reserves one address range (VirtualAlloc MEM_RESERVE on Windows, a
 * PROT_NONE mapping on Linux) and commits only the pages the instance needs;
 * Open commits the filter state behind it.  Nothing is decommitted or
 * returned in pieces: Close releases the whole range once (MEM_RELEASE /
 * munmap).  Pin names are built once at load into static storage.
 */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT __attribute__((visibility("default")))
#endif

#define CHANNELS 512
#define PIN_MASTER 0
#define PIN_IN0 1
#define PIN_OUT0 (PIN_IN0 + CHANNELS)
/* 1 + 512 + 512 = 1025. Pin 0 is the master, 1 to 512 are inputs and 513 to 1024 outputs. */
#define PIN_TOTAL (PIN_OUT0 + CHANNELS)
/* One MiB of address space has to hold the page-rounded Bank plus the page-rounded filter state.
   With 8-byte pointers the two pointer arrays take 8192 bytes and the state 4096, so raising
   CHANNELS means checking this size too. */
#define RESERVE_BYTES (1u << 20)

/* Filter memory of one channel: the previous clamped input and the previous output before the
   master gain. */
typedef struct Channel {
    float x1, y1;
} Channel;

typedef struct Bank {
    InstanceRecord rec;
    HostCallback host;
    float master;
    float* in[CHANNELS];
    float* out[CHANNELS];
    Channel* state; /* committed at Open, right behind the instance */
    int committed;
} Bank;

/* Twelve bytes fit the longest name, "Out 512", with its terminator. All instances share these
   strings, and descriptions point straight into them, so they must not change after load. */
static char g_names[PIN_TOTAL][12];

__attribute__((constructor)) static void build_names(void)
{
    int i;
    strcpy(g_names[PIN_MASTER], "Master");
    for (i = 0; i < CHANNELS; i++) {
        snprintf(g_names[PIN_IN0 + i], sizeof g_names[0], "In %d", i + 1);
        snprintf(g_names[PIN_OUT0 + i], sizeof g_names[0], "Out %d", i + 1);
    }
}

/* Rounds up to whole 4096-byte pages: 1 gives 4096, 4096 stays, 4097 gives 8192. */
static size_t page_round(size_t n) { return (n + 4095) & ~(size_t)4095; }

static void* range_reserve(void)
{
#if defined(_WIN32)
    return VirtualAlloc(NULL, RESERVE_BYTES, MEM_RESERVE, PAGE_NOACCESS);
#else
    /* mmap reports failure as MAP_FAILED, which is not null, so it is converted to let callers
       test for NULL on both platforms. */
    void* p = mmap(NULL, RESERVE_BYTES, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? NULL : p;
#endif
}

/* Makes reserved pages readable and writable, and returns nonzero on success. The address must lie
   on a page boundary, as mprotect demands. */
static int range_commit(void* at, size_t bytes)
{
#if defined(_WIN32)
    return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != NULL;
#else
    return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
#endif
}

static void range_release(void* base)
{
#if defined(_WIN32)
    /* MEM_RELEASE requires a size of 0 and the base address that the reservation returned. */
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, RESERVE_BYTES);
#endif
}

static void SE_CALL bank_process(SEModule_base* object, int offset, int count)
{
    Bank* b = (Bank*)object;
    float g = b->master, rate = b->rec.sampleRate > 0.0f ? b->rec.sampleRate : 44100.0f;
    float r;
    int c, i;

    if (count <= 0) return;
    /* The negated test catches both values below -4 and NaN, and g == g then tells them apart: -10
       becomes -4, NaN becomes 0 and so mutes the output. */
    if (!(g >= -4.0f)) g = g == g ? -4.0f : 0.0f;
    if (g > 4.0f) g = 4.0f;
    /* At 44100 Hz this gives about 0.99715. The limit of 0.5 below takes over only for rates under
       roughly 251 Hz. */
    r = 1.0f - 125.66371f / rate; /* 2*pi*20 Hz */
    if (r < 0.5f) r = 0.5f;

    for (c = 0; c < CHANNELS; c++) {
        const float* x = b->in[c];
        float* y = b->out[c];
        /* There is no state if Open has not run or could not commit its pages; the outputs are
           then silent. */
        if (b->state == NULL) {
            for (i = offset; i < offset + count; i++) y[i] = 0.0f;
            continue;
        }
        {
            float x1 = b->state[c].x1, y1 = b->state[c].y1;
            for (i = offset; i < offset + count; i++) {
                float v = x[i];
                v = v > 1000.0f ? 1000.0f : (v < -1000.0f ? -1000.0f : v);
                /* With a constant input v - x1 is 0 and y1 shrinks by r each sample, which is how
                   the DC goes away. x1 must be replaced only after this line. */
                y1 = v - x1 + r * y1;
                x1 = v;
                /* The gain is applied outside the feedback path, so moving the master leaves the
                   filter state alone. */
                y[i] = g * y1;
            }
            b->state[c].x1 = x1;
            b->state[c].y1 = y1;
        }
    }
}

static void SE_CALL bank_event(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static int SE_CALL bank_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Bank* b = (Bank*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        if (!b->committed) {
            /* The state starts on the first page after those makeModule committed, so the two
               areas never share a page. */
            unsigned char* at = (unsigned char*)b + page_round(sizeof(Bank));
            if (range_commit(at, page_round(sizeof(Channel) * CHANNELS))) {
                b->state = (Channel*)at;
                b->committed = 1;
            }
        }
        /* Runs on every Open, so a reopened instance starts without the old filter state. */
        if (b->state) memset(b->state, 0, sizeof(Channel) * CHANNELS);
        return 0;
    case SE_DISPATCH_CLOSE:
        range_release(b); /* the instance is the start of the range */
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The float argument takes precedence and the integer is the fallback. If neither is
           positive the old rate stays. */
        if (opt > 0.0f) rec->sampleRate = opt;
        else if (value > 0) rec->sampleRate = (float)value;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= PIN_TOTAL) return 0;
        d->name = g_names[index];
        d->listText = "";
        d->flags = 0;
        if (index == PIN_MASTER) {
            d->variable = &b->master;
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_FLOAT;
            d->defaultText = "1";
        } else if (index < PIN_OUT0) {
            d->variable = &b->in[index - PIN_IN0];
            d->direction = SE_PIN_IN;
            d->datatype = SE_DATATYPE_AUDIO;
            d->defaultText = "0";
        } else {
            d->variable = &b->out[index - PIN_OUT0];
            d->direction = SE_PIN_OUT;
            d->datatype = SE_DATATYPE_AUDIO;
            d->defaultText = "0";
        }
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (!info) return 0;
    /* Written before the index check, so the version is filled in even when the index is refused. */
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.dcbank.1025";
    info->name = "DC Blocker Bank";
    info->about = "512 channels of 20 Hz DC blocking behind one master gain.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Bank* b;
    void* base;
    if (index != 0 || type != 1) return NULL;
    base = range_reserve();
    if (!base) return NULL;
    /* Only the instance's own pages are committed here. If that fails the whole reservation is
       given back, so nothing is left behind. */
    if (!range_commit(base, page_round(sizeof(Bank)))) {
        range_release(base);
        return NULL;
    }
    b = (Bank*)base; /* fresh pages read as zero */
    b->rec.magic = SE_INSTANCE_MAGIC;
    b->rec.version = SE_INSTANCE_RECORD_VERSION;
    b->rec.hostData = hostData;
    b->rec.object = (SEModule_base*)b;
    b->rec.dispatch = bank_dispatch;
    b->rec.process = bank_process;
    b->rec.event = bank_event;
    b->rec.sampleRate = 44100.0f;
    b->rec.blockSize = 1024;
    b->host = callback;
    return &b->rec;
}
