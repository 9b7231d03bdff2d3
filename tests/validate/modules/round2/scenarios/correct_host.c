/*
 * Test host for the fixture modules: loads one module and drives it the way
 * a host of this ABI does (whole and cut blocks, events of every kind, block
 * size and sample-rate changes while open, a second Open, many instances),
 * checking from the host's side what a module must do. Prints one line per
 * group and exits 1 when anything failed.
 *
 *   host MODULE [seed]
 */
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
/* 32-bit Windows puts an underscore before C names, so the assembler label has to carry one to
   match the C declaration of tramp_call. */
#define TRAMP "_tramp_call"
#else
#include <dlfcn.h>
#include <sys/mman.h>
#define TRAMP "tramp_call"
#endif

/* ---- calls on a chosen stack, checking the callee-saved registers ------ */

int tramp_call(void *fn, const int32_t *args, int n, int misalign, int32_t *status);
/* Copies n words of args to a new stack area and calls fn there. The area holds 64 bytes, so n may
   be at most 16, and misalign moves it down from a 16-byte boundary. The stack pointer is parked
   in *status before the call. Afterwards *status becomes a bit mask: 1 stack pointer moved (a
   callee that popped its arguments), 2 ebx, 4 esi, 8 edi, 16 direction flag left set. Nothing
   after the call touches eax, so fn's result is returned as it is. The checks reach status through
   ebp, which fn must preserve. */
__asm__(".text\n.globl " TRAMP "\n" TRAMP ":\n"
        "push %ebp\n mov %esp,%ebp\n push %ebx\n push %esi\n push %edi\n"
        "mov 12(%ebp),%esi\n mov 16(%ebp),%ecx\n"
        "and $-16,%esp\n sub $64,%esp\n sub 20(%ebp),%esp\n"
        "xor %edi,%edi\n"
        "1: cmp %ecx,%edi\n jge 2f\n mov (%esi,%edi,4),%eax\n mov %eax,(%esp,%edi,4)\n inc %edi\n jmp 1b\n"
        "2: mov 24(%ebp),%eax\n mov %esp,(%eax)\n mov 8(%ebp),%eax\n"
        "mov $0x5A5A5A5A,%ebx\n mov $0x3C3C3C3C,%esi\n mov $0x69696969,%edi\n"
        "call *%eax\n"
        "mov 24(%ebp),%ecx\n xor %edx,%edx\n"
        "cmp (%ecx),%esp\n je 3f\n or $1,%edx\n"
        "3: cmp $0x5A5A5A5A,%ebx\n je 4f\n or $2,%edx\n"
        "4: cmp $0x3C3C3C3C,%esi\n je 5f\n or $4,%edx\n"
        "5: cmp $0x69696969,%edi\n je 6f\n or $8,%edx\n"
        "6: pushf\n pop %ecx\n test $0x400,%ecx\n jz 7f\n or $16,%edx\n"
        "7: mov 24(%ebp),%ecx\n mov %edx,(%ecx)\n"
        "lea -12(%ebp),%esp\n pop %edi\n pop %esi\n pop %ebx\n pop %ebp\n ret\n");

/* Total over the whole run, which decides the exit code; group_fail starts again at each begin(). */
static int failures;
static char group[64];
static int group_fail;
/* Prints only the first five failures of a group, so one broken rule in a long loop doesn't flood
   the output, but counts every one of them. */
static void fail(const char *fmt, ...)
{
    va_list ap;
    if (group_fail++ < 5) {
        printf("  FAIL [%s] ", group);
        va_start(ap, fmt); vprintf(fmt, ap); va_end(ap);
        printf("\n");
    }
    failures++;
}
static void begin(const char *name) { snprintf(group, sizeof group, "%s", name); group_fail = 0; }
/* Judges the group by group_fail alone, so each begin() needs its end() before the next group
   starts. */
static void end(const char *note)
{
    printf("%s %s%s%s\n", group_fail ? "FAIL" : "PASS", group, note ? ": " : "", note ? note : "");
}

/* ---- allocation counting (Linux: the module's malloc resolves here) ---- */

static volatile int counting, allocations;
/* Goes up for each new block and down for each free of a non-null pointer. The reopen-cycles group
   compares two readings of it to find blocks that instances leave behind. */
static volatile long live_blocks; /* Linux: blocks held in this process */
#if !defined(_WIN32)
/* glibc's own entry points. The replacements below must forward to these, since calling malloc
   from inside malloc would recurse. */
extern void *__libc_malloc(size_t), *__libc_calloc(size_t, size_t), *__libc_realloc(void *, size_t);
extern void __libc_free(void *);
/* An attempt counts as an allocation even when it fails, but only a block really handed out raises
   live_blocks. call_into sets counting just around process and event calls, so the host's own
   allocations stay out of the count. */
void *malloc(size_t n) { void *p; if (counting) allocations++; p = __libc_malloc(n); if (p) live_blocks++; return p; }
void *calloc(size_t a, size_t b) { void *p; if (counting) allocations++; p = __libc_calloc(a, b); if (p) live_blocks++; return p; }
/* Growing or moving a block leaves the number held unchanged; only a null p makes this a new
   block. */
void *realloc(void *p, size_t n) { void *q; if (counting) allocations++; q = __libc_realloc(p, n); if (!p && q) live_blocks++; return q; }
void free(void *p) { if (p) live_blocks--; __libc_free(p); }
#endif

/* ---- floating-point state ---------------------------------------------- */

static uint32_t fp_state(void)
{
    /* Packs the x87 control word into the high half and MXCSR into the low half. The mask 0xFFC0
       drops MXCSR's six sticky exception flags, which ordinary arithmetic sets, and keeps
       rounding, exception masks and the denormal modes. With control word 0x037F, both MXCSR
       0x1F80 and 0x1FA0 (inexact flag raised) give 0x037F1F80. */
    uint16_t cw; uint32_t mx;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    __asm__ __volatile__("stmxcsr %0" : "=m"(mx));
    return ((uint32_t)cw << 16) | (mx & 0xFFC0u);
}

/* ---- pages for sample blocks ------------------------------------------- */

static void *pages(size_t bytes)
{
#if defined(_WIN32)
    /* Whole pages rather than heap memory, because protect() can change access only page by page. */
    return VirtualAlloc(NULL, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    void *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? NULL : p;
#endif
}
/* Acts on whole pages, so callers pass the start and size of a region from pages(), never the
   address of the sample block inside it. */
static void protect(void *p, size_t bytes, int mode) /* 0 none, 1 read, 2 rw */
{
#if defined(_WIN32)
    DWORD old;
    VirtualProtect(p, bytes, mode == 0 ? PAGE_NOACCESS : mode == 1 ? PAGE_READONLY : PAGE_READWRITE, &old);
#else
    mprotect(p, bytes, mode == 0 ? PROT_NONE : mode == 1 ? PROT_READ : PROT_READ | PROT_WRITE);
#endif
}
static void unpages(void *p, size_t bytes)
{
#if defined(_WIN32)
    (void)bytes; VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

/* ---- random numbers (the host's own, from the seed) -------------------- */

static uint32_t rng = 1;
/* A xorshift step: a state of 0 would stay 0 for good, which is why main replaces seed 0 with 1.
   The order of draws is part of a run, so an added call changes the sizes, cuts and events that
   follow for the same seed. */
static uint32_t rnd(void) { rng ^= rng << 13; rng ^= rng >> 17; rng ^= rng << 5; return rng; }
/* Both ends are included: rnd_in(1, 70) is 1 + rnd() % 70, so 1 to 70. hi must not be below lo. */
static int rnd_in(int lo, int hi) { return lo + (int)(rnd() % (uint32_t)(hi - lo + 1)); }

/* ---- the module and its instances -------------------------------------- */

static GetModulePropertiesFunction get_props;
static MakeModuleFunction make_module;
/* Counts calls so that call_into can go through the stack offsets 4, 8 and 12 in turn when
   windows_stacks is set. */
static int misalign_cycle;
static int windows_stacks;

/* Guard length in samples, kept on each side of every audio block. */
#define GUARD 16
/* As a float this pattern is a NaN, so a guard sample that a module reads and mixes into an output
   can also show up in check_finite. */
#define CANARY 0x7FA5A5A5u
#define MAX_PINS 4096
/* Limit on distinct pins remembered per block; reports for further pins are still checked but not
   recorded. */
#define MAX_REPORTS 64

/* The host's view of one pin. The module fills d when asked to describe the pin, and d.variable
   points at the module's storage, through which the host hands over values and block addresses.
   block lies inside region and stays null for pins that are not audio. */
typedef struct Pin {
    PinDescription d;
    int labels;          /* for a choice */
    float *block;        /* audio: start of the block */
    void *region; size_t region_bytes;
    /* The four bytes at d.variable before the latest call; for an audio pin these are the block's
       address. */
    uint32_t var_snapshot;
} Pin;

/* One module instance with all the host keeps about it. The callback judges each request by the
   fields of the call in progress, so call_into has to set them before it enters the module. */
typedef struct Inst {
    InstanceRecord *rec;
    /* What the record should look like; check_record compares against it and takes over only a new
       process pointer. */
    InstanceRecord saved;
    int alive, opened;
    int npins;
    Pin *pin;
    int block_size;
    /* Moves on by block_size after each run_block, even when the instance sleeps, so input signals
       and reported clocks share one time line. */
    int32_t block_start;  /* clock of sample 0 of the blocks */
    /* the call in progress */
    int in_call; int kind; int32_t call_clock; int call_count;
    /* swapped lasts for one call and allows a new process pointer. asleep lasts until an event or
       an Open and makes process() skip its calls. */
    int swapped, asleep;
    int reported[MAX_REPORTS]; int nreported;
    float *input_copy;    /* copy of every input block, to see writes */
    /* Replaced audio regions, kept mapped but without access until destroy, so a module that still
       uses a block address from before a size change faults at once. */
    void *old[64]; size_t old_bytes[64]; int nold;
} Inst;

enum { K_DISPATCH, K_EVENT, K_PROCESS };

/* No more instances than this may be alive at once; the largest group here holds 12. */
#define MAX_INST 32
static Inst *insts[MAX_INST];
/* While in_make is set the instance isn't in insts yet, so the callback can't look it up. It only
   counts the request and answers 0, and create() then fails on a count above zero. */
static int in_make, make_requests;
/* Statistics for the closing line only; they don't affect the result. */
static long skipped_asleep, swaps, reports_seen;

/* Looks the record up by address only and never reads through r, so a pointer the host doesn't
   know can be refused without touching it. */
static Inst *find(InstanceRecord *r)
{
    for (int i = 0; i < MAX_INST; ++i)
        if (insts[i] && insts[i]->rec == r && insts[i]->alive) return insts[i];
    return NULL;
}

/* Answers the module's requests and checks each one against the call in progress. A request has to
   come from a live instance and from inside a call into that same instance; otherwise it is a
   failure and gets 0. */
static int SE_CALL callback(InstanceRecord *r, int op, int index, int value, void *ptr, float opt)
{
    Inst *in;
    if (in_make) { make_requests++; return 0; }
    in = find(r);
    if (!in) { fail("request %d names no live instance", op); return 0; }
    if (!in->in_call) { fail("request %d outside any call into its instance", op); return 0; }
    if (opt != 0.0f) fail("request %d with opt %g", op, opt);
    switch (op) {
    case SE_REQUEST_SET_PIN_STATUS: {
        /* The clock travels in the pointer argument as a plain integer. */
        int32_t clock = (int32_t)(intptr_t)ptr;
        reports_seen++;
        if (index < 0 || index >= in->npins) { fail("report names pin %d of %d", index, in->npins); break; }
        if (value < 0 || value > 2) fail("report pin %d with status %d", index, value);
        if (in->pin[index].d.direction != SE_PIN_OUT) fail("report names input pin %d", index);
        if (in->kind == K_PROCESS) {
            /* The unsigned difference keeps the test right when clocks pass 0x7FFFFFFF: for a call
               of 70 samples at 0x7FFFFFF0, clock 0x80000004 gives 20 and is accepted. A clock
               before the call becomes a huge number and is refused, and in a call of 0 samples
               every report is. */
            uint32_t rel = (uint32_t)clock - (uint32_t)in->call_clock;
            if (rel >= (uint32_t)in->call_count) fail("report clock %d outside process call [%d, +%d)", clock, in->call_clock, in->call_count);
        } else if (clock != in->call_clock) {
            /* Outside processing there is just one valid moment: the event's own clock, or the
               start of the block for a dispatch. */
            fail("report clock %d in %s at clock %d", clock, in->kind == K_EVENT ? "event" : "dispatch", in->call_clock);
        }
        /* Records each pin once however often it is reported, since cut and whole blocks may
           repeat reports differently. reports_equal relies on there being no duplicates. */
        if (in->nreported < MAX_REPORTS) {
            int k;
            for (k = 0; k < in->nreported && in->reported[k] != index; ++k) ;
            if (k == in->nreported) in->reported[in->nreported++] = index;
        }
        return 0;
    }
    case SE_REQUEST_GET_SAMPLE_CLOCK:
        if (!in->opened) fail("GetSampleClock before Open");
        /* Inside a process call this is the clock of its first sample, block start plus offset,
           not that of the whole block. */
        return in->call_clock;
    case SE_REQUEST_GET_PIN_BUFFER:
        if (!in->opened) fail("GetPinBuffer before Open");
        if (index < 0 || index >= in->npins) { fail("GetPinBuffer pin %d", index); return 0; }
        /* The address is returned as an int, so this host works only as a 32-bit program. */
        return (int)(intptr_t)in->pin[index].block;
    case SE_REQUEST_GET_BUFFER_START_CLOCK:
        if (!in->opened) fail("GetBufferStartClock before Open");
        return in->block_start;
    case SE_REQUEST_SLEEP:
        /* Takes effect from the next process() on; the call in progress runs to its end. */
        in->asleep = 1; return 0;
    case SE_REQUEST_GET_PIN_COUNT:
        if (!in->opened) fail("GetPinCount before Open");
        return in->npins;
    case SE_REQUEST_PROCESS_FUNCTION_CHANGED:
        /* Has to come in the same call that changes the process pointer, since call_into clears
           the flag before each call. */
        in->swapped = 1; swaps++; return 0;
    default:
        fail("unknown request %d", op);
        return 0;
    }
    return 0;
}

static void snapshot_inputs(Inst *in);
/* Text of the call in progress, read by the crash handler. It points at static buffers in the
   callers, so it stays valid if the module crashes. */
static const char *volatile current_call = "none";
#if defined(_WIN32)
static LONG WINAPI on_crash(EXCEPTION_POINTERS *e)
{
    printf("FAIL crash: exception 0x%08lx in %s\n", e->ExceptionRecord->ExceptionCode, current_call);
    /* Status 3 sets a crash apart from failed checks (1) and wrong usage (2). */
    ExitProcess(3);
    return 0;
}
#else
#include <signal.h>
#include <unistd.h>
static void on_crash(int sig)
{
    char line[160];
    int n = snprintf(line, sizeof line, "FAIL crash: signal %d in %s\n", sig, current_call);
    write(1, line, n);
    /* Leaves without running exit handlers or flushing stdio. No earlier output is lost, because
       main makes stdout unbuffered. */
    _exit(3);
}
#endif
/* one call into the module, with every host-side check around it */
static int call_into(Inst *in, int kind, int32_t clock, int count, void *fn, int n, int32_t *args, const char *what)
{
    uint32_t fp0, fp1;
    int32_t st = 0;
    /* On Windows only 4-byte stack alignment can be relied on, so calls there run at offsets 4, 8,
       12, 4 and so on. Elsewhere the offset is 0, which keeps the arguments on the 16-byte
       boundary that callees may expect. */
    int mis = windows_stacks ? 4 * (1 + (misalign_cycle++ % 3)) : 0;
    int r, p;

    /* Taken before the module runs, so the later checks compare against exactly what it was given. */
    snapshot_inputs(in);
    in->in_call = 1; in->kind = kind; in->call_clock = clock; in->call_count = count; in->swapped = 0;
    for (p = 0; p < in->npins; ++p)
        if (in->pin[p].d.direction == SE_PIN_IN && in->pin[p].block)
            protect(in->pin[p].region, in->pin[p].region_bytes, 1);
    /* Dispatch calls such as Open may allocate; process and event calls may not. */
    if (kind != K_DISPATCH) counting = 1;
    /* Read as close to the call as possible, so that a difference can be put down to the module. */
    fp0 = fp_state();
    current_call = what;
    r = tramp_call(fn, args, n, mis, &st);
    current_call = "none";
    fp1 = fp_state();
    counting = 0;
    /* The host has to write these blocks again for the next inputs. A module's write to them
       during the call faults and ends the run in on_crash. */
    for (p = 0; p < in->npins; ++p)
        if (in->pin[p].d.direction == SE_PIN_IN && in->pin[p].block)
            protect(in->pin[p].region, in->pin[p].region_bytes, 2);
    in->in_call = 0;
    if (st) fail("%s broke the calling convention (0x%x)", what, st);
    if (fp0 != fp1) fail("%s changed fp state %08x -> %08x", what, fp0, fp1);
    /* Cleared after reporting so that the next call isn't blamed for the same allocations. */
    if (allocations) { fail("%s allocated %d times", what, allocations); allocations = 0; }
    return r;
}

static void check_record(Inst *in, const char *what)
{
    InstanceRecord *r = in->rec, *s = &in->saved;
    /* Reserved fields must still be zero, and everything else compared here must be as create()
       saved it. sampleRate and blockSize are left out of this check. */
    if (r->magic != s->magic || r->version != s->version || r->hostData != s->hostData || r->object != s->object
        || r->reserved16 || r->dispatch != s->dispatch || r->event != s->event
        || r->reserved32[0] || r->reserved32[1] || r->reserved32[2] || r->reserved32[3])
        fail("%s changed the record", what);
    if (r->process != s->process && !in->swapped) fail("%s changed process without ProcessFunctionChanged", what);
    /* Taken over even after a failure, so one unannounced change is reported once and not after
       every later call. */
    s->process = r->process;
}

static void check_guards_inputs(Inst *in, const char *what)
{
    int p, i;
    /* Walks the copy in the order snapshot_inputs filled it, one block per input pin that has one.
       The two loops must keep the same order and the same test. */
    float *copy = in->input_copy;
    for (p = 0; p < in->npins; ++p) {
        Pin *pn = &in->pin[p];
        if (!pn->block) continue;
        /* Goes outwards from both ends: i = 1 checks block[-1] and block[block_size], i = 16 the
           outermost guard samples. */
        for (i = 1; i <= GUARD; ++i) {
            uint32_t a, b;
            /* Compared as integers because the canary is a NaN, which as a float is unequal even
               to itself. */
            memcpy(&a, pn->block - i, 4); memcpy(&b, pn->block + in->block_size - 1 + i, 4);
            if (a != CANARY || b != CANARY) { fail("%s wrote outside the block of pin %d", what, p); break; }
        }
        if (pn->d.direction == SE_PIN_IN) {
            if (memcmp(copy, pn->block, in->block_size * 4)) fail("%s wrote input block %d", what, p);
            copy += in->block_size;
        }
    }
    for (p = 0; p < in->npins; ++p) {
        Pin *pn = &in->pin[p];
        /* For an audio input the variable is the block pointer itself, so this also catches a
           module that moves its own input pointer. */
        if (pn->d.direction == SE_PIN_IN && pn->d.variable && memcmp(&pn->var_snapshot, pn->d.variable, 4))
            fail("%s wrote the variable of input pin %d", what, p);
    }
}

static void snapshot_inputs(Inst *in)
{
    /* Harmless while create() is still reading descriptions: no pin has a block then, so the null
       input_copy is never written. */
    float *copy = in->input_copy;
    for (int p = 0; p < in->npins; ++p) {
        Pin *pn = &in->pin[p];
        if (pn->d.direction == SE_PIN_IN) {
            if (pn->d.variable) memcpy(&pn->var_snapshot, pn->d.variable, 4);
            if (pn->block) { memcpy(copy, pn->block, in->block_size * 4); copy += in->block_size; }
        }
    }
}

static int dispatch(Inst *in, int op, int index, int value, void *ptr, float opt)
{
    int32_t a[6]; int r; static char what[96];
    a[0] = (int32_t)(intptr_t)in->rec; a[1] = op; a[2] = index; a[3] = value; a[4] = (int32_t)(intptr_t)ptr;
    /* The float goes over as its raw bits, since tramp_call pushes plain 32-bit words. */
    memcpy(&a[5], &opt, 4);
    snprintf(what, sizeof what, "dispatch %d (%d, %d)", op, index, value);
    r = call_into(in, K_DISPATCH, in->block_start, 0, (void *)in->rec->dispatch, 6, a, what);
    /* After Close the record belongs to a finished instance and must not be read any more. */
    if (op != SE_DISPATCH_CLOSE) { check_record(in, what); }
    return r;
}

static void process(Inst *in, int offset, int count)
{
    int32_t a[3]; static char what[96];
    /* A sleeping instance gets no process calls, so its output blocks keep what they last held, as
       the module left them. */
    if (in->asleep) { skipped_asleep++; return; }
    /* process and event take the module's object as first argument, while dispatch takes the
       record. */
    a[0] = (int32_t)(intptr_t)in->rec->object; a[1] = offset; a[2] = count;
    snprintf(what, sizeof what, "process (offset %d, count %d)", offset, count);
    call_into(in, K_PROCESS, in->block_start + offset, count, (void *)in->rec->process, 3, a, what);
    check_record(in, what);
    check_guards_inputs(in, what);
}

static void event(Inst *in, int32_t clock, int type, int value, int extra)
{
    /* Allocated before call_into switches counting on, so it isn't charged to the module. */
    HostEvent *e = (HostEvent *)malloc(sizeof *e); /* one record per call */
    int32_t a[2]; static char what[96];
    e->clock = clock; e->type = type; e->value = value; e->value2 = 0x1234; e->extra = extra;
    a[0] = (int32_t)(intptr_t)in->rec->object; a[1] = (int32_t)(intptr_t)e;
    snprintf(what, sizeof what, "event %d (value %d, pin %d)", type, value, extra);
    call_into(in, K_EVENT, clock, 0, (void *)in->rec->event, 2, a, what);
    /* An event wakes the instance. This comes after the call, so a sleep request made while
       handling the event is cancelled as well. */
    in->asleep = 0;
    /* Wiped and freed straight away: the record is valid only during the call, and a module that
       needs its contents later has to copy them. */
    memset(e, 0xEE, sizeof *e);
    free(e);
    check_record(in, what);
    check_guards_inputs(in, what);
}

/* (re)make every audio block at the instance's block size */
static void make_blocks(Inst *in, int keep_old)
{
    int p, i, n_in = 0;
    for (p = 0; p < in->npins; ++p) {
        Pin *pn = &in->pin[p];
        if (pn->d.datatype != SE_DATATYPE_AUDIO) continue;
        if (pn->region) {
            /* With keep_old the old pages stay reserved but closed, and up to 64 regions are held
               this way. Beyond that, or without keep_old, the region is simply released. */
            if (keep_old && in->nold < 64) {
                protect(pn->region, pn->region_bytes, 0);
                in->old[in->nold] = pn->region; in->old_bytes[in->nold++] = pn->region_bytes;
            } else unpages(pn->region, pn->region_bytes);
        }
        /* Bytes for the block and both guards, rounded up to whole 4096-byte pages. For 1024
           samples: (1024 + 32) * 4 = 4224, rounded to 8192 bytes or 2048 samples, so the block
           starts at sample 2048 - 16 - 1024 = 1008. With a block size of 1 it starts at 1007, so a
           module can't count on 16-byte alignment. */
        pn->region_bytes = ((in->block_size + 2 * GUARD) * 4 + 4095) & ~4095u;
        pn->region = pages(pn->region_bytes);
        for (i = 0; i < (int)(pn->region_bytes / 4); ++i) ((uint32_t *)pn->region)[i] = CANARY;
        /* the block ends as near the end of its pages as its guard allows */
        pn->block = (float *)pn->region + (pn->region_bytes / 4 - GUARD - in->block_size);
        /* Starts as silence, so samples a module never writes read as 0 and not as the canary. */
        for (i = 0; i < in->block_size; ++i) pn->block[i] = 0.0f;
        *(float **)pn->d.variable = pn->block;
        if (pn->d.direction == SE_PIN_IN) n_in++;
    }
    free(in->input_copy);
    /* Holds one block for each audio input. At least one is allocated even when the module has no
       audio input. */
    in->input_copy = (float *)calloc((size_t)(n_in ? n_in : 1) * in->block_size, 4);
}

/* Frees what the instance owns but not the Inst itself. It must run after Close, because the
   module may still use its blocks until then. */
static void release_blocks(Inst *in)
{
    for (int p = 0; p < in->npins; ++p)
        if (in->pin[p].region) unpages(in->pin[p].region, in->pin[p].region_bytes);
    for (int i = 0; i < in->nold; ++i) unpages(in->old[i], in->old_bytes[i]);
    free(in->input_copy);
    free(in->pin);
}

static int count_labels(const char *list)
{
    /* Labels are separated by commas, so "a,b,c" gives 3; a null or empty list gives 0, which
       marks a pin without labels. */
    int n = 1;
    if (!list || !*list) return 0;
    for (; *list; ++list) if (*list == ',') n++;
    return n;
}

/* Makes an instance, registers it, reads and checks its pin descriptions, stores the default
   values and hands out audio blocks. It is not opened yet: callers may set rate and size first and
   then call open_inst. Returns NULL when the module makes nothing. */
static Inst *create(int hostData)
{
    Inst *in = (Inst *)calloc(1, sizeof *in);
    int slot;
    in_make = 1; make_requests = 0;
    in->rec = make_module(0, 1, callback, hostData);
    in_make = 0;
    if (make_requests) fail("makeModule made %d requests", make_requests);
    if (!in->rec) { fail("makeModule(0, 1) made nothing"); free(in); return NULL; }
    {
        InstanceRecord *r = in->rec;
        if (r->magic != SE_INSTANCE_MAGIC || r->version != 1 || r->hostData != hostData || !r->object || !r->dispatch
            || !r->process || !r->event || r->reserved16 || r->reserved32[0] || r->reserved32[1] || r->reserved32[2]
            || r->reserved32[3] || r->sampleRate != 44100.0f || r->blockSize != 1024)
            fail("record constants wrong");
    }
    /* The saved copy, the alive flag and the slot in insts must all be in place before the first
       dispatch, because check_record and the callback depend on them. */
    in->saved = *in->rec;
    in->alive = 1;
    for (slot = 0; slot < MAX_INST && insts[slot]; ++slot) ;
    insts[slot] = in;
    /* Matches the blockSize the new record must show, so a host that never sets a size agrees with
       the module. */
    in->block_size = 1024;
    in->pin = (Pin *)calloc(MAX_PINS, sizeof(Pin));
    /* walk the descriptions */
    for (in->npins = 0; in->npins < MAX_PINS; ++in->npins) {
        Pin *pn = &in->pin[in->npins];
        memset(&pn->d, 0, sizeof pn->d);
        /* An answer of 0 marks the end of the list, and npins is then the number of pins described
           so far. */
        if (!dispatch(in, SE_DISPATCH_DESCRIBE_PIN, in->npins, 0, &pn->d, 0.0f)) break;
        if (!pn->d.name || (pn->d.direction != 0 && pn->d.direction != 1) || !pn->d.variable)
            fail("description %d incomplete", in->npins);
        if (pn->d.datatype == SE_DATATYPE_CHOICE) pn->labels = count_labels(pn->d.listText);
    }
    {   /* refusals leave a canary record untouched; descriptions on canaries */
        /* Indices just outside both ends of the list and the two extremes of int. Each must be
           refused with the record left untouched. */
        int bad[] = { -1, in->npins, in->npins + 1, INT_MIN, INT_MAX };
        PinDescription c, z, c2;
        for (int k = 0; k < 5; ++k) {
            memset(&c, 0xA5, sizeof c);
            if (dispatch(in, SE_DISPATCH_DESCRIBE_PIN, bad[k], 0, &c, 0.0f)) fail("description %d accepted", bad[k]);
            for (int b = 0; b < (int)sizeof c; ++b) if (((unsigned char *)&c)[b] != 0xA5) { fail("refused description %d wrote", bad[k]); break; }
        }
        /* Modules with more than 40 pins are sampled at every 97th pin to keep the run short. */
        for (int p = 0; p < in->npins; p += (in->npins > 40 ? 97 : 1)) {
            memset(&z, 0, sizeof z); memset(&c, 0xA5, sizeof c); memset(&c2, 0x5A, sizeof c2);
            dispatch(in, SE_DISPATCH_DESCRIBE_PIN, p, 0, &z, 0.0f);
            dispatch(in, SE_DISPATCH_DESCRIBE_PIN, p, 0, &c, 0.0f);
            dispatch(in, SE_DISPATCH_DESCRIBE_PIN, p, 0, &c2, 0.0f);
            for (int w = 0; w < 8; ++w) {
                uint32_t a = ((uint32_t *)&z)[w], b = ((uint32_t *)&c)[w], d = ((uint32_t *)&c2)[w];
                /* Each word must be either written the same in all three records or left alone in
                   all three. A word that comes out as 0 in the first and as another value in the
                   second means the module read or merged old contents. */
                int same = a == b && b == d, kept = a == 0 && b == 0xA5A5A5A5u && d == 0x5A5A5A5Au;
                if (!same && !kept) fail("description %d word %d depends on the record", p, w);
                if (w == 7 && !kept) fail("description %d writes the reserved word", p);
            }
        }
    }
    /* store the defaults */
    for (int p = 0; p < in->npins; ++p) {
        Pin *pn = &in->pin[p];
        const char *t = pn->d.defaultText;
        /* An input without default text keeps whatever the module put there, and outputs are never
           written by the host. */
        if (pn->d.direction != SE_PIN_IN || !t || !*t) continue;
        switch (pn->d.datatype) {
        case SE_DATATYPE_FLOAT: *(float *)pn->d.variable = (float)strtod(t, NULL); break;
        case SE_DATATYPE_INT: case SE_DATATYPE_CHOICE: *(int32_t *)pn->d.variable = (int32_t)strtol(t, NULL, 10); break;
        default: break;
        }
    }
    /* Gives each audio variable its block address, which is why audio defaults can be filled in
       only after this. */
    make_blocks(in, 0);
    for (int p = 0; p < in->npins; ++p) {
        Pin *pn = &in->pin[p];
        if (pn->d.direction == SE_PIN_IN && pn->d.datatype == SE_DATATYPE_AUDIO && pn->d.defaultText && *pn->d.defaultText) {
            /* A default text of "5" fills the block with 0.5. These samples last only until
               set_size makes new blocks or fill_inputs overwrites them. */
            float v = (float)strtod(pn->d.defaultText, NULL) / 10.0f;
            for (int i = 0; i < in->block_size; ++i) pn->block[i] = v;
        }
    }
    return in;
}

/* Close comes first, while the record, the slot and the blocks still exist, because the module may
   make requests during it. A wrong answer is a failure, but the instance is still taken down. */
static int destroy(Inst *in)
{
    int r = dispatch(in, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
    if (r != 1) fail("Close answered %d", r);
    in->alive = 0;
    for (int i = 0; i < MAX_INST; ++i) if (insts[i] == in) insts[i] = NULL;
    release_blocks(in);
    free(in);
    return r;
}

/* The rate goes over twice, cut to an integer in value and exact in opt. */
static void set_rate(Inst *in, float rate) { dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rate, NULL, rate); }
/* New blocks are in place before the module hears of the new size, so it finds the new addresses
   already in its pin variables when it handles the call. */
static void set_size(Inst *in, int size, int keep_old)
{
    in->block_size = size;
    make_blocks(in, keep_old);
    dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, size, NULL, 0.0f);
}
static void open_inst(Inst *in)
{
    /* Set before the dispatch because the module may ask for clocks and buffers during Open, which
       the callback refuses earlier. */
    in->opened = 1;
    if (dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f) != 1) { /* the answer is not defined; note only */ }
    /* Open starts the instance awake, also when it is a second Open of a sleeping one. */
    in->asleep = 0;
}

/* inputs for one block: a pulse train on the first audio input, one level per block on the others */
typedef struct Feed { int period, width; int32_t phase; float levels[8]; } Feed;
/* Computes the pulse train from the absolute clock, so it runs on unbroken through blocks of any
   size. With period 97, width 13 and phase 5, samples 5 to 17 are 0.5, 18 to 101 are 0, and sample
   102 begins the next pulse. */
static void fill_inputs(Inst *in, const Feed *f)
{
    int first = 1, lv = 0;
    for (int p = 0; p < in->npins; ++p) {
        Pin *pn = &in->pin[p];
        if (pn->d.direction != SE_PIN_IN || pn->d.datatype != SE_DATATYPE_AUDIO) continue;
        for (int i = 0; i < in->block_size; ++i) {
            if (first) {
                uint32_t t = (uint32_t)(in->block_start + i - f->phase) % (uint32_t)f->period;
                pn->block[i] = (int)t < f->width ? 0.5f : 0.0f;
            } else pn->block[i] = f->levels[lv & 7];
        }
        /* Counts only the inputs after the first, so the second audio input gets levels[0]; the
           ninth after the first starts again there. */
        if (!first) lv++;
        first = 0;
    }
    snapshot_inputs(in);
}

static void run_block(Inst *in, int cut)
{
    /* Drops reports from events sent before the block, so reports_equal compares only what the
       process calls reported. */
    in->nreported = 0;
    if (!cut) { process(in, 0, in->block_size); }
    else {
        int off = 0;
        while (off < in->block_size) {
            /* Pieces of 1 to 70 samples with the last one trimmed, so together they cover the
               block exactly once and in order. */
            int n = rnd_in(1, 70);
            if (n > in->block_size - off) n = in->block_size - off;
            /* About one piece in 16 is preceded by an empty call, which must be accepted and
               change nothing that shows in the comparison. */
            if (rnd() % 16 == 0) process(in, off, 0);
            process(in, off, n);
            off += n;
        }
    }
    in->block_start += in->block_size;
}

/* Compares the output blocks of two instances of the same module at the same block size. Without
   ulps_warn every sample must match bit for bit. */
static int outputs_equal(Inst *a, Inst *b, int *ulps_warn)
{
    for (int p = 0; p < a->npins; ++p) {
        if (a->pin[p].d.direction != SE_PIN_OUT || !a->pin[p].block) continue;
        for (int i = 0; i < a->block_size; ++i) {
            int32_t x, y;
            memcpy(&x, &a->pin[p].block[i], 4); memcpy(&y, &b->pin[p].block[i], 4);
            if (x != y) {
                /* For floats of the same sign the difference of the bit patterns is the number of
                   representable steps between them: 0x3F800000 and 0x3F800003 are 3 apart. Up to 4
                   is let through and counted. */
                if (abs(x - y) <= 4 && ulps_warn) { (*ulps_warn)++; continue; }
                return 0;
            }
        }
    }
    return 1;
}

static int reports_equal(Inst *a, Inst *b)
{
    /* Both lists are free of duplicates, so equal length plus every pin of a being in b means the
       same set. Order is ignored. */
    if (a->nreported != b->nreported) return 0;
    for (int i = 0; i < a->nreported; ++i) {
        int k;
        for (k = 0; k < b->nreported && b->reported[k] != a->reported[i]; ++k) ;
        if (k == b->nreported) return 0;
    }
    return 1;
}

/* Stops at the first bad sample, so each call adds at most one failure. */
static void check_finite(Inst *in, const char *what)
{
    for (int p = 0; p < in->npins; ++p)
        if (in->pin[p].d.direction == SE_PIN_OUT && in->pin[p].block)
            for (int i = 0; i < in->block_size; ++i)
                if (!isfinite(in->pin[p].block[i])) { fail("%s: pin %d sample %d not finite", what, p, i); return; }
}

/* the same status event on every pin of every instance, choices moved to a label */
static void status_events(Inst **v, int n, int block)
{
    Inst *a = v[0];
    for (int p = 0; p < a->npins; p += (a->npins > 40 ? 61 : 1)) {
        /* Status, label and the skip are drawn once per pin, outside the loop over instances.
           Drawing them per instance would give the copies different events and make their outputs
           differ. */
        int status = rnd_in(0, 3);
        int label = a->pin[p].labels ? rnd_in(0, a->pin[p].labels - 1) : 0;
        if (rnd() % 3) continue;
        for (int k = 0; k < n; ++k) {
            Pin *pn = &v[k]->pin[p];
            /* The new value is stored before the event that announces it, so the module reads it
               while handling the event. */
            if (pn->labels && pn->d.direction == SE_PIN_IN) { *(int32_t *)pn->d.variable = label; pn->var_snapshot = label; }
            event(v[k], v[k]->block_start, SE_EVENT_PIN_STATUS_CHANGE, status, p);
        }
    }
    (void)block;
}

#if !defined(_WIN32)
#include <pthread.h>
static void *audio_thread(void *arg)
{
    Inst *in = (Inst *)arg;
    Feed f = { 64, 9, 3, { 0.2f, -0.1f, 0.3f, 0.1f, 0, 0, 0, 0 } };
    for (int b = 0; b < 40; ++b) {
        /* The status goes 0, 2, 1 and round again as b goes 0, 5, 10; whole and cut blocks
           alternate. */
        if (b % 5 == 0) event(in, in->block_start, SE_EVENT_PIN_STATUS_CHANGE, b % 3, 0);
        fill_inputs(in, &f);
        run_block(in, b & 1);
    }
    return NULL;
}
#endif

/* The splits group opens with one of the first 11, up to 192000; its later change and the
   sample-rates group use all 13. */
static const float common_rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };

int main(int argc, char **argv)
{
    uint32_t seed = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 10) : 12345u;
    int random_module = 0, warns = 0;
    uint32_t fp_before;
    rng = seed ? seed : 1;
#if defined(_WIN32)
    windows_stacks = 1;
#endif
    /* Unbuffered, so the groups already printed are not lost when a crash ends the process early. */
    setvbuf(stdout, NULL, _IONBF, 0);
#if defined(_WIN32)
    SetUnhandledExceptionFilter(on_crash);
#else
    signal(SIGSEGV, on_crash);
    signal(SIGBUS, on_crash);
#endif
    if (argc < 2) { fprintf(stderr, "usage: host MODULE [seed]\n"); return 2; }
    printf("module %s seed %u\n", argv[1], seed);

    begin("load");
    /* Also compared at the very end, to notice a change that no single call was blamed for. */
    fp_before = fp_state();
    {
#if defined(_WIN32)
        HMODULE h = LoadLibraryA(argv[1]);
        if (!h) { printf("FAIL load: error %lu\n", GetLastError()); return 1; }
        get_props = (GetModulePropertiesFunction)(void *)GetProcAddress(h, "getModuleProperties");
        make_module = (MakeModuleFunction)(void *)GetProcAddress(h, "makeModule");
#else
        /* RTLD_NOW resolves all functions here, so a missing symbol stops the load instead of
           failing in the middle of a test. */
        void *h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!h) { printf("FAIL load: %s\n", dlerror()); return 1; }
        get_props = (GetModulePropertiesFunction)dlsym(h, "getModuleProperties");
        make_module = (MakeModuleFunction)dlsym(h, "makeModule");
#endif
    }
    if (!get_props || !make_module) fail("exports missing");
    if (fp_state() != fp_before) fail("loading changed the fp state");
    end(NULL);
    if (!get_props || !make_module) return 1;

    begin("identity");
    {
        ModuleInfoRecord info, c;
        int32_t a[2], st;
        /* The pattern is there to be found unchanged: a successful call may fill in the texts but
           not this field. */
        memset(&info, 0, sizeof info); info.unused16 = 0x13579BDF;
        a[0] = 0; a[1] = (int32_t)(intptr_t)&info;
        if (!tramp_call((void *)get_props, a, 2, windows_stacks ? 4 : 0, &st)) fail("index 0 refused");
        if (st) fail("getModuleProperties broke the calling convention");
        if (!info.identifier || !*info.identifier || !info.name || !info.about) fail("identity texts");
        if (info.unused16 != 0x13579BDF) fail("unused16 written");
        int idx[] = { 1, 2, -1 };
        for (int k = 0; k < 3; ++k) {
            /* Fields the module leaves alone read back as 0xA5A5A5A5. The failure text leaves room
               for a refused call to write the version. */
            memset(&c, 0xA5, sizeof c);
            if (get_props(idx[k], &c)) fail("index %d answered", idx[k]);
            if (memcmp(&c, &(char[24]){0}, 0) || c.identifier != (const char *)0xA5A5A5A5 || c.name != (const char *)0xA5A5A5A5
                || c.about != (const char *)0xA5A5A5A5 || c.flags != (int32_t)0xA5A5A5A5 || c.unused16 != (int32_t)0xA5A5A5A5)
                fail("index %d wrote more than version", idx[k]);
        }
        /* Each pair differs from the (0, 1) that create() uses, and each must be refused with a
           null record. */
        int mk[4][2] = { { 1, 1 }, { -1, 1 }, { 0, 0 }, { 0, 2 } };
        for (int k = 0; k < 4; ++k) {
            InstanceRecord *r;
            in_make = 1; r = make_module(mk[k][0], mk[k][1], callback, 7); in_make = 0;
            if (r) { fail("makeModule(%d, %d) made an instance", mk[k][0], mk[k][1]); r->dispatch(r, 1, 0, 0, 0, 0.0f); }
        }
        end(NULL);
    }

    /* whole runs beside a cut run, with status events, size and rate changes, a second Open */
    begin("splits");
    {
        /* v[0] and v[1] run whole blocks and v[2] cut ones, all with the same events and inputs.
           The two whole runs tell a module with randomness of its own from one that handles cuts
           wrongly. */
        Inst *v[3];
        int agree = 1, compared = 0;
        int sizes[] = { 1024, 256, 64, 1, 300, 4096, rnd_in(1, 4096) };
        float rate = common_rates[rnd_in(0, 10)];
        Feed f = { rnd_in(7, 300), 0, (int32_t)rnd(), { 0.1f, -0.2f, 0.3f, 0.05f, -0.4f, 0.2f, 0.0f, 0.15f } };
        /* Shorter than the period, so the pulse input always has both a high and a low part. */
        f.width = rnd_in(1, f.period - 1);
        for (int k = 0; k < 3; ++k) v[k] = create(100 + k);
        /* From this start, four blocks of 1024 (0x1000 samples) bring the clock to 0x80000000, so
           the group also covers clocks beyond the largest positive 32-bit value. */
        for (int k = 0; k < 3; ++k) { v[k]->block_start = 0x7FFFF000; set_rate(v[k], rate); set_size(v[k], sizes[0], 0); open_inst(v[k]); }
        for (int seg = 0; seg < 7; ++seg) {
            /* The old blocks are kept closed, so a module that cached a buffer address across the
               size change faults. */
            if (seg) for (int k = 0; k < 3; ++k) { set_size(v[k], sizes[seg], 1); }
            if (seg == 3) { float r2 = common_rates[rnd_in(0, 12)]; for (int k = 0; k < 3; ++k) set_rate(v[k], r2); }
            /* A second Open without a Close in between must be accepted and leave the instances in
               step. */
            if (seg == 5) for (int k = 0; k < 3; ++k) open_inst(v[k]);
            for (int b = 0; b < 6; ++b) {
                status_events(v, 3, b);
                for (int k = 0; k < 3; ++k) fill_inputs(v[k], &f);
                for (int k = 0; k < 3; ++k) run_block(v[k], k == 2);
                /* Once two whole runs differ, the module is taken to have randomness of its own.
                   The comparison stops for the rest of the group, and many-instances skips its
                   own. */
                if (agree && !outputs_equal(v[0], v[1], NULL)) agree = 0, random_module = 1;
                if (agree) {
                    /* Reaches 42, 7 segments of 6 blocks, when the whole runs agree throughout. */
                    compared++;
                    if (!outputs_equal(v[0], v[2], &warns)) fail("segment %d block %d: cut block differs from whole", seg, b);
                    if (!reports_equal(v[0], v[2])) fail("segment %d block %d: cut block reports other pins", seg, b);
                }
                for (int k = 0; k < 3; ++k) check_finite(v[k], "splits");
            }
        }
        for (int k = 0; k < 3; ++k) destroy(v[k]);
        char note[96];
        snprintf(note, sizeof note, "%d blocks compared%s, %d samples within 4 ulp", compared,
                 random_module ? " (own randomness: compared while two whole runs agreed)" : "", warns);
        end(note);
    }

    begin("many-instances");
    {
        Inst *v[12];
        Feed f = { 97, 13, 5, { 0.2f, 0.1f, -0.1f, 0.3f, 0, 0, 0, 0 } };
        for (int k = 0; k < 12; ++k) { v[k] = create(k); set_rate(v[k], 48000); set_size(v[k], 512, 0); open_inst(v[k]); }
        for (int b = 0; b < 8; ++b) {
            int alive = b < 4 ? 12 : 6;
            /* Half of the instances are closed midway. The others must go on unchanged, which
               fails if instances share state that Close tears down. */
            if (b == 4) for (int k = 6; k < 12; ++k) destroy(v[k]);
            for (int k = 0; k < alive; ++k) { fill_inputs(v[k], &f); run_block(v[k], 0); }
            for (int k = 1; k < alive && !random_module; ++k)
                if (!outputs_equal(v[0], v[k], NULL)) { fail("instance %d differs at block %d", k, b); break; }
        }
        for (int k = 0; k < 6; ++k) destroy(v[k]);
        end(random_module ? "not compared: own randomness" : NULL);
    }

    begin("events");
    {
        Inst *in = create(55);
        Feed f = { 40, 10, 0, { 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f } };
        set_rate(in, 44100); set_size(in, 128, 0); open_inst(in);
        for (int p = 0; p < in->npins; p += (in->npins > 40 ? 13 : 1))
            for (int s = 0; s < 4; ++s) {
                /* Labels are cycled with s % labels, so a pin with 2 labels gets 0, 1, 0, 1 and
                   the value always stays in range. */
                if (in->pin[p].labels && in->pin[p].d.direction == SE_PIN_IN) {
                    *(int32_t *)in->pin[p].d.variable = s % in->pin[p].labels;
                    in->pin[p].var_snapshot = s % in->pin[p].labels;
                }
                fill_inputs(in, &f);
                /* an event in the middle of a cut block */
                process(in, 0, 50);
                /* The event's clock is that of the first sample not yet processed: 50 samples are
                   done, and the remaining 78 complete the block of 128. */
                event(in, in->block_start + 50, SE_EVENT_PIN_STATUS_CHANGE, s, p);
                process(in, 50, 78);
                in->block_start += 128;
            }
        /* Pairs of event type and value, all sent with pin 0. No answer is expected; the module
           has to pass the checks around the call and then process a cut block. */
        int types[][2] = { { 2, 0 }, { 2, 0x1234 }, { 2, -1 }, { 21, 0 }, { 21, 1 }, { 1, 0 }, { 3, 0 }, { 7, 0 }, { 99, 0 }, { -1, 0 } };
        for (int k = 0; k < 10; ++k) { event(in, in->block_start, types[k][0], types[k][1], 0); fill_inputs(in, &f); run_block(in, 1); }
        /* Each of these must be answered with 0, here on an open instance and below on one that
           was never opened. */
        int ops[] = { 4, 5, 7, 9, 10, 11, 14, 15, 64, 1000, -1, INT_MIN };
        for (int k = 0; k < 12; ++k) if (dispatch(in, ops[k], 0, 0, NULL, 0.0f) != 0) fail("opcode %d answered", ops[k]);
        fill_inputs(in, &f); run_block(in, 1);
        destroy(in);
        Inst *fresh = create(56);
        for (int k = 0; k < 12; ++k) if (dispatch(fresh, ops[k], 0, 0, NULL, 0.0f) != 0) fail("opcode %d answered before Open", ops[k]);
        /* Close has to work, and answer 1, without any Open before it. */
        destroy(fresh); /* never opened */
        end(NULL);
    }

    begin("sample-rates");
    {
        Inst *in = create(77);
        Feed f = { 33, 3, 1, { 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f } };
        /* Opened before the first set_rate, so every rate below is a change on an open instance,
           beginning with the rate it was created with. */
        set_size(in, 200, 0); open_inst(in);
        for (int k = 0; k < 16; ++k) {
            /* The 13 listed rates first, then three random ones that a table of common rates in a
               module would not contain. */
            float rate = k < 13 ? common_rates[k] : (float)rnd_in(1000, 384000);
            set_rate(in, rate);
            for (int b = 0; b < 3; ++b) { fill_inputs(in, &f); run_block(in, b & 1); check_finite(in, "rate"); }
        }
        destroy(in);
        end(NULL);
    }

    begin("process-function-info");
    {
        Inst *a = create(1), *b = create(2);
        /* Opened without setting rate or size, so the instances run with the values their records
           were created with. */
        open_inst(a); open_inst(b);
        /* Asked before and after a block, since the module may switch its process function while
           processing. */
        for (int round = 0; round < 2; ++round) {
            Inst *v[2] = { a, b };
            for (int k = 0; k < 2; ++k) {
                int r = dispatch(v[k], SE_DISPATCH_GET_PROCESS_FUNCTION_INFO, 0, 0, NULL, 0.0f);
                /* An answer of 0 means the module offers no such information, which is accepted. */
                if (r) {
                    ProcessFunctionInfo *pi = (ProcessFunctionInfo *)(intptr_t)r;
                    /* The function must be this instance's own current one; information kept once
                       for all instances fails as soon as the two use different functions. */
                    if (pi->one != 1 || pi->recordSize != 16 || pi->zero != 0 || !pi->current
                        || pi->current->function != v[k]->rec->process)
                        fail("info for instance %d does not match its record", k);
                }
            }
            Feed f = { 50, 5, 0, { 0 } };
            for (int k = 0; k < 2; ++k) { fill_inputs(v[k], &f); run_block(v[k], 1); }
        }
        destroy(b); destroy(a);
        end(NULL);
    }

    begin("reopen-cycles");
    {
        long after8 = 0;
        for (int c = 0; c < 32; ++c) {
            /* Read after 8 full cycles (0 to 7), so whatever the module allocates once and keeps
               is already included. Any growth from here on comes from the cycles themselves. */
            if (c == 8) after8 = live_blocks;
            Inst *in = create(c);
            Feed f = { 20, 4, 0, { 0.1f } };
            set_rate(in, 44100); set_size(in, rnd_in(1, 700), 0); open_inst(in);
            fill_inputs(in, &f); run_block(in, 1);
            /* Odd cycles open twice, so memory from the first Open that the second one forgets
               also shows in the count. */
            if (c & 1) { open_inst(in); fill_inputs(in, &f); run_block(in, 0); }
            destroy(in);
        }
#if !defined(_WIN32)
        /* destroy() frees all the host's own blocks, so they cancel out and only blocks left by
           the module remain. */
        if (live_blocks > after8) fail("%ld heap blocks more held after 32 cycles than after 8", live_blocks - after8);
#endif
        end(NULL);
    }

#if !defined(_WIN32)
    /* a host may run the audio path on a thread of its own, made after Open */
    begin("audio-thread");
    {
        static Inst *in;
        pthread_t t;
        in = create(9);
        set_rate(in, 48000); set_size(in, 256, 0); open_inst(in);
        /* The main thread only waits until the join, so the random state, the counters and the
           instance are used by one thread at a time. */
        pthread_create(&t, NULL, audio_thread, in);
        pthread_join(t, NULL);
        destroy(in);
        end("blocks and events on a new thread, allocations counted");
    }
#endif

    if (fp_state() != fp_before) { begin("fp"); fail("fp state drifted"); end(NULL); }
    printf("stats: %ld reports, %ld process-function swaps, %ld process calls skipped while asleep\n", reports_seen, swaps, skipped_asleep);
    printf("%s: %d failure(s)%s\n", failures ? "FAILED" : "OK", failures, random_module ? ", own randomness" : "");
    return failures ? 1 : 0;
}
