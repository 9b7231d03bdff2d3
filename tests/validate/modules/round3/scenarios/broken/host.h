/*
 * host.h - a small host that loads one module library and drives its
 * instances through the ABI, watching every call it makes.
 *
 * The watching is the same for every scenario: after each call into the
 * module the host compares what it can see (the record, the floating-point
 * state, the guard samples around every block, the input variables and
 * blocks, the texts handed over, replaced blocks, the requests the call
 * made). The first thing that went wrong is kept in g_fault; a scenario
 * ends with host_finish(), which prints "FAULT SHOWN: ..." and answers 1,
 * or prints "no fault" and answers 0.
 *
 * The heap is watched too: on Linux this program defines the malloc family
 * itself (forwarding to glibc), on Windows the library's imports of the C
 * runtime's heap functions are pointed at counting stand-ins.
 */
#ifndef SCENARIO_HOST_H
#define SCENARIO_HOST_H

#pragma GCC diagnostic ignored "-Wunused-function"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>
#endif

/* Length of the per-pin arrays in Inst and limit of the description walk. The walk must meet a
   refusal before it gets here, so 63 pins are the most a module can describe without a fault. */
#define MAXPINS 64
#define GUARD 16
#define SLACK 4096 /* past the guards, so that an overrun is reported, not the heap broken */
/* Both patterns are NaNs, so no finite sample equals either of them and even a stray write of zero
   is seen. They differ from each other so that live guards and replaced blocks can each be checked
   for their own pattern. */
#define CANARY_BITS 0x7FA5A5A5u
#define STALE_BITS 0x7FB0B0B0u
#define MAXINST 32

/* ------------------------------------------------------------------ faults */

static char g_fault[1024];
static char g_call[160];          /* the call running, as the messages name it */
static volatile int g_in_call;    /* a call into the module is running */
static volatile int g_audio_path; /* ... and it is a process or event call */

static void fault(const char* fmt, ...)
{
    /* Formatting may allocate. With g_in_call cleared the heap watch ignores that; left set, a
       fault raised by note_alloc could lead straight back into note_alloc. The flag is put back
       because the module's call is still running when this returns. */
    int saved = g_in_call;
    va_list ap;
    if (g_fault[0])
        return;
    g_in_call = 0;
    va_start(ap, fmt);
    vsnprintf(g_fault, sizeof g_fault, fmt, ap);
    va_end(ap);
    g_in_call = saved;
}

static int host_finish(void)
{
    if (g_fault[0]) {
        printf("FAULT SHOWN: %s\n", g_fault);
        fflush(stdout);
        return 1;
    }
    printf("no fault\n");
    fflush(stdout);
    return 0;
}

static uint32_t f2u(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
/* Guard patterns are signalling NaNs: handle them as bits only, never as
 * float values (an x87 load would quiet them). */
static uint32_t bits(const float* p) { uint32_t u; memcpy(&u, p, 4); return u; }
static void set_bits(float* p, uint32_t u) { memcpy(p, &u, 4); }
static float u2f(uint32_t u) { float f; memcpy(&f, &u, 4); return f; }

/* ------------------------------------------------------------- threads */

#ifdef _WIN32
static DWORD g_host_thread;
/* Run from host_load, so the thread that loads the library is the one every request is expected to
   come from. */
static void host_thread_init(void) { g_host_thread = GetCurrentThreadId(); }
static int on_host_thread(void) { return GetCurrentThreadId() == g_host_thread; }
static unsigned long this_thread(void) { return (unsigned long)GetCurrentThreadId(); }
static void host_sleep_ms(int ms) { Sleep(ms); }

#else
static pthread_t g_host_thread;
static void host_thread_init(void) { g_host_thread = pthread_self(); }
static int on_host_thread(void) { return pthread_equal(pthread_self(), g_host_thread); }
static unsigned long this_thread(void) { return (unsigned long)pthread_self(); }
static void host_sleep_ms(int ms) { usleep(ms * 1000); }
#endif

/* -------------------------------------------------------- the heap watch */

static volatile int g_allocs;      /* allocations made in process/event calls */
static volatile int g_hold_frees;  /* keep freed blocks back, filled 0xFF */
#define MAXHELD 1024
static void* g_held[MAXHELD];
static size_t g_held_size[MAXHELD];
static int g_nheld;

static void note_alloc(const char* fn, size_t n)
{
    /* Both flags are needed: makeModule and dispatch calls may allocate, and so may the host
       between calls. Each allocation is counted, even when an earlier fault already holds the
       message. */
    if (g_in_call && g_audio_path) {
        g_allocs++;
        fault("%s called %s(%u) on the audio path", g_call, fn, (unsigned)n);
    }
}

/* answers 1 when the block is kept back (and must not be freed) */
static int hold_free(void* p, size_t usable)
{
    int i;
    /* Outside a call, or with holding switched off, 0 sends the block on to the real free. That is
       also how the host's own blocks get released. */
    if (!p || !g_hold_frees || !g_in_call)
        return 0;
    /* A held block still belongs to the heap as allocated, so its address cannot be handed out
       again and a second free of the same address is a true double free. Answering 1 keeps it from
       the real heap. */
    for (i = 0; i < g_nheld; i++)
        if (g_held[i] == p) {
            fault("%s freed a block it had freed before", g_call);
            return 1;
        }
    if (g_nheld == MAXHELD)
        return 0;
    /* Four 0xFF bytes read as a NaN float, so a module that computes with a freed block is likely
       to show it in the finite-sample test of post_call. Writes to the block are found by
       check_held, which expects every byte to stay 0xFF. */
    memset(p, 0xFF, usable);
    g_held[g_nheld] = p;
    g_held_size[g_nheld] = usable;
    g_nheld++;
    return 1;
}

static void check_held(void)
{
    int i;
    size_t k;
    for (i = 0; i < g_nheld; i++) {
        const unsigned char* b = (const unsigned char*)g_held[i];
        /* The whole usable size is compared, so a write into the padding behind the size the
           module asked for counts as well. */
        for (k = 0; k < g_held_size[i]; k++)
            if (b[k] != 0xFF) {
                fault("%s wrote byte %u of a block freed earlier", g_call, (unsigned)k);
                return;
            }
    }
}

#ifdef _WIN32
static void* (__cdecl* o_malloc)(size_t);
static void* (__cdecl* o_calloc)(size_t, size_t);
static void* (__cdecl* o_realloc)(void*, size_t);
static void (__cdecl* o_free)(void*);
static size_t (__cdecl* o_msize)(void*);
static void* __cdecl h_malloc(size_t n) { note_alloc("malloc", n); return o_malloc(n); }
static void* __cdecl h_calloc(size_t a, size_t b) { note_alloc("calloc", a * b); return o_calloc(a, b); }
static void* __cdecl h_realloc(void* p, size_t n) { note_alloc("realloc", n); return o_realloc(p, n); }
static void __cdecl h_free(void* p)
{
    /* Without o_msize the size to fill is unknown, and the block is freed in the ordinary way. */
    if (p && g_hold_frees && g_in_call && o_msize) {
        int i;
        for (i = 0; i < g_nheld; i++)
            if (g_held[i] == p) {
                fault("%s freed a block it had freed before", g_call);
                return;
            }
        if (hold_free(p, o_msize(p)))
            return;
    }
    o_free(p);
}

/* Points the library's imports of the heap functions at the stand-ins. */
static void hook_heap(HMODULE lib)
{
    BYTE* base = (BYTE*)lib;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    IMAGE_IMPORT_DESCRIPTOR* d;
    if (!dir.VirtualAddress)
        return;
    for (d = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); d->Name; d++) {
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        HMODULE from = GetModuleHandleA((const char*)(base + d->Name));
        for (; names->u1.AddressOfData; names++, slots++) {
            const char* n;
            void* hook = NULL;
            void** orig = NULL;
            DWORD old;
            /* An import by ordinal carries no name to compare. */
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            n = (const char*)((IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData))->Name;
            if (!strcmp(n, "malloc")) { hook = (void*)h_malloc; orig = (void**)&o_malloc; }
            else if (!strcmp(n, "calloc")) { hook = (void*)h_calloc; orig = (void**)&o_calloc; }
            else if (!strcmp(n, "realloc")) { hook = (void*)h_realloc; orig = (void**)&o_realloc; }
            else if (!strcmp(n, "free")) { hook = (void*)h_free; orig = (void**)&o_free; }
            if (!hook)
                continue;
            *orig = (void*)slots->u1.Function;
            /* Taken from the DLL that supplied the first hooked function, so block sizes are asked
               of the runtime that owns the blocks. */
            if (from && !o_msize)
                o_msize = (size_t(__cdecl*)(void*))GetProcAddress(from, "_msize");
            /* Import slots may lie in read-only pages, so the page is opened for this one store
               and then gets its old protection back. */
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            slots->u1.Function = (DWORD)(uintptr_t)hook;
            VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
        }
    }
}
#else
/* glibc's own entry points. The definitions below must forward to these, since calling malloc or
   free by name would come back to themselves. They serve the host as well as the module, and the
   g_in_call tests tell the two apart. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
void* malloc(size_t n) { note_alloc("malloc", n); return __libc_malloc(n); }
void* calloc(size_t a, size_t b) { note_alloc("calloc", a * b); return __libc_calloc(a, b); }
void* realloc(void* p, size_t n) { note_alloc("realloc", n); return __libc_realloc(p, n); }
void free(void* p)
{
    if (p && g_hold_frees && g_in_call) {
        /* The usable size can be larger than the size asked for; all of it belongs to the block,
           so all of it may be filled. */
        if (hold_free(p, malloc_usable_size(p)))
            return;
    }
    __libc_free(p);
}
#endif

/* ---------------------------------------------------- floating-point state */

typedef struct FpState { uint32_t mxcsr; uint16_t cw; uint16_t tags; } FpState;

static FpState fp_read(void)
{
    FpState s;
    unsigned char env[28];
    __asm__ volatile("stmxcsr %0" : "=m"(s.mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(s.cw));
    /* fnstenv masks the x87 exceptions as a side effect, so the environment is loaded back at
       once; otherwise reading the state would change it for the module or the host. */
    __asm__ volatile("fnstenv %0" : "=m"(env));
    __asm__ volatile("fldenv %0" : : "m"(env));
    /* In the 28-byte layout the tag word sits at bytes 8 and 9, low byte first. It has two bits
       for each of the eight registers, and 11 means empty, so 0xFFFF is an empty stack. */
    s.tags = (uint16_t)(env[8] | (env[9] << 8));
    s.mxcsr &= ~0x3Fu; /* the exception flags are the module's to raise */
    return s;
}

static void fp_compare(const FpState* before, const char* what)
{
    FpState after = fp_read();
    /* MXCSR and the control word are compared with what the host had, but the tag word with the
       fixed value for an empty stack, whatever was there before. The caller must therefore hold no
       x87 values when it reads the state. */
    if (after.mxcsr != before->mxcsr)
        fault("%s left MXCSR 0x%04X (the host had 0x%04X)", what, after.mxcsr, before->mxcsr);
    else if (after.cw != before->cw)
        fault("%s left the x87 control word 0x%04X (the host had 0x%04X)", what, after.cw, before->cw);
    else if (after.tags != 0xFFFF)
        fault("%s left values on the x87 stack (tag word 0x%04X)", what, after.tags);
}

/* ------------------------------------------------------------ the library */

static GetModulePropertiesFunction g_props;
static MakeModuleFunction g_make;

static int host_load(const char* path)
{
    FpState before;
    host_thread_init();
    /* Read before loading because the library's start-up code runs inside the load call and could
       already change the floating-point state. */
    before = fp_read();
#ifdef _WIN32
    {
        HMODULE h = LoadLibraryA(path);
        if (!h) { fault("LoadLibrary(%s) failed: error %lu", path, GetLastError()); return 0; }
        g_props = (GetModulePropertiesFunction)(void*)GetProcAddress(h, "getModuleProperties");
        g_make = (MakeModuleFunction)(void*)GetProcAddress(h, "makeModule");
        /* Done after loading, so heap calls made by the library's start-up code go by unwatched,
           and before the first call through g_props or g_make. */
        hook_heap(h);
    }
#else
    {
        /* RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a call, and
           RTLD_LOCAL keeps the library's symbols from serving libraries loaded later. */
        void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!h) { fault("dlopen: %s", dlerror()); return 0; }
        g_props = (GetModulePropertiesFunction)dlsym(h, "getModuleProperties");
        g_make = (MakeModuleFunction)dlsym(h, "makeModule");
    }
#endif
    /* A difference is recorded as a fault but does not stop the load; host_load can still answer
       1, and scenario_begin then finds the fault after the plain drive. */
    fp_compare(&before, "loading the library");
    if (!g_props || !g_make) {
        fault("the library does not export getModuleProperties and makeModule");
        return 0;
    }
    return 1;
}

/* ----------------------------------------------------------- the texts */

#define MAXTEXTS 256
static struct { const char* p; char copy[96]; char what[64]; } g_texts[MAXTEXTS];
static int g_ntexts;

static void keep_text(const char* p, const char* what)
{
    int i;
    if (!p)
        return;
    /* The same pointer under the same label keeps its first copy. Copying again would hide a
       change made between two hand-overs. */
    for (i = 0; i < g_ntexts; i++)
        if (g_texts[i].p == p && !strcmp(g_texts[i].what, what))
            return;
    if (g_ntexts == MAXTEXTS)
        return;
    /* The module's pointer is kept next to the copy and read again by texts_check, also after the
       instance that gave it has been closed. Texts are therefore expected to stay readable while
       the library is loaded. */
    g_texts[g_ntexts].p = p;
    snprintf(g_texts[g_ntexts].copy, sizeof g_texts[0].copy, "%s", p);
    snprintf(g_texts[g_ntexts].what, sizeof g_texts[0].what, "%s", what);
    g_ntexts++;
}

/* Every text handed over reads as it did when first handed over. */
static void texts_check(const char* when)
{
    int i;
    for (i = 0; i < g_ntexts; i++) {
        char now[96];
        /* Cut to 96 bytes like the stored copy, so a long text compares equal to its own shortened
           copy; a change beyond the first 95 characters is not noticed. */
        snprintf(now, sizeof now, "%s", g_texts[i].p);
        if (strcmp(now, g_texts[i].copy)) {
            fault("%s was \"%s\" when handed over and reads \"%s\" %s", g_texts[i].what,
                  g_texts[i].copy, now, when);
            return;
        }
    }
}

/* ---------------------------------------------------------- the instances */

typedef struct Report { int pin, status, clock; } Report;

typedef struct Inst {
    /* Belongs to the module and is gone after Close. The Inst around it belongs to whoever called
       inst_make. */
    InstanceRecord* rec;
    InstanceRecord made; /* the record as makeModule answered it */
    /* asleep is set by RequestSleep and cleared by the next event; pfc tells whether the running
       call sent ProcessFunctionChanged and is cleared before each call. */
    int alive, opened, asleep, pfc;
    int npins;
    PinDescription pins[MAXPINS];
    float level[MAXPINS];     /* what the host feeds an audio input, or -1 for the pulse */
    float* raw[MAXPINS];      /* block with its guards */
    float* copy[MAXPINS];     /* the input block before the call */
    uint32_t var_before[MAXPINS];
    int bsize;                /* samples in every block */
    int bstart;               /* clock of the block's first sample */
    int clock;                /* current sample clock */
    /* The range of clocks the running process call covers. SetPinStatus is checked against it and
       the finite-sample test walks it, so inst_process fills it in before the call. */
    int call_first, call_count, call_is_process;
    Report reports[4096];
    int nreports;
    /* Blocks taken away from the module by a change of block size. They stay allocated until
       inst_close so that a late write lands in memory the host can still inspect. */
    struct { float* raw; int n; int pin; } stale[64];
    int nstale;
} Inst;

static Inst* g_inst[MAXINST];
static Inst* g_cur; /* the instance a call is running in */
static int g_check_finite = 1;
static int g_thorough = 1; /* canary walks and refusals, as a validator does */

static float* blk(Inst* in, int pin) { return in->raw[pin] ? in->raw[pin] + GUARD : NULL; }
static int is_audio(const Inst* in, int pin) { return in->pins[pin].datatype == SE_DATATYPE_AUDIO; }
static int is_input(const Inst* in, int pin) { return in->pins[pin].direction == SE_PIN_IN; }

static const char* req_name(int op)
{
    switch (op) {
    case SE_REQUEST_SET_PIN_STATUS: return "SetPinStatus";
    case SE_REQUEST_GET_SAMPLE_CLOCK: return "GetSampleClock";
    case SE_REQUEST_GET_PIN_BUFFER: return "GetPinBuffer";
    case SE_REQUEST_GET_BUFFER_START_CLOCK: return "GetBufferStartClock";
    case SE_REQUEST_SLEEP: return "RequestSleep";
    case SE_REQUEST_GET_PIN_COUNT: return "GetPinCount";
    case SE_REQUEST_PROCESS_FUNCTION_CHANGED: return "ProcessFunctionChanged";
    }
    return "an unknown request";
}

/* Finds the instance by its record's address among the live ones. An instance is registered after
   makeModule returns and stops being alive before Close is dispatched, so a request from inside
   either of those calls is a fault. */
static int SE_CALL host_callback(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Inst* in = NULL;
    int i;
    for (i = 0; i < MAXINST; i++)
        if (g_inst[i] && g_inst[i]->rec == r && g_inst[i]->alive)
            in = g_inst[i];
    if (!on_host_thread())
        fault("%s came from thread %lu, not the host's (%s running)", req_name(op), this_thread(),
              g_in_call ? g_call : "no call");
    if (!in) {
        fault("%s named a record that is no live instance's (%s)", req_name(op), g_in_call ? g_call : "between calls");
        return 0;
    }
    /* The instance exists, but the host is not inside one of its calls. The request is still
       answered after the fault is noted, so the module gets a sensible value and the scenario can
       go on. */
    if (!g_in_call || g_cur != in)
        fault("%s for an instance no call is running in (%s)", req_name(op), g_in_call ? g_call : "between calls");
    if (opt != 0.0f)
        fault("%s in %s carried opt %g", req_name(op), g_call, opt);
    switch (op) {
    /* These four ask for things that count as settled only from Open on. inst_open sets opened
       before it dispatches, so asking from within Open is allowed. */
    case SE_REQUEST_GET_PIN_COUNT:
    case SE_REQUEST_GET_SAMPLE_CLOCK:
    case SE_REQUEST_GET_PIN_BUFFER:
    case SE_REQUEST_GET_BUFFER_START_CLOCK:
        if (!in->opened)
            fault("%s asked %s before the first Open", g_call, req_name(op));
        break;
    }
    switch (op) {
    case SE_REQUEST_SET_PIN_STATUS: {
        int clk = (int)(intptr_t)ptr;
        if (index < 0 || index >= in->npins)
            fault("%s reported pin %d of a table of %d", g_call, index, in->npins);
        else if (is_input(in, index))
            fault("%s reported input pin %d", g_call, index);
        if (value < 0 || value > 2)
            fault("%s reported status %d for pin %d", g_call, value, index);
        if (in->call_is_process) {
            /* The unsigned difference tests both ends at once and survives a clock that wraps. For
               a call covering 256..511, clock 511 gives 255 and passes, 512 gives 256 and fails,
               and 255 wraps to a huge number and fails. A call of no samples has no range to test. */
            uint32_t d = (uint32_t)clk - (uint32_t)in->call_first;
            if (in->call_count > 0 && d >= (uint32_t)in->call_count)
                fault("%s reported pin %d at clock %d, outside the call's samples %d..%d", g_call,
                      index, clk, in->call_first, in->call_first + in->call_count - 1);
        } else if (clk != in->clock) {
            fault("%s reported pin %d at clock %d, not the call's clock %d", g_call, index, clk, in->clock);
        }
        /* Reports beyond the 4096th are still checked above but not stored. */
        if (in->nreports < 4096) {
            in->reports[in->nreports].pin = index;
            in->reports[in->nreports].status = value;
            in->reports[in->nreports].clock = clk;
            in->nreports++;
        }
        return 0;
    }
    case SE_REQUEST_GET_SAMPLE_CLOCK: return in->clock;
    case SE_REQUEST_GET_PIN_BUFFER:
        /* The address of the block's first sample, past the guards, carried in an int. Pins that
           are not audio, and indexes outside the table, answer 0. */
        return (index >= 0 && index < in->npins && is_audio(in, index)) ? (int)(intptr_t)blk(in, index) : 0;
    case SE_REQUEST_GET_BUFFER_START_CLOCK: return in->bstart;
    case SE_REQUEST_SLEEP: in->asleep = 1; return 0;
    case SE_REQUEST_GET_PIN_COUNT: return in->npins;
    case SE_REQUEST_PROCESS_FUNCTION_CHANGED: in->pfc = 1; return 0;
    }
    return 0;
}

/* ---------------------------------------------------- around every call */

static FpState g_fp_before;
static ProcessFunction g_process_before;

/* Takes the picture that post_call compares with, so the two must come in pairs around a call. The
   snapshots come first and g_in_call is set last, so the host's own work here is not taken for the
   module's. */
static void pre_call(Inst* in, int audio_path)
{
    int p;
    g_cur = in;
    in->pfc = 0;
    g_process_before = in->rec->process;
    for (p = 0; p < in->npins; p++) {
        if (!is_input(in, p) || !in->pins[p].variable)
            continue;
        /* Four bytes cover a float, an int or a 32-bit block address, whichever the pin holds. */
        memcpy(&in->var_before[p], in->pins[p].variable, 4);
        if (is_audio(in, p) && in->raw[p])
            memcpy(in->copy[p], in->raw[p], (in->bsize + 2 * GUARD) * sizeof(float));
    }
    g_fp_before = fp_read();
    g_audio_path = audio_path;
    g_in_call = 1;
}

static void check_guards(Inst* in)
{
    int p, i;
    for (p = 0; p < in->npins; p++) {
        float* r = in->raw[p];
        if (!r)
            continue;
        /* The guards lie right against the block on both sides: with 256 samples they are entries
           0..15 and 272..287 of raw. The first message counts back from the block, so 1 is the
           sample just before it. */
        for (i = 0; i < GUARD; i++) {
            if (bits(&r[i]) != CANARY_BITS) {
                fault("%s wrote guard sample %d before the block of pin %d (block of %d)", g_call, GUARD - i, p, in->bsize);
                return;
            }
            if (bits(&r[GUARD + in->bsize + i]) != CANARY_BITS) {
                fault("%s wrote sample %d past the end of the block of pin %d (block of %d)", g_call, i, p, in->bsize);
                return;
            }
        }
    }
    /* A replaced block must keep the stale pattern over its whole length, old guards included. */
    for (p = 0; p < in->nstale; p++)
        for (i = 0; i < in->stale[p].n + 2 * GUARD; i++)
            if (bits(&in->stale[p].raw[i]) != STALE_BITS) {
                fault("%s wrote the replaced block of pin %d (%d samples) after a block-size change",
                      g_call, in->stale[p].pin, in->stale[p].n);
                return;
            }
}

static void post_call(Inst* in)
{
    int p, i;
    /* Cleared first, so that nothing the checks below do is blamed on the module. */
    g_in_call = 0;
    g_audio_path = 0;
    g_cur = NULL;
    fp_compare(&g_fp_before, g_call);
    /* Comes before the alive test because Close is where a module frees its memory, and a write to
       a block after its free should be caught there too. Everything after that test reads the
       record, which no longer exists after Close. */
    check_held();
    if (!in->alive)
        return;
    {
        InstanceRecord* r = in->rec;
        const InstanceRecord* m = &in->made;
        /* process, sampleRate and blockSize are left out of this comparison; process has its own
           rule in the next test. */
        if (r->magic != m->magic || r->version != m->version || r->hostData != m->hostData ||
            r->object != m->object || r->dispatch != m->dispatch || r->event != m->event ||
            r->reserved16 != m->reserved16 || memcmp(r->reserved32, m->reserved32, sizeof r->reserved32))
            fault("%s changed a fixed word of the record", g_call);
        /* The entry may change as long as the request came at some point in the same call, before
           or after the store. */
        if (r->process != g_process_before && !in->pfc)
            fault("%s changed the record's process entry without asking ProcessFunctionChanged", g_call);
        if (!r->process)
            fault("%s left a null process entry", g_call);
    }
    check_guards(in);
    for (p = 0; p < in->npins; p++) {
        uint32_t now;
        if (!is_input(in, p) || !in->pins[p].variable)
            continue;
        /* Pin variables of inputs are the host's to write. For an audio input the value is the
           block's address, so a module that redirects its own input pointer is caught here as
           well. */
        memcpy(&now, in->pins[p].variable, 4);
        if (now != in->var_before[p]) {
            if (in->pins[p].datatype == SE_DATATYPE_FLOAT)
                fault("%s wrote input pin %d's variable: %g became %g", g_call, p, u2f(in->var_before[p]), u2f(now));
            else
                fault("%s wrote input pin %d's variable: 0x%08X became 0x%08X", g_call, p, in->var_before[p], now);
        }
        if (is_audio(in, p) && in->raw[p] &&
            memcmp(in->copy[p], in->raw[p], (in->bsize + 2 * GUARD) * sizeof(float)))
            fault("%s wrote the block of input pin %d", g_call, p);
    }
    if (g_check_finite && in->call_is_process)
        for (p = 0; p < in->npins; p++) {
            float* b = blk(in, p);
            if (!b || is_input(in, p))
                continue;
            /* Turns clocks into positions in the block: a block starting at clock 1024 and a call
               of 64 samples at clock 1280 give samples 256..319. Samples outside the call are not
               judged, since another call may still have to write them. */
            for (i = in->call_first - in->bstart; i < in->call_first - in->bstart + in->call_count; i++)
                if (!isfinite(b[i])) {
                    fault("%s wrote a non-finite sample (0x%08X) at sample %d of pin %d%s", g_call,
                          bits(&b[i]), i, p, g_nheld ? "; blocks the module freed earlier hold 0xFF bytes" : "");
                    return;
                }
        }
}

/* The common path for dispatch calls that leave the instance alive. name is copied into g_call
   before the call, so it appears in whatever fault the call raises. */
static int inst_dispatch(Inst* in, int op, int index, int value, void* ptr, float opt, const char* name)
{
    int r;
    snprintf(g_call, sizeof g_call, "%s", name);
    in->call_is_process = 0;
    pre_call(in, 0);
    r = in->rec->dispatch(in->rec, op, index, value, ptr, opt);
    post_call(in);
    return r;
}

/* --------------------------------------------------------------- blocks */

/* What the host feeds: the first audio input a pulse train on the clock,
 * every other one a level. */
static float pulse_at(int clock) { return (((unsigned)clock % 37u) < 11u) ? 0.5f : 0.0f; }

static void fill_inputs(Inst* in)
{
    int p, i;
    for (p = 0; p < in->npins; p++) {
        float* b = blk(in, p);
        if (!b || !is_input(in, p))
            continue;
        /* A level of -1 marks the pin that gets the pulse; the test against -0.5 avoids comparing
           floats for equality. */
        for (i = 0; i < in->bsize; i++)
            b[i] = in->level[p] < -0.5f ? pulse_at(in->bstart + i) : in->level[p];
    }
}

/* Needs the pin table in place, as it makes blocks for audio pins only. It overwrites raw and copy
   without freeing them, so earlier blocks must have been moved to the stale list first. */
static void alloc_blocks(Inst* in, int size)
{
    int p, i;
    in->bsize = size;
    for (p = 0; p < in->npins; p++) {
        if (!is_audio(in, p))
            continue;
        in->raw[p] = (float*)malloc((size + 2 * GUARD + SLACK) * sizeof(float));
        in->copy[p] = (float*)malloc((size + 2 * GUARD) * sizeof(float));
        /* The pattern goes over block and guards together and the samples are then zeroed, which
           leaves it in the guards alone. */
        for (i = 0; i < size + 2 * GUARD; i++)
            set_bits(&in->raw[p][i], CANARY_BITS);
        for (i = 0; i < size; i++)
            in->raw[p][GUARD + i] = 0.0f;
        /* The variable is a pointer inside the module's instance. Storing the address there is how
           the module learns where its block is, with no call made. */
        if (in->pins[p].variable)
            *(float**)in->pins[p].variable = in->raw[p] + GUARD;
    }
    fill_inputs(in);
}

/* --------------------------------------------------- identity and walk */

static void fill_words(void* p, size_t n, uint32_t w)
{
    size_t i;
    for (i = 0; i < n / 4; i++)
        memcpy((char*)p + 4 * i, &w, 4);
}

static void check_identity(void)
{
    static const int refused[] = {1, 2, -1};
    static const int makes[][2] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}};
    ModuleInfoRecord r, c;
    unsigned k;
    /* A known pattern shows which fields the module really filled in: one that still reads
       0xA5A5A5A5 was left alone. */
    fill_words(&r, sizeof r, 0xA5A5A5A5u);
    snprintf(g_call, sizeof g_call, "getModuleProperties(0)");
    if (!g_props(0, &r))
        fault("getModuleProperties(0) answered 0");
    if (!r.identifier || (uintptr_t)r.identifier == 0xA5A5A5A5u || !r.identifier[0])
        fault("getModuleProperties(0) gave no identifier");
    if (!r.name || (uintptr_t)r.name == 0xA5A5A5A5u || !r.about || (uintptr_t)r.about == 0xA5A5A5A5u)
        fault("getModuleProperties(0) gave no name or about text");
    if ((uint32_t)r.unused16 != 0xA5A5A5A5u)
        fault("getModuleProperties(0) wrote unused16 (0x%08X)", (uint32_t)r.unused16);
    /* The pointers may be unusable after a fault, and keep_text would read through them. */
    if (g_fault[0])
        return;
    keep_text(r.identifier, "the identifier");
    keep_text(r.name, "the name");
    keep_text(r.about, "the about text");
    for (k = 0; k < sizeof refused / sizeof refused[0]; k++) {
        int ret, w;
        /* Another pattern from the first call's, copied to c, so that any word written on a
           refused index stands out. */
        fill_words(&r, sizeof r, 0x5A5A5A5Au);
        c = r;
        ret = g_props(refused[k], &r);
        if (ret)
            fault("getModuleProperties(%d) answered %d, not 0", refused[k], ret);
        for (w = 0; w < 6; w++)
            if (w != 5 && memcmp((char*)&r + 4 * w, (char*)&c + 4 * w, 4))
                fault("getModuleProperties(%d) refused but wrote word %d of the record", refused[k], w);
    }
    for (k = 0; k < 4; k++) {
        InstanceRecord* x = g_make(makes[k][0], makes[k][1], host_callback, 7);
        /* Closed again straight away, so a wrongly made instance is not left behind. */
        if (x) {
            fault("makeModule(%d, %d) made an instance", makes[k][0], makes[k][1]);
            x->dispatch(x, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
        }
    }
}

static void check_description(Inst* in, int index, const PinDescription* zero)
{
    static const uint32_t pats[2] = {0xA5A5A5A5u, 0x5A5A5A5Au};
    PinDescription d[2];
    int k, w;
    char name[80];
    /* Describes the same pin onto two different backgrounds. Together with the caller's zeroed
       record this gives three results, enough to tell a word that is written from one that is left
       alone. */
    for (k = 0; k < 2; k++) {
        fill_words(&d[k], sizeof d[k], pats[k]);
        snprintf(name, sizeof name, "dispatch DescribePin (%d)", index);
        if (!inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, index, 0, &d[k], 0.0f, name))
            fault("DescribePin (%d) accepted on zeros and refused on a canary record", index);
    }
    for (w = 0; w < 8; w++) {
        uint32_t z, a, b;
        memcpy(&z, (const char*)zero + 4 * w, 4);
        memcpy(&a, (char*)&d[0] + 4 * w, 4);
        memcpy(&b, (char*)&d[1] + 4 * w, 4);
        if (w == 7 && (a != pats[0] || b != pats[1]))
            fault("DescribePin (%d) wrote the reserved word (0x%08X on a record holding 0x%08X)", index, a, pats[0]);
        else if (!(z == a && a == b) && !(z == 0 && a == pats[0] && b == pats[1]))
            fault("DescribePin (%d) word %d depends on what the record held: 0x%08X, 0x%08X, 0x%08X", index, w, z, a, b);
    }
}

static void check_refusal(Inst* in, int index)
{
    PinDescription d, c;
    char name[80];
    fill_words(&d, sizeof d, 0xC3C3C3C3u);
    c = d;
    snprintf(name, sizeof name, "dispatch DescribePin (%d)", index);
    /* A refusal has two parts, the answer 0 and an untouched record, and the second is looked at
       only when the first holds. */
    if (inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, index, 0, &d, 0.0f, name))
        fault("DescribePin (%d) was accepted past the end of a walk of %d", index, in->npins);
    else if (memcmp(&d, &c, sizeof d))
        fault("DescribePin (%d) refused but wrote the record", index);
}

static void register_inst(Inst* in)
{
    int i;
    /* Takes the first free slot. With all 32 taken the instance stays unregistered, and its
       requests would then be reported as coming from no live instance. */
    for (i = 0; i < MAXINST; i++)
        if (!g_inst[i]) { g_inst[i] = in; return; }
}

static void unregister_inst(Inst* in)
{
    int i;
    for (i = 0; i < MAXINST; i++)
        if (g_inst[i] == in) g_inst[i] = NULL;
}

/* makeModule, the description walk, the blocks and the defaults. */
static int inst_make(Inst* in, int hostData, int clock)
{
    int i, p, first_audio_in = 1;
    memset(in, 0, sizeof *in);
    in->clock = in->bstart = clock;
    snprintf(g_call, sizeof g_call, "makeModule(0, 1)");
    g_cur = NULL;
    /* Set by hand because pre_call needs a record and none exists yet. g_audio_path is clear at
       this point, so makeModule may allocate. */
    g_in_call = 1;
    in->rec = g_make(0, 1, host_callback, hostData);
    g_in_call = 0;
    if (!in->rec) { fault("makeModule(0, 1) made no instance"); return 0; }
    /* The reference for the fixed-word test of post_call, so it must be taken before the first
       dispatch. */
    in->made = *in->rec;
    in->alive = 1;
    register_inst(in);
    {
        const InstanceRecord* r = in->rec;
        if (r->magic != SE_INSTANCE_MAGIC || r->version != 1 || r->hostData != hostData || !r->object ||
            !r->dispatch || !r->process || !r->event || r->reserved16 || r->reserved32[0] || r->reserved32[1] ||
            r->reserved32[2] || r->reserved32[3] || r->sampleRate != 44100.0f || r->blockSize != 1024)
            fault("makeModule(0, 1) answered a record with a wrong constant");
    }
    /* The pin count comes from the walk itself: indexes are asked in order until the first
       refusal. npins grows as the walk goes on, so the variables of pins already described are
       watched during the later calls. */
    for (i = 0; i < MAXPINS; i++) {
        PinDescription d;
        char name[80];
        memset(&d, 0, sizeof d);
        snprintf(name, sizeof name, "dispatch DescribePin (%d)", i);
        if (!inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f, name))
            break;
        in->pins[i] = d;
        in->npins = i + 1;
        snprintf(name, sizeof name, "the name of pin %d", i);
        keep_text(d.name, name);
        snprintf(name, sizeof name, "the default text of pin %d", i);
        keep_text(d.defaultText, name);
        snprintf(name, sizeof name, "the list text of pin %d", i);
        keep_text(d.listText, name);
        if (!d.name || (d.direction != SE_PIN_IN && d.direction != SE_PIN_OUT) ||
            (d.datatype != 0 && d.datatype != 4 && d.datatype != 5 && d.datatype != 6 && d.datatype != 8) ||
            (d.datatype == SE_DATATYPE_CHOICE && !d.listText))
            fault("DescribePin (%d) gave an incomplete description", i);
        if (g_thorough)
            check_description(in, i, &d);
    }
    if (i == MAXPINS)
        fault("the description walk did not end within %d pins", MAXPINS);
    if (g_thorough) {
        /* Both neighbours of the table, one index well outside it, and the two extremes of int,
           which would show up an index used without a full range test. */
        check_refusal(in, -1);
        check_refusal(in, in->npins);
        check_refusal(in, in->npins + 1);
        check_refusal(in, 1000);
        check_refusal(in, INT32_MAX);
        check_refusal(in, INT32_MIN);
    }
    if (g_thorough)
        texts_check("after the description walk");
    for (p = 0; p < in->npins; p++) {
        const PinDescription* d = &in->pins[p];
        in->level[p] = 0.0f;
        if (d->datatype == SE_DATATYPE_AUDIO && d->direction == SE_PIN_IN) {
            /* The first audio input gets the pulse. Later ones get a steady level of a tenth of
               their default text, so "5" feeds 0.5. */
            if (first_audio_in) { in->level[p] = -1.0f; first_audio_in = 0; }
            else if (d->defaultText) in->level[p] = (float)atof(d->defaultText) / 10.0f;
        }
        /* Only float and int pins take their default here; inputs of other types keep the value
           makeModule left in them. Audio variables are filled by alloc_blocks below. */
        if (d->direction == SE_PIN_IN && d->defaultText && d->variable) {
            if (d->datatype == SE_DATATYPE_FLOAT) *(float*)d->variable = (float)atof(d->defaultText);
            else if (d->datatype == SE_DATATYPE_INT) *(int32_t*)d->variable = atoi(d->defaultText);
        }
    }
    /* Matches the blockSize of 1024 that a new record must carry, so the blocks are right before
       any SetBlockSize. */
    alloc_blocks(in, 1024);
    return 1;
}

static void inst_rate(Inst* in, float rate)
{
    char name[80];
    snprintf(name, sizeof name, "dispatch SetSampleRate (%g)", rate);
    /* The rate goes out twice, cut to an int in value and as a float in opt, so a module may read
       either one. */
    inst_dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rate, NULL, rate, name);
}

/* Sets the block size; with fresh != 0 the host hands over new blocks and
 * keeps the old ones, filled with a pattern, to see that none is touched. */
static void inst_block_size(Inst* in, int size, int fresh)
{
    char name[80];
    int p, i;
    if (fresh) {
        for (p = 0; p < in->npins; p++) {
            if (!in->raw[p] || in->nstale == 64)
                continue;
            /* Covers the guards too, because check_guards looks for the stale pattern over the
               same n + 2 * GUARD samples. */
            for (i = 0; i < in->bsize + 2 * GUARD; i++)
                set_bits(&in->raw[p][i], STALE_BITS);
            in->stale[in->nstale].raw = in->raw[p];
            in->stale[in->nstale].n = in->bsize;
            in->stale[in->nstale].pin = p;
            in->nstale++;
        }
        /* The pin variables point at the new blocks before SetBlockSize is dispatched, so a module
           that looks at them during that call sees the new addresses. When fresh is 0, the blocks
           and in->bsize stay as they are and only the call is made. */
        alloc_blocks(in, size);
    }
    snprintf(name, sizeof name, "dispatch SetBlockSize (%d)", size);
    inst_dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, size, NULL, 0.0f, name);
}

static void inst_open(Inst* in)
{
    /* Set before the call, because the requests that need an opened instance are allowed from
       within Open itself. */
    in->opened = 1;
    inst_dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f, "dispatch Open");
}

static void inst_close(Inst* in)
{
    int r, p;
    snprintf(g_call, sizeof g_call, "dispatch Close");
    in->call_is_process = 0;
    pre_call(in, 0);
    /* Comes after pre_call, which still reads the record, and before the dispatch, so that
       host_callback turns away requests made during Close and post_call leaves the freed record
       alone. */
    in->alive = 0; /* the record is gone when Close returns */
    r = in->rec->dispatch(in->rec, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
    post_call(in);
    if (r != 1)
        fault("dispatch Close answered %d, not 1", r);
    unregister_inst(in);
    for (p = 0; p < MAXPINS; p++) {
        /* Waits until the module's call is over: the module may still look at its blocks during
           Close, and with g_in_call clear these frees go straight through the heap watch. */
        free(in->raw[p]);
        free(in->copy[p]);
        in->raw[p] = in->copy[p] = NULL;
    }
    for (p = 0; p < in->nstale; p++)
        free(in->stale[p].raw);
    in->nstale = 0;
}

static void inst_process(Inst* in, int offset, int count)
{
    /* A sleeping instance is passed over until an event wakes it. The clock is not moved here
       either; inst_run sets it at the end of the block. */
    if (in->asleep)
        return;
    in->clock = in->bstart + offset;
    in->call_first = in->clock;
    in->call_count = count;
    in->call_is_process = 1;
    snprintf(g_call, sizeof g_call, "process (offset %d, count %d)", offset, count);
    pre_call(in, 1);
    in->rec->process(in->rec->object, offset, count);
    post_call(in);
    /* Cleared after post_call, which needs the flag to know that the call's samples are to be
       tested. */
    in->call_is_process = 0;
}

/* Delivers one event; `ev` may be the caller's own record. */
static void inst_event_rec(Inst* in, HostEvent* ev, const char* name)
{
    ev->clock = in->clock;
    snprintf(g_call, sizeof g_call, "%s", name);
    in->call_is_process = 0;
    /* Wakes the instance before the call and not after it, so a RequestSleep sent from the event
       handler still counts. */
    in->asleep = 0;
    /* Events are on the audio path like process calls, so an allocation in the handler is a fault. */
    pre_call(in, 1);
    in->rec->event(in->rec->object, ev);
    post_call(in);
}

static void inst_event(Inst* in, int type, int value, int value2, int extra)
{
    HostEvent ev;
    char name[96];
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.value = value;
    ev.value2 = value2;
    ev.extra = extra;
    if (type == SE_EVENT_PIN_STATUS_CHANGE)
        snprintf(name, sizeof name, "event PinStatusChange (pin %d, status %d)", extra, value);
    else
        snprintf(name, sizeof name, "event type %d (value %d)", type, value);
    inst_event_rec(in, &ev, name);
}

/* For a status event the status travels in value and the pin index in extra. */
static void inst_status(Inst* in, int pin, int status) { inst_event(in, SE_EVENT_PIN_STATUS_CHANGE, status, 0, pin); }

/* The variable is written before the event, so the handler already finds the new value, and before
   pre_call takes its snapshot, so the change is not blamed on the module. */
static void inst_set_float(Inst* in, int pin, float v)
{
    *(float*)in->pins[pin].variable = v;
    inst_status(in, pin, SE_PIN_STATUS_CHANGED);
}

/* Runs one block, cut into calls of the sizes in `cuts` (repeated; NULL or
 * {0} runs it whole), then moves the clock on to the next block. */
static void inst_run(Inst* in, const int* cuts, int ncuts)
{
    int off = 0, k = 0;
    fill_inputs(in);
    while (off < in->bsize) {
        int n = (cuts && ncuts) ? cuts[k++ % ncuts] : in->bsize;
        /* The last call is shortened to what is left: a block of 256 with a single cut of 100 runs
           as 100, 100 and 56. */
        if (n > in->bsize - off) n = in->bsize - off;
        inst_process(in, off, n);
        off += n;
    }
    /* Moved even when the instance slept through the block, so time goes on for it. The next run
       fills the inputs from the new bstart. */
    in->bstart += in->bsize;
    in->clock = in->bstart;
}

/* The drive every scenario starts with: what any host does. */
static void plain_drive(void)
{
    Inst* a = (Inst*)calloc(1, sizeof(Inst));
    int p, k;
    /* The pattern and refusal checks are left out, so a fault found here comes from ordinary use.
       The flag is set again on the way out, also when inst_make fails. */
    g_thorough = 0;
    if (!inst_make(a, 1234, 0))
        goto done;
    inst_rate(a, 44100.0f);
    inst_block_size(a, 256, 1);
    inst_open(a);
    for (k = 0; k < 3; k++)
        inst_run(a, NULL, 0);
    /* Every pin gets a status event, outputs included, each followed by a whole block, so an
       effect that shows up only in the next process call is seen as well. */
    for (p = 0; p < a->npins; p++) {
        inst_status(a, p, SE_PIN_STATUS_CHANGED);
        inst_run(a, NULL, 0);
    }
    inst_close(a);
done:
    g_thorough = 1;
    free(a);
}

static int scenario_begin(int argc, char** argv)
{
    /* Without buffering, lines already printed survive if the module brings the program down. */
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc < 2) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        /* Differs from the 0 and 1 of host_finish, so a wrong command line is not mistaken for a
           result. */
        exit(2);
    }
    /* An answer of 0 means the scenario's own steps should not run, because the library did not
       load or already fails in ordinary use; g_fault then holds the reason for host_finish. */
    if (!host_load(argv[1]))
        return 0;
    plain_drive();
    if (g_fault[0]) {
        printf("plain drive: %s\n", g_fault);
        return 0;
    }
    printf("plain drive: clean\n");
    /* A fault found here does not change the answer; it stays in g_fault, and as the first one it
       is what host_finish prints. */
    check_identity();
    return 1;
}

#endif
