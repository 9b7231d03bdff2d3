/*
 * Pitch quantiser (1 V per octave): snaps the input to the nearest note of
 * one of sixteen scales, transposed to a root.
 *
 * The arithmetic is x87 extended precision throughout. While a block runs the
 * x87 control word is set to 64-bit precision, round to nearest, and the
 * caller's control word is put back before returning and around every call
 * into the host.
 *
 * getModuleProperties fills in `version` even when it refuses an index, and
 * Open answers 0; neither answer means anything to the host.
 */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* Order matters. DESCRIBE_PIN treats index PIN_OUT and above as outputs, and the process function
   compares PIN_NOTE with the host's pin count to decide whether Note can be reported. */
enum { PIN_IN, PIN_SCALE, PIN_ROOT, PIN_OUT, PIN_NOTE, PIN_TOTAL };

/* The position in this list is the value of the Scale pin and also the row used in kScales, so a
   scale must be added or moved in both places alike. */
static const char kScaleNames[] =
    "Chromatic,Major,Natural minor,Harmonic minor,Melodic minor,Dorian,Phrygian,Lydian,"
    "Mixolydian,Locrian,Major pentatonic,Minor pentatonic,Blues,Whole tone,Diminished,Octaves";

/* Packs twelve flags into a mask, with the first argument, the root, in bit 0 and one bit for each
   semitone above it. The Major row sets bits 0, 2, 4, 5, 7, 9 and 11, which gives 0xAB5. */
#define S(a, b, c, d, e, f, g, h, i, j, k, l) \
    ((a) | (b) << 1 | (c) << 2 | (d) << 3 | (e) << 4 | (f) << 5 | (g) << 6 | (h) << 7 | (i) << 8 | (j) << 9 | (k) << 10 | (l) << 11)
/* Every row has bit 0 set, so snap always finds a note. An empty row would make it return the
   unscaled semitone instead. */
static const uint16_t kScales[16] = {
    S(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), S(1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1),
    S(1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0), S(1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1),
    S(1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1), S(1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0),
    S(1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0), S(1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1),
    S(1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0), S(1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0),
    S(1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0), S(1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0),
    S(1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0), S(1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0),
    S(1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1), S(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
};

/* One instance, allocated whole by makeModule and freed by Close. DESCRIBE_PIN hands out the
   addresses of the pin variables, so the struct must not move while the host holds them. */
typedef struct Quantiser {
    InstanceRecord record;
    HostCallback host;
    int pins;
    /* pin variables */
    float* in;
    int32_t scale;
    int32_t root;
    float* out;
    /* Doubles as the memory of the last note found, which the process function compares against to
       detect a change. */
    int32_t note;
    ProcessFunctionRecord installed;
    ProcessFunctionInfo info;
} Quantiser;

static inline uint16_t getCw(void)
{
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw) : : "memory");
    return cw;
}

static inline void setCw(uint16_t cw)
{
    __asm__ __volatile__("fldcw %0" : : "m"(cw) : "memory");
}

/* Rounds to a semitone, then searches outwards from it one step at a time. Upwards is tested
   first, so an even choice goes up: with Major on root 0, 6.2 rounds to 6, which is not in the
   scale, and 7 is returned rather than 5. */
static int snap(long double semis, uint16_t mask, int root)
{
    /* Adding a half and taking the floor sends halves upwards for negative pitches too: -2.5
       becomes -2, where a plain cast would cut towards zero. */
    int n = (int)floorl(semis + 0.5L);
    for (int d = 0; d <= 12; ++d) {
        int up = n + d, down = n - d;
        /* C's remainder keeps the sign of the dividend, hence the second fold. For note -1 on root
           0, -1 % 12 is -1, adding 12 gives 11, and bit 11 is tested. */
        if (mask >> (((up - root) % 12 + 12) % 12) & 1) return up;
        if (mask >> (((down - root) % 12 + 12) % 12) & 1) return down;
    }
    return n;
}

static void SE_CALL quantiserProcess(SEModule_base* object, int offset, int count)
{
    Quantiser* q = (Quantiser*)object;
    /* These exits come before the control word is touched, so there is nothing to restore on them. */
    if (count <= 0 || !q->in || !q->out) return;
    const uint16_t hostCw = getCw();
    /* Clears the precision and rounding fields and leaves the exception masks as the caller had
       them. For example 0x027F becomes 0x037F. */
    const uint16_t ownCw = (uint16_t)((hostCw & ~0x0F00u) | 0x0300u); /* 64-bit, nearest */
    setCw(ownCw);

    int scale = q->scale < 0 ? 0 : (q->scale > 15 ? 15 : q->scale);
    /* Folds any root into 0 to 11, so 14 acts as 2 and -1 as 11. This also keeps the subtraction
       in snap far from overflow. */
    int root = q->root % 12;
    if (root < 0) root += 12;
    uint16_t mask = kScales[scale];
    const float* in = q->in + offset;
    float* out = q->out + offset;
    int clock = 0, haveClock = 0;

    for (int i = 0; i < count; ++i) {
        long double v = in[i];
        /* NaN is the one value unequal to itself. It must go before snap, where converting it to
           int would be undefined. */
        if (!(v == v)) v = 0.0L;
        if (v > 1.0L) v = 1.0L;
        if (v < -1.0L) v = -1.0L;
        /* Full scale 1.0 stands for 10 V, thus ten octaves or 120 semitones. An input of 0.1 is
           semitone 12, and if that is in the scale it leaves as 0.1 again. */
        int note = snap(v * 120.0L, mask, root);
        out[i] = (float)(note / 120.0L);
        if (note != q->note) {
            /* Stored before the report, so the pin variable already holds the new note when the
               host is called. */
            q->note = note;
            if (q->pins > PIN_NOTE) {
                /* One switch covers both host calls below. The extended setting returns only after
                   the second. */
                setCw(hostCw);
                if (!haveClock) {
                    clock = q->host(&q->record, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
                    haveClock = 1;
                }
                /* The time of the change is the block's clock plus the sample's position, added
                   unsigned so that a wrapping clock stays well defined. */
                q->host(&q->record, SE_REQUEST_SET_PIN_STATUS, PIN_NOTE, SE_PIN_STATUS_CHANGED,
                        (void*)(intptr_t)(int)((uint32_t)clock + (uint32_t)i), 0.0f);
                setCw(ownCw);
            }
        }
    }
    setCw(hostCw);
}

static void SE_CALL quantiserEvent(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static int SE_CALL quantiserDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Quantiser* q = (Quantiser*)r->object;
    (void)value;
    (void)opt;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        q->note = 0;
        /* The count is zero until this point, so no note is reported before Open. */
        q->pins = q->host(r, SE_REQUEST_GET_PIN_COUNT, 0, 0, 0, 0.0f);
        return 0;
    case SE_DISPATCH_CLOSE:
        free(q);
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        PinDescription* d = (PinDescription*)ptr;
        if (!d || index < 0 || index >= PIN_TOTAL) return 0;
        d->flags = 0;
        d->listText = index == PIN_SCALE ? kScaleNames : NULL;
        d->direction = index >= PIN_OUT ? SE_PIN_OUT : SE_PIN_IN;
        switch (index) {
        /* The variable is the address of the pointer, not of a buffer. Nothing in this module
           assigns in or out, and processing does nothing until the host has filled both. */
        case PIN_IN: d->variable = &q->in; d->datatype = SE_DATATYPE_AUDIO; d->name = "Pitch"; d->defaultText = "0"; break;
        case PIN_SCALE: d->variable = &q->scale; d->datatype = SE_DATATYPE_CHOICE; d->name = "Scale"; d->defaultText = "1"; break;
        case PIN_ROOT: d->variable = &q->root; d->datatype = SE_DATATYPE_INT; d->name = "Root"; d->defaultText = "0"; break;
        case PIN_OUT: d->variable = &q->out; d->datatype = SE_DATATYPE_AUDIO; d->name = "Quantised"; d->defaultText = NULL; break;
        default: d->variable = &q->note; d->datatype = SE_DATATYPE_INT; d->name = "Note"; d->defaultText = NULL; break;
        }
        return 1;
    }
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO: {
        /* Without a caller's buffer the answer goes into the instance itself. The installed record
           lives there in either case, so the pointer to it is good only until Close. */
        ProcessFunctionInfo* info = ptr ? (ProcessFunctionInfo*)ptr : &q->info;
        q->installed.function = r->process;
        q->installed.word1 = q->installed.word2 = q->installed.word3 = 0;
        info->one = 1;
        info->recordSize = 16;
        info->current = &q->installed;
        info->zero = 0;
        return (int)(intptr_t)info;
    }
    default: /* sample rate and block size do not matter here */
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    info->version = 4; /* the one field a refusal may write */
    if (index != 0) return 0;
    info->identifier = "fixture.quantizer-x87";
    info->name = "Quantiser";
    info->about = "Snap a pitch to a scale";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Quantiser* q = (Quantiser*)calloc(1, sizeof(Quantiser));
    if (!q) return NULL;
    q->host = callback;
    /* Matches the default text "1" of the Scale pin, which is Major. */
    q->scale = 1;
    q->record.magic = SE_INSTANCE_MAGIC;
    q->record.version = SE_INSTANCE_RECORD_VERSION;
    q->record.hostData = hostData;
    q->record.object = (SEModule_base*)q;
    q->record.dispatch = quantiserDispatch;
    q->record.process = quantiserProcess;
    q->record.event = quantiserEvent;
    q->record.sampleRate = 44100.0f;
    q->record.blockSize = 1024;
    return &q->record;
}
