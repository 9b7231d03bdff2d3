/*
 * A small host for one module library. It loads the library, walks the
 * identity, makes instances and drives them through the paths a host of
 * this ABI takes, checking every answer and request on the way.
 *
 *   correct_host MODULE [seed]
 *
 * Prints one line per finding (FAIL or WARN) and a final
 * "RESULT pass|fail <fails> <warns>" line; exits 0 when nothing failed.
 */
#if !defined(_WIN32)
#define _GNU_SOURCE 1
#endif
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
/* 32-bit Windows puts an underscore before C symbol names in assembly and Linux does not, so the
   thunk below spells its names through this macro to link on both. */
#define SYM(x) "_" #x
#else
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#define SYM(x) #x
#endif

/* ------------------------------------------------------------------ */
/* findings */

static int g_fails, g_warns;
static const char* g_phase = "start";

/* Prints the first 40 findings only but goes on counting, so the RESULT line still gives the full
   number. The flush after each line keeps earlier findings visible when a later call brings the
   process down. */
static void fail(const char* fmt, ...)
{
    va_list ap;
    if (g_fails >= 40) { ++g_fails; return; }
    va_start(ap, fmt);
    printf("FAIL [%s] ", g_phase);
    vprintf(fmt, ap);
    printf("\n");
    fflush(stdout);
    va_end(ap);
    ++g_fails;
}

/* Same scheme as fail with a limit of 20. Warnings are counted in the RESULT line but do not
   affect the exit status. */
static void warn(const char* fmt, ...)
{
    va_list ap;
    if (g_warns >= 20) { ++g_warns; return; }
    va_start(ap, fmt);
    printf("WARN [%s] ", g_phase);
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    ++g_warns;
}

/* ------------------------------------------------------------------ */
/* random numbers of the run */

static uint32_t g_rng = 1;
/* A xorshift generator: the same seed repeats the same run. A state of 0 would stay 0 for good,
   which is why main sets the lowest bit of any seed it is given. */
static uint32_t rnd(void)
{
    g_rng ^= g_rng << 13;
    g_rng ^= g_rng >> 17;
    g_rng ^= g_rng << 5;
    return g_rng;
}
/* Both ends are included: rnd_in(1, 70) takes a remainder of 0 to 69 and adds 1. hi must not lie
   below lo; hi == lo - 1 would divide by zero. */
static int rnd_in(int lo, int hi) { return lo + (int)(rnd() % (uint32_t)(hi - lo + 1)); }

/* ------------------------------------------------------------------ */
/* platform: pages, library, threads */

static void* page_alloc(size_t n)
{
#if defined(_WIN32)
    /* Fresh pages read as zero on both platforms, and both branches answer NULL on failure, since
       mmap's own failure value is turned into NULL. */
    return VirtualAlloc(NULL, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? NULL : p;
#endif
}
/* p must be the start of a mapping from page_alloc. MEM_RELEASE demands a size of 0 and gives back
   the whole reservation, while munmap needs the length, so callers have to keep n. */
static void page_free(void* p, size_t n)
{
#if defined(_WIN32)
    (void)n;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, n);
#endif
}
/* mode: 0 none, 1 read, 2 read/write */
static void page_protect(void* p, size_t n, int mode)
{
#if defined(_WIN32)
    /* VirtualProtect fails without a place to store the old protection, even though nobody reads
       it. */
    DWORD old;
    VirtualProtect(p, n, mode == 2 ? PAGE_READWRITE : mode == 1 ? PAGE_READONLY : PAGE_NOACCESS, &old);
#else
    mprotect(p, n, mode == 2 ? PROT_READ | PROT_WRITE : mode == 1 ? PROT_READ : PROT_NONE);
#endif
}
static unsigned long thread_id(void)
{
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return (unsigned long)pthread_self();
#endif
}

/* ------------------------------------------------------------------ */
/* heap and lock watching (Linux: the host's own definitions win over the
 * C library's for every caller in the process) */

#if !defined(_WIN32)
static __thread int t_audio;     /* this thread is inside a process or event call */

/* t_audio is set per thread, so these two count only what the thread making a process or event
   call does itself. They add up over the whole run, and main reports them once at the end. */
static long g_audio_allocs, g_audio_locks;
static const char* g_audio_lock_name;
static volatile long g_live_blocks;
/* glibc's own entry points. Forwarding to them keeps the replacements below from calling
   themselves, and avoids a dlsym lookup inside malloc, which could itself allocate. */
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);
static void note_alloc(void) { if (t_audio) ++g_audio_allocs; }
void* malloc(size_t n) { note_alloc(); void* p = __libc_malloc(n); if (p) __sync_fetch_and_add(&g_live_blocks, 1); return p; }
void* calloc(size_t a, size_t b) { note_alloc(); void* p = __libc_calloc(a, b); if (p) __sync_fetch_and_add(&g_live_blocks, 1); return p; }
/* The live count moves only when realloc acts as malloc (null block) or as free (size 0 and a null
   answer). Growing or moving a block leaves one block live, and a failed call with a non-zero size
   leaves the old block in place. */
void* realloc(void* o, size_t n)
{
    note_alloc();
    void* p = __libc_realloc(o, n);
    if (!o && p) __sync_fetch_and_add(&g_live_blocks, 1);
    if (o && !n && !p) __sync_fetch_and_sub(&g_live_blocks, 1);
    return p;
}
/* free(NULL) is not counted at all. Any other free during a process or event call counts as a heap
   call just like an allocation, and both end up in g_audio_allocs. */
void free(void* p) { if (p) { __sync_fetch_and_sub(&g_live_blocks, 1); if (t_audio) ++g_audio_allocs; } __libc_free(p); }
void* memalign(size_t a, size_t n) { note_alloc(); void* p = __libc_memalign(a, n); if (p) __sync_fetch_and_add(&g_live_blocks, 1); return p; }
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
/* Goes through memalign, so the block is counted once. On failure it answers 12, which is ENOMEM
   on Linux, and leaves *out as it was. */
int posix_memalign(void** out, size_t a, size_t n) { void* p = memalign(a, n); if (!p) return 12; *out = p; return 0; }

/* Defines a function under a library function's own name, so calls from the loaded module arrive
   here first. It notes the call when the thread is inside process or event, then forwards to the
   next definition, looked up once and kept in a static. g_audio_lock_name holds only the latest
   offender. */
#define WATCH(ret, name, params, args)                                          \
    ret name params                                                             \
    {                                                                           \
        static ret(*real) params;                                               \
        if (t_audio) { ++g_audio_locks; g_audio_lock_name = #name; }            \
        if (!real) real = (ret(*) params)dlsym(RTLD_NEXT, #name);               \
        return real args;                                                       \
    }
#include <semaphore.h>
#include <time.h>
/* The host uses some of these itself, as count_maps does with fopen, but with t_audio at 0, so its
   own calls pass through uncounted. */
WATCH(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
WATCH(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
WATCH(int, sem_wait, (sem_t * s), (s))
WATCH(int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
WATCH(int, usleep, (useconds_t u), (u))
WATCH(unsigned, sleep, (unsigned s), (s))
WATCH(int, sched_yield, (void), ())
WATCH(FILE*, fopen, (const char* a, const char* b), (a, b))
#else
static int t_audio __attribute__((unused));
#endif

/* ------------------------------------------------------------------ */
/* the calling thunk: known values in EBX, ESI and EDI, the stack put
 * `shift` bytes below a 16-byte boundary at the call, registers and the
 * direction flag checked afterwards.
 *   int host_thunk(void* fn, int a0..a5, int shift)            */

extern int host_thunk(void* fn, int a0, int a1, int a2, int a3, int a4, int a5, int shift);
/* Not static, because the assembly below refers to it by its symbol name. */
int g_thunk_bad; /* bit 1: a register changed; bit 2: DF set */
/* The frame holds fn at 8(%ebp), a0 to a5 at 12 to 32 and shift at 36. After rounding ESP down to
   16, the 8 bytes subtracted and the 24 bytes of arguments make 32, so the call happens exactly
   `shift` bytes below a boundary. ESP is reloaded from EBP afterwards, so it does not matter
   whether fn pops its arguments. Nothing after the call touches EAX, which carries fn's answer
   back. A direction flag left set is cleared, because compiled C code relies on it being clear. */
__asm__(".text\n"
        ".globl " SYM(host_thunk) "\n" SYM(host_thunk) ":\n"
        "  push %ebp\n  mov %esp, %ebp\n  push %ebx\n  push %esi\n  push %edi\n"
        "  mov 8(%ebp), %eax\n  mov 36(%ebp), %ecx\n"
        "  and $-16, %esp\n  sub $8, %esp\n  sub %ecx, %esp\n"
        "  pushl 32(%ebp)\n  pushl 28(%ebp)\n  pushl 24(%ebp)\n  pushl 20(%ebp)\n  pushl 16(%ebp)\n  pushl 12(%ebp)\n"
        "  mov $0x11335577, %ebx\n  mov $0x22446688, %esi\n  mov $0x3355aa99, %edi\n"
        "  call *%eax\n"
        "  cmp $0x11335577, %ebx\n  jne 1f\n  cmp $0x22446688, %esi\n  jne 1f\n  cmp $0x3355aa99, %edi\n  jne 1f\n"
        "  jmp 2f\n1:\n  orl $1, " SYM(g_thunk_bad) "\n2:\n"
        "  pushf\n  testl $0x400, (%esp)\n  jz 3f\n  orl $2, " SYM(g_thunk_bad) "\n  cld\n3:\n  add $4, %esp\n"
        "  lea -12(%ebp), %esp\n  pop %edi\n  pop %esi\n  pop %ebx\n  pop %ebp\n  ret\n");

static int g_shift_cycle __attribute__((unused));
/* 32-bit Windows code may count on only 4-byte stack alignment at a call, so there successive
   calls go through all four offsets within 16 bytes. On Linux the i386 convention keeps 16-byte
   alignment, so the shift stays 0. */
static int next_shift(void)
{
#if defined(_WIN32)
    static const int s[4] = {0, 4, 8, 12};
    return s[(g_shift_cycle++) & 3];
#else
    return 0;
#endif
}
/* A float argument takes one 4-byte stack slot in 32-bit calls, so its bits can travel through one
   of the thunk's int parameters and be read as a float on the other side. */
static int fbits(float f)
{
    int i;
    memcpy(&i, &f, 4);
    return i;
}

/* ------------------------------------------------------------------ */
/* floating-point state */

typedef struct Fp {
    unsigned mxcsr;
    unsigned short cw, tag;
} Fp;
/* fnstenv also masks the x87 exceptions, so fldenv puts the environment straight back. In the
   28-byte layout the control word is at byte 0 and the tag word at byte 8; a tag of 0xFFFF means
   all eight registers are empty. The low six bits of MXCSR are dropped because they are sticky
   exception flags that ordinary arithmetic sets. */
static void fp_get(Fp* f)
{
    unsigned m;
    unsigned char env[28];
    __asm__ volatile("stmxcsr %0" : "=m"(m));
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(env));
    f->mxcsr = m & ~0x3Fu;
    memcpy(&f->cw, env, 2);
    memcpy(&f->tag, env + 8, 2);
}

/* ------------------------------------------------------------------ */
/* instances */

#define GUARD 16
/* Read as a float this pattern is a NaN, so it is copied and compared as an integer word; passing
   it through a float register could change its bits. */
#define CANARY 0x7FA5A5A5u
#define MAXPINS 4096

typedef struct Buf {
    /* Points into one of the instance's arenas and is not a mapping of its own, so it must not be
       freed by itself. Null marks a pin without an audio block. */
    void* map;
    size_t bytes;
    float* data; /* GUARD samples after map start */
    int size;
} Buf;

typedef struct Pin {
    PinDescription d;
    int table; /* index in the pin table, -1 without a record */
    Buf buf;   /* audio pins */
} Pin;

typedef struct Arena {
    void* map;
    size_t bytes;
} Arena;

typedef struct Inst {
    InstanceRecord* rec;
    /* Copy of the record taken right after makeModule; end compares the fixed fields with it after
       each call that is not a Close. */
    InstanceRecord snap;
    /* The process entry the host calls. It follows rec->process only when the module announced the
       change during the same call. */
    ProcessFunction proc;
    Pin* pins;
    int npins, ntable;
    int* table_to_pin;
    /* opened permits requests that are reported as failures before Open. sleeping makes process
       skip the instance until the next event. pfc is cleared at the start of each call and set
       when ProcessFunctionChanged arrives in it. */
    int opened, sleeping, pfc;
    int block;
    float rate;
    uint32_t clock; /* clock of the current block's first sample */
    int pos;        /* samples of the current block already run */
    unsigned char* reported; /* per table pin: reported in this block */
    unsigned char* varsnap;
    int closed;
    /* Index 0 holds the input blocks and index 1 the output blocks. stale keeps the previous pair
       mapped but inaccessible after a block-size change. */
    Arena arena[2], stale[2];
} Inst;

static GetModulePropertiesFunction g_props;
static MakeModuleFunction g_make;
static unsigned long g_host_thread;
static Inst* g_cur;
static int g_kind; /* 0 none, 1 dispatch, 2 process, 3 event, 4 make */
static uint32_t g_call_clock;
static int g_call_count;
static int g_make_requests;
static long g_n_process, g_n_events, g_n_reports, g_n_sleeps, g_n_pfc, g_n_compared;
static char* g_event_pages; /* 16 pages, one per event in turn */
static int g_event_turn;

static int SE_CALL host_callback(InstanceRecord* r, int op, int index, int value, void* ptr, float opt);

/* Bytes the host owns in a pin's variable. 0 marks an unknown type, which walk reports and the
   snapshot below then skips, as it copies no bytes. */
static int var_width(int type)
{
    switch (type) {
    case SE_DATATYPE_CHOICE: return 2;
    case SE_DATATYPE_BYTE: return 1;
    case SE_DATATYPE_INT: case SE_DATATYPE_FLOAT: case SE_DATATYPE_AUDIO: return 4;
    default: return 0;
    }
}

/* Each pin has a 4-byte slot whatever its width, so check_inputs finds the same offsets. For an
   audio pin the variable is the 4-byte buffer pointer, so a module that redirects its input
   pointer is noticed as well. During the walk npins is still 0 and nothing is copied. */
static void snap_inputs(Inst* in)
{
    int off = 0;
    for (int i = 0; i < in->npins; ++i) {
        int w = var_width(in->pins[i].d.datatype);
        if (in->pins[i].d.direction == SE_PIN_IN) memcpy(in->varsnap + off, in->pins[i].d.variable, (size_t)w);
        off += 4;
    }
}
static void check_inputs(Inst* in, const char* call)
{
    int off = 0;
    for (int i = 0; i < in->npins; ++i) {
        int w = var_width(in->pins[i].d.datatype);
        if (in->pins[i].d.direction == SE_PIN_IN && memcmp(in->varsnap + off, in->pins[i].d.variable, (size_t)w) != 0)
            fail("%s wrote the variable of input pin %d", call, i);
        off += 4;
    }
}

/* all audio blocks of an instance come from two mappings, one for its
 * inputs (readable only during calls) and one for its outputs */
static void buffers_make(Inst* in, int size)
{
    /* Room for the samples and both guards, rounded up to 64 bytes: size 1 needs 33 * 4 = 132
       bytes and gets 192. The front guard is 64 bytes itself and the arena starts on a page, so
       each block's data begins on a 64-byte boundary. */
    size_t stride = (((size_t)(size + 2 * GUARD) * 4) + 63) & ~(size_t)63;
    int counts[2] = {0, 0};
    for (int i = 0; i < in->npins; ++i)
        if (in->pins[i].d.datatype == SE_DATATYPE_AUDIO) ++counts[in->pins[i].d.direction == SE_PIN_IN ? 0 : 1];
    for (int k = 0; k < 2; ++k) {
        in->arena[k].bytes = (stride * (size_t)counts[k] + 4095) & ~(size_t)4095;
        /* An instance with no audio pin in one direction still gets a page, because a mapping of
           zero bytes would be refused. */
        if (!in->arena[k].bytes) in->arena[k].bytes = 4096;
        in->arena[k].map = page_alloc(in->arena[k].bytes);
    }
    int used[2] = {0, 0};
    for (int i = 0; i < in->npins; ++i) {
        Pin* p = &in->pins[i];
        if (p->d.datatype != SE_DATATYPE_AUDIO) continue;
        int k = p->d.direction == SE_PIN_IN ? 0 : 1;
        Buf* b = &p->buf;
        b->map = (char*)in->arena[k].map + stride * (size_t)used[k]++;
        b->bytes = stride;
        b->size = size;
        b->data = (float*)b->map + GUARD;
        /* The guards go directly before the first and directly after the last sample of the
           current size, so a write even one sample out of range lands in one of them. The rounding
           bytes behind the back guard are not checked. */
        uint32_t c = CANARY;
        for (int g = 0; g < GUARD; ++g) {
            memcpy(b->data - GUARD + g, &c, 4);
            memcpy(b->data + size + g, &c, 4);
        }
        memset(b->data, 0, (size_t)size * 4);
        *(float**)p->d.variable = b->data;
    }
}
/* Takes an array of two. The pointers are cleared, so dropping the same pair again does nothing. */
static void buffers_drop(Arena* a)
{
    for (int k = 0; k < 2; ++k) {
        if (a[k].map) page_free(a[k].map, a[k].bytes);
        a[k].map = NULL;
    }
}
/* A damaged guard word is reported and then restored, so one stray write is not reported again
   after each later call. When both guards are damaged at the same index, the message names the
   front one. */
static void check_guards(Inst* in, const char* call)
{
    for (int i = 0; i < in->npins; ++i) {
        Buf* b = &in->pins[i].buf;
        if (!b->map) continue;
        for (int k = 0; k < GUARD; ++k) {
            uint32_t u, v;
            memcpy(&u, b->data - GUARD + k, 4);
            memcpy(&v, b->data + b->size + k, 4);
            if (u != CANARY || v != CANARY) {
                fail("%s wrote the %s guard of pin %d (block %d)", call, u != CANARY ? "front" : "back", i, b->size);
                uint32_t c = CANARY;
                memcpy(b->data - GUARD + k, &c, 4);
                memcpy(b->data + b->size + k, &c, 4);
            }
        }
    }
}

/* Covers the input arena only; the outputs stay writable throughout. Before the buffers exist
   there is no map and nothing happens. */
static void protect_inputs(Inst* in, int mode)
{
    if (in->arena[0].map) page_protect(in->arena[0].map, in->arena[0].bytes, mode);
}

static Fp g_fp_before;
/* Prepares the checks that end makes and must be paired with it. The inputs become read-only, so a
   module that writes one faults, and the crash handler names the call. t_audio is raised only
   after the host's own preparations, so none of them counts against the module. */
static void begin(Inst* in, int kind, uint32_t clock, int count)
{
    g_cur = in;
    g_kind = kind;
    g_call_clock = clock;
    g_call_count = count;
    in->pfc = 0;
    snap_inputs(in);
    protect_inputs(in, 1);
    g_thunk_bad = 0;
#if !defined(_WIN32)
    t_audio = kind == 2 || kind == 3;
#endif
    fp_get(&g_fp_before);
}

/* The floating-point state is read before anything else can disturb it, and t_audio is lowered
   before the first fail, since printing may allocate. */
static void end(Inst* in, const char* call, int closing)
{
    Fp after;
    fp_get(&after);
#if !defined(_WIN32)
    t_audio = 0;
#endif
    g_cur = NULL;
    g_kind = 0;
    if (after.mxcsr != g_fp_before.mxcsr) fail("%s left MXCSR %08x (was %08x)", call, after.mxcsr, g_fp_before.mxcsr);
    if (after.cw != g_fp_before.cw) fail("%s left the x87 control word %04x (was %04x)", call, after.cw, g_fp_before.cw);
    if (after.tag != 0xFFFF) fail("%s left values on the x87 stack (tag %04x)", call, after.tag);
    if (g_thunk_bad & 1) fail("%s did not keep EBX/ESI/EDI", call);
    if (g_thunk_bad & 2) fail("%s returned with the direction flag set", call);
    /* After Close the record and the pin variables may be gone, so neither is read again. The
       inputs are left read-only; do_close unmaps them next. */
    if (closing) return;
    protect_inputs(in, 2);
    InstanceRecord* r = in->rec;
    /* sampleRate and blockSize are left out because dispatch calls are meant to set them, and
       process has its own rule below. */
    if (r->magic != in->snap.magic || r->version != in->snap.version || r->hostData != in->snap.hostData || r->object != in->snap.object ||
        r->dispatch != in->snap.dispatch || r->event != in->snap.event || r->reserved16 != 0 || r->reserved32[0] || r->reserved32[1] ||
        r->reserved32[2] || r->reserved32[3])
        fail("%s changed the record's fixed fields", call);
    /* A new process entry is adopted only if the request came during this very call. Otherwise the
       host keeps calling the old entry, and the mismatch is reported again after later calls. */
    if (r->process != in->proc) {
        if (!in->pfc) fail("%s changed the process entry without ProcessFunctionChanged", call);
        else if (!r->process) fail("%s installed a null process entry", call);
        else in->proc = r->process;
    }
    check_inputs(in, call);
    check_guards(in, call);
}

/* Runs one opcode under the begin/end checks and returns the module's answer. The call counts as
   happening at the first sample not yet run, so that is the only clock a status report from inside
   it may carry. */
static int dispatch(Inst* in, int op, int index, int value, void* ptr, float opt)
{
    char name[64];
    snprintf(name, sizeof name, "dispatch %d", op);
    begin(in, 1, in->clock + (uint32_t)in->pos, 0);
    int r = host_thunk((void*)in->rec->dispatch, (int)(intptr_t)in->rec, op, index, value, (int)(intptr_t)ptr, fbits(opt), next_shift());
    end(in, name, op == SE_DISPATCH_CLOSE);
    return r;
}

static void event(Inst* in, int type, int value, int value2, int extra)
{
    /* The record lies at the very end of its page, so reading past it runs into a page that is
       closed or not mapped. With 16 pages in turn, a pointer kept from one event goes on faulting
       until the page comes round again. */
    char* page = g_event_pages + 4096 * (g_event_turn++ & 15);
    page_protect(page, 4096, 2);
    HostEvent* e = (HostEvent*)(page + 4096 - sizeof(HostEvent));
    e->clock = (int32_t)(in->clock + (uint32_t)in->pos);
    e->type = type;
    e->value = value;
    e->value2 = value2;
    e->extra = extra;
    /* An event wakes the instance. This is done before the call, so a Sleep request made from
       inside the event still holds afterwards. */
    in->sleeping = 0;
    ++g_n_events;
    begin(in, 3, in->clock + (uint32_t)in->pos, 0);
    host_thunk((void*)in->rec->event, (int)(intptr_t)in->rec->object, (int)(intptr_t)e, 0, 0, 0, 0, next_shift());
    end(in, "event", 0);
    page_protect(page, 4096, 0); /* a kept pointer faults */
}

/* A sleeping instance is not called, and its output blocks keep what they held. The call's clock
   is that of sample `offset`, so each piece of a cut block has its own permitted range for status
   reports. */
static void process(Inst* in, int offset, int count)
{
    if (in->sleeping) return;
    ++g_n_process;
    begin(in, 2, in->clock + (uint32_t)offset, count);
    host_thunk((void*)in->proc, (int)(intptr_t)in->rec->object, offset, count, 0, 0, 0, next_shift());
    end(in, "process", 0);
}

/* ------------------------------------------------------------------ */
/* the callback */

static int SE_CALL host_callback(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    /* The flags are read first, since they show the state the module left at the moment of its
       request. */
    int df;
    __asm__ volatile("pushf\n\tpop %0" : "=r"(df));
    if (df & 0x400) fail("request %d made with the direction flag set", op);
    /* Answered before any of the shared call state is used, because that state belongs to the host
       thread. */
    if (thread_id() != g_host_thread) { fail("request %d from a thread of the module's own", op); return 0; }
    /* While makeModule runs, the host does not know the new record yet, so requests are only
       counted, and make reports them. */
    if (g_kind == 4) { ++g_make_requests; return 0; }
    Inst* in = g_cur;
    if (!in || in->rec != r) { fail("request %d names an instance no call is running in", op); return 0; }
    if (opt != 0.0f) fail("request %d carries opt %g", op, opt);
    if (!in->opened && (op == 3 || op == 7 || op == 8 || op == 14)) fail("request %d before Open", op);
    uint32_t now = g_call_clock;
    switch (op) {
    case SE_REQUEST_SET_PIN_STATUS: {
        /* For this request the clock travels in the pointer argument. */
        uint32_t clk = (uint32_t)(intptr_t)ptr;
        if (index < 0 || index >= in->ntable) { fail("SetPinStatus names pin %d of %d", index, in->ntable); return 0; }
        if (value < 0 || value > 2) fail("SetPinStatus pin %d with status %d", index, value);
        if (in->pins[in->table_to_pin[index]].d.direction != SE_PIN_OUT) warn("SetPinStatus names input pin %d", index);
        if (g_kind == 2) {
            /* The unsigned difference checks both ends at once and survives a wrap: with now =
               0xFFFFFFFE and 4 samples, clock 1 gives 3 and passes, while a clock one before now
               gives 0xFFFFFFFF and fails. In a call of 0 samples any report fails. */
            if (clk - now >= (uint32_t)g_call_count) fail("SetPinStatus pin %d at clock %u, call covers %u..%u", index, clk, now, now + g_call_count - 1);
        } else if (clk != now) {
            fail("SetPinStatus pin %d at clock %u from a %s at clock %u", index, clk, g_kind == 3 ? "event" : "dispatch", now);
        }
        in->reported[index] = 1;
        ++g_n_reports;
        return 0;
    }
    case SE_REQUEST_GET_SAMPLE_CLOCK: return (int)now;
    case SE_REQUEST_GET_PIN_BUFFER:
        if (index < 0 || index >= in->ntable) return 0;
        /* The address is returned as an int, which works only in a 32-bit build. A pin that is not
           audio has no block and gives 0. */
        return (int)(intptr_t)in->pins[in->table_to_pin[index]].buf.data;
    case SE_REQUEST_GET_BUFFER_START_CLOCK: return (int)in->clock;
    /* Takes effect at the next process call; the current one runs to its end. */
    case SE_REQUEST_SLEEP: in->sleeping = 1; ++g_n_sleeps; return 0;
    case SE_REQUEST_GET_PIN_COUNT: return in->ntable;
    case SE_REQUEST_PROCESS_FUNCTION_CHANGED: in->pfc = 1; ++g_n_pfc; return 0;
    default: return 0;
    }
}

/* ------------------------------------------------------------------ */
/* texts */

typedef struct Text {
    /* p is the module's own pointer and copy is what it read as when first seen. */
    const char* p;
    char* copy;
    int pin;
} Text;
static Text g_texts[MAXPINS * 3 + 8];
static int g_ntexts;
static int g_keep_texts;
/* Remembers a text so check_texts can tell whether it still reads the same at the end of the run.
   Null, a full table or collecting switched off makes it do nothing. Repeats are looked for among
   the last eight entries only, enough for neighbouring pins that share a string without searching
   the whole table. */
static void keep_text(const char* p, int pin)
{
    if (!p || !g_keep_texts || g_ntexts >= (int)(sizeof g_texts / sizeof g_texts[0])) return;
    for (int i = g_ntexts - 1; i >= 0 && i >= g_ntexts - 8; --i)
        if (g_texts[i].p == p) return;
    g_texts[g_ntexts].p = p;
    g_texts[g_ntexts].copy = strdup(p);
    g_texts[g_ntexts].pin = pin;
    ++g_ntexts;
}
/* Called after all instances are closed, so a text must outlive the instance that handed it out;
   one that was freed shows up as a change or a crash. */
static void check_texts(const char* when)
{
    for (int i = 0; i < g_ntexts; ++i)
        if (strcmp(g_texts[i].p, g_texts[i].copy) != 0) fail("text of pin %d changed %s", g_texts[i].pin, when);
}

/* ------------------------------------------------------------------ */
/* making, walking, opening */

static int g_hostdata = 0x1234;

/* Makes one instance and checks its record before any other call can change it. Returns NULL after
   reporting when the module gives none. Each instance gets its own hostData value, so a record
   that loses or swaps it is noticed. The caller frees the result after do_close. */
static Inst* make(void)
{
    Inst* in = (Inst*)calloc(1, sizeof(Inst));
    int hd = g_hostdata++;
    g_kind = 4;
    g_make_requests = 0;
    Fp a, b;
    fp_get(&a);
    g_thunk_bad = 0;
    in->rec = (InstanceRecord*)(intptr_t)host_thunk((void*)g_make, 0, 1, (int)(intptr_t)host_callback, hd, 0, 0, next_shift());
    fp_get(&b);
    g_kind = 0;
    if (a.mxcsr != b.mxcsr || a.cw != b.cw || b.tag != 0xFFFF) fail("makeModule changed the floating-point state");
    if (g_thunk_bad) fail("makeModule broke the calling convention");
    if (g_make_requests) fail("makeModule made %d requests", g_make_requests);
    InstanceRecord* r = in->rec;
    if (!r) { fail("makeModule(0, 1) made no instance"); free(in); return NULL; }
    if (r->magic != SE_INSTANCE_MAGIC || r->version != 1 || r->hostData != hd || !r->object || !r->dispatch || !r->process || !r->event ||
        r->reserved16 || r->reserved32[0] || r->reserved32[1] || r->reserved32[2] || r->reserved32[3] || r->sampleRate != 44100.0f ||
        r->blockSize != 1024)
        fail("record constants wrong after makeModule");
    in->snap = *r;
    in->proc = r->process;
    in->block = 1024;
    in->rate = 44100.0f;
    return in;
}

static int describe_once(Inst* in, int i, PinDescription* d) { return dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, d, 0.0f); }

/* Asks for descriptions 0, 1, 2 and so on until the module answers 0, then builds the pin list and
   the pin table. in->npins is set only at the end, so the checks around these calls do not touch
   half-known pins. With canaries it also asks again into pre-filled records and tries indices that
   must be refused. */
static void walk(Inst* in, int canaries)
{
    Pin* pins = (Pin*)calloc(MAXPINS, sizeof(Pin));
    int n = 0;
    for (; n < MAXPINS; ++n) {
        PinDescription d;
        memset(&d, 0, sizeof d);
        if (!describe_once(in, n, &d)) break;
        if (canaries) {
            static const uint32_t pats[2] = {0xA5A5A5A5u, 0x5A5A5A5Au};
            for (int k = 0; k < 2; ++k) {
                PinDescription c;
                memset(&c, k ? 0x5A : 0xA5, sizeof c);
                describe_once(in, n, &c);
                uint32_t w0[8], w1[8];
                memcpy(w0, &d, 32);
                memcpy(w1, &c, 32);
                /* A word must come out the same whatever the record held before. The one exception
                   is a word that read 0 in the cleared record and still shows the fill pattern
                   here: the module simply left it alone. Two different patterns keep a real value
                   from passing by matching one of them. */
                for (int j = 0; j < 8; ++j)
                    if (w1[j] != w0[j] && !(w0[j] == 0 && w1[j] == pats[k])) fail("description %d word %d depends on the record", n, j);
                if (w1[7] != pats[k]) fail("description %d wrote the reserved word", n);
            }
        }
        if (d.reserved) fail("description %d wrote the reserved word", n);
        if (!d.name) fail("description %d has no name", n);
        if (d.direction != SE_PIN_IN && d.direction != SE_PIN_OUT) fail("description %d direction %d", n, d.direction);
        if (!var_width(d.datatype)) fail("description %d datatype %d", n, d.datatype);
        if (d.datatype == SE_DATATYPE_CHOICE && !d.listText) fail("choice %d has no list text", n);
        if (!d.variable) fail("description %d has no variable", n);
        keep_text(d.name, n);
        keep_text(d.defaultText, n);
        keep_text(d.listText, n);
        pins[n].d = d;
    }
    if (n == MAXPINS) fail("the description walk never ends");
    if (canaries) {
        const int probes[] = {-1, n, n + 1, 1000, INT32_MIN, INT32_MAX};
        for (unsigned k = 0; k < sizeof probes / sizeof probes[0]; ++k) {
            /* With more than 1000 pins this index is a valid one and must not be expected to fail. */
            if (probes[k] == 1000 && n > 1000) continue;
            PinDescription c, o;
            memset(&c, 0xC3, sizeof c);
            o = c;
            if (describe_once(in, probes[k], &c)) fail("description %d accepted", probes[k]);
            if (memcmp(&c, &o, sizeof c)) fail("refused description %d wrote the record", probes[k]);
        }
    }
    in->pins = pins;
    in->npins = n;
    in->table_to_pin = (int*)calloc((size_t)n + 1, sizeof(int));
    for (int i = 0; i < n; ++i) {
        /* A pin marked NO_RECORD gets no place in the table unless FORCE_RECORD is set too. Three
           pins with only the middle one left out get table 0, -1 and 1, and table_to_pin becomes
           {0, 2}. Status events and requests use table indices, and everything else here uses pin
           indices. */
        int fl = pins[i].d.flags;
        if ((fl & SE_PIN_FLAG_NO_RECORD) && !(fl & SE_PIN_FLAG_FORCE_RECORD)) pins[i].table = -1;
        else { pins[i].table = in->ntable; in->table_to_pin[in->ntable++] = i; }
    }
    /* One element more than needed, so a module without pins still gets real blocks and
       group_block may clear ntable + 1 bytes. */
    in->reported = (unsigned char*)calloc((size_t)n + 1, 1);
    in->varsnap = (unsigned char*)calloc((size_t)n + 1, 4);
}

/* Labels are separated by commas, so "a,b,c" counts 3. The answer is at least 1, which keeps the
   remainder in move_control from dividing by zero. */
static int label_count(const char* list)
{
    int n = 1;
    if (!list || !*list) return 1;
    for (; *list; ++list) n += *list == ',';
    return n;
}

/* step 5 of a host: defaults and buffers */
static void store_defaults(Inst* in)
{
    /* The buffers come first, because an audio default is written into the samples. in->block must
       already hold the size wanted. */
    buffers_make(in, in->block);
    for (int i = 0; i < in->npins; ++i) {
        Pin* p = &in->pins[i];
        if (p->d.direction != SE_PIN_IN || !p->d.defaultText) continue;
        const char* t = p->d.defaultText;
        switch (p->d.datatype) {
        /* Each type is stored in its exact width, so only the low two bytes of a choice are
           written and the bytes after it keep their contents. */
        case SE_DATATYPE_CHOICE: { int16_t v = (int16_t)atoi(t); memcpy(p->d.variable, &v, 2); break; }
        case SE_DATATYPE_INT: { int32_t v = atoi(t); memcpy(p->d.variable, &v, 4); break; }
        case SE_DATATYPE_BYTE: { uint8_t v = (uint8_t)atoi(t); memcpy(p->d.variable, &v, 1); break; }
        case SE_DATATYPE_FLOAT: { float v = (float)atof(t); memcpy(p->d.variable, &v, 4); break; }
        /* An audio default is given in units ten times the sample value: "5" fills the block with
           0.5. */
        case SE_DATATYPE_AUDIO: { float v = (float)atof(t) / 10.0f; for (int k = 0; k < p->buf.size; ++k) p->buf.data[k] = v; break; }
        }
    }
}

/* The rate goes over twice, cut to a whole number in value and exact in opt. */
static void set_rate(Inst* in, float rate)
{
    in->rate = rate;
    dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rate, NULL, rate);
}

/* new buffers; the old ones stay mapped and inaccessible until the next change */
static void set_block(Inst* in, int size)
{
    /* The order matters. The pair from the change before last is unmapped, the current pair is
       closed to all access, and only then are new blocks made and their addresses stored in the
       pin variables. When the module hears of the new size its variables already point to the new
       blocks, and any use of an old pointer faults. */
    in->block = size;
    buffers_drop(in->stale);
    for (int k = 0; k < 2; ++k) {
        in->stale[k] = in->arena[k];
        page_protect(in->stale[k].map, in->stale[k].bytes, 0);
    }
    buffers_make(in, size);
    in->pos = 0;
    dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, size, NULL, (float)size);
}

/* An answer of 0 is accepted as no information. Otherwise the function named there must be the one
   the record holds now, which is why this is called again after runs and reopenings that may have
   switched it. */
static void check_info(Inst* in)
{
    int a = dispatch(in, SE_DISPATCH_GET_PROCESS_FUNCTION_INFO, 0, 0, NULL, 0.0f);
    if (!a) return;
    ProcessFunctionInfo* pi = (ProcessFunctionInfo*)(intptr_t)a;
    if (pi->one != 1 || pi->recordSize != 16 || pi->zero != 0 || !pi->current) fail("GetProcessFunctionInfo record malformed");
    else if (pi->current->function != in->rec->process) fail("GetProcessFunctionInfo names another function than the record's");
}

/* Ends the instance and releases all the host held for it except the Inst itself, which the caller
   frees. */
static void do_close(Inst* in)
{
    if (dispatch(in, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f) != 1) fail("Close did not answer 1");
    buffers_drop(in->arena);
    buffers_drop(in->stale);
    free(in->pins);
    free(in->table_to_pin);
    free(in->reported);
    free(in->varsnap);
    in->closed = 1;
}

/* ------------------------------------------------------------------ */
/* signals */

static const float kFloats[] = {0.0f, 1.0f, -1.0f, 0.5f, 10.0f, 12.5f, -12.5f, 1000.0f};
/* The lengths of these lists are written out as remainders in move_control (8 floats, 7 ints, 4
   bytes), so a change here needs one there. */
static const int32_t kInts[] = {0, 1, -1, 2, 7, 100, -100};
static const uint8_t kBytes[] = {0, 1, 127, 255};

typedef struct Signal {
    /* The period must be at least 1 whenever the pulse is used, since the sample position is
       divided by it. A set silent wins over hostile, and either one replaces both the pulse and
       the levels. */
    int pulse_period, pulse_phase;
    float levels[MAXPINS];
    int hostile; /* NaN, infinities, denormals, huge values, -0 */
    int silent;
} Signal;

/* The first audio input carries the pulse and the others a constant level each. The content
   depends only on the signal, the block index, the pin and the sample, so all members of a group
   get identical inputs. */
static void fill_inputs(Inst* in, const Signal* s, uint32_t block_index)
{
    int first = 1;
    for (int i = 0; i < in->npins; ++i) {
        Pin* p = &in->pins[i];
        if (p->d.datatype != SE_DATATYPE_AUDIO || p->d.direction != SE_PIN_IN) continue;
        float* x = p->buf.data;
        for (int k = 0; k < p->buf.size; ++k) {
            float v;
            if (s->silent) v = 0.0f;
            else if (s->hostile) {
                /* Adding the pin index shifts the sequence, so at any one sample neighbouring pins
                   hold different bad values. */
                static const uint32_t bad[] = {0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x00000001u, 0x7F7FFFFFu, 0x80000000u, 0x3F000000u};
                uint32_t u = bad[(k + i) % 7];
                memcpy(&v, &u, 4);
            } else if (first) {
                /* Each block starts 7919 further along the pulse, so edges fall at different
                   places from block to block. With period 20 and phase 0, block 0 is high for
                   samples 0 to 9; block 1 starts at 7919, which leaves 19, so its first sample is
                   low and the next one high. */
                long t = (long)block_index * 7919 + k;
                v = ((t + s->pulse_phase) % s->pulse_period) < s->pulse_period / 2 ? 0.5f : 0.0f;
            } else {
                v = s->levels[i];
            }
            x[k] = v;
        }
        first = 0;
    }
}

/* ------------------------------------------------------------------ */
/* a group of instances run side by side on the same inputs */

typedef struct Group {
    Inst* v[8];
    int n;
    int cut[8];      /* instance is run in random cuts */
    /* Once set it stays set, and the group's blocks are no longer compared. */
    int random_seen; /* the two whole runs parted */
    uint32_t block_index;
} Group;

/* Compares bits and not values: 0 and -0 differ, while equal NaN patterns match. It stops at the
   first output pin that differs and reports that pin's first differing sample. Both instances need
   the same block size. */
static int same_outputs(Inst* a, Inst* b, int report_diff, const char* what)
{
    for (int i = 0; i < a->npins; ++i) {
        Pin* p = &a->pins[i];
        Pin* q = &b->pins[i];
        if (p->d.datatype != SE_DATATYPE_AUDIO || p->d.direction != SE_PIN_OUT) continue;
        if (memcmp(p->buf.data, q->buf.data, (size_t)p->buf.size * 4) != 0) {
            if (report_diff) {
                for (int k = 0; k < p->buf.size; ++k)
                    if (memcmp(&p->buf.data[k], &q->buf.data[k], 4)) {
                        fail("%s: pin %d sample %d: %.9g vs %.9g", what, i, k, p->buf.data[k], q->buf.data[k]);
                        break;
                    }
            }
            return 0;
        }
    }
    return 1;
}

/* Gives at most one finding per block. Non-finite output is only a warning while the inputs
   themselves are bad; in any other block it is a failure. */
static void check_finite(Inst* in, int hostile)
{
    for (int i = 0; i < in->npins; ++i) {
        Pin* p = &in->pins[i];
        if (p->d.datatype != SE_DATATYPE_AUDIO || p->d.direction != SE_PIN_OUT) continue;
        for (int k = 0; k < p->buf.size; ++k)
            if (!isfinite(p->buf.data[k])) {
                if (hostile) warn("pin %d sample %d not finite (%g) after non-finite inputs", i, k, p->buf.data[k]);
                else fail("pin %d sample %d not finite (%g) at rate %g, block %d", i, k, p->buf.data[k], in->rate, in->block);
                return;
            }
    }
}

/* Runs one block in random pieces that cover it without gap or overlap. The inputs must be back in
   their filled state before the next piece, which needs the samples poisoned for this one. */
static void run_cut(Inst* in, const Signal* s)
{
    int size = in->block;
    int off = 0;
    while (off < size) {
        int cnt = rnd_in(1, 70);
        if (cnt > size - off) cnt = size - off;
        if (rnd() % 9 == 0) { /* a call of no samples changes nothing */
            size_t bytes = (size_t)size * 4;
            float* keep = (float*)malloc(bytes * 2 + 4);
            int which = -1;
            for (int i = 0; i < in->npins && which < 0; ++i)
                if (in->pins[i].d.direction == SE_PIN_OUT && in->pins[i].d.datatype == SE_DATATYPE_AUDIO) which = i;
            /* Only the first audio output is watched, as a sample of them all. */
            if (which >= 0) memcpy(keep, in->pins[which].buf.data, bytes);
            process(in, off, 0);
            if (which >= 0 && memcmp(keep, in->pins[which].buf.data, bytes)) fail("a process call of 0 samples changed output pin %d", which);
            free(keep);
        }
        /* the samples past this call are not computed yet: poison them */
        float* saved = NULL;
        int first = -1;
        for (int i = 0; i < in->npins; ++i)
            if (in->pins[i].d.direction == SE_PIN_IN && in->pins[i].d.datatype == SE_DATATYPE_AUDIO) { first = i; break; }
        /* Hostile inputs already hold bad values everywhere, so there is nothing to add. Otherwise
           the first audio input is the one poisoned: a module that looks ahead on it then tends to
           differ from the whole run, or to write non-finite samples. */
        if (first >= 0 && !s->hostile) {
            Buf* b = &in->pins[first].buf;
            int rest = size - off - cnt;
            /* The extra 4 bytes keep the request above zero for the last piece, where rest is 0. */
            saved = (float*)malloc((size_t)rest * 4 + 4);
            memcpy(saved, b->data + off + cnt, (size_t)rest * 4);
            for (int k = off + cnt; k < size; ++k) {
                uint32_t u = (k & 1) ? 0x7FC00001u : 0xFF7FFFFFu;
                memcpy(&b->data[k], &u, 4);
            }
        }
        process(in, off, cnt);
        if (saved) {
            memcpy(in->pins[first].buf.data + off + cnt, saved, (size_t)(size - off - cnt) * 4);
            free(saved);
        }
        off += cnt;
        /* Moves the instance's clock inside the block; group_block sets it back to 0 afterwards. */
        in->pos = off;
    }
}

/* one block for every member: inputs, whole or cut runs, comparisons */
static void group_block(Group* g, const Signal* s)
{
    for (int j = 0; j < g->n; ++j) {
        Inst* in = g->v[j];
        fill_inputs(in, s, g->block_index);
        /* Also drops what events between the blocks reported, so the comparison below sees only
           reports made while this block ran. */
        memset(in->reported, 0, (size_t)in->ntable + 1);
        in->pos = 0;
        if (g->cut[j]) run_cut(in, s);
        else process(in, 0, in->block);
        in->pos = 0;
        check_finite(in, s->hostile);
    }
    ++g->block_index;
    /* member 0 and the last whole member tell whether the module draws
     * randomness of its own; while they agree, everyone must agree */
    if (g->n >= 2 && !g->random_seen) {
        /* Members 0 and n - 1 must both run whole for this test to mean anything, so group_new's
           cut member should lie between them. A group of two has only this pair and nothing
           further to compare. */
        Inst* a = g->v[0];
        Inst* c = g->v[g->n - 1];
        if (!same_outputs(a, c, 0, "") || memcmp(a->reported, c->reported, (size_t)a->ntable)) {
            g->random_seen = 1;
            printf("NOTE [%s] two whole runs parted: randomness of its own, compared no further\n", g_phase);
        } else {
            ++g_n_compared;
            for (int j = 1; j < g->n - 1; ++j) {
                same_outputs(a, g->v[j], 1, g->cut[j] ? "cut block differs from whole" : "instances differ");
                if (memcmp(a->reported, g->v[j]->reported, (size_t)a->ntable)) fail("a cut block reported other pins than the whole block");
            }
        }
    }
    /* Advances for sleeping members as well, since time passes for them too. The unsigned sum may
       wrap. */
    for (int j = 0; j < g->n; ++j) g->v[j]->clock += (uint32_t)g->v[j]->block;
}

static void group_event(Group* g, int type, int value, int value2, int extra)
{
    for (int j = 0; j < g->n; ++j) event(g->v[j], type, value, value2, extra);
}
static void group_rate(Group* g, float r)
{
    for (int j = 0; j < g->n; ++j) set_rate(g->v[j], r);
}
static void group_size(Group* g, int size)
{
    for (int j = 0; j < g->n; ++j) set_block(g->v[j], size);
}

/* every control input to a value from the lists above, the same for all */
static void move_control(Group* g, int pin, uint32_t pick)
{
    /* Changes the variables only; the caller sends the status event. Output pins and audio inputs
       are left alone. One pick serves all members, which keeps them comparable. */
    for (int j = 0; j < g->n; ++j) {
        Pin* p = &g->v[j]->pins[pin];
        if (p->d.direction != SE_PIN_IN) return;
        switch (p->d.datatype) {
        case SE_DATATYPE_FLOAT: { float v = kFloats[pick % 8]; memcpy(p->d.variable, &v, 4); break; }
        case SE_DATATYPE_INT: { int32_t v = kInts[pick % 7]; memcpy(p->d.variable, &v, 4); break; }
        case SE_DATATYPE_BYTE: { uint8_t v = kBytes[pick % 4]; memcpy(p->d.variable, &v, 1); break; }
        case SE_DATATYPE_CHOICE: { int16_t v = (int16_t)(pick % (uint32_t)label_count(p->d.listText)); memcpy(p->d.variable, &v, 2); break; }
        default: break;
        }
    }
}

/* Like store_defaults for a single pin in all members, but without audio and without sending an
   event. */
static void restore_default(Group* g, int pin)
{
    for (int j = 0; j < g->n; ++j) {
        Pin* p = &g->v[j]->pins[pin];
        if (p->d.direction != SE_PIN_IN || !p->d.defaultText || p->d.datatype == SE_DATATYPE_AUDIO) continue;
        const char* t = p->d.defaultText;
        switch (p->d.datatype) {
        case SE_DATATYPE_CHOICE: { int16_t v = (int16_t)atoi(t); memcpy(p->d.variable, &v, 2); break; }
        case SE_DATATYPE_INT: { int32_t v = atoi(t); memcpy(p->d.variable, &v, 4); break; }
        case SE_DATATYPE_BYTE: { uint8_t v = (uint8_t)atoi(t); memcpy(p->d.variable, &v, 1); break; }
        case SE_DATATYPE_FLOAT: { float v = (float)atof(t); memcpy(p->d.variable, &v, 4); break; }
        }
    }
}

/* Makes n instances (at most 8) and brings them to the open state. All are made and hold their
   defaults before the first is opened, so state shared between instances gets a chance to
   interfere. cut_member of -1 runs them all whole. */
static Group* group_new(int n, int cut_member, uint32_t clock, float rate, int block)
{
    Group* g = (Group*)calloc(1, sizeof(Group));
    for (int j = 0; j < n; ++j) {
        Inst* in = make();
        if (!in) exit(1);
        walk(in, 0);
        /* Set before store_defaults, which sizes the buffers from it. */
        in->block = block;
        store_defaults(in);
        in->clock = clock;
        g->v[g->n] = in;
        g->cut[g->n] = j == cut_member;
        ++g->n;
    }
    for (int j = 0; j < n; ++j) {
        set_rate(g->v[j], rate);
        /* Sent directly and not through set_block, because the buffers already have this size and
           there are no old ones to retire. */
        dispatch(g->v[j], SE_DISPATCH_SET_BLOCK_SIZE, 0, block, NULL, (float)block);
        g->v[j]->opened = 1; /* requests from inside Open are allowed */
        dispatch(g->v[j], SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    }
    return g;
}

/* The Inst structures and the group itself remain for the caller to free. */
static void group_close(Group* g)
{
    for (int j = 0; j < g->n; ++j) do_close(g->v[j]);
}

/* ------------------------------------------------------------------ */
/* the drives */

static void identity(void)
{
    g_phase = "identity";
    /* Collects texts from here until lifecycle has walked its first instance. */
    g_keep_texts = 1;
    ModuleInfoRecord m;
    memset(&m, 0, sizeof m);
    m.unused16 = 0x0BADF00D;
    int r = host_thunk((void*)g_props, 0, (int)(intptr_t)&m, 0, 0, 0, 0, next_shift());
    if (!r) fail("getModuleProperties(0) answered 0");
    if (!m.identifier || !*m.identifier) fail("empty identifier");
    if (!m.name) fail("no name");
    if (!m.about) fail("about is null");
    if (m.unused16 != 0x0BADF00D) fail("getModuleProperties wrote unused16");
    keep_text(m.identifier, -1);
    keep_text(m.name, -1);
    keep_text(m.about, -1);
    const int bad[] = {1, 2, -1, 1000, INT32_MIN};
    for (unsigned k = 0; k < sizeof bad / sizeof bad[0]; ++k) {
        ModuleInfoRecord c, o;
        memset(&c, 0xE7, sizeof c);
        o = c;
        if (host_thunk((void*)g_props, bad[k], (int)(intptr_t)&c, 0, 0, 0, 0, next_shift())) fail("getModuleProperties(%d) accepted", bad[k]);
        /* For a refused index the version field is the one place the module may write, so it is
           put back before the comparison. */
        c.version = o.version;
        if (memcmp(&c, &o, sizeof c)) fail("getModuleProperties(%d) wrote more than version", bad[k]);
    }
    /* The first number is the module index and the second the argument that make passes as 1. None
       of these pairs may give an instance. */
    const int mk[][2] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}};
    for (int k = 0; k < 4; ++k) {
        g_kind = 4;
        InstanceRecord* r2 = (InstanceRecord*)(intptr_t)host_thunk((void*)g_make, mk[k][0], mk[k][1], (int)(intptr_t)host_callback, 7, 0, 0, next_shift());
        g_kind = 0;
        if (r2) {
            fail("makeModule(%d, %d) made an instance", mk[k][0], mk[k][1]);
            /* An instance that should not exist is closed all the same. An empty Inst is enough:
               with no pins and no buffers, begin and end use nothing but the record, and for Close
               they do not read that afterwards. */
            Inst t;
            memset(&t, 0, sizeof t);
            t.rec = r2;
            dispatch(&t, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
        }
    }
}

static void lifecycle(void)
{
    g_phase = "lifecycle";
    /* Close on an instance never opened */
    Inst* a = make();
    if (!a) return;
    walk(a, 1);
    /* One set of texts is enough; later instances would only fill the table. */
    g_keep_texts = 0;
    store_defaults(a);
    /* Each of these must answer 0 both before Open and while open. */
    const int unknown[] = {4, 5, 7, 9, 10, 11, 14, 15, 40, 1000, -1, -100};
    for (unsigned k = 0; k < sizeof unknown / sizeof unknown[0]; ++k)
        if (dispatch(a, unknown[k], 0, 0, NULL, 0.0f)) fail("unknown opcode %d answered non-zero before Open", unknown[k]);
    do_close(a);
    free(a);

    /* opened twice, run, then unknown opcodes while open */
    a = make();
    walk(a, 0);
    a->block = 256;
    store_defaults(a);
    a->clock = 1000;
    set_rate(a, 48000.0f);
    dispatch(a, SE_DISPATCH_SET_BLOCK_SIZE, 0, 256, NULL, 256.0f);
    a->opened = 1;
    dispatch(a, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    check_info(a);
    Signal s;
    memset(&s, 0, sizeof s);
    s.pulse_period = 37;
    /* A group of one, built by hand, so that group_block can run the instance; with a single
       member nothing is compared. */
    Group g;
    memset(&g, 0, sizeof g);
    g.v[0] = a;
    g.n = 1;
    group_block(&g, &s);
    dispatch(a, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    group_block(&g, &s);
    check_info(a);
    for (unsigned k = 0; k < sizeof unknown / sizeof unknown[0]; ++k)
        if (dispatch(a, unknown[k], 0, 0, NULL, 0.0f)) fail("unknown opcode %d answered non-zero while open", unknown[k]);
    group_block(&g, &s);
    do_close(a);
    free(a);
}

/* Must equal the number of entries in kRates. */
static int g_rates_n = 13;
static const float kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

static void main_drive(void)
{
    g_phase = "drive";
    /* member 0 whole, 1 cut, 2 whole: clocks start shortly before the wrap */
    float rate = (float)rnd_in(8000, 192000);
    /* The clock starts 3000 samples before the largest signed 32-bit value. With blocks of 64
       samples the 47th crosses it, with 1500 the third, and from then on the clock in events is
       negative. */
    Group* g = group_new(3, 1, 0x7FFFFFFFu - 3000u, rate, rnd_in(64, 1500));
    Signal s;
    memset(&s, 0, sizeof s);
    s.pulse_period = rnd_in(20, 300);
    s.pulse_phase = rnd_in(0, 1000);
    Inst* a = g->v[0];
    for (int i = 0; i < a->npins; ++i) s.levels[i] = (float)rnd_in(-100, 100) / 100.0f;
    check_info(a);

    /* every pin, in an order drawn from the seed, gets every status */
    int npins = a->npins;
    int* order = (int*)malloc(sizeof(int) * (size_t)npins);
    for (int i = 0; i < npins; ++i) order[i] = i;
    /* A Fisher-Yates shuffle, so each order is equally likely apart from the small bias of the
       remainder. */
    for (int i = npins - 1; i > 0; --i) { int k = rnd_in(0, i); int t = order[i]; order[i] = order[k]; order[k] = t; }
    int limit = npins > 64 ? 64 : npins; /* wide modules: a sample of their pins per block */
    for (int st = 0; st <= 3; ++st) {
        for (int k = 0; k < npins; ++k) {
            int pin = order[k];
            move_control(g, pin, rnd());
            if (a->pins[pin].table >= 0) group_event(g, SE_EVENT_PIN_STATUS_CHANGE, st, 0, a->pins[pin].table);
            /* With 64 pins or fewer the divisor is 1 and a block follows each pin. With 200 pins
               it is 200 / 64 = 3, so a block follows pins 0, 3, 6 and so on, 67 per status. With
               no pins the loop body, and so the division, is not reached. */
            if (k % (npins / limit) == 0) group_block(g, &s);
        }
    }
    free(order);
    check_info(a);

    g_phase = "block-sizes";
    /* Includes a single sample, sizes that are no multiple of 4 and growth after shrinking, so
       state kept per block must be sized anew each time. */
    const int sizes[] = {256, 64, 1, 512, 100, 4096, rnd_in(1, 4096), rnd_in(1, 4096)};
    for (unsigned k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
        group_size(g, sizes[k]);
        group_rate(g, (float)rnd_in(8000, 192000));
        for (int b = 0; b < 3; ++b) group_block(g, &s);
    }

    g_phase = "sample-rates";
    for (int k = 0; k < g_rates_n + 3; ++k) {
        float r = k < g_rates_n ? kRates[k] : (float)rnd_in(1000, 384000);
        group_rate(g, r);
        group_block(g, &s);
        group_block(g, &s);
    }

    g_phase = "hostile";
    for (int b = 0; b < 8; ++b) {
        /* Blocks 3 and 7 carry the bad values. The blocks after them are judged by the strict rule
           again, so a module whose inner state stays non-finite after one bad block fails there. */
        s.hostile = (b % 4) == 3;
        group_block(g, &s);
    }
    s.hostile = 0;

    g_phase = "silence";
    for (int k = 0; k < npins; ++k) restore_default(g, k); /* settle from where a patch starts */
    s.silent = 1;
    for (int k = 0; k < npins; ++k)
        if (a->pins[k].d.direction == SE_PIN_IN && a->pins[k].table >= 0) group_event(g, SE_EVENT_PIN_STATUS_CHANGE, SE_PIN_STATUS_IDLE, 0, a->pins[k].table);
    /* Gives the members up to 48000 samples to ask for sleep and stops early once all have.
       Staying awake is no finding. */
    for (int done = 0; done < 48000; done += a->block) {
        group_block(g, &s);
        int all = 1;
        for (int j = 0; j < g->n; ++j) all &= g->v[j]->sleeping;
        if (all) break;
    }
    s.silent = 0;
    for (int k = 0; k < npins; ++k)
        if (a->pins[k].d.direction == SE_PIN_IN && a->pins[k].table >= 0) group_event(g, SE_EVENT_PIN_STATUS_CHANGE, SE_PIN_STATUS_STREAMING, 0, a->pins[k].table);
    /* The events just sent have woken the members, so this block shows whether they resume alike. */
    group_block(g, &s);

    g_phase = "other-events";
    const int kinds[][2] = {{SE_EVENT_SHORT, 0}, {SE_EVENT_SHORT, 0x1234}, {SE_EVENT_SHORT, -1}, {SE_EVENT_RUN_OPERATION, 0},
                            {SE_EVENT_RUN_OPERATION, 1}, {1, 0}, {3, 0}, {7, 0}, {99, 0}, {-1, 0}};
    /* Types a module does not know must be harmless too, so a compared block follows each one. */
    for (int k = 0; k < 10; ++k) {
        group_event(g, kinds[k][0], kinds[k][1], 0xFFFF, k);
        group_block(g, &s);
    }

    g_phase = "defaults";
    for (int k = 0; k < npins; ++k) {
        restore_default(g, k);
        if (a->pins[k].d.direction == SE_PIN_IN && a->pins[k].d.datatype != SE_DATATYPE_AUDIO && a->pins[k].table >= 0)
            group_event(g, SE_EVENT_PIN_STATUS_CHANGE, SE_PIN_STATUS_CHANGED, 0, a->pins[k].table);
    }
    group_block(g, &s);

    g_phase = "reopen";
    for (int j = 0; j < g->n; ++j) dispatch(g->v[j], SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    for (int b = 0; b < 4; ++b) group_block(g, &s);
    check_info(a);
    check_info(g->v[1]);
    group_close(g);
    for (int j = 0; j < g->n; ++j) free(g->v[j]);
    free(g);
}

static void many_instances(void)
{
    g_phase = "many-instances";
    /* Starts 700 samples before 2^24, where a float stops holding each whole number. With blocks
       of 333 the third one, samples 666 to 998, crosses it. */
    Group* g = group_new(8, -1, (1u << 24) - 700u, 44100.0f, 333);
    Signal s;
    memset(&s, 0, sizeof s);
    s.pulse_period = 50;
    for (int i = 0; i < MAXPINS; ++i) s.levels[i] = 0.25f;
    for (int b = 0; b < 6; ++b) group_block(g, &s);
    /* close every other one; the rest run on */
    Group h;
    /* The survivors move to a second group. The block index goes along so their input continues,
       and random_seen so that a module already known to draw randomness is not compared. */
    memset(&h, 0, sizeof h);
    h.block_index = g->block_index;
    h.random_seen = g->random_seen;
    for (int j = 0; j < g->n; ++j) {
        if (j % 2 == 0) { do_close(g->v[j]); free(g->v[j]); }
        else h.v[h.n++] = g->v[j];
    }
    for (int b = 0; b < 6; ++b) group_block(&h, &s);
    group_close(&h);
    for (int j = 0; j < h.n; ++j) free(h.v[j]);
    free(g);
}

/* the same way of using instances, many times: what is held must not grow */
static void cycle(int kind)
{
    Signal s;
    memset(&s, 0, sizeof s);
    s.pulse_period = 64;
    /* Kind 0 is the plain way, 1 opens twice, 2 holds four instances at once and 3 changes block
       sizes while open. The order must match the names in leaks. */
    Group* g = group_new(kind == 2 ? 4 : 1, -1, 5000, 44100.0f, 128);
    if (kind == 1) for (int j = 0; j < g->n; ++j) dispatch(g->v[j], SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    if (kind == 3) { group_size(g, rnd_in(64, 70)); group_block(g, &s); group_size(g, 4096); group_block(g, &s); group_size(g, 128); }
    group_block(g, &s);
    /* Closed last to first, the reverse of the order they were made in. */
    for (int j = g->n - 1; j >= 0; --j) { do_close(g->v[j]); free(g->v[j]); }
    free(g);
}

#if !defined(_WIN32)
/* /proc/self/maps has one line per mapping. If it cannot be read the answer is 0, and the
   comparison in leaks then passes. */
static int count_maps(void)
{
    FILE* f = fopen("/proc/self/maps", "r");
    int n = 0, c;
    if (!f) return 0;
    while ((c = fgetc(f)) != EOF) n += c == '\n';
    fclose(f);
    return n;
}
#endif

static void leaks(void)
{
#if !defined(_WIN32)
    static const char* names[] = {"leak create/open/run/close", "leak second Open", "leak four at once", "leak block-size changes"};
    for (int kind = 0; kind < 4; ++kind) {
        g_phase = names[kind];
        /* The first eight cycles absorb what is allocated once and kept, such as tables built on
           first use. Only growth over the next 24 counts. */
        for (int i = 0; i < 8; ++i) cycle(kind);
        long b8 = g_live_blocks;
        int m8 = count_maps();
        for (int i = 0; i < 24; ++i) cycle(kind);
        long b32 = g_live_blocks;
        int m32 = count_maps();
        if (b32 > b8) fail("heap blocks held grew from %ld after 8 cycles to %ld after 32", b8, b32);
        /* The live block count is exact, but the allocator may map or split regions of its own, so
           two extra mappings are tolerated. */
        if (m32 > m8 + 2) fail("mappings grew from %d after 8 cycles to %d after 32", m8, m32);
    }
#else
    g_phase = "leak";
    /* Without the heap hooks nothing is measured here; the cycles still run, each kind twice,
       under the usual per-call checks. */
    for (int i = 0; i < 8; ++i) cycle(i % 4);
#endif
}

/* ------------------------------------------------------------------ */

static const char* g_call_name(void)
{
    switch (g_kind) {
    case 1: return "dispatch";
    case 2: return "process";
    case 3: return "event";
    case 4: return "makeModule";
    default: return "the host";
    }
}
#if defined(_WIN32)
static LONG WINAPI on_crash(EXCEPTION_POINTERS* e)
{
    /* Prints its own RESULT line, counting the crash as one more failure, because main will not
       reach its own. Exit status 3 sets a crash apart from findings (1) and wrong usage (2). */
    printf("FAIL [%s] crashed with exception 0x%08lX in %s\nRESULT fail %d %d\n", g_phase, e->ExceptionRecord->ExceptionCode, g_call_name(),
           g_fails + 1, g_warns);
    fflush(stdout);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}
static void install_crash_handler(void) { SetUnhandledExceptionFilter(on_crash); }
#else
#include <signal.h>
static void on_crash(int sig)
{
    /* The line goes out through write and the process leaves through _exit, so neither the stdio
       buffers nor exit handlers are involved after a crash. */
    char line[200];
    int n = snprintf(line, sizeof line, "FAIL [%s] crashed with signal %d in %s\nRESULT fail %d %d\n", g_phase, sig, g_call_name(), g_fails + 1, g_warns);
    if (write(1, line, (size_t)n) < 0) {}
    _exit(3);
}
static void install_crash_handler(void)
{
    signal(SIGSEGV, on_crash);
    signal(SIGBUS, on_crash);
    signal(SIGFPE, on_crash);
    signal(SIGILL, on_crash);
    signal(SIGABRT, on_crash);
}
#endif

static void* load(const char* path)
{
#if defined(_WIN32)
    /* take the library's preferred base first, so the loader must move it */
    FILE* f = fopen(path, "rb");
    if (f) {
        unsigned char h[4096];
        size_t n = fread(h, 1, sizeof h, f);
        fclose(f);
        if (n > 0x40) {
            uint32_t pe;
            memcpy(&pe, h + 0x3C, 4);
            /* Both header fields read below must lie within the bytes just read; otherwise this
               step is skipped and the library loads normally. */
            if (pe + 0x60 < n) {
                uint32_t base, size;
                /* In a 32-bit PE image the optional header starts 24 bytes after the signature;
                   its preferred base is at 28 and its image size at 56. Reserving that range
                   forces the loader to apply the relocations, so a library with bad ones shows it. */
                memcpy(&base, h + pe + 24 + 28, 4);
                memcpy(&size, h + pe + 24 + 56, 4);
                if (!VirtualAlloc((void*)(uintptr_t)base, size, MEM_RESERVE, PAGE_NOACCESS)) printf("NOTE could not take the preferred base\n");
            }
        }
    }
    HMODULE m = LoadLibraryA(path);
    if (!m) { fail("library did not load (error %lu)", GetLastError()); return NULL; }
    g_props = (GetModulePropertiesFunction)(void*)GetProcAddress(m, "getModuleProperties");
    g_make = (MakeModuleFunction)(void*)GetProcAddress(m, "makeModule");
    printf("NOTE loaded at %p\n", (void*)m);
    return m;
#else
    /* RTLD_NOW resolves all functions at once, so a missing symbol fails the load here and not in
       the middle of a later call. */
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) { fail("library did not load: %s", dlerror()); return NULL; }
    g_props = (GetModulePropertiesFunction)dlsym(h, "getModuleProperties");
    g_make = (MakeModuleFunction)dlsym(h, "makeModule");
    return h;
#endif
}

int main(int argc, char** argv)
{
    if (argc < 2) { fprintf(stderr, "usage: correct_host MODULE [seed]\n"); return 2; }
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* The set lowest bit keeps the generator's state from being 0. It also means that seeds 4 and
       5 give the same run. */
    g_rng = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 10) | 1u : 0x2468ACE1u;
    g_host_thread = thread_id();
    /* Installed before the library loads, so a crash in its start-up code is reported like any
       other. */
    install_crash_handler();
    g_event_pages = (char*)page_alloc(4096 * 16);
    /* The event pages stay closed except while event has one of them open for a call. */
    page_protect(g_event_pages, 4096 * 16, 0);

    Fp a, b;
    fp_get(&a);
    void* lib = load(argv[1]);
    fp_get(&b);
    if (!lib) { printf("RESULT fail %d %d\n", g_fails, g_warns); return 1; }
    /* Start-up code in the library runs during the load, and it too must leave the floating-point
       settings as they were. */
    if (a.mxcsr != b.mxcsr || a.cw != b.cw || b.tag != 0xFFFF) fail("loading the library changed the floating-point state");
    if (!g_props || !g_make) { fail("exports missing"); printf("RESULT fail %d %d\n", g_fails, g_warns); return 1; }

    /* identity comes first because it turns on the collecting of texts, and the first instance of
       lifecycle completes the set that check_texts compares at the end. */
    identity();
    lifecycle();
    main_drive();
    many_instances();
    leaks();
    g_phase = "texts";
    check_texts("after every instance closed");
#if !defined(_WIN32)
    if (g_audio_allocs) fail("%ld heap calls from process or event calls", g_audio_allocs);
    if (g_audio_locks) fail("%ld lock/sleep/file calls from process or event calls (%s)", g_audio_locks, g_audio_lock_name);
#endif
    printf("NOTE %ld process calls, %ld events, %ld reports, %ld sleeps, %ld process-function changes, %ld blocks compared\n", g_n_process,
           g_n_events, g_n_reports, g_n_sleeps, g_n_pfc, g_n_compared);
    printf("RESULT %s %d %d\n", g_fails ? "fail" : "pass", g_fails, g_warns);
    return g_fails ? 1 : 0;
}
