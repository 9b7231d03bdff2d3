/* A small host of this ABI: loads a module, drives it the way a host does,
 * and checks every answer against the contract. Prints one line per module:
 * "PASS name" or "FAIL name: first thing that went wrong". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdarg.h>
#include <setjmp.h>
#include "records.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* main runs each path under setjmp, and fail jumps back there, so the first broken rule ends that
   module's run. run_module loads the library, tests its two exports and hands over to drive, which
   makes instances and feeds them blocks. dispatch, event and process wrap their call in before and
   after: before snapshots the input variables and sets g_cur, host_cb judges requests against
   g_cur, and after compares floating-point state, record, guards and variables. close_inst checks
   less, as the instance is gone by then. */
#define MAXPINS 4096
#define GUARD 16
static const uint32_t kCanary = 0x7FA5A5A5u;

static char g_fail[512];
static jmp_buf g_jmp;
/* Does not return. The jump leaves whatever was running, module frames included when host_cb
   raises it, so a failed module's instances and buffers stay allocated. */
static void fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_fail, sizeof g_fail, fmt, ap);
    va_end(ap);
    longjmp(g_jmp, 1);
}

/* snap is the record as make accepted it, except that record_same moves its process field along.
   clock belongs to the current block and callClock to the running call: at offset 40 of a block
   starting at 1000, callClock is 1040. */
typedef struct Inst {
    InstanceRecord* rec;
    InstanceRecord snap;
    int hostData, opened, sleeping, pfChanged, npins;
    PinDescription pins[MAXPINS];
    float* buf[MAXPINS];   /* with GUARD samples either side */
    int bufLen;
    int32_t clock;         /* clock of the current block's first sample */
    int32_t callClock, callCount, inProcess;
    uint8_t reported[MAXPINS];
} Inst;

static Inst* g_cur;      /* instance a call is running in */
static int g_inMake, g_makeRequests;

static int SE_CALL host_cb(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    /* makeModule has not yet returned a record to check against, so requests are only counted
       here, and make fails afterwards if there were any. */
    if (g_inMake) { g_makeRequests++; return 0; }
    if (!g_cur || r != g_cur->rec) fail("request %d names an instance no call is running in", op);
    if (opt != 0.0f) fail("request %d with opt %g", op, opt);
    Inst* in = g_cur;
    if (!in->opened && (op == 3 || op == 7 || op == 8 || op == 14)) fail("request %d before Open", op);
    switch (op) {
    case SE_REQUEST_SET_PIN_STATUS: {
        if (index < 0 || index >= in->npins) fail("SetPinStatus names pin %d of %d", index, in->npins);
        if (value < 0 || value > 2) fail("SetPinStatus with status %d", value);
        if (in->pins[index].direction != SE_PIN_OUT) fail("SetPinStatus names input pin %d", index);
        /* Unsigned subtraction keeps the range test right across the sign wrap: for a call of 32
           samples at 0x7FFFFFF0, clock 0x80000005 gives 21 and passes, while a clock before the
           call gives a huge number. A call of 0 samples can report nothing, since no difference is
           below 0. */
        uint32_t c = (uint32_t)(intptr_t)ptr, c0 = (uint32_t)in->callClock;
        if (in->inProcess) {
            if (c - c0 >= (uint32_t)in->callCount) fail("report clock %u outside call [%u, +%d)", c, c0, in->callCount);
        } else if (c != c0) fail("report clock %u in event/dispatch at clock %u", c, c0);
        in->reported[index] = 1;
        return 0;
    }
    case SE_REQUEST_GET_SAMPLE_CLOCK: return in->callClock;
    case SE_REQUEST_GET_PIN_BUFFER:
        if (index < 0 || index >= in->npins || !in->buf[index]) return 0;
        /* The address travels in an int, which holds it whole only in a 32-bit build. GUARD is
           skipped so that the module gets its first sample. */
        return (int)(intptr_t)(in->buf[index] + GUARD);
    case SE_REQUEST_GET_BUFFER_START_CLOCK: return in->clock;
    case SE_REQUEST_SLEEP: in->sleeping = 1; return 0;
    case SE_REQUEST_GET_PIN_COUNT: return in->npins;
    case SE_REQUEST_PROCESS_FUNCTION_CHANGED: in->pfChanged = 1; return 0;
    default: return 0;
    }
}

/* ---- floating-point state ---- */
typedef struct { uint16_t cw, tag; uint32_t mxcsr; } Fp;
/* fnstenv masks the x87 exceptions as a side effect, so fldenv loads the saved environment back at
   once. In the 28-byte layout the control word is at offset 0 and the tag word at 8. MXCSR loses
   its sticky exception flags, which ordinary arithmetic sets. */
static Fp fp_read(void)
{
    Fp f;
    uint8_t env[28];
    __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(env));
    memcpy(&f.cw, env, 2);
    memcpy(&f.tag, env + 8, 2);
    __asm__ __volatile__("stmxcsr %0" : "=m"(f.mxcsr));
    f.mxcsr &= ~0x3Fu;
    return f;
}
/* The tag word is held to 0xFFFF, all eight registers empty, and not to the earlier state: values
   left behind by calls would in time overflow the x87 stack. */
static void fp_same(Fp a, const char* what)
{
    Fp b = fp_read();
    if (a.cw != b.cw) fail("%s changed the x87 control word %04x -> %04x", what, a.cw, b.cw);
    if (b.tag != 0xFFFF) fail("%s left values on the x87 stack (tag %04x)", what, b.tag);
    if (a.mxcsr != b.mxcsr) fail("%s changed MXCSR %08x -> %08x", what, a.mxcsr, b.mxcsr);
}

/* ---- per-call checks ---- */
static int g_bs;
static void guards_ok(Inst* in, const char* what)
{
    for (int p = 0; p < in->npins; ++p) {
        if (!in->buf[p]) continue;
        uint32_t* w = (uint32_t*)in->buf[p];
        for (int i = 0; i < GUARD; ++i)
            if (w[i] != kCanary || w[GUARD + in->bufLen + i] != kCanary) fail("%s wrote outside the block of pin %d", what, p);
    }
}
static uint8_t g_varSnap[MAXPINS][4];
/* Copies as many bytes as the datatype holds: 1 for a byte, 2 for a choice, 4 for the rest. For an
   audio input those 4 bytes are the buffer pointer, not the samples. */
static void vars_snap(Inst* in)
{
    for (int p = 0; p < in->npins; ++p)
        if (in->pins[p].direction == SE_PIN_IN) memcpy(g_varSnap[p], in->pins[p].variable, in->pins[p].datatype == SE_DATATYPE_BYTE ? 1 : in->pins[p].datatype == SE_DATATYPE_CHOICE ? 2 : 4);
}
static void vars_same(Inst* in, const char* what)
{
    for (int p = 0; p < in->npins; ++p)
        if (in->pins[p].direction == SE_PIN_IN && memcmp(g_varSnap[p], in->pins[p].variable, in->pins[p].datatype == SE_DATATYPE_BYTE ? 1 : in->pins[p].datatype == SE_DATATYPE_CHOICE ? 2 : 4))
            fail("%s wrote input variable of pin %d", what, p);
}
static void record_same(Inst* in, const char* what)
{
    InstanceRecord* r = in->rec;
    if (r->magic != in->snap.magic || r->version != in->snap.version || r->hostData != in->hostData || r->object != in->snap.object ||
        r->dispatch != in->snap.dispatch || r->event != in->snap.event || r->reserved16 || r->reserved32[0] || r->reserved32[1] ||
        r->reserved32[2] || r->reserved32[3])
        fail("%s changed the record", what);
    /* before clears pfChanged, so a new process pointer must be announced in the very call that
       stores it. Taking it into snap makes it the one the next call is compared with. */
    if (r->process != in->snap.process && !in->pfChanged) fail("%s changed process without telling", what);
    in->snap.process = r->process;
    if (!r->process) fail("%s left process null", what);
}
static void before(Inst* in) { g_cur = in; in->pfChanged = 0; vars_snap(in); }
/* The floating-point state is compared first, before the other checks run code of their own. g_cur
   is cleared last, so a request made between calls fails in host_cb. */
static void after(Inst* in, Fp f, const char* what)
{
    fp_same(f, what);
    record_same(in, what);
    guards_ok(in, what);
    vars_same(in, what);
    g_cur = NULL;
}
static int dispatch(Inst* in, int op, int index, int value, void* ptr, float opt, const char* what)
{
    before(in);
    in->inProcess = 0;
    in->callClock = in->clock;
    Fp f = fp_read();
    int r = in->rec->dispatch(in->rec, op, index, value, ptr, opt);
    after(in, f, what);
    return r;
}
/* The record is filled with 0xFF and freed after the call, so a module that kept the pointer no
   longer finds the old event there. sleeping is cleared last: an event wakes the instance, and a
   Sleep requested during the event does not last. */
static void event(Inst* in, int type, int value, int extra)
{
    HostEvent* e = (HostEvent*)malloc(sizeof *e);
    e->clock = in->callClock = in->clock;
    e->type = type; e->value = value; e->value2 = 0; e->extra = extra;
    before(in);
    in->inProcess = 0;
    Fp f = fp_read();
    in->rec->event(in->rec->object, e);
    after(in, f, "event");
    memset(e, 0xFF, sizeof *e);
    free(e);
    in->sleeping = 0;
}
/* A sleeping instance is not called at all; its outputs keep their last samples while run_block
   still moves the clock on. */
static void process(Inst* in, int offset, int count)
{
    if (in->sleeping) return;
    before(in);
    in->inProcess = 1;
    in->callClock = (int32_t)((uint32_t)in->clock + (uint32_t)offset);
    in->callCount = count;
    Fp f = fp_read();
    in->rec->process(in->rec->object, offset, count);
    in->inProcess = 0;
    after(in, f, "process");
}

/* ---- instance set-up ---- */
static GetModulePropertiesFunction g_props;
static MakeModuleFunction g_make;

/* Keeps the old samples that fit and zeroes the rest: going from 64 to 100, samples 64 to 99 start
   at 0. The old memory is filled with 0xFF bytes, which read as NaNs, before it is freed, so use
   of a stale pointer is likelier to show. bufLen changes after the loop because each pin still
   needs the old length. */
static void alloc_buffers(Inst* in, int len)
{
    for (int p = 0; p < in->npins; ++p) {
        if (in->pins[p].datatype != SE_DATATYPE_AUDIO) continue;
        float* old = in->buf[p];
        float* b = (float*)malloc(sizeof(float) * (len + 2 * GUARD));
        /* The pattern is a signalling NaN. A float assignment through x87 would turn it into
           0x7FE5A5A5 and guards_ok would fail, so the bytes are copied. */
        for (int i = 0; i < len + 2 * GUARD; ++i) memcpy(&b[i], &kCanary, 4);
        for (int i = 0; i < len; ++i) b[GUARD + i] = old && i < in->bufLen ? old[GUARD + i] : 0.0f;
        if (old) { memset(old, 0xFF, sizeof(float) * (in->bufLen + 2 * GUARD)); free(old); }
        in->buf[p] = b;
        *(float**)in->pins[p].variable = b + GUARD;
    }
    in->bufLen = len;
}
/* Commas plus one: "a,b,c" gives 3 and an empty text gives 1, so the modulo in set_control never
   divides by 0. */
static int list_count(const char* t)
{
    int n = 1;
    for (; *t; ++t) n += *t == ',';
    return n;
}
static void set_control(Inst* in, int p, int k)
{
    static const float fv[] = {0, 1, -1, 0.5f, 10, 12.5f, -12.5f, 1000};
    static const int32_t iv[] = {0, 1, -1, 2, 7, 100, -100};
    static const uint8_t bv[] = {0, 1, 127, 255};
    PinDescription* d = &in->pins[p];
    switch (d->datatype) {
    case SE_DATATYPE_FLOAT: *(float*)d->variable = fv[k % 8]; break;
    case SE_DATATYPE_INT: *(int32_t*)d->variable = iv[k % 7]; break;
    case SE_DATATYPE_BYTE: *(uint8_t*)d->variable = bv[k % 4]; break;
    case SE_DATATYPE_CHOICE: *(int16_t*)d->variable = (int16_t)(k % list_count(d->listText)); break;
    }
}
/* Needs the buffers from alloc_buffers, since an audio default fills the whole block: the text "5"
   becomes samples of 0.5. */
static void store_defaults(Inst* in)
{
    for (int p = 0; p < in->npins; ++p) {
        PinDescription* d = &in->pins[p];
        if (d->direction != SE_PIN_IN || !d->defaultText) continue;
        double v = strtod(d->defaultText, NULL);
        switch (d->datatype) {
        case SE_DATATYPE_FLOAT: *(float*)d->variable = (float)v; break;
        case SE_DATATYPE_INT: *(int32_t*)d->variable = (int32_t)v; break;
        /* Going through int keeps negative text defined: -1 becomes 255, while converting a
           negative double straight to uint8_t is undefined. */
        case SE_DATATYPE_BYTE: *(uint8_t*)d->variable = (uint8_t)(int)v; break;
        case SE_DATATYPE_CHOICE: *(int16_t*)d->variable = (int16_t)v; break;
        case SE_DATATYPE_AUDIO: for (int i = 0; i < in->bufLen; ++i) in->buf[p][GUARD + i] = (float)(v / 10.0); break;
        }
    }
}

static const char* g_texts[MAXPINS * 3 + 3];
static char* g_textCopies[MAXPINS * 3 + 3];
static int g_ntexts;
/* Keeps the module's pointer beside a copy of the text, so that run_module can compare the two
   after the instances are closed. There is room for three texts per pin and three for the module
   itself. */
static void keep_text(const char* t)
{
    if (!t || g_ntexts >= (int)(sizeof g_texts / sizeof g_texts[0])) return;
    g_texts[g_ntexts] = t;
    g_textCopies[g_ntexts++] = strdup(t);
}

static Inst* make(int hostData, int keepTexts)
{
    Inst* in = (Inst*)calloc(1, sizeof(Inst));
    in->hostData = hostData;
    g_inMake = 1; g_makeRequests = 0;
    Fp f = fp_read();
    in->rec = g_make(0, 1, host_cb, hostData);
    fp_same(f, "makeModule");
    g_inMake = 0;
    if (g_makeRequests) fail("makeModule made %d requests", g_makeRequests);
    InstanceRecord* r = in->rec;
    if (!r) fail("makeModule(0, 1) made nothing");
    if (r->magic != SE_INSTANCE_MAGIC || r->version != 1 || r->hostData != hostData || !r->object || !r->dispatch || !r->process ||
        !r->event || r->reserved16 || r->reserved32[0] || r->reserved32[1] || r->reserved32[2] || r->reserved32[3] ||
        r->sampleRate != 44100.0f || r->blockSize != 1024)
        fail("record constants wrong");
    in->snap = *r;
    /* the description walk, on canaries */
    for (int i = 0; i < MAXPINS; ++i) {
        PinDescription d, z;
        memset(&d, 0xA5, sizeof d);
        memset(&z, 0, sizeof z);
        /* Each index is described into a record full of 0xA5 and again into a zeroed one. A field
           the module leaves alone reads 0xA5A5A5A5 in one and 0 in the other, which is allowed;
           another difference means the answer depends on what was there. npins stays 0 until the
           first refusal, so after looks at no pins during the walk. */
        int ok = dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f, "DescribePin");
        if (!ok) {
            PinDescription c;
            memset(&c, 0xA5, sizeof c);
            if (memcmp(&c, &d, sizeof d)) fail("refused description %d wrote the record", i);
            in->npins = i;
            break;
        }
        dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &z, 0.0f, "DescribePin");
        if (d.reserved != (int32_t)0xA5A5A5A5) fail("description %d wrote the reserved word", i);
        d.reserved = 0;
        uint32_t* a = (uint32_t*)&d; uint32_t* b = (uint32_t*)&z;
        for (int w = 0; w < 7; ++w)
            if (a[w] != b[w] && !(a[w] == 0xA5A5A5A5u && b[w] == 0)) fail("description %d depends on the record's contents", i);
        if (!d.name || (d.direction != 0 && d.direction != 1)) fail("description %d: no name or bad direction", i);
        if (d.datatype != 0 && d.datatype != 4 && d.datatype != 5 && d.datatype != 6 && d.datatype != 8) fail("description %d: datatype %d", i, d.datatype);
        if (d.datatype == SE_DATATYPE_CHOICE && (!d.listText || d.listText == (const char*)0xA5A5A5A5u)) fail("choice %d without list", i);
        if (!d.variable || d.variable == (void*)0xA5A5A5A5u) fail("description %d: no variable", i);
        /* An optional text still holding the fill was not written and counts as absent, so that
           keep_text and store_defaults do not follow a false pointer. */
        if (d.defaultText == (const char*)0xA5A5A5A5u) d.defaultText = NULL;
        if (d.listText == (const char*)0xA5A5A5A5u) d.listText = NULL;
        in->pins[i] = d;
        if (keepTexts) { keep_text(d.name); keep_text(d.defaultText); keep_text(d.listText); }
        if (i == MAXPINS - 1) fail("description walk never ends");
    }
    int bad[] = {-1, in->npins, in->npins + 1, INT32_MIN, INT32_MAX};
    for (int k = 0; k < 5; ++k) {
        PinDescription d, c;
        memset(&d, 0x5A, sizeof d); memset(&c, 0x5A, sizeof c);
        if (dispatch(in, SE_DISPATCH_DESCRIBE_PIN, bad[k], 0, &d, 0.0f, "DescribePin") || memcmp(&c, &d, sizeof d))
            fail("description %d accepted or record written", bad[k]);
    }
    alloc_buffers(in, 1024);
    store_defaults(in);
    return in;
}
static void open_inst(Inst* in, float rate, int bs)
{
    dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rate, NULL, rate, "SetSampleRate");
    dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, bs, NULL, (float)bs, "SetBlockSize");
    /* The buffers are replaced before Open is sent, so that the pin variables already point to
       blocks of the announced length when the module opens. */
    if (bs != in->bufLen) alloc_buffers(in, bs);
    in->opened = 1; /* requests are allowed from inside Open on */
    dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f, "Open");
}
/* Calls the record directly, because after would read the record and the pin variables, which
   Close may already have freed. What is left to check is the floating-point state and the answer
   1. */
static void close_inst(Inst* in)
{
    before(in);
    Fp f = fp_read();
    int r = in->rec->dispatch(in->rec, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
    fp_same(f, "Close");
    g_cur = NULL;
    if (r != 1) fail("Close answered %d", r);
    for (int p = 0; p < in->npins; ++p) free(in->buf[p]);
    free(in);
}

/* ---- the drive ---- */
static uint32_t g_rng = 12345;
/* Xorshift, whose state must not be 0 because it would stay 0. The seed is set once per run, so
   the cuts a module gets depend on the modules tested before it. */
static uint32_t rnd(void) { g_rng ^= g_rng << 13; g_rng ^= g_rng >> 17; g_rng ^= g_rng << 5; return g_rng; }

/* Writes the same samples to all n instances, whose pin layout and block length must match those
   of set[0]. Pin 0, or pin 1 after a non-audio pin 0, gets pulses that switch every 37 samples;
   the other audio inputs get a constant level from -1.00 to 0.99. */
static void fill_inputs(Inst** set, int n, int block)
{
    uint32_t s = 777u + (uint32_t)block * 31u;
    for (int p = 0; p < set[0]->npins; ++p) {
        PinDescription* d = &set[0]->pins[p];
        if (d->direction != SE_PIN_IN || d->datatype != SE_DATATYPE_AUDIO) continue;
        float level = (float)((int)((s = s * 1103515245u + 12345u) >> 20) % 200 - 100) / 100.0f;
        int first = p == 0 || (p > 0 && set[0]->pins[p - 1].datatype != SE_DATATYPE_AUDIO && p < 2);
        for (int i = 0; i < set[0]->bufLen; ++i) {
            float v = first ? (((i + block * 7) / 37) & 1 ? 0.5f : 0.0f) : level;
            /* Blocks 3, 7, 11 and so on also carry a NaN, a huge value and a denormal, first at
               samples 5, 7 and 3; check_finite then shows whether the outputs stay finite. */
            if (block % 4 == 3 && i % 97 == 5) { uint32_t nan = 0x7FC00000u; memcpy(&v, &nan, 4); }
            if (block % 4 == 3 && i % 89 == 7) v = 1e30f;
            if (block % 4 == 3 && i % 83 == 3) v = 1e-40f;
            for (int k = 0; k < n; ++k) set[k]->buf[p][GUARD + i] = v;
        }
    }
}
static void check_finite(Inst* in, int count, const char* when)
{
    for (int p = 0; p < in->npins; ++p) {
        if (in->pins[p].direction != SE_PIN_OUT || in->pins[p].datatype != SE_DATATYPE_AUDIO) continue;
        for (int i = 0; i < count; ++i) {
            uint32_t w; memcpy(&w, &in->buf[p][GUARD + i], 4);
            if ((w & 0x7F800000u) == 0x7F800000u) fail("%s: pin %d sample %d not finite (%08x)", when, p, i, w);
        }
    }
}
/* With cut set, the block is split into calls of 1 to 70 samples. The clock moves on by bs either
   way, in unsigned arithmetic so that it wraps instead of overflowing. */
static void run_block(Inst* in, int bs, int cut)
{
    memset(in->reported, 0, in->npins);
    if (!cut) process(in, 0, bs);
    else for (int at = 0; at < bs;) {
        int n = 1 + (int)(rnd() % 70);
        if (n > bs - at) n = bs - at;
        process(in, at, n);
        if (rnd() % 5 == 0) { /* a call of 0 samples changes nothing */
            float keep[8];
            int outp = -1;
            for (int p = 0; p < in->npins; ++p) if (in->pins[p].direction == SE_PIN_OUT && in->pins[p].datatype == SE_DATATYPE_AUDIO) { outp = p; break; }
            /* Up to 8 samples past the calls so far are compared around the empty call: at 252 of
               256 that is 4. At the block end it is 0, where the call is still made but nothing is
               compared. */
            int m = at + n < bs ? (bs - at - n < 8 ? bs - at - n : 8) : 0;
            if (outp >= 0 && m) memcpy(keep, &in->buf[outp][GUARD + at + n], m * 4);
            process(in, at + n, 0);
            if (outp >= 0 && m && memcmp(keep, &in->buf[outp][GUARD + at + n], m * 4)) fail("a process call of 0 samples wrote output");
        }
        at += n;
    }
    in->clock = (int32_t)((uint32_t)in->clock + (uint32_t)bs);
}
static int outputs_equal(Inst* a, Inst* b, int bs)
{
    for (int p = 0; p < a->npins; ++p)
        if (a->pins[p].direction == SE_PIN_OUT && a->pins[p].datatype == SE_DATATYPE_AUDIO &&
            memcmp(a->buf[p] + GUARD, b->buf[p] + GUARD, bs * 4))
            return 0;
    return 1;
}
/* An answer of 0 is accepted. Otherwise the int is the address of a structure whose current
   function must be the process pointer the record holds now. */
static void check_pf_info(Inst* in)
{
    int r = dispatch(in, SE_DISPATCH_GET_PROCESS_FUNCTION_INFO, 0, 0, NULL, 0.0f, "GetProcessFunctionInfo");
    if (!r) return;
    ProcessFunctionInfo* i = (ProcessFunctionInfo*)(intptr_t)r;
    if (i->one != 1 || i->recordSize != 16 || !i->current || i->zero != 0 || i->current->function != in->rec->process)
        fail("GetProcessFunctionInfo answer wrong");
}

/* a runs whole blocks, b gets the same input in random cuts, and c runs whole blocks again as a
   control for a. Afterwards a alone goes through events, rates, sizes, silence and a second Open,
   while b stays open to show that it outlives the others. */
static void drive(void)
{
    int bs = 256;
    Inst* a = make(0x1111, 1);
    Inst* b = make(0x2222, 0);
    Inst* c = make(0x3333, 0);
    Inst* set[3] = {a, b, c};
    int unknown[] = {4, 5, 7, 9, 10, 11, 14, 15, 99, 1000, -1, -7};
    for (int k = 0; k < 12; ++k) if (dispatch(a, unknown[k], 0, 0, NULL, 0.0f, "unknown opcode")) fail("opcode %d answered non-zero before Open", unknown[k]);
    for (int k = 0; k < 3; ++k) open_inst(set[k], 48000.0f, bs);
    for (int k = 0; k < 12; ++k) if (dispatch(a, unknown[k], 0, 0, NULL, 0.0f, "unknown opcode")) fail("opcode %d answered non-zero after Open", unknown[k]);
    check_pf_info(a); check_pf_info(b);
    int random = 0;
    for (int blk = 0; blk < 40; ++blk) {
        if (blk % 2 == 0)
            for (int p = 0; p < a->npins; ++p)
                if (a->pins[p].direction == SE_PIN_IN && a->pins[p].datatype != SE_DATATYPE_AUDIO)
                    for (int k = 0; k < 3; ++k) { set_control(set[k], p, blk / 2 + p); event(set[k], SE_EVENT_PIN_STATUS_CHANGE, 1, p); }
        fill_inputs(set, 3, blk);
        run_block(a, bs, 0);
        run_block(b, bs, 1);
        run_block(c, bs, 0);
        check_finite(a, bs, "block"); check_finite(b, bs, "cut block");
        /* If two whole runs differ, the output does not follow from the input alone, so the cut
           comparison is dropped for the remaining blocks. */
        if (!random && !outputs_equal(a, c, bs)) random = 1;
        if (!random) {
            if (!outputs_equal(a, b, bs)) fail("block %d cut writes other outputs than whole", blk);
            for (int p = 0; p < a->npins; ++p) if (a->reported[p] != b->reported[p]) fail("block %d cut reports pin %d differently", blk, p);
        }
    }
    check_pf_info(a); check_pf_info(b);
    /* every status on every pin, and the other event kinds */
    for (int p = 0; p < a->npins; ++p)
        for (int s = 0; s < 4; ++s) { event(a, SE_EVENT_PIN_STATUS_CHANGE, s, p); if (p % 64 == 0) run_block(a, bs, 1); }
    int kinds[][2] = {{SE_EVENT_SHORT, 0}, {SE_EVENT_SHORT, 0x1234}, {SE_EVENT_SHORT, -1}, {SE_EVENT_RUN_OPERATION, 0}, {SE_EVENT_RUN_OPERATION, 1}, {1, 0}, {3, 0}, {7, 0}, {99, 0}, {-1, 0}};
    for (int k = 0; k < 10; ++k) { event(a, kinds[k][0], kinds[k][1], 0); fill_inputs(&a, 1, k); run_block(a, bs, 1); check_finite(a, bs, "after event"); }
    /* sample rates and block sizes changed while open */
    float rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 1000, 250000};
    for (int k = 0; k < 15; ++k) {
        dispatch(a, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rates[k], NULL, rates[k], "SetSampleRate");
        fill_inputs(&a, 1, k);
        run_block(a, bs, 0); check_finite(a, bs, "rate change");
        run_block(a, bs, 1); check_finite(a, bs, "rate change, cut");
    }
    int sizes[] = {64, 1, 512, 100, 4096, 300, 256};
    for (int k = 0; k < 7; ++k) {
        /* The module hears of the new size before the buffers are swapped, and no process call
           falls between the two steps. */
        dispatch(a, SE_DISPATCH_SET_BLOCK_SIZE, 0, sizes[k], NULL, (float)sizes[k], "SetBlockSize");
        alloc_buffers(a, sizes[k]);
        bs = sizes[k];
        fill_inputs(&a, 1, k);
        run_block(a, bs, 0); run_block(a, bs, 1); check_finite(a, bs, "size change");
    }
    /* silence until the module sleeps, then wake it */
    for (int p = 0; p < a->npins; ++p) if (a->pins[p].datatype == SE_DATATYPE_AUDIO && a->pins[p].direction == SE_PIN_IN) memset(a->buf[p] + GUARD, 0, bs * 4);
    run_block(a, bs, 0);
    for (int p = 0; p < a->npins; ++p) if (a->pins[p].direction == SE_PIN_IN) event(a, SE_EVENT_PIN_STATUS_CHANGE, 0, p);
    /* Gives the module up to 188 blocks of 256 to ask for Sleep; one that does not is not failed. */
    for (int n = 0; n < 48000 && !a->sleeping; n += bs) run_block(a, bs, 1);
    for (int p = 0; p < a->npins; ++p) if (a->pins[p].direction == SE_PIN_IN) event(a, SE_EVENT_PIN_STATUS_CHANGE, 2, p);
    run_block(a, bs, 1); check_finite(a, bs, "after silence");
    /* a second Open restarts it */
    open_inst(a, 44100.0f, bs);
    run_block(a, bs, 1); check_finite(a, bs, "after second Open");
    close_inst(a); close_inst(c);
    check_pf_info(b);
    /* clocks across 2^24 and across the wrap */
    Inst* w = make(0x4444, 0);
    open_inst(w, 44100.0f, 256);
    /* The clock passes 0x7FFFFFFF after 701 samples, in the third of the six blocks. */
    w->clock = (int32_t)(0x7FFFFFFFu - 700u);
    for (int k = 0; k < 6; ++k) { fill_inputs(&w, 1, k); run_block(w, 256, 1); }
    close_inst(w);
    close_inst(b);
    Inst* never = make(0x5555, 0);
    close_inst(never);
}

static int run_module(const char* path)
{
#ifdef _WIN32
    /* take the library's preferred base first, so the loader must move it */
    FILE* fp = fopen(path, "rb");
    unsigned char hdr[1024];
    void* blocker = NULL;
    if (fp && fread(hdr, 1, sizeof hdr, fp) > 0x100) {
        uint32_t pe; memcpy(&pe, hdr + 0x3C, 4);
        if (pe + 0x40 < sizeof hdr) {
            uint32_t base, size; memcpy(&base, hdr + pe + 24 + 28, 4); memcpy(&size, hdr + pe + 24 + 56, 4);
            /* If the range is already taken, the reservation returns null and the load goes on
               without the relocation check. */
            blocker = VirtualAlloc((void*)(uintptr_t)base, size, MEM_RESERVE, PAGE_NOACCESS);
        }
    }
    if (fp) fclose(fp);
    Fp f = fp_read();
    HMODULE h = LoadLibraryA(path);
    if (!h) fail("does not load (error %lu)", GetLastError());
    fp_same(f, "loading");
    if (blocker) {
        MEMORY_BASIC_INFORMATION mbi;
        VirtualQuery((void*)h, &mbi, sizeof mbi);
        if ((void*)h == blocker) fail("loader did not relocate");
    }
    g_props = (GetModulePropertiesFunction)(void*)GetProcAddress(h, "getModuleProperties");
    g_make = (MakeModuleFunction)(void*)GetProcAddress(h, "makeModule");
#else
    Fp f = fp_read();
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) fail("does not load: %s", dlerror());
    fp_same(f, "loading");
    g_props = (GetModulePropertiesFunction)dlsym(h, "getModuleProperties");
    g_make = (MakeModuleFunction)dlsym(h, "makeModule");
#endif
    if (!g_props || !g_make) fail("missing export");
    ModuleInfoRecord info;
    memset(&info, 0, sizeof info);
    if (!g_props(0, &info) || !info.identifier || !info.identifier[0] || !info.name || !info.about) fail("identity");
    keep_text(info.identifier); keep_text(info.name); keep_text(info.about);
    int idx[] = {1, 2, -1, 0};
    for (int k = 0; k < 4; ++k) {
        ModuleInfoRecord c, r;
        memset(&c, 0xC3, sizeof c); r = c;
        int ans = g_props(idx[k], &r);
        if (idx[k] != 0) {
            if (ans) fail("getModuleProperties(%d) answered", idx[k]);
            /* The version field is taken out of the comparison, so a refused call may write that
               field but nothing else. */
            r.version = c.version;
            if (memcmp(&r, &c, sizeof c)) fail("refusal %d wrote the record", idx[k]);
        } else if (r.unused16 != c.unused16) fail("unused16 written");
    }
    int mk[][2] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}};
    for (int k = 0; k < 4; ++k) {
        g_inMake = 1;
        InstanceRecord* r = g_make(mk[k][0], mk[k][1], host_cb, 9);
        g_inMake = 0;
        if (r) fail("makeModule(%d, %d) made an instance", mk[k][0], mk[k][1]);
    }
    drive();
    for (int t = 0; t < g_ntexts; ++t) if (strcmp(g_texts[t], g_textCopies[t])) fail("text %d changed", t);
    return 0;
}

int main(int argc, char** argv)
{
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        const char* name = strrchr(argv[i], '/');
        name = name ? name + 1 : argv[i];
        g_ntexts = 0;
        /* name, i and failed do not change between setjmp and a jump back, so their values are
           still defined in the else branch. */
        if (setjmp(g_jmp) == 0) {
            run_module(argv[i]);
            printf("PASS %s\n", name);
        } else {
            printf("FAIL %s: %s\n", name, g_fail);
            failed++;
        }
        /* Flushed per module, so that results already printed survive a crash in the next one. */
        fflush(stdout);
    }
    return failed ? 1 : 0;
}
