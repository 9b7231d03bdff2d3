/* Low-frequency oscillator with one process function per wave shape. When
 * the shape choice changes the instance installs the matching function and
 * tells the host, from inside the call that notices. */
#include <stdint.h>
#include <stdlib.h>
#include <math.h>
#include "records.h"

#ifdef _WIN32
/* Produces a wave between -0.5 and 0.5 from a phase that runs from 0 to 1. All four process
   functions share one body and the same Lfo fields, so a change of shape keeps the phase where it
   was. The change can be noticed at Open, by lfo_event or by a process call, and each route goes
   through install_shape. That function keeps running, rec.process and the installed record in step
   before it notifies the host. */
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

typedef struct Lfo {
    InstanceRecord rec;
    HostCallback host;
    float rate;        /* 0: Hz */
    int16_t shape;     /* 1: choice */
    int32_t phaseDeg;  /* 2: int, any value, taken modulo 360 */
    float* out;        /* 3 */
    ProcessFunctionRecord installed;
    int16_t running;   /* the shape whose function is installed */
    /* Holds the position without the phase pin's offset, which offset_phase adds for each output
       sample. */
    double phase;      /* 0..1 */
    double srate;
    /* Zero until Open sets it, so blocks processed before Open send no streaming notice. */
    int announce;
} Lfo;

/* One record for the whole library. It is refilled on each request and therefore describes the
   instance that asked last. */
static ProcessFunctionInfo g_pfInfo;

/* Declared early because the functions and install_shape need each other: the table points at
   them, and their shared body calls install_shape. */
static void SE_CALL run_sine(SEModule_base*, int, int);
static void SE_CALL run_triangle(SEModule_base*, int, int);
static void SE_CALL run_square(SEModule_base*, int, int);
static void SE_CALL run_saw(SEModule_base*, int, int);
/* Indexed by the shape choice, so the order must match the list text in lfo_dispatch. */
static const ProcessFunction kShapes[4] = {run_sine, run_triangle, run_square, run_saw};

static int16_t shape_index(int16_t s) { return (s >= 0 && s < 4) ? s : 0; }

/* Does nothing when the wanted shape is already running, so repeated calls cost no host request.
   An unknown choice such as 7 counts as sine. */
static void install_shape(Lfo* l)
{
    int16_t want = shape_index(l->shape);
    if (want == l->running) return;
    l->running = want;
    l->rec.process = kShapes[want];
    l->installed.function = kShapes[want];
    /* Sent last, so that a host asking for the function record from inside this request finds the
       new function. */
    l->host(&l->rec, SE_REQUEST_PROCESS_FUNCTION_CHANGED, 0, 0, NULL, 0.0f);
}

/* Phase advance per sample: 2 Hz at 44100 Hz is about 0.0000454, one turn in 22050 samples. srate
   starts at 44100 and is replaced just by values of at least 1, so the division is never by zero. */
static double step(Lfo* l)
{
    double hz = l->rate;
    if (!(hz >= 0.0)) hz = 0.0;   /* NaN and negatives stop */
    if (hz > 50.0) hz = 50.0;
    return hz / l->srate;
}

/* -90 degrees becomes 270, or 0.75 of a turn; added to 0.5 that makes 1.25, which wraps to 0.25.
   Both parts are below 1, so one subtraction is enough. */
static double offset_phase(const Lfo* l, double p)
{
    int deg = l->phaseDeg % 360;
    if (deg < 0) deg += 360;
    p += deg / 360.0;
    return p >= 1.0 ? p - 1.0 : p;
}

static void tell(Lfo* l)
{
    if (!l->announce) return;
    int clock = l->host(&l->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL, 0.0f);
    l->host(&l->rec, SE_REQUEST_SET_PIN_STATUS, 3, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock, 0.0f);
    l->announce = 0;
}

/* Expects parameters named o, offset and count, and an EXPR that reads p. After a change of shape
   the whole block is handed to the new function, whose own check then passes; it also calls
   tell(), so this one returns at once. The rate is read once per block, the phase offset for each
   sample. */
#define LFO_BODY(EXPR)                                          \
    Lfo* l = (Lfo*)o;                                           \
    if (count <= 0) return;                                     \
    if (shape_index(l->shape) != l->running) {                  \
        install_shape(l);                                       \
        l->rec.process(o, offset, count);                       \
        return;                                                 \
    }                                                           \
    const double inc = step(l);                                 \
    for (int i = 0; i < count; ++i) {                           \
        double p = offset_phase(l, l->phase);                   \
        l->out[offset + i] = (float)(EXPR);                     \
        l->phase += inc;                                        \
        if (l->phase >= 1.0) l->phase -= 1.0;                   \
    }                                                           \
    tell(l);

static void SE_CALL run_sine(SEModule_base* o, int offset, int count) { LFO_BODY(0.5 * sin(6.283185307179586 * p)) }
/* Rises from -0.5 at p = 0 to 0.5 at p = 0.5 and falls back, passing 0 at p = 0.75. */
static void SE_CALL run_triangle(SEModule_base* o, int offset, int count) { LFO_BODY(p < 0.5 ? 2.0 * p - 0.5 : 1.5 - 2.0 * p) }
static void SE_CALL run_square(SEModule_base* o, int offset, int count) { LFO_BODY(p < 0.5 ? 0.5 : -0.5) }
static void SE_CALL run_saw(SEModule_base* o, int offset, int count) { LFO_BODY(p - 0.5) }

static void SE_CALL lfo_event(SEModule_base* o, HostEvent* ev)
{
    Lfo* l = (Lfo*)o;
    /* Here extra is compared with the shape pin's index. Rate and phase need no event, since
       processing reads them afresh. */
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == 1) install_shape(l);
}

static int SE_CALL lfo_dispatch(InstanceRecord* rec, int op, int index, int value, void* ptr, float opt)
{
    Lfo* l = (Lfo*)rec->object;
    PinDescription* d = (PinDescription*)ptr;
    switch (op) {
    case SE_DISPATCH_DESCRIBE_PIN:
        if (index < 0 || index > 3) return 0;
        d->variable = index == 0 ? (void*)&l->rate : index == 1 ? (void*)&l->shape : index == 2 ? (void*)&l->phaseDeg : (void*)&l->out;
        d->direction = index == 3 ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = index == 0 ? SE_DATATYPE_FLOAT : index == 1 ? SE_DATATYPE_CHOICE : index == 2 ? SE_DATATYPE_INT : SE_DATATYPE_AUDIO;
        d->name = index == 0 ? "Rate" : index == 1 ? "Shape" : index == 2 ? "Phase" : "Out";
        d->defaultText = index == 0 ? "2" : index == 1 ? "0" : index == 2 ? "0" : NULL;
        d->listText = index == 1 ? "Sine,Triangle,Square,Saw" : NULL;
        d->flags = 0;
        return 1;
    case SE_DISPATCH_OPEN:
        l->phase = 0.0;
        l->announce = 1;
        /* The shape may have been set before Open, so the matching function is installed now
           rather than in the first block. */
        install_shape(l);
        return 0;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        double r = opt > 0.0f ? opt : value > 0 ? value : rec->sampleRate;
        /* srate feeds step(), while the record holds the value the host sees; both change together
           or not at all. */
        if (r >= 1.0 && r < 1e7) { l->srate = r; rec->sampleRate = (float)r; }
        return 0;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) rec->blockSize = value;
        return 0;
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        /* Taken again from rec->process so that the record names the function now in force. */
        l->installed.function = rec->process;
        g_pfInfo.one = 1;
        g_pfInfo.recordSize = (int32_t)sizeof(ProcessFunctionRecord);
        g_pfInfo.current = &l->installed;
        g_pfInfo.zero = 0;
        return (int)(intptr_t)&g_pfInfo;
    case SE_DISPATCH_CLOSE:
        free(l);
        return 1;
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "shape-lfo";
    info->name = "LFO";
    info->about = "Sine, triangle, square and saw";
    info->flags = 0;
    info->version = 4;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    Lfo* l = (Lfo*)calloc(1, sizeof *l);
    if (!l) return NULL;
    l->rec.magic = SE_INSTANCE_MAGIC;
    l->rec.version = SE_INSTANCE_RECORD_VERSION;
    l->rec.hostData = hostData;
    l->rec.object = (SEModule_base*)l;
    l->rec.dispatch = lfo_dispatch;
    /* Must agree with running = 0 and with installed.function below, or install_shape would skip a
       change that is needed. */
    l->rec.process = run_sine;
    l->rec.event = lfo_event;
    l->rec.sampleRate = 44100.0f;
    l->rec.blockSize = 1024;
    l->host = cb;
    l->installed.function = run_sine;
    l->running = 0;
    l->rate = 2.0f;
    l->srate = 44100.0;
    return &l->rec;
}
