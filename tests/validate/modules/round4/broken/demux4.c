/*
 * Demux4 - routes one input to one of four outputs. The outputs not chosen
 * are held at zero and reported idle.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* Raising this also needs more entries in kOutNames and in the listText of the select pin; the
   output pins and PIN_COUNT, now 2 + 4 = 6, follow by themselves. */
#define OUTPUTS 4
enum { PIN_IN, PIN_SELECT, PIN_OUT0, PIN_COUNT = PIN_OUT0 + OUTPUTS };

/* The pin value and the routing are separate: select holds the choice, while current is the output
   demux_process really feeds. An event on the select pin runs route, which brings current into
   line. rec must stay first because demux_dispatch casts the record pointer to Demux. */
typedef struct Demux {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    int16_t select;
    float* out[OUTPUTS];
    int current; /* the output the input goes to */
} Demux;

static void report(Demux* m, int pin, int status, int clock)
{
    /* The clock rides in the pointer argument as an integer widened to pointer size; it is not an
       address. */
    m->host(&m->rec, SE_REQUEST_SET_PIN_STATUS, pin, status, (void*)(intptr_t)clock, 0.0f);
}

/* Moves the input to the selected output and tells the host which outputs
 * now stream and which are at rest. */
static void route(Demux* m, int clock)
{
    int sel = m->select, k;
    /* A choice outside the range goes to the nearest output: -1 gives the first and 9 the last, so
       current stays a valid index into out. */
    if (sel < 0) sel = 0;
    if (sel >= OUTPUTS) sel = OUTPUTS - 1;
    /* An event that leaves the choice unchanged sends no reports to the host. */
    if (sel == m->current) return;
    m->current = sel;
    for (k = 0; k <= OUTPUTS; ++k)
        report(m, PIN_OUT0 + k, k == sel ? SE_PIN_STATUS_STREAMING : SE_PIN_STATUS_IDLE, clock);
}

static void SE_CALL demux_process(SEModule_base* object, int offset, int count)
{
    Demux* m = (Demux*)object;
    int k;
    /* All four outputs are written on each call, so the one just left holds zeros and not old
       samples. The routing is fixed for the whole call. memcpy needs the chosen output buffer not
       to overlap the input. */
    for (k = 0; k < OUTPUTS; ++k) {
        if (k == m->current) memcpy(m->out[k] + offset, m->in + offset, sizeof(float) * (size_t)count);
        else memset(m->out[k] + offset, 0, sizeof(float) * (size_t)count);
    }
}

static void SE_CALL demux_event(SEModule_base* object, HostEvent* ev)
{
    Demux* m = (Demux*)object;
    if (ev->type == SE_EVENT_PIN_STATUS_CHANGE && ev->extra == PIN_SELECT) route(m, ev->clock);
}

static const char* const kOutNames[OUTPUTS] = { "Out 1", "Out 2", "Out 3", "Out 4" };

static int describe(Demux* m, int index, PinDescription* d)
{
    if (index == PIN_IN) {
        d->variable = &m->in;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        d->defaultText = "0";
        return 1;
    }
    if (index == PIN_SELECT) {
        d->variable = &m->select;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_CHOICE;
        d->name = "Output";
        d->defaultText = "0";
        d->listText = "1,2,3,4";
        return 1;
    }
    /* Pin 3, for instance, maps to out[1] and the name "Out 2". */
    if (index >= PIN_OUT0 && index < PIN_COUNT) {
        d->variable = &m->out[index - PIN_OUT0];
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = kOutNames[index - PIN_OUT0];
        return 1;
    }
    return 0;
}

static int SE_CALL demux_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Demux* m = (Demux*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        m->current = m->select >= 0 && m->select < OUTPUTS ? m->select : 0;
        return 1;
    case SE_DISPATCH_CLOSE:
        free(m);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        m->rec.sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        m->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(m, index, (PinDescription*)ptr);
    }
    return 0;
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.route.demux4";
    info->name = "Demux 4";
    info->about = "One input to one of four outputs.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Demux* m;
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory leaves select and current at 0, so the first output is the one in use until
       open or an event picks another. */
    m = (Demux*)calloc(1, sizeof *m);
    if (!m) return NULL;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = demux_dispatch;
    m->rec.process = demux_process;
    m->rec.event = demux_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    m->host = callback;
    return &m->rec;
}
