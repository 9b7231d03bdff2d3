/*
 * A small host for one module library: loads it, drives instances through
 * every path a host takes (identity, description walk, defaults, sample rate
 * and block size changes, Open, cut blocks, events, reports, Close, several
 * instances) and checks each answer and each side effect against the host
 * contract. One line per check, PASS/WARN/FAIL, then a summary; exit code 0
 * when nothing failed.
 *
 *   correct_host MODULE [--seed S]
 */
#ifndef _WIN32
#define _GNU_SOURCE
#endif
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#include "records.h"

/* Most pins one instance can have here. Every per-pin array is sized by it, and walk stops with a
   failure before it would store a description past the end. */
#define MAXP 1200
/* All exponent bits are set and the top mantissa bit is clear, so as a float this is a signalling
   NaN. It is compared by its bits, since a NaN never equals itself. */
#define CANARY_BITS 0x7FA5A5A5u
/* Guard samples on each side of a block. 16 floats are 64 bytes, so the data still starts on a
   64-byte boundary inside its page. */
#define GUARD 16

/* ------------------------------------------------------------------ output */

static const char* g_check = "";
/* The first two count within the current check and are cleared by begin; the other four are totals
   for the whole run and decide the summary and the exit code. */
static int g_checkFails, g_checkWarns, g_passed, g_failed, g_warned, g_skipped;
/* Failure texts raised while the module is running, kept until flushDeferred can print them. The
   256 bytes match the buffer in failf, so the copy there fits. */
static char g_deferred[8][256];
static int g_ndeferred;
static volatile int g_inCall; /* a call into the module is running */

static void flushDeferred(void);

/* Records a failure of the current check. Outside a call it prints at once; inside one it only
   formats into a stack buffer and stores the text, so the host's own output is not mistaken for
   something the module did. */
static void failf(const char* fmt, ...)
{
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (g_inCall) { /* printing now could allocate or enter the kernel */
        /* With eight texts already waiting, the ninth is lost as text but still counts, so the
           check fails all the same. */
        if (g_ndeferred < 8) strcpy(g_deferred[g_ndeferred++], msg);
        else g_checkFails++;
        return;
    }
    /* Only the first six failures of a check are printed; the later ones are counted, which keeps
       a fault in every sample from flooding the output. */
    if (g_checkFails < 6) printf("FAIL %s: %s\n", g_check, msg);
    g_checkFails++;
}

/* Counts a warning, which does not fail the check. Inside a call the text is dropped and only the
   count kept; outside, the first three are printed. */
static void warnf(const char* fmt, ...)
{
    va_list ap;
    if (g_inCall) { g_checkWarns++; return; }
    va_start(ap, fmt);
    if (g_checkWarns < 3) {
        printf("  (warn %s: ", g_check);
        vprintf(fmt, ap);
        printf(")\n");
    }
    va_end(ap);
    g_checkWarns++;
}

/* Prints and counts the texts stored during a call. They appear under the name now in g_check, so
   this must run before begin changes that name; invoke, make and end each call it. */
static void flushDeferred(void)
{
    int n = g_ndeferred;
    g_ndeferred = 0;
    for (int i = 0; i < n; ++i) {
        if (g_checkFails < 6) printf("FAIL %s: %s\n", g_check, g_deferred[i]);
        g_checkFails++;
    }
}

static void begin(const char* name)
{
    g_check = name;
    g_checkFails = g_checkWarns = 0;
}

/* Settles the current check. Stored failures are flushed first, or they would miss this check's
   verdict. A check with warnings alone still counts as passed, and also as warned. */
static void end(void)
{
    flushDeferred();
    if (g_checkFails) g_failed++;
    else {
        g_passed++;
        if (g_checkWarns) { g_warned++; printf("WARN %s: %d warning(s)\n", g_check, g_checkWarns); }
        else printf("PASS %s\n", g_check);
    }
    /* The crash handler on Linux leaves through _exit, which does not flush stdio, so finished
       results are pushed out here. */
    fflush(stdout);
}


/* --------------------------------------------------------------- random */

static uint32_t g_rng = 12345;
/* A 32-bit xorshift generator. A state of 0 would give 0 for ever, which is why main forces the
   lowest bit of a given seed to 1. */
static uint32_t rnd(void)
{
    g_rng ^= g_rng << 13;
    g_rng ^= g_rng >> 17;
    g_rng ^= g_rng << 5;
    return g_rng;
}
/* Both ends are included: rndIn(1, 90) takes the remainder by 90, giving 0 to 89, and adds 1. hi
   must not be below lo. */
static int rndIn(int lo, int hi) { return lo + (int)(rnd() % (uint32_t)(hi - lo + 1)); }

/* ------------------------------------------------------ allocation watch */

static volatile int g_inAudio;     /* process or event call running */
static volatile long g_live;       /* heap blocks (and heaps, reservations) held */
/* Counts attempts made while g_inAudio is set, whether or not they got memory. */
static volatile long g_audioAllocs;
static volatile int g_audioLock;   /* lock, wait or sleep function called in audio */
static const char* g_audioLockName;
static volatile int g_watchAllocs; /* the counters are meaningful on this build */

#ifndef _WIN32
/* The C library's own entry points. The replacements below forward to these, because calling the
   public names would lead back into the replacements themselves. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

/* Defined in the program, so the dynamic linker gives it to the module as well. Live blocks are
   counted only on success, audio-time attempts in any case. */
void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    if (p) __sync_fetch_and_add(&g_live, 1);
    if (g_inAudio) __sync_fetch_and_add(&g_audioAllocs, 1);
    return p;
}
void* calloc(size_t a, size_t b)
{
    void* p = __libc_calloc(a, b);
    if (p) __sync_fetch_and_add(&g_live, 1);
    if (g_inAudio) __sync_fetch_and_add(&g_audioAllocs, 1);
    return p;
}
/* The live count moves only when a block appears or goes: a null q makes one, and size 0 with a
   null result has freed one. A plain resize, or a failed growth that leaves the old block in
   place, changes nothing. */
void* realloc(void* q, size_t n)
{
    void* p = __libc_realloc(q, n);
    if (!q && p) __sync_fetch_and_add(&g_live, 1);
    if (q && !n && !p) __sync_fetch_and_sub(&g_live, 1);
    if (g_inAudio) __sync_fetch_and_add(&g_audioAllocs, 1);
    return p;
}
void* memalign(size_t a, size_t n)
{
    void* p = __libc_memalign(a, n);
    if (p) __sync_fetch_and_add(&g_live, 1);
    if (g_inAudio) __sync_fetch_and_add(&g_audioAllocs, 1);
    return p;
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n)
{
    void* p = memalign(a, n);
    /* 12 is ENOMEM on Linux. posix_memalign hands its error back as the result and does not use
       errno. */
    if (!p) return 12;
    *out = p;
    return 0;
}
/* Freeing null is legal and frees nothing, so it must not lower the live count. */
void free(void* p)
{
    if (p) __sync_fetch_and_sub(&g_live, 1);
    __libc_free(p);
}

/* lock and sleep functions: a lock taken without waiting makes no system call */
#define LOCK_HOOK(ret, name, params, args)                                 \
    ret name params                                                        \
    {                                                                      \
        static ret(*real) params;                                          \
        if (!real) real = (ret(*) params)dlsym(RTLD_NEXT, #name);          \
        if (g_inAudio && !g_audioLock) { g_audioLock = 1; g_audioLockName = #name; } \
        return real args;                                                  \
    }
/* Each hook finds the next definition of its name with dlsym on first use and forwards to it. Only
   the first name met in audio is remembered, until a check clears g_audioLock. fopen is listed
   too, though it is no lock. */
LOCK_HOOK(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
LOCK_HOOK(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
LOCK_HOOK(int, pthread_spin_lock, (pthread_spinlock_t * m), (m))
LOCK_HOOK(int, pthread_rwlock_rdlock, (pthread_rwlock_t * m), (m))
LOCK_HOOK(int, pthread_rwlock_wrlock, (pthread_rwlock_t * m), (m))
LOCK_HOOK(int, usleep, (useconds_t u), (u))
LOCK_HOOK(unsigned, sleep, (unsigned s), (s))
LOCK_HOOK(int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
LOCK_HOOK(FILE*, fopen, (const char* a, const char* b), (a, b))
#endif

/* ------------------------------------------------------- platform layer */

#ifdef _WIN32
static void* pagesMap(size_t n) { return VirtualAlloc(NULL, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
/* MEM_RELEASE requires a size of 0 and gives back the whole reservation, so n goes unused here. */
static void pagesUnmap(void* p, size_t n) { (void)n; VirtualFree(p, 0, MEM_RELEASE); }
static void pagesProtect(void* p, size_t n, int mode) /* 0 none, 1 read, 2 rw */
{
    DWORD old;
    VirtualProtect(p, n, mode == 0 ? PAGE_NOACCESS : (mode == 1 ? PAGE_READONLY : PAGE_READWRITE), &old);
}
static unsigned long threadId(void) { return GetCurrentThreadId(); }
static void sleepMs(int ms) { Sleep(ms); }
#else
/* Fresh pages are zero-filled. mmap reports failure as MAP_FAILED, which is turned into null so
   that both platforms signal it alike. */
static void* pagesMap(size_t n)
{
    void* p = mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? NULL : p;
}
static void pagesUnmap(void* p, size_t n) { munmap(p, n); }
/* Takes the same modes as the Windows version: 0 no access, 1 read, 2 read and write. p must be
   the start of a mapping. */
static void pagesProtect(void* p, size_t n, int mode)
{
    mprotect(p, n, mode == 0 ? PROT_NONE : (mode == 1 ? PROT_READ : PROT_READ | PROT_WRITE));
}
static unsigned long threadId(void) { return (unsigned long)pthread_self(); } /* no system call */
/* A signal can cut the sleep short; nanosleep then writes the time left back into t and the loop
   sleeps on. 100 ms becomes 0 seconds and 100000000 ns. */
static void sleepMs(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {}
}
#endif

/* Rounds up to 4096-byte pages: 1 and 4096 both give 4096, 4097 gives 8192. Protection works on
   whole pages, so blocks must not share one. */
static size_t roundPages(size_t n) { return (n + 4095) & ~(size_t)4095; }

/* --------------------------------------------- checked calls (cdecl) */

#ifdef _WIN32
#define SYM(x) "_" #x
#else
/* C names carry a leading underscore in 32-bit Windows assembly but not in ELF; the assembly below
   has to spell them as the compiler does. */
#define SYM(x) #x
#endif

/* Calls fn with nargs 32-bit words and returns EAX. cc_bad then holds one bit per broken rule: 1
   EBX, 2 ESI, 4 EDI, 8 EBP, 16 ESP, 32 direction flag. misalign is the number of bytes the stack
   is moved down from a 16-byte boundary. */
int call_checked(void* fn, const int* args, int nargs, int misalign);
volatile int cc_bad;
/* Kept in globals because the registers hold test patterns during the call and ESP itself may come
   back wrong, so nothing on the stack could be relied on to find them. One checked call must
   therefore end before another starts. */
int cc_saved_esp, cc_call_esp, cc_ret;
void* cc_fn;
/* After four pushes and the return address, the first argument lies at 20(%esp). The argument area
   is rounded up to 16 bytes, so 6 words (24 bytes) take 32 and only misalign shifts the stack. The
   callee-saved registers get known patterns before the call and are compared after it. ESP must be
   unchanged, since under cdecl the caller removes the arguments. The saved ESP is restored
   whatever the callee did. */
__asm__(".text\n"
        ".globl " SYM(call_checked) "\n" SYM(call_checked) ":\n"
        "  pushl %ebp\n  pushl %ebx\n  pushl %esi\n  pushl %edi\n"
        "  movl %esp, " SYM(cc_saved_esp) "\n"
        "  movl 20(%esp), %eax\n  movl %eax, " SYM(cc_fn) "\n"
        "  movl 24(%esp), %esi\n  movl 28(%esp), %ecx\n  movl 32(%esp), %edx\n"
        "  andl $-16, %esp\n  subl $64, %esp\n  subl %edx, %esp\n"
        "  leal 15(,%ecx,4), %eax\n  andl $-16, %eax\n  subl %eax, %esp\n"
        "  xorl %edx, %edx\n"
        "1: cmpl %ecx, %edx\n  jge 2f\n  movl (%esi,%edx,4), %eax\n  movl %eax, (%esp,%edx,4)\n  incl %edx\n  jmp 1b\n"
        "2: movl %esp, " SYM(cc_call_esp) "\n"
        "  movl $0x11111111, %ebx\n  movl $0x22222222, %esi\n  movl $0x33333333, %edi\n  movl $0x44444444, %ebp\n"
        "  cld\n  call *" SYM(cc_fn) "\n"
        "  movl %eax, " SYM(cc_ret) "\n  xorl %ecx, %ecx\n"
        "  cmpl $0x11111111, %ebx\n  je 3f\n  orl $1, %ecx\n3:\n"
        "  cmpl $0x22222222, %esi\n  je 4f\n  orl $2, %ecx\n4:\n"
        "  cmpl $0x33333333, %edi\n  je 5f\n  orl $4, %ecx\n5:\n"
        "  cmpl $0x44444444, %ebp\n  je 6f\n  orl $8, %ecx\n6:\n"
        "  cmpl " SYM(cc_call_esp) ", %esp\n  je 7f\n  orl $16, %ecx\n7:\n"
        "  pushfl\n  popl %eax\n  testl $0x400, %eax\n  jz 8f\n  orl $32, %ecx\n  cld\n8:\n"
        "  movl %ecx, " SYM(cc_bad) "\n"
        "  movl " SYM(cc_saved_esp) ", %esp\n"
        "  popl %edi\n  popl %esi\n  popl %ebx\n  popl %ebp\n"
        "  movl " SYM(cc_ret) ", %eax\n  ret\n");

#ifdef _WIN32
/* Steps through shifts of 0, 4, 8 and 12 bytes from call to call, so code that assumes an aligned
   stack meets each alignment. */
static int g_misalignStep;
#endif
/* What is being called right now; the crash handlers print it. */
static const char* g_callName = "";

/* Moves a float into an argument word by its bits. A cast would convert the value instead: 1.0f
   must travel as 0x3F800000, not as 1. */
static int fbits(float f)
{
    int i;
    memcpy(&i, &f, 4);
    return i;
}

/* Makes one call through call_checked and reports each broken convention rule by register name. A
   shift of 4 is reported as 12 bytes off 16, since the stack was moved downwards. Callers keep
   g_inCall set around it, so such a report is stored and printed later. */
static int callFn(const char* what, void* fn, int nargs, const int* args)
{
#ifdef _WIN32
    int mis = (g_misalignStep++ % 4) * 4; /* 32-bit Windows keeps only 4 bytes */
#else
    int mis = 0;
#endif
    g_callName = what;
    int r = call_checked(fn, args, nargs, mis);
    if (cc_bad) {
        failf("%s broke the calling convention (%s%s%s%s%s%s) on a stack %d bytes off 16", what,
              cc_bad & 1 ? "EBX " : "", cc_bad & 2 ? "ESI " : "", cc_bad & 4 ? "EDI " : "",
              cc_bad & 8 ? "EBP " : "", cc_bad & 16 ? "ESP " : "", cc_bad & 32 ? "DF " : "", mis ? 16 - mis : 0);
    }
    return r;
}

/* ------------------------------------------------------ floating point */

typedef struct Fps {
    unsigned cw, mxcsr, tag;
} Fps;

static void fpsGet(Fps* f)
{
    unsigned char env[28];
    unsigned m;
    /* fnstenv masks all x87 exceptions after storing, so fldenv puts the environment straight
       back; otherwise measuring would change what is measured. In the 28-byte layout the control
       word is at byte 0 and the tag word at byte 8. */
    __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(env) : : "memory");
    __asm__ __volatile__("stmxcsr %0" : "=m"(m));
    f->cw = env[0] | env[1] << 8;
    f->tag = env[8] | env[9] << 8;
    f->mxcsr = m;
}

static void fpsCompare(const Fps* a, const char* what)
{
    Fps b;
    fpsGet(&b);
    if (a->cw != b.cw) failf("%s changed the x87 control word %04X -> %04X", what, a->cw, b.cw);
    /* The low six bits of MXCSR are sticky exception flags that ordinary arithmetic sets, so they
       are left out. Rounding mode, exception masks, flush-to-zero and the other bits must match. */
    if ((a->mxcsr & ~0x3Fu) != (b.mxcsr & ~0x3Fu)) failf("%s changed MXCSR %08X -> %08X", what, a->mxcsr, b.mxcsr);
    /* A tag word of 0xFFFF means all eight x87 registers are empty, as they must be after a call
       whose result is read from EAX. Leftovers are cleared so that the next call is not blamed for
       them; fninit also resets the control word, hence the reload. */
    if (b.tag != 0xFFFF) {
        failf("%s left values on the x87 stack (tag %04X)", what, b.tag);
        __asm__ __volatile__("fninit\n\tfldcw %0" : : "m"(a->cw));
    }
}

/* ---------------------------------------------------------- harness */

typedef struct Block {
    void* map;
    size_t bytes;
    float* data;
    int n;
} Block;

/* One SetPinStatus request, kept as sent so that two instances can be compared. Three ints leave
   no padding, so memcmp works on whole arrays. */
typedef struct Report {
    int pin, status, clock;
} Report;

/* Everything the host knows about one instance. It comes zeroed from calloc, so an instance starts
   with no pins, no blocks and position 0. make creates it and destroy releases it together with
   its pages. */
typedef struct H {
    InstanceRecord* rec;
    /* The record as makeModule left it. invoke compares the fields that may not change against
       this copy after each call but Close. */
    InstanceRecord snap;
    int hostData;
    int nPins;
    PinDescription d[MAXP];
    Block blk[MAXP];
    /* Replaced blocks, still mapped but with no access, so that a module that kept an old pointer
       faults at once. They are unmapped in destroy. */
    Block stale[64];
    int nStale;
    int blockSize;
    float rate;
    uint32_t blockStart; /* clock of the block's first sample */
    int nextOffset;      /* first sample not yet given */
    uint32_t pos;        /* samples since Open, for the input signals */
    int blockNo;
    int opened, everOpened, sleeping;
    int poison;          /* inputs past the call are poisoned during calls */
    int special;         /* inputs hold NaN, infinities and friends */
    /* One bit per pin that had a report in the current block: pin 10 is bit 2 of byte 1. */
    unsigned char blockPins[MAXP / 8 + 1];
    Report reps[256];
    int nReps; /* reports of the current call */
    /* A page of its own for the event record, open only during an event call. */
    HostEvent* evPage;
} H;

static GetModulePropertiesFunction g_getProps;
static MakeModuleFunction g_make;
static H* g_cur;        /* the instance a call is running in */
static int g_curKind;   /* 0 dispatch, 1 event, 2 process */
/* The clock a report has to name in a dispatch or event call, and the first clock allowed in a
   process call. g_curCount limits the range only for process. */
static uint32_t g_curClock;
static int g_curCount;
/* While g_inMake is set, the callback only counts a request and answers 0, since no instance is
   known yet to answer for. */
static int g_inMake, g_makeRequests;
static int g_processChanged;
static unsigned long g_hostThread;
static long g_sleeps;
/* Each new instance gets a different number, so a record holding another instance's host data
   shows up. */
static int g_nextHostData = 0x10000;

/* guard samples are set by their bits: a signalling NaN must not pass through x87 */
static void setCanaries(float* at, int n)
{
    uint32_t* u = (uint32_t*)at;
    for (int i = 0; i < n; ++i) u[i] = CANARY_BITS;
}

static int isAudio(const PinDescription* d) { return d->datatype == SE_DATATYPE_AUDIO; }
static int isIn(const PinDescription* d) { return d->direction == SE_PIN_IN; }

/* Builds a zeroed block with guards directly before and after its samples. For n = 256 that is 288
   floats or 1152 bytes, rounded up to one 4096-byte page. Any old block in b must have been dealt
   with beforehand. */
static void blockMake(Block* b, int n)
{
    b->n = n;
    b->bytes = roundPages((size_t)(n + 2 * GUARD) * 4);
    b->map = pagesMap(b->bytes);
    b->data = (float*)b->map + GUARD;
    setCanaries(b->data - GUARD, GUARD);
    setCanaries(b->data + n, GUARD);
    memset(b->data, 0, (size_t)n * 4);
}

/* Looks outward from both ends of each block. After the first overwrite the marks are set again
   and the search stops, so one stray write is not reported after every later call. */
static void checkCanaries(H* h, const char* when)
{
    for (int p = 0; p < h->nPins; ++p) {
        Block* b = &h->blk[p];
        if (!b->map) continue;
        for (int i = 0; i < GUARD; ++i) {
            uint32_t lo, hi;
            memcpy(&lo, &b->data[-1 - i], 4);
            memcpy(&hi, &b->data[b->n + i], 4);
            if (lo != CANARY_BITS || hi != CANARY_BITS) {
                failf("%s: pin %d (%s) written outside its block (%s side, block %d)", when, p, h->d[p].name,
                      lo != CANARY_BITS ? "front" : "back", b->n);
                setCanaries(b->data - GUARD, GUARD);
                setCanaries(b->data + b->n, GUARD);
                return;
            }
        }
    }
}

/* input value of pin p at stream position s */
static float inputValue(H* h, int p, uint32_t s, int firstAudioIn)
{
    /* One sample in five becomes a NaN, infinity, denormal, negative zero or largest finite value.
       The pin number shifts the choice, so the pins get different ones at the same moment. */
    if (h->special && (s % 5) == 0) {
        static const uint32_t specials[] = {0x7FC00000u, 0x7F800001u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                                            0x80000000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x00400000u};
        float f;
        memcpy(&f, &specials[(s / 5 + (uint32_t)p) % 9], 4);
        return f;
    }
    /* The value depends only on pin and stream position, so instances at the same position get
       equal input however their blocks are cut. The pulse is high for 23 samples in every 97. */
    if (p == firstAudioIn) return (s % 97u) < 23u ? 0.5f : 0.0f; /* pulse train */
    /* A staircase from -0.5 to 0.5 in steps of 0.05 that moves every 211 samples. Pin 2 starts at
       (14 % 21 - 10) * 0.05 = 0.2. */
    return (float)((int)((s / 211u + (uint32_t)p * 7u) % 21u) - 10) * 0.05f;
}

/* Writes the whole block of each audio input from h->pos on. The first audio input gets the pulse
   train, which is also the pin makeCuts searches for rising edges. */
static void fillInputs(H* h)
{
    int first = -1;
    for (int p = 0; p < h->nPins; ++p)
        if (isAudio(&h->d[p]) && isIn(&h->d[p])) {
            if (first < 0) first = p;
            for (int i = 0; i < h->blockSize; ++i) h->blk[p].data[i] = inputValue(h, p, h->pos + (uint32_t)i, first);
        }
}

static int firstAudioInput(H* h)
{
    for (int p = 0; p < h->nPins; ++p)
        if (isAudio(&h->d[p]) && isIn(&h->d[p])) return p;
    return -1;
}

static uint32_t inputSnap[MAXP];

/* Reads a pin's variable as one word for comparison. A byte pin owns just one byte, so no more is
   read. For an audio pin the word is the block pointer, so a module that redirects its input is
   noticed too. */
static uint32_t varWord(H* h, int p)
{
    const PinDescription* d = &h->d[p];
    if (!d->variable) return 0;
    if (d->datatype == SE_DATATYPE_BYTE) return *(const uint8_t*)d->variable;
    uint32_t v;
    memcpy(&v, d->variable, 4);
    return v;
}

/* Input pages are read-only while the module runs, so a write into an input block faults and
   reaches the crash handler, which names the call. Mode 2 opens them again for the host. */
static void protectInputs(H* h, int mode)
{
    for (int p = 0; p < h->nPins; ++p)
        if (h->blk[p].map && isIn(&h->d[p])) pagesProtect(h->blk[p].map, h->blk[p].bytes, mode);
}

/* The true samples hidden by poisonInputs. One buffer per pin serves all instances, because each
   call restores its samples before the next call begins. It holds up to 4096 samples and stays
   mapped for the rest of the run. */
static float* poisonSave[MAXP];

/* Hides the inputs from sample `from` on behind NaNs, infinities and extreme values, so a module
   that reads ahead of its call computes something visibly different. The pages must be writable at
   this point. */
static void poisonInputs(H* h, int from)
{
    static const uint32_t poisons[] = {0x7FC00000u, 0x7F800001u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x00000001u, 0x7F800000u};
    for (int p = 0; p < h->nPins; ++p) {
        if (!h->blk[p].map || !isIn(&h->d[p])) continue;
        if (!poisonSave[p]) poisonSave[p] = (float*)pagesMap(roundPages(4096 * 4 + 64));
        for (int i = from; i < h->blockSize; ++i) {
            poisonSave[p][i] = h->blk[p].data[i];
            memcpy(&h->blk[p].data[i], &poisons[(unsigned)i % 6], 4);
        }
    }
}

static void unpoisonInputs(H* h, int from)
{
    for (int p = 0; p < h->nPins; ++p)
        if (h->blk[p].map && isIn(&h->d[p]))
            for (int i = from; i < h->blockSize; ++i) h->blk[p].data[i] = poisonSave[p][i];
}

/* One call into the module, with everything a call is checked for. */
static int invoke(H* h, int kind, const char* what, void* fn, int nargs, const int* args)
{
    Fps before;
    int poisonFrom = -1;
    /* Taken before the call, so that any difference afterwards is the module's doing. */
    for (int p = 0; p < h->nPins; ++p)
        if (isIn(&h->d[p])) inputSnap[p] = varWord(h, p);
    /* A process call may read up to its own end: offset 100 with 50 samples leaves 150 onwards
       poisoned. In an event or dispatch call everything from the next unprocessed sample on is
       hidden. */
    if (h->poison && h->blockSize > 0) {
        poisonFrom = kind == 2 ? args[1] + args[2] : h->nextOffset;
        if (poisonFrom < h->blockSize) poisonInputs(h, poisonFrom);
        else poisonFrom = -1;
    }
    InstanceRecord* rec = h->rec;
    ProcessFunction procBefore = rec->process;
    /* Protection comes after the poisoning, which writes to the same pages. On the way back the
       order is reversed: the pages are opened first, then the samples restored. */
    protectInputs(h, 1);
    g_cur = h;
    g_curKind = kind;
    g_processChanged = 0;
    h->nReps = 0;
    g_inCall = 1;
    /* Dispatch calls are kind 0 and may allocate or lock; only event and process calls are watched
       for it. */
    if (kind) g_inAudio = 1;
    /* The state is read directly around the call, so that host arithmetic on either side does not
       enter the comparison. */
    fpsGet(&before);
    int r = callFn(what, fn, nargs, args);
    fpsCompare(&before, what);
    g_inAudio = 0;
    g_inCall = 0;
    g_cur = NULL;
    protectInputs(h, 2);
    if (poisonFrom >= 0) unpoisonInputs(h, poisonFrom);
    /* Must wait until g_inCall is cleared. From here on failures are printed directly. */
    flushDeferred();

    if (kind == 0 && args[1] == SE_DISPATCH_CLOSE) return r; /* the record is gone */
    /* process is left out because it may change under the rule below; sampleRate and blockSize are
       not compared either. */
    if (rec->magic != h->snap.magic || rec->version != h->snap.version || rec->hostData != h->snap.hostData ||
        rec->object != h->snap.object || rec->dispatch != h->snap.dispatch || rec->event != h->snap.event ||
        rec->reserved16 != 0 || rec->reserved32[0] || rec->reserved32[1] || rec->reserved32[2] || rec->reserved32[3])
        failf("%s changed a fixed field of the record", what);
    /* g_processChanged was cleared before this call and is set by the callback, so the
       announcement has to come in the same call as the change. Announcing without a change is
       accepted. */
    if (rec->process != procBefore && !g_processChanged)
        failf("%s changed the record's process entry without ProcessFunctionChanged", what);
    if (!rec->process) failf("%s left a null process entry", what);
    for (int p = 0; p < h->nPins; ++p)
        if (isIn(&h->d[p]) && inputSnap[p] != varWord(h, p))
            failf("%s wrote input pin %d (%s)'s variable", what, p, h->d[p].name);
    checkCanaries(h, what);
    return r;
}

/* Passes the record itself as the first word, unlike event and process, which get the object
   pointer. The reply is whatever the module left in EAX. */
static int dispatch(H* h, int op, int idx, int val, void* ptr, float opt)
{
    int args[6] = {(int)(intptr_t)h->rec, op, idx, val, (int)(intptr_t)ptr, fbits(opt)};
    char what[64];
    snprintf(what, sizeof what, "dispatch %d (%d)", op, idx);
    /* Between two cuts of a block, the current clock is that of the next sample not yet processed.
       With blockStart 512 and 100 samples done it is 612. */
    g_curClock = h->blockStart + (uint32_t)h->nextOffset;
    return invoke(h, 0, op == SE_DISPATCH_CLOSE ? "dispatch Close" : what, (void*)h->rec->dispatch, 6, args);
}

/* Sends one event at the current clock. The record's page is opened just for the call. An event of
   any type also ends the instance's sleep, after which process calls go through again. */
static void event(H* h, int type, int value, int value2, int extra)
{
    HostEvent* e = h->evPage;
    pagesProtect(e, 4096, 2);
    g_curClock = h->blockStart + (uint32_t)h->nextOffset;
    e->clock = (int)g_curClock;
    e->type = type;
    e->value = value;
    e->value2 = value2;
    e->extra = extra;
    int args[2] = {(int)(intptr_t)h->rec->object, (int)(intptr_t)e};
    invoke(h, 1, "event", (void*)h->rec->event, 2, args);
    pagesProtect(e, 4096, 0); /* a kept pointer faults */
    h->sleeping = 0;
}

/* Runs the samples from offset to offset + count. Callers go through a block in order, and
   nextOffset follows, so events sent between calls get the right clock. */
static void process(H* h, int offset, int count)
{
    h->nReps = 0;
    /* The position still moves on for a sleeping instance, or the clocks after waking would be
       wrong. Its report list was cleared above because invoke, which normally does that, is not
       reached. */
    if (h->sleeping) { /* not called until an event wakes it */
        h->nextOffset = offset + count;
        return;
    }
    int args[3] = {(int)(intptr_t)h->rec->object, offset, count};
    g_curClock = h->blockStart + (uint32_t)offset;
    g_curCount = count;
    invoke(h, 2, "process", (void*)h->rec->process, 3, args);
    h->nextOffset = offset + count;
}

/* The host's one callback. */
static int SE_CALL hostCallback(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    /* Bit 0x400 of EFLAGS is the direction flag. It is read first, before host code could depend
       on it for string instructions. */
    unsigned fl;
    __asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(fl));
    if (fl & 0x400) failf("request %d made with the direction flag set", opcode);
    /* The tests run from the least knowledge to the most: during makeModule there is no current
       instance, and only after the thread and call tests is g_cur used. Each of them returns 0, so
       a misplaced request has no effect. */
    if (g_inMake) { g_makeRequests++; return 0; }
    if (threadId() != g_hostThread) { failf("request %d from another thread", opcode); return 0; }
    if (!g_inCall || !g_cur) { failf("request %d between calls", opcode); return 0; }
    H* h = g_cur;
    if (rec != h->rec) { failf("request %d names another instance's record", opcode); return 0; }
    if (opt != 0.0f) failf("request %d with opt %g", opcode, (double)opt);
    /* everOpened is set just before Open is sent, so these requests are accepted from inside the
       first Open. Earlier they are a failure, but are still answered below. */
    if (!h->everOpened && (opcode == SE_REQUEST_GET_PIN_COUNT || opcode == SE_REQUEST_GET_SAMPLE_CLOCK ||
                           opcode == SE_REQUEST_GET_PIN_BUFFER || opcode == SE_REQUEST_GET_BUFFER_START_CLOCK))
        failf("request %d before the first Open", opcode);
    switch (opcode) {
    case SE_REQUEST_SET_PIN_STATUS: {
        /* For this request ptr is not an address: it carries the clock as a number. */
        int clock = (int)(intptr_t)ptr;
        if (index < 0 || index >= h->nPins) { failf("SetPinStatus names pin %d of %d", index, h->nPins); return 0; }
        if (value < 0 || value > 2) failf("SetPinStatus with status %d", value);
        if (isIn(&h->d[index])) warnf("SetPinStatus names input pin %d", index);
        if (g_curKind == 2) {
            /* One unsigned subtraction tests both ends. For a call starting at 1000 with 64
               samples, clock 1063 gives 63 and passes, 1064 gives 64 and fails, and 999 wraps to a
               huge value and fails. It also holds across the wrap of the clock. With 0 samples no
               clock is allowed. */
            if ((uint32_t)clock - g_curClock >= (uint32_t)g_curCount)
                failf("SetPinStatus clock %d outside the call (%d + %d samples)", clock, (int)g_curClock, g_curCount);
        } else if ((uint32_t)clock != g_curClock) {
            failf("SetPinStatus clock %d in a %s call whose clock is %d", clock, g_curKind ? "event" : "dispatch", (int)g_curClock);
        }
        h->blockPins[index / 8] |= (unsigned char)(1u << (index % 8));
        if (h->nReps < 256) h->reps[h->nReps++] = (Report){index, value, clock};
        return 0;
    }
    case SE_REQUEST_GET_SAMPLE_CLOCK:
        return (int)g_curClock;
    case SE_REQUEST_GET_PIN_BUFFER:
        if (index < 0 || index >= h->nPins || !h->blk[index].map) return 0;
        return (int)(intptr_t)h->blk[index].data;
    case SE_REQUEST_GET_BUFFER_START_CLOCK:
        return (int)h->blockStart;
    case SE_REQUEST_SLEEP:
        /* Requests are counted wherever they come from, but only one made in a process call puts
           the instance to sleep. */
        g_sleeps++;
        if (g_curKind == 2) h->sleeping = 1;
        return 0;
    case SE_REQUEST_GET_PIN_COUNT:
        return h->nPins;
    case SE_REQUEST_PROCESS_FUNCTION_CHANGED:
        g_processChanged = 1;
        return 0;
    default:
        failf("unknown request %d", opcode);
        return 0;
    }
}

/* ------------------------------------------------------------ lifecycle */

static H* make(void)
{
    H* h = (H*)calloc(1, sizeof(H));
    h->hostData = g_nextHostData++;
    g_inMake = 1;
    g_makeRequests = 0;
    int args[4] = {0, 1, (int)(intptr_t)hostCallback, h->hostData};
    Fps before;
    fpsGet(&before);
    g_inCall = 1;
    h->rec = (InstanceRecord*)(intptr_t)callFn("makeModule(0, 1)", (void*)g_make, 4, args);
    g_inCall = 0;
    fpsCompare(&before, "makeModule");
    g_inMake = 0;
    flushDeferred();
    /* The callback answered each of these requests with 0. Here their number becomes a single
       failure. */
    if (g_makeRequests) failf("makeModule made %d host request(s)", g_makeRequests);
    if (!h->rec) {
        failf("makeModule(0, 1) made no instance");
        free(h);
        return NULL;
    }
    InstanceRecord* r = h->rec;
    /* Before the host sets anything, the record must already state a rate of 44100 and a block
       size of 1024, have its entries filled in and its reserved words zero. */
    if (r->magic != SE_INSTANCE_MAGIC || r->version != 1 || r->hostData != h->hostData || !r->object || !r->dispatch ||
        !r->process || !r->event || r->reserved16 || r->reserved32[0] || r->reserved32[1] || r->reserved32[2] ||
        r->reserved32[3] || r->sampleRate != 44100.0f || r->blockSize != 1024)
        failf("record constants wrong (magic %08X version %d rate %g block %d)", r->magic, r->version,
              (double)r->sampleRate, r->blockSize);
    h->snap = *r;
    h->evPage = (HostEvent*)pagesMap(4096);
    /* Closed until the first event opens it. */
    pagesProtect(h->evPage, 4096, 0);
    return h;
}

/* Walks the descriptions; 1 when the walk was sound. */
static int walk(H* h)
{
    /* Asks for pins 0, 1, 2 and on until one is refused; that index is the pin count. h->nPins
       keeps its old value until the end, so after make the calls of the walk look at no pins. */
    int n = 0;
    for (; n < 4096; ++n) {
        PinDescription d;
        /* Cleared so that fields the module does not set read as 0 or null. */
        memset(&d, 0, sizeof d);
        if (!dispatch(h, SE_DISPATCH_DESCRIBE_PIN, n, 0, &d, 0.0f)) break;
        if (n >= MAXP) { failf("more pins than this host keeps (%d)", MAXP); return 0; }
        /* Wrong fields are recorded as failures, but the walk goes on and the description is still
           stored. */
        if (!d.name) failf("pin %d has no name", n);
        if (d.direction != SE_PIN_IN && d.direction != SE_PIN_OUT) failf("pin %d direction %d", n, d.direction);
        if (d.datatype != 0 && d.datatype != 4 && d.datatype != 5 && d.datatype != 6 && d.datatype != 8)
            failf("pin %d datatype %d", n, d.datatype);
        if (d.datatype == SE_DATATYPE_CHOICE && !d.listText) failf("choice pin %d has no list text", n);
        if (d.reserved) failf("pin %d wrote the reserved word", n);
        if (!d.variable) failf("pin %d has no variable", n);
        h->d[n] = d;
    }
    if (n == 4096) { failf("the walk never ends"); return 0; }
    h->nPins = n;
    return 1;
}

static void storeDefaults(H* h)
{
    for (int p = 0; p < h->nPins; ++p) {
        PinDescription* d = &h->d[p];
        /* An audio pin's variable holds a pointer to samples, so allocBlocks must have run. An
           audio default is scaled by a tenth: the text "5" fills an input block with 0.5. Outputs
           get the pointer only. */
        if (isAudio(d)) {
            *(float**)d->variable = h->blk[p].data;
            if (isIn(d) && d->defaultText) {
                float v = (float)(strtod(d->defaultText, NULL) / 10.0);
                for (int i = 0; i < h->blk[p].n; ++i) h->blk[p].data[i] = v;
            }
            continue;
        }
        if (!isIn(d) || !d->defaultText) continue;
        switch (d->datatype) {
        case SE_DATATYPE_FLOAT: *(float*)d->variable = (float)strtod(d->defaultText, NULL); break;
        /* The store must match the variable's width: one byte here, where a 32-bit store would
           overwrite the three bytes after it. */
        case SE_DATATYPE_BYTE: *(uint8_t*)d->variable = (uint8_t)strtol(d->defaultText, NULL, 10); break;
        default: *(int32_t*)d->variable = (int32_t)strtol(d->defaultText, NULL, 10); break;
        }
    }
}

/* Gives each audio pin a new block of n samples and points its variable there. The old contents
   are not carried over: new blocks hold zeros until they are filled. */
static void allocBlocks(H* h, int n)
{
    for (int p = 0; p < h->nPins; ++p) {
        if (!isAudio(&h->d[p])) continue;
        if (h->blk[p].map) {
            pagesProtect(h->blk[p].map, h->blk[p].bytes, 0); /* replaced: fenced */
            /* With 64 blocks already kept, the old one is unmapped instead. */
            if (h->nStale < 64) h->stale[h->nStale++] = h->blk[p];
            else pagesUnmap(h->blk[p].map, h->blk[p].bytes);
        }
        blockMake(&h->blk[p], n);
        *(float**)h->d[p].variable = h->blk[p].data;
    }
    h->blockSize = n;
}

/* The rate goes out twice, as a whole number in the value word and exactly in the float word. */
static void setRate(H* h, float rate)
{
    h->rate = rate;
    dispatch(h, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rate, NULL, rate);
}

/* The pointers are already in place when the module hears of the new size, so it can look at its
   blocks during that call. */
static void setBlock(H* h, int n)
{
    allocBlocks(h, n);
    dispatch(h, SE_DISPATCH_SET_BLOCK_SIZE, 0, n, NULL, 0.0f);
}

/* make, walk, defaults, rate, size, Open */
static H* ready(float rate, int bs, uint32_t startClock)
{
    /* The order matters: walk supplies the pins, allocBlocks the buffers and storeDefaults the
       values in them. On a failed walk the instance is returned unopened. */
    H* h = make();
    if (!h) return NULL;
    if (!walk(h)) return h;
    allocBlocks(h, bs);
    storeDefaults(h);
    h->blockStart = startClock;
    setRate(h, rate);
    /* Sent directly and not through setBlock, which would replace the blocks and lose the defaults
       just stored in them. */
    dispatch(h, SE_DISPATCH_SET_BLOCK_SIZE, 0, bs, NULL, 0.0f);
    h->everOpened = h->opened = 1;
    dispatch(h, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    return h;
}

/* Closes the instance and then releases the host's side. The blocks stay mapped through Close,
   since the module still holds their addresses. Null is accepted, which checkManyInstances relies
   on. */
static void destroy(H* h)
{
    if (!h) return;
    if (h->rec) {
        int r = dispatch(h, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
        if (r != 1) failf("Close answered %d", r);
    }
    for (int p = 0; p < h->nPins; ++p)
        if (h->blk[p].map) pagesUnmap(h->blk[p].map, h->blk[p].bytes);
    for (int i = 0; i < h->nStale; ++i) pagesUnmap(h->stale[i].map, h->stale[i].bytes);
    pagesUnmap(h->evPage, 4096);
    free(h);
}

/* Cuts of a block: whole (0), random 1..max (max), or at rising edges (-1). */
static int makeCuts(H* h, int mode, int* cuts)
{
    /* Fills cuts with lengths that add up to the block size and returns how many there are. The
       edge mode reads the input samples, so beginBlock must have filled them. */
    int n = 0, at = 0, bs = h->blockSize;
    if (mode == 0) { cuts[0] = bs; return 1; }
    if (mode < 0) {
        int p = firstAudioInput(h);
        /* A call ends just after the sample that rises: an edge at sample 10 of a 64-sample block
           gives cuts of 11 and 53. Without an edge, or without an audio input, the block stays
           whole. */
        for (int i = 1; i < bs && p >= 0; ++i)
            if (h->blk[p].data[i] > 0.1f && !(h->blk[p].data[i - 1] > 0.1f)) { cuts[n++] = i + 1 - at; at = i + 1; }
        if (at < bs) cuts[n++] = bs - at;
        return n;
    }
    while (at < bs) {
        int c = rndIn(1, mode);
        /* The last cut is shortened to what is left of the block. */
        if (c > bs - at) c = bs - at;
        cuts[n++] = c;
        at += c;
    }
    return n;
}

/* Each cut covers at least one sample and blocks have at most 4096, so this is large enough. */
static int g_cuts[8192];

static void beginBlock(H* h)
{
    memset(h->blockPins, 0, sizeof h->blockPins);
    h->nextOffset = 0;
    fillInputs(h);
}

/* Checks the outputs if asked and moves clock and stream position on by one block. The two are
   separate: blockStart begins at the clock given to ready, pos at 0, so instances with different
   clocks still get the same input. */
static void endBlock(H* h, int checkFinite)
{
    if (checkFinite)
        for (int p = 0; p < h->nPins; ++p)
            if (isAudio(&h->d[p]) && !isIn(&h->d[p]))
                for (int i = 0; i < h->blockSize; ++i)
                    if (!isfinite(h->blk[p].data[i])) {
                        failf("pin %d sample %d is not finite at %g Hz", p, i, (double)h->rate);
                        /* Reported once per pin and block; the sample is then cleared and the
                           search goes on with the next pin. */
                        h->blk[p].data[i] = 0.0f;
                        break;
                    }
    h->blockStart += (uint32_t)h->blockSize;
    h->pos += (uint32_t)h->blockSize;
    h->nextOffset = 0;
    h->blockNo++;
}

/* Runs one whole block; mode is passed on to makeCuts. Outputs need not be finite while the inputs
   hold special values, as a NaN going in may well come out. */
static void runBlock(H* h, int mode)
{
    beginBlock(h);
    int n = makeCuts(h, mode, g_cuts), at = 0;
    for (int i = 0; i < n; ++i) {
        process(h, at, g_cuts[i]);
        at += g_cuts[i];
    }
    endBlock(h, !h->special);
}

/* -------------------------------------------------------------- checks */

static char* copyText(const char* s) { return s ? strcpy((char*)malloc(strlen(s) + 1), s) : NULL; }
/* Pointers as the module gave them, next to the host's own copies of the texts. They are compared
   at the end of main, when the instances are closed. */
static const char* g_texts[4 * MAXP + 8];
static char* g_textCopies[4 * MAXP + 8];
static int g_nTexts;
static void keepText(const char* s)
{
    if (!s || g_nTexts >= 4 * MAXP + 8) return;
    g_texts[g_nTexts] = s;
    g_textCopies[g_nTexts++] = copyText(s);
}


/* Compares the audio outputs bit by bit over samples from..to-1, so 0 and -0 differ and equal NaN
   bits match. Both instances must have the same pins. */
static int outputsEqual(H* a, H* b, int from, int to, int* ulpWarn)
{
    for (int p = 0; p < a->nPins; ++p) {
        if (!isAudio(&a->d[p]) || isIn(&a->d[p])) continue;
        for (int i = from; i < to; ++i) {
            float x = a->blk[p].data[i], y = b->blk[p].data[i];
            if (memcmp(&x, &y, 4) == 0) continue;
            int32_t ix, iy;
            memcpy(&ix, &x, 4);
            memcpy(&iy, &y, 4);
            /* Only with ulpWarn given: finite values of the same sign may be up to 4 representable
               steps apart, and are counted. 0x3F800000 against 0x3F800003 is 3 apart and passes. */
            if (ulpWarn && isfinite(x) && isfinite(y) && (ix ^ iy) >= 0 && abs(ix - iy) <= 4) { (*ulpWarn)++; continue; }
            return 0;
        }
    }
    return 1;
}

/* Checks the library's identity record, then that wrong indexes and wrong makeModule arguments are
   refused. It needs no instance. */
static void checkIdentity(void)
{
    begin("identity");
    ModuleInfoRecord info;
    memset(&info, 0, sizeof info);
    int args[2] = {0, (int)(intptr_t)&info};
    Fps f;
    fpsGet(&f);
    int r = callFn("getModuleProperties(0)", (void*)g_getProps, 2, args);
    fpsCompare(&f, "getModuleProperties(0)");
    if (!r) failf("index 0 refused");
    if (!info.identifier || !info.identifier[0]) failf("empty identifier");
    if (!info.name) failf("no name");
    if (!info.about) failf("null about text");
    keepText(info.identifier);
    keepText(info.name);
    keepText(info.about);
    end();

    begin("identity-refusals");
    int idx[4] = {1, 2, -1, 0};
    for (int k = 0; k < 4; ++k) {
        uint32_t w[6], c[6];
        /* Each word gets a different pattern, so a refused call that writes is caught whatever it
           writes over. Index 0 comes last and is asked on a patterned record too, where word 4
           must stay as it was. */
        for (int i = 0; i < 6; ++i) w[i] = c[i] = 0xA5A50000u + (uint32_t)i;
        args[0] = idx[k];
        args[1] = (int)(intptr_t)w;
        r = callFn("getModuleProperties", (void*)g_getProps, 2, args);
        if (idx[k] != 0) {
            if (r) failf("index %d answered %d", idx[k], r);
            /* The sixth word is left out, because a refusal may write that one. */
            for (int i = 0; i < 5; ++i)
                if (w[i] != c[i]) failf("index %d wrote word %d of the record", idx[k], i);
        }
        if (w[4] != c[4]) failf("index %d wrote unused16", idx[k]);
    }
    /* main uses (0, 1) as the accepted pair; each pair here departs from it in one of the two
       arguments. */
    int bad[4][2] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}};
    for (int k = 0; k < 4; ++k) {
        int a[4] = {bad[k][0], bad[k][1], (int)(intptr_t)hostCallback, 77};
        g_inMake = 1;
        InstanceRecord* rec = (InstanceRecord*)(intptr_t)callFn("makeModule", (void*)g_make, 4, a);
        g_inMake = 0;
        /* An instance made against the rules is closed again, so that it does not stay alive
           through the later checks. */
        if (rec) {
            failf("makeModule(%d, %d) made an instance", bad[k][0], bad[k][1]);
            int c[6] = {(int)(intptr_t)rec, SE_DISPATCH_CLOSE, 0, 0, 0, 0};
            callFn("dispatch Close", (void*)rec->dispatch, 6, c);
        }
    }
    end();
}

static void checkWalk(H* h)
{
    begin("description-walk");
    int n = h->nPins;
    /* Indexes just outside the range, far outside it, and negative. 1000 is tried only if there is
       no such pin. */
    int probes[6] = {-1, n, n + 1, INT_MIN, INT_MAX, 1000};
    for (int k = 0; k < 6; ++k) {
        if (k == 5 && n > 1000) continue;
        uint32_t w[8];
        for (int i = 0; i < 8; ++i) w[i] = 0x5A5A5A00u + (uint32_t)i;
        int r = dispatch(h, SE_DISPATCH_DESCRIBE_PIN, probes[k], 0, w, 0.0f);
        if (r) failf("index %d accepted", probes[k]);
        for (int i = 0; i < 8; ++i)
            if (w[i] != 0x5A5A5A00u + (uint32_t)i) { failf("refused index %d wrote word %d", probes[k], i); break; }
    }
    for (int p = 0; p < n; ++p) {
        keepText(h->d[p].name);
        keepText(h->d[p].defaultText);
        keepText(h->d[p].listText);
    }
    printf("  (%d pins)\n", n);
    end();

    begin("description-canary");
    for (int p = 0; p < n; ++p) {
        /* Each description is asked on three records with different contents. A word the module
           sets is equal in all three; a word it leaves alone still holds each record's own
           filling. Anything else means the result depends on what was there before. */
        uint32_t a[8], b[8], c[8];
        memset(a, 0, sizeof a);
        for (int i = 0; i < 8; ++i) { b[i] = 0xDEAD0000u + (uint32_t)i; c[i] = 0x0BEE0000u + (uint32_t)i; }
        dispatch(h, SE_DISPATCH_DESCRIBE_PIN, p, 0, a, 0.0f);
        dispatch(h, SE_DISPATCH_DESCRIBE_PIN, p, 0, b, 0.0f);
        dispatch(h, SE_DISPATCH_DESCRIBE_PIN, p, 0, c, 0.0f);
        for (int i = 0; i < 8; ++i) {
            int written = a[i] == b[i] && b[i] == c[i];
            int left = a[i] == 0 && b[i] == 0xDEAD0000u + (uint32_t)i && c[i] == 0x0BEE0000u + (uint32_t)i;
            if (!written && !left) { failf("pin %d word %d depends on what the record held", p, i); break; }
            /* The last word must be left alone, even if the module would write the same value each
               time. */
            if (i == 7 && !left) failf("pin %d wrote the reserved word", p);
        }
    }
    end();
}

/* Each of these numbers must be answered with 0 and must leave the zeroed buffer behind ptr
   untouched. main runs this in three states: before the walk, before Open and while open. */
static void unknownOpcodes(H* h, const char* when)
{
    static const int ops[] = {4, 5, 7, 9, 10, 11, 14, 15, 16, 20, 31, 64, 255, 1000, -1, -2, INT_MIN, INT_MAX};
    for (unsigned k = 0; k < sizeof ops / sizeof ops[0]; ++k) {
        uint32_t buf[16] = {0};
        int r = dispatch(h, ops[k], 0, 0, buf, 0.0f);
        if (r) failf("opcode %d answered %d %s", ops[k], r, when);
        for (int i = 0; i < 16; ++i)
            if (buf[i]) { failf("opcode %d wrote through ptr %s", ops[k], when); break; }
    }
}

/* An answer of 0 means no information and is accepted. Otherwise it is the address of a record
   whose current function must be that instance's own process entry. Two instances are asked so
   that data shared between them would show, and main asks again after drive, when the entry may
   have changed. */
static void checkProcessInfo(H* a, H* b)
{
    H* hs[2] = {a, b};
    for (int k = 0; k < 2; ++k) {
        ProcessFunctionInfo info;
        memset(&info, 0, sizeof info);
        int r = dispatch(hs[k], SE_DISPATCH_GET_PROCESS_FUNCTION_INFO, 0, 0, &info, 0.0f);
        if (!r) continue; /* no information */
        ProcessFunctionInfo* got = (ProcessFunctionInfo*)(intptr_t)r;
        if (got->one != 1 || got->recordSize != 16 || got->zero != 0 || !got->current ||
            got->current->function != hs[k]->rec->process)
            failf("GetProcessFunctionInfo of instance %d: %d, %d, %p, %d", k, got->one, got->recordSize,
                  (void*)got->current, got->zero);
    }
}

/* Sends each pin all four status values with a block after each, then a new block size, then other
   event types. The instance must be open with its blocks in place. */
static void drive(H* h)
{
    int order[MAXP];
    for (int p = 0; p < h->nPins; ++p) order[p] = p;
    /* Shuffles the pins by swapping each place with a random one at or before it, so the order in
       which they are touched follows the seed. */
    for (int p = h->nPins - 1; p > 0; --p) {
        int q = rndIn(0, p), t = order[p];
        order[p] = order[q];
        order[q] = t;
    }
    for (int k = 0; k < h->nPins; ++k) {
        int p = order[k];
        for (int st = 0; st < 4; ++st) {
            PinDescription* d = &h->d[p];
            if (d->datatype == SE_DATATYPE_CHOICE && isIn(d) && d->listText) {
                /* A list has one label more than it has commas: "a,b,c" gives 3, so the choice
                   lies from 0 to 2. */
                int labels = 1;
                for (const char* c = d->listText; *c; ++c) labels += *c == ',';
                *(int32_t*)d->variable = rndIn(0, labels - 1);
            } else if (isIn(d) && !isAudio(d) && st == 3) {
                /* The value is stored before its event is sent, so the module finds it when told.
                   Floats run from -10 to 1000 in steps of a half. */
                if (d->datatype == SE_DATATYPE_FLOAT) *(float*)d->variable = (float)rndIn(-20, 2000) * 0.5f;
                else if (d->datatype == SE_DATATYPE_BYTE) *(uint8_t*)d->variable = (uint8_t)rndIn(0, 1);
                else *(int32_t*)d->variable = rndIn(-2, 40);
            }
            event(h, SE_EVENT_PIN_STATUS_CHANGE, st, st, p);
            /* With over 100 pins the first three blocks of each pin run in one piece, which keeps
               the number of calls down. */
            runBlock(h, h->nPins > 100 && st < 3 ? 0 : 70);
        }
    }
    setBlock(h, rndIn(1, 4096));
    for (int i = 0; i < 3; ++i) runBlock(h, 70);
    /* Pairs of event type and value, including types the host sends nowhere else; a module has to
       get through them all. */
    static const int kinds[][2] = {{2, 0}, {2, 0x1234}, {2, -1}, {21, 0}, {21, 1}, {1, 0}, {3, 0}, {7, 0}, {99, 0}, {-1, 0}};
    for (unsigned k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        event(h, kinds[k][0], kinds[k][1], 0, 0);
        runBlock(h, 70);
    }
    for (int i = 0; i < 3; ++i) runBlock(h, -1);
}

/* A process call of 0 samples must change no output and send no report. It is tried at the start,
   in the middle and at the end of a block, with the rest of the block run around it. */
static void checkZeroCounts(H* h)
{
    begin("process-count-zero");
    setBlock(h, 256);
    for (int b = 0; b < 3; ++b) {
        beginBlock(h);
        int at[3] = {0, 128, 256};
        /* 64 outputs of 256 floats are 64 KB, so the copies are static and not on the stack.
           Outputs past the 64th are not compared. */
        static float snap[64][256];
        int outs[64], no = 0;
        for (int p = 0; p < h->nPins && no < 64; ++p)
            if (isAudio(&h->d[p]) && !isIn(&h->d[p])) outs[no++] = p;
        if (at[b] > 0) process(h, 0, at[b]);
        for (int k = 0; k < no; ++k) memcpy(snap[k], h->blk[outs[k]].data, 256 * 4);
        /* Noted before the call, since process does not reach the module at all while it sleeps. */
        int wasSleeping = h->sleeping;
        process(h, at[b], 0);
        if (!wasSleeping && h->nReps) failf("a call of 0 samples sent %d report(s)", h->nReps);
        for (int k = 0; k < no; ++k)
            if (memcmp(snap[k], h->blk[outs[k]].data, 256 * 4)) failf("a call of 0 samples at %d changed pin %d", at[b], outs[k]);
        if (at[b] < 256) process(h, at[b], 256 - at[b]);
        endBlock(h, 1);
    }
    end();
}

/* How a block is cut must not change the result. a and c run whole, b runs the same input in cuts
   of 1 to 70 samples. */
static void checkRandomSplits(void)
{
    begin("random-splits");
    H *a = ready(48000.0f, 512, 0), *b = ready(48000.0f, 512, 0), *c = ready(48000.0f, 512, 0);
    int compared = 0, warn = 0;
    for (int blk = 0; blk < 12; ++blk) {
        runBlock(a, 0);
        runBlock(c, 0);
        runBlock(b, 70);
        /* a and c had identical calls, so if they differ the module varies by itself and b can no
           longer be judged. This test has to come before the comparison with b. */
        if (!outputsEqual(a, c, 0, 512, NULL)) break; /* randomness of its own */
        if (!outputsEqual(a, b, 0, 512, &warn)) { failf("block %d: the cut run wrote other samples", blk); break; }
        /* Only which pins reported is compared, not how often, because more calls may send more
           reports. */
        if (memcmp(a->blockPins, b->blockPins, sizeof a->blockPins)) { failf("block %d: the cut run reported other pins", blk); break; }
        compared++;
    }
    if (warn) warnf("%d samples within 4 ulp", warn);
    destroy(a);
    destroy(b);
    destroy(c);
    if (!compared && !g_checkFails) { g_check = "random-splits"; printf("SKIP random-splits: two whole runs part in the first block\n"); g_skipped++; return; }
    printf("  (%d blocks compared)\n", compared);
    end();
}

/* A module may not depend on samples beyond its current call. p1 and p2 run plainly, q has the
   rest of its inputs poisoned, and all three get the same cuts and events. If p1 and p2 part, q is
   not judged from then on. */
static void checkUnreadSamples(void)
{
    begin("unread-samples");
    H *p1 = ready(44100.0f, 300, 5000), *p2 = ready(44100.0f, 300, 5000), *q = ready(44100.0f, 300, 5000);
    q->poison = 1;
    int compared = 0, parted = 0;
    for (int blk = 0; blk < 12 && !parted && !g_checkFails; ++blk) {
        beginBlock(p1);
        beginBlock(p2);
        beginBlock(q);
        int at = 0;
        while (at < 300 && !parted) {
            int c = rndIn(1, 90);
            if (c > 300 - at) c = 300 - at;
            if (rnd() % 4 == 0) {
                int pin = rndIn(0, p1->nPins - 1), st = rndIn(0, 3);
                event(p1, 0, st, st, pin);
                event(p2, 0, st, st, pin);
                event(q, 0, st, st, pin);
            }
            process(p1, at, c);
            process(p2, at, c);
            process(q, at, c);
            if (!outputsEqual(p1, p2, at, at + c, NULL) || p1->nReps != p2->nReps ||
                memcmp(p1->reps, p2->reps, sizeof(Report) * (size_t)p1->nReps)) { parted = 1; break; }
            /* Only the samples of this call are compared; the rest of the output block still holds
               the previous block's values. */
            if (!outputsEqual(p1, q, at, at + c, NULL)) { failf("block %d call at %d: the poisoned instance wrote other samples", blk, at); break; }
            if (p1->nReps != q->nReps || memcmp(p1->reps, q->reps, sizeof(Report) * (size_t)p1->nReps)) {
                failf("block %d call at %d: the poisoned instance reported otherwise", blk, at);
                break;
            }
            compared++;
            at += c;
        }
        endBlock(p1, 1);
        endBlock(p2, 1);
        endBlock(q, 0);
    }
    destroy(p1);
    destroy(p2);
    destroy(q);
    if (!compared && !g_checkFails) { printf("SKIP unread-samples: two plain instances part at once\n"); g_skipped++; return; }
    printf("  (%d calls compared%s)\n", compared, parted ? ", then the plain instances parted" : "");
    end();
}

/* Instances must not disturb each other. Two are first run one after the other to learn whether
   equal input gives equal output at all; only then are the 24 compared. */
static void checkManyInstances(void)
{
    begin("many-instances");
    H* solo[2];
    for (int k = 0; k < 2; ++k) {
        solo[k] = ready(44100.0f, 256, 0);
        for (int b = 0; b < 4; ++b) runBlock(solo[k], 0);
    }
    int compare = outputsEqual(solo[0], solo[1], 0, 256, NULL);
    destroy(solo[0]);
    destroy(solo[1]);
    H* m[24];
    for (int k = 0; k < 24; ++k) m[k] = ready(44100.0f, 256, 0);
    for (int b = 0; b < 8; ++b) {
        /* Half the instances are closed in the middle of the run, and the survivors must go on as
           before. Memory shared between instances would show here. */
        if (b == 4)
            for (int k = 1; k < 24; k += 2) { destroy(m[k]); m[k] = NULL; }
        for (int k = 0; k < 24; ++k)
            if (m[k]) runBlock(m[k], 0);
        for (int k = 1; k < 24 && compare; ++k)
            if (m[k] && !outputsEqual(m[0], m[k], 0, 256, NULL)) { failf("block %d: instance %d wrote other samples", b, k); compare = 0; }
    }
    for (int k = 0; k < 24; ++k) destroy(m[k]);
    if (!compare && !g_checkFails) {
        flushDeferred();
        printf("SKIP many-instances: two instances run alone part (randomness of their own); 24 ran uncompared\n");
        g_skipped++;
        return;
    }
    end();
}

/* Runs one open instance through many rates and then many block sizes. The checks themselves sit
   in invoke and endBlock: guards, faults on old blocks and finite outputs. */
static void checkRatesAndSizes(H* h)
{
    begin("sample-rates");
    static const float rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    for (unsigned k = 0; k < sizeof rates / sizeof rates[0] + 3; ++k) {
        /* The first 13 rates come from the table and the last 3 are random. The 13 has to follow
           the length of the table. */
        float r = k < 13 ? rates[k] : (float)rndIn(1000, 384000);
        setRate(h, r);
        runBlock(h, 0);
        runBlock(h, 70);
    }
    end();

    begin("buffer-bounds+stale-buffers");
    /* Sizes go up and down, with 1 and 4096 as the extremes. 300 comes twice because new blocks of
       an unchanged size must be picked up too. */
    int sizes[] = {256, 64, 1, 512, 100, 4096, rndIn(1, 4096), rndIn(1, 4096), rndIn(1, 4096), 300, 300};
    for (unsigned k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
        setRate(h, (float)rndIn(8000, 192000));
        setBlock(h, sizes[k]);
        runBlock(h, 0);
        runBlock(h, 70);
        runBlock(h, 1 + (int)(rnd() % 5));
    }
    end();
}

static void checkClocks(void)
{
    begin("report-clocks");
    /* The first start lies 700 samples before 2^24, above which a float can no longer hold every
       whole number; the second lies 700 before the largest signed int. Six blocks of 256 are 1536
       samples, so both limits are crossed in the third block. */
    uint32_t starts[2] = {(1u << 24) - 700u, 0x7FFFFFFFu - 700u};
    for (int k = 0; k < 2; ++k) {
        H* h = ready(44100.0f, 256, starts[k]);
        for (int b = 0; b < 6; ++b) {
            event(h, 0, 2, 2, b % h->nPins);
            runBlock(h, b % 2 ? -1 : 70);
        }
        destroy(h);
    }
    end();
}

/* Covers the unusual orders: Close without any Open, and a second Open while already open, with
   blocks run before and after it. */
static void checkOpenClose(void)
{
    begin("open-close");
    H* h = make();
    if (h) {
        walk(h);
        destroy(h); /* never opened: Close must answer 1 */
    }
    h = ready(44100.0f, 128, 0);
    runBlock(h, 0);
    dispatch(h, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    runBlock(h, 30);
    runBlock(h, 0);
    destroy(h);
    end();
}

/* heap blocks, heaps and reservations held; -1 when not counted here */
static long heldNow(void) { return g_watchAllocs ? g_live : -1; }

/* One full life of one or more instances, in four ways: plain, opened twice, with many size
   changes, and four at once closed in mixed order. The host frees all it allocates in a cycle, so
   what stays counted is the module's. */
static void leakCycle(int kind)
{
    if (kind == 0) {
        H* h = ready(44100.0f, 64, 0);
        runBlock(h, 0);
        destroy(h);
    } else if (kind == 1) {
        H* h = ready(44100.0f, 64, 0);
        runBlock(h, 0);
        dispatch(h, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
        runBlock(h, 20);
        destroy(h);
    } else if (kind == 2) {
        H* h = ready(44100.0f, 64, 0);
        int sizes[] = {64, 65, 66, 67, 68, 69, 70, 4096, 64};
        for (int i = 0; i < 9; ++i) { setBlock(h, sizes[i]); runBlock(h, 0); }
        destroy(h);
    } else {
        H* hs[4];
        for (int i = 0; i < 4; ++i) { hs[i] = ready(44100.0f, 64, 0); runBlock(hs[i], 0); }
        destroy(hs[2]);
        destroy(hs[0]);
        destroy(hs[3]);
        destroy(hs[1]);
    }
}

/* Eight cycles let caches and other one-time allocations settle; the next 24 may then hold nothing
   more. A single block lost per cycle would show as 24 more at the end. */
static void checkLeak(void)
{
    begin("leak");
    if (heldNow() < 0) { printf("SKIP leak: heap not watched on this build\n"); g_skipped++; return; }
    for (int kind = 0; kind < 4; ++kind) {
        long at8 = 0;
        for (int i = 1; i <= 32; ++i) {
            leakCycle(kind);
            if (i == 8) at8 = heldNow();
        }
        long at32 = heldNow();
        if (at32 > at8) failf("way %d: %ld held after 32 cycles, %ld after 8", kind, at32, at8);
    }
    end();
}

/* The long run: many process calls, cut at random, sizes and rates changed
 * between segments, control changes and events between blocks, every fourth
 * block of inputs holding NaN and friends. */
static void longRun(H* h)
{
    int sizes[8] = {256, 64, 1, 1000, rndIn(1, 4096), rndIn(1, 4096), rndIn(1, 4096), rndIn(1, 4096)};
    int calls = 0;
    for (int seg = 0; seg < 8; ++seg) {
        setBlock(h, sizes[seg]);
        setRate(h, (float)rndIn(8000, 192000));
        /* Each of the 8 segments goes on for at least 1300 more calls, with a limit of 4000
           blocks. At size 1 each block is one call, so that takes 1300 blocks. */
        int target = calls + 1300;
        for (int b = 0; calls < target && b < 4000; ++b) {
            int pin = rndIn(0, h->nPins - 1);
            PinDescription* d = &h->d[pin];
            if (isIn(d) && !isAudio(d) && d->datatype == SE_DATATYPE_FLOAT) *(float*)d->variable = (float)rndIn(-10, 1000);
            if (b % 3 == 0) event(h, 0, b % 4, b % 4, pin);
            /* Must be set before beginBlock, which fills the inputs by it. It is cleared after the
               block, so later blocks get ordinary input again. */
            h->special = (b % 4) == 3;
            beginBlock(h);
            int at = 0;
            while (at < h->blockSize) {
                int c = rndIn(1, 90);
                if (c > h->blockSize - at) c = h->blockSize - at;
                process(h, at, c);
                at += c;
                calls++;
            }
            endBlock(h, !h->special);
            h->special = 0;
        }
    }
}

#ifndef _WIN32
/* ------------------------------------------- system calls (Linux only) */
long raw_syscall6(long nr, long a, long b, long c, long d, long e, long f);
/* The addresses of the system call instruction and of the one after it. The filter lets exactly
   this place through. */
extern char raw_syscall_site[], raw_syscall_after[];
/* Loads the number into EAX and the six arguments into EBX, ECX, EDX, ESI, EDI and EBP, as int
   0x80 expects. The four pushed registers and the return address put the first parameter at
   20(%esp). */
__asm__(".text\n.globl raw_syscall6\nraw_syscall6:\n"
        "  pushl %ebp\n  pushl %edi\n  pushl %esi\n  pushl %ebx\n"
        "  movl 20(%esp), %eax\n  movl 24(%esp), %ebx\n  movl 28(%esp), %ecx\n  movl 32(%esp), %edx\n"
        "  movl 36(%esp), %esi\n  movl 40(%esp), %edi\n  movl 44(%esp), %ebp\n"
        ".globl raw_syscall_site\nraw_syscall_site:\n  int $0x80\n"
        ".globl raw_syscall_after\nraw_syscall_after:\n"
        "  popl %ebx\n  popl %esi\n  popl %edi\n  popl %ebp\n  ret\n");

/* Number of the first system call seen in an audio call, or -1 if there was none. */
static volatile int g_audioSyscall = -1;

static void onSigsys(int sig, siginfo_t* si, void* ucv)
{
    (void)sig;
    /* The kernel has not run the trapped call. The handler notes it, then makes it itself from the
       saved registers and puts the result into the saved EAX, so the interrupted code goes on as
       if nothing had happened. */
    ucontext_t* uc = (ucontext_t*)ucv;
    greg_t* g = uc->uc_mcontext.gregs;
    int nr = si->si_syscall;
    /* the heap's own ways of getting and giving back memory are no-allocation's to judge */
    int heap = nr == SYS_brk || nr == SYS_mmap2 || nr == SYS_munmap || nr == SYS_mremap || nr == SYS_mprotect || nr == SYS_madvise;
    if (g_inAudio && !heap && g_audioSyscall < 0) g_audioSyscall = nr;
    /* Has to go through raw_syscall6, whose address the filter allows; any other way would trap
       again inside the handler. */
    g[REG_EAX] = raw_syscall6(nr, g[REG_EBX], g[REG_ECX], g[REG_EDX], g[REG_ESI], g[REG_EDI], g[REG_EBP]);
}

static int installTrap(void)
{
    /* The handler is set before the filter, since a trap without one would kill the process. The
       filter cannot be taken off again. */
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onSigsys;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &sa, NULL);
    /* Each jump falls through to the ALLOW after it on a match and skips it otherwise. The two
       sigreturn calls must pass or the handler could not return, and exit_group so the process can
       end. Then calls from raw_syscall6 pass by their address, and everything else traps. */
    struct sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sigreturn, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, instruction_pointer)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)(uintptr_t)raw_syscall_after, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)(uintptr_t)raw_syscall_site, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof f / sizeof f[0]), f};
    /* Without this flag the kernel lets only privileged processes install a filter. */
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)) return 0;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}
#endif

static void checkAudioPath(void)
{
#ifndef _WIN32
    /* Text still buffered at the fork would be printed by parent and child both. */
    fflush(stdout);
    /* The system call filter stays on for the rest of a process's life, so the run takes place in
       a child. */
    pid_t pid = fork();
    if (pid == 0) {
        g_hostThread = threadId();
        H* h = ready(44100.0f, 256, 0);
        /* One block runs before the counters are cleared, so the measurement begins with an
           instance that is already going. */
        runBlock(h, 0);
        begin("no-allocation+no-system-calls");
        g_audioAllocs = 0;
        g_audioLock = 0;
        if (!installTrap()) { printf("SKIP no-system-calls: no seccomp here\n"); fflush(stdout); _exit(3); }
        longRun(h);
        g_inAudio = 0;
        if (g_audioAllocs) failf("%ld heap allocation(s) in process or event calls", (long)g_audioAllocs);
        if (g_audioLock) failf("called %s in a process or event call", g_audioLockName);
        if (g_audioSyscall >= 0) failf("system call %d in a process or event call", g_audioSyscall);
        destroy(h);
        int failed = g_checkFails != 0;
        end();
        fflush(stdout);
        _exit(failed ? 1 : 0);
    }
    /* The child's counters are lost with it, so the parent adds to its own totals from the exit
       status. A child killed by a signal had no chance to report, so the parent does. */
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) g_passed++;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) g_skipped++;
    else {
        g_failed++;
        if (!WIFEXITED(status)) printf("FAIL no-allocation+no-system-calls: child died with signal %d\n", WTERMSIG(status));
    }
#else
    /* On Windows the same run takes place in this process, without watching system calls. */
    begin("no-allocation");
    H* h = ready(44100.0f, 256, 0);
    runBlock(h, 0);
    g_audioAllocs = 0;
    g_audioLock = 0;
    longRun(h);
    if (g_audioAllocs) failf("%ld heap allocation(s) in process or event calls", (long)g_audioAllocs);
    if (g_audioLock) failf("called %s in a process or event call", g_audioLockName);
    destroy(h);
    end();
#endif
}

#ifdef _WIN32
/* ----------------------------------- Windows: the DLL's heap imports */
static struct Heap { HANDLE h; long blocks; } g_heaps[256];
/* Used entries of g_heaps, the private heaps the module has made. Each one counts its live blocks,
   because destroying a heap frees them all at once. */
static int g_nHeaps;
/* Null for a heap not made through the hook, such as the process heap; its blocks then count in
   g_live only. */
static struct Heap* heapOf(HANDLE h)
{
    for (int i = 0; i < g_nHeaps; ++i)
        if (g_heaps[i].h == h) return &g_heaps[i];
    return NULL;
}
#define NOTE_ALLOC() do { if (g_inAudio) g_audioAllocs++; } while (0)
#define NOTE_LOCK(n) do { if (g_inAudio && !g_audioLock) { g_audioLock = 1; g_audioLockName = n; } } while (0)
/* The module's original functions, taken from its import table by patchImport. The hooks forward
   to these, since the module may use another C runtime than the host, and a block must go back to
   the runtime it came from. */
static void*(__cdecl* r_malloc)(size_t);
static void*(__cdecl* r_calloc)(size_t, size_t);
static void*(__cdecl* r_realloc)(void*, size_t);
static void(__cdecl* r_free)(void*);
static void*(__cdecl* r_amalloc)(size_t, size_t);
static void(__cdecl* r_afree)(void*);
static void* __cdecl h_malloc(size_t n) { NOTE_ALLOC(); void* p = r_malloc(n); if (p) g_live++; return p; }
static void* __cdecl h_calloc(size_t a, size_t b) { NOTE_ALLOC(); void* p = r_calloc(a, b); if (p) g_live++; return p; }
/* Size 0 on an existing block frees it, so the live count drops; a null q makes a new block. */
static void* __cdecl h_realloc(void* q, size_t n) { NOTE_ALLOC(); void* p = r_realloc(q, n); if (!q && p) g_live++; if (q && !n) g_live--; return p; }
static void __cdecl h_free(void* p) { if (p) g_live--; r_free(p); }
/* _aligned_malloc takes the size first and the alignment second, the reverse of memalign. */
static void* __cdecl h_amalloc(size_t n, size_t a) { NOTE_ALLOC(); void* p = r_amalloc(n, a); if (p) g_live++; return p; }
static void __cdecl h_afree(void* p) { if (p) g_live--; r_afree(p); }
static HANDLE WINAPI h_HeapCreate(DWORD o, SIZE_T i, SIZE_T m)
{
    NOTE_ALLOC();
    HANDLE h = HeapCreate(o, i, m);
    /* The heap itself counts as one held item. With 256 heaps in the table, a further one is
       neither tracked nor counted. */
    if (h && g_nHeaps < 256) { g_heaps[g_nHeaps].h = h; g_heaps[g_nHeaps++].blocks = 0; g_live++; }
    return h;
}
static BOOL WINAPI h_HeapDestroy(HANDLE h)
{
    struct Heap* e = heapOf(h);
    /* Takes off the heap and all blocks still in it, then fills the gap with the last entry. So
       entries move, and a pointer from heapOf must not be kept. */
    if (e) { g_live -= 1 + e->blocks; *e = g_heaps[--g_nHeaps]; }
    return HeapDestroy(h);
}
static LPVOID WINAPI h_HeapAlloc(HANDLE h, DWORD f, SIZE_T n)
{
    NOTE_ALLOC();
    void* p = HeapAlloc(h, f, n);
    struct Heap* e = heapOf(h);
    if (p) { g_live++; if (e) e->blocks++; }
    return p;
}
static LPVOID WINAPI h_HeapReAlloc(HANDLE h, DWORD f, LPVOID q, SIZE_T n) { NOTE_ALLOC(); return HeapReAlloc(h, f, q, n); }
static BOOL WINAPI h_HeapFree(HANDLE h, DWORD f, LPVOID p)
{
    struct Heap* e = heapOf(h);
    if (p) { g_live--; if (e) e->blocks--; }
    return HeapFree(h, f, p);
}
static LPVOID WINAPI h_VirtualAlloc(LPVOID a, SIZE_T n, DWORD t, DWORD pr)
{
    NOTE_ALLOC();
    void* p = VirtualAlloc(a, n, t, pr);
    /* Only a new reservation counts as held. Committing pages inside an existing one adds nothing,
       and likewise h_VirtualFree lowers the count only for a release, not for a decommit. */
    if (p && (t & MEM_RESERVE)) g_live++;
    return p;
}
static BOOL WINAPI h_VirtualFree(LPVOID a, SIZE_T n, DWORD t)
{
    BOOL ok = VirtualFree(a, n, t);
    if (ok && (t & MEM_RELEASE)) g_live--;
    return ok;
}
/* These wrappers note the name if an audio call is running, then do the real work, so the module
   behaves as usual. */
static void WINAPI h_EnterCS(LPCRITICAL_SECTION c) { NOTE_LOCK("EnterCriticalSection"); EnterCriticalSection(c); }
static BOOL WINAPI h_TryEnterCS(LPCRITICAL_SECTION c) { NOTE_LOCK("TryEnterCriticalSection"); return TryEnterCriticalSection(c); }
static void WINAPI h_AcqEx(PSRWLOCK l) { NOTE_LOCK("AcquireSRWLockExclusive"); AcquireSRWLockExclusive(l); }
static void WINAPI h_AcqSh(PSRWLOCK l) { NOTE_LOCK("AcquireSRWLockShared"); AcquireSRWLockShared(l); }
static DWORD WINAPI h_Wait(HANDLE x, DWORD ms) { NOTE_LOCK("WaitForSingleObject"); return WaitForSingleObject(x, ms); }
static DWORD WINAPI h_WaitEx(HANDLE x, DWORD ms, BOOL a) { NOTE_LOCK("WaitForSingleObjectEx"); return WaitForSingleObjectEx(x, ms, a); }
static DWORD WINAPI h_WaitM(DWORD n, const HANDLE* x, BOOL all, DWORD ms) { NOTE_LOCK("WaitForMultipleObjects"); return WaitForMultipleObjects(n, x, all, ms); }
static void WINAPI h_Sleep(DWORD ms) { NOTE_LOCK("Sleep"); Sleep(ms); }
static DWORD WINAPI h_SleepEx(DWORD ms, BOOL a) { NOTE_LOCK("SleepEx"); return SleepEx(ms, a); }
static BOOL WINAPI h_Switch(void) { NOTE_LOCK("SwitchToThread"); return SwitchToThread(); }

/* Redirects one imported function of a loaded 32-bit module by overwriting its slot in the import
   address table, and returns how many slots were changed. Only this module's calls are affected;
   the host's own go on as before. */
static int patchImport(HMODULE mod, const char* name, void* repl, void** orig)
{
    BYTE* base = (BYTE*)mod;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int n = 0;
    if (!dir.VirtualAddress) return 0;
    for (IMAGE_IMPORT_DESCRIPTOR* imp = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress); imp->Name; ++imp) {
        /* Two parallel tables: one still holds the names, the other the addresses the loader
           filled in. A module may lack the first, and then the second is used for both. */
        IMAGE_THUNK_DATA* oft = (IMAGE_THUNK_DATA*)(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        IMAGE_THUNK_DATA* ft = (IMAGE_THUNK_DATA*)(base + imp->FirstThunk);
        for (; oft->u1.AddressOfData; ++oft, ++ft) {
            /* An import by ordinal has no name to compare. */
            if (IMAGE_SNAP_BY_ORDINAL(oft->u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME* ibn = (IMAGE_IMPORT_BY_NAME*)(base + oft->u1.AddressOfData);
            if (strcmp((const char*)ibn->Name, name)) continue;
            DWORD old;
            /* The table may be read-only after loading, so the slot is opened for the write and
               its old protection put back. The original address is saved first, and only once. */
            VirtualProtect(&ft->u1.Function, 4, PAGE_READWRITE, &old);
            if (orig && !*orig) *orig = (void*)ft->u1.Function;
            ft->u1.Function = (DWORD)(uintptr_t)repl;
            VirtualProtect(&ft->u1.Function, 4, old, &old);
            n++;
        }
    }
    return n;
}

/* Returns the number of heap imports found. Lock and wait hooks are not part of it: with a result
   of 0 main treats the allocation counters as meaningless and the leak check is skipped. */
static int hookImports(HMODULE mod)
{
    int heapImports = 0;
    heapImports += patchImport(mod, "malloc", (void*)h_malloc, (void**)&r_malloc);
    heapImports += patchImport(mod, "calloc", (void*)h_calloc, (void**)&r_calloc);
    heapImports += patchImport(mod, "realloc", (void*)h_realloc, (void**)&r_realloc);
    heapImports += patchImport(mod, "free", (void*)h_free, (void**)&r_free);
    heapImports += patchImport(mod, "_aligned_malloc", (void*)h_amalloc, (void**)&r_amalloc);
    heapImports += patchImport(mod, "_aligned_free", (void*)h_afree, (void**)&r_afree);
    heapImports += patchImport(mod, "HeapCreate", (void*)h_HeapCreate, NULL);
    heapImports += patchImport(mod, "HeapDestroy", (void*)h_HeapDestroy, NULL);
    heapImports += patchImport(mod, "HeapAlloc", (void*)h_HeapAlloc, NULL);
    heapImports += patchImport(mod, "HeapReAlloc", (void*)h_HeapReAlloc, NULL);
    heapImports += patchImport(mod, "HeapFree", (void*)h_HeapFree, NULL);
    heapImports += patchImport(mod, "VirtualAlloc", (void*)h_VirtualAlloc, NULL);
    heapImports += patchImport(mod, "VirtualFree", (void*)h_VirtualFree, NULL);
    patchImport(mod, "EnterCriticalSection", (void*)h_EnterCS, NULL);
    patchImport(mod, "TryEnterCriticalSection", (void*)h_TryEnterCS, NULL);
    patchImport(mod, "AcquireSRWLockExclusive", (void*)h_AcqEx, NULL);
    patchImport(mod, "AcquireSRWLockShared", (void*)h_AcqSh, NULL);
    patchImport(mod, "WaitForSingleObject", (void*)h_Wait, NULL);
    patchImport(mod, "WaitForSingleObjectEx", (void*)h_WaitEx, NULL);
    patchImport(mod, "WaitForMultipleObjects", (void*)h_WaitM, NULL);
    patchImport(mod, "Sleep", (void*)h_Sleep, NULL);
    patchImport(mod, "SleepEx", (void*)h_SleepEx, NULL);
    patchImport(mod, "SwitchToThread", (void*)h_Switch, NULL);
    return heapImports;
}

static LONG WINAPI onCrash(EXCEPTION_POINTERS* e)
{
    /* Faults provoked on purpose end here as well: a write to a read-only input, a touch of a
       replaced block or of a kept event record. */
    printf("FAIL %s: crashed with exception 0x%08lX in %s\n", g_check, (unsigned long)e->ExceptionRecord->ExceptionCode, g_callName);
    fflush(stdout);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}
#else
static void onCrash(int sig)
{
    /* Formats into a stack buffer and uses write, so stdio, which may be in the middle of
       something when the signal arrives, is left alone. A fault on a protected page arrives here
       too. */
    char msg[200];
    int n = snprintf(msg, sizeof msg, "FAIL %s: crashed with signal %d in %s\n", g_check, sig, g_callName);
    (void)!write(1, msg, (size_t)n);
    _exit(3);
}
#endif

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: correct_host MODULE [--seed S]\n");
        return 2;
    }
    /* The lowest bit is forced on, so --seed 12 runs as 13. The printed seed is the one in use,
       and giving it again repeats the same random choices. */
    for (int i = 2; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--seed")) g_rng = (uint32_t)strtoul(argv[i + 1], NULL, 10) | 1u;
    /* Line buffering keeps results coming out as they are made, even into a pipe. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("seed %u\n", g_rng);
    g_hostThread = threadId();
#ifdef _WIN32
    /* Set before the library is loaded, so that a crash in its start-up code is reported too; the
       error mode keeps Windows from opening a dialog that would hold up the run. */
    SetUnhandledExceptionFilter(onCrash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#else
    signal(SIGSEGV, onCrash);
    signal(SIGBUS, onCrash);
    signal(SIGILL, onCrash);
    signal(SIGFPE, onCrash);
    /* The malloc family above is part of the program, so the counters always work on this build. */
    g_watchAllocs = 1;
#endif

    begin("exports");
    Fps f;
    fpsGet(&f);
#ifdef _WIN32
    HMODULE lib = LoadLibraryA(argv[1]);
    fpsCompare(&f, "loading the library");
    if (!lib) { failf("LoadLibrary failed (%lu)", (unsigned long)GetLastError()); end(); return 1; }
    g_getProps = (GetModulePropertiesFunction)(void*)GetProcAddress(lib, "getModuleProperties");
    g_make = (MakeModuleFunction)(void*)GetProcAddress(lib, "makeModule");
    /* Done before the module's first exported function is called. What it allocated while loading
       is not counted. */
    g_watchAllocs = hookImports(lib) > 0;
#else
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    fpsCompare(&f, "loading the library");
    if (!lib) { failf("%s", dlerror()); end(); return 1; }
    g_getProps = (GetModulePropertiesFunction)dlsym(lib, "getModuleProperties");
    g_make = (MakeModuleFunction)dlsym(lib, "makeModule");
#endif
    if (!g_getProps || !g_make) { failf("missing export(s)"); end(); return 1; }
    end();

    checkIdentity();

    /* This first instance is set up by hand below and not with ready, because some checks need it
       in the states before the walk and before Open. */
    begin("record-constants+make-module-quiet");
    H* h = make();
    end();
    if (!h) return 1;

    begin("unknown-opcodes");
    unknownOpcodes(h, "before the walk");
    if (!walk(h)) { end(); return 1; }
    unknownOpcodes(h, "before Open");
    end();

    checkWalk(h);

    begin("drive (requests, reports, process entry, inputs, fp state, calling convention, events)");
    /* The same steps as in ready. A second instance is then opened beside it, so the drive runs
       with another one alive. */
    allocBlocks(h, 64);
    storeDefaults(h);
    setRate(h, (float)rndIn(8000, 192000));
    dispatch(h, SE_DISPATCH_SET_BLOCK_SIZE, 0, 64, NULL, 0.0f);
    h->everOpened = h->opened = 1;
    dispatch(h, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    H* h2 = ready(44100.0f, 64, 0);
    checkProcessInfo(h, h2);
    unknownOpcodes(h, "after Open");
    drive(h);
    checkProcessInfo(h, h2);
    runBlock(h2, 33);
    /* both left open and idle, watched for requests from elsewhere */
    sleepMs(100);
    end();

    checkZeroCounts(h);
    checkRatesAndSizes(h);
    /* The checks after this point make and close their own instances. */
    destroy(h2);
    destroy(h);

    checkOpenClose();
    checkClocks();
    checkRandomSplits();
    checkUnreadSamples();
    checkManyInstances();
    checkLeak();
    checkAudioPath();

    /* Runs last on purpose: the instances that handed these pointers over are closed by now, and
       the texts must still read the same. The library itself is still loaded. */
    begin("stable-texts");
    for (int i = 0; i < g_nTexts; ++i)
        if (strcmp(g_texts[i], g_textCopies[i])) failf("text \"%s\" became \"%s\"", g_textCopies[i], g_texts[i]);
    end();

    if (g_sleeps) printf("  (the module asked to sleep %ld times)\n", g_sleeps);
    printf("%d passed%s, %d failed, %d skipped\n", g_passed, g_warned ? " (some with a warning)" : "", g_failed, g_skipped);
    /* A skipped check or a warning leaves the exit code at 0; only failures make it 1. */
    return g_failed ? 1 : 0;
}
