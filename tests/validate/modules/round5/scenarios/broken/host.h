/*
 * A small host for scenario programs: loads one module, makes instances,
 * walks their pins, stores defaults, hands out sample blocks with guard
 * samples around them, runs blocks and events, and keeps a log of every
 * request an instance makes. Each scenario includes this once.
 *
 * Optional parts, switched on before the include:
 *   HOST_HEAP_HOOKS  count the module's heap calls made inside calls into it,
 *                    keep the blocks it still holds, and (g_poison_frees)
 *                    hold back every block freed inside a call with every
 *                    byte 0xFF, so a read after free reads NaN.
 */
#ifndef SCENARIO_HOST_H
#define SCENARIO_HOST_H

/* Drives a module from outside: host_load resolves the two exports, inst_new makes an instance and
   prepares it, and after inst_open a scenario runs inst_process and inst_event, then inst_close.
   Calls into the module raise flags that the callback, the fence handler and the heap hooks read
   to tell what happens inside a call from what happens between calls. Findings collect in g_req,
   the floating-point and fence counters and the guard samples, for the scenario to judge. The
   macro below has to come before the first system header. */
#define _GNU_SOURCE 1
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>
#include <xmmintrin.h>

#ifdef _WIN32
#include <windows.h>
#include <malloc.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <malloc.h>
#endif

#include "records.h"

#define MAX_PINS 64
#define MAX_INST 32
#define GUARD 16
/* Read as a float this is a NaN, which is unequal even to itself, so guards are written and
   compared as 32-bit integers. */
#define CANARY_BITS 0x7FA5A5A5u
#define MAX_REQ 65536

static GetModulePropertiesFunction g_gmp;
static MakeModuleFunction g_make;
#ifdef _WIN32
static HMODULE g_lib;
#else
static void* g_lib;
#endif

/* An entry is kept after Close, so logged requests can still point at it. blockStart is the clock
   of the block's first sample, and clock is that of the current call. */
typedef struct Inst {
    InstanceRecord* rec;
    int hostData;
    int npins;
    PinDescription desc[MAX_PINS];
    float* block[MAX_PINS]; /* first sample of each audio pin's block */
    float* base[MAX_PINS];  /* allocation, GUARD samples before the block */
    size_t baseLen[MAX_PINS];
    int blockSize;
    float rate;
    int32_t blockStart;
    int32_t clock;
    int opened;
    int closed;
} Inst;

/* One request as host_callback saw it. who and incall differ when a request names another
   instance's record or arrives outside a call. */
typedef struct Req {
    Inst* who;     /* instance named by the record, NULL if unknown */
    Inst* incall;  /* instance a call is running in, NULL between calls */
    int opcode, index, value;
    intptr_t ptr;
    float opt;
    int32_t clockAtCall; /* current clock of the call it came in */
    int32_t callStart;   /* clock of the call's first sample */
    int32_t callEnd;     /* clock of the call's last sample (process) */
    int inProcess;
} Req;

static Inst g_inst[MAX_INST];
static int g_ninst;
static Req g_req[MAX_REQ];
static int g_nreq;
/* Stays NULL during makeModule, when there is no finished Inst to name; g_in_call is set there as
   well. */
static Inst* volatile g_incall;
static volatile int g_in_call;
static int g_in_process;
static int32_t g_call_first, g_call_last;
static int g_process_changed_in_call;
static unsigned g_fp_bad;
static char g_fp_msg[256];

static void fault_shown(const char* fmt, ...);
#include <stdarg.h>
/* Ends the program with status 1, where no_fault ends it with 0 and host_die with 3, so whatever
   runs the scenario can tell the three outcomes apart. */
static void fault_shown(const char* fmt, ...)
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
static void no_fault(const char* what)
{
    printf("no fault shown: %s\n", what);
    fflush(stdout);
    exit(0);
}
static void host_die(const char* what)
{
    printf("SCENARIO ERROR: %s\n", what);
    fflush(stdout);
    exit(3);
}

/* ---- floating-point state around calls ---- */
static unsigned short fp_cw(void)
{
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
/* fnstenv masks the x87 exceptions as a side effect, so fldenv loads the environment straight
   back. Bytes 8 and 9 hold the tag word, which shows registers left in use on the x87 stack. */
static unsigned fp_tag(void)
{
    unsigned char env[28];
    __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(env));
    return (unsigned)(env[8] | (env[9] << 8));
}
typedef struct FpState { unsigned mxcsr; unsigned short cw; unsigned tag; } FpState;
static FpState fp_now(void)
{
    FpState s;
    /* The low six bits are sticky exception flags that ordinary arithmetic sets, so they are left
       out of the comparison. */
    s.mxcsr = _mm_getcsr() & ~0x3Fu;
    s.cw = fp_cw();
    s.tag = fp_tag();
    return s;
}
/* Compares the present state with a snapshot from before the call, keeps the text of the first
   difference and counts them all. MXCSR and the control word are put back, so one call's change is
   not carried into later ones. */
static void fp_compare(FpState a, const char* call)
{
    FpState b = fp_now();
    if (a.mxcsr != b.mxcsr || a.cw != b.cw || a.tag != b.tag) {
        if (!g_fp_bad)
            snprintf(g_fp_msg, sizeof g_fp_msg, "%s left MXCSR %08X (was %08X), x87 CW %04X (was %04X), tag %04X (was %04X)",
                     call, b.mxcsr, a.mxcsr, b.cw, a.cw, b.tag, a.tag);
        g_fp_bad++;
        _mm_setcsr(a.mxcsr);
        __asm__ __volatile__("fldcw %0" ::"m"(a.cw));
    }
}

/* ---- fenced pages ---- */
typedef struct Fence { char* addr; size_t len; const char* label; int hit; } Fence;
static Fence g_fence[8];
static int g_nfence;
static int g_fence_hits;
static char g_fence_msg[256];

/* Zero-filled pages straight from the system, or NULL on failure. They can be protected and
   released without touching the heap that the hooks watch. */
static void* page_alloc(size_t len)
{
#ifdef _WIN32
    return VirtualAlloc(NULL, len, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    void* p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? NULL : p;
#endif
}
static void page_protect(void* p, size_t len, int access) /* 0 none, 1 read, 2 read-write */
{
#ifdef _WIN32
    DWORD old;
    VirtualProtect(p, len, access == 0 ? PAGE_NOACCESS : access == 1 ? PAGE_READONLY : PAGE_READWRITE, &old);
#else
    mprotect(p, len, access == 0 ? PROT_NONE : access == 1 ? PROT_READ : PROT_READ | PROT_WRITE);
#endif
}
static void page_free(void* p, size_t len)
{
#ifdef _WIN32
    (void)len;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, len);
#endif
}
static int fence_lookup(char* a)
{
    for (int i = 0; i < g_nfence; i++)
        if (a >= g_fence[i].addr && a < g_fence[i].addr + g_fence[i].len) return i;
    return -1;
}
/* Keeps the text of the first hit, counts each one and opens the page, so that the faulting
   instruction succeeds when it is run again. Further touches go unseen until the page is protected
   anew. */
static void fence_note(int i)
{
    if (!g_fence_hits)
        snprintf(g_fence_msg, sizeof g_fence_msg, "touched %s%s", g_fence[i].label,
                 g_incall ? " inside a later call" : " between calls");
    g_fence_hits++;
    g_fence[i].hit++;
    page_protect(g_fence[i].addr, g_fence[i].len, 2); /* let the access go on */
}
#ifdef _WIN32
static LONG CALLBACK fence_handler(EXCEPTION_POINTERS* ep)
{
    if (ep->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    /* Element 1 of the exception information is the address that was accessed. Faults outside the
       fences are passed on to the next handler. */
    int i = fence_lookup((char*)ep->ExceptionRecord->ExceptionInformation[1]);
    if (i < 0) return EXCEPTION_CONTINUE_SEARCH;
    fence_note(i);
    return EXCEPTION_CONTINUE_EXECUTION;
}
#else
static void fence_handler(int sig, siginfo_t* si, void* uc)
{
    (void)uc;
    int i = fence_lookup((char*)si->si_addr);
    if (i < 0) {
        /* The address is in no fence: with the default action restored, returning repeats the
           faulting instruction and the signal then ends the program. */
        signal(sig, SIG_DFL);
        return;
    }
    fence_note(i);
}
#endif
static void fence_install(void)
{
    static int done;
    if (done) return;
    done = 1;
#ifdef _WIN32
    AddVectoredExceptionHandler(1, fence_handler);
#else
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = fence_handler;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, NULL);
    sigaction(SIGBUS, &sa, NULL);
#endif
}

/* ---- heap hooks ---- */
#ifdef HOST_HEAP_HOOKS
static long g_heap_allocs;   /* allocations made inside calls */
static long g_heap_frees;    /* frees made inside calls */
static int g_poison_frees;   /* hold back blocks freed inside calls, 0xFF-filled */
static char g_heap_first[128]; /* name of the latest heap call counted */
static void* g_live[8192];   /* blocks allocated inside calls, not freed yet */
static int g_nlive;
/* A failed allocation is not counted. With 8192 blocks already listed the count still rises, but
   the new block is not tracked. */
static void heap_note_alloc(void* p, const char* fn)
{
    if (!p) return;
    snprintf(g_heap_first, sizeof g_heap_first, "%s", fn); /* the latest */
    g_heap_allocs++;
    if (g_nlive < 8192) g_live[g_nlive++] = p;
}
/* Counts the free even when the block is not listed, as when it was allocated between calls; the
   result is 1 only for a listed one. The last entry fills the gap, so g_live keeps no order. */
static int heap_note_free(void* p)
{
    g_heap_frees++;
    for (int i = g_nlive - 1; i >= 0; i--)
        if (g_live[i] == p) {
            g_live[i] = g_live[--g_nlive];
            return 1;
        }
    return 0;
}
#ifdef _WIN32
static void* __cdecl hook_malloc(size_t n)
{
    void* p = malloc(n);
    if (g_in_call) heap_note_alloc(p, "malloc");
    return p;
}
static void* __cdecl hook_calloc(size_t a, size_t b)
{
    void* p = calloc(a, b);
    if (g_in_call) heap_note_alloc(p, "calloc");
    return p;
}
static void __cdecl hook_free(void* p)
{
    if (p && g_in_call) {
        heap_note_free(p);
        if (g_poison_frees) {
            /* The block is filled over its whole usable size and not handed back, so later reads
               find the pattern and no new allocation reuses the address. */
            memset(p, 0xFF, _msize(p));
            return;
        }
    }
    free(p);
}
/* Inside a call the data moves to a new block even where it could have grown in place, so a stale
   pointer to the old one can show. The old block goes through hook_free to be counted and, if
   asked, poisoned. */
static void* __cdecl hook_realloc(void* p, size_t n)
{
    if (!g_in_call) return realloc(p, n);
    void* q = malloc(n);
    if (q && p) {
        size_t old = _msize(p);
        memcpy(q, p, old < n ? old : n);
    }
    if (p) hook_free(p);
    heap_note_alloc(q, "realloc");
    return q;
}
/* Redirects the module's imports of fn to repl and returns the number of slots changed. The two
   thunk tables run in step: an entry in names tells which function the same entry in addrs points
   to. */
static int patch_iat(HMODULE m, const char* fn, void* repl)
{
    BYTE* base = (BYTE*)m;
    IMAGE_DOS_HEADER* dos = (IMAGE_DOS_HEADER*)base;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int n = 0;
    if (!dir.VirtualAddress) return 0;
    for (IMAGE_IMPORT_DESCRIPTOR* d = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); d->Name; d++) {
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        IMAGE_THUNK_DATA* addrs = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData; names++, addrs++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME* ibn = (IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (strcmp((const char*)ibn->Name, fn) == 0) {
                DWORD old;
                /* The import table may be read-only after loading, so the slot is opened for the
                   write and its old protection restored. */
                VirtualProtect(&addrs->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
                addrs->u1.Function = (DWORD)(uintptr_t)repl;
                VirtualProtect(&addrs->u1.Function, sizeof(void*), old, &old);
                n++;
            }
        }
    }
    return n;
}
static void heap_hooks_install(void)
{
    int n = patch_iat(g_lib, "malloc", (void*)hook_malloc) + patch_iat(g_lib, "calloc", (void*)hook_calloc) +
            patch_iat(g_lib, "free", (void*)hook_free) + patch_iat(g_lib, "realloc", (void*)hook_realloc);
    /* With no slot patched the heap counts would stay at zero and prove nothing, so the scenario
       stops here. */
    if (!n) host_die("the DLL imports none of malloc, calloc, free, realloc");
}
#else
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
/* A malloc defined in the program takes the place of the C library's for loaded libraries too, so
   no import table needs patching. The __libc names reach the real allocator without coming back
   here. */
void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    if (g_in_call) heap_note_alloc(p, "malloc");
    return p;
}
void* calloc(size_t a, size_t b)
{
    void* p = __libc_calloc(a, b);
    if (g_in_call) heap_note_alloc(p, "calloc");
    return p;
}
void free(void* p)
{
    if (p && g_in_call) {
        heap_note_free(p);
        if (g_poison_frees) {
            memset(p, 0xFF, malloc_usable_size(p));
            return;
        }
    }
    __libc_free(p);
}
void* realloc(void* p, size_t n)
{
    if (!g_in_call) return __libc_realloc(p, n);
    void* q = __libc_malloc(n);
    if (q && p) {
        size_t old = malloc_usable_size(p);
        memcpy(q, p, old < n ? old : n);
    }
    if (p) free(p);
    heap_note_alloc(q, "realloc");
    return q;
}
static void heap_hooks_install(void) {}
#endif
#endif /* HOST_HEAP_HOOKS */

/* ---- loading ---- */
static void host_load(const char* path)
{
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    /* Take the DLL's preferred base first, so that the loader has to
     * relocate it, as it does in a host with other libraries there. */
    {
        FILE* f = fopen(path, "rb");
        unsigned char hdr[4096];
        if (f && fread(hdr, 1, sizeof hdr, f) > 0x100) {
            IMAGE_DOS_HEADER* dos = (IMAGE_DOS_HEADER*)hdr;
            if ((size_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS) <= sizeof hdr) {
                IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(hdr + dos->e_lfanew);
                void* want = (void*)(uintptr_t)nt->OptionalHeader.ImageBase;
                /* Reserved and not released, so the range is still taken when LoadLibraryA runs
                   below. */
                if (!VirtualAlloc(want, nt->OptionalHeader.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS))
                    printf("note: could not take the preferred base %p\n", want);
            }
        }
        if (f) fclose(f);
    }
    FpState before = fp_now();
    g_lib = LoadLibraryA(path);
    if (!g_lib) host_die("LoadLibrary failed");
    g_gmp = (GetModulePropertiesFunction)(void*)GetProcAddress(g_lib, "getModuleProperties");
    g_make = (MakeModuleFunction)(void*)GetProcAddress(g_lib, "makeModule");
#else
    FpState before = fp_now();
    g_lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!g_lib) {
        printf("%s\n", dlerror());
        host_die("dlopen failed");
    }
    g_gmp = (GetModulePropertiesFunction)dlsym(g_lib, "getModuleProperties");
    g_make = (MakeModuleFunction)dlsym(g_lib, "makeModule");
#endif
    fp_compare(before, "loading the library");
    if (!g_gmp || !g_make) host_die("exports missing");
#ifdef HOST_HEAP_HOOKS
    heap_hooks_install();
#endif
    fence_install();
}

/* ---- callback ---- */
static Inst* inst_of(InstanceRecord* r)
{
    for (int i = 0; i < g_ninst; i++)
        if (g_inst[i].rec == r && !g_inst[i].closed) return &g_inst[i];
    return NULL;
}
/* Logs the request before looking at it, so unknown records and opcodes are kept too. Once g_req
   is full, requests are still answered but no longer stored. */
static int SE_CALL host_callback(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt)
{
    Inst* in = inst_of(record);
    if (g_nreq < MAX_REQ) {
        Req* q = &g_req[g_nreq++];
        q->who = in;
        q->incall = g_incall;
        q->opcode = opcode;
        q->index = index;
        q->value = value;
        q->ptr = (intptr_t)ptr;
        q->opt = opt;
        q->clockAtCall = in ? in->clock : 0;
        q->callStart = g_call_first;
        q->callEnd = g_call_last;
        q->inProcess = g_in_process;
    }
    if (!in) return 0;
    switch (opcode) {
    case SE_REQUEST_GET_SAMPLE_CLOCK: return in->clock;
    case SE_REQUEST_GET_PIN_BUFFER:
        return (index >= 0 && index < in->npins && in->block[index]) ? (int)(intptr_t)in->block[index] : 0;
    case SE_REQUEST_GET_BUFFER_START_CLOCK: return in->blockStart;
    case SE_REQUEST_GET_PIN_COUNT: return in->npins;
    case SE_REQUEST_PROCESS_FUNCTION_CHANGED: g_process_changed_in_call++; return 0;
    default: return 0;
    }
}

/* ---- calls into an instance ---- */
static int inst_dispatch(Inst* in, int opcode, int index, int value, void* ptr, float opt)
{
    char name[64];
    snprintf(name, sizeof name, "dispatch %d", opcode);
    FpState fs = fp_now();
    g_incall = in;
    g_in_call = 1;
    g_call_first = g_call_last = in->clock;
    int r = in->rec->dispatch(in->rec, opcode, index, value, ptr, opt);
    g_in_call = 0;
    g_incall = NULL;
    fp_compare(fs, name);
    return r;
}

/* Asks for pins from 0 up until the module returns 0. npins grows along the way, so a pin count
   request made during the walk gets the pins found so far. */
static void inst_walk(Inst* in)
{
    in->npins = 0;
    for (int i = 0; i < 4096; i++) {
        PinDescription d;
        memset(&d, 0, sizeof d);
        if (!inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f)) break;
        if (i >= MAX_PINS) host_die("too many pins for this host");
        in->desc[i] = d;
        in->npins = i + 1;
    }
}

/* Gives each audio pin, input or output, a fresh zeroed block and stores its address in the
   module's variable. New pages are taken before the old ones go, so a pin's block can't come back
   at its old address. */
static void inst_buffers(Inst* in, int bs)
{
    for (int i = 0; i < in->npins; i++) {
        if (in->desc[i].datatype != SE_DATATYPE_AUDIO) continue;
        /* pages of its own, with room past the guards, so that a write past
         * a block shows in the guards without wrecking the host's heap */
        size_t len = ((size_t)bs + 2 * GUARD) * sizeof(float) + 65536;
        float* base = (float*)page_alloc(len);
        if (!base) host_die("out of memory for blocks");
        if (in->base[i]) page_free(in->base[i], in->baseLen[i]);
        in->baseLen[i] = len;
        uint32_t* w = (uint32_t*)base;
        /* For 512 samples the front guards are at 0 to 15, the block at 16 to 527 and the rear
           guards at 528 to 543. */
        for (int k = 0; k < GUARD; k++) w[k] = w[GUARD + bs + k] = CANARY_BITS;
        in->base[i] = base;
        in->block[i] = base + GUARD;
        *(float**)in->desc[i].variable = in->block[i];
    }
    in->blockSize = bs;
}

/* Stops at the first changed guard and describes it in msg. Guards before the block are numbered
   outwards from 1, those after it from 0. */
static int inst_guards_ok(Inst* in, char* msg, size_t n)
{
    for (int i = 0; i < in->npins; i++) {
        if (!in->base[i]) continue;
        uint32_t* w = (uint32_t*)in->base[i];
        for (int k = 0; k < GUARD; k++) {
            if (w[k] != CANARY_BITS) { snprintf(msg, n, "guard %d before the block of pin %d changed", GUARD - k, i); return 0; }
            if (w[GUARD + in->blockSize + k] != CANARY_BITS) { snprintf(msg, n, "guard sample %d past the %d-sample block of pin %d was written", k, in->blockSize, i); return 0; }
        }
    }
    return 1;
}

/* Must run after inst_buffers, because an audio default is written across the whole block. It is
   stored as a tenth of the text's number: "5" fills the block with 0.5. Inputs without default
   text keep what they had. */
static void inst_defaults(Inst* in)
{
    for (int i = 0; i < in->npins; i++) {
        PinDescription* d = &in->desc[i];
        if (d->direction != SE_PIN_IN || !d->defaultText || !d->defaultText[0]) continue;
        switch (d->datatype) {
        case SE_DATATYPE_CHOICE: *(int16_t*)d->variable = (int16_t)strtol(d->defaultText, NULL, 10); break;
        case SE_DATATYPE_INT: *(int32_t*)d->variable = (int32_t)strtol(d->defaultText, NULL, 10); break;
        case SE_DATATYPE_BYTE: *(uint8_t*)d->variable = (uint8_t)strtol(d->defaultText, NULL, 10); break;
        case SE_DATATYPE_FLOAT: *(float*)d->variable = (float)strtod(d->defaultText, NULL); break;
        case SE_DATATYPE_AUDIO: {
            float v = (float)(strtod(d->defaultText, NULL) / 10.0);
            for (int k = 0; k < in->blockSize; k++) in->block[i][k] = v;
            break;
        }
        }
    }
}

static void inst_rate(Inst* in, float rate)
{
    in->rate = rate;
    inst_dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, (int)rate, (int)rate, NULL, rate);
}
/* The module's variables point at the new blocks before it is told the new size. Those blocks hold
   zeros, as the defaults are not written again. */
static void inst_bsize(Inst* in, int bs)
{
    inst_buffers(in, bs);
    inst_dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, bs, bs, NULL, (float)bs);
}
static int inst_open(Inst* in)
{
    in->opened = 1;
    return inst_dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
}

/* Makes an instance and takes it to just before Open: walk, blocks, defaults. */
static Inst* inst_new(int hostData, float rate, int bs)
{
    if (g_ninst >= MAX_INST) host_die("too many instances");
    Inst* in = &g_inst[g_ninst];
    memset(in, 0, sizeof *in);
    in->hostData = hostData;
    g_in_call = 1;
    InstanceRecord* r = g_make(0, 1, host_callback, hostData);
    g_in_call = 0;
    if (!r) host_die("makeModule made no instance");
    in->rec = r;
    g_ninst++;
    inst_walk(in);
    inst_buffers(in, bs);
    inst_defaults(in);
    inst_rate(in, rate);
    /* Sent directly, since inst_bsize would swap in new blocks and lose the defaults just written. */
    inst_dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, bs, bs, NULL, (float)bs);
    return in;
}

/* Runs count samples from offset and moves the clock past them. With blockStart 1024, offset 64
   and count 128 the call covers clocks 1088 to 1215 and leaves 1216. The sums are unsigned, so the
   clock wraps without signed overflow. */
static void inst_process(Inst* in, int offset, int count)
{
    char name[64];
    snprintf(name, sizeof name, "process (offset %d, count %d)", offset, count);
    in->clock = (int32_t)((uint32_t)in->blockStart + (uint32_t)offset);
    FpState fs = fp_now();
    g_incall = in;
    g_in_call = 1;
    g_in_process = 1;
    g_call_first = in->clock;
    g_call_last = (int32_t)((uint32_t)in->clock + (uint32_t)(count > 0 ? count - 1 : 0));
    /* The pointer is read from the record for each call, so a function the module has just
       installed takes effect at the next one. */
    in->rec->process(in->rec->object, offset, count);
    g_in_process = 0;
    g_in_call = 0;
    g_incall = NULL;
    in->clock = (int32_t)((uint32_t)in->clock + (uint32_t)count);
    fp_compare(fs, name);
}
/* Runs the current block cut at the given lengths (they must add up to the
 * block size; NULL runs it whole) and moves the clock to the next block. */
static void inst_block(Inst* in, const int* cuts, int ncuts)
{
    int off = 0;
    if (!cuts) inst_process(in, 0, in->blockSize);
    else
        for (int i = 0; i < ncuts; i++) {
            /* Cuts of 100, 0 and 412 run at offsets 0, 100 and 100. */
            inst_process(in, off, cuts[i]);
            off += cuts[i];
        }
}
/* Belongs after inst_block: inst_process works out its clock from blockStart, so without this step
   the next block would repeat the same clocks. */
static void inst_next_block(Inst* in)
{
    in->blockStart = (int32_t)((uint32_t)in->blockStart + (uint32_t)in->blockSize);
    in->clock = in->blockStart;
}

/* Event records live on a page of their own; with g_fence_events set the page
 * is made inaccessible once the call has returned. */
static int g_fence_events;
static HostEvent* g_event_page;
/* The one page serves all events, so a module that kept the pointer would read a later event's
   data, or hit the fence if g_fence_events is set. The fence entry is added once, together with
   the page. */
static void inst_event(Inst* in, int type, int value, int value2, int extra)
{
    char name[64];
    if (!g_event_page) {
        g_event_page = (HostEvent*)page_alloc(4096);
        g_fence[g_nfence].addr = (char*)g_event_page;
        g_fence[g_nfence].len = 4096;
        g_fence[g_nfence].label = "an event record after its call had returned";
        g_nfence++;
    }
    /* The previous event may have left the page closed. */
    page_protect(g_event_page, 4096, 2);
    HostEvent* e = g_event_page;
    e->clock = in->clock;
    e->type = type;
    e->value = value;
    e->value2 = value2;
    e->extra = extra;
    snprintf(name, sizeof name, "event %d (pin %d, value %d)", type, extra, value);
    FpState fs = fp_now();
    g_incall = in;
    g_in_call = 1;
    g_call_first = g_call_last = in->clock;
    in->rec->event(in->rec->object, e);
    g_in_call = 0;
    g_incall = NULL;
    fp_compare(fs, name);
    if (g_fence_events) page_protect(g_event_page, 4096, 0);
}
static void inst_status(Inst* in, int pin, int status) { inst_event(in, SE_EVENT_PIN_STATUS_CHANGE, status, 0, pin); }

/* closed is set after the dispatch, so requests made while closing still find their instance. The
   record may be gone by then and is not read here again. */
static int inst_close(Inst* in)
{
    int r = inst_dispatch(in, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
    in->closed = 1;
    return r;
}

/* The match is exact and case-sensitive. A missing name ends the program, so callers need not test
   the result. */
static int inst_pin(Inst* in, const char* name)
{
    for (int i = 0; i < in->npins; i++)
        if (in->desc[i].name && strcmp(in->desc[i].name, name) == 0) return i;
    host_die("no such pin");
    return -1;
}
static float* inst_buf(Inst* in, int pin) { return in->block[pin]; }

/* Period 8, high 2 and level 0.5 give two samples of 0.5 and then six of 0, over and over. period
   must not be 0. */
static void fill_pulse(float* b, int n, int period, int high, float level)
{
    for (int i = 0; i < n; i++) b[i] = (i % period) < high ? level : 0.0f;
}
/* The phase comes from the absolute sample number, so blocks filled with consecutive starts join
   without a jump. */
static void fill_sine(float* b, int n, int32_t start, double freq, double rate)
{
    for (int i = 0; i < n; i++) b[i] = (float)(0.5 * sin(6.283185307179586 * freq * (double)(start + i) / rate));
}
/* Gives the exact bit pattern, which tells -0 from 0 and lets NaNs be compared. */
static uint32_t bits_of(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

#endif
