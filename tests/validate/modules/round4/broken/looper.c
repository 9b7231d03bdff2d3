/*
 * Looper - records its input while Mode is Record, then plays the take back
 * in a loop while Mode is Play. The take may be up to a minute long; the
 * buffer starts at one second and grows as the take does.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

enum { PIN_IN, PIN_MODE, PIN_OUT, PIN_COUNT };
/* The values follow the order of the Mode pin's listText, so the zero left by calloc means Play. */
enum { MODE_PLAY, MODE_RECORD, MODE_STOP };

#define MAX_SECONDS 60

/* The take occupies the first length samples of a buffer with room for capacity, so length stays
   at or below capacity. While there is something to play, pos stays below length. */
typedef struct Looper {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    int16_t mode;
    float* out;
    float* take;
    int capacity; /* samples the buffer holds */
    int length;   /* samples recorded */
    int pos;      /* playback position */
    /* Kept apart from mode because a take that can't grow ends recording while the pin still says
       Record. */
    int recording;
} Looper;

/* Doubles the buffer up to the one-minute limit and returns 1 only if there is now more room. At
   44100 Hz the sizes run 44100, 88200 and so on to 1411200, then stop at 2646000 instead of
   2822400. */
static int grow(Looper* l)
{
    int cap = l->capacity * 2, limit = (int)l->rec.sampleRate * MAX_SECONDS;
    float* p;
    if (cap > limit) cap = limit;
    /* Catches both a buffer already at the limit and a capacity of 0, which doubling can't raise. */
    if (cap <= l->capacity) return 0;
    /* The result goes to p first: when realloc fails the old block is still valid, and take must
       keep pointing to it. */
    p = (float*)realloc(l->take, sizeof(float) * (size_t)cap);
    if (!p) return 0;
    l->take = p;
    l->capacity = cap;
    return 1;
}

static void SE_CALL looper_process(SEModule_base* object, int offset, int count)
{
    Looper* l = (Looper*)object;
    int i;
    for (i = offset; i < offset + count; ++i) {
        float x = l->in[i];
        if (l->recording) {
            /* Growth is tried only when the buffer is full. If it fails, this sample is not stored
               and recording ends, but length is kept, so the part already taken can still be
               played. */
            if (l->length == l->capacity && !grow(l)) l->recording = 0;
            else l->take[l->length++] = x;
            /* The input is heard while it is being recorded. */
            l->out[i] = x;
        } else if (l->mode == MODE_PLAY && l->length > 0) {
            l->out[i] = l->take[l->pos];
            /* Wraps to the start after the last recorded sample: a length of 3 plays positions 0,
               1, 2, 0. */
            if (++l->pos >= l->length) l->pos = 0;
        } else {
            /* Silence covers Stop, Play with nothing recorded, and Record after the take has ended
               early. */
            l->out[i] = 0.0f;
        }
    }
}

static void SE_CALL looper_event(SEModule_base* object, HostEvent* ev)
{
    Looper* l = (Looper*)object;
    /* For a pin change, extra is compared with the pin number; changes of other pins must not
       disturb the take. */
    if (ev->type != SE_EVENT_PIN_STATUS_CHANGE || ev->extra != PIN_MODE) return;
    /* The recording test keeps a repeated Record event from wiping a take in progress. */
    if (l->mode == MODE_RECORD && !l->recording) {
        l->recording = 1;
        l->length = 0;
        l->pos = 0;
    } else if (l->mode != MODE_RECORD) {
        /* Play and Stop both end the recording and rewind, leaving length alone so the take
           survives a Stop. */
        l->recording = 0;
        l->pos = 0;
    }
}

static int describe(Looper* l, int index, PinDescription* d)
{
    switch (index) {
    case PIN_IN:
        d->variable = &l->in;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        d->defaultText = "0";
        return 1;
    case PIN_MODE:
        d->variable = &l->mode;
        d->direction = SE_PIN_IN;
        d->datatype = SE_DATATYPE_CHOICE;
        d->name = "Mode";
        d->defaultText = "0";
        d->listText = "Play,Record,Stop";
        return 1;
    case PIN_OUT:
        d->variable = &l->out;
        d->direction = SE_PIN_OUT;
        d->datatype = SE_DATATYPE_AUDIO;
        d->name = "Signal";
        return 1;
    }
    return 0;
}

static int SE_CALL looper_dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    Looper* l = (Looper*)r;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* Opening again discards the earlier take. On the first open take is null, which free()
           accepts. */
        free(l->take);
        l->capacity = (int)l->rec.sampleRate; /* one second to start with */
        l->take = (float*)malloc(sizeof(float) * (size_t)l->capacity);
        /* With capacity 0 the first recorded sample finds the buffer full, grow() refuses, and
           nothing is written through the null pointer. */
        if (!l->take) l->capacity = 0;
        l->length = l->pos = 0;
        /* Mode may already be Record at this point, so recording can start without waiting for an
           event. */
        l->recording = l->mode == MODE_RECORD;
        return 1;
    case SE_DISPATCH_CLOSE:
        /* The take has to go first, as its pointer is stored in the block freed next. */
        free(l->take);
        free(l);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        l->rec.sampleRate = opt;
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        l->rec.blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(l, index, (PinDescription*)ptr);
    }
    return 0;
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "acme.looper";
    info->name = "Looper";
    info->about = "Record a take, loop it.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    Looper* l;
    if (index != 0 || type != 1) return NULL;
    /* Zeroing leaves take null, so a close without an open before it has nothing but the struct to
       release. */
    l = (Looper*)calloc(1, sizeof *l);
    if (!l) return NULL;
    l->rec.magic = SE_INSTANCE_MAGIC;
    l->rec.version = SE_INSTANCE_RECORD_VERSION;
    l->rec.hostData = hostData;
    l->rec.object = (SEModule_base*)l;
    l->rec.dispatch = looper_dispatch;
    l->rec.process = looper_process;
    l->rec.event = looper_event;
    l->rec.sampleRate = 44100.0f;
    l->rec.blockSize = 1024;
    l->host = callback;
    return &l->rec;
}
