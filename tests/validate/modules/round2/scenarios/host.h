/* A minimal host for driving one module library through its two exports.
 * Each scenario includes this once and drives the module as a host may. */
#ifndef MINIHOST_H
#define MINIHOST_H
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include "../modules/records.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

/* Loads a module library, makes instances of its module and acts as their host: it answers their
   requests, owns their audio blocks and keeps their sample clock. h_start goes through making, pin
   walk, binding, sample rate, block size and Open in that order, because binding needs the pins
   found by the walk. After that, h_block, h_process and h_event drive the instance. Requests from
   the module land in h_log, which scenarios read afterwards, and h_canaries tells whether a block
   was overrun. Exit code 1 means a fault was shown, 2 that the scenario could not run. */
#define GUARD 16
#define MAXPINS 64
/* Read as a float this pattern is a NaN, so guards are compared as uint32_t: a NaN never compares
   equal, even to itself. */
#define CANARY 0x7FA5A5A5u
#define MAXLOG 4096

typedef struct Req {
    /* ptr keeps the callback's pointer argument as a plain integer, since some requests carry a
       sample clock there instead of an address. */
    InstanceRecord* rec; int opcode, index, value; intptr_t ptr; float opt;
    /* in_call is 1 if the request came while the host was inside a module call. clock is the
       instance's clock at that moment, or 0 when the record was not known. */
    int in_call; int clock; int other_thread;
} Req;

typedef struct Inst {
    InstanceRecord* rec;
    int npins;
    PinDescription d[MAXPINS];
    float* block[MAXPINS];   /* start of the block (after the front guard) */
    int bs;
    int clock;               /* host's current sample clock */
    int block_start;         /* clock of sample 0 of the blocks */
    float fvar[MAXPINS]; int32_t ivar[MAXPINS];
} Inst;

static GetModulePropertiesFunction h_props;
static MakeModuleFunction h_make_fn;
static Req h_log[MAXLOG];
static volatile int h_nlog;
static volatile int h_in_call;
static Inst* h_cur;           /* instance a call is running in */
static Inst* h_all[64]; static int h_ninst;
#ifdef _WIN32
static DWORD h_main_thread;
#else
static pthread_t h_main_thread;
#endif

static void h_fail(const char* msg) { printf("FAULT SHOWN: %s\n", msg); fflush(stdout); exit(1); }

/* Must run first: it fills the two export pointers and records the calling thread, which
   h_other_thread later takes as the host's own. */
static void h_load(const char* path)
{
#ifdef _WIN32
    HMODULE m = LoadLibraryA(path);
    if (!m) { printf("cannot load %s (%lu)\n", path, (unsigned long)GetLastError()); exit(2); }
    h_props = (GetModulePropertiesFunction)GetProcAddress(m, "getModuleProperties");
    h_make_fn = (MakeModuleFunction)GetProcAddress(m, "makeModule");
    h_main_thread = GetCurrentThreadId();
#else
    void* m = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m) { printf("cannot load %s: %s\n", path, dlerror()); exit(2); }
    h_props = (GetModulePropertiesFunction)dlsym(m, "getModuleProperties");
    h_make_fn = (MakeModuleFunction)dlsym(m, "makeModule");
    h_main_thread = pthread_self();
#endif
    if (!h_props || !h_make_fn) { printf("missing exports\n"); exit(2); }
}

static int h_other_thread(void)
{
#ifdef _WIN32
    return GetCurrentThreadId() != h_main_thread;
#else
    return !pthread_equal(pthread_self(), h_main_thread);
#endif
}

/* Closed instances leave NULL slots in h_all, so a request from one of them finds nothing here. */
static Inst* h_find(InstanceRecord* r)
{
    for (int i = 0; i < h_ninst; i++) if (h_all[i] && h_all[i]->rec == r) return h_all[i];
    return NULL;
}

/* Logs the request before looking at the instance, so requests with an unknown record are still
   recorded, though answered with 0. Once MAXLOG entries are stored, further requests are answered
   but no longer logged. */
static int SE_CALL h_callback(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Inst* in = h_find(r);
    int n = h_nlog;
    if (n < MAXLOG) {
        Req* q = &h_log[n];
        q->rec = r; q->opcode = opcode; q->index = index; q->value = value; q->ptr = (intptr_t)ptr; q->opt = opt;
        q->in_call = h_in_call; q->clock = in ? in->clock : 0; q->other_thread = h_other_thread();
        h_nlog = n + 1;
    }
    if (!in) return 0;
    switch (opcode) {
    case SE_REQUEST_GET_SAMPLE_CLOCK: return in->clock;
    case SE_REQUEST_GET_PIN_BUFFER: return (index >= 0 && index < in->npins) ? (int)(intptr_t)in->block[index] : 0;
    case SE_REQUEST_GET_BUFFER_START_CLOCK: return in->block_start;
    case SE_REQUEST_GET_PIN_COUNT: return in->npins;
    default: return 0;
    }
}

/* The instance is registered only after makeModule returns, so a request sent from inside
   makeModule is logged with in_call 0 and answered 0. */
static Inst* h_make(int hostData)
{
    Inst* in = (Inst*)calloc(1, sizeof(Inst));
    in->rec = h_make_fn(0, 1, h_callback, hostData);
    if (!in->rec) { printf("makeModule answered null\n"); exit(2); }
    h_all[h_ninst++] = in;
    return in;
}

static int h_dispatch(Inst* in, int op, int index, int value, void* ptr, float opt)
{
    h_in_call = 1; h_cur = in;
    int r = in->rec->dispatch(in->rec, op, index, value, ptr, opt);
    h_in_call = 0; h_cur = NULL;
    return r;
}

/* Fills guards and samples alike with CANARY and returns the address just after the front guard.
   An output block therefore holds NaNs until the module writes it. The result is not the start of
   the allocation, so it cannot be passed to free as it is. */
static float* h_alloc_block(int bs)
{
    /* spare room past the back guard keeps a runaway write off the heap's own words */
    int n = bs + 2 * GUARD + 4096;
    uint32_t* raw = (uint32_t*)malloc(n * 4);
    for (int i = 0; i < n; i++) raw[i] = CANARY;
    return (float*)(raw + GUARD);
}

/* Binds pin variables and (new) audio blocks of size bs. */
static void h_bind(Inst* in, int bs)
{
    /* Calling this again gives the module new blocks and leaves the old ones allocated. Input
       contents go back to the pin defaults, so a scenario must fill its inputs after the last
       bind. */
    in->bs = bs;
    for (int p = 0; p < in->npins; p++) {
        PinDescription* d = &in->d[p];
        if (d->datatype == SE_DATATYPE_AUDIO) {
            in->block[p] = h_alloc_block(bs);
            float lvl = 0.0f;
            /* Default texts are in volts and samples are a tenth of that: "5" fills the block with
               0.5. */
            if (d->direction == SE_PIN_IN && d->defaultText) lvl = (float)atof(d->defaultText) / 10.0f;
            if (d->direction == SE_PIN_IN) for (int i = 0; i < bs; i++) in->block[p][i] = lvl;
            if (d->variable) *(float**)d->variable = in->block[p];
        }
    }
}

/* Asks for pins from index 0 until the module answers 0 or MAXPINS is reached. Defaults are
   written in a second pass, straight into the module's variables, and audio pins are left to
   h_bind. */
static void h_walk(Inst* in)
{
    in->npins = 0;
    for (int i = 0; i < MAXPINS; i++) {
        PinDescription d; memset(&d, 0, sizeof d);
        if (!h_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f)) break;
        in->d[in->npins++] = d;
    }
    for (int p = 0; p < in->npins; p++) {
        PinDescription* d = &in->d[p];
        if (d->direction == SE_PIN_IN && d->defaultText && d->variable) {
            if (d->datatype == SE_DATATYPE_FLOAT) *(float*)d->variable = (float)atof(d->defaultText);
            else if (d->datatype == SE_DATATYPE_INT || d->datatype == SE_DATATYPE_CHOICE) *(int32_t*)d->variable = atoi(d->defaultText);
            else if (d->datatype == SE_DATATYPE_BYTE) *(uint8_t*)d->variable = (uint8_t)atoi(d->defaultText);
        }
    }
}

/* Make, walk, bind, SetSampleRate, SetBlockSize, Open. */
static Inst* h_start(float rate, int bs, int start_clock)
{
    Inst* in = h_make(0x1234);
    h_walk(in);
    h_bind(in, bs);
    in->clock = in->block_start = start_clock;
    h_dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, 0, NULL, rate);
    h_dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, bs, NULL, 0.0f);
    h_dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
    return in;
}

/* The clock stands at the call's first sample while the module runs and just past its last one
   afterwards: with block_start 0, offset 1 and count 15 it reads 1, then 16. block_start stays
   put, so a block can be cut into several calls. */
static void h_process(Inst* in, int offset, int count)
{
    in->clock = in->block_start + offset;
    h_in_call = 1; h_cur = in;
    in->rec->process(in->rec->object, offset, count);
    h_in_call = 0; h_cur = NULL;
    in->clock = in->block_start + offset + count;
}

/* Runs one whole block and moves the block start on. */
static void h_block(Inst* in)
{
    h_process(in, 0, in->bs);
    in->block_start += in->bs;
    in->clock = in->block_start;
}

/* The event lives on this stack frame, so its address is valid only until the module's event
   function returns. */
static void h_event(Inst* in, int type, int value, int value2, int extra)
{
    HostEvent e; e.clock = in->clock; e.type = type; e.value = value; e.value2 = value2; e.extra = extra;
    h_in_call = 1; h_cur = in;
    in->rec->event(in->rec->object, &e);
    h_in_call = 0; h_cur = NULL;
}

/* The slot is cleared after the dispatch, so requests sent during Close are still answered. The
   Inst itself is kept, and scenarios may read its pin list and blocks after closing. */
static int h_close(Inst* in)
{
    int r = h_dispatch(in, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
    for (int i = 0; i < h_ninst; i++) if (h_all[i] == in) h_all[i] = NULL;
    return r;
}

/* nth counts from 0 among pins matching both direction and type; it is decremented only on a
   match, so nth 1 gives the second such pin. */
static int h_find_pin(Inst* in, int dir, int type, int nth)
{
    for (int p = 0; p < in->npins; p++)
        if (in->d[p].direction == dir && in->d[p].datatype == type && nth-- == 0) return p;
    return -1;
}

/* Returns the first pin whose guard samples changed, or -1. */
static int h_canaries(Inst* in, int* side)
{
    for (int p = 0; p < in->npins; p++) {
        if (in->d[p].datatype != SE_DATATYPE_AUDIO) continue;
        uint32_t* b = (uint32_t*)in->block[p];
        /* side is 0 for the guard before the block and 1 for the one after it; it is left unset
           when the result is -1. */
        for (int i = 1; i <= GUARD; i++) if (b[-i] != CANARY) { *side = 0; return p; }
        for (int i = 0; i < GUARD; i++) if (b[in->bs + i] != CANARY) { *side = 1; return p; }
    }
    return -1;
}
#endif
