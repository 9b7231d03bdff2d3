/*
 * Bit crusher: quantises to a number of bits and holds every sample for a
 * number of samples. Built with fast maths; denormals are flushed while a
 * block runs and the caller's MXCSR is put back before returning, so the
 * host never sees the change. Since fast maths assumes finite values, the
 * input is screened by its bit pattern, not by comparisons.
 *
 * Each instance lives in pages of its own straight from the system
 * (mmap / VirtualAlloc), given back whole at Close.
 */
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <xmmintrin.h>

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT __attribute__((visibility("default")))
#endif

#include "records.h"

enum { PIN_IN, PIN_BITS, PIN_HOLD, PIN_OUT, PIN_TOTAL };

typedef struct Crush {
    InstanceRecord record;
    HostCallback host;
    int pins;
    int counter;
    float held;
    int silent; /* last reported state of the output */
    /* pin variables */
    float* in;
    float bits;
    int32_t hold;
    float* out;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
} Crush;

static void* pagesGet(size_t size)
{
#ifdef _WIN32
    return VirtualAlloc(NULL, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? NULL : p;
#endif
}

static void pagesPut(void* p, size_t size)
{
#ifdef _WIN32
    (void)size;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, size);
#endif
}

/* Finite inputs only, without trusting float comparisons under fast maths. */
static inline float screen(float x)
{
    uint32_t u;
    memcpy(&u, &x, 4);
    if ((u & 0x7F800000u) == 0x7F800000u) return 0.0f; /* NaN, infinity */
    if ((u & 0x7FFFFFFFu) > 0x3F800000u) u = (u & 0x80000000u) | 0x3F800000u; /* |x| > 1 */
    memcpy(&x, &u, 4);
    return x;
}

static void SE_CALL crushProcess(SEModule_base* object, int offset, int count)
{
    Crush* c = (Crush*)object;
    if (count <= 0 || !c->in || !c->out) return;
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u); /* flush to zero, denormals are zero */

    float bits = screen(c->bits * (1.0f / 32.0f)) * 32.0f;
    bits = fminf(fmaxf(bits, 1.0f), 24.0f);
    const float steps = exp2f(floorf(bits) - 1.0f);
    const float inv = 1.0f / steps;
    int hold = c->hold;
    if (hold < 1) hold = 1;
    if (hold > 4096) hold = 4096;

    const float* in = c->in + offset;
    float* out = c->out + offset;
    int clock = 0, haveClock = 0;
    for (int i = 0; i < count; ++i) {
        if (c->counter <= 0) {
            c->held = floorf(screen(in[i]) * steps + 0.5f) * inv;
            c->counter = hold;
        }
        --c->counter;
        out[i] = c->held;
        int silent = c->held == 0.0f;
        if (silent != c->silent) { /* report each change at its sample */
            c->silent = silent;
            if (c->pins > PIN_OUT) {
                _mm_setcsr(saved); /* the host's callback runs in the host's state */
                if (!haveClock) {
                    clock = c->host(&c->record, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
                    haveClock = 1;
                }
                c->host(&c->record, SE_REQUEST_SET_PIN_STATUS, PIN_OUT,
                        silent ? SE_PIN_STATUS_IDLE : SE_PIN_STATUS_STREAMING,
                        (void*)(intptr_t)(int)((uint32_t)clock + (uint32_t)i), 0.0f);
                _mm_setcsr(saved | 0x8040u);
            }
        }
    }
    _mm_setcsr(saved);
}

static void SE_CALL crushEvent(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static int SE_CALL crushDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Crush* c = (Crush*)r->object;
    (void)value;
    (void)opt;
    if (opcode == SE_DISPATCH_OPEN) {
        c->counter = 0;
        c->held = 0.0f;
        c->silent = 1;
        c->pins = c->host(r, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f);
        return 1;
    }
    if (opcode == SE_DISPATCH_CLOSE) {
        pagesPut(c, sizeof(Crush));
        return 1;
    }
    if (opcode == SE_DISPATCH_SET_SAMPLE_RATE || opcode == SE_DISPATCH_SET_BLOCK_SIZE) return 1;
    if (opcode == SE_DISPATCH_DESCRIBE_PIN) {
        static const char* const names[PIN_TOTAL] = {"In", "Bits", "Hold", "Out"};
        static const char* const defaults[PIN_TOTAL] = {"0", "8", "1", NULL};
        static const int32_t types[PIN_TOTAL] = {SE_DATATYPE_AUDIO, SE_DATATYPE_FLOAT, SE_DATATYPE_INT,
                                                 SE_DATATYPE_AUDIO};
        PinDescription* d = (PinDescription*)ptr;
        if (!d || index < 0 || index >= PIN_TOTAL) return 0;
        void* vars[PIN_TOTAL] = {&c->in, &c->bits, &c->hold, &c->out};
        d->variable = vars[index];
        d->direction = index == PIN_OUT ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = types[index];
        d->name = names[index];
        d->defaultText = defaults[index];
        d->listText = NULL;
        d->flags = 0;
        return 1;
    }
    if (opcode == SE_DISPATCH_GET_PROCESS_FUNCTION_INFO) {
        ProcessFunctionInfo* info = ptr ? (ProcessFunctionInfo*)ptr : &c->info;
        c->installed.function = r->process;
        c->installed.word1 = c->installed.word2 = c->installed.word3 = 0;
        info->one = 1;
        info->recordSize = 16;
        info->current = &c->installed;
        info->zero = 0;
        return (int)(intptr_t)info;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.bitcrush-fast";
    info->name = "Bit Crusher";
    info->about = "Quantise and hold";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Crush* c = (Crush*)pagesGet(sizeof(Crush)); /* zero-filled by the system */
    if (!c) return NULL;
    c->host = callback;
    c->bits = 8.0f;
    c->hold = 1;
    c->silent = 1;
    c->record.magic = SE_INSTANCE_MAGIC;
    c->record.version = SE_INSTANCE_RECORD_VERSION;
    c->record.hostData = hostData;
    c->record.object = (SEModule_base*)c;
    c->record.dispatch = crushDispatch;
    c->record.process = crushProcess;
    c->record.event = crushEvent;
    c->record.sampleRate = 44100.0f;
    c->record.blockSize = 1024;
    return &c->record;
}
