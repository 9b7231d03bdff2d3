/*
 * A minimal host for the scenario programs: loads a module, makes
 * instances, walks their descriptions, gives every audio pin a block with
 * 16 guard samples on each side, and runs blocks. Each scenario drives one
 * module the way a host may and prints what went wrong; it exits 1 when the
 * fault showed, 0 when it did not.
 */
#ifndef SCEN_H
#define SCEN_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <math.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#include <sys/mman.h>
#endif

#define GUARD 16
#define CANARY_BITS 0x7FA5A5A5u
#define MAX_PINS 64

typedef struct Inst {
    InstanceRecord *rec;
    int hostData;
    int ndesc;
    PinDescription desc[MAX_PINS];
    int pinOfDesc[MAX_PINS]; /* pin index, or -1 for a description without a record */
    int npins;
    int descOfPin[MAX_PINS];
    float *mem[MAX_PINS];
    float *block[MAX_PINS];
    int blockSize;
    float rate;
    int32_t blockStart; /* clock of the first sample of the current blocks */
    int32_t clock;      /* the current sample clock */
    int inCall;         /* 1 while a dispatch, event or process call runs */
    int callCount;      /* samples of the running call: the count of a process call, 1 otherwise */
    int opened;
} Inst;

static GetModulePropertiesFunction g_getProps;
static MakeModuleFunction g_make;
static Inst *g_insts[64];
static int g_ninsts;
static const char *g_callName = "nothing";
static int g_requests;

/* A scenario may look at every request before the host answers it. */
typedef void (*RequestHook)(Inst *in, int opcode, int index, int value, void *ptr, float opt);
static RequestHook g_hook;

static Inst *find_inst(InstanceRecord *rec)
{
    for (int i = 0; i < g_ninsts; i++)
        if (g_insts[i] && g_insts[i]->rec == rec) return g_insts[i];
    return NULL;
}

static int SE_CALL host_callback(InstanceRecord *rec, int opcode, int index, int value, void *ptr, float opt)
{
    Inst *in = find_inst(rec);
    g_requests++;
    if (g_hook) g_hook(in, opcode, index, value, ptr, opt);
    if (!in) return 0;
    switch (opcode) {
    case SE_REQUEST_GET_SAMPLE_CLOCK: return in->clock;
    case SE_REQUEST_GET_PIN_COUNT: return in->npins;
    case SE_REQUEST_GET_PIN_BUFFER:
        if (index >= 0 && index < in->npins) return (int)(intptr_t)in->block[in->descOfPin[index]];
        return 0;
    case SE_REQUEST_GET_BUFFER_START_CLOCK: return in->blockStart;
    default: return 0;
    }
}

static void fail_exit(const char *msg)
{
    printf("FAULT: %s\n", msg);
    fflush(stdout);
    exit(1);
}

static void load_module(const char *path)
{
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path);
    if (!h) { printf("cannot load %s (error %lu)\n", path, GetLastError()); exit(2); }
    g_getProps = (GetModulePropertiesFunction)(void *)GetProcAddress(h, "getModuleProperties");
    g_make = (MakeModuleFunction)(void *)GetProcAddress(h, "makeModule");
#else
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) { printf("cannot load %s: %s\n", path, dlerror()); exit(2); }
    g_getProps = (GetModulePropertiesFunction)dlsym(h, "getModuleProperties");
    g_make = (MakeModuleFunction)dlsym(h, "makeModule");
#endif
    if (!g_getProps || !g_make) { printf("module lacks an export\n"); exit(2); }
}

static int dispatch(Inst *in, int opcode, int index, int value, void *ptr, float opt)
{
    in->inCall = 1;
    in->callCount = 1;
    int r = in->rec->dispatch(in->rec, opcode, index, value, ptr, opt);
    in->inCall = 0;
    return r;
}

static void alloc_blocks(Inst *in)
{
    for (int p = 0; p < in->npins; p++) {
        int d = in->descOfPin[p];
        if (in->desc[d].datatype != SE_DATATYPE_AUDIO) continue;
        float *m = (float *)malloc(sizeof(float) * (in->blockSize + 2 * GUARD));
        for (int i = 0; i < in->blockSize + 2 * GUARD; i++) { uint32_t c = CANARY_BITS; memcpy(&m[i], &c, 4); }
        for (int i = 0; i < in->blockSize; i++) m[GUARD + i] = 0.0f;
        in->mem[d] = m;
        in->block[d] = m + GUARD;
        if (in->desc[d].variable) *(float **)in->desc[d].variable = in->block[d];
    }
}

/* Steps 3 to 5: make the instance, walk its descriptions, store defaults
 * and block addresses. */
static Inst *make_instance(int blockSize, float rate)
{
    Inst *in = (Inst *)calloc(1, sizeof(Inst));
    in->hostData = 0x1000 + g_ninsts;
    g_insts[g_ninsts++] = in;
    in->rec = g_make(0, 1, host_callback, in->hostData);
    if (!in->rec) fail_exit("makeModule gave no record");
    in->blockSize = blockSize;
    in->rate = rate;
    for (int i = 0; i < MAX_PINS; i++) {
        PinDescription d;
        memset(&d, 0, sizeof d);
        if (!dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f)) break;
        in->desc[i] = d;
        in->ndesc++;
        int recorded = !(d.flags & SE_PIN_FLAG_NO_RECORD) || (d.flags & SE_PIN_FLAG_FORCE_RECORD);
        in->pinOfDesc[i] = recorded ? in->npins : -1;
        if (recorded) in->descOfPin[in->npins++] = i;
        if (d.direction == SE_PIN_IN && d.variable && d.datatype != SE_DATATYPE_AUDIO) {
            const char *t = d.defaultText ? d.defaultText : "0";
            if (d.datatype == SE_DATATYPE_FLOAT) *(float *)d.variable = (float)atof(t);
            else if (d.datatype == SE_DATATYPE_BYTE) *(unsigned char *)d.variable = (unsigned char)atoi(t);
            else *(int *)d.variable = atoi(t);
        }
    }
    alloc_blocks(in);
    return in;
}

static void open_instance(Inst *in)
{
    dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)in->rate, NULL, in->rate);
    dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, in->blockSize, NULL, 0.0f);
    in->opened = 1; /* from Open on */
    dispatch(in, SE_DISPATCH_OPEN, 0, 0, NULL, 0.0f);
}

static int close_instance(Inst *in)
{
    int r = dispatch(in, SE_DISPATCH_CLOSE, 0, 0, NULL, 0.0f);
    for (int i = 0; i < g_ninsts; i++) if (g_insts[i] == in) g_insts[i] = NULL;
    for (int d = 0; d < in->ndesc; d++) free(in->mem[d]);
    free(in);
    return r;
}

/* Replaces every block with a new one of the new size, as a host does. */
static void set_block_size(Inst *in, int blockSize)
{
    for (int d = 0; d < in->ndesc; d++) { free(in->mem[d]); in->mem[d] = NULL; in->block[d] = NULL; }
    in->blockSize = blockSize;
    alloc_blocks(in);
    dispatch(in, SE_DISPATCH_SET_BLOCK_SIZE, 0, blockSize, NULL, 0.0f);
}

static void set_sample_rate(Inst *in, float rate)
{
    in->rate = rate;
    dispatch(in, SE_DISPATCH_SET_SAMPLE_RATE, 0, (int)rate, NULL, rate);
}

static void run(Inst *in, int offset, int count)
{
    in->clock = (int32_t)((uint32_t)in->blockStart + (uint32_t)offset);
    in->inCall = 1;
    in->callCount = count;
    g_callName = "process";
    in->rec->process(in->rec->object, offset, count);
    g_callName = "nothing";
    in->inCall = 0;
}

static void next_block(Inst *in)
{
    in->blockStart = (int32_t)((uint32_t)in->blockStart + (uint32_t)in->blockSize);
    in->clock = in->blockStart;
}

static void send_event(Inst *in, int offset, int type, int value, int extra)
{
    HostEvent ev;
    in->clock = (int32_t)((uint32_t)in->blockStart + (uint32_t)offset);
    ev.clock = in->clock;
    ev.type = type;
    ev.value = value;
    ev.value2 = 0;
    ev.extra = extra;
    in->inCall = 1;
    in->callCount = 1;
    g_callName = "event";
    in->rec->event(in->rec->object, &ev);
    g_callName = "nothing";
    in->inCall = 0;
}

/* The index of the description named NAME, or -1. */
static int desc_named(Inst *in, const char *name)
{
    for (int d = 0; d < in->ndesc; d++)
        if (in->desc[d].name && strcmp(in->desc[d].name, name) == 0) return d;
    return -1;
}

static int guards_intact(Inst *in, int d)
{
    float *m = in->mem[d];
    if (!m) return 1;
    for (int i = 0; i < GUARD; i++) {
        uint32_t a, b;
        memcpy(&a, &m[i], 4);
        memcpy(&b, &m[GUARD + in->blockSize + i], 4);
        if (a != CANARY_BITS || b != CANARY_BITS) return 0;
    }
    return 1;
}

/* A reported clock must name a sample of the running call, in the
 * wrapping arithmetic of the clock. */
static int report_clock_ok(Inst *in, int32_t clock)
{
    uint32_t rel = (uint32_t)clock - (uint32_t)in->clock;
    return rel < (uint32_t)(in->callCount > 0 ? in->callCount : 1);
}

/* Fills the first audio input with a pulse train: high for `high` samples
 * every `period` samples of the host's clock. */
static void fill_pulse(Inst *in, int d, int period, int high)
{
    for (int i = 0; i < in->blockSize; i++) {
        uint32_t c = (uint32_t)in->blockStart + (uint32_t)i;
        in->block[d][i] = (c % (uint32_t)period) < (uint32_t)high ? 1.0f : 0.0f;
    }
}

static unsigned get_mxcsr(void)
{
    unsigned v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v));
    return v;
}

static unsigned short get_x87_cw(void)
{
    unsigned short v;
    __asm__ __volatile__("fnstcw %0" : "=m"(v));
    return v;
}

static unsigned short get_x87_sw(void)
{
    unsigned short v;
    __asm__ __volatile__("fnstsw %0" : "=m"(v));
    return v;
}

static void start_scenario(const char *title, int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc < 2) { printf("usage: %s MODULE\n", argv[0]); exit(2); }
    printf("scenario: %s\nmodule: %s\n", title, argv[1]);
}

#endif
