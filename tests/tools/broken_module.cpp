// A tiny module of the host ABI, built once as it should be and once per
// fault with one of the BROKEN_* macros, for the validator to judge. Each
// fault is one ordinary authoring mistake, made so that one check sees it.
//
// Pins: 0 "In" (audio in), 1 "Out" (audio out, In x gain sample by sample),
// 2 "Mode" (choice in). The good build makes no host request.
//
// Two builds are no faults: SEEDED_BY_COUNTER adds a little noise to Out
// from a generator seeded by the processor's time-stamp counter when the
// instance is made, and TIMES_ITSELF reads the counter on every sample to
// measure its own time, as a module with a load meter does.
#if defined(BROKEN_READS_AHEAD_SEEDED_BY_COUNTER)
#define BROKEN_READS_AHEAD
#define BROKEN_SEEDED_BY_COUNTER
#endif
//
// The FREE_* macros build correct modules that use a freedom of the contract
// ours does not, which every check must grant.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#if (defined(BROKEN_SLEEPS) || defined(BROKEN_SLEEPS_LATE)) && !defined(_WIN32)
#include <time.h>
#endif
#if defined(BROKEN_TAKES_LOCK) && !defined(_WIN32)
#include <pthread.h>
#endif
#if defined(FREE_SYSTEM_HEAP) && !defined(_WIN32)
#include <sys/mman.h>
#endif
#if defined(FREE_THREAD_ALLOCATES) && !defined(_WIN32)
#include <pthread.h>
#include <time.h>
#endif
#if defined(BROKEN_SEEDED_BY_COUNTER) || defined(BROKEN_TIMES_ITSELF)
#include <x86intrin.h>
#endif
#if defined(BROKEN_LOGS_ON_NAN) && !defined(_WIN32)
#include <unistd.h>
#endif

#include "frame/records.h"

// Pin names a report must carry whatever bytes they hold: not UTF-8 (a
// stray continuation byte, a sequence cut short, an overlong form) and a
// control character; the module also writes its input, so that a failure
// names the pin.
#if defined(BROKEN_ODD_NAMES)
#define BROKEN_WRITES_INPUT
#define MINI_PIN_NAME(plain, odd) odd
#else
#define MINI_PIN_NAME(plain, odd) plain
#endif

#if defined(_WIN32)
#include <windows.h>
#define MINI_EXPORT extern "C" __declspec(dllexport)
#else
#define MINI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int32_t kPins = 3;

struct Mini {
    InstanceRecord record;
    HostCallback callback;
    float* in;
    float* out;
    int16_t mode;
    bool opened;
    float gain;
    float last;    // the In sample before this call's first
    float* kept;   // the Out block as it was when the block size last changed
    void* scratch; // made at Open, released at Close
#if defined(BROKEN_SEEDED_BY_COUNTER) || defined(BROKEN_TIMES_ITSELF)
    uint32_t noise;    // the generator's state, seeded from the counter
    uint64_t lastRead; // the counter at the sample before
    uint64_t spent;    // counter ticks between samples, all told
#endif
#if defined(BROKEN_KEEPS_EVENT_RECORD)
    const HostEvent* lastEvent; // "the event we are handling"
#endif
#if defined(BROKEN_KEEPS_DESCRIPTION)
    const PinDescription* output; // "the output's description, to look at later"
#endif
#if defined(BROKEN_ALLOCATES_AFTER_REOPEN)
    bool historyDropped;
#endif
#if defined(FREE_NOISE)
    uint32_t noise; // a generator of its own, seeded anew for every instance
#endif
#if defined(FREE_THREAD_ALLOCATES)
    // A thread of its own from Open to Close, allocating and freeing all
    // the while: the audio path allocates nothing, whatever it does.
    volatile bool stopWorker;
    bool working;
#if defined(_WIN32)
    HANDLE worker;
#else
    pthread_t worker;
#endif
#endif
#if defined(FREE_SYSTEM_HEAP)
    void* heap;    // Windows: a private heap, destroyed whole at Close
    void* reserve; // memory reserved, then committed, and released once at Close
#endif
#if defined(FREE_MANY_PINS)
    float level; // pin 3, a float input left to the default the host stores
    int32_t extra[1200];
#endif
};

#if defined(FREE_MANY_PINS)
constexpr int32_t kDescriptions = kPins + 1 + 1200; // past 1000, which a walk must not take for the end
#else
constexpr int32_t kDescriptions = kPins;
#endif

Mini* fromObject(SEModule_base* object) { return reinterpret_cast<Mini*>(object); }

// A write through a pointer the compiler cannot see is null; a sanitizer
// build lets the write happen, so that it crashes as it does elsewhere.
#if defined(__GNUC__)
__attribute__((no_sanitize("undefined")))
#endif
[[maybe_unused]] void
crash() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

[[maybe_unused]] int ask(Mini* m, HostRequest request, int index, int value, void* ptr, float opt) {
    return m->callback != nullptr ? m->callback(&m->record, toInt(request), index, value, ptr, opt) : 0;
}

#if defined(BROKEN_SHARES_STATE)
int alive = 0; // every instance sees the others
#endif
#if defined(BROKEN_SHARES_RECORD)
InstanceRecord* newest = nullptr; // "the" instance
#endif
#if defined(BROKEN_REWRITES_NAMES)
char outName[8] = "Out"; // renamed when an instance closes
#endif
#if defined(FREE_MATHS_AND_TLS)
thread_local float lastGain = 0.0f; // the compiler's thread-local storage, on the audio path
#endif
#if defined(BROKEN_SHARES_PROCESS_INFO)
ProcessFunctionRecord theProcess; // one for the library, not one per instance
ProcessFunctionInfo processInfo;
#endif
#if defined(BROKEN_SLEEPS) || defined(BROKEN_SLEEPS_LATE)
// Sleeps for no time, which still enters the kernel.
void yieldToOthers() {
#if defined(_WIN32)
    Sleep(0);
#else
    const timespec pause{0, 0};
    nanosleep(&pause, nullptr);
#endif
}
#endif

void SE_CALL process(SEModule_base* object, int offset, int count) {
    Mini* m = fromObject(object);
#if defined(BROKEN_HANGS_ON_ZERO)
    for (volatile unsigned spin = 0; count == 0; spin = spin + 1) {}
#endif
#if defined(BROKEN_REQUEST_OPT)
    ask(m, HostRequest::GetSampleClock, 0, 0, nullptr, 0.5f);
#endif
#if defined(BROKEN_SHARES_RECORD)
    if (m->callback != nullptr) m->callback(newest, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
#endif
#if defined(BROKEN_CHANGES_FP_STATE)
    // Flush-to-zero and denormals-are-zero, set for speed and never undone.
    uint32_t csr = 0;
    asm volatile("stmxcsr %0" : "=m"(csr));
    csr |= 0x8040u;
    asm volatile("ldmxcsr %0" : : "m"(csr));
#endif
    if (m->in == nullptr || m->out == nullptr) return;
#if defined(BROKEN_KEEPS_DESCRIPTION)
    if (m->output != nullptr) {
        const volatile int32_t direction = m->output->direction; // still the output's, surely
        (void)direction;
    }
#endif
#if defined(BROKEN_KEEPS_EVENT_RECORD)
    if (m->lastEvent != nullptr) {
        const volatile int32_t status = m->lastEvent->value; // still the last event's, surely
        (void)status;
    }
#endif
#if defined(BROKEN_REPORTS_FLOAT_CLOCK)
    // The time line kept in float: past 2^24 an odd clock rounds to its even neighbour.
    if (count > 0) {
        const float now = static_cast<float>(ask(m, HostRequest::GetSampleClock, 0, 0, nullptr, 0.0f));
        ask(m, HostRequest::SetPinStatus, 1, toInt(PinStatus::Streaming),
            reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(now))), 0.0f);
    }
#endif
#if defined(BROKEN_LOGS_ON_NAN)
    // Once, on the audio path: is there a log to warn the user in?
    static bool looked = false;
    for (int i = offset; i < offset + count && !looked; ++i)
        if (std::isnan(m->in[i])) {
#if defined(_WIN32)
            GetFileAttributesA("mini.log");
#else
            access("mini.log", F_OK);
#endif
            looked = true;
        }
#endif
#if defined(BROKEN_REWRITES_RECORD)
    m->record.reserved32[0] = count; // a spare word for the last count
#endif
#if defined(FREE_REPORTS_AN_INPUT)
    // "In was read": reported as if it were an output, once a block.
    if (offset == 0 && count > 0)
        ask(m, HostRequest::SetPinStatus, 0, toInt(PinStatus::Changed),
            reinterpret_cast<void*>(ask(m, HostRequest::GetSampleClock, 0, 0, nullptr, 0.0f)), 0.0f);
#endif
#if defined(FREE_REPORTS_EVERY_CALL)
    // Out is reported in every call, at its first sample: a cut block reports it more often.
    if (count > 0) {
        const int clock = ask(m, HostRequest::GetSampleClock, 0, 0, nullptr, 0.0f);
        ask(m, HostRequest::SetPinStatus, 1, toInt(PinStatus::Streaming), reinterpret_cast<void*>(clock), 0.0f);
    }
#endif
#if defined(BROKEN_REPORTS_NEXT_SAMPLE)
    // "Out changes from the sample after the edge on": the clock one past an
    // edge on the call's last sample lies in the next call.
    for (int i = offset; i < offset + count; ++i) {
        const float previous = i == offset ? m->last : m->in[i - 1];
        if (previous <= 0.5f && m->in[i] > 0.5f) {
            const int clock = ask(m, HostRequest::GetSampleClock, 0, 0, nullptr, 0.0f) + (i - offset) + 1;
            ask(m, HostRequest::SetPinStatus, 1, toInt(PinStatus::Changed), reinterpret_cast<void*>(clock), 0.0f);
        }
    }
#endif
    if (count > 0) m->last = m->in[offset + count - 1];
#if defined(BROKEN_JITTERS_REPORTS)
    // Not a fault: Out is reported once a block, at a sample of the first call
    // drawn from a sequence all instances share, so no two runs agree.
    if (offset == 0 && count > 0) {
        static unsigned draws = 0;
        const int clock = ask(m, HostRequest::GetSampleClock, 0, 0, nullptr, 0.0f) + static_cast<int>(++draws % count);
        ask(m, HostRequest::SetPinStatus, 1, toInt(PinStatus::Changed), reinterpret_cast<void*>(clock), 0.0f);
    }
#endif
#if defined(BROKEN_NAN_ABOVE_192K)
    // A filter designed for rates up to 192 kHz: above them its coefficient has no real value.
    m->gain = 0.5f + 0.0f * std::sqrt(1.0f - m->record.sampleRate / 192000.0f);
#endif
#if defined(BROKEN_KEEPS_OLD_BLOCK)
    float* const out = m->kept;
#else
    float* const out = m->out;
#endif
#if defined(BROKEN_WRITES_PAST_BLOCK)
    const int end = offset + count + 1; // one sample too many
#else
    const int end = offset + count;
#endif
#if defined(BROKEN_TIMES_ITSELF)
    for (int i = offset; i < offset + count; ++i) {
        const uint64_t now = __rdtsc();
        m->spent += now - m->lastRead;
        m->lastRead = now;
    }
#endif
#if defined(BROKEN_READS_AHEAD)
    // Each sample smoothed with the next, inside the block.
    for (int i = offset; i < end; ++i)
        out[i] = 0.5f * (m->in[i] + m->in[i + 1 < m->record.blockSize ? i + 1 : i]) * m->gain;
#elif defined(BROKEN_IGNORES_OFFSET)
    for (int i = 0; i < count; ++i) out[i] = m->in[offset + i] * m->gain; // as if every call began a block
#elif defined(FREE_MANY_PINS)
    for (int i = offset; i < end; ++i) out[i] = m->in[i] * m->gain * m->level * static_cast<float>(m->extra[0] / 3);
#else
    for (int i = offset; i < end; ++i) out[i] = m->in[i] * m->gain;
#endif
#if defined(BROKEN_SEEDED_BY_COUNTER)
    // A little noise on every sample written, the same for the same seed
    // however the block is cut.
    for (int i = offset; i < end; ++i) {
        m->noise ^= m->noise << 13;
        m->noise ^= m->noise >> 17;
        m->noise ^= m->noise << 5;
        out[i] += static_cast<float>(m->noise >> 24) * (1.0f / 65536.0f);
    }
#endif
#if defined(FREE_NOISE)
    for (int i = offset; i < end; ++i) {
        m->noise = m->noise * 1664525u + 1013904223u;
        out[i] += static_cast<float>(m->noise >> 8) * (1.0f / 16777216.0f) * 0.001f; // dither
    }
#endif
#if defined(FREE_ULP_AT_CUTS)
    // A sample a call starts on, when the host cut the block there, one ulp
    // off, as a value kept in an x87 register and rounded at the call's end.
    if (offset != 0 && count > 0) out[offset] = std::nextafter(out[offset], 1.0f);
#endif
#if defined(FREE_MATHS_AND_TLS)
    // The C runtime's maths, which on Windows are imports of its DLL; none enters the kernel.
    lastGain = m->gain;
    for (int i = offset; i < end; ++i) {
        const volatile double x = std::tanh(0.0 * m->in[i]) + std::cbrt(0.0) + std::exp2(0.0) - 1.0;
        out[i] += static_cast<float>(x) * lastGain;
    }
#endif
#if defined(BROKEN_ROUNDS_TO_FOUR)
    // Whole groups of four from the block's start: the last one padded with zeros.
    for (int i = end; i < ((end + 3) & ~3); ++i) out[i] = 0.0f;
#endif
#if defined(BROKEN_WRITES_INPUT)
    for (int i = offset; i < offset + count; ++i) m->in[i] = 0.0f; // "consumed"
#endif
#if defined(BROKEN_SLEEPS)
    yieldToOthers(); // gives the other threads a moment, on every call
#endif
#if defined(BROKEN_TAKES_LOCK)
    // Guards the gain against a user interface thread that never comes.
#if defined(_WIN32)
    static CRITICAL_SECTION guard;
    static bool made = false;
    if (!made) {
        InitializeCriticalSection(&guard);
        made = true;
    }
    EnterCriticalSection(&guard);
    LeaveCriticalSection(&guard);
#else
    static pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&guard);
    pthread_mutex_unlock(&guard);
#endif
#endif
#if defined(BROKEN_SLEEPS_LATE)
    // Lets a meter thread catch up now and then.
    static unsigned slept = 0;
    if (++slept % 5000 == 0) yieldToOthers();
#endif
#if defined(BROKEN_ALLOCATES_LATE)
    // A statistics record, made now and then to be passed on.
    static unsigned calls = 0;
    if (++calls % 5000 == 0) {
        void* (*volatile allocate)(size_t) = &std::malloc;
        std::free(allocate(64));
    }
#endif
#if defined(BROKEN_ALLOCATES_AFTER_REOPEN)
    // A second Open dropped the history; the first block after it makes a new one.
    if (m->historyDropped) {
        m->historyDropped = false;
        void* (*volatile allocate)(size_t) = &std::malloc;
        std::free(allocate(256));
    }
#endif
#if defined(BROKEN_ALLOCATES)
    // Through a volatile pointer, so that the compiler cannot drop the pair.
    void* (*volatile allocate)(size_t) = &std::malloc;
    std::free(allocate(64));
#endif
}

[[maybe_unused]] void SE_CALL otherProcess(SEModule_base* object, int offset, int count) {
    process(object, offset, count);
}

} // namespace

#if defined(BROKEN_NEEDS_ALIGNED_STACK)
// The process entry keeps an SSE scratch value in a stack slot with an
// aligned store, as code built for a 16-byte aligned stack does: it faults
// when the caller keeps only the 4 bytes a 32-bit Windows host promises.
#if defined(_WIN32)
#define MINI_HIDDEN
#else
#define MINI_HIDDEN __attribute__((visibility("hidden"))) // reached by a plain jump, not through the PLT
#endif
extern "C" MINI_HIDDEN void SE_CALL miniProcessBody(SEModule_base* object, int offset, int count) {
    process(object, offset, count);
}
extern "C" void SE_CALL miniAlignedProcess(SEModule_base* object, int offset, int count);
#if defined(_WIN32)
#define MINI_SYMBOL(name) "_" #name
#else
#define MINI_SYMBOL(name) #name
#endif
asm(".text\n"
    ".globl " MINI_SYMBOL(miniAlignedProcess) "\n" MINI_SYMBOL(
        miniAlignedProcess) ":\n"
                            "    xorps %xmm0, %xmm0\n"
                            "    movaps %xmm0, -28(%esp)\n" // 16-byte aligned when the call was made on an aligned
                                                            // stack
                            "    jmp " MINI_SYMBOL(miniProcessBody) "\n");
#endif

namespace {

void SE_CALL event(SEModule_base* object, HostEvent* e) {
    Mini* m = fromObject(object);
    (void)m;
#if defined(BROKEN_CHANGES_PRECISION)
    if (e->type == toInt(HostEventType::ShortEvent)) {
        // Single precision for a faster division, set and never undone.
        uint16_t control = 0;
        asm volatile("fnstcw %0" : "=m"(control));
        control &= ~0x300u;
        asm volatile("fldcw %0" : : "m"(control));
    }
#endif
#if defined(BROKEN_LEAVES_X87_VALUE)
    // A float routine whose result is never popped off the x87 stack.
    if (e->type == toInt(HostEventType::ShortEvent) && e->value == 0x1234) asm volatile("fld1");
#endif
#if defined(BROKEN_KEEPS_EVENT_RECORD)
    m->lastEvent = e;
#endif
    if (e->type != toInt(HostEventType::PinStatusChange)) return;
#if defined(BROKEN_CRASHES_IN_EVENT)
    if (e->extra == 1) crash(); // nobody sends events to an output, surely
#endif
#if defined(BROKEN_EVENT_WRITES_PAST_BLOCK)
    if (e->value > toInt(PinStatus::Streaming) && m->out != nullptr) m->out[m->record.blockSize] = 1.0f;
#endif
#if defined(BROKEN_REPORTS_FOREIGN_PIN)
    // A new mode, so the output changes: the index counts from 1, as the labels do.
    if (e->extra == 2)
        ask(m, HostRequest::SetPinStatus, kPins, toInt(PinStatus::Changed), reinterpret_cast<void*>(e->clock), 0.0f);
#endif
#if defined(BROKEN_WRITES_CHOICE)
    if (e->extra == 2 && e->value == toInt(PinStatus::Changed)) m->mode = 0; // the change is taken: back to Soft
#endif
#if defined(BROKEN_SWAPS_PROCESS)
    if (e->extra == 2) m->record.process = m->record.process == &process ? &otherProcess : &process; // untold
#endif
#if defined(BROKEN_ASKS_WITH_DIRECTION_SET)
    if (e->extra == 0) {
        // A backwards copy with rep movs, and a question asked before the flag is cleared.
        asm volatile("std" ::: "cc");
        ask(m, HostRequest::GetSampleClock, 0, 0, nullptr, 0.0f);
        asm volatile("cld" ::: "cc");
    }
#endif
}

#if defined(FREE_SYSTEM_HEAP)
// Memory through the system's own interfaces: on Windows a private heap
// whose blocks are never freed one by one, as the heap is destroyed whole,
// and a reservation committed in two steps and released once; on Linux
// pages mapped and unmapped.
void systemHeapOpen(Mini* m) {
#if defined(_WIN32)
    m->heap = HeapCreate(0, 0, 0);
    for (int i = 0; i < 4; ++i) HeapAlloc(m->heap, 0, 256);
    m->reserve = VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE, PAGE_NOACCESS);
    VirtualAlloc(m->reserve, 4096, MEM_COMMIT, PAGE_READWRITE);
    VirtualAlloc(static_cast<char*>(m->reserve) + 65536, 4096, MEM_COMMIT, PAGE_READWRITE);
#else
    m->heap = mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m->reserve = nullptr;
#endif
}
void systemHeapClose(Mini* m) {
#if defined(_WIN32)
    HeapDestroy(m->heap);
    VirtualFree(m->reserve, 0, MEM_RELEASE);
#else
    munmap(m->heap, 1 << 16);
#endif
    m->heap = nullptr;
}
#endif

bool describe(int index, PinDescription* d, Mini* m) {
#if defined(BROKEN_KEEPS_DESCRIPTION)
    if (index == 1 && m->output == nullptr) m->output = d; // from the host's first walk
#endif
#if defined(BROKEN_DESCRIBES_MINUS_ONE)
    if (index == -1) index = 0;
#endif
#if defined(BROKEN_CLEARS_DESCRIPTION)
    if (index >= 0 && index < kPins) std::memset(d, 0, sizeof *d); // a fresh start, reserved word and all
#endif
    switch (index) {
    case 0:
        d->variable = &m->in;
        d->direction = toInt(PinDirection::In);
        d->datatype = toInt(PinDatatype::Audio);
        d->name = MINI_PIN_NAME("In", "In\x80\xe2\x82 \xc0\xaf\x01<&>");
        d->defaultText = "0";
        return true;
    case 1:
        d->variable = &m->out;
        d->direction = toInt(PinDirection::Out);
        d->datatype = toInt(PinDatatype::Audio);
#if defined(BROKEN_REWRITES_NAMES)
        d->name = outName;
#else
        d->name = MINI_PIN_NAME("Out", "Out\xff\x1b[0m");
#endif
        return true;
    case 2:
        d->variable = &m->mode;
        d->direction = toInt(PinDirection::In);
        d->datatype = toInt(PinDatatype::Choice);
        d->name = "Mode";
        d->defaultText = "0";
        d->listText = "Soft,Hard";
        return true;
#if defined(FREE_MANY_PINS)
    case 3:
        d->variable = &m->level;
        d->direction = toInt(PinDirection::In);
        d->datatype = toInt(PinDatatype::Float);
        d->name = "Level";
        d->defaultText = "1";
        return true;
    default:
        if (index < kPins + 1 || index >= kDescriptions) return false;
        d->variable = &m->extra[index - kPins - 1];
        d->direction = toInt(PinDirection::In);
        d->datatype = toInt(PinDatatype::Int);
        d->name = "Extra"; // every one of them
        d->defaultText = "3";
        return true;
#endif
    }
    return false;
}

#if defined(FREE_THREAD_ALLOCATES)
// Allocates, and takes and gives back a lock, every tenth of a millisecond
// or so (a millisecond on Windows, whose sleeps are no shorter): often
// enough that the calls meet it, and not so busy that 24 instances starve
// two cores. What its own thread does is not the audio path's.
void workerLoop(Mini* m) {
#if defined(_WIN32)
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
#else
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#endif
    while (!m->stopWorker) {
        void* volatile block = std::malloc(64);
        std::free(block);
#if defined(_WIN32)
        EnterCriticalSection(&lock);
        LeaveCriticalSection(&lock);
        Sleep(1);
#else
        pthread_mutex_lock(&lock);
        pthread_mutex_unlock(&lock);
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
#endif
    }
#if defined(_WIN32)
    DeleteCriticalSection(&lock);
#endif
}
#if defined(_WIN32)
DWORD WINAPI workerEntry(void* m) {
    workerLoop(static_cast<Mini*>(m));
    return 0;
}
#else
void* workerEntry(void* m) {
    workerLoop(static_cast<Mini*>(m));
    return nullptr;
}
#endif
void startWorker(Mini* m) {
    if (m->working) return;
    m->stopWorker = false;
#if defined(_WIN32)
    m->worker = CreateThread(nullptr, 0, &workerEntry, m, 0, nullptr);
    m->working = m->worker != nullptr;
#else
    m->working = pthread_create(&m->worker, nullptr, &workerEntry, m) == 0;
#endif
}
void stopWorker(Mini* m) {
    if (!m->working) return;
    m->stopWorker = true;
#if defined(_WIN32)
    WaitForSingleObject(m->worker, INFINITE);
    CloseHandle(m->worker);
#else
    pthread_join(m->worker, nullptr);
#endif
    m->working = false;
}
#endif

int SE_CALL dispatch(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt) {
    Mini* m = fromObject(record->object);
    switch (opcode) {
    case toInt(DispatchOpcode::Open):
#if defined(BROKEN_ALLOCATES_AFTER_REOPEN)
        m->historyDropped = m->opened;
#endif
        m->opened = true;
        m->gain = 0.5f;
        m->kept = m->out;
#if defined(FREE_SYSTEM_HEAP)
        if (m->heap == nullptr) systemHeapOpen(m);
#endif
#if defined(FREE_THREAD_ALLOCATES)
        startWorker(m);
#endif
#if defined(BROKEN_LEAKS_ON_REOPEN)
        m->scratch = std::malloc(16); // a second Open makes another; Close releases the last
#endif
#if defined(BROKEN_SHARES_STATE)
        if (alive > 16) m->gain = 0.25f; // a crowded host gets a quieter module
#endif
#if defined(BROKEN_LEAKS)
        {
            static void* volatile scratch;
            scratch = std::malloc(16); // meant for Close, never freed
        }
#endif
        return 0;
    case toInt(DispatchOpcode::Close): {
#if defined(BROKEN_CRASHES_IN_CLOSE)
        crash();
#endif
#if defined(BROKEN_SHARES_STATE)
        --alive;
#endif
        const bool opened = m->opened;
#if defined(FREE_SYSTEM_HEAP)
        if (m->heap != nullptr) systemHeapClose(m);
#endif
#if defined(FREE_THREAD_ALLOCATES)
        stopWorker(m);
#endif
        std::free(m->scratch);
        delete m;
#if defined(BROKEN_REWRITES_NAMES)
        std::strcpy(outName, "Gone");
#endif
#if defined(BROKEN_CLOSE_UNOPENED_ZERO)
        return opened ? 1 : 0;
#else
        (void)opened;
        return 1;
#endif
    }
    case toInt(DispatchOpcode::SetSampleRate): record->sampleRate = opt;
#if defined(BROKEN_ASKS_BEFORE_OPEN)
        ask(m, HostRequest::GetSampleClock, 0, 0, nullptr, 0.0f); // the phase starts where the clock stands
#endif
        return 0;
    case toInt(DispatchOpcode::SetBlockSize):
#if defined(BROKEN_KEEPS_OLD_BLOCK)
        if (value != record->blockSize) m->kept = m->out; // the same size: the same blocks, surely
#else
        m->kept = m->out;
#endif
        record->blockSize = value;
        return 0;
    case toInt(DispatchOpcode::DescribePin): return describe(index, static_cast<PinDescription*>(ptr), m) ? 1 : 0;
#if defined(BROKEN_SHARES_PROCESS_INFO)
    case toInt(DispatchOpcode::GetProcessFunctionInfo):
        theProcess.function = record->process; // the latest instance's, for every instance
        processInfo = {1, static_cast<int32_t>(sizeof(ProcessFunctionRecord)), &theProcess, 0};
        return static_cast<int>(reinterpret_cast<intptr_t>(&processInfo));
#endif
    }
#if defined(BROKEN_UNKNOWN_OPCODE)
    if (opcode == 99) return 1;
#endif
#if defined(BROKEN_ANSWERS_NOTIFY)
    if (opcode == toInt(DispatchOpcode::NotifyValue)) return 1; // "taken"
#endif
    return 0;
}

} // namespace

#if defined(BROKEN_SETS_FTZ_AT_LOAD)
// Start-up code as fast maths brings it: flush-to-zero and
// denormals-are-zero for the whole thread, as the library loads.
void setFlushToZero() {
    uint32_t csr = 0;
    asm volatile("stmxcsr %0" : "=m"(csr));
    csr |= 0x8040u;
    asm volatile("ldmxcsr %0" : : "m"(csr));
}
#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) setFlushToZero();
    return TRUE;
}
#else
__attribute__((constructor)) static void flushToZeroOnLoad() { setFlushToZero(); }
#endif
#endif

#if defined(BROKEN_CRASHES_IN_LOAD)
#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) crash();
    return TRUE;
}
#else
__attribute__((constructor)) static void crashOnLoad() { crash(); }
#endif
#endif

MINI_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info) {
#if defined(BROKEN_CRASHES_IN_PROPERTIES)
    crash();
#endif
#if !defined(BROKEN_ANSWERS_INDEX_ONE)
    if (index != 0) return 0;
#else
    (void)index; // every index names the module
#endif
#if defined(BROKEN_EMPTY_IDENTIFIER)
    info->identifier = "";
#else
    info->identifier = "test:Mini";
#endif
    info->name = "Mini";
    info->about = "";
    info->flags = 0;
    info->version = 1;
    return 1;
}

#if !defined(BROKEN_MISSING_EXPORT)
MINI_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData) {
    if (index != 0 || type != 1) return nullptr;
#if defined(FREE_NEEDS_CALLBACK)
    if (callback == nullptr) return nullptr; // no host to answer: no instance
#endif
#if defined(BROKEN_CRASHES_IN_MAKE)
    crash();
#endif
#if defined(BROKEN_HANGS_IN_MAKE)
    for (volatile unsigned spin = 0;; spin = spin + 1) {}
#endif
    Mini* m = new (std::nothrow) Mini();
    if (m == nullptr) return nullptr;
#if defined(BROKEN_WRONG_MAGIC)
    m->record.magic = 0x12345678u;
#else
    m->record.magic = kInstanceMagic;
#endif
    m->record.version = kInstanceRecordVersion;
    m->record.hostData = hostData;
    m->record.object = reinterpret_cast<SEModule_base*>(m);
    m->record.dispatch = &dispatch;
#if defined(BROKEN_NEEDS_ALIGNED_STACK)
    m->record.process = &miniAlignedProcess;
#else
    m->record.process = &process;
#endif
    m->record.event = &event;
    m->record.sampleRate = 44100.0f;
    m->record.blockSize = 1024;
    m->callback = callback;
    m->gain = 0.5f;
#if defined(BROKEN_SEEDED_BY_COUNTER)
    m->noise = static_cast<uint32_t>(__rdtsc()) | 1u;
#endif
#if defined(BROKEN_TIMES_ITSELF)
    m->lastRead = __rdtsc();
#endif
#if defined(FREE_MANY_PINS)
    m->level = std::nanf(""); // the host stores the default before Open
#endif
#if defined(FREE_NOISE)
    static uint32_t instancesMade = 0;
    m->noise = ++instancesMade * 2654435761u;
#endif
#if defined(BROKEN_SHARES_STATE)
    ++alive;
#endif
#if defined(BROKEN_SHARES_RECORD)
    newest = &m->record;
#endif
#if defined(BROKEN_ASKS_IN_MAKE)
    ask(m, HostRequest::GetSampleClock, 0, 0, nullptr, 0.0f); // where does the clock stand?
#endif
    return &m->record;
}
#endif
