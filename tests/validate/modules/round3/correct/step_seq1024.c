/*
 * 1024-step sequencer. Every rising edge of Clock moves to the next step
 * (wrapping at Length); a rising edge of Reset goes back to step 0. The output
 * carries the current step's value, the Index output its number.
 *
 * Instances come out of a fixed pool of slots claimed with an atomic
 * compare-and-swap; only when every slot is taken does an instance come from
 * the heap. The 1024 step inputs all share one name.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT
#endif

#define STEPS 1024
#define POOL_SLOTS 32

/* The steps take indices 3 to 1026, which puts Out at 1027, Index at 1028 and the total at 1029.
   Changing STEPS moves both outputs. */
enum {
    PIN_CLOCK = 0,
    PIN_RESET = 1,
    PIN_LENGTH = 2,
    PIN_FIRST_STEP = 3,
    PIN_OUT = PIN_FIRST_STEP + STEPS,
    PIN_INDEX,
    PIN_TOTAL
};

/* One sequencer, either a pool slot or a heap block. Both start zeroed, and Close must go through
   release, which tells them apart by slot. */
typedef struct Seq {
    InstanceRecord record;
    HostCallback host;
    int slot; /* pool slot, or -1 for a heap instance */
    int pins;
    /* Set once Out has been reported as streaming; Open clears it so that the report is sent
       again. */
    int announced;
    int step;
    float lastClock, lastReset;
    /* pin variables */
    float* clockIn;
    float* resetIn;
    /* Kept as the host wrote it; seqProcess limits a copy to 1 to STEPS on each call. */
    int32_t length;
    float steps[STEPS];
    float* out;
    /* The last step number published. It trails step until the report is made, and the difference
       between them is what triggers it. */
    int32_t index;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
} Seq;

static Seq pool[POOL_SLOTS];
/* 0 is free and 1 is taken. Static storage starts at zero, so the whole pool is free at load. */
static volatile long poolTaken[POOL_SLOTS];

/* Takes the lowest free slot, or heap memory when there is none. Returns null only if that
   allocation fails as well. */
static Seq* claim(void)
{
    int i;
    for (i = 0; i < POOL_SLOTS; ++i) {
        /* The swap succeeds for just one of several threads trying the same slot; the others move
           on to the next. */
        if (__sync_bool_compare_and_swap(&poolTaken[i], 0, 1)) {
            /* A reused slot still holds its previous owner's state. Clearing is allowed only after
               the slot has been won, and the slot number has to be written after it. */
            memset(&pool[i], 0, sizeof pool[i]);
            pool[i].slot = i;
            return &pool[i];
        }
    }
    {
        Seq* s = (Seq*)calloc(1, sizeof(Seq));
        /* Zero would mean pool slot 0, so a heap block needs its own mark. */
        if (s) s->slot = -1;
        return s;
    }
}

static void release(Seq* s)
{
    if (s->slot < 0) {
        free(s);
    } else {
        int slot = s->slot;
        /* The barrier makes every earlier write to the instance visible before the slot shows as
           free. From the next store on, another thread may claim and clear it, so s must not be
           touched any more. */
        __sync_synchronize();
        poolTaken[slot] = 0;
    }
}

/* Limits a step to plus or minus 10 V. The caller scales by 0.1, so 5 leaves as 0.5 and 12 as 1.0. */
static float volts(float v)
{
    if (!(v >= -10.0f)) return v > 0.0f ? 10.0f : -10.0f; /* NaN goes low */
    if (v > 10.0f) return 10.0f;
    return v;
}

static void report(Seq* s, int pin, int status, int clock)
{
    /* Drops reports for pins beyond the count the host gave at Open. */
    if (pin < s->pins)
        s->host(&s->record, SE_REQUEST_SET_PIN_STATUS, pin, status, (void*)(intptr_t)clock, 0.0f);
}

static void SE_CALL seqProcess(SEModule_base* object, int offset, int count)
{
    Seq* s = (Seq*)object;
    int i;
    int clock = 0;
    int haveClock = 0;
    int length = s->length;
    if (count <= 0 || !s->clockIn || !s->resetIn || !s->out) return;
    /* The read of steps relies on this range. A length of 0 or below holds the sequence on step 0. */
    if (length < 1) length = 1;
    if (length > STEPS) length = STEPS;

    for (i = 0; i < count; ++i) {
        float c = s->clockIn[offset + i];
        float r = s->resetIn[offset + i];
        int moved = 0;
        /* Compares with the previous sample, kept across blocks, so a high clock advances once.
           The first edge after Open goes from step 0 to step 1. */
        if (c > 0.1f && !(s->lastClock > 0.1f)) {
            /* With length 4 the order is 0, 1, 2, 3, 0. */
            s->step = s->step + 1 >= length ? 0 : s->step + 1;
            moved = 1;
        }
        /* Tested after the clock, so when both rise on the same sample the result is step 0. */
        if (r > 0.1f && !(s->lastReset > 0.1f)) {
            s->step = 0;
            moved = 1;
        }
        /* Catches a length reduced while running: on step 9 with length now 4, the sequence
           returns to 0 without waiting for a clock edge. It also keeps the index below within the
           array. */
        if (s->step >= length) {
            s->step = 0;
            moved = 1;
        }
        s->lastClock = c;
        s->lastReset = r;
        s->out[offset + i] = volts(s->steps[s->step]) * 0.1f;

        /* Entered on the first sample after Open, or when the step number really changed. With
           length 1 every clock edge sets moved but leaves step at 0, so nothing is reported. */
        if (!s->announced || (moved && s->index != s->step)) {
            if (!haveClock) {
                clock = s->host(&s->record, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
                haveClock = 1;
            }
            if (!s->announced) {
                s->announced = 1;
                report(s, PIN_OUT, SE_PIN_STATUS_STREAMING, (int)((uint32_t)clock + (uint32_t)i));
            }
            /* Tested again because the block is also entered for the streaming report alone, when
               the index may be unchanged. */
            if (s->index != s->step) {
                s->index = s->step;
                report(s, PIN_INDEX, SE_PIN_STATUS_CHANGED, (int)((uint32_t)clock + (uint32_t)i));
            }
        }
    }
}

static void SE_CALL seqEvent(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static int describe(Seq* s, int index, PinDescription* d)
{
    if (!d || index < 0 || index >= PIN_TOTAL) return 0;
    /* list texts are left as they are: no pin here is a choice */
    d->flags = 0;
    if (index >= PIN_FIRST_STEP && index < PIN_OUT) {
        /* Pin 5, for example, maps to steps[2]. The range test above keeps the subscript within 0
           to 1023. */
        d->variable = &s->steps[index - PIN_FIRST_STEP];
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_FLOAT;
        d->name = "Step";
        d->defaultText = "0";
        return 1;
    }
    switch (index) {
    case PIN_CLOCK:
        d->variable = &s->clockIn;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Clock";
        d->defaultText = "0";
        break;
    case PIN_RESET:
        d->variable = &s->resetIn;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Reset";
        d->defaultText = "0";
        break;
    case PIN_LENGTH:
        d->variable = &s->length;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_INT;
        d->name = "Length";
        d->defaultText = "16";
        break;
    case PIN_OUT:
        d->variable = &s->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Out";
        d->defaultText = NULL;
        break;
    default: /* PIN_INDEX */
        d->variable = &s->index;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_INT;
        d->name = "Index";
        d->defaultText = NULL;
        break;
    }
    return 1;
}

static int SE_CALL seqDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Seq* s = (Seq*)r->object;
    (void)value;
    (void)opt;
    if (opcode == SE_DISPATCH_OPEN) {
        /* Rewinds the position but leaves length and the step values alone, as those belong to the
           host's input pins. */
        s->step = 0;
        s->index = 0;
        /* A clock already high on the first sample therefore counts as a rising edge. */
        s->lastClock = s->lastReset = 0.0f;
        s->announced = 0;
        s->pins = s->host(r, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f);
        return 1;
    }
    if (opcode == SE_DISPATCH_CLOSE) {
        release(s);
        return 1;
    }
    if (opcode == SE_DISPATCH_SET_SAMPLE_RATE || opcode == SE_DISPATCH_SET_BLOCK_SIZE) return 1;
    if (opcode == SE_DISPATCH_DESCRIBE_PIN) return describe(s, index, (PinDescription*)ptr);
    if (opcode == SE_DISPATCH_GET_PROCESS_FUNCTION_INFO) {
        ProcessFunctionInfo* info = ptr ? (ProcessFunctionInfo*)ptr : &s->info;
        /* Taken from the record rather than named directly, so the answer follows whatever process
           pointer the record holds. */
        s->installed.function = r->process;
        s->installed.word1 = 0;
        s->installed.word2 = 0;
        s->installed.word3 = 0;
        info->one = 1;
        info->recordSize = 16;
        info->current = &s->installed;
        info->zero = 0;
        return (int)(intptr_t)info;
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.step-seq-1024";
    info->name = "Step Sequencer 1024";
    info->about = "A clocked sequencer of up to 1024 steps";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Seq* s;
    if (index != 0 || type != 1) return NULL;
    s = claim();
    if (!s) return NULL;
    s->host = callback;
    /* Agrees with the default text "16" of the Length pin; the cleared memory would otherwise give
       0. */
    s->length = 16;
    s->record.magic = SE_INSTANCE_MAGIC;
    s->record.version = SE_INSTANCE_RECORD_VERSION;
    s->record.hostData = hostData;
    /* seqDispatch and seqProcess cast this back to Seq, so it has to be set before the record is
       handed out. */
    s->record.object = (SEModule_base*)s;
    s->record.dispatch = seqDispatch;
    s->record.process = seqProcess;
    s->record.event = seqEvent;
    s->record.sampleRate = 44100.0f;
    s->record.blockSize = 1024;
    return &s->record;
}
