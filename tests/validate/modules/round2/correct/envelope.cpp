// Envelope: attack/release contour driven by a gate input.
//
// Style: memory straight from the system's virtual-memory interface. One
// region per instance is reserved in makeModule with only its first page
// committed (the instance lives there); the rest, the envelope's curve
// table, is committed at Open and the whole region is released once at
// Close (VirtualAlloc/VirtualFree on Windows, mmap/mprotect/munmap on
// Linux). The output reports Streaming while the contour moves and Idle
// when it comes to rest, at the very sample where that happens.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include "records.h"

#if defined(_WIN32)
#include <windows.h>
// C linkage keeps the two entry points' names unmangled, so they can be looked up by plain name in
// the built library.
#define EXPORT extern "C" __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace env {

constexpr size_t kPage = 4096;
constexpr int kCurvePoints = 1024;
// Instance page, curve table and one more page: 4096 + 1024 * 4 + 4096 = 12288 bytes. The table
// starts exactly on a page boundary, which changing page protection requires.
constexpr size_t kRegion = kPage + kCurvePoints * sizeof(float) + kPage;

// Claims address space only; touching it before commit() faults. Returns null on failure on both
// platforms, since mmap signals failure with MAP_FAILED rather than null.
void* reserve(size_t bytes)
{
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
#else
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}
bool commit(void* p, size_t bytes)
{
#if defined(_WIN32)
    return VirtualAlloc(p, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
    return mprotect(p, bytes, PROT_READ | PROT_WRITE) == 0;
#endif
}
// p must be the address reserve() returned: MEM_RELEASE accepts only the reservation's base with
// size 0, while munmap needs the full length.
void release(void* p, size_t bytes)
{
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

struct Envelope {
    InstanceRecord rec;
    HostCallback host;
    // Never assigned here; the address of this pointer is handed out by the pin description, as is
    // that of out.
    float* gate;
    float attack;   // seconds
    float release;  // seconds
    float* out;

    float* curve;   // committed at Open
    float level;    // 0..1 position on the curve
    float lastGate;
    int stage;      // 0 rest, 1 attack, 2 release
    int reported;   // last status sent, -1 none

    // Normalised so both ends are exact: x = 0 gives 0 and x = 1 gives 1. Halfway along, the value
    // is only about 0.18, so the rise starts slowly and steepens.
    void shapeCurve()
    {
        // a gentle exponential-ish curve: 0 -> 1
        for (int i = 0; i < kCurvePoints; ++i) {
            float x = float(i) / float(kCurvePoints - 1);
            curve[i] = (std::exp(3.0f * x) - 1.0f) / (std::exp(3.0f) - 1.0f);
        }
    }

    // Tells the host only about changes; the sample clock travels in the pointer argument. A
    // reported value of -1 matches no status sent here, so the first call gets through.
    void report(int status, int clock)
    {
        if (status == reported) return;
        reported = status;
        host(&rec, SE_REQUEST_SET_PIN_STATUS, 3, status, reinterpret_cast<void*>(intptr_t(clock)), 0.0f);
    }

    void run(int offset, int count)
    {
        if (count <= 0) return;
        const int clock = host(&rec, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
        const float sr = rec.sampleRate;
        // Level step per sample. At 0.001 s and 44100 Hz this is 1 / 44.1, so a full attack takes
        // 45 samples. The floor of one sample keeps a zero or negative time from dividing by zero
        // or reversing the direction.
        const float up = 1.0f / std::fmax(attack * sr, 1.0f);
        const float down = 1.0f / std::fmax(release * sr, 1.0f);
        const float* g = gate + offset;
        float* o = out + offset;
        for (int i = 0; i < count; ++i) {
            const bool high = g[i] > 0.0f;
            // Edges are judged against the previous sample, kept across calls, so one falling on a
            // block boundary is still seen. The level is not reset, so a new attack during a
            // release climbs from where it stands.
            if (high && !(lastGate > 0.0f)) stage = 1;
            else if (!high && lastGate > 0.0f) stage = 2;
            lastGate = g[i];
            if (stage == 1) {
                level += up;
                if (level >= 1.0f) level = 1.0f;
            } else if (stage == 2) {
                level -= down;
                if (level <= 0.0f) { level = 0.0f; stage = 0; }
            }
            // Comes after the level update, so the sample that lands on 0 is itself the one
            // stamped Idle.
            report(stage == 0 ? SE_PIN_STATUS_IDLE : SE_PIN_STATUS_STREAMING, clock + i);
            // The clamps above keep the index within 0..1023; it truncates, so level 0.5 reads
            // entry 511.
            int idx = int(level * float(kCurvePoints - 1));
            o[i] = curve[idx];
        }
    }
};

int SE_CALL dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt);

void SE_CALL process(SEModule_base* o, int offset, int count)
{
    reinterpret_cast<Envelope*>(o)->run(offset, count);
}

void SE_CALL event(SEModule_base*, HostEvent*) {}

int SE_CALL dispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    auto* e = reinterpret_cast<Envelope*>(r->object);
    switch (opcode) {
    case SE_DISPATCH_OPEN: {
        char* base = reinterpret_cast<char*>(e);
        // On failure Open is refused and curve stays unset; run() must not be called then, as it
        // reads the table unchecked.
        if (!commit(base + kPage, kRegion - kPage)) return 0;
        e->curve = reinterpret_cast<float*>(base + kPage);
        e->shapeCurve();
        e->level = 0.0f;
        e->lastGate = 0.0f;
        e->stage = 0;
        e->reported = -1;
        return 1;
    }
    case SE_DISPATCH_CLOSE:
        // This unmaps the instance and its record r too, so nothing may touch either afterwards.
        release(e, kRegion);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
        // A positive float rate wins over the integer one; if neither is positive the old rate
        // stays.
        if (opt > 0.0f) r->sampleRate = opt;
        else if (value > 0) r->sampleRate = float(value);
        return 1;
    case SE_DISPATCH_SET_BLOCK_SIZE:
        if (value > 0) r->blockSize = value;
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN: {
        auto* d = static_cast<PinDescription*>(ptr);
        if (!d) return 0;
        switch (index) {
        // The variable is the address of a field inside the instance, so it is valid only until
        // Close.
        case 0: d->variable = &e->gate; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_AUDIO; d->name = "Gate"; d->defaultText = "0"; break;
        case 1: d->variable = &e->attack; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Attack"; d->defaultText = "0.001"; break;
        case 2: d->variable = &e->release; d->direction = SE_PIN_IN; d->datatype = SE_DATATYPE_FLOAT; d->name = "Release"; d->defaultText = "0.002"; break;
        case 3: d->variable = &e->out; d->direction = SE_PIN_OUT; d->datatype = SE_DATATYPE_AUDIO; d->name = "Envelope"; d->defaultText = ""; break;
        default: return 0;
        }
        d->listText = "";
        d->flags = 0;
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace env

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.envelope";
    info->name = "AR Envelope";
    info->about = "Attack/release envelope.";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    // Only the first page is committed before Open, so a larger instance would fault while being
    // constructed.
    static_assert(sizeof(env::Envelope) <= env::kPage, "instance fits its first page");
    void* region = env::reserve(env::kRegion);
    if (!region) return nullptr;
    if (!env::commit(region, env::kPage)) { env::release(region, env::kRegion); return nullptr; }
    // Built at the very start of the region, because Close passes the instance pointer to
    // release() as the region's base.
    auto* e = new (region) env::Envelope();
    std::memset(&e->rec, 0, sizeof e->rec);
    e->host = cb;
    e->attack = 0.001f;
    e->release = 0.002f;
    e->reported = -1;
    e->rec.magic = kInstanceMagic;
    e->rec.version = kInstanceRecordVersion;
    e->rec.hostData = hostData;
    e->rec.object = reinterpret_cast<SEModule_base*>(e);
    e->rec.dispatch = env::dispatch;
    e->rec.process = env::process;
    e->rec.event = env::event;
    e->rec.sampleRate = 44100.0f;
    e->rec.blockSize = 1024;
    return &e->rec;
}
