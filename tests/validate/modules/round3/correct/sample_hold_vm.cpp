// Sample and hold. On every rising edge of Trigger it takes a new value from
// the chosen source: the signal input, fresh noise, or a random pick among
// the last 1024 values it held ("Recall"). The held value is also a float
// output, reported changed at the sample it was taken.
//
// Memory: each instance reserves a span of address space when it is made and
// commits pages of it as it needs them (the instance itself at once, the
// recall history at the first Open); Close releases the reservation whole.
// The noise is seeded from the clock of the day and the instance's address.
//
// GetProcessFunctionInfo answers 0: the module offers no information there.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <random>

#ifdef _WIN32
#include <windows.h>
#define EXPORT extern "C" __declspec(dllexport)
#else
#include <sys/mman.h>
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

#include "records.h"

namespace {

// Must hold the rounded object plus the rounded history, as both are carved from this one span.
constexpr size_t kReserve = 1u << 20; // address space per instance
constexpr size_t kPage = 4096;
// 1024 floats take 4096 bytes, which is exactly one kPage.
constexpr int kHistory = 1024;

// Sets addresses aside without access rights. Touching any part faults until commit has opened it.
void* reserve(size_t size)
{
#ifdef _WIN32
    return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null, so it is translated for callers
    // that test for null.
    return p == MAP_FAILED ? nullptr : p;
#endif
}

// Makes part of a reservation readable and writable. The address has to lie on a page boundary,
// which is why the sizes passed around here are rounded by pagesFor.
bool commit(void* at, size_t size)
{
#ifdef _WIN32
    return VirtualAlloc(at, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
#else
    return mprotect(at, size, PROT_READ | PROT_WRITE) == 0;
#endif
}

void release(void* base, size_t size)
{
#ifdef _WIN32
    (void)size;
    // MEM_RELEASE demands a size of zero and the exact base that the reservation returned. munmap,
    // in the other branch, needs the full length.
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, size);
#endif
}

// Rounds up to whole pages: 1 and 4096 both give 4096, while 4097 gives 8192.
constexpr size_t pagesFor(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

enum Pin { Trigger, Signal, Source, Out, Held, PinTotal };
enum SourceKind { FromSignal, FromNoise, FromRecall };

// Lives at the very start of its own reservation, with the history in the pages behind it. It is
// therefore built with placement new and must never be deleted; Close runs the destructor and
// releases the span.
struct SampleHold {
    InstanceRecord record{};
    HostCallback host;
    int pins = 0;
    float* history = nullptr; // committed at the first Open
    // How many history entries may be read. It stops counting at kHistory, so a recall index drawn
    // below it stays inside the array.
    int written = 0;
    float lastTrigger = 0.0f;
    std::minstd_rand rng;
    // pin variables
    float* trigger = nullptr;
    float* signal = nullptr;
    int32_t source = FromSignal;
    float* out = nullptr;
    float held = 0.0f;

    explicit SampleHold(HostCallback cb) : host(cb) {}

    void reseed()
    {
        uint32_t s = static_cast<uint32_t>(std::time(nullptr));
        // Instances made within the same second share the time, so the address is mixed in to set
        // them apart. The multiplier is odd, so different low address words stay different.
        s ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)) * 2654435761u;
        // Brings the seed into 1 to 2147483646, the range of nonzero states of minstd_rand.
        rng.seed(s % 2147483646u + 1u);
    }

    float take(float input)
    {
        // A source outside the list is pulled to its nearest end: -3 acts as Signal and 7 as
        // Recall.
        switch (source < FromSignal ? FromSignal : (source > FromRecall ? FromRecall : source)) {
        case FromNoise:
            // The remainder runs from 0 to 2000000, so the result spans -1 to 1; 1500000 gives
            // 0.5. The cast to signed comes before the subtraction, as an unsigned difference
            // would wrap.
            return static_cast<float>(static_cast<int32_t>(rng() % 2000001u) - 1000000) * 1e-6f;
        case FromRecall:
            // With three values stored the index is 0, 1 or 2. When nothing is stored yet the held
            // value is returned, so Recall chosen straight after Open yields 0.
            if (history && written > 0) return history[rng() % static_cast<uint32_t>(written)];
            return held;
        default:
            if (!(input >= -1.0f)) return input > 0.0f ? 1.0f : -1.0f; // NaN goes low
            return input > 1.0f ? 1.0f : input;
        }
    }

    void process(int offset, int count)
    {
        // Leaves lastTrigger as it was, so a skipped block does not disturb edge detection in the
        // next one.
        if (count <= 0 || !trigger || !signal || !out) return;
        int clock = 0;
        bool haveClock = false;
        for (int i = 0; i < count; ++i) {
            const float t = trigger[offset + i];
            // Fires only on the sample that crosses 0.1. For 0, 0.5, 0.5, 0 that is the second
            // sample alone. Because lastTrigger survives between calls, a trigger held high across
            // blocks does not fire again.
            if (t > 0.1f && !(lastTrigger > 0.1f)) {
                // The value is taken before it is stored, so a recall draws only on earlier
                // values.
                held = take(signal[offset + i]);
                if (history) {
                    history[written % kHistory] = held;
                    if (written < kHistory) ++written;
                }
                if (pins > Held) {
                    // The clock is that of the block's start and is requested once, at the first
                    // trigger; later reports in the block reuse it and add their own sample
                    // position.
                    if (!haveClock) {
                        clock = host(&record, SE_REQUEST_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f);
                        haveClock = true;
                    }
                    host(&record, SE_REQUEST_SET_PIN_STATUS, Held, SE_PIN_STATUS_CHANGED,
                         reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int>(static_cast<uint32_t>(clock) + i))), 0.0f);
                }
            }
            lastTrigger = t;
            // Runs after the trigger test, so the new value is heard on the trigger sample itself.
            out[offset + i] = held;
        }
    }

    int describe(int index, PinDescription* d)
    {
        if (!d || index < 0 || index >= PinTotal) return 0;
        d->flags = 0;
        d->listText = index == Source ? "Signal,Noise,Recall" : nullptr;
        d->direction = index >= Out ? SE_PIN_OUT : SE_PIN_IN;
        d->defaultText = index < Source ? "0" : (index == Source ? "0" : nullptr);
        static const char* const names[PinTotal] = {"Trigger", "Signal", "Source", "Out", "Held"};
        d->name = names[index];
        switch (index) {
        // Audio pins expose the address of a buffer pointer, which the host has to fill before
        // process does anything. Source and Held expose the value itself.
        case Trigger: d->variable = &trigger; d->datatype = SE_DATATYPE_AUDIO; break;
        case Signal: d->variable = &signal; d->datatype = SE_DATATYPE_AUDIO; break;
        case Source: d->variable = &source; d->datatype = SE_DATATYPE_CHOICE; break;
        case Out: d->variable = &out; d->datatype = SE_DATATYPE_AUDIO; break;
        default: d->variable = &held; d->datatype = SE_DATATYPE_FLOAT; break;
        }
        return 1;
    }
};

// Also the offset of the history from the start of the instance.
constexpr size_t kObjectBytes = pagesFor(sizeof(SampleHold));

int SE_CALL dispatchEntry(InstanceRecord* r, int opcode, int index, int value, void* ptr, float)
{
    (void)value;
    auto* s = reinterpret_cast<SampleHold*>(r->object);
    switch (opcode) {
    case SE_DISPATCH_OPEN:
        // A second Open keeps the pages already committed and merely forgets their contents
        // through written.
        if (!s->history) {
            char* at = reinterpret_cast<char*>(s) + kObjectBytes;
            // If the commit fails, history stays null and Open still succeeds. Signal and Noise
            // work as usual, and Recall repeats the held value.
            if (commit(at, pagesFor(sizeof(float) * kHistory))) s->history = reinterpret_cast<float*>(at);
        }
        s->written = 0;
        s->held = 0.0f;
        s->lastTrigger = 0.0f;
        s->reseed();
        s->pins = s->host(r, SE_REQUEST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f);
        return 1;
    case SE_DISPATCH_CLOSE:
        // The destructor has to run while the memory is still mapped. The record r lies in the
        // same span, so neither pointer may be used after the release.
        s->~SampleHold();
        release(s, kReserve);
        return 1;
    case SE_DISPATCH_SET_SAMPLE_RATE:
    case SE_DISPATCH_SET_BLOCK_SIZE:
        return 1;
    case SE_DISPATCH_DESCRIBE_PIN:
        return s->describe(index, static_cast<PinDescription*>(ptr));
    case SE_DISPATCH_GET_PROCESS_FUNCTION_INFO:
        return 0; // no information
    default:
        return 0;
    }
}

void SE_CALL processEntry(SEModule_base* object, int offset, int count)
{
    reinterpret_cast<SampleHold*>(object)->process(offset, count);
}

void SE_CALL eventEntry(SEModule_base*, HostEvent*) {}

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.sample-hold-vm";
    info->name = "Sample & Hold";
    info->about = "Sample and hold with noise and recall";
    info->flags = 0;
    info->version = 1;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    void* base = reserve(kReserve);
    if (!base) return nullptr;
    // Only the object's pages are opened here. On failure the reservation must be given back,
    // since no instance exists yet whose Close could do it.
    if (!commit(base, kObjectBytes)) {
        release(base, kReserve);
        return nullptr;
    }
    auto* s = new (base) SampleHold(callback);
    s->reseed();
    s->record.magic = SE_INSTANCE_MAGIC;
    s->record.version = SE_INSTANCE_RECORD_VERSION;
    s->record.hostData = hostData;
    s->record.object = reinterpret_cast<SEModule_base*>(s);
    s->record.dispatch = dispatchEntry;
    s->record.process = processEntry;
    s->record.event = eventEntry;
    s->record.sampleRate = 44100.0f;
    s->record.blockSize = 1024;
    return &s->record;
}
