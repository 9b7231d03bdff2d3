// Sampler: while Record is non-zero the input is written into the sample
// memory; otherwise the memory plays back at Speed, looped or once. Sample
// memory comes from a pool of slots kept by the library, one slot per live
// instance, with the heap behind it once every slot is taken. The playhead
// and everything carried between samples are long double, so a block cut
// anywhere continues exactly on the x87.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "records.h"

#ifdef _WIN32
// Keeps up to 16384 samples per instance and either records into them or reads them back with
// linear interpolation. makeModule claims the memory and Close returns it, so samplerProcess can
// rely on mem being set. Recording advances recPos and written; playback moves head within the
// part that written covers. The two positions are independent, so recording does not move the
// playhead, and Open resets both.
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kLength = 16384;
// With eight instances alive, a ninth gets its 65536 bytes from malloc.
constexpr int kSlots = 8;

struct Slot {
    float data[kLength];
};
Slot g_slots[kSlots];
bool g_taken[kSlots]; // each slot belongs to at most one instance

// The contents are whatever the last user left, or uninitialised from malloc, so makeModule clears
// them. Null means the pool is full and malloc failed.
Slot* takeSlot()
{
    for (int i = 0; i < kSlots; ++i)
        if (!g_taken[i]) {
            g_taken[i] = true;
            return &g_slots[i];
        }
    return static_cast<Slot*>(malloc(sizeof(Slot)));
}

// The address tells a pool slot from a heap block. The distance from g_slots is the slot's index
// in g_taken.
void giveSlot(Slot* s)
{
    if (s >= g_slots && s < g_slots + kSlots) g_taken[s - g_slots] = false;
    else free(s);
}

struct Sampler {
    InstanceRecord rec;
    HostCallback host;
    float* in;
    uint8_t record;
    float speed;
    int16_t loop;
    float* out;
    Slot* mem;
    // Position in samples with a fraction. It is left as it is while recording.
    long double head;
    int written; // samples recorded, 0..kLength
    int recPos;
    bool told;
};

void SE_CALL samplerProcess(SEModule_base* o, int offset, int count)
{
    Sampler* s = reinterpret_cast<Sampler*>(o);
    if (count <= 0) return;
    long double sp = s->speed;
    // NaN fails every comparison and ends up as normal speed, 1. Negative speeds play backwards.
    if (!(sp >= -4.0L && sp <= 4.0L)) sp = sp > 4.0L ? 4.0L : (sp < -4.0L ? -4.0L : 1.0L);
    const bool looped = s->loop != 0;
    float* data = s->mem->data;
    for (int i = offset; i < offset + count; ++i) {
        if (s->record) {
            float x = s->in[i];
            if (!(x >= -10.0f && x <= 10.0f)) x = x > 10.0f ? 10.0f : (x < -10.0f ? -10.0f : 0.0f);
            data[s->recPos] = x;
            // The write position wraps and overwrites from the start, while written stops at
            // kLength. Recording again later goes on from recPos rather than from 0.
            s->recPos = (s->recPos + 1) % kLength;
            if (s->written < kLength) s->written++;
            s->out[i] = x;
            continue;
        }
        const int n = s->written;
        // Interpolation needs two neighbouring samples.
        if (n < 2) { s->out[i] = 0.0f; continue; }
        long double h = s->head;
        // The playhead must stay below n - 1, because data[k + 1] is read. With four samples
        // recorded, 2.5 mixes data[2] and data[3], and 3.0 is already outside.
        if (h < 0.0L || h >= n - 1) {
            // Wrapping keeps the fraction: with n = 4 the span is 3, so 3.2 becomes 0.2 and -0.5
            // becomes 2.5. The downward wrap comes second because adding the span to a tiny
            // negative value can round to exactly n - 1.
            if (looped) {
                while (h < 0.0L) h += n - 1;
                while (h >= n - 1) h -= n - 1;
            } else {
                // Played once, the head stays outside the range, so the output is silent until an
                // event rewinds it, looping is switched on or further recording extends the range
                // past it.
                s->out[i] = 0.0f;
                continue;
            }
        }
        const int k = static_cast<int>(h);
        const long double frac = h - k;
        // With data[k] = 1, data[k + 1] = 3 and frac = 0.25 this gives 1.5.
        s->out[i] = static_cast<float>(data[k] + (data[k + 1] - static_cast<long double>(data[k])) * frac);
        s->head = h + sp;
    }
    // Told once after Open, whether the block recorded or played. Pin 4 is Out.
    if (!s->told) {
        const int clock = s->host(&s->rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
        s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, 4, SE_PIN_STATUS_STREAMING, reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
        s->told = true;
    }
}

void SE_CALL samplerEvent(SEModule_base* o, HostEvent* ev)
{
    Sampler* s = reinterpret_cast<Sampler*>(o);
    // Run operation 0 rewinds the playhead; every other event is ignored.
    if (ev->type == SE_EVENT_RUN_OPERATION && ev->value == 0) s->head = 0.0L;
}

int SE_CALL samplerDispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Sampler* s = reinterpret_cast<Sampler*>(r->object);
    if (op == SE_DISPATCH_DESCRIBE_PIN) {
        if (index < 0 || index >= 5) return 0;
        PinDescription* d = static_cast<PinDescription*>(ptr);
        static const char* const names[5] = {"In", "Record", "Speed", "Loop", "Out"};
        static const char* const defs[5] = {"0", "0", "1", "1", nullptr};
        static const int32_t types[5] = {SE_DATATYPE_AUDIO, SE_DATATYPE_BYTE, SE_DATATYPE_FLOAT, SE_DATATYPE_CHOICE, SE_DATATYPE_AUDIO};
        // The order must match the names, defaults and types above, and each type must fit its
        // field.
        void* vars[5] = {&s->in, &s->record, &s->speed, &s->loop, &s->out};
        d->variable = vars[index];
        d->direction = index == 4 ? SE_PIN_OUT : SE_PIN_IN;
        d->datatype = types[index];
        d->name = names[index];
        d->defaultText = defs[index];
        d->listText = index == 3 ? "Once,Loop" : nullptr;
        d->flags = 0;
        return 1;
    }
    switch (op) {
    case SE_DISPATCH_OPEN:
        memset(s->mem->data, 0, sizeof(s->mem->data));
        s->head = 0.0L;
        s->written = 0;
        s->recPos = 0;
        s->told = false;
        return 0;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        // The upper bound rejects infinity, and NaN fails the comparison. Playback speed does not
        // depend on this rate.
        if (opt > 0.0f && opt < 1e7f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = static_cast<float>(value);
        return 0;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 0;
    case SE_DISPATCH_CLOSE:
        // The slot must be returned first, since its pointer is read from the instance being
        // freed.
        giveSlot(s->mem);
        free(s);
        return 1;
    default:
        return 0;
    }
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "pool-sampler";
    info->name = "Sampler";
    info->about = "Records and loops up to 16384 samples";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Sampler* s = static_cast<Sampler*>(calloc(1, sizeof(Sampler)));
    if (!s) return nullptr;
    s->mem = takeSlot();
    // Failing here means samplerProcess can use mem without testing it.
    if (!s->mem) {
        free(s);
        return nullptr;
    }
    memset(s->mem->data, 0, sizeof(s->mem->data));
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = reinterpret_cast<SEModule_base*>(s);
    s->rec.dispatch = samplerDispatch;
    s->rec.process = samplerProcess;
    s->rec.event = samplerEvent;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = cb;
    s->speed = 1.0f;
    s->loop = 1;
    return &s->rec;
}
