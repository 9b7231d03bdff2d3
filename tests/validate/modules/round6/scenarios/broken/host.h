/* A small host for driving one module library through its ABI. */
#ifndef SCEN_HOST_H
#define SCEN_HOST_H
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <signal.h>
#include "records.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

/* Guard words placed before and after the samples of each audio block. Read as a float the pattern
   is a NaN, so a module that reads outside its block tends to show it in its output. */
#define CANARY_WORDS 16
#define CANARY_BITS 0x7FA5A5A5u
/* make_inst stops describing here, so a module with more pins is driven with its first 64. */
#define MAXPINS 64

static GetModulePropertiesFunction h_props;
static MakeModuleFunction h_make;
#ifdef _WIN32
static HMODULE h_lib;
#endif

/* Ends the run with exit code 1; no_fault ends it with 0, and a library that cannot be loaded or
   used ends it with 3. */
static void fault(const char* msg) {
    printf("FAULT SHOWN: %s\n", msg);
    fflush(stdout);
    exit(1);
}
static void no_fault(const char* what) {
    printf("no fault shown (%s)\n", what);
    fflush(stdout);
    exit(0);
}

/* What a crash or abort means for the scenario running. */
static const char* g_crash_msg = "the module crashed";
/* _exit skips the normal flushing of stdio, so the message must be flushed first or it could be
   lost. */
static void on_signal(int sig) {
    char buf[256];
    snprintf(buf, sizeof buf, "%s (signal %d)", g_crash_msg, sig);
    printf("FAULT SHOWN: %s\n", buf);
    fflush(stdout);
    _exit(1);
}
#ifdef _WIN32
static LONG WINAPI on_exception(EXCEPTION_POINTERS* ep) {
    printf("FAULT SHOWN: %s (exception 0x%08lX)\n", g_crash_msg, (unsigned long)ep->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    _exit(1);
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif
/* Keeps the pointer, not a copy, so msg must stay valid for the rest of the run. A scenario can
   call this again to change what a later crash means. */
static void catch_crashes(const char* msg) {
    g_crash_msg = msg;
    signal(SIGSEGV, on_signal);
    signal(SIGABRT, on_signal);
    signal(SIGILL, on_signal);
#ifdef _WIN32
    SetUnhandledExceptionFilter(on_exception);
    AddVectoredExceptionHandler(1, (PVECTORED_EXCEPTION_HANDLER)on_exception);
#else
    signal(SIGBUS, on_signal);
#endif
}

static void load(const char* path) {
#ifdef _WIN32
    h_lib = LoadLibraryA(path);
    if (!h_lib) { printf("cannot load %s\n", path); exit(3); }
    h_props = (GetModulePropertiesFunction)GetProcAddress(h_lib, "getModuleProperties");
    h_make = (MakeModuleFunction)GetProcAddress(h_lib, "makeModule");
#else
    /* RTLD_NOW resolves every symbol at once, so an unresolved one fails here with exit code 3
       rather than in the middle of a scenario. */
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) { printf("cannot load %s: %s\n", path, dlerror()); exit(3); }
    h_props = (GetModulePropertiesFunction)dlsym(h, "getModuleProperties");
    h_make = (MakeModuleFunction)dlsym(h, "makeModule");
#endif
    if (!h_props || !h_make) { printf("exports missing\n"); exit(3); }
}

/* ---- requests ---- */
typedef struct {
    InstanceRecord* rec;
    int opcode, index, value;
    void* ptr;
    float opt;
    int opened;   /* instance had been opened when the request came */
    int in_call;  /* a host call into that instance was running */
    int call_start, call_end; /* clocks of the running process call (end exclusive), or current clock */
} Request;

#define MAXREQ 20000
static Request g_req[MAXREQ];
static int g_nreq;

typedef struct Inst {
    InstanceRecord* rec;
    int npins;
    PinDescription pin[MAXPINS];
    /* Start of the allocation, guard words included; blk points 16 floats further on, at the first
       sample. Both stay NULL for pins that are not audio. */
    float* raw[MAXPINS];
    float* blk[MAXPINS];
    int bs;
    float rate;
    int block_start;  /* clock of the first sample of the current block */
    int clock;        /* current sample clock */
    int call_count;   /* count of the running process call */
    int opened;
    int in_call;
    int in_make;
} Inst;

#define MAXINST 32
static Inst* g_inst[MAXINST];
static int g_ninst;
static int g_make_requests;

static Inst* find_inst(InstanceRecord* r) {
    for (int i = 0; i < g_ninst; ++i)
        if (g_inst[i] && g_inst[i]->rec == r) return g_inst[i];
    return NULL;
}

/* Logs the request, then answers it. A record not in g_inst, as during makeModule or after Close,
   is merely counted and gets 0. Once the log is full, requests are still answered but no longer
   stored. */
static int SE_CALL host_callback(InstanceRecord* r, int op, int index, int value, void* ptr, float opt) {
    Inst* in = find_inst(r);
    if (!in) { g_make_requests++; return 0; }
    if (g_nreq < MAXREQ) {
        Request* q = &g_req[g_nreq++];
        q->rec = r; q->opcode = op; q->index = index; q->value = value; q->ptr = ptr; q->opt = opt;
        q->opened = in->opened; q->in_call = in->in_call;
        q->call_start = in->clock;
        /* A request from a process call at clock 700 with 256 samples is logged as 700 to 956.
           Outside process the range is the current clock alone. */
        q->call_end = in->clock + (in->call_count > 0 ? in->call_count : 1);
    }
    switch (op) {
    case SE_REQUEST_GET_SAMPLE_CLOCK: return in->clock;
    case SE_REQUEST_GET_PIN_BUFFER: return (index >= 0 && index < in->npins) ? (int)(intptr_t)in->blk[index] : 0;
    case SE_REQUEST_GET_BUFFER_START_CLOCK: return in->block_start;
    case SE_REQUEST_GET_PIN_COUNT: return in->npins;
    default: return 0;
    }
}

#define SLACK_WORDS 8192 /* host memory past the guards, so a stray write lands in the host's own */
/* Lays out 16 guard words, bs zeroed samples, 16 more guard words and the slack. For bs 1024 the
   samples sit at 16 to 1039 and the rear guard at 1040 to 1055. */
static float* alloc_block(int bs) {
    float* raw = (float*)malloc(sizeof(float) * (size_t)(bs + 2 * CANARY_WORDS + SLACK_WORDS));
    uint32_t* w = (uint32_t*)raw;
    for (int i = 0; i < bs + 2 * CANARY_WORDS; ++i) w[i] = CANARY_BITS;
    for (int i = 0; i < bs; ++i) raw[CANARY_WORDS + i] = 0.0f;
    return raw;
}

/* Marks the instance busy during the call, so requests made from inside are logged with in_call
   set. Afterwards it touches only the host's own Inst, because Close may have freed the record. */
static int dispatch(Inst* in, int op, int index, int value, void* ptr, float opt) {
    in->in_call = 1;
    int r = in->rec->dispatch(in->rec, op, index, value, ptr, opt);
    in->in_call = 0;
    return r;
}

/* Writes the default text of an input into its variable, as the host does before Open. */
static void store_default(Inst* in, int i) {
    PinDescription* d = &in->pin[i];
    if (d->direction != SE_PIN_IN || !d->defaultText || !d->variable) return;
    const char* t = d->defaultText;
    switch (d->datatype) {
    /* The width must match the module's field: in the noise module a 32-bit write to the choice
       would spill into the level byte behind it. */
    case SE_DATATYPE_CHOICE: *(int16_t*)d->variable = (int16_t)atoi(t); break;
    case SE_DATATYPE_INT: *(int32_t*)d->variable = (int32_t)atoi(t); break;
    case SE_DATATYPE_BYTE: *(uint8_t*)d->variable = (uint8_t)atoi(t); break;
    case SE_DATATYPE_FLOAT: *(float*)d->variable = (float)atof(t); break;
    case SE_DATATYPE_AUDIO: {
        /* Audio defaults fill the whole block at a tenth of the text value, so "5" becomes 0.5.
           The pin must already have a buffer, hence give_buffers runs first. */
        float v = (float)atof(t) / 10.0f;
        for (int k = 0; k < in->bs; ++k) in->blk[i][k] = v;
        break;
    }
    default: break;
    }
}

/* Gives every audio pin a new zeroed block and stores its address in the module's variable. Old
   blocks are not freed, so a module still using an outdated pointer writes into memory the host
   owns. */
static void give_buffers(Inst* in, int bs) {
    for (int i = 0; i < in->npins; ++i) {
        if (in->pin[i].datatype != SE_DATATYPE_AUDIO) continue;
        in->raw[i] = alloc_block(bs);  /* old blocks are kept (never touched again) */
        in->blk[i] = in->raw[i] + CANARY_WORDS;
        if (in->pin[i].variable) *(float**)in->pin[i].variable = in->blk[i];
    }
    in->bs = bs;
}

/* Makes an instance and walks its descriptions; not opened yet. */
static Inst* make_inst(int hostData) {
    Inst* in = (Inst*)calloc(1, sizeof(Inst));
    in->in_make = 1;
    in->rec = h_make(0, 1, host_callback, hostData);
    in->in_make = 0;
    if (!in->rec) { printf("makeModule refused\n"); exit(3); }
    /* Registered only after makeModule returns, so requests made while describing are logged but
       those made during creation are not. */
    g_inst[g_ninst++] = in;
    for (int i = 0; i < MAXPINS; ++i) {
        PinDescription d;
        memset(&d, 0, sizeof d);
        /* The first refused index ends the walk, so pins must be numbered from 0 without gaps. */
        if (!dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f)) break;
        in->pin[i] = d;
        in->npins = i + 1;
    }
    in->bs = 1024;
    in->rate = 44100.0f;
    return in;
}

static void set_rate(Inst* in, float rate) {
    in->rate = rate;
    dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rate, NULL, rate);
}
/* Swaps the buffers before telling the module, so its pointers already fit the new size. The new
   blocks are silent; audio defaults are not written again. */
static void set_block_size(Inst* in, int bs) {
    give_buffers(in, bs);
    dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, bs, NULL, 0.0f);
}

/* Makes, describes, stores defaults, sets rate and size, opens. */
static Inst* open_inst(float rate, int bs, int start_clock) {
    Inst* in = make_inst(1234);
    give_buffers(in, bs);
    for (int i = 0; i < in->npins; ++i) store_default(in, i);
    in->block_start = in->clock = start_clock;
    set_rate(in, rate);
    /* Dispatched directly, because set_block_size would replace the buffers that have just
       received their defaults. */
    dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, bs, NULL, 0.0f);
    /* Set before the call, so requests made from within Open count as coming from an opened
       instance. */
    in->opened = 1;
    dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    return in;
}

static void close_inst(Inst* in) {
    dispatch(in, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
    /* The slot is emptied after the call, so requests made during Close can still be matched.
       Slots are not reused, which is why find_inst checks for NULL. */
    for (int i = 0; i < g_ninst; ++i) if (g_inst[i] == in) g_inst[i] = NULL;
}

/* During the call the clock stands at the first sample, afterwards just past the last. With
   block_start 2048, offset 256 and count 512 it goes from 2304 to 2816. The block itself moves on
   only through next_block. */
static void process(Inst* in, int offset, int count) {
    in->clock = in->block_start + offset;
    in->call_count = count;
    in->in_call = 1;
    in->rec->process(in->rec->object, offset, count);
    in->in_call = 0;
    in->call_count = 0;
    in->clock = in->block_start + offset + count;
}
/* Moves on to the next block (clock of its first sample). */
static void next_block(Inst* in) {
    in->block_start += in->bs;
    in->clock = in->block_start;
}
static void run_block(Inst* in) { process(in, 0, in->bs); next_block(in); }

/* Overwrites the clock in ev with the current one, so a caller cannot choose its own time stamp. */
static void send_event(Inst* in, HostEvent* ev) {
    ev->clock = in->clock;
    in->in_call = 1;
    in->rec->event(in->rec->object, ev);
    in->in_call = 0;
}
static void pin_status(Inst* in, int pin, int status) {
    HostEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SE_EVENT_PIN_STATUS_CHANGE;
    ev.value = status;
    ev.extra = pin;
    send_event(in, &ev);
}

/* Returns the nth matching pin counted from 0, or -1 if there are too few. nth is lowered only on
   a match, because && stops at the first failed test. */
static int find_pin(Inst* in, int dir, int type, int nth) {
    for (int i = 0; i < in->npins; ++i)
        if (in->pin[i].direction == dir && in->pin[i].datatype == type && nth-- == 0) return i;
    return -1;
}

/* Index of the first canary word changed on an audio pin, or -1. */
static int canary_broken(Inst* in, int* which_pin) {
    for (int p = 0; p < in->npins; ++p) {
        if (in->pin[p].datatype != SE_DATATYPE_AUDIO) continue;
        uint32_t* w = (uint32_t*)in->raw[p];
        for (int k = 0; k < CANARY_WORDS; ++k)
            if (w[k] != CANARY_BITS || w[CANARY_WORDS + in->bs + k] != CANARY_BITS) { *which_pin = p; return k; }
    }
    return -1;
}

/* Reads the SSE control and status register, which holds the rounding mode, the denormal settings
   and the exception flags. */
static unsigned read_mxcsr(void) {
    unsigned m;
    __asm__ __volatile__("stmxcsr %0" : "=m"(m));
    return m;
}

static uint32_t g_rng = 12345u;
/* Linear congruential generator that wraps at 32 bits. The low 8 bits repeat soonest and are
   dropped, leaving 0 to 16777215; the fixed seed gives the same sequence on every run. */
static uint32_t rnd(void) { g_rng = g_rng * 1664525u + 1013904223u; return g_rng >> 8; }

#endif
