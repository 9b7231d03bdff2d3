/* Pitch quantizer: snaps a 1 V/octave input to the nearest note of a scale.
 * Built with fast maths; each process call turns on flush-to-zero and
 * denormals-are-zero for itself and puts the caller's MXCSR back before it
 * returns. Since fast maths may assume no NaN, non-finite input is spotted
 * by its bits, never by a comparison. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>
#include <xmmintrin.h>
#include "records.h"

#ifdef _WIN32
/* Rounds each input sample to a semitone and moves it to a note allowed by a twelve-bit scale
   mask. The host learns the field addresses through quant_dispatch, and quant_process reads scale
   and root once per block, then passes each sample through clamping and snap(). No pitch state is
   carried between samples, so a block can be cut anywhere. The told flag is what links one call to
   the next: it makes the streaming notice go out once after Open. */
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* Bit d is set when the note d semitones above the root belongs to the scale. The order must match
   the choice list in quant_dispatch. */
static const uint16_t kScales[4] = {
    0x0FFF, /* chromatic */
    0x0AB5, /* major: 0 2 4 5 7 9 11 */
    0x05AD, /* natural minor: 0 2 3 5 7 8 10 */
    0x0295, /* pentatonic: 0 2 4 7 9 */
};

typedef struct Quant {
    InstanceRecord rec;
    HostCallback host;
    float* pitch;    /* 0 */
    int16_t scale;   /* 1 */
    int32_t root;    /* 2 */
    float* out;      /* 3 */
    int told;
} Quant;

/* An exponent of all ones marks infinity or NaN. Copying the bytes with memcpy reads the bits
   without breaking aliasing rules. */
static int bits_finite(float v)
{
    uint32_t b;
    memcpy(&b, &v, sizeof b);
    return (b & 0x7F800000u) != 0x7F800000u;
}

/* Searches six semitones either way from the rounded pitch. The widest gap in the four scales is
   three semitones, so a note is found for every root. */
static float snap(float volts, unsigned mask, int root)
{
    float semis = volts * 12.0f;
    int n = (int)floorf(semis + 0.5f);
    int best = n, bestDist = 99;
    for (int k = -6; k <= 6; ++k) {
        int c = n + k;
        /* The second modulo makes the degree non-negative: c = -5 with root 0 gives -5, then 7. */
        int deg = ((c - root) % 12 + 12) % 12;
        if ((mask >> deg) & 1u) {
            int dist = k < 0 ? -k : k;
            /* Strictly less, so on a tie the lower note stays, as k runs upwards. In major with
               root 0, semitone 8 lies between 7 and 9 and becomes 7. */
            if (dist < bestDist) { bestDist = dist; best = c; }
        }
    }
    return (float)best * (1.0f / 12.0f);
}

static void SE_CALL quant_process(SEModule_base* obj, int offset, int count)
{
    Quant* q = (Quant*)obj;
    if (count <= 0) return;
    const unsigned int saved = _mm_getcsr();
    /* Masking with ~0x3F also clears the sticky exception flags for this block; restoring the
       saved word brings the caller's flags back. */
    _mm_setcsr((saved & ~0x3Fu) | 0x8040u); /* FTZ | DAZ */
    int sc = q->scale;
    if (sc < 0 || sc > 3) sc = 0;
    /* The remainder may be negative, which snap() allows for. Reducing here also keeps c - root
       far from integer overflow. */
    int root = q->root % 12; /* any int: only its place in the octave counts */
    const unsigned mask = kScales[sc];
    for (int i = 0; i < count; ++i) {
        float v = q->pitch[offset + i];
        if (!bits_finite(v)) v = 0.0f;
        float volts = v * 10.0f;
        /* A large finite sample can overflow to infinity when multiplied by 10. It goes to the
           rail of its own sign, whereas an input that was already infinite became 0 above. */
        if (!bits_finite(volts) || volts > 10.0f) volts = volts > 0.0f ? 10.0f : -10.0f;
        if (volts < -10.0f) volts = -10.0f;
        /* A sample of 0.0625 is 0.625 V or 7.5 semitones, rounds to 8, snaps to 7 in major with
           root 0, and leaves as about 0.0583. */
        q->out[offset + i] = snap(volts, mask, root) * 0.1f;
    }
    _mm_setcsr(saved); /* the host's own state again before any request */
    if (!q->told) {
        int clock = q->host(&q->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
        q->host(&q->rec, SE_REQUEST_SET_PIN_STATUS, 3, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
        q->told = 1;
    }
}

static void SE_CALL quant_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj;
    (void)ev;
}

static int SE_CALL quant_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Quant* q = (Quant*)rec->object;
    if (op == SE_DISPATCH_DESCRIBE_PIN) {
        PinDescription* d = (PinDescription*)ptr;
        static const char* const names[4] = {"Pitch", "Scale", "Root", "Out"};
        if (index < 0 || index > 3) return 0;
        d->variable = index == 0 ? (void*)&q->pitch : index == 1 ? (void*)&q->scale : index == 2 ? (void*)&q->root : (void*)&q->out;
        d->direction = index == 3 ? SE_PIN_OUT : SE_PIN_IN;
        /* The type must agree with the field's width: the choice is an int16_t, the root an
           int32_t. */
        d->datatype = index == 1 ? SE_DATATYPE_CHOICE : index == 2 ? SE_DATATYPE_INT : SE_DATATYPE_AUDIO;
        d->name = names[index];
        d->defaultText = index == 0 ? "0" : index == 1 ? "1" : index == 2 ? "0" : NULL;
        d->listText = index == 1 ? "Chromatic,Major,Minor,Pentatonic" : NULL;
        d->flags = 0;
        return 1;
    }
    switch (op) {
    case SE_DISPATCH_OPEN: q->told = 0; return 0;
    case SE_DISPATCH_CLOSE: free(q); return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        /* The rate is kept for the record alone; the quantizing does not depend on it. */
        if (value > 0) rec->sampleRate = (float)value;
        else if (opt > 0.0f && bits_finite(opt)) rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) rec->blockSize = value;
        return 0;
    default: return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "pitch-quantizer";
    info->name = "Quantizer";
    info->about = "Snaps pitch to a scale";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Quant* q = (Quant*)calloc(1, sizeof *q);
    if (!q) return NULL;
    q->rec.magic = SE_INSTANCE_MAGIC;
    q->rec.version = SE_INSTANCE_RECORD_VERSION;
    q->rec.hostData = hostData;
    q->rec.object = (SEModule_base*)q;
    q->rec.dispatch = quant_dispatch;
    q->rec.process = quant_process;
    q->rec.event = quant_event;
    q->rec.sampleRate = 44100.0f;
    q->rec.blockSize = 1024;
    q->host = cb;
    /* Major, the same as the pin's default text. calloc has already left root and told at zero. */
    q->scale = 1;
    return &q->rec;
}
