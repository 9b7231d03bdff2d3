/*
 * Feedback delay of up to two seconds.
 *
 * Memory: on Windows every instance has a private heap of its own; the
 * instance and its delay line come out of it, and Close destroys the heap
 * whole. Elsewhere the instance is the head of one anonymous mapping that
 * also holds the delay line, unmapped whole at Close. The line is resized
 * when the sample rate changes, outside the audio path.
 *
 * The module sends no pin reports.
 */
#ifndef _WIN32
#define _DEFAULT_SOURCE /* MAP_ANONYMOUS, MAP_NORESERVE */
#endif
#include <stdint.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT __attribute__((visibility("default")))
#endif

#include "records.h"

enum { PIN_IN, PIN_TIME, PIN_FEEDBACK, PIN_MIX, PIN_OUT, PIN_TOTAL };

#define MAX_SECONDS 2
#define MAX_RATE 400000
/* Largest line: the next power of two above two seconds at the top rate. */
#define LINE_CAPACITY (1u << 20)

typedef struct Delay {
    InstanceRecord record;
#ifdef _WIN32
    HANDLE heap;
#else
    size_t mapped;
#endif
    float* line;
    uint32_t mask;
    uint32_t write;
    float rate;
    /* pin variables */
    float* in;
    float timeMs;
    float feedback;
    float mix;
    float* out;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
} Delay;

static uint32_t lineLength(float rate)
{
    uint32_t need = (uint32_t)(rate * MAX_SECONDS) + 2, n = 1024;
    while (n < need && n < LINE_CAPACITY) n <<= 1;
    return n;
}

/* (Re)builds the delay line for the current rate, cleared. */
static void prepareLine(Delay* d)
{
    uint32_t n = lineLength(d->rate);
#ifdef _WIN32
    if (d->line && d->mask + 1 != n) {
        HeapFree(d->heap, 0, d->line);
        d->line = NULL;
    }
    if (!d->line) d->line = (float*)HeapAlloc(d->heap, HEAP_ZERO_MEMORY, n * sizeof(float));
    else memset(d->line, 0, n * sizeof(float));
#else
    d->line = (float*)(d + 1);
    memset(d->line, 0, n * sizeof(float));
#endif
    d->mask = d->line ? n - 1 : 0;
    d->write = 0;
}

static float finite(float v, float lo, float hi)
{
    if (!(v >= lo)) return v > hi ? hi : lo; /* NaN: lo */
    return v > hi ? hi : v;
}

static void SE_CALL delayProcess(SEModule_base* object, int offset, int count)
{
    Delay* d = (Delay*)object;
    if (count <= 0 || !d->line || !d->in || !d->out) return;
    uint32_t delay = (uint32_t)(finite(d->timeMs, 1.0f, 1000.0f * MAX_SECONDS) * 0.001f * d->rate);
    if (delay < 1) delay = 1;
    if (delay > d->mask) delay = d->mask;
    float fb = finite(d->feedback, -0.95f, 0.95f);
    float wet = finite(d->mix, 0.0f, 1.0f);
    const float* in = d->in + offset;
    float* out = d->out + offset;
    for (int i = 0; i < count; ++i) {
        float x = finite(in[i], -100.0f, 100.0f);
        float y = d->line[(d->write - delay) & d->mask];
        float w = x + fb * y;
        if (w > -1e-25f && w < 1e-25f) w = 0.0f;
        d->line[d->write] = w;
        d->write = (d->write + 1) & d->mask;
        out[i] = x + wet * (y - x);
    }
}

static void SE_CALL delayEvent(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static void destroy(Delay* d)
{
#ifdef _WIN32
    HeapDestroy(d->heap); /* takes the instance and the line with it */
#else
    munmap(d, d->mapped);
#endif
}

static int SE_CALL delayDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Delay* d = (Delay*)r->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        prepareLine(d);
        return 1;
    case SE_DISPATCH_CLOSE:
        destroy(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        float rate = opt > 0.0f ? opt : (float)value;
        if (rate > 0.0f && rate <= MAX_RATE && rate != d->rate) {
            d->rate = rate;
            if (d->line) prepareLine(d);
        }
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        static const char* const names[PIN_TOTAL] = {"In", "Time (ms)", "Feedback", "Mix", "Out"};
        static const char* const defaults[PIN_TOTAL] = {"0", "250", "0.4", "0.5", NULL};
        PinDescription* p = (PinDescription*)ptr;
        void* vars[PIN_TOTAL] = {&d->in, &d->timeMs, &d->feedback, &d->mix, &d->out};
        if (!p || index < 0 || index >= PIN_TOTAL) return 0;
        p->variable = vars[index];
        p->direction = index == PIN_OUT ? SE_PIN_OUT : SE_PIN_IN;
        p->datatype = (index == PIN_IN || index == PIN_OUT) ? SE_DATATYPE_AUDIO : SE_DATATYPE_FLOAT;
        p->name = names[index];
        p->defaultText = defaults[index];
        p->listText = NULL;
        p->flags = 0;
        return 1;
    }
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO: {
        ProcessFunctionInfo* info = ptr ? (ProcessFunctionInfo*)ptr : &d->info;
        d->installed.function = r->process;
        d->installed.word1 = d->installed.word2 = d->installed.word3 = 0;
        info->one = 1;
        info->recordSize = 16;
        info->current = &d->installed;
        info->zero = 0;
        return (int)(intptr_t)info;
    }
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.delay-heap";
    info->name = "Delay";
    info->about = ""; /* may be empty */
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    (void)callback; /* the delay asks the host nothing */
    if (index != 0 || type != 1) return NULL;
#ifdef _WIN32
    HANDLE heap = HeapCreate(0, 0, 0);
    if (!heap) return NULL;
    Delay* d = (Delay*)HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(Delay));
    if (!d) {
        HeapDestroy(heap);
        return NULL;
    }
    d->heap = heap;
#else
    size_t size = sizeof(Delay) + (size_t)LINE_CAPACITY * sizeof(float);
    Delay* d = (Delay*)mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (d == MAP_FAILED) return NULL;
    d->mapped = size;
#endif
    d->rate = 44100.0f;
    d->timeMs = 250.0f;
    d->feedback = 0.4f;
    d->mix = 0.5f;
    d->record.magic = SE_INSTANCE_MAGIC;
    d->record.version = SE_INSTANCE_RECORD_VERSION;
    d->record.hostData = hostData;
    d->record.object = (SEModule_base*)d;
    d->record.dispatch = delayDispatch;
    d->record.process = delayProcess;
    d->record.event = delayEvent;
    d->record.sampleRate = 44100.0f;
    d->record.blockSize = 1024;
    return &d->record;
}
