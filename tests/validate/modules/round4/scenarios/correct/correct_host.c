/*
 * A small host that loads one module and drives it the ways a host of this
 * interface may: identity, instances, the description walk, defaults,
 * sample-rate and block-size changes while open, control values, statuses
 * and the other events, blocks whole and cut, silence and extreme inputs,
 * reports, a second Open, several instances side by side, Close.
 * It checks every answer and every request against what a host may rely on
 * and prints one line per part, then RESULT.
 *
 *   correct_host MODULE [SEED]
 */
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_platform.h"
#include "records.h"

/* ------------------------------------------------------------ reporting */

static const char* g_section = "load";
/* Counts every warning, including those past the printing limit in warn; a non-zero total changes
   only the wording of the final RESULT line, not the exit status. */
static int g_warnings;

/* Ends the whole program with status 1, so no caller handles a return: code after a failed check
   may assume that the check held, as host_callback does with a non-null in after its test. */
static void fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("FAIL %s: ", g_section);
    vprintf(fmt, ap);
    printf("\nRESULT FAIL\n");
    va_end(ap);
    fflush(stdout);
    exit(1);
}

static void warn(const char* fmt, ...)
{
    va_list ap;
    /* The counter is raised even when nothing is printed. Calls one to five see 0 to 4 and print;
       the sixth sees 5 and only counts. */
    if (g_warnings++ >= 5)
        return;
    va_start(ap, fmt);
    printf("WARN %s: ", g_section);
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
}

static void passed(const char* note)
{
    printf("PASS %s%s%s\n", g_section, note ? ": " : "", note ? note : "");
    fflush(stdout);
}

/* ----------------------------------------------------------- randomness */

static uint64_t g_rng;
/* A 64-bit xorshift step. A state of 0 would stay 0 for ever, so main mixes the seed and adds 1
   before the first draw; seed 0 starts from state 1. The same seed repeats the same run as long as
   the order of draws is kept. */
static uint32_t rnd(void)
{
    g_rng ^= g_rng << 13;
    g_rng ^= g_rng >> 7;
    g_rng ^= g_rng << 17;
    /* Takes bits 16 to 47 of the state. */
    return (uint32_t)(g_rng >> 16);
}
/* Both ends are included: rnd_in(0, 3) gives 0, 1, 2 or 3. hi must not be below lo, since hi == lo
   - 1 would divide by zero. */
static int rnd_in(int lo, int hi) { return lo + (int)(rnd() % (uint32_t)(hi - lo + 1)); }

/* ------------------------------------------------------- checked calls */

static int next_shift(void)
{
#if defined(_WIN32)
    /* Successive checked calls enter the module with the stack 4, 8, 12 and then 0 bytes past a
       16-byte boundary, so code that takes an aligned stack for granted meets each of the offsets
       in turn. */
    static const int shifts[4] = { 4, 8, 12, 0 };
    static unsigned k;
    return shifts[k++ & 3];
#else
    return 0;
#endif
}

static const char* precision_name(unsigned short cw)
{
    /* The precision field is bits 8 and 9 of the x87 control word: 0x27F gives 2, 53-bit, and
       0x37F gives 3, 64-bit. */
    switch ((cw >> 8) & 3) {
    case 0: return "24-bit";
    case 2: return "53-bit";
    case 3: return "64-bit";
    default: return "reserved";
    }
}

/* Compares the floating-point state now with the one read before the call. The control words must
   be equal to the bit, because a changed rounding or precision mode would alter the arithmetic of
   the host and of other modules. */
static void check_fp(const FpState* before, const char* what)
{
    FpState after;
    fp_read(&after);
    if (after.mxcsr != before->mxcsr)
        fail("%s changed MXCSR from %#x to %#x", what, before->mxcsr, after.mxcsr);
    if (after.control != before->control)
        fail("%s changed the x87 control word from %#x (%s) to %#x (%s)", what, before->control,
             precision_name(before->control), after.control, precision_name(after.control));
    /* The tag word has two bits for each of the eight x87 registers, and 11 means empty, so 0xFFFF
       is an empty stack. A value left behind would use up a slot for good and overflow the stack
       after enough calls. */
    if (after.tag != 0xFFFF)
        fail("%s left values on the x87 stack (tag word %#x)", what, after.tag);
}

/* The one gate through which the host enters module code. Arguments travel as 32-bit words, so
   pointers are cast to int and floats go through float_bits. The state is read before the call and
   compared after it; a floating-point difference is reported ahead of a calling-convention one. */
static int call_checked(void* fn, int nargs, const int* args, const char* what)
{
    FpState before;
    int shift = next_shift();
    fp_read(&before);
    int r = xcall(fn, nargs, args, shift);
    /* xcall_bad is a global, so its value for this call is copied at once. Each bit stands for one
       broken rule: 9 prints " ESP EDI". */
    unsigned bad = xcall_bad;
    check_fp(&before, what);
    if (bad)
        fail("%s broke the calling convention:%s%s%s%s%s%s (stack %d bytes past a 16-byte boundary)", what,
             bad & 1 ? " ESP" : "", bad & 2 ? " EBX" : "", bad & 4 ? " ESI" : "", bad & 8 ? " EDI" : "",
             bad & 16 ? " EBP" : "", bad & 32 ? " direction-flag" : "", shift);
    return r;
}

/* Gives the bit pattern, not the converted value, since a float argument takes one stack word:
   1.0f becomes 0x3F800000. */
static int float_bits(float f)
{
    int i;
    memcpy(&i, &f, 4);
    return i;
}

/* -------------------------------------------------------------- module */

static GetModulePropertiesFunction g_props;
static MakeModuleFunction g_make;
static void* g_lib;

/* texts copied when first handed over, compared at the end */
#define MAX_TEXTS 8192
/* ptr is the module's own text and copy is the host's duplicate of what it said at first sight.
   part_texts compares the two after every instance has closed. */
static struct {
    const char* ptr;
    char* copy;
    const char* what;
} g_texts[MAX_TEXTS];
static int g_ntexts;

/* Texts are told apart by address, not by content, so a pin name met again through another
   instance is stored once and keeps its oldest copy. Null is ignored, and once the table is full
   further texts are not followed. */
static void keep_text(const char* p, const char* what)
{
    if (!p)
        return;
    for (int i = 0; i < g_ntexts; ++i)
        if (g_texts[i].ptr == p)
            return;
    if (g_ntexts == MAX_TEXTS)
        return;
    g_texts[g_ntexts].ptr = p;
    g_texts[g_ntexts].copy = strdup(p);
    g_texts[g_ntexts].what = what;
    g_ntexts++;
}

/* ------------------------------------------------------------ instances */

typedef struct Pin {
    /* The module's own variable for this pin, whose address came from its description. The host
       stores control values there; for an audio pin it stores the address of the current block. */
    void* var;
    int dir, type;
    const char* name;
    const char* def;
    const char* list;
    /* Number of labels in a choice's list, at most 64, and 0 for other types. Valid choice values
       are 0 to labels - 1. */
    int labels;
    int slot; /* audio: index among the inputs or among the outputs */
    /* Bytes the variable takes: 2 for a choice, 1 for a byte, 4 for the rest, audio included
       because it holds a 32-bit pointer. */
    int width;
} Pin;

/* Which kind of call is running. host_callback needs it to choose the clock that a request must
   carry or be answered with. */
enum { K_NONE, K_DISPATCH, K_PROCESS, K_EVENT };

#define GUARD 16
/* Read as a float this pattern is a NaN, so a guard sample that leaks into a module's arithmetic
   tends to surface in check_finite. It is compared as an integer, because a NaN never equals
   itself. */
static const uint32_t kCanary = 0x7FA5A5A5u;

/* The host's view of one instance. new_instance allocates it, close_instance frees it with all its
   arrays and blocks, and the record in rec belongs to the module. It must start zeroed: null
   regions mean that no block size has been set yet, and npins 0 means that the pin table is not
   built yet. */
typedef struct Inst {
    InstanceRecord* rec;
    /* Copy of the record taken right after creation, against which check_record holds the words
       that must not change. */
    InstanceRecord made;
    Pin* pins;
    int npins;
    int nin, nout; /* audio pins */
    int* inPin;
    int* outPin;
    int bs;
    float rate;
    /* The regions hold the current blocks of all pins. The stale pair holds those replaced by the
       last size change, kept allocated but inaccessible until the next change. */
    char *inRegion, *outRegion, *staleIn, *staleOut;
    size_t inBytes, outBytes, staleInBytes, staleOutBytes;
    float** ain;
    float** aout;
    /* everOpened turns on just before the first Open and unlocks the requests that need a running
       clock or pins. asleep is set by a Sleep request, stops process calls and is cleared by the
       next event. */
    int opened, everOpened, asleep, closed;
    /* blockStart is the sample clock of the block's first sample and clock is the position reached
       so far. Both are unsigned and wrap, so they must be compared by subtraction and not by size. */
    uint32_t blockStart, clock;
    int kind;
    uint32_t callFirst;
    int callCount;
    int pfChanged;
    ProcessFunction processBefore;
    /* One flag per pin for a status report during the current block; part_compare checks that
       whole and cut runs flag the same pins. */
    unsigned char* reported;
    /* Packed copy of the input pin variables as they stood on entry to the running call. */
    unsigned char* snap;
    int snapBytes;
    int whole, poison; /* how run_block drives it */
} Inst;

/* The instance whose call is running, or null between calls. A request that arrives while it is
   null, or that names another record, is a failure. */
static Inst* g_cur;
static unsigned long g_host_thread;
static int g_in_make, g_make_requests;
static int g_protect_inputs = 1;
static long g_reports, g_requests, g_sleeps, g_swaps;

/* The module's only way back into the host. The checks common to all requests come first, then the
   answer for each opcode. Everything it needs to know about the running call was set up by enter,
   and by process for the sample range. */
static int SE_CALL host_callback(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Inst* in = g_cur;
    uint32_t bits;
    if (direction_flag_set())
        fail("request %d came with the direction flag set", op);
    if (current_thread() != g_host_thread)
        fail("request %d came from thread %lu, not the host's", op, current_thread());
    /* No Inst exists yet while makeModule runs, so the request is only counted and answered 0;
       make_raw fails afterwards with a message that names the call. */
    if (g_in_make) {
        g_make_requests++;
        return 0;
    }
    if (!in)
        fail("request %d came while no call into any instance was running", op);
    if (r != in->rec)
        fail("request %d names record %p, but the call running is for %p", op, (void*)r, (void*)in->rec);
    /* Tests the bits and not the value, so -0.0 (0x80000000) is refused too. */
    memcpy(&bits, &opt, 4);
    if (bits != 0)
        fail("request %d carries opt %g, not 0.0", op, opt);
    g_requests++;
    if (!in->everOpened && (op == SE_REQUEST_GET_PIN_COUNT || op == SE_REQUEST_GET_SAMPLE_CLOCK ||
                            op == SE_REQUEST_GET_PIN_BUFFER || op == SE_REQUEST_GET_BUFFER_START_CLOCK))
        fail("request %d before the first Open", op);
    switch (op) {
    case SE_REQUEST_SET_PIN_STATUS: {
        /* This request carries its sample clock in the pointer argument. */
        uint32_t clock = (uint32_t)(uintptr_t)ptr;
        g_reports++;
        if (index < 0 || index >= in->npins)
            fail("SetPinStatus names pin %d; the table has %d", index, in->npins);
        if (value < 0 || value > 2)
            fail("SetPinStatus gives pin %d the status %d", index, value);
        if (in->kind == K_PROCESS) {
            /* One unsigned subtraction tests both ends and survives the wrap. With callFirst
               0xFFFFFFFE and callCount 4, clock 1 gives 3 and passes, while 0xFFFFFFFD gives
               0xFFFFFFFF and fails. With a count of 0 no clock passes, so a zero-length call may
               report nothing. */
            if (clock - in->callFirst >= (uint32_t)in->callCount)
                fail("SetPinStatus on pin %d at clock %u, outside the process call's samples %u..%u", index, clock,
                     in->callFirst, in->callFirst + (uint32_t)in->callCount - 1);
        } else if (clock != in->clock) {
            fail("SetPinStatus on pin %d at clock %u from a %s call whose clock is %u", index, clock,
                 in->kind == K_EVENT ? "event" : "dispatch", in->clock);
        }
        if (in->pins[index].dir == SE_PIN_IN)
            warn("SetPinStatus names input pin %d", index);
        in->reported[index] = 1;
        return 0;
    }
    case SE_REQUEST_GET_SAMPLE_CLOCK:
        /* in->clock moves on only after process has returned, so during such a call the answer is
           the first sample of the piece being run. */
        return (int)(in->kind == K_PROCESS ? in->callFirst : in->clock);
    case SE_REQUEST_GET_PIN_BUFFER:
        if (index >= 0 && index < in->npins && in->pins[index].type == SE_DATATYPE_AUDIO)
            return (int)(intptr_t)(in->pins[index].dir == SE_PIN_IN ? in->ain[in->pins[index].slot]
                                                                    : in->aout[in->pins[index].slot]);
        return 0;
    case SE_REQUEST_GET_BUFFER_START_CLOCK:
        return (int)in->blockStart;
    case SE_REQUEST_SLEEP:
        g_sleeps++;
        /* Only noted here. The process call that asked for sleep finishes normally, and run_block
           then makes no more until an event arrives. */
        in->asleep = 1;
        return 0;
    case SE_REQUEST_GET_PIN_COUNT:
        return in->npins;
    case SE_REQUEST_PROCESS_FUNCTION_CHANGED:
        g_swaps++;
        /* Permits a new process entry in the record for this one call; enter clears it again, so a
           change in a later call needs its own request. */
        in->pfChanged = 1;
        return 0;
    default:
        return 0;
    }
}

static void snapshot_inputs(Inst* in)
{
    int off = 0;
    /* During the description walk npins is still 0, so nothing is read from the unfinished table
       and the null snap is not touched. */
    for (int p = 0; p < in->npins; ++p)
        if (in->pins[p].dir == SE_PIN_IN) {
            memcpy(in->snap + off, in->pins[p].var, (size_t)in->pins[p].width);
            off += in->pins[p].width;
        }
}

/* Walks the pins in the same order and with the same packing as snapshot_inputs; the two must stay
   in step. For audio pins it compares the block pointer, while the samples themselves are covered
   by the read-only pages. */
static void compare_inputs(Inst* in, const char* what)
{
    int off = 0;
    for (int p = 0; p < in->npins; ++p)
        if (in->pins[p].dir == SE_PIN_IN) {
            if (memcmp(in->snap + off, in->pins[p].var, (size_t)in->pins[p].width) != 0)
                fail("%s wrote the variable of input pin %d (%s)", what, p, in->pins[p].name);
            off += in->pins[p].width;
        }
}

/* Looks at output blocks only, as input blocks are write-protected during the call. Before the
   first set_size there is no region to look at. */
static void check_guards(Inst* in, const char* what)
{
    if (!in->outRegion)
        return;
    for (int k = 0; k < in->nout; ++k) {
        uint32_t* d = (uint32_t*)in->aout[k];
        /* With a block of 256 this tests samples -1 to -16 and 256 to 271. */
        for (int g = 1; g <= GUARD; ++g) {
            if (d[-g] != kCanary)
                fail("%s wrote before the block of output pin %d (sample %d)", what, in->outPin[k], -g);
            if (d[in->bs + g - 1] != kCanary)
                fail("%s wrote past the block of output pin %d (sample %d of %d)", what, in->outPin[k], in->bs + g - 1,
                     in->bs);
        }
    }
}

/* sampleRate and blockSize are not compared, so the module may update them in its record. */
static void check_record(Inst* in, const char* what)
{
    InstanceRecord* r = in->rec;
    if (r->magic != in->made.magic || r->version != in->made.version || r->hostData != in->made.hostData ||
        r->object != in->made.object || r->dispatch != in->made.dispatch || r->event != in->made.event ||
        r->reserved16 != 0 || memcmp(r->reserved32, in->made.reserved32, sizeof r->reserved32) != 0)
        fail("%s changed a word of the record that must stay as made", what);
    if (!r->process)
        fail("%s left a null process entry", what);
    /* processBefore is the entry at the start of this call. A change is accepted only if the
       module announced it during the same call. */
    if (r->process != in->processBefore && !in->pfChanged)
        fail("%s changed the process entry without ProcessFunctionChanged", what);
}

/* Prepares for one call into the module and must be paired with leave, except for Close. The
   record's process entry is remembered here because each call is judged against its own starting
   state. */
static void enter(Inst* in, int kind)
{
    g_cur = in;
    in->kind = kind;
    in->pfChanged = 0;
    in->processBefore = in->rec->process;
    snapshot_inputs(in);
    if (g_protect_inputs && in->inRegion)
        pages_protect(in->inRegion, in->inBytes, PAGES_READ);
    /* Set as the last step, and cleared as the first in leave, so that the host's own page and
       copy work lies outside the marked stretch. Dispatch calls do not set it, which leaves the
       module free to allocate in Open or on a size change. */
    if (kind != K_DISPATCH)
        g_audio_call = 1;
}

static void leave(Inst* in, const char* what)
{
    g_audio_call = 0;
    /* Must come before control returns to the caller, because the host rewrites the input blocks
       between calls. */
    if (g_protect_inputs && in->inRegion)
        pages_protect(in->inRegion, in->inBytes, PAGES_RW);
    g_cur = NULL;
    in->kind = K_NONE;
    if (g_audio_allocations)
        fail("%s allocated from the heap", what);
    if (g_audio_locks)
        fail("%s called %s", what, (const char*)g_audio_lock_name);
    compare_inputs(in, what);
    check_record(in, what);
    check_guards(in, what);
}

/* Sends one opcode to the module and returns its answer unjudged. Callers decide whether 0 is
   right, since it means refusal for a description and is the required answer for an unknown
   opcode. */
static int dispatch(Inst* in, int op, int index, int value, void* ptr, float opt, const char* what)
{
    int args[6] = { (int)(intptr_t)in->rec, op, index, value, (int)(intptr_t)ptr, float_bits(opt) };
    enter(in, K_DISPATCH);
    int r = call_checked((void*)in->rec->dispatch, 6, args, what);
    /* After Close the record and the pin variables may no longer exist, and leave reads both, so
       only the host's own state is restored here. */
    if (op == SE_DISPATCH_CLOSE) {
        g_cur = NULL;
        if (g_protect_inputs && in->inRegion)
            pages_protect(in->inRegion, in->inBytes, PAGES_RW);
        return r;
    }
    leave(in, what);
    return r;
}

/* Runs count samples from offset in the current block. With blockStart 1000, offset 30 and count
   40, reports may name clocks 1030 to 1069, and clock is 1070 afterwards. The range has to be set
   before the call, since host_callback checks reports against it. */
static void process(Inst* in, int offset, int count)
{
    char what[64];
    snprintf(what, sizeof what, "process (offset %d, count %d)", offset, count);
    int args[3] = { (int)(intptr_t)in->rec->object, offset, count };
    in->callFirst = in->blockStart + (uint32_t)offset;
    in->callCount = count;
    enter(in, K_PROCESS);
    call_checked((void*)in->rec->process, 3, args, what);
    leave(in, what);
    in->clock = in->blockStart + (uint32_t)(offset + count);
}

/* event records on pages of their own, fenced once their call returns */
#define EVENT_PAGES 64
/* Pages used in rotation for event records. A page is inaccessible from the end of its event until
   its turn comes again 64 events later, so a module that keeps the pointer and reads it in between
   faults. */
static char* g_event_pages;
static unsigned g_event_next;

static void event(Inst* in, int type, int value, int value2, int extra)
{
    size_t ps = page_size();
    char* page = g_event_pages + ps * (g_event_next++ % EVENT_PAGES);
    char what[96];
    pages_protect(page, ps, PAGES_RW);
    HostEvent* ev = (HostEvent*)(page + ps - sizeof(HostEvent) * 2);
    ev->clock = (int32_t)in->clock;
    ev->type = type;
    ev->value = value;
    ev->value2 = value2;
    ev->extra = extra;
    snprintf(what, sizeof what, "event type %d (value %d, extra %d)", type, value, extra);
    int args[2] = { (int)(intptr_t)in->rec->object, (int)(intptr_t)ev };
    /* Cleared before the call and not after it, so that a Sleep requested by the event handler
       itself stays in force. */
    in->asleep = 0; /* an event wakes a sleeping instance */
    enter(in, K_EVENT);
    call_checked((void*)in->rec->event, 2, args, what);
    leave(in, what);
    pages_protect(page, ps, PAGES_NONE);
}

/* ---------------------------------------------------------------- buffers */

static size_t round_pages(size_t n)
{
    size_t ps = page_size();
    /* Rounds up to whole pages: with 4096-byte pages 5000 becomes 8192 and 4096 stays as it is. */
    return (n + ps - 1) / ps * ps;
}

static void fill_guards(float* data, int n)
{
    uint32_t* d = (uint32_t*)data;
    for (int g = 1; g <= GUARD; ++g) {
        d[-g] = kCanary;
        d[n + g - 1] = kCanary;
    }
}

/* Gives every audio pin a new block of bs samples and stores its address in the module's variable.
   Blocks live for two generations: keeping the replaced ones allocated but fenced makes a stale
   pointer fault, and the new blocks cannot land on their addresses. */
static void set_block_buffers(Inst* in, int bs)
{
    /* Samples per pin, guards included: a block of 256 takes 288 samples, or 1152 bytes. */
    size_t slot = (size_t)(bs + 2 * GUARD);
    /* the blocks replaced last time go; the ones replaced now stay fenced */
    if (in->staleIn)
        pages_free(in->staleIn, in->staleInBytes);
    if (in->staleOut)
        pages_free(in->staleOut, in->staleOutBytes);
    in->staleIn = in->inRegion;
    in->staleInBytes = in->inBytes;
    in->staleOut = in->outRegion;
    in->staleOutBytes = in->outBytes;
    if (in->staleIn)
        pages_protect(in->staleIn, in->staleInBytes, PAGES_NONE);
    if (in->staleOut)
        pages_protect(in->staleOut, in->staleOutBytes, PAGES_NONE);

    in->bs = bs;
    /* At least one slot is reserved even without audio pins, so the size is never 0 and a null
       region can only mean that memory ran out. */
    in->inBytes = round_pages(slot * 4 * (size_t)(in->nin ? in->nin : 1));
    in->outBytes = round_pages(slot * 4 * (size_t)(in->nout ? in->nout : 1));
    in->inRegion = pages_alloc(in->inBytes);
    in->outRegion = pages_alloc(in->outBytes);
    if (!in->inRegion || !in->outRegion)
        fail("host out of memory for blocks of %d", bs);
    memset(in->inRegion, 0, in->inBytes);
    memset(in->outRegion, 0, in->outBytes);
    for (int k = 0; k < in->nin; ++k) {
        /* The data starts after the leading guard. Only sample alignment is kept: with a block of
           1 a slot is 33 samples, so the second pin's block starts 196 bytes into the region,
           which is no multiple of 16. */
        in->ain[k] = (float*)in->inRegion + slot * (size_t)k + GUARD;
        fill_guards(in->ain[k], bs);
        memcpy(in->pins[in->inPin[k]].var, &in->ain[k], sizeof(float*));
    }
    for (int k = 0; k < in->nout; ++k) {
        in->aout[k] = (float*)in->outRegion + slot * (size_t)k + GUARD;
        fill_guards(in->aout[k], bs);
        memcpy(in->pins[in->outPin[k]].var, &in->aout[k], sizeof(float*));
    }
}

static void free_buffers(Inst* in)
{
    if (in->inRegion)
        pages_free(in->inRegion, in->inBytes);
    if (in->outRegion)
        pages_free(in->outRegion, in->outBytes);
    if (in->staleIn)
        pages_free(in->staleIn, in->staleInBytes);
    if (in->staleOut)
        pages_free(in->staleOut, in->staleOutBytes);
    in->inRegion = in->outRegion = in->staleIn = in->staleOut = NULL;
}

/* ------------------------------------------------------ identity, walk */

static InstanceRecord* make_raw(int index, int type, int hostData)
{
    int args[4] = { index, type, (int)(intptr_t)host_callback, hostData };
    char what[64];
    snprintf(what, sizeof what, "makeModule(%d, %d)", index, type);
    /* Turns every request made by makeModule into a count, checked below. Creation must make no
       request at all. */
    g_in_make = 1;
    g_make_requests = 0;
    InstanceRecord* r = (InstanceRecord*)(intptr_t)call_checked((void*)g_make, 4, args, what);
    g_in_make = 0;
    if (g_make_requests)
        fail("%s made %d host requests", what, g_make_requests);
    return r;
}

/* One more than the number of commas: "a,b,c" gives 3 and an empty list gives 0. The cap of 64
   bounds the number of values that part_drive tries for one choice. */
static int count_labels(const char* list)
{
    int n = 1;
    if (!*list)
        return 0;
    for (; *list; ++list)
        if (*list == ',')
            n++;
    return n > 64 ? 64 : n;
}

static int describe_raw(Inst* in, int index, PinDescription* d)
{
    char what[64];
    snprintf(what, sizeof what, "DescribePin %d", index);
    return dispatch(in, SE_DISPATCH_DESCRIBE_PIN, index, 0, d, 0.0f, what);
}

/* Builds the pin table by asking for descriptions 0, 1, 2 and so on until one is refused, then
   numbers the audio pins and allocates the arrays sized by them. With strict set it asks for each
   description with three different fills and also probes indices outside the table. */
static void walk(Inst* in, int strict)
{
    PinDescription d;
    int cap = 64, n = 0;
    in->pins = calloc((size_t)cap, sizeof(Pin));
    for (;;) {
        if (n >= 4096)
            fail("the description walk does not end (4096 pins accepted)");
        /* Filled with a known pattern so that the refusal which ends the walk can be shown to have
           written nothing. */
        memset(&d, 0xA5, sizeof d);
        if (!describe_raw(in, n, &d)) {
            uint32_t* w = (uint32_t*)&d;
            for (int i = 0; i < 8; ++i)
                if (w[i] != 0xA5A5A5A5u)
                    fail("refused description %d wrote word %d", n, i);
            break;
        }
        if (strict) {
            PinDescription z, c;
            memset(&z, 0, sizeof z);
            memset(&c, 0x5A, sizeof c);
            if (!describe_raw(in, n, &z) || !describe_raw(in, n, &c))
                fail("description %d accepted once and refused later", n);
            uint32_t *wa = (uint32_t*)&d, *wz = (uint32_t*)&z, *wc = (uint32_t*)&c;
            for (int i = 0; i < 8; ++i) {
                /* A word passes if all three fills survived, or if all three copies hold the same
                   value. A store of only 16 bits would leave 0xA5A50002, 0x00000002 and
                   0x5A5A0002, which is neither, and fails. */
                int untouched = wa[i] == 0xA5A5A5A5u && wz[i] == 0 && wc[i] == 0x5A5A5A5Au;
                int written = wa[i] == wz[i] && wz[i] == wc[i];
                if (!untouched && !written)
                    fail("description %d: word %d depends on what the record held", n, i);
            }
            if (wc[7] != 0x5A5A5A5Au)
                fail("description %d wrote the reserved word", n);
            /* Goes on with the copy that started as zeros, in which a word the module did not
               write reads as 0 or null. */
            d = z;
        }
        if (!d.name)
            fail("description %d has no name", n);
        if (d.direction != SE_PIN_IN && d.direction != SE_PIN_OUT)
            fail("description %d has direction %d", n, d.direction);
        if (d.datatype != SE_DATATYPE_CHOICE && d.datatype != SE_DATATYPE_BYTE && d.datatype != SE_DATATYPE_AUDIO &&
            d.datatype != SE_DATATYPE_FLOAT && d.datatype != SE_DATATYPE_INT)
            fail("description %d has datatype %d", n, d.datatype);
        if (d.datatype == SE_DATATYPE_CHOICE && !d.listText)
            fail("choice %d has no list text", n);
        if (!d.variable)
            fail("description %d has no variable", n);
        if (n == cap) {
            cap *= 2;
            in->pins = realloc(in->pins, sizeof(Pin) * (size_t)cap);
        }
        Pin* p = &in->pins[n];
        memset(p, 0, sizeof *p);
        p->var = d.variable;
        p->dir = d.direction;
        p->type = d.datatype;
        p->name = d.name;
        p->def = d.defaultText;
        p->list = d.datatype == SE_DATATYPE_CHOICE ? d.listText : NULL;
        p->labels = p->list ? count_labels(p->list) : 0;
        p->width = d.datatype == SE_DATATYPE_CHOICE ? 2 : (d.datatype == SE_DATATYPE_BYTE ? 1 : 4);
        keep_text(d.name, "a pin name");
        keep_text(d.defaultText, "a default text");
        keep_text(p->list, "a list text");
        n++;
    }
    /* Set only when the table is complete, since the checks around every later call loop over
       npins. */
    in->npins = n;
    in->inPin = calloc((size_t)n + 1, sizeof(int));
    in->outPin = calloc((size_t)n + 1, sizeof(int));
    for (int p = 0; p < n; ++p)
        if (in->pins[p].type == SE_DATATYPE_AUDIO) {
            if (in->pins[p].dir == SE_PIN_IN) {
                /* Audio inputs and outputs are numbered separately, in table order. slot leads
                   from a pin to its block, and inPin and outPin lead back. */
                in->pins[p].slot = in->nin;
                in->inPin[in->nin++] = p;
            } else {
                in->pins[p].slot = in->nout;
                in->outPin[in->nout++] = p;
            }
        }
    in->ain = calloc((size_t)in->nin + 1, sizeof(float*));
    in->aout = calloc((size_t)in->nout + 1, sizeof(float*));
    in->reported = calloc((size_t)n + 1, 1);
    /* Four bytes per pin is the widest variable, so the packed snapshot always fits. */
    in->snap = calloc((size_t)n * 4 + 4, 1);
    if (strict) {
        int probes[] = { -1, n, n + 1, n + 2, INT_MAX, INT_MIN, 1000, 4095, 4096 };
        for (size_t i = 0; i < sizeof probes / sizeof probes[0]; ++i) {
            /* Some of the fixed probes can be real pins in a large table, so those are skipped:
               1000 is valid when there are 1200 pins. */
            if (probes[i] >= 0 && probes[i] < n)
                continue;
            memset(&d, 0xA5, sizeof d);
            if (describe_raw(in, probes[i], &d))
                fail("description %d accepted past the end (%d pins)", probes[i], n);
            uint32_t* w = (uint32_t*)&d;
            for (int k = 0; k < 8; ++k)
                if (w[k] != 0xA5A5A5A5u)
                    fail("refused description %d wrote word %d", probes[i], k);
        }
    }
}

static Inst* new_instance(int strictWalk)
{
    static int hostData = 0x51ED0000;
    Inst* in = calloc(1, sizeof(Inst));
    /* Each instance gets its own hostData, the first one 0x51ED0001, so a record that shares or
       drops the value is noticed. */
    in->rec = make_raw(0, 1, ++hostData);
    if (!in->rec)
        fail("makeModule(0, 1) made no instance");
    InstanceRecord* r = in->rec;
    if (r->magic != SE_INSTANCE_MAGIC)
        fail("record magic %#x", r->magic);
    if (r->version != 1)
        fail("record version %d", r->version);
    if (r->hostData != hostData)
        fail("record hostData %#x, host gave %#x", r->hostData, hostData);
    if (!r->object || !r->dispatch || !r->process || !r->event)
        fail("record has a null object or entry");
    if (r->reserved16 || r->reserved32[0] || r->reserved32[1] || r->reserved32[2] || r->reserved32[3])
        fail("record has a reserved word that is not 0");
    if (r->sampleRate != 44100.0f || r->blockSize != 1024)
        fail("record starts at %g Hz and %d samples, not 44100 and 1024", r->sampleRate, r->blockSize);
    /* Copied before the walk, because each description call already ends in check_record, which
       compares with it. */
    in->made = *r;
    walk(in, strictWalk);
    return in;
}

/* Writes the default texts into the control inputs without any event. Pins that have no default
   text keep the module's own value, and audio pins are skipped because their variable holds a
   block pointer. */
static void store_defaults(Inst* in)
{
    for (int p = 0; p < in->npins; ++p) {
        Pin* pin = &in->pins[p];
        if (pin->dir != SE_PIN_IN || !pin->def || pin->type == SE_DATATYPE_AUDIO)
            continue;
        if (pin->type == SE_DATATYPE_FLOAT) {
            float f = (float)strtod(pin->def, NULL);
            memcpy(pin->var, &f, 4);
        } else if (pin->type == SE_DATATYPE_INT) {
            int32_t v = (int32_t)strtol(pin->def, NULL, 10);
            memcpy(pin->var, &v, 4);
        } else if (pin->type == SE_DATATYPE_CHOICE) {
            int16_t v = (int16_t)strtol(pin->def, NULL, 10);
            memcpy(pin->var, &v, 2);
        } else {
            uint8_t v = (uint8_t)strtol(pin->def, NULL, 10);
            memcpy(pin->var, &v, 1);
        }
    }
}

static void store_audio_defaults(Inst* in)
{
    for (int k = 0; k < in->nin; ++k) {
        Pin* pin = &in->pins[in->inPin[k]];
        if (!pin->def)
            continue;
        /* Audio defaults are scaled down by ten: the text "5" fills the block with 0.5. */
        float v = (float)(strtod(pin->def, NULL) / 10.0);
        for (int i = 0; i < in->bs; ++i)
            in->ain[k][i] = v;
    }
}

static void set_rate(Inst* in, float rate)
{
    char what[64];
    snprintf(what, sizeof what, "SetSampleRate (%g)", rate);
    in->rate = rate;
    /* The rate goes out twice, cut to an integer in value and exact in opt. */
    dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rate, NULL, rate, what);
}

static void set_size(Inst* in, int bs)
{
    char what[64];
    snprintf(what, sizeof what, "SetBlockSize (%d)", bs);
    /* The pins already point at the new blocks, and the old ones are already fenced, when the
       module hears of the size. */
    set_block_buffers(in, bs);
    dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, bs, NULL, (float)bs, what);
}

/* The order matters: audio defaults need the blocks that set_size creates, and the clocks must be
   in place before Open because the module may ask for them from inside it. */
static void open_instance(Inst* in, float rate, int bs, uint32_t clock)
{
    store_defaults(in);
    set_rate(in, rate);
    set_size(in, bs);
    store_audio_defaults(in);
    in->blockStart = in->clock = clock;
    in->everOpened = 1; /* the module may ask from inside Open on */
    dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f, "Open");
    in->opened = 1;
}

/* The module is closed first, while its blocks still exist, and only then are they freed. The Inst
   is gone afterwards, so the caller must drop its pointer. */
static void close_instance(Inst* in)
{
    int r = dispatch(in, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f, "Close");
    if (r != 1)
        fail("Close answered %d, not 1", r);
    free_buffers(in);
    free(in->pins);
    free(in->inPin);
    free(in->outPin);
    free(in->ain);
    free(in->aout);
    free(in->reported);
    free(in->snap);
    free(in);
}

/* An answer of 0 is accepted as not offering the information. Otherwise the function it names must
   be the one in the record now, so this is called again after runs that may have changed the
   process entry. */
static void check_process_info(Inst* in)
{
    int r = dispatch(in, SE_DISPATCH_GET_PROCESS_FUNCTION_INFO, 0, 0, NULL, 0.0f, "GetProcessFunctionInfo");
    if (r == 0)
        return;
    ProcessFunctionInfo* info = (ProcessFunctionInfo*)(intptr_t)r;
    if (info->one != 1 || info->recordSize != 16 || info->zero != 0 || !info->current)
        fail("GetProcessFunctionInfo answered {%d, %d, %p, %d}", info->one, info->recordSize, (void*)info->current,
             info->zero);
    if (info->current->function != in->rec->process)
        fail("GetProcessFunctionInfo names a process function the record does not hold");
}

/* ------------------------------------------------------------- signals */

static const uint32_t kNasty[] = { 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                                   0x007FFFFFu, 0x80000000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x70000000u, 0xF0000000u };
#define NASTY_COUNT (sizeof kNasty / sizeof kNasty[0])

/* One block of test input shared by all instances. Input 0 gets the pulse; each further input gets
   one constant level. It must start zeroed, since make_signal grows the arrays with realloc, and
   whoever declares it frees them. */
typedef struct Signal {
    float* pulse;
    float* levels;
    int n, nlevels, nasty;
    /* Carried from block to block, so a pulse can span a block boundary. */
    uint32_t pulseState;
} Signal;

static void make_signal(Signal* s, int bs, int nin, int nasty)
{
    s->pulse = realloc(s->pulse, sizeof(float) * (size_t)(bs > 0 ? bs : 1));
    s->levels = realloc(s->levels, sizeof(float) * (size_t)(nin + 1));
    s->n = bs;
    s->nlevels = nin;
    s->nasty = nasty;
    for (int i = 0; i < bs; ++i) {
        /* The pulse flips between 0 and 0.5 with a chance of 1 in 37 at each sample. */
        if (rnd() % 37 == 0)
            s->pulseState ^= 1;
        s->pulse[i] = s->pulseState ? 0.5f : 0.0f;
    }
    /* Draws -1000 to 1000 and divides by 1250, giving levels from -0.8 to 0.8. */
    for (int k = 0; k < nin; ++k)
        s->levels[k] = (float)((int)(rnd() % 2001) - 1000) / 1250.0f;
}

static float signal_at(const Signal* s, int k, int i)
{
    if (s->nasty) {
        float f;
        /* Copies the bits so that they need not be written as a float constant. The step of 3 per
           input starts each input elsewhere in the table: input 2 begins at entry 6. */
        memcpy(&f, &kNasty[(unsigned)(i + 3 * k) % NASTY_COUNT], 4);
        return f;
    }
    return k == 0 ? s->pulse[i] : s->levels[k];
}

static void fill_inputs(Inst* in, const Signal* s, int from, int to)
{
    for (int k = 0; k < in->nin; ++k)
        for (int i = from; i < to; ++i)
            in->ain[k][i] = signal_at(s, k, i);
}

/* Overwrites the inputs from sample from to the end of the block, which the next process call has
   no business reading. salt shifts the pattern from piece to piece. */
static void poison_inputs(Inst* in, int from, unsigned salt)
{
    for (int k = 0; k < in->nin; ++k)
        for (int i = from; i < in->bs; ++i)
            memcpy(&in->ain[k][i], &kNasty[(i + salt) % NASTY_COUNT], 4);
}

static void check_finite(Inst* in, const char* when)
{
    for (int k = 0; k < in->nout; ++k)
        for (int i = 0; i < in->bs; ++i) {
            uint32_t u;
            memcpy(&u, &in->aout[k][i], 4);
            /* An exponent with all bits set means infinity or NaN. Denormals and both zeros pass. */
            if ((u & 0x7F800000u) == 0x7F800000u)
                fail("output pin %d holds %08x (not finite) at sample %d %s", in->outPin[k], u, i, when);
        }
}

/* one block for several instances with the same inputs: each whole or cut */
static int g_cuts[8192];
static int g_ncuts;

/* Splits bs samples into random pieces of 1 to maxPiece; the last is trimmed so that the sum is
   exactly bs. With bs 100 and maxPiece 70, a draw of 60 followed by one of 55 gives 60 and 40.
   Blocks here are at most 4096 samples, so g_cuts cannot overflow. */
static void make_cuts(int bs, int maxPiece)
{
    int off = 0;
    g_ncuts = 0;
    while (off < bs) {
        int len = rnd_in(1, maxPiece);
        if (len > bs - off)
            len = bs - off;
        g_cuts[g_ncuts++] = len;
        off += len;
    }
}

/* A call for no samples must leave every output sample as it was, compared to the bit. offset may
   equal the block size, where nothing is left to run. */
static void zero_count_call(Inst* in, int offset)
{
    size_t bytes = sizeof(float) * (size_t)in->bs;
    float* before = malloc(bytes * (size_t)(in->nout ? in->nout : 1));
    for (int k = 0; k < in->nout; ++k)
        memcpy(before + (size_t)k * in->bs, in->aout[k], bytes);
    process(in, offset, 0);
    for (int k = 0; k < in->nout; ++k)
        if (memcmp(before + (size_t)k * in->bs, in->aout[k], bytes) != 0)
            fail("process (offset %d, count 0) changed output pin %d", offset, in->outPin[k]);
    free(before);
}

/* Gives the same input block to each instance in turn and runs it in one call or along the pieces
   in g_cuts, which make_cuts must have filled for this block size. While an instance sleeps, its
   outputs keep what they held. */
static void run_block(Inst** v, int n, const Signal* s, int zeroCalls)
{
    for (int j = 0; j < n; ++j) {
        Inst* in = v[j];
        /* Drops reports made by events before the block, so the flags afterwards cover this block
           only. */
        memset(in->reported, 0, (size_t)in->npins);
        fill_inputs(in, s, 0, in->bs);
        if (in->whole) {
            if (!in->asleep)
                process(in, 0, in->bs);
        } else {
            int off = 0;
            /* asleep is tested before every piece, since a Sleep request in one piece ends the
               calls for the rest of the block. */
            for (int c = 0; c < g_ncuts && !in->asleep; ++c) {
                if (zeroCalls && (c == 0 || c == g_ncuts / 2))
                    zero_count_call(in, off);
                /* Everything after this piece is spoiled during the call and restored behind it. A
                   module that reads ahead of offset + count then differs from the whole run in
                   part_compare. */
                if (in->poison)
                    poison_inputs(in, off + g_cuts[c], (unsigned)c);
                process(in, off, g_cuts[c]);
                if (in->poison)
                    fill_inputs(in, s, off + g_cuts[c], in->bs);
                off += g_cuts[c];
            }
            if (zeroCalls && !in->asleep)
                zero_count_call(in, in->bs);
        }
        /* Time passes for a sleeping instance too, so instances that run side by side keep the
           same clock. */
        in->blockStart += (uint32_t)in->bs;
        in->clock = in->blockStart;
    }
}

/* Draws the signal and the cuts in both modes, so whole and cut runs use the random sequence
   alike. Cut runs also get the zero-length calls, and finite outputs are demanded only for
   ordinary input. */
static void run_one(Inst* in, Signal* s, int nasty, int whole, int maxPiece)
{
    make_signal(s, in->bs, in->nin, nasty);
    make_cuts(in->bs, maxPiece);
    in->whole = whole;
    in->poison = 0;
    run_block(&in, 1, s, !whole);
    if (!nasty)
        check_finite(in, "after a block");
}

/* -------------------------------------------------------- control moves */

static const float kFloats[] = { 0.0f, 1.0f, -1.0f, 0.5f, 10.0f, 12.5f, -12.5f, 1000.0f };
static const int32_t kInts[] = { 0, 1, -1, 2, 7, 100, -100 };
static const uint8_t kBytes[] = { 0, 1, 127, 255 };

/* How many values set_control can store in this pin. The numbers are the lengths of kFloats, kInts
   and kBytes and must follow them; for a choice it is the label count, and 0 for audio. */
static int control_values(const Pin* p)
{
    switch (p->type) {
    case SE_DATATYPE_FLOAT: return 8;
    case SE_DATATYPE_INT: return 7;
    case SE_DATATYPE_BYTE: return 4;
    case SE_DATATYPE_CHOICE: return p->labels;
    default: return 0;
    }
}

/* which must lie between 0 and control_values - 1. For a choice the stored value is the position
   of the label itself. */
static void set_control(Inst* in, int pin, int which)
{
    Pin* p = &in->pins[pin];
    switch (p->type) {
    case SE_DATATYPE_FLOAT: memcpy(p->var, &kFloats[which], 4); break;
    case SE_DATATYPE_INT: memcpy(p->var, &kInts[which], 4); break;
    case SE_DATATYPE_BYTE: memcpy(p->var, &kBytes[which], 1); break;
    case SE_DATATYPE_CHOICE: {
        int16_t v = (int16_t)which;
        memcpy(p->var, &v, 2);
        break;
    }
    default: break;
    }
}

/* a random control input moved to a random value, with a status event, on every instance */
static void move_random_control(Inst** v, int n)
{
    /* The first instance stands for all, as they come from the same module and share one pin
       table. */
    Inst* in = v[0];
    int controls = 0;
    for (int p = 0; p < in->npins; ++p)
        if (in->pins[p].dir == SE_PIN_IN && control_values(&in->pins[p]))
            controls++;
    if (!controls)
        return;
    int pick = rnd_in(0, controls - 1), pin = -1;
    /* pick is lowered only for pins that pass the first two tests, so it counts controls and not
       pins. */
    for (int p = 0; p < in->npins; ++p)
        if (in->pins[p].dir == SE_PIN_IN && control_values(&in->pins[p]) && pick-- == 0) {
            pin = p;
            break;
        }
    int which = rnd_in(0, control_values(&in->pins[pin]) - 1);
    int status = rnd_in(0, 3);
    /* The value and the status are drawn once and given to every instance, which keeps them
       comparable afterwards. */
    for (int j = 0; j < n; ++j) {
        set_control(v[j], pin, which);
        event(v[j], SE_EVENT_PIN_STATUS_CHANGE, status, 0, pin);
    }
}

/* ------------------------------------------------------------- the parts */

static void part_identity(void)
{
    ModuleInfoRecord info;
    g_section = "identity";
    memset(&info, 0, sizeof info);
    int args[2] = { 0, (int)(intptr_t)&info };
    if (!call_checked((void*)g_props, 2, args, "getModuleProperties(0)"))
        fail("getModuleProperties(0) answered 0");
    if (!info.identifier || !info.identifier[0] || !info.name || !info.about)
        fail("identity has a missing text");
    keep_text(info.identifier, "the identifier");
    keep_text(info.name, "the name");
    keep_text(info.about, "the about text");
    printf("INFO %s \"%s\"\n", info.identifier, info.name);

    int indices[] = { 0, 1, 2, -1, 7, INT_MIN };
    for (size_t i = 0; i < sizeof indices / sizeof indices[0]; ++i) {
        uint32_t words[6], before[6];
        /* Each word gets a different fill, so a refused call that wrote or swapped any of the
           compared words shows up. */
        for (int k = 0; k < 6; ++k)
            words[k] = before[k] = 0xC3C3C3C3u ^ (uint32_t)k;
        int a[2] = { indices[i], (int)(intptr_t)words };
        char what[64];
        snprintf(what, sizeof what, "getModuleProperties(%d)", indices[i]);
        int r = call_checked((void*)g_props, 2, a, what);
        /* This word must stay untouched even for index 0, where the record is otherwise filled. */
        if (words[4] != before[4])
            fail("%s wrote unused16", what);
        if (indices[i] == 0) {
            if (!r)
                fail("%s answered 0 on a filled record", what);
            continue;
        }
        if (r)
            fail("%s answered %d", what, r);
        for (int k = 0; k < 5; ++k)
            if (words[k] != before[k])
                fail("%s refused but wrote word %d", what, k);
    }
    /* Index 0 with type 1 is the only pair the host expects to work; each of these must give null. */
    int refuse[][2] = { { 1, 1 }, { -1, 1 }, { 0, 0 }, { 0, 2 }, { 2, 1 }, { 0, -1 } };
    for (size_t i = 0; i < sizeof refuse / sizeof refuse[0]; ++i) {
        InstanceRecord* r = make_raw(refuse[i][0], refuse[i][1], 77);
        if (r)
            fail("makeModule(%d, %d) made an instance", refuse[i][0], refuse[i][1]);
    }
    passed(NULL);
}

static void part_lifecycle(void)
{
    g_section = "lifecycle";
    /* Close on an instance never opened */
    Inst* a = new_instance(1);
    /* Opcodes the module has to answer with 0, tried both before and after Open. */
    static const int unknown[] = { 4, 5, 7, 9, 10, 11, 14, 15, 16, 31, 100, 4096, -1, -2, -100, INT_MIN, INT_MAX };
    for (size_t i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
        char what[48];
        snprintf(what, sizeof what, "dispatch opcode %d before Open", unknown[i]);
        if (dispatch(a, unknown[i], 0, 0, NULL, 0.0f, what) != 0)
            fail("%s answered non-zero", what);
    }
    /* This instance was never opened and never had blocks, so Close must work from the state
       makeModule left. */
    close_instance(a);

    /* two instances made before either runs; unknown opcodes after Open; a second Open */
    Inst* b = new_instance(0);
    Inst* c = new_instance(0);
    Signal s = { 0 };
    /* Different rates, block sizes and clocks, so state shared by mistake between the two
       instances has a chance to show. */
    open_instance(b, 48000.0f, 256, 1000);
    open_instance(c, 44100.0f, 100, 5);
    check_process_info(b);
    check_process_info(c);
    for (size_t i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
        char what[48];
        snprintf(what, sizeof what, "dispatch opcode %d after Open", unknown[i]);
        if (dispatch(b, unknown[i], 0, 0, NULL, 0.0f, what) != 0)
            fail("%s answered non-zero", what);
    }
    for (int k = 0; k < 4; ++k) {
        run_one(b, &s, 0, k & 1, 70);
        run_one(c, &s, 0, !(k & 1), 70);
    }
    check_process_info(b);
    check_process_info(c);
    /* Sent without a Close in between and without storing the defaults again; the instance must
       keep running afterwards. */
    dispatch(b, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f, "a second Open");
    for (int k = 0; k < 4; ++k)
        run_one(b, &s, 0, k & 1, 70);
    check_process_info(b);
    /* One instance closes while the other is open, and the blocks that follow show that b does not
       depend on c. */
    close_instance(c);
    for (int k = 0; k < 2; ++k)
        run_one(b, &s, 0, 0, 70);
    close_instance(b);
    free(s.pulse);
    free(s.levels);
    passed(NULL);
}

/* every status on every pin, every event kind, every control value, each
 * followed by a block cut at random; then sizes and rates changed while open */
static void part_drive(void)
{
    Signal s = { 0 };
    g_section = "drive";
    Inst* in = new_instance(0);
    /* The clock starts 700 samples below 2 to the power 24, beyond which a float can no longer
       hold every whole number; blocks of 128 cross it in the sixth. Modules with over 64 pins get
       small blocks to limit the work. */
    open_instance(in, 44100.0f, in->npins > 64 ? 16 : 128, (1u << 24) - 700);
    check_process_info(in);

    int* order = malloc(sizeof(int) * (size_t)in->npins);
    for (int p = 0; p < in->npins; ++p)
        order[p] = p;
    /* A Fisher-Yates shuffle, so the pins receive their statuses in random order. */
    for (int p = in->npins - 1; p > 0; --p) {
        int q = rnd_in(0, p), t = order[p];
        order[p] = order[q];
        order[q] = t;
    }
    for (int p = 0; p < in->npins; ++p)
        for (int status = 0; status <= 3; ++status) {
            event(in, SE_EVENT_PIN_STATUS_CHANGE, status, 0, order[p]);
            run_one(in, &s, 0, 0, 70);
        }
    free(order);

    static const int kinds[][2] = { { SE_EVENT_SHORT, 0 }, { SE_EVENT_SHORT, 0x1234 }, { SE_EVENT_SHORT, -1 },
                                    { SE_EVENT_RUN_OPERATION, 0 }, { SE_EVENT_RUN_OPERATION, 1 },
                                    { 1, 0 }, { 3, 0 }, { 7, 0 }, { 99, 0 }, { -1, 0 } };
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        event(in, kinds[k][0], kinds[k][1], kinds[k][1], (int)k);
        run_one(in, &s, 0, 0, 70);
    }
    for (int p = 0; p < in->npins; ++p) {
        Pin* pin = &in->pins[p];
        if (pin->dir != SE_PIN_IN || pin->type == SE_DATATYPE_AUDIO)
            continue;
        for (int v = 0; v < control_values(pin); ++v) {
            set_control(in, p, v);
            /* v & 3 cycles through the four statuses while the values change. */
            event(in, SE_EVENT_PIN_STATUS_CHANGE, v & 3, 0, p);
            run_one(in, &s, 0, v & 1, 70);
        }
        /* Puts the defaults back before the next pin, so each control is varied with the others at
           rest. */
        store_defaults(in);
    }
    passed(NULL);

    g_section = "block-sizes";
    /* 0 stands for a random size. 300 appears twice because an unchanged size still brings new
       blocks at new addresses. */
    static const int sizes[] = { 256, 64, 1, 512, 100, 4096, 300, 300, 64, 0 };
    for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
        int bs = sizes[k] ? sizes[k] : rnd_in(1, 4096);
        if (in->npins > 64 && bs > 512)
            bs = 512;
        set_rate(in, (float)rnd_in(8000, 192000));
        set_size(in, bs);
        /* Each size is run whole, then in pieces of up to 70 samples, then in pieces of at most 3. */
        run_one(in, &s, 0, 1, 70);
        run_one(in, &s, 0, 0, 70);
        run_one(in, &s, 0, 0, 3);
    }
    passed("old blocks fenced after each change");

    g_section = "sample-rates";
    /* The zeros stand for random rates from 1000 to 384000. */
    static const float rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 0, 0, 0 };
    set_size(in, 128);
    for (size_t k = 0; k < sizeof rates / sizeof rates[0]; ++k) {
        float rate = rates[k] ? rates[k] : (float)rnd_in(1000, 384000);
        set_rate(in, rate);
        run_one(in, &s, 0, 1, 70);
        run_one(in, &s, 0, 0, 70);
    }
    /* silence, then extreme values, then silence again: outputs must come back finite */
    for (int k = 0; k < in->nin; ++k)
        memset(in->ain[k], 0, sizeof(float) * (size_t)in->bs);
    for (int k = 0; k < 4; ++k)
        run_one(in, &s, 1, k & 1, 70);
    /* run_one checks for finite output after every ordinary block, so the module must have
       recovered by the end of the first one after the extreme input. */
    for (int k = 0; k < 8; ++k)
        run_one(in, &s, 0, k & 1, 70);
    close_instance(in);
    free(s.pulse);
    free(s.levels);
    passed(NULL);
}

/* Compares bits, so 0.0 and -0.0 differ while identical NaNs agree. The first difference, in pin
   order and then sample order, is returned through pin and sample. */
static int outputs_equal(Inst* a, Inst* b, int* pin, int* sample)
{
    for (int k = 0; k < a->nout; ++k)
        for (int i = 0; i < a->bs; ++i)
            if (memcmp(&a->aout[k][i], &b->aout[k][i], 4) != 0) {
                *pin = a->outPin[k];
                *sample = i;
                return 0;
            }
    return 1;
}

/* whole and cut runs, poisoned unread samples, many instances, some closed */
static void part_compare(void)
{
    enum { N = 8 };
    Inst* v[N];
    Signal s = { 0 };
    char note[160] = "";
    int agree = 1, comparedBlocks = 0;
    g_section = "splits-and-instances";
    int trapped = 0;
    for (int j = 0; j < N; ++j) {
        /* Reset before each creation, so a module that seeds itself from the time-stamp counter
           can start every instance alike. */
        trapped = tsc_set(0x0123456789ull); /* every instance made at the same moment */
        v[j] = new_instance(0);
    }
    int bs = v[0]->npins > 64 ? 64 : 256;
    for (int j = 0; j < N; ++j) {
        /* The clock passes from 0x7FFFFFFF to 0x80000000 within the third block of 256, where a
           signed reading turns negative. */
        open_instance(v[j], 48000.0f, bs, 0x7FFFFFFFu - 700u);
        /* Instance 1 alone runs in pieces with poisoned samples; all others run whole and serve
           for comparison. */
        v[j]->whole = j != 1;
        v[j]->poison = j == 1;
    }
    for (int block = 0; block < 56; ++block) {
        if (block == 12 || block == 24 || block == 36) {
            int nbs = block == 12 ? 300 : (block == 24 ? 64 : 1000);
            for (int j = 0; j < N; ++j)
                if (v[j])
                    set_size(v[j], nbs);
        }
        if (block == 8 || block == 20 || block == 30) {
            float rate = block == 8 ? 96000.0f : (block == 20 ? 22050.0f : 192000.0f);
            for (int j = 0; j < N; ++j)
                if (v[j])
                    set_rate(v[j], rate);
        }
        Inst* live[N];
        int n = 0;
        for (int j = 0; j < N; ++j)
            if (v[j])
                live[n++] = v[j];
        if (block % 3 == 1)
            move_random_control(live, n);
        make_signal(&s, live[0]->bs, live[0]->nin, 0);
        make_cuts(live[0]->bs, 70);
        run_block(live, n, &s, block % 5 == 0);
        for (int j = 0; j < n; ++j)
            check_finite(live[j], "in the compared run");

        /* the reference: instance 0 while it lives, else instance 2 (both whole) */
        Inst* ref = v[0] ? v[0] : v[2];
        Inst* twin = v[0] ? v[2] : v[3];
        int pin, sample;
        /* Two whole runs with equal input that still differ mean that the module has randomness of
           its own. That is no failure: comparison stops from here on and the note says how far it
           got. */
        if (agree && !outputs_equal(ref, twin, &pin, &sample)) {
            agree = 0;
            snprintf(note, sizeof note, "two whole runs part at block %d (own randomness): compared %d blocks", block,
                     comparedBlocks);
        }
        if (agree) {
            comparedBlocks++;
            for (int j = 0; j < n; ++j) {
                if (live[j] == ref)
                    continue;
                if (!outputs_equal(ref, live[j], &pin, &sample))
                    fail("block %d: instance %d (%s) wrote %08x at pin %d sample %d, the reference %08x", block,
                         (int)(live[j] == v[1] ? 1 : j), live[j]->whole ? "whole" : "cut, unread samples poisoned",
                         *(uint32_t*)&live[j]->aout[live[j]->pins[pin].slot][sample], pin, sample,
                         *(uint32_t*)&ref->aout[ref->pins[pin].slot][sample]);
                /* Compares which pins were reported during the block, not when or how often, since
                   pieces may report at other clocks. */
                if (memcmp(ref->reported, live[j]->reported, (size_t)ref->npins) != 0)
                    fail("block %d: the cut run reported other pins than the whole run", block);
            }
        }
        if (block == 44) { /* close half, in another order than made */
            static const int gone[] = { 5, 0, 6, 4 };
            for (int k = 0; k < 4; ++k) {
                close_instance(v[gone[k]]);
                v[gone[k]] = NULL;
            }
        }
    }
    for (int j = N - 1; j >= 0; --j)
        if (v[j])
            close_instance(v[j]);
    free(s.pulse);
    free(s.levels);
    if (!note[0])
        snprintf(note, sizeof note, "8 instances, 56 blocks compared to the bit, across the clock's wrap%s",
                 trapped ? "; time-stamp counter served by the host" : "");
    passed(note);
}

static void part_audio_path(void)
{
    Signal s = { 0 };
    static const int sizes[] = { 256, 64, 1, 1000, 0, 0, 0, 0 };
    long calls = 0;
    g_section = "audio-path";
    Inst* in = new_instance(0);
    open_instance(in, 44100.0f, 256, 12345);
    g_audio_allocations = g_audio_locks = 0;
    for (size_t seg = 0; seg < sizeof sizes / sizeof sizes[0]; ++seg) {
        int bs = sizes[seg] ? sizes[seg] : rnd_in(1, 4096);
        if (in->npins > 64 && bs > 256)
            bs = 256;
        set_rate(in, (float)rnd_in(8000, 192000));
        set_size(in, bs);
        int blocks = 0;
        /* Aims at about 1300 process calls for each size. The limit on blocks ends the loop when
           the instance sleeps and makes no calls. */
        long target = calls + 1300;
        while (calls < target && blocks < 1300) {
            if (blocks % 3 == 0)
                move_random_control(&in, 1);
            make_signal(&s, bs, in->nin, blocks % 4 == 3);
            make_cuts(bs, 90);
            in->whole = 0;
            in->poison = 0;
            /* Wakes a sleeping instance now and then, so that a module which sleeps early still
               gets exercised. */
            if (in->asleep && blocks % 7 == 0)
                event(in, SE_EVENT_PIN_STATUS_CHANGE, 0, 0, 0);
            /* Counted from the planned pieces before they run, so a block in which the module
               falls asleep midway makes fewer calls than are added here. */
            calls += in->asleep ? 0 : g_ncuts;
            run_block(&in, 1, &s, 0);
            blocks++;
        }
    }
    close_instance(in);
    free(s.pulse);
    free(s.levels);
    char note[96];
    snprintf(note, sizeof note, "%ld process calls, no allocation, lock or sleep in process or event", calls);
    passed(note);
}

/* One complete life of one or more instances, with everything closed at the end, so that any
   growth across repetitions is memory the module kept. */
static void leak_cycle(int pattern, Signal* s)
{
    Inst* a;
    switch (pattern) {
    case 0:
        a = new_instance(0);
        open_instance(a, 44100.0f, 128, 0);
        run_one(a, s, 0, 1, 70);
        run_one(a, s, 0, 0, 70);
        close_instance(a);
        break;
    case 1:
        a = new_instance(0);
        open_instance(a, 44100.0f, 128, 0);
        run_one(a, s, 0, 1, 70);
        dispatch(a, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f, "a second Open");
        run_one(a, s, 0, 0, 70);
        close_instance(a);
        break;
    case 2: {
        static const int sizes[] = { 64, 70, 4096, 128 };
        a = new_instance(0);
        open_instance(a, 44100.0f, 128, 0);
        for (int k = 0; k < 4; ++k) {
            set_size(a, a->npins > 64 && sizes[k] > 256 ? 256 : sizes[k]);
            run_one(a, s, 0, 1, 70);
        }
        close_instance(a);
        break;
    }
    default: {
        Inst* v[4];
        static const int order[] = { 2, 0, 3, 1 };
        for (int k = 0; k < 4; ++k) {
            v[k] = new_instance(0);
            open_instance(v[k], 48000.0f, 64, 0);
        }
        for (int k = 0; k < 4; ++k)
            run_one(v[k], s, 0, 0, 70);
        /* Closes the four in another order than they were made, so clean-up cannot rely on last
           made, first closed. */
        for (int k = 0; k < 4; ++k)
            close_instance(v[order[k]]);
        break;
    }
    }
}

static void part_leak(void)
{
    Signal s = { 0 };
    g_section = "leak";
    if (!live_counting_available()) {
        printf("SKIP leak: the module imports none of the heap functions this host counts\n");
        return;
    }
    make_signal(&s, 4096, 1100, 0); /* the host's own buffers, made once */
    for (int pattern = 0; pattern < 4; ++pattern) {
        /* The first 8 cycles let one-time allocations settle. Memory that is kept once and reused
           passes; a single block lost per cycle would add 24 by the second count. */
        for (int k = 0; k < 8; ++k)
            leak_cycle(pattern, &s);
        long after8 = g_live_blocks;
        for (int k = 0; k < 24; ++k)
            leak_cycle(pattern, &s);
        long after32 = g_live_blocks;
        if (after32 > after8)
            fail("pattern %d: %ld blocks held after 8 cycles, %ld after 32", pattern, after8, after32);
    }
    free(s.pulse);
    free(s.levels);
    passed("create/open/run/close, second Open, block-size changes, four alive");
}

/* Reads the module's texts through the addresses it once handed out, now that no instance is left,
   so they must live as long as the library and not the instance. */
static void part_texts(void)
{
    g_section = "stable-texts";
    for (int i = 0; i < g_ntexts; ++i)
        if (strcmp(g_texts[i].ptr, g_texts[i].copy) != 0)
            fail("%s changed from \"%s\" to \"%s\"", g_texts[i].what, g_texts[i].copy, g_texts[i].ptr);
    char note[64];
    snprintf(note, sizeof note, "%d texts unchanged after every instance closed", g_ntexts);
    passed(note);
}

int main(int argc, char** argv)
{
    char err[512] = "";
    int relocated = 0;
    FpState before;
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc < 2) {
        fprintf(stderr, "usage: correct_host MODULE [SEED]\n");
        return 2;
    }
    g_rng = argc > 2 ? strtoull(argv[2], NULL, 10) : 20240601u;
    /* Spreads small seeds over all 64 bits; the product wraps on purpose. */
    g_rng = g_rng * 0x9E3779B97F4A7C15ull + 1;
    g_host_thread = current_thread();
    g_audio_thread = g_host_thread;
    g_event_pages = pages_alloc(page_size() * EVENT_PAGES);

    g_section = "load";
    fp_read(&before);
    g_lib = lib_load(argv[1], err, sizeof err, &relocated);
    if (!g_lib)
        fail("%s", err);
    /* The library's start-up code runs while it loads and is held to the same floating-point rule
       as any call. */
    check_fp(&before, "loading the library");
    g_props = (GetModulePropertiesFunction)lib_symbol(g_lib, "getModuleProperties");
    g_make = (MakeModuleFunction)lib_symbol(g_lib, "makeModule");
    if (!g_props || !g_make)
        fail("the library does not export getModuleProperties and makeModule under those names");
    /* Done before the first call into the module's exports, so the counts of heap and lock use
       cover all of those calls. */
    lib_hook_imports(g_lib);
#if defined(_WIN32)
    passed(relocated ? "relocated by the loader" : "loaded at its preferred base (could not force a move)");
#else
    passed(NULL);
#endif

    part_identity();
    part_lifecycle();
    part_drive();
    part_compare();
    part_audio_path();
    part_leak();
    /* Has to come last, as it needs every instance closed and all texts collected by the parts
       before it. */
    part_texts();
    printf("INFO %ld requests: %ld status reports, %ld sleeps, %ld process-function changes\n", g_requests, g_reports,
           g_sleeps, g_swaps);
    /* Reached only when no check has failed, because fail prints its own RESULT line and exits. */
    printf("RESULT PASS%s\n", g_warnings ? " (with warnings)" : "");
    return 0;
}
