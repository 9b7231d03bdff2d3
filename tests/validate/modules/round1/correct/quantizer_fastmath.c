/*
 * Pitch quantizer: snaps a 1-per-octave pitch input to a scale.
 *
 * Style: C built with -O2 -ffast-math on SSE2 maths.  Each process call
 * turns on flush-to-zero and denormals-are-zero for its own loop and puts
 * the caller's MXCSR back, bit for bit, before it returns; the library is
 * linked without the fast-math start-up file so that loading it changes no
 * floating-point state either.
 */
#include <stdlib.h>
#include <math.h>
#include <xmmintrin.h>
#include "records.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* The order matters twice: each value indexes names[] in quantizer_dispatch, and everything from
   Q_OUT onwards is described as an output. */
enum { Q_PITCH, Q_SCALE, Q_TRANSPOSE, Q_OUT, Q_TRIGGER, Q_PINS };

/* for each pitch class, the scale degree at or below it */
static const signed char kScales[4][12] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},   /* chromatic */
    {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11},    /* major */
    {0, 0, 2, 3, 3, 5, 5, 7, 8, 8, 10, 10},   /* natural minor */
    {0, 0, 2, 2, 4, 4, 4, 7, 7, 9, 9, 9},     /* major pentatonic */
};

/* One heap block per instance. The pin fields are exposed by address in quantizer_dispatch, while
   lastNote and haveNote carry the trigger state from one quantize call to the next. */
typedef struct {
    InstanceRecord rec;
    HostCallback host;
    float* pitch;
    int32_t scale;
    int32_t transpose;
    float* out;
    float* trigger;
    /* Final semitone number, after scale and transpose; it means something only while haveNote is
       nonzero. */
    int lastNote;
    int haveNote;
} Quantizer;

static void SE_CALL quantize(SEModule_base* object, int offset, int count)
{
    Quantizer* q = (Quantizer*)object;
    unsigned int saved;
    int scale, transpose, i;

    if (count <= 0) return;
    /* Taken after the early return above, so every path that changes MXCSR also reaches the
       restore at the end. */
    saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040); /* FTZ | DAZ, for this loop only */

    /* Only the low 16 bits count, read as signed: 0x00010002 selects 2 (natural minor), while
       0xFFFF becomes -1 and falls back to chromatic. */
    scale = (int16_t)(q->scale & 0xFFFF);
    if (scale < 0 || scale > 3) scale = 0;
    transpose = q->transpose;
    if (transpose > 48) transpose = 48;
    if (transpose < -48) transpose = -48;

    for (i = offset; i < offset + count; i++) {
        float x = q->pitch[i];
        int semis, pc, oct, note;
        /* Limiting the pitch before the cast keeps semis within -120 to 120, so with transpose the
           note stays within -168 to 168. */
        if (x > 10.0f) x = 10.0f;
        if (x < -10.0f) x = -10.0f;
        /* Rounds to the nearest semitone. floorf matters below zero: a pitch of -0.3 gives -3.1
           and then -4, where a plain cast would give -3. */
        semis = (int)floorf(x * 12.0f + 0.5f);
        /* Integer division truncates towards zero, so negative notes need their own form to round
           down. For semis = -1 this gives oct -1 and pc 11; for -12 it gives oct -1 and pc 0. That
           keeps pc within 0 to 11, as the table lookup requires. */
        oct = semis >= 0 ? semis / 12 : -((11 - semis) / 12);
        pc = semis - oct * 12;
        /* Transpose is added after the snap, so it shifts the whole scale. In major, semis 6 snaps
           to 5, and a transpose of 2 makes it 7. */
        note = oct * 12 + kScales[scale][pc] + transpose;
        q->out[i] = (float)note * (1.0f / 12.0f);
        /* The pulse lasts one sample. The first sample after Open only records its note, and a
           change of scale or transpose fires too if it alters the final note. */
        q->trigger[i] = (q->haveNote && note != q->lastNote) ? 1.0f : 0.0f;
        q->lastNote = note;
        q->haveNote = 1;
    }

    _mm_setcsr(saved);
}

static void SE_CALL quantizer_event(SEModule_base* object, HostEvent* event)
{
    (void)object;
    (void)event;
}

static int SE_CALL quantizer_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Quantizer* q = (Quantizer*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    static const char* names[Q_PINS] = {"Pitch", "Scale", "Transpose", "Quantized", "Trigger"};
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        q->haveNote = 0;
        q->lastNote = 0;
        return 0;
    case SE_DISPATCH_CLOSE:
        /* The record is embedded in this block, so rec is gone as well after this line. */
        free(q);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        (void)opt;
        (void)value;
        return 0; /* rate-independent */
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        /* The range check must come before names[index] is read. */
        if (!d || index < 0 || index >= Q_PINS) return 0;
        d->name = names[index];
        d->flags = 0;
        d->defaultText = "0";
        d->listText = "";
        d->direction = index >= Q_OUT ? SE_PIN_OUT : SE_PIN_IN;
        switch (index) {
        /* The address of the pointer field is handed out, not the sample block itself; quantize
           later reads through whatever the field then holds. */
        case Q_PITCH: d->variable = &q->pitch; d->datatype = SE_DATATYPE_AUDIO; break;
        case Q_SCALE:
            d->variable = &q->scale; d->datatype = SE_DATATYPE_CHOICE;
            d->listText = "Chromatic,Major,Minor,Pentatonic";
            break;
        case Q_TRANSPOSE: d->variable = &q->transpose; d->datatype = SE_DATATYPE_INT; break;
        case Q_OUT: d->variable = &q->out; d->datatype = SE_DATATYPE_AUDIO; break;
        default: d->variable = &q->trigger; d->datatype = SE_DATATYPE_AUDIO; break;
        }
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (!info) return 0;
    /* Set before the index test, so the version is filled in even when the index is refused. */
    info->version = 1;
    if (index != 0) return 0;
    info->identifier = "fixture.quantizer.fastmath";
    info->name = "Scale Quantizer";
    info->about = "Chromatic, major, minor and pentatonic scales, with transpose.";
    info->flags = 0;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Quantizer* q;
    if (index != 0 || type != 1) return NULL;
    q = (Quantizer*)calloc(1, sizeof *q);
    if (!q) return NULL;
    q->rec.magic = SE_INSTANCE_MAGIC;
    q->rec.version = SE_INSTANCE_RECORD_VERSION;
    q->rec.hostData = hostData;
    /* This back pointer is how quantize and quantizer_dispatch get from the record to their state. */
    q->rec.object = (SEModule_base*)q;
    q->rec.dispatch = quantizer_dispatch;
    q->rec.process = quantize;
    q->rec.event = quantizer_event;
    q->rec.sampleRate = 44100.0f;
    q->rec.blockSize = 1024;
    q->host = callback;
    return &q->rec;
}
