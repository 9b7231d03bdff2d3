// Sample & hold with a random source and a short looper.
//
//   Held   - In, sampled at every Hold-th rising edge of Trigger
//   Random - a fresh random level (±0.5) at the same edges
//   Loop   - a loop of Length seconds; while Record is non-zero the loop is
//            overwritten with In
//
// The random source is seeded at Open from the wall clock and the
// instance's address. Buffers are found by asking the host for each pin's
// block in every call. Memory comes in one aligned arena per instance (the
// instance, then the loop), re-made when the rate changes. Each call reports
// its three outputs at its last sample.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include "records.h"

#if defined(_WIN32)
#include <malloc.h>
// Memory from _aligned_malloc must go back through _aligned_free, so every block this code
// allocates has to be released with arena_free and not with a plain free.
static void* arena_alloc(size_t n) { return _aligned_malloc(n, 64); }
static void arena_free(void* p) { _aligned_free(p); }
#define EXPORT extern "C" __declspec(dllexport)
#else
#include <stdlib.h>
static void* arena_alloc(size_t n)
{
    void* p = nullptr;
    // posix_memalign signals failure through its return value and not through p, so the return
    // value decides whether p can be used.
    return posix_memalign(&p, 64, n) == 0 ? p : nullptr;
}
static void arena_free(void* p) { free(p); }
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Keeping the record in the base at the front lets process, which receives an SEModule_base
// pointer, reach the whole Sampler with a static_cast.
struct SEModule_base {
    InstanceRecord rec;
};

namespace {

// The order is the pin numbering shared by the tables in describe, the block requests and the
// status reports. Outputs come last, which is what the i >= pHeld test relies on.
enum { pIn, pTrig, pRecord, pLength, pHold, pHeld, pRandom, pLoop, pCount };

struct Sampler : SEModule_base {
    HostCallback host;
    ProcessFunctionRecord installed;
    // Its address is handed out by dispatch, so it lives in the instance and not on the stack.
    ProcessFunctionInfo info;
    // pin variables
    float* in;
    float* trig;
    uint8_t record;
    float lengthSeconds;
    int32_t hold;
    float* held;
    float* random;
    float* loop;
    // state
    float* tape;
    // Allocated length of tape in samples. Zero means there is no tape, and process then writes
    // silence to Loop.
    uint32_t tapeLen;
    uint32_t pos;
    uint32_t rng;
    // Rising edges counted since the last capture.
    int edges;
    bool trigHigh;
    float heldValue;
    float randomValue;
    float rate;
    int pins;
};

// Tests the exponent bits directly: all ones means infinity or NaN, and both become 0. Everything
// else is clamped to ±100, so no bad sample can be held or recorded.
float tame(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    if ((u & 0x7F800000u) == 0x7F800000u) return 0.0f;
    return x > 100.0f ? 100.0f : (x < -100.0f ? -100.0f : x);
}

// Allocates a cleared tape for the current rate and swaps it in only once the allocation has
// succeeded. On failure the old tape, its length and the position stay as they were, so the
// instance keeps working with them.
bool makeTape(Sampler* s)
{
    float r = s->rate;
    // Written as a negated comparison so that a NaN rate also lands on 1000.
    if (!(r >= 1000.0f)) r = 1000.0f;
    if (r > 400000.0f) r = 400000.0f;
    // The extra sample leaves room for a full second after truncation: 44100 gives 44101 samples.
    const uint32_t len = static_cast<uint32_t>(r) + 1u; // one second
    float* t = static_cast<float*>(arena_alloc(len * sizeof(float)));
    if (!t) return false;
    std::memset(t, 0, len * sizeof(float));
    if (s->tape) arena_free(s->tape);
    s->tape = t;
    s->tapeLen = len;
    s->pos = 0;
    return true;
}

// A zero answer falls back to the pointer in the pin variable. The result is the start of the
// block, so the caller adds offset itself.
float* block(Sampler* s, int pin, float* fallback)
{
    const int a = s->host(&s->rec, SE_REQUEST_GET_PIN_BUFFER, pin, 0, nullptr, 0.0f);
    return a ? reinterpret_cast<float*>(static_cast<intptr_t>(a)) : fallback;
}

void SE_CALL process(SEModule_base* o, int offset, int count)
{
    Sampler* s = static_cast<Sampler*>(o);
    if (count <= 0) return;
    const float* in = block(s, pIn, s->in) + offset;
    const float* tr = block(s, pTrig, s->trig) + offset;
    float* held = block(s, pHeld, s->held) + offset;
    float* rnd = block(s, pRandom, s->random) + offset;
    float* lp = block(s, pLoop, s->loop) + offset;

    int holdEvery = s->hold < 1 ? 1 : (s->hold > 64 ? 64 : s->hold);
    float len = s->lengthSeconds;
    if (!(len >= 0.01f)) len = 0.01f;
    if (len > 1.0f) len = 1.0f;
    // Length 0.5 at 44100 gives 22050 samples. The cap to tapeLen matters because the stored rate
    // may go up to 1e7 while the tape is sized for at most 400000. With no tape the cap makes this
    // 0, and the loop below then never uses it.
    uint32_t loopLen = static_cast<uint32_t>(len * s->rate);
    if (loopLen < 1u) loopLen = 1u;
    if (loopLen > s->tapeLen) loopLen = s->tapeLen;
    const bool rec = s->record != 0;

    for (int i = 0; i < count; ++i) {
        const float x = tame(in[i]);
        const bool h = tr[i] > 0.1f;
        // The && chain increments edges only on a real rising edge. With Hold at 3, edges one and
        // two just count and the third captures. Using >= also covers Hold being lowered
        // mid-count: 4 edges counted and Hold now 2 means the next edge captures.
        if (h && !s->trigHigh && ++s->edges >= holdEvery) {
            s->edges = 0;
            s->heldValue = x;
            s->rng = s->rng * 1103515245u + 12345u;
            // Takes bits 8 to 23, since the lowest bits of a power-of-two congruential generator
            // repeat quickly. 0 maps to -0.5 and 65535 to +0.5.
            s->randomValue = static_cast<float>((s->rng >> 8) & 0xFFFF) / 65535.0f - 0.5f;
        }
        s->trigHigh = h;
        held[i] = s->heldValue;
        rnd[i] = s->randomValue;
        if (s->tapeLen) {
            // Wrapping before the access, and not after the increment, also catches a position
            // left beyond the end when Length was shortened between calls.
            if (s->pos >= loopLen) s->pos = 0;
            // Writing before reading means Loop passes In straight through while recording.
            if (rec) s->tape[s->pos] = x;
            lp[i] = s->tape[s->pos];
            ++s->pos;
        } else {
            lp[i] = 0.0f;
        }
    }

    // True only when the host's pin count covers all three outputs, since pLoop is the highest
    // index.
    if (s->pins > pLoop) {
        const int32_t start = s->host(&s->rec, SE_REQUEST_GET_BUFFER_START_CLOCK, pHeld, 0, nullptr, 0.0f);
        // The sum is done unsigned so that the clock can wrap without signed overflow. Offset 32
        // and count 64 give start + 95.
        const int32_t last = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(offset + count - 1));
        for (int p = pHeld; p <= pLoop; ++p)
            s->host(&s->rec, SE_REQUEST_SET_PIN_STATUS, p, SE_PIN_STATUS_STREAMING, reinterpret_cast<void*>(static_cast<intptr_t>(last)), 0.0f);
    }
}

void SE_CALL event(SEModule_base*, HostEvent*) {}

int describe(Sampler* s, int i, PinDescription* d)
{
    static const char* const names[pCount] = {"In", "Trigger", "Record", "Length", "Hold every", "Held", "Random", "Loop"};
    static const char* const defs[pCount] = {"0", "0", "0", "0.5", "1", nullptr, nullptr, nullptr};
    static const int32_t types[pCount] = {SE_DATATYPE_AUDIO, SE_DATATYPE_AUDIO, SE_DATATYPE_BYTE, SE_DATATYPE_FLOAT,
                                          SE_DATATYPE_INT, SE_DATATYPE_AUDIO, SE_DATATYPE_AUDIO, SE_DATATYPE_AUDIO};
    if (i < 0 || i >= pCount) return 0;
    // Each address must point to a variable of the size its datatype implies, such as the uint8_t
    // behind the byte pin Record.
    void* vars[pCount] = {&s->in, &s->trig, &s->record, &s->lengthSeconds, &s->hold, &s->held, &s->random, &s->loop};
    d->variable = vars[i];
    d->direction = i >= pHeld ? SE_PIN_OUT : SE_PIN_IN;
    d->datatype = types[i];
    d->name = names[i];
    d->defaultText = defs[i];
    d->listText = "";
    d->flags = 0;
    return 1;
}

int SE_CALL dispatch(InstanceRecord* r, int op, int index, int value, void* ptr, float opt)
{
    Sampler* s = static_cast<Sampler*>(r->object);
    switch (op) {
    case SE_DISPATCH_OPEN:
        s->pins = s->host(r, SE_REQUEST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f);
        // Open succeeds even if this allocation fails; the two held outputs still work and Loop
        // stays at 0.
        makeTape(s);
        s->edges = 0;
        // Starting low means a Trigger that is already high at the first sample counts as an edge.
        s->trigHigh = false;
        s->heldValue = s->randomValue = 0.0f;
        s->rng = static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s));
        return 1;
    case SE_DISPATCH_CLOSE:
        // The tape goes first because its pointer lives inside the instance, and s must not be
        // touched after the second free.
        if (s->tape) arena_free(s->tape);
        arena_free(s);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE: {
        const float v = opt > 0.0f ? opt : static_cast<float>(value);
        // A rate outside this range, or NaN, is ignored and the previous one stays in force.
        if (v >= 1.0f && v < 1.0e7f) {
            s->rate = v;
            r->sampleRate = v; // the record keeps the rate in use
        }
        // Before Open there is no tape to replace, and Open will size one from the rate stored
        // here. Once there is a tape, this clears the recorded loop and restarts it at 0, even if
        // the rate did not change.
        if (s->tape) makeTape(s);
        return 1;
    }
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return describe(s, index, static_cast<PinDescription*>(ptr));
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        s->installed.function = r->process;
        s->info.one = 1;
        s->info.recordSize = 16;
        s->info.current = &s->installed;
        s->info.zero = 0;
        return static_cast<int>(reinterpret_cast<intptr_t>(&s->info));
    }
    return 0;
}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.sampler.sh";
    info->name = "Sample, Hold & Loop";
    info->about = "S&H, random S&H and a one-second looper";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // Sampler has only trivial members, so Close can release this memory without running a
    // destructor.
    void* mem = arena_alloc(sizeof(Sampler));
    if (!mem) return nullptr;
    std::memset(mem, 0, sizeof(Sampler));
    Sampler* s = new (mem) Sampler(); // value-initialised: every field starts at zero
    s->host = cb;
    s->rec.magic = SE_INSTANCE_MAGIC;
    s->rec.version = SE_INSTANCE_RECORD_VERSION;
    s->rec.hostData = hostData;
    s->rec.object = s;
    s->rec.dispatch = dispatch;
    s->rec.process = process;
    s->rec.event = event;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->installed.function = process;
    s->rate = 44100.0f;
    s->lengthSeconds = 0.5f;
    s->hold = 1;
    return &s->rec;
}
