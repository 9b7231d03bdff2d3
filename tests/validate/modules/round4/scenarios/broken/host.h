/*
 * host.h - a small host for one module library, driving it as a host of
 * this ABI does. Each scenario includes it once, drives the module through its
 * two exports, its record and one callback, and ends with fault() (exit 1,
 * "FAULT SHOWN: ...") or no_fault() (exit 0). A setup problem exits 2.
 *
 * Define HOST_HEAP before including it to watch the module's heap: on Linux
 * the scenario itself provides malloc/free/calloc/realloc over glibc's own
 * entry points; on Windows the module's imports of them are pointed at
 * counting stand-ins. While watching, freed blocks are held back (filled
 * with 0xFF) so a second free of one is seen.
 */
#ifndef SCENARIO_HOST_H
#define SCENARIO_HOST_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>

#include "records.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* ---------------------------------------------------------------- verdicts */

static void fault(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("FAULT SHOWN: ");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
    exit(1);
}

static void no_fault(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("no fault shown: ");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
    exit(0);
}

static void setup_error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("SETUP ERROR: ");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
    exit(2);
}

/* A small replayable generator for cuts and inputs. */
static uint32_t g_rng = 12345u;
static uint32_t rnd(void)
{
    g_rng ^= g_rng << 13;
    g_rng ^= g_rng >> 17;
    g_rng ^= g_rng << 5;
    return g_rng;
}
static int rnd_range(int lo, int hi) { return lo + (int)(rnd() % (uint32_t)(hi - lo + 1)); }

/* ------------------------------------------------------------- heap watch */

#define HEAP_LIVE_MAX 16384
#define HEAP_HELD_MAX 1024
typedef struct HeapWatch {
    int on;             /* tracking blocks */
    int inAudio;        /* a process or event call is running */
    long allocs;        /* allocations while on */
    long audioAllocs;   /* of which inside process/event */
    long doubleFrees;
    long foreignFrees;  /* frees of blocks allocated before tracking */
    const char* firstAudioAllocCall;
    long firstAudioAllocNumber;
    long audioCallNumber;
    int nlive;
    struct { void* p; size_t n; } live[HEAP_LIVE_MAX];
    int nheld;
    void* held[HEAP_HELD_MAX];
    size_t heldSize[HEAP_HELD_MAX];
    size_t heldBytes;
} HeapWatch;
static HeapWatch g_heap;
static const char* g_callName = "";

static int heap_find_live(void* p)
{
    int i;
    for (i = g_heap.nlive - 1; i >= 0; --i)
        if (g_heap.live[i].p == p) return i;
    return -1;
}
static int heap_find_held(void* p)
{
    int i;
    for (i = 0; i < g_heap.nheld; ++i)
        if (g_heap.held[i] == p) return i;
    return -1;
}

/* The host's own blocks never go through the watch. */
#ifdef _WIN32
static void* real_malloc(size_t n) { return malloc(n); }
static void real_free(void* p) { free(p); }
#else
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
static void* real_malloc(size_t n) { return __libc_malloc(n); }
static void real_free(void* p) { __libc_free(p); }
#endif

#ifdef HOST_HEAP

static void heap_note_alloc(void* p, size_t n)
{
    if (!g_heap.on || !p) return;
    g_heap.allocs++;
    if (g_heap.inAudio) {
        if (g_heap.audioAllocs == 0) {
            g_heap.firstAudioAllocCall = g_callName;
            g_heap.firstAudioAllocNumber = g_heap.audioCallNumber;
        }
        g_heap.audioAllocs++;
    }
    if (g_heap.nlive < HEAP_LIVE_MAX) {
        g_heap.live[g_heap.nlive].p = p;
        g_heap.live[g_heap.nlive].n = n;
        g_heap.nlive++;
    }
}

/* Answers 1 when the caller should really free p. */
static int heap_note_free(void* p)
{
    int i;
    if (!p) return 0;
    if (!g_heap.on) return heap_find_held(p) < 0;
    if (heap_find_held(p) >= 0) {
        g_heap.doubleFrees++;
        return 0;
    }
    i = heap_find_live(p);
    if (i < 0) {
        g_heap.foreignFrees++;
        return 1;
    }
    {
        size_t n = g_heap.live[i].n;
        memset(p, 0xFF, n);
        g_heap.live[i] = g_heap.live[--g_heap.nlive];
        /* hold back the last 1024 blocks, and no more than 64 MiB of them */
        while (g_heap.nheld > 0 && (g_heap.nheld == HEAP_HELD_MAX || g_heap.heldBytes + n > ((size_t)64 << 20))) {
            real_free(g_heap.held[0]);
            g_heap.heldBytes -= g_heap.heldSize[0];
            memmove(g_heap.held, g_heap.held + 1, sizeof(void*) * (size_t)(g_heap.nheld - 1));
            memmove(g_heap.heldSize, g_heap.heldSize + 1, sizeof(size_t) * (size_t)(g_heap.nheld - 1));
            g_heap.nheld--;
        }
        g_heap.held[g_heap.nheld] = p;
        g_heap.heldSize[g_heap.nheld++] = n;
        g_heap.heldBytes += n;
    }
    return 0;
}

static size_t heap_size_of(void* p)
{
    int i = heap_find_live(p);
    return i < 0 ? (size_t)-1 : g_heap.live[i].n;
}

#ifdef _WIN32
/* The stand-ins call the scenario's own runtime, whose imports are not patched. */
static void* __cdecl hook_malloc(size_t n)
{
    void* p = malloc(n);
    heap_note_alloc(p, n);
    return p;
}
static void* __cdecl hook_calloc(size_t a, size_t b)
{
    void* p = calloc(a, b);
    heap_note_alloc(p, a * b);
    return p;
}
static void __cdecl hook_free(void* p)
{
    if (heap_note_free(p)) free(p);
}
static void* __cdecl hook_realloc(void* p, size_t n)
{
    size_t old;
    void* q;
    if (!p) return hook_malloc(n);
    if (heap_find_held(p) >= 0) {
        g_heap.doubleFrees++;
        return NULL;
    }
    old = heap_size_of(p);
    if (!g_heap.on || old == (size_t)-1) {
        q = realloc(p, n);
        heap_note_alloc(q, n);
        return q;
    }
    q = hook_malloc(n);
    if (q) {
        memcpy(q, p, old < n ? old : n);
        hook_free(p);
    }
    return q;
}

/* Points the DLL's imports of the heap functions, from whichever runtime it
 * links, at the stand-ins above. */
static int heap_patch_imports(HMODULE mod)
{
    unsigned char* base = (unsigned char*)mod;
    IMAGE_DOS_HEADER* dos = (IMAGE_DOS_HEADER*)base;
    IMAGE_NT_HEADERS32* nt = (IMAGE_NT_HEADERS32*)(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    IMAGE_IMPORT_DESCRIPTOR* imp;
    int patched = 0;
    if (!dir.VirtualAddress) return 0;
    for (imp = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); imp->Name; ++imp) {
        IMAGE_THUNK_DATA32* names =
            (IMAGE_THUNK_DATA32*)(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        IMAGE_THUNK_DATA32* slots = (IMAGE_THUNK_DATA32*)(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            const char* fn;
            void* to = NULL;
            DWORD oldProt;
            if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
            fn = (const char*)((IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name;
            if (!strcmp(fn, "malloc")) to = (void*)hook_malloc;
            else if (!strcmp(fn, "calloc")) to = (void*)hook_calloc;
            else if (!strcmp(fn, "realloc")) to = (void*)hook_realloc;
            else if (!strcmp(fn, "free")) to = (void*)hook_free;
            if (!to) continue;
            VirtualProtect(&slots->u1.Function, 4, PAGE_READWRITE, &oldProt);
            slots->u1.Function = (DWORD)(uintptr_t)to;
            VirtualProtect(&slots->u1.Function, 4, oldProt, &oldProt);
            patched++;
        }
    }
    return patched;
}
#else
/* Linux: the scenario's own malloc family sits in front of glibc's for the
 * whole process, the module included. */
void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    heap_note_alloc(p, n);
    return p;
}
void* calloc(size_t a, size_t b)
{
    void* p = __libc_calloc(a, b);
    heap_note_alloc(p, a * b);
    return p;
}
void free(void* p)
{
    if (heap_note_free(p)) __libc_free(p);
}
void* realloc(void* p, size_t n)
{
    size_t old;
    void* q;
    if (!p) return malloc(n);
    if (heap_find_held(p) >= 0) {
        g_heap.doubleFrees++;
        return NULL;
    }
    old = heap_size_of(p);
    if (!g_heap.on || old == (size_t)-1) {
        q = __libc_realloc(p, n);
        heap_note_alloc(q, n);
        return q;
    }
    q = malloc(n);
    if (q) {
        memcpy(q, p, old < n ? old : n);
        free(p);
    }
    return q;
}
#endif
#endif /* HOST_HEAP */

/* ------------------------------------------------------------------ library */

typedef struct Library {
    void* handle;
    GetModulePropertiesFunction props;
    MakeModuleFunction make;
} Library;
static Library g_lib;

#ifdef _WIN32
/* Takes the DLL's preferred base before loading it, so the loader must
 * relocate it, as a host with a crowded address space does. */
static void reserve_preferred_base(const char* path)
{
    unsigned char hdr[1024];
    FILE* f = fopen(path, "rb");
    size_t n;
    uint32_t lfanew, base, size;
    if (!f) return;
    n = fread(hdr, 1, sizeof hdr, f);
    fclose(f);
    if (n < 0x40) return;
    memcpy(&lfanew, hdr + 0x3C, 4);
    if (lfanew + 24 + 60 > n) return;
    memcpy(&base, hdr + lfanew + 24 + 28, 4);
    memcpy(&size, hdr + lfanew + 24 + 56, 4);
    VirtualAlloc((void*)(uintptr_t)base, size, MEM_RESERVE, PAGE_NOACCESS);
}
#endif

static void lib_load(const char* path)
{
#ifdef _WIN32
    HMODULE h;
    reserve_preferred_base(path);
    h = LoadLibraryA(path);
    if (!h) setup_error("cannot load %s (error %lu)", path, (unsigned long)GetLastError());
    g_lib.handle = (void*)h;
    g_lib.props = (GetModulePropertiesFunction)(void*)GetProcAddress(h, "getModuleProperties");
    g_lib.make = (MakeModuleFunction)(void*)GetProcAddress(h, "makeModule");
#ifdef HOST_HEAP
    if (!heap_patch_imports(h)) setup_error("the DLL imports no heap function to watch");
#endif
#else
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) setup_error("cannot load %s: %s", path, dlerror());
    g_lib.handle = h;
    g_lib.props = (GetModulePropertiesFunction)dlsym(h, "getModuleProperties");
    g_lib.make = (MakeModuleFunction)dlsym(h, "makeModule");
#endif
    if (!g_lib.props || !g_lib.make) setup_error("%s lacks an export", path);
}

/* ---------------------------------------------------------------- instances */

#define MAXPINS 32
#define GUARD 16
#define CANARY_BITS 0x7FA5A5A5u

typedef struct Request {
    int op, index, value;
    intptr_t ptr;
    float opt;
    int inCall;     /* a call of the requesting instance was running */
    int32_t clock;  /* the host's clock then */
    int callKind;   /* 0 dispatch, 1 process, 2 event, -1 none */
    int callOffset, callCount;
} Request;

typedef struct Instance {
    InstanceRecord* rec;
    int hostData;
    int npins;
    PinDescription pin[MAXPINS];
    float* mem[MAXPINS];  /* a block with its guards */
    float* buf[MAXPINS];  /* the block's first sample */
    int bufLen[MAXPINS];
    int blockSize;
    float rate;
    int32_t blockStart;   /* clock of the block's first sample */
    int32_t clock;        /* current sample clock */
    int inCall, callKind, callOffset, callCount;
    int opened;           /* Open was sent */
    int sawProcessChanged;
    int silentSwaps;      /* process entry changed with no request */
    int nreq;
    Request req[4096];
} Instance;

#define MAXINST 32
static Instance* g_inst[MAXINST];
static int g_ninst;
typedef void (*RequestHook)(Instance* in, const Request* r);
static RequestHook g_requestHook;
/* Called before (phase 0) and after (phase 1) every call into an instance,
 * but for the end of Close, after which the record is gone. */
typedef void (*CallHook)(Instance* in, int phase, const char* what);
static CallHook g_callHook;
static char g_callWhat[96];
static int g_strayRequests; /* requests naming no instance of ours */

/* Sample bits are moved as words, never as floats: an x87 load would quiet
 * the signalling NaN of the guards. */
static void put_bits(float* p, uint32_t b) { memcpy(p, &b, 4); }
static uint32_t bits_at(const float* p)
{
    uint32_t b;
    memcpy(&b, p, 4);
    return b;
}

static int SE_CALL host_callback(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt)
{
    Instance* in = NULL;
    Request r;
    int i;
    for (i = 0; i < g_ninst; ++i)
        if (g_inst[i] && g_inst[i]->rec == record) in = g_inst[i];
    if (!in) {
        g_strayRequests++;
        return 0;
    }
    r.op = opcode;
    r.index = index;
    r.value = value;
    r.ptr = (intptr_t)ptr;
    r.opt = opt;
    r.inCall = in->inCall;
    r.clock = in->clock;
    r.callKind = in->inCall ? in->callKind : -1;
    r.callOffset = in->callOffset;
    r.callCount = in->callCount;
    if (in->nreq < (int)(sizeof in->req / sizeof in->req[0])) in->req[in->nreq++] = r;
    if (g_requestHook) g_requestHook(in, &r);
    switch (opcode) {
    case SE_REQUEST_GET_SAMPLE_CLOCK:
        return in->clock;
    case SE_REQUEST_GET_PIN_BUFFER:
        return (index >= 0 && index < in->npins) ? (int)(intptr_t)in->buf[index] : 0;
    case SE_REQUEST_GET_BUFFER_START_CLOCK:
        return in->blockStart;
    case SE_REQUEST_GET_PIN_COUNT:
        return in->npins;
    case SE_REQUEST_PROCESS_FUNCTION_CHANGED:
        in->sawProcessChanged = 1;
        return 0;
    default:
        return 0;
    }
}

static Instance* inst_make(void)
{
    Instance* in = (Instance*)real_malloc(sizeof(Instance));
    memset(in, 0, sizeof *in);
    if (g_ninst == MAXINST) setup_error("too many instances");
    in->hostData = 0x4400 + g_ninst;
    g_inst[g_ninst++] = in;
    in->rec = g_lib.make(0, 1, host_callback, in->hostData);
    if (!in->rec) setup_error("makeModule(0, 1) made no instance");
    in->blockSize = in->rec->blockSize;
    in->rate = in->rec->sampleRate;
    return in;
}

/* Every call into the instance goes through these three. */
static void call_begin(Instance* in, int kind, int offset, int count)
{
    in->inCall = 1;
    in->callKind = kind;
    in->callOffset = offset;
    in->callCount = count;
    in->sawProcessChanged = 0;
}
static void call_end(Instance* in, ProcessFunction before)
{
    if (in->rec && in->rec->process != before && !in->sawProcessChanged) in->silentSwaps++;
    in->inCall = 0;
}

static void inst_forget(Instance* in)
{
    int i, j = 0;
    for (i = 0; i < g_ninst; ++i)
        if (g_inst[i] != in) g_inst[j++] = g_inst[i];
    g_ninst = j;
}

static int inst_dispatch(Instance* in, int opcode, int index, int value, void* ptr, float opt)
{
    ProcessFunction before = in->rec->process;
    int r;
    if (opcode == SE_DISPATCH_OPEN) in->opened = 1;
    snprintf(g_callWhat, sizeof g_callWhat, "dispatch %d (index %d, value %d)", opcode, index, value);
    if (g_callHook) g_callHook(in, 0, g_callWhat);
    call_begin(in, 0, 0, 0);
    g_callName = "dispatch";
    r = in->rec->dispatch(in->rec, opcode, index, value, ptr, opt);
    if (opcode == SE_DISPATCH_CLOSE) {
        in->inCall = 0;
        in->rec = NULL;
        inst_forget(in);
        return r;
    }
    call_end(in, before);
    if (g_callHook) g_callHook(in, 1, g_callWhat);
    return r;
}

static void inst_process(Instance* in, int offset, int count)
{
    ProcessFunction before = in->rec->process;
    in->clock = in->blockStart + offset;
    snprintf(g_callWhat, sizeof g_callWhat, "process (offset %d, count %d)", offset, count);
    call_begin(in, 1, offset, count);
    if (g_callHook) g_callHook(in, 0, g_callWhat);
    g_callName = "process";
    g_heap.inAudio = 1;
    g_heap.audioCallNumber++;
    in->rec->process(in->rec->object, offset, count);
    g_heap.inAudio = 0;
    call_end(in, before);
    if (g_callHook) g_callHook(in, 1, g_callWhat);
}

/* Delivers an event at `offset` within the current block. The record lives
 * in `ev` (the caller's), so a scenario can watch what happens to it. */
static void inst_event_at(Instance* in, HostEvent* ev, int offset, int type, int value, int pin)
{
    ProcessFunction before = in->rec->process;
    in->clock = in->blockStart + offset;
    ev->clock = in->clock;
    ev->type = type;
    ev->value = value;
    ev->value2 = 0;
    ev->extra = pin;
    snprintf(g_callWhat, sizeof g_callWhat, "event type %d (pin %d, value %d)", type, pin, value);
    call_begin(in, 2, offset, 0);
    if (g_callHook) g_callHook(in, 0, g_callWhat);
    g_callName = "event";
    g_heap.inAudio = 1;
    g_heap.audioCallNumber++;
    in->rec->event(in->rec->object, ev);
    g_heap.inAudio = 0;
    call_end(in, before);
    if (g_callHook) g_callHook(in, 1, g_callWhat);
}

static void inst_status(Instance* in, int offset, int pin, int status)
{
    HostEvent ev;
    inst_event_at(in, &ev, offset, SE_EVENT_PIN_STATUS_CHANGE, status, pin);
}

static void inst_describe(Instance* in)
{
    int i;
    in->npins = 0;
    for (i = 0; i < 4096; ++i) {
        PinDescription d;
        memset(&d, 0, sizeof d);
        if (!inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f)) break;
        if (i >= MAXPINS) setup_error("more pins than this host keeps");
        in->pin[i] = d;
        in->npins = i + 1;
    }
}

static int is_audio(Instance* in, int p) { return in->pin[p].datatype == SE_DATATYPE_AUDIO; }
static int is_input(Instance* in, int p) { return in->pin[p].direction == SE_PIN_IN; }

/* Gives every audio pin a fresh block of `size` samples between guards and
 * stores its address in the pin's variable. Old blocks are left to the
 * caller (kept, never freed here). */
static void inst_new_blocks(Instance* in, int size)
{
    int p, i;
    for (p = 0; p < in->npins; ++p) {
        float* m;
        if (!is_audio(in, p)) continue;
        m = (float*)real_malloc(sizeof(float) * (size + 2 * GUARD));
        for (i = 0; i < size + 2 * GUARD; ++i) put_bits(&m[i], CANARY_BITS);
        for (i = 0; i < size; ++i) m[GUARD + i] = 0.0f;
        in->mem[p] = m;
        in->buf[p] = m + GUARD;
        in->bufLen[p] = size;
        *(float**)in->pin[p].variable = in->buf[p];
    }
}

/* Which pin's guard changed, or -1. */
static int inst_guard_broken(Instance* in, int* side)
{
    int p, i;
    for (p = 0; p < in->npins; ++p) {
        if (!is_audio(in, p) || !in->mem[p]) continue;
        for (i = 0; i < GUARD; ++i) {
            if (bits_at(&in->mem[p][i]) != CANARY_BITS) {
                *side = 0;
                return p;
            }
            if (bits_at(&in->mem[p][GUARD + in->bufLen[p] + i]) != CANARY_BITS) {
                *side = 1;
                return p;
            }
        }
    }
    return -1;
}

static void set_float(Instance* in, int p, float v) { *(float*)in->pin[p].variable = v; }
static void set_int(Instance* in, int p, int32_t v) { *(int32_t*)in->pin[p].variable = v; }
static void set_choice(Instance* in, int p, int16_t v) { *(int16_t*)in->pin[p].variable = v; }
static void fill_input(Instance* in, int p, float v)
{
    int i;
    for (i = 0; i < in->bufLen[p]; ++i) in->buf[p][i] = v;
}

/* Step 5: the default of every input with a default text. */
static void inst_store_defaults(Instance* in)
{
    int p;
    for (p = 0; p < in->npins; ++p) {
        const char* t = in->pin[p].defaultText;
        if (!is_input(in, p) || !t) continue;
        switch (in->pin[p].datatype) {
        case SE_DATATYPE_CHOICE: set_choice(in, p, (int16_t)atoi(t)); break;
        case SE_DATATYPE_INT: set_int(in, p, atoi(t)); break;
        case SE_DATATYPE_BYTE: *(uint8_t*)in->pin[p].variable = (uint8_t)atoi(t); break;
        case SE_DATATYPE_FLOAT: set_float(in, p, (float)atof(t)); break;
        case SE_DATATYPE_AUDIO: fill_input(in, p, (float)atof(t) / 10.0f); break;
        }
    }
}

static int inst_set_rate(Instance* in, float rate)
{
    in->rate = rate;
    return inst_dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rate, NULL, rate);
}
static int inst_set_block_size(Instance* in, int size)
{
    in->blockSize = size;
    return inst_dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, size, NULL, (float)size);
}
static int inst_open(Instance* in) { return inst_dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f); }
static int inst_close(Instance* in) { return inst_dispatch(in, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f); }

/* Steps 3 to 6. */
static void inst_setup(Instance* in, float rate, int blockSize)
{
    inst_describe(in);
    in->blockSize = blockSize;
    inst_new_blocks(in, blockSize);
    inst_store_defaults(in);
    inst_set_rate(in, rate);
    inst_set_block_size(in, blockSize);
    inst_open(in);
}

/* Runs the current block, cut into calls of the lengths in `cuts` (0 cuts:
 * whole), then moves the clock to the next block. */
static void inst_run_block(Instance* in, const int* cuts, int ncuts)
{
    int off = 0, k;
    for (k = 0; k < ncuts && off < in->blockSize; ++k) {
        int n = cuts[k];
        if (off + n > in->blockSize) n = in->blockSize - off;
        inst_process(in, off, n);
        off += n;
    }
    if (off < in->blockSize) inst_process(in, off, in->blockSize - off);
    in->blockStart += in->blockSize;
    in->clock = in->blockStart;
}

static void inst_end_block(Instance* in)
{
    in->blockStart += in->blockSize;
    in->clock = in->blockStart;
}

/* ------------------------------------------------------ floating-point state */

typedef struct FpState {
    uint32_t mxcsr;
    uint16_t cw;
} FpState;

static FpState fp_read(void)
{
    FpState s;
    __asm__ __volatile__("stmxcsr %0" : "=m"(s.mxcsr));
    __asm__ __volatile__("fnstcw %0" : "=m"(s.cw));
    s.mxcsr &= ~0x3Fu; /* the exception flags are the module's to raise */
    return s;
}

#endif /* SCENARIO_HOST_H */
