/* Clock divider: one output pulse for every N rising edges of the clock input.
 *
 * Fixture fault: getModuleProperties clears the host's whole info record before
 * it looks at the index, so a refused index (1, 2, -1, ...) still writes
 * every field of the record, and index 0 writes the unused word too.
 */
#include <stdlib.h>
#include <string.h>
#include "records.h"

/* These values are the pin indices used by describe and in the status request, so reordering them
   renumbers the pins for the host. */
enum { PIN_CLOCK, PIN_DIVISOR, PIN_OUT, NUM_PINS };

/* State of one divider. lastClock, edges and level carry over from one process call to the next,
   so the result does not depend on how the stream is cut into blocks. */
typedef struct Divider {
    InstanceRecord rec;
    HostCallback host;
    float* clockIn;
    int32_t divisor;
    float* out;
    float lastClock;
    int edges;
    float level;
    /* Set once the output has been reported as streaming; Open clears it so that the report is
       made again. */
    int reported;
} Divider;

static int ask(Divider* d, int op, int index, int value, void* ptr)
{
    return d->host(&d->rec, op, index, value, ptr, 0.0f);
}

/* Counts rising edges on the clock and flips the output level at every div-th one. With a divisor
   of 2 the output goes to 0.5 at the second edge and back to 0 at the fourth, so a full output
   cycle spans four clock edges. */
static void SE_CALL divider_process(SEModule_base* obj, int offset, int count)
{
    Divider* d = (Divider*)obj;
    const float* in = d->clockIn + offset;
    float* out = d->out + offset;
    /* A divisor of zero or below is treated as 1, which flips the output at every edge. Only the
       local copy is corrected; the pin variable keeps its value. */
    int div = d->divisor < 1 ? 1 : d->divisor;
    /* The count test keeps an empty block from using up the one report. */
    if (!d->reported && count > 0) {
        int clock = ask(d, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, NULL);
        /* The clock value travels in the pointer argument; going through intptr_t matches the
           integer to pointer width before the cast. */
        ask(d, SE_REQUEST_SET_PIN_STATUS, PIN_OUT, SE_PIN_STATUS_STREAMING, (void*)(intptr_t)clock);
        d->reported = 1;
    }
    for (int i = 0; i < count; i++) {
        float x = in[i];
        /* An edge needs a step from zero or below to above zero. The samples 0, 0.3, 0.8, 0, 0.2
           hold two edges, at 0.3 and at 0.2. */
        if (x > 0.0f && d->lastClock <= 0.0f) {
            /* The comparison is >= because the divisor can drop while edges are being counted:
               with 5 edges counted and a new divisor of 3, the next edge still triggers and
               restarts the count. */
            if (++d->edges >= div) {
                d->edges = 0;
                d->level = d->level > 0.0f ? 0.0f : 0.5f;
            }
        }
        d->lastClock = x;
        out[i] = d->level;
    }
}

static void SE_CALL divider_event(SEModule_base* obj, HostEvent* ev)
{
    (void)obj; (void)ev;
}

/* Fills in the description for one pin and returns 1; an unknown index returns 0 and leaves p as
   it was. */
static int describe(int index, PinDescription* p, Divider* d)
{
    switch (index) {
    case PIN_CLOCK:
        p->variable = &d->clockIn; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_AUDIO;
        p->name = "Clock"; p->defaultText = "0"; p->listText = ""; p->flags = 0;
        return 1;
    case PIN_DIVISOR:
        p->variable = &d->divisor; p->direction = SE_PIN_IN; p->datatype = SE_DATATYPE_INT;
        p->name = "Divide By"; p->defaultText = "2"; p->listText = ""; p->flags = 0;
        return 1;
    case PIN_OUT:
        p->variable = &d->out; p->direction = SE_PIN_OUT; p->datatype = SE_DATATYPE_AUDIO;
        p->name = "Out"; p->defaultText = ""; p->listText = ""; p->flags = 0;
        return 1;
    }
    return 0;
}

static int SE_CALL divider_dispatch(InstanceRecord* rec, int opcode, int index, int value, void* ptr, float opt)
{
    Divider* d = (Divider*)rec->object;
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        /* lastClock starts at 0, so a clock that is already high in the first sample counts as an
           edge. */
        d->edges = 0; d->level = 0.0f; d->lastClock = 0.0f; d->reported = 0;
        return 0;
    case SE_DISPATCH_CLOSE:
        free(d);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        rec->sampleRate = opt;
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        rec->blockSize = value;
        return 0;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(index, (PinDescription*)ptr, d);
    default:
        return 0;
    }
}

int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    /* start from a clean record */
    memset(info, 0, sizeof(*info));
    if (index != 0)
        return 0;
    info->identifier = "northfield.clockdiv";
    info->name = "Clock Divider";
    info->about = "Divides a clock by N";
    info->flags = 0;
    info->version = 3;
    return 1;
}

InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return NULL;
    /* calloc leaves the buffer pointers null and the counters at zero; only the fields that need
       another value are set below. */
    Divider* d = (Divider*)calloc(1, sizeof(Divider));
    if (!d) return NULL;
    d->rec.magic = SE_INSTANCE_MAGIC;
    d->rec.version = SE_INSTANCE_RECORD_VERSION;
    d->rec.hostData = hostData;
    d->rec.object = (SEModule_base*)d;
    d->rec.dispatch = divider_dispatch;
    d->rec.process = divider_process;
    d->rec.event = divider_event;
    d->rec.sampleRate = 44100.0f;
    d->rec.blockSize = 1024;
    d->host = callback;
    /* Agrees with the default text "2" of the Divide By pin. */
    d->divisor = 2;
    return &d->rec;
}
