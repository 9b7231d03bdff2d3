/*
 * Two-input logic gate with an edge output.
 *
 * Style: C whose every instance lives in a private heap of its own: on
 * Windows a HeapCreate() heap, on Linux an anonymous mapping carved by a bump
 * pointer.  The instance, its record and its per-block scratch are all taken
 * from that heap, nothing is ever handed back piecemeal, and Close destroys
 * the heap whole (HeapDestroy / munmap) as its last act.  For the previous
 * sample at the start of a call the module reads the input block itself
 * (offset - 1, a sample the host has already computed) rather than keeping
 * a copy; only a call that starts a block uses the saved value.
 */
#define _DEFAULT_SOURCE
#include <stddef.h>
#include <string.h>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT __attribute__((visibility("default")))
#endif

enum { L_A, L_B, L_FUNC, L_INVERT, L_OUT, L_RISING, L_PINS };

#define HEAP_BYTES (256 * 1024)

typedef struct PrivateHeap {
#if defined(_WIN32)
    HANDLE handle;
#else
    unsigned char* base;
    size_t used;
    size_t mark; /* where the per-block scratch starts */
#endif
} PrivateHeap;

typedef struct Logic {
    InstanceRecord rec;
    HostCallback host;
    PrivateHeap heap;
    float *a, *b;
    int32_t func;   /* choice */
    int32_t invert; /* byte: the low 8 bits */
    float *out, *rising;

    unsigned char* bits; /* scratch: the gate result of each sample of a chunk */
    int bitsCapacity;
    float lastA, lastB; /* inputs at the end of the last call */
} Logic;

/* ---- the private heap ---- */

static int heap_create(PrivateHeap* h)
{
#if defined(_WIN32)
    h->handle = HeapCreate(0, 64 * 1024, 0);
    return h->handle != NULL;
#else
    void* p = mmap(NULL, HEAP_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 0;
    h->base = (unsigned char*)p;
    h->used = 0;
    h->mark = 0;
    return 1;
#endif
}

static void* heap_take(PrivateHeap* h, size_t bytes)
{
#if defined(_WIN32)
    return HeapAlloc(h->handle, HEAP_ZERO_MEMORY, bytes);
#else
    void* p;
    bytes = (bytes + 15) & ~(size_t)15;
    if (h->used + bytes > HEAP_BYTES) return NULL;
    p = h->base + h->used;
    h->used += bytes;
    memset(p, 0, bytes);
    return p;
#endif
}

/* the scratch is resized in place where the heap can do that */
static void* heap_regrow(PrivateHeap* h, void* old, size_t bytes)
{
#if defined(_WIN32)
    if (old == NULL) return HeapAlloc(h->handle, HEAP_ZERO_MEMORY, bytes);
    return HeapReAlloc(h->handle, HEAP_ZERO_MEMORY, old, bytes);
#else
    (void)old;
    h->used = h->mark; /* the scratch is always the last thing taken */
    return heap_take(h, bytes);
#endif
}

static void heap_destroy(PrivateHeap* h)
{
#if defined(_WIN32)
    HeapDestroy(h->handle);
#else
    munmap(h->base, HEAP_BYTES);
#endif
}

/* ---- the gate ---- */

static int gate(int func, int invert, float a, float b)
{
    int x = a > 0.0f, y = b > 0.0f;
    if (invert) y = !y;
    switch (func) {
    case 1: return x | y;
    case 2: return x ^ y;
    case 3: return !(x & y);
    default: return x & y;
    }
}

static void SE_CALL logic_process(SEModule_base* object, int offset, int count)
{
    Logic* l = (Logic*)object;
    int func = (int16_t)(l->func & 0xFFFF);
    int invert = (l->invert & 0xFF) != 0;
    int prev, done = 0;

    if (count <= 0) return;
    if (func < 0 || func > 3) func = 0;
    if (offset > 0)
        prev = gate(func, invert, l->a[offset - 1], l->b[offset - 1]);
    else
        prev = gate(func, invert, l->lastA, l->lastB);

    while (done < count) {
        int n = count - done, i, start = offset + done;
        if (l->bitsCapacity <= 0) { /* no scratch: one sample at a time */
            int v = gate(func, invert, l->a[start], l->b[start]);
            l->out[start] = (float)v;
            l->rising[start] = (v && !prev) ? 1.0f : 0.0f;
            prev = v;
            done++;
            continue;
        }
        if (n > l->bitsCapacity) n = l->bitsCapacity;
        for (i = 0; i < n; i++) l->bits[i] = (unsigned char)gate(func, invert, l->a[start + i], l->b[start + i]);
        for (i = 0; i < n; i++) {
            l->out[start + i] = l->bits[i] ? 1.0f : 0.0f;
            l->rising[start + i] = (l->bits[i] && !prev) ? 1.0f : 0.0f;
            prev = l->bits[i];
        }
        done += n;
    }
    l->lastA = l->a[offset + count - 1];
    l->lastB = l->b[offset + count - 1];
}

static void SE_CALL logic_event(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static void size_scratch(Logic* l, int blockSize)
{
    int want = blockSize > 0 ? blockSize : 1024;
    if (want > 16384) want = 16384;
    l->bits = (unsigned char*)heap_regrow(&l->heap, l->bits, (size_t)want);
    l->bitsCapacity = l->bits ? want : 0;
}

static int SE_CALL logic_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Logic* l = (Logic*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    static const char* names[L_PINS] = {"A", "B", "Function", "Invert B", "Out", "Rising"};
    (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        size_scratch(l, rec->blockSize);
        l->lastA = l->lastB = 0.0f;
        return 0;
    case SE_DISPATCH_CLOSE: {
        PrivateHeap h = l->heap; /* the instance itself lives in the heap */
        heap_destroy(&h);
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) {
            rec->blockSize = value;
            if (l->bits) size_scratch(l, value);
        }
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        if (!d || index < 0 || index >= L_PINS) return 0;
        d->name = names[index];
        d->defaultText = "0";
        d->listText = "";
        d->flags = 0;
        d->direction = index >= L_OUT ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        switch (index) {
        case L_A: d->variable = &l->a; break;
        case L_B: d->variable = &l->b; break;
        case L_FUNC: d->variable = &l->func; d->datatype = SE_DATATYPE_CHOICE; d->listText = "AND,OR,XOR,NAND"; break;
        case L_INVERT: d->variable = &l->invert; d->datatype = SE_DATATYPE_BYTE; break;
        case L_OUT: d->variable = &l->out; break;
        default: d->variable = &l->rising; break;
        }
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (!info) return 0;
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.logic.privateheap";
    info->name = "Logic Gate";
    info->about = "AND, OR, XOR or NAND of two gate signals, with a rising-edge output.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    PrivateHeap heap;
    Logic* l;
    if (index != 0 || type != 1) return NULL;
    if (!heap_create(&heap)) return NULL;
    l = (Logic*)heap_take(&heap, sizeof(Logic));
    if (!l) {
        heap_destroy(&heap);
        return NULL;
    }
    l->heap = heap;
#if !defined(_WIN32)
    l->heap.mark = l->heap.used;
#endif
    l->rec.magic = SE_INSTANCE_MAGIC;
    l->rec.version = SE_INSTANCE_RECORD_VERSION;
    l->rec.hostData = hostData;
    l->rec.object = (SEModule_base*)l;
    l->rec.dispatch = logic_dispatch;
    l->rec.process = logic_process;
    l->rec.event = logic_event;
    l->rec.sampleRate = 44100.0f;
    l->rec.blockSize = 1024;
    l->host = callback;
    return &l->rec;
}
