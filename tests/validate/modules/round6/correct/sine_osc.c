/* Sine oscillator with exponential FM. The phase and every value carried
 * from one sample to the next are long double: on the x87 a long double in
 * memory is the register itself, so a block cut anywhere continues exactly. */
#include <stdint.h>
#include <stdlib.h>
#include <math.h>
#include "records.h"

#ifdef _WIN32
/* Adds a pitch-dependent step to a phase for each sample and outputs its sine at half amplitude.
   osc_dispatch gives the host the addresses of the fields, and osc_process reads the pitch once
   per block and the FM input per sample. The phase survives between blocks and goes back to zero
   at Open or on an event. The x87 is switched to its widest precision for the block, and the
   caller's control word is put back at the end. */
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

struct osc {
    InstanceRecord rec;
    HostCallback host;
    float* fm;      /* pin 0 */
    float pitch;    /* pin 1, Hz */
    float* out;     /* pin 2 */
    /* In turns, kept from 0 up to but not including 1. */
    long double phase;
    long double rate;
    int announce;
};

/* Returns the previous control word, which must be handed to fpu_restore. The two bits in 0x0300
   are the x87 precision field; at a narrower setting, sums would be rounded before being stored
   and lose the extra bits of the long double phase. */
static unsigned short fpu_extended(void)
{
    unsigned short saved, cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(saved));
    cw = (unsigned short)((saved & ~0x0300u) | 0x0300u); /* 64-bit mantissa */
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
    return saved;
}

static void fpu_restore(unsigned short cw)
{
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

static void SE_CALL osc_process(SEModule_base* o, int offset, int count)
{
    struct osc* m = (struct osc*)o;
    /* Leaves before the control word is touched, so there is nothing to restore. */
    if (count <= 0) return;
    unsigned short cw = fpu_extended();
    long double base = m->pitch;
    /* NaN falls through every comparison and becomes 440 Hz. */
    if (!(base >= 0.0L && base <= 20000.0L)) base = base > 20000.0L ? 20000.0L : (base < 0.0L ? 0.0L : 440.0L);
    const long double nyq = 0.45L * m->rate;
    for (int i = 0; i < count; ++i) {
        long double v = m->fm[offset + i];
        if (!(v > -1.0L && v < 1.0L)) v = (v >= 1.0L) ? 1.0L : (v <= -1.0L ? -1.0L : 0.0L);
        /* An FM sample of 0.1 is one octave, so 440 Hz becomes 880. The clamp above limits the
           shift to ten octaves, a factor of 1024. */
        long double f = base * exp2l(v * 10.0L); /* volts are octaves */
        /* The limit comes after the modulation, because FM can lift even a modest pitch past it.
           At 44100 Hz it is 19845 Hz. */
        if (f > nyq) f = nyq;
        long double ph = m->phase + f / m->rate;
        /* floorl takes off the whole turns: 1.2 becomes 0.2. */
        if (ph >= 1.0L) ph -= floorl(ph);
        m->phase = ph;
        /* The phase has already moved, so the first sample after Open lies one step into the wave. */
        m->out[offset + i] = (float)(0.5L * sinl(6.283185307179586476925L * ph));
    }
    if (m->announce) {
        int clock = m->host(&m->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, 0, 0.0f);
        m->host(&m->rec, SE_REQUEST_SET_PIN_STATUS, 2, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
        m->announce = 0;
    }
    fpu_restore(cw);
}

static void SE_CALL osc_event(SEModule_base* o, HostEvent* e)
{
    struct osc* m = (struct osc*)o;
    /* a new pitch is picked up by the next process call; a reset on
     * run-operation 1 is an extra of ours, at the event's clock */
    if (e->type == SE_EVENT_RUN_OPERATION && e->value == 1) m->phase = 0.0L;
}

static int SE_CALL osc_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    struct osc* m = (struct osc*)r->object;
    /* Pins 0 and 2 expose buffer pointers, pin 1 the pitch value itself. */
    if (op == SE_DISPATCH_DESCRIBE_PIN) {
        PinDescription* d = (PinDescription*)ptr;
        if (index < 0 || index > 2) return 0;
        d->variable = index == 0 ? (void*)&m->fm : index == 1 ? (void*)&m->pitch : (void*)&m->out;
        d->direction = index == 2 ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = index == 1 ? SE_DATATYPE_FLOAT : SE_DATATYPE_AUDIO;
        d->name = index == 0 ? "FM" : index == 1 ? "Pitch" : "Out";
        d->defaultText = index == 0 ? "0" : index == 1 ? "440" : 0;
        d->listText = 0;
        d->flags = 0;
        return 1;
    }
    if (op == SE_DISPATCH_OPEN) { m->phase = 0.0L; m->announce = 1; return 1; }
    if (op == SE_DISPATCH_SET_SAMPLE_RATE) {
        float f = opt > 0.0f ? opt : (value > 0 ? (float)value : r->sampleRate);
        /* m->rate is the divisor in osc_process, so zero, NaN and infinity must not get through.
           The two copies are kept equal. */
        if (f >= 1.0f && f < 1e7f) { m->rate = f; r->sampleRate = f; }
        return 0;
    }
    if (op == SE_DISPATCH_SET_BLOCK_SIZE) {
        if (value > 0) r->blockSize = value;
        return 0;
    }
    if (op == SE_DISPATCH_CLOSE) { free(m); return 1; }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index) return 0;
    info->identifier = "sine-osc-x87";
    info->name = "Sine Oscillator";
    info->about = "";
    info->flags = 0;
    info->version = 3;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    struct osc* m;
    if (index != 0 || type != 1) return 0;
    m = (struct osc*)calloc(1, sizeof *m);
    if (!m) return 0;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = 1;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = osc_dispatch;
    m->rec.process = osc_process;
    m->rec.event = osc_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = cb;
    /* Set here so that a process call has a valid divisor even when no rate has been sent. */
    m->rate = 44100.0L;
    m->pitch = 440.0f;
    return &m->rec;
}
