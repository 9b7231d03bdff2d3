/* Four-channel mixer with a level per channel. Channels are summed into the
 * output one after the other, so the output is cleared once per block. */
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* Also fixes the pin layout: inputs and levels alternate from 0 to 7 and the output is pin 8.
   Raising it needs more entries in both name tables in describe. */
#define CHANNELS 4

/* One mixer instance. describe gives out the addresses of the input pointers, the levels and the
   output pointer, and mix_process reads them to add the channels into the output. */
typedef struct Mixer {
    InstanceRecord rec;
    HostCallback host;
    float* in[CHANNELS];
    float level[CHANNELS];
    float* out;
    int blockSize;     /* the size the output block was cleared for */
    int pendingSize;   /* block size to use from the next Open */
    int open;
} Mixer;

static void SE_CALL mix_process(SEModule_base* obj, int offset, int count)
{
    Mixer* m = (Mixer*)obj;
    if (offset == 0)
        memset(m->out, 0, (size_t)m->blockSize * sizeof(float));
    /* Channels are added to what the output already holds, so an input must not share the output's
       buffer: clearing at offset 0 would wipe it before it is read. */
    for (int c = 0; c < CHANNELS; ++c) {
        /* A level of 10, the pin default, is unity gain; 5 gives 0.5. The gain is fixed for the
           length of the call. */
        const float g = m->level[c] * 0.1f;
        const float* x = m->in[c];
        /* Touches only the requested range, so several calls can fill one block piece by piece. */
        for (int i = offset; i < offset + count; ++i) m->out[i] += g * x[i];
    }
}

static void SE_CALL mix_event(SEModule_base* obj, HostEvent* ev) { (void)obj; (void)ev; }

static int describe(Mixer* m, int index, PinDescription* d)
{
    static const char* const inNames[CHANNELS] = { "In 1", "In 2", "In 3", "In 4" };
    static const char* const lvNames[CHANNELS] = { "Level 1", "Level 2", "Level 3", "Level 4" };
    /* Rejects anything outside 0 to 8, which keeps the halved index below within the arrays. */
    if (index < 0 || index > 2 * CHANNELS) return 0;
    d->listText = "";
    d->flags = 0;
    /* Has to come before the odd/even split: 8 is even and would otherwise select in[4], past the
       end. */
    if (index == 2 * CHANNELS) {
        d->variable = &m->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Out"; d->defaultText = "";
    } else if (index & 1) {
        /* Odd pins are levels: index 5 halves to 2, giving level[2] and the name Level 3. */
        d->variable = &m->level[index / 2]; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = lvNames[index / 2]; d->defaultText = "10";
    } else {
        /* Even pins are audio inputs: index 4 halves to 2, giving in[2] and the name In 3. */
        d->variable = &m->in[index / 2]; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = inNames[index / 2]; d->defaultText = "0";
    }
    return 1;
}

static int SE_CALL mix_dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Mixer* m = (Mixer*)r->object;
    switch (op) {
    case SE_DISPATCH_OPEN: m->blockSize = m->pendingSize; m->open = 1; return 1;
    /* Releases the calloc block from makeModule, and with it the record r. */
    case SE_DISPATCH_CLOSE: free(m); return 1;
    /* Stored in the record alone; the mix does not depend on the sample rate. */
    case SE_DISPATCH_SET_SAMPLE_RATE: r->sampleRate = opt > 0.0f ? opt : (float)value; return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        r->blockSize = value;
        m->pendingSize = value;
        if (!m->open) m->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: return ptr ? describe(m, index, (PinDescription*)ptr) : 0;
    default: return 0;
    }
}

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fader.mix4";
    info->name = "Mixer 4";
    info->about = "Four channels into one.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return NULL;
    /* Zeroed memory leaves the four levels at 0, so the mixer is silent until levels are written
       through their pins. */
    Mixer* m = (Mixer*)calloc(1, sizeof *m);
    if (!m) return NULL;
    m->host = cb;
    m->blockSize = m->pendingSize = 1024;
    m->rec.magic = SE_INSTANCE_MAGIC;
    m->rec.version = SE_INSTANCE_RECORD_VERSION;
    m->rec.hostData = hostData;
    m->rec.object = (SEModule_base*)m;
    m->rec.dispatch = mix_dispatch;
    m->rec.process = mix_process;
    m->rec.event = mix_event;
    m->rec.sampleRate = 44100.0f;
    m->rec.blockSize = 1024;
    return &m->rec;
}
