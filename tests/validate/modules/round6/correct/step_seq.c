/* Eight-step sequencer. A rising clock moves one step; the output holds the
 * step's level scaled by the velocity byte. The instance and its step table
 * come out of one arena block, carved at makeModule and freed whole. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
/* Watches a clock input for rising edges, moves a position through a table of levels and writes
   the current level, scaled by velocity, to the output. seq_process keeps pos, dirSign and wasHigh
   between blocks, so edges and direction carry over. When the position moves, the step number is
   stored and the host is notified after the block. Open puts the sequence back at its first step,
   and Close frees the instance together with its table. */
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

#define MAX_STEPS 8

/* Used just while makeModule carves the block; afterwards Seq.block keeps the memory reachable. */
typedef struct Arena { unsigned char* base; size_t used, size; } Arena;

/* Start offsets are rounded up to a multiple of 16: with 100 bytes used, the next piece starts at
   112. A piece that does not fit gives null and leaves used as it was. */
static void* arena_take(Arena* a, size_t n)
{
    size_t at = (a->used + 15u) & ~(size_t)15u;
    if (at + n > a->size) return NULL;
    a->used = at + n;
    return a->base + at;
}

typedef struct Seq {
    InstanceRecord rec;
    HostCallback host;
    unsigned char* block;  /* the arena's memory */
    float* clockIn;        /* 0 */
    int32_t length;        /* 1: steps in use, 1..8 */
    uint8_t velocity;      /* 2: 0..255 */
    int16_t direction;     /* 3: choice */
    float* cv;             /* 4 */
    /* The host is given the address of this field, so it holds the value itself and not a pointer
       to a buffer. */
    int32_t stepOut;       /* 5: int output */
    float* levels;         /* from the arena */
    int pos, dirSign;
    /* Carried across blocks, so a clock that stays high over a block boundary counts as one edge. */
    int wasHigh;
} Seq;

static const char kDirections[] = "Forward,Backward,Ping-pong";

static void SE_CALL seq_process(SEModule_base* obj, int offset, int count)
{
    Seq* s = (Seq*)obj;
    int len = s->length < 1 ? 1 : s->length > MAX_STEPS ? MAX_STEPS : s->length;
    int dir = (s->direction >= 0 && s->direction <= 2) ? s->direction : 0;
    float vel = (float)s->velocity * (1.0f / 255.0f);
    int changedAt = -1;
    if (count <= 0) return;
    /* Length may have shrunk since the last block. With pos 6 and a new length of 4 the sequence
       starts over, which is told as a move at the block's first sample. */
    if (s->pos >= len) { s->pos = 0; changedAt = 0; }
    for (int i = 0; i < count; ++i) {
        float c = s->clockIn[offset + i];
        int high = c > 0.1f; /* NaN is low */
        if (high && !s->wasHigh) {
            /* From step 0 the first clock goes to step 1; with length 8, step 7 goes back to 0. */
            if (dir == 0) s->pos = (s->pos + 1) % len;
            else if (dir == 1) s->pos = (s->pos + len - 1) % len;
            else {
                /* A single step has no neighbour; turning round would put pos at -1. */
                if (len == 1) s->pos = 0;
                else {
                    /* Turns before leaving the range, so the end steps are not repeated: 6, 7, 6. */
                    if (s->pos + s->dirSign < 0 || s->pos + s->dirSign >= len) s->dirSign = -s->dirSign;
                    s->pos += s->dirSign;
                }
            }
            /* Holds the latest move in the block, whose offset is the one sent below. */
            changedAt = i;
        }
        s->wasHigh = high;
        /* Velocity 200 is about 0.784, so a level of 0.3 comes out as about 0.235. */
        s->cv[offset + i] = s->levels[s->pos] * vel;
    }
    if (changedAt >= 0) { /* every move is told, even one that comes back */
        int clock = s->host(&s->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        /* Stored before the request, so the host can read the new step as soon as it is told. */
        s->stepOut = s->pos;
        s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, 5, SE_PIN_STATUS_CHANGED,
                (void*)(intptr_t)(int32_t)((uint32_t)clock + (uint32_t)changedAt), 0.0f);
    }
}

static void SE_CALL seq_event(SEModule_base* obj, HostEvent* ev)
{
    Seq* s = (Seq*)obj;
    /* a short event with value 0 sends the sequence home */
    if (ev->type == SE_EVENT_SHORT && ev->value == 0) s->pos = 0;
}

static int SE_CALL seq_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Seq* s = (Seq*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    (void)opt;
    if (op == SE_DISPATCH_DESCRIBE_PIN) {
        static const int32_t dirs[6] = {0, 0, 0, 0, 1, 1};
        static const int32_t types[6] = {SE_DATATYPE_AUDIO, SE_DATATYPE_INT, SE_DATATYPE_BYTE, SE_DATATYPE_CHOICE, SE_DATATYPE_AUDIO, SE_DATATYPE_INT};
        static const char* const names[6] = {"Clock", "Length", "Velocity", "Direction", "CV", "Step"};
        static const char* const defs[6] = {"0", "8", "200", "0", NULL, NULL};
        /* The cast turns a negative index into a huge one, so one test covers both ends. */
        if ((unsigned)index >= 6u) return 0;
        void* vars[6] = {&s->clockIn, &s->length, &s->velocity, &s->direction, &s->cv, &s->stepOut};
        d->variable = vars[index];
        d->direction = dirs[index];
        d->datatype = types[index];
        d->name = names[index];
        d->defaultText = defs[index];
        d->listText = index == 3 ? kDirections : NULL;
        d->flags = 0;
        return 1;
    }
    if (op == SE_DISPATCH_OPEN) {
        s->pos = 0;
        s->dirSign = 1;
        /* A clock that is already high at the first sample after Open therefore counts as a rising
           edge. */
        s->wasHigh = 0;
        s->stepOut = 0;
        return 0;
    }
    if (op == SE_DISPATCH_SET_SAMPLE_RATE) {
        if (opt > 0.0f && opt < 1e7f) rec->sampleRate = opt;
        else if (value > 0) rec->sampleRate = (float)value;
        return 0;
    }
    if (op == SE_DISPATCH_SET_BLOCK_SIZE) {
        if (value > 0) rec->blockSize = value;
        return 0;
    }
    if (op == SE_DISPATCH_CLOSE) {
        /* The instance lies inside this block, so neither s nor rec may be used afterwards. */
        free(s->block);
        return 1;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "step-seq-8";
    info->name = "Step Sequencer";
    info->about = "Eight steps, clocked";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    Arena a;
    Seq* s;
    if (index != 0 || type != 1) return NULL;
    /* Must cover Seq, rounded up to 16, plus 32 bytes of levels, so fields added to Seq use up
       this room. */
    a.size = 1024;
    a.used = 0;
    a.base = (unsigned char*)malloc(a.size);
    if (!a.base) return NULL;
    memset(a.base, 0, a.size);
    s = (Seq*)arena_take(&a, sizeof(Seq));
    s->levels = (float*)arena_take(&a, MAX_STEPS * sizeof(float));
    s->block = a.base;
    /* 3 and 8 share no factor, so each multiple appears once: 0, 0.3, 0.6, 0.1, 0.4, 0.7, 0.2,
       0.5. */
    for (int i = 0; i < MAX_STEPS; ++i) s->levels[i] = (float)((i * 3) % MAX_STEPS) * 0.1f;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = (SEModule_base*)s;
    s->rec.dispatch = seq_dispatch;
    s->rec.process = seq_process;
    s->rec.event = seq_event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = cb;
    s->length = 8;
    s->velocity = 200;
    s->dirSign = 1;
    return &s->rec;
}
