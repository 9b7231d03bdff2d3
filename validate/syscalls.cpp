#include "validate/syscalls.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <cstdlib>
#include <atomic>
#include <thread>

#include "validate/drive.h"

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

namespace modhost {

#if defined(__linux__) && defined(__i386__)

// The fenced thread's only way out: the exit system call, made from here,
// the one place the filter lets a system call through.
extern "C" void modhostFencedExit();
asm(".text\n"
    ".globl modhostFencedExit\n"
    "modhostFencedExit:\n"
    "    movl $1, %eax\n" // exit: this thread alone
    "    xorl %ebx, %ebx\n"
    "    int $0x80\n"
    "modhostFencedExitEnd:\n"
    "    hlt\n"
    ".globl modhostFencedExitEndAddress\n"
    "modhostFencedExitEndAddress:\n"
    "    ret\n");
extern "C" void modhostFencedExitEndAddress();

// The fenced thread's one other system call: futex(word, FUTEX_WAIT_PRIVATE,
// value), so that it sleeps while it has no job instead of taking a core
// from the program it waits for (on a machine of two cores the spinning
// pair starved each other past the check's time limit). The filter lets it
// through from here alone, as a module's own code never runs here.
extern "C" void modhostFencedWait(volatile int32_t* word, int32_t value);
asm(".text\n"
    ".globl modhostFencedWait\n"
    "modhostFencedWait:\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    movl 12(%esp), %ebx\n" // word
    "    movl $128, %ecx\n"     // FUTEX_WAIT_PRIVATE
    "    movl 16(%esp), %edx\n" // value
    "    xorl %esi, %esi\n"     // no time limit
    "    movl $240, %eax\n"     // futex
    "    int $0x80\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    ret\n"
    ".globl modhostFencedWaitEnd\n"
    "modhostFencedWaitEnd:\n"
    "    ret\n");
extern "C" void modhostFencedWaitEnd();

namespace {

// What the SIGSYS handler saw: the first system call made while a call ran;
// and the first lock, sleep or file function the program's stand-ins saw.
std::atomic<int32_t> inCall{0};
std::atomic<int32_t> firstCall{-1};
std::atomic<const char*> firstFunction{nullptr};

void onSystemCall(int, siginfo_t* info, void* context) {
    if (inCall.load(std::memory_order_relaxed) != 0) {
        int32_t none = -1;
        firstCall.compare_exchange_strong(none, info->si_syscall);
    }
    // The call fails as a call the kernel refused does.
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EAX] = -EPERM;
}

const char* systemCallName(int32_t nr) {
    struct Named {
        int32_t nr;
        const char* name;
    };
    static const Named names[] = {
        {SYS_read, "read"},
        {SYS_write, "write"},
        {SYS_open, "open"},
        {SYS_close, "close"},
        {SYS_openat, "openat"},
        {SYS_nanosleep, "nanosleep"},
        {SYS_clock_nanosleep, "clock_nanosleep"},
        {SYS_futex, "futex"},
        {SYS_mmap2, "mmap2"},
        {SYS_munmap, "munmap"},
        {SYS_brk, "brk"},
        {SYS_mprotect, "mprotect"},
        {SYS_getpid, "getpid"},
        {SYS_gettid, "gettid"},
        {SYS_sched_yield, "sched_yield"},
        {SYS_clock_gettime, "clock_gettime"},
        {SYS_gettimeofday, "gettimeofday"},
        {SYS_ioctl, "ioctl"},
        {SYS_writev, "writev"},
        {SYS_madvise, "madvise"},
        {SYS_rt_sigprocmask, "rt_sigprocmask"},
#if defined(SYS_clock_nanosleep_time64)
        {SYS_clock_nanosleep_time64, "clock_nanosleep_time64"},
        {SYS_futex_time64, "futex_time64"},
        {SYS_clock_gettime64, "clock_gettime64"},
#endif
    };
    for (const Named& n : names)
        if (n.nr == nr) return n.name;
    return nullptr;
}

// A thread that runs one job at a time. A job is handed over and waited
// for by spinning, so that the fenced side makes no system call for it;
// after a while without a job the thread sleeps in modhostFencedWait until
// the next one wakes it, and the waiting side yields its core, so that the
// two never starve each other on a busy machine.
class FencedThread {
public:
    FencedThread() {
        struct sigaction action {};
        action.sa_sigaction = &onSystemCall;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigaction(SIGSYS, &action, &previous_);
        thread_ = std::thread([this] { serve(); });
        while (state_.load() == kStarting) pause();
    }
    ~FencedThread() {
        if (state_.load() == kIdle) {
            setState(kQuit);
            thread_.join();
        } else {
            thread_.join();
        }
        sigaction(SIGSYS, &previous_, nullptr);
    }
    bool fenced() const { return fenced_; }

    template <class Job>
    void run(Job& job) {
        job_ = [](void* j) { (*static_cast<Job*>(j))(); };
        jobArg_ = &job;
        setState(kJob);
        for (int spins = 0; state_.load() != kIdle;) {
            if (++spins < kSpins) pause();
            else sched_yield();
        }
    }

private:
    enum State : int32_t { kStarting, kIdle, kJob, kQuit, kFailed };
    static void pause() { asm volatile("pause"); }
    // Spins before a wait sleeps or yields.
    static constexpr int kSpins = 4000;

    int32_t* stateWord() { return reinterpret_cast<int32_t*>(&state_); }
    // From the side that is not fenced: the new state, and the fenced thread
    // woken if it sleeps.
    void setState(State s) {
        state_.store(s);
        syscall(SYS_futex, stateWord(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    void serve() {
        const uintptr_t from = reinterpret_cast<uintptr_t>(&modhostFencedExit);
        const uintptr_t to = reinterpret_cast<uintptr_t>(&modhostFencedExitEndAddress);
        const uintptr_t waitFrom = reinterpret_cast<uintptr_t>(&modhostFencedWait);
        const uintptr_t waitTo = reinterpret_cast<uintptr_t>(&modhostFencedWaitEnd);
        sock_filter filter[] = {
            // The exit stub and the wait stub may make their one call each.
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(from), 0, 2),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(to), 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(waitFrom), 0, 2),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(waitTo), 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            // Returning from the handler must work; everything else traps.
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sigreturn, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // What a thread sets up once, before the filter: the allocator's
        // arena of this thread, which its first allocation maps. A heap call
        // inside a call is no-allocation's to judge.
        void* (*volatile allocate)(size_t) = &std::malloc; // a pair the compiler cannot drop
        std::free(allocate(64));
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            state_.store(kFailed);
            return;
        }
        fenced_ = true;
        state_.store(kIdle);
        for (int idle = 0;;) {
            const int32_t s = state_.load();
            if (s == kQuit) modhostFencedExit(); // does not return
            if (s != kJob) {
                if (++idle < kSpins) pause();
                else modhostFencedWait(stateWord(), s); // returns at once if the state moved on
                continue;
            }
            idle = 0;
            inCall.store(1);
            job_(jobArg_);
            inCall.store(0);
            state_.store(kIdle);
        }
    }

    std::atomic<int32_t> state_{kStarting};
    bool fenced_ = false;
    void (*job_)(void*) = nullptr;
    void* jobArg_ = nullptr;
    struct sigaction previous_ {};
    std::thread thread_;
};

} // namespace

void noteStandIn(const char* name) noexcept {
    if (inCall.load(std::memory_order_relaxed) == 0) return;
    const char* none = nullptr;
    firstFunction.compare_exchange_strong(none, name);
}

namespace {

// What the run below asks of the fence on Linux.
struct CallFence {
    FencedThread thread;
    bool ready() const { return thread.fenced(); }
    const char* refusal() const { return "the system refused the check's seccomp filter"; }
    void arm() {
        firstCall.store(-1);
        firstFunction.store(nullptr);
    }
    bool tripped() const { return firstCall.load() >= 0 || firstFunction.load() != nullptr; }
    template <class Job>
    void run(Job& job) {
        thread.run(job);
    }
    // "called nanosleep, which made system call 162 (nanosleep)", "called
    // pthread_mutex_lock", "made system call 4 (write)"
    std::string what() const {
        const int32_t nr = firstCall.load();
        const char* name = nr >= 0 ? systemCallName(nr) : nullptr;
        const std::string call = nr < 0 ? std::string()
                                        : "system call " + std::to_string(nr) +
                                              (name != nullptr ? std::string(" (") + name + ")" : std::string());
        if (const char* function = firstFunction.load())
            return std::string("called ") + function + (call.empty() ? "" : ", which made " + call);
        return "made " + call;
    }
};

} // namespace

#elif defined(_WIN32)

} // namespace modhost

#include <windows.h>

#include "host/import_hooks.h"

extern "C" {
// The import stubs' shared tail: notes the first import called while a call
// runs, then goes on to the function itself. Its index comes in EAX, which
// no 32-bit calling convention passes an argument in.
int32_t modhostImportInCall = 0;
int32_t modhostImportFirst = -1;
uint32_t modhostImportOriginals[1024];
void modhostImportTail();
}
asm(".text\n"
    ".globl _modhostImportTail\n"
    "_modhostImportTail:\n"
    "    cmpl $0, _modhostImportInCall\n"
    "    je 1f\n"
    "    cmpl $-1, _modhostImportFirst\n"
    "    jne 1f\n"
    "    movl %eax, _modhostImportFirst\n"
    "1:  jmp *_modhostImportOriginals(,%eax,4)\n");

namespace modhost {

namespace {

// What a module may call on the audio path: memory copies and comparisons,
// math, and the heap functions, which no-allocation judges.
const char* const kPureImports[] = {
    "memcpy",        "memmove",   "memset",      "memcmp",   "memchr",
    "strlen",        "strcmp",    "strncmp",     "abs",      "labs",
    "sin",           "cos",       "tan",         "asin",     "acos",
    "atan",          "atan2",     "sqrt",        "pow",      "exp",
    "log",           "log10",     "fabs",        "floor",    "ceil",
    "fmod",          "modf",      "ldexp",       "frexp",    "sinf",
    "cosf",          "tanf",      "sqrtf",       "powf",     "expf",
    "logf",          "log10f",    "fabsf",       "floorf",   "ceilf",
    "fmodf",         "lrint",     "lrintf",      "round",    "roundf",
    "malloc",        "calloc",    "realloc",     "free",     "_aligned_malloc",
    "_aligned_free", "HeapAlloc", "HeapReAlloc", "HeapFree", "_errno",
};

// Every import of the DLL that the list above does not name points, for as
// long as this lives, at a stub of its own that notes it when a call runs.
class ImportWatch {
public:
    explicit ImportWatch(const host::ModuleLibrary& library) {
        stubs_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, kMaxImports * kStubBytes, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        if (stubs_ == nullptr) return;
        host::forEachImport(library, &ImportWatch::visit, this);
        FlushInstructionCache(GetCurrentProcess(), stubs_, kMaxImports * kStubBytes);
    }
    ~ImportWatch() {
        for (size_t i = names_.size(); i-- > 0;)
            host::writeImportSlot(slots_[i], reinterpret_cast<void*>(modhostImportOriginals[i]));
        if (stubs_ != nullptr) VirtualFree(stubs_, 0, MEM_RELEASE);
    }
    size_t watched() const { return names_.size(); }
    const std::string& name(int32_t i) const { return names_[static_cast<size_t>(i)]; }

private:
    static constexpr size_t kMaxImports = sizeof modhostImportOriginals / sizeof modhostImportOriginals[0];
    static constexpr size_t kStubBytes = 10; // mov eax, index; jmp tail

    static void visit(const char* name, void** slot, void* context) {
        auto* self = static_cast<ImportWatch*>(context);
        for (const char* pure : kPureImports)
            if (std::strcmp(pure, name) == 0) return;
        const size_t i = self->names_.size();
        if (i == kMaxImports) return;
        unsigned char* stub = self->stubs_ + i * kStubBytes;
        const uint32_t index = static_cast<uint32_t>(i);
        const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&modhostImportTail) -
                                                 reinterpret_cast<uintptr_t>(stub + kStubBytes));
        stub[0] = 0xB8;
        std::memcpy(stub + 1, &index, 4);
        stub[5] = 0xE9;
        std::memcpy(stub + 6, &rel, 4);
        modhostImportOriginals[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(*slot));
        if (!host::writeImportSlot(slot, stub)) return;
        self->names_.push_back(name);
        self->slots_.push_back(slot);
    }

    unsigned char* stubs_ = nullptr;
    std::vector<std::string> names_;
    std::vector<void**> slots_;
};

// What the run below asks of the fence on Windows.
struct CallFence {
    explicit CallFence(const host::ModuleLibrary& library) : watch(library) {}
    ImportWatch watch;
    bool ready() const { return watch.watched() > 0; }
    const char* refusal() const { return "the library imports nothing but the functions a call may make"; }
    void arm() { modhostImportFirst = -1; }
    bool tripped() const { return modhostImportFirst >= 0; }
    template <class Job>
    void run(Job& job) {
        modhostImportInCall = 1;
        job();
        modhostImportInCall = 0;
    }
    std::string what() const { return "called " + watch.name(modhostImportFirst); }
};

} // namespace

#endif

#if (defined(__linux__) && defined(__i386__)) || defined(_WIN32)

void checkNoSystemCalls(CheckContext& ctx) {
    ctx.drawsFromSeed();
    host::Host h(ctx.library(), ctx.options());
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    runBlocks(h, stimulus, n, 2); // anything done once, on the first blocks
    const std::vector<int32_t> choices = inputChoices(h);
    h.trace().setEnabled(false);
#if defined(_WIN32)
    CallFence fence(ctx.library());
#else
    CallFence fence;
#endif
    if (!fence.ready()) throw CheckSkipped{fence.refusal()};
    fence.arm();
    std::string call;
    int32_t calls = 0;
    for (int b = 0; b < 200 && !fence.tripped(); ++b) {
        stimulus.fill(h, n++);
        for (int32_t at = 0; at < h.blockSize() && !fence.tripped() && !h.sleeping();) {
            const int32_t count = std::min(h.blockSize() - at, ctx.draw(1, 90));
            auto job = [&] { h.process(at, count); };
            fence.run(job);
            ++calls;
            call = ctx.lastCall();
            at += count;
        }
        h.nextBlock();
        if (fence.tripped()) break;
        const int32_t pin = b % 4 == 0 && !choices.empty()
                                ? choices[static_cast<size_t>(b / 4) % choices.size()]
                                : stimulus.inputs()[static_cast<size_t>(b) % stimulus.inputs().size()];
        if (h.pin(pin).datatype == toInt(PinDatatype::Choice))
            h.setChoice(pin, static_cast<int16_t>(b % static_cast<int32_t>(h.pin(pin).labels.size())));
        const int32_t status = kStatuses[b % 3];
        auto job = [&] { h.sendStatus(pin, status); };
        fence.run(job);
        call = ctx.lastCall();
    }
    h.trace().setEnabled(true);
    if (fence.tripped())
        throw CheckFailed{call + " " + fence.what() + ", after " + std::to_string(calls) + " process calls"};
}

#else

void checkNoSystemCalls(CheckContext&) { throw CheckSkipped{"this build has no system-call filter"}; }

#endif

} // namespace modhost
