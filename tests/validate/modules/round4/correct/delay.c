/*
 * Feedback delay, up to two seconds, with a damped feedback path.
 *
 * The line lives in memory taken straight from the system: address space
 * for two seconds at the highest rate is reserved once per instance, and as
 * much of it committed as the current rate needs (in Open and SetSampleRate
 * only); Close gives the whole reservation back at once.
 *
 * The arithmetic runs on the x87 unit at full 64-bit precision: each process
 * call sets the precision it wants and puts the host's control word back
 * before it returns. The damping state is kept as a long double, so a block
 * cut into many calls computes exactly what it computes whole.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT __attribute__((visibility("default")))
#endif

#define MAX_SECONDS 2
#define MAX_RATE 384000
#define LINE_MAX_SAMPLES (MAX_SECONDS * MAX_RATE + 8)
#define LINE_BYTES ((size_t)LINE_MAX_SAMPLES * sizeof(float))

enum { D_IN, D_TIME, D_FEEDBACK, D_MIX, D_OUT, NPINS };

struct SEModule_base {
    InstanceRecord rec;
    HostCallback host;

    float* in;
    float timeMs;
    float feedback;
    float mix;
    float* out;

    float fs;
    float* line;   /* reserved LINE_BYTES */
    size_t committed; /* bytes usable from line */
    int length;    /* samples in use */
    int write;
    long double damp;
};
typedef struct SEModule_base Delay;

static int line_reserve(Delay* d)
{
#ifdef _WIN32
    d->line = (float*)VirtualAlloc(NULL, LINE_BYTES, MEM_RESERVE, PAGE_NOACCESS);
#else
    void* p = mmap(NULL, LINE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    d->line = p == MAP_FAILED ? NULL : (float*)p;
#endif
    d->committed = 0;
    return d->line != NULL;
}

static void line_release(Delay* d)
{
    if (!d->line)
        return;
#ifdef _WIN32
    VirtualFree(d->line, 0, MEM_RELEASE);
#else
    munmap(d->line, LINE_BYTES);
#endif
    d->line = NULL;
}

/* size the line for the current rate and clear it */
static void line_prepare(Delay* d)
{
    double rate = d->fs > MAX_RATE ? MAX_RATE : d->fs;
    int len = (int)(rate * MAX_SECONDS) + 2;
    size_t need = (size_t)len * sizeof(float);
    if (!d->line) {
        d->length = 0;
        return;
    }
#ifdef _WIN32
    if (need > d->committed) {
        if (!VirtualAlloc(d->line, need, MEM_COMMIT, PAGE_READWRITE)) {
            d->length = 0;
            return;
        }
        d->committed = need;
    }
#else
    if (need > d->committed)
        d->committed = need;
#endif
    memset(d->line, 0, need);
    d->length = len;
    d->write = 0;
    d->damp = 0.0L;
}

static float finite_or(float v, float alt)
{
    uint32_t u;
    memcpy(&u, &v, sizeof u);
    return (u & 0x7f800000u) == 0x7f800000u ? alt : v;
}

static unsigned short x87_enter(void)
{
    unsigned short saved, extended;
    __asm__ volatile("fnstcw %0" : "=m"(saved) : : "memory");
    extended = (unsigned short)(saved | 0x0300); /* precision control: 64 bits */
    __asm__ volatile("fldcw %0" : : "m"(extended) : "memory");
    return saved;
}

static void x87_leave(unsigned short saved)
{
    __asm__ volatile("fldcw %0" : : "m"(saved) : "memory");
}

static void SE_CALL delay_process(Delay* d, int offset, int count)
{
    if (count <= 0)
        return;
    if (offset == 0) {
        int clock = d->host(&d->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        d->host(&d->rec, SE_REQUEST_SET_PIN_STATUS, D_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
    }
    const float* src = d->in + offset;
    float* dst = d->out + offset;
    if (d->length < 4) { /* no line: pass the dry signal */
        for (int i = 0; i < count; ++i) {
            float x = finite_or(src[i], 0.0f);
            dst[i] = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
        }
        return;
    }

    unsigned short cw = x87_enter();
    long double ms = finite_or(d->timeMs, 250.0f);
    long double fb = finite_or(d->feedback, 0.0f);
    long double wet = finite_or(d->mix, 0.5f);
    if (ms < 0.0L) ms = 0.0L;
    if (ms > 1000.0L * MAX_SECONDS) ms = 1000.0L * MAX_SECONDS;
    if (fb > 0.95L) fb = 0.95L;
    if (fb < -0.95L) fb = -0.95L;
    if (wet < 0.0L) wet = 0.0L;
    if (wet > 1.0L) wet = 1.0L;
    int delay = (int)(ms * d->fs / 1000.0L);
    if (delay < 1) delay = 1;
    if (delay > d->length - 1) delay = d->length - 1;

    long double damp = d->damp;
    int w = d->write;
    for (int i = 0; i < count; ++i) {
        long double x = finite_or(src[i], 0.0f);
        if (x > 1.0L) x = 1.0L;
        if (x < -1.0L) x = -1.0L;
        int r = w - delay;
        if (r < 0)
            r += d->length;
        long double tap = d->line[r];
        damp += 0.3L * (tap - damp);
        if (damp < 1e-30L && damp > -1e-30L)
            damp = 0.0L;
        long double back = x + fb * damp;
        if (back > 4.0L) back = 4.0L;
        if (back < -4.0L) back = -4.0L;
        d->line[w] = (float)back;
        dst[i] = (float)((1.0L - wet) * x + wet * tap);
        if (++w == d->length)
            w = 0;
    }
    d->write = w;
    d->damp = damp;
    x87_leave(cw);
}

static void SE_CALL delay_event(Delay* d, HostEvent* ev)
{
    (void)d;
    (void)ev;
}

static int SE_CALL delay_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Delay* d = (Delay*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        if (!d->line)
            line_reserve(d);
        line_prepare(d);
        return 0;
    case SE_DISPATCH_CLOSE:
        line_release(d);
        free(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        float fs = opt > 0.0f ? opt : (float)value;
        if (fs > 0.0f) {
            d->fs = fs;
            r->sampleRate = fs;
            if (d->line)
                line_prepare(d);
        }
        return 0;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0)
            r->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription* p = (PinDescription*)ptr;
        if (!p || (unsigned)index >= NPINS)
            return 0;
        static const char* names[NPINS] = { "Input", "Time (ms)", "Feedback", "Mix", "Output" };
        static const char* defs[NPINS] = { "0", "250", "0.4", "0.5", NULL };
        void* vars[NPINS] = { &d->in, &d->timeMs, &d->feedback, &d->mix, &d->out };
        p->variable = vars[index];
        p->direction = index == D_OUT ? SE_PIN_OUT : SE_PIN_IN;
        p->datatype = (index == D_IN || index == D_OUT) ? SE_DATATYPE_AUDIO : SE_DATATYPE_FLOAT;
        p->name = names[index];
        p->defaultText = defs[index];
        p->listText = NULL;
        p->flags = 0;
        return 1;
    }
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "fixture.x87-delay";
    info->name = "Feedback Delay";
    info->about = "Two-second delay with damped feedback.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    Delay* d = (Delay*)calloc(1, sizeof(Delay));
    if (!d)
        return NULL;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = d;
    d->rec.dispatch = delay_dispatch;
    d->rec.process = (ProcessFunction)delay_process;
    d->rec.event = (EventFunction)delay_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->host = cb;
    d->fs = 44100.0f;
    return &d->rec;
}
