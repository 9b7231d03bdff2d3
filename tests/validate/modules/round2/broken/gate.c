/* Gate: passes the input while the gate input is high; when the gate input
 * goes idle the output block is cleared at once and the output reported idle.
 *
 * Fixture fault: the length to clear is taken from the record's block size
 * once, at Open; after a SetBlockSize to a smaller size while open, the clear
 * in the event handler runs past the end of the new output block.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

enum { G_IN, G_GATE, G_OUT, G_NPINS };

typedef struct Gate {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    float* gate;
    float* out;
    int frames;    /* samples per block */
    int open_gate; /* gate input still moving */
} Gate;

static void SE_CALL gate_process(SEModule_base* obj, int offset, int count)
{
    Gate* g = (Gate*)obj;
    for (int i = offset; i < offset + count; i++)
        g->out[i] = g->gate[i] > 0.0f ? g->in[i] : 0.0f;
}

static void SE_CALL gate_event(SEModule_base* obj, HostEvent* ev)
{
    Gate* g = (Gate*)obj;
    if (ev->type != SE_EVENT_PIN_STATUS_CHANGE || ev->extra != G_GATE)
        return;
    if (ev->value == SE_PIN_STATUS_IDLE) {
        /* gate is shut for good: silence the output now */
        memset(g->out, 0, (size_t)g->frames * sizeof(float));
        g->host(&g->rec, SE_REQUEST_SET_PIN_STATUS, G_OUT, SE_PIN_STATUS_IDLE, (void*)(intptr_t)ev->clock, 0.0f);
        g->open_gate = 0;
    } else if (!g->open_gate) {
        g->host(&g->rec, SE_REQUEST_SET_PIN_STATUS, G_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)ev->clock, 0.0f);
        g->open_gate = 1;
    }
}

static int gate_describe(Gate* g, int index, PinDescription* d)
{
    switch (index) {
    case G_IN:
        d->variable = &g->in; d->direction = SE_PIN_IN; d->name = "In";
        break;
    case G_GATE:
        d->variable = &g->gate; d->direction = SE_PIN_IN; d->name = "Gate";
        break;
    case G_OUT:
        d->variable = &g->out; d->direction = SE_PIN_OUT; d->name = "Out";
        break;
    default:
        return 0;
    }
    d->datatype = SE_DATATYPE_AUDIO;
    d->defaultText = d->direction == SE_PIN_IN ? "0" : "";
    d->listText = "";
    d->flags = 0;
    return 1;
}

static int SE_CALL gate_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Gate* g = (Gate*)rec->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        g->frames = rec->blockSize;
        g->open_gate = 0;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(g);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        return gate_describe(g, index, (PinDescription*)ptr);
    default:
        return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "tidewater.gate";
    info->name = "Gate";
    info->about = "Audio gate";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    Gate* g = (Gate*)calloc(1, sizeof(Gate));
    if (!g)
        return NULL;
    g->rec.magic = SE_INSTANCE_MAGIC;
    g->rec.version = SE_INSTANCE_RECORD_VERSION;
    g->rec.hostData = hostData;
    g->rec.object = (SEModule_base*)g;
    g->rec.dispatch = gate_dispatch;
    g->rec.process = gate_process;
    g->rec.event = gate_event;
    g->rec.sampleRate = 44100.0f;
    g->rec.blockSize = 1024;
    g->host = callback;
    return &g->rec;
}
