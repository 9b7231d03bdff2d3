#include "validate/syscalls.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <cstdlib>
#include <atomic>
#include <exception>
#include <thread>

#include "host/counter_trap.h"
#include "validate/long_run.h"

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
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
// one of the two places the filter lets a system call through.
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

// The other place: makes the system call whose number and six arguments
// `regs` holds (EAX, EBX, ECX, EDX, ESI, EDI, EBP, as the i386 kernel takes
// them) and answers what the kernel answered. The SIGSYS handler makes the
// host's own system calls through it, those made between the module's calls.
extern "C" int32_t modhostFencedForward(const int32_t* regs);
asm(".text\n"
    ".globl modhostFencedForward\n"
    "modhostFencedForward:\n"
    "    pushl %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 20(%esp), %eax\n" // regs
    "    movl 4(%eax), %ebx\n"
    "    movl 8(%eax), %ecx\n"
    "    movl 12(%eax), %edx\n"
    "    movl 16(%eax), %esi\n"
    "    movl 20(%eax), %edi\n"
    "    movl 24(%eax), %ebp\n"
    "    movl 0(%eax), %eax\n"
    "    int $0x80\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n"
    ".globl modhostFencedForwardEnd\n"
    "modhostFencedForwardEnd:\n"
    "    ret\n");
extern "C" void modhostFencedForwardEnd();

namespace {

// Set while a call runs, on the thread that makes it: another fenced thread
// of the process (a library's own thread that the host's thread-start hook
// also ran on, as libjack's notification thread) makes its system calls as
// asked meanwhile.
thread_local std::atomic<int32_t> inCall{0};
// What the SIGSYS handler saw: the first system call made while a call ran;
// and the first lock, sleep or file function the program's stand-ins saw.
std::atomic<int32_t> firstCall{-1};
std::atomic<const char*> firstFunction{nullptr};
// Set on the fenced thread: the stand-ins note only its calls, not those
// another thread of the process makes at the same time.
thread_local bool onFencedThread = false;

// The calls with which an allocator gets and gives back memory. Made inside
// a call they are the heap's, which no-allocation judges: a module that
// allocates fails there alone, whether its allocator reuses what it freed
// or maps new memory for every block, as a sanitizer's does.
bool isHeapSystemCall(int32_t nr) {
    switch (nr) {
    case SYS_brk:
    case SYS_mmap2:
    case SYS_munmap:
    case SYS_mremap:
    case SYS_mprotect:
    case SYS_madvise: return true;
    default: return false;
    }
}

// Every system call of the fenced thread comes here. One made while a call
// runs is noted and fails as a call the kernel refused does, but for the
// heap's; one made between calls is the host's own (its allocator, its
// clock). Those are made as they were asked.
void onSystemCall(int, siginfo_t* info, void* context) {
    greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (inCall.load(std::memory_order_relaxed) != 0 && !isHeapSystemCall(info->si_syscall)) {
        int32_t none = -1;
        firstCall.compare_exchange_strong(none, info->si_syscall);
        regs[REG_EAX] = -EPERM;
        return;
    }
    const int32_t call[7] = {info->si_syscall, regs[REG_EBX], regs[REG_ECX], regs[REG_EDX],
                             regs[REG_ESI],    regs[REG_EDI], regs[REG_EBP]};
    regs[REG_EAX] = modhostFencedForward(call);
}

const char* systemCallName(int32_t nr) {
    struct Named {
        int32_t nr;
        const char* name;
    };
    static const Named names[] = {
        {SYS_read, "read"},
        {SYS_access, "access"},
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

// Runs a job, the whole long run, on a thread of its own whose seccomp
// filter sends every system call to the handler above, and waits for it.
// Each call of the run is made on that thread, marked by `inCall`, so
// nothing waits for a hand-over between threads: on a busy machine every
// hand-over could cost a time slice, and thousands of them took the check
// past its time limit.
class FencedThread {
public:
    // False when the system refused the filter; the job has not run then.
    template <class Job>
    bool run(Job& job) {
        struct sigaction action {};
        action.sa_sigaction = &onSystemCall;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        struct sigaction previous {};
        sigaction(SIGSYS, &action, &previous);
        bool fenced = false;
        std::exception_ptr thrown;
        auto guarded = [&] {
            try {
                job();
            } catch (...) {
                thrown = std::current_exception();
            }
        };
        std::thread thread([&] {
            serve(
                fenced, [](void* g) { (*static_cast<decltype(guarded)*>(g))(); }, &guarded);
        });
        thread.join();
        sigaction(SIGSYS, &previous, nullptr);
        if (thrown) std::rethrow_exception(thrown);
        return fenced;
    }

private:
    static void serve(bool& fenced, void (*job)(void*), void* arg) {
        if (!filterThisThread()) return;
        fenced = true;
        job(arg);
        // The thread ends here, with no more of the library's work on the
        // way out, so that the filter is met by nothing it was not meant for.
        modhostFencedExit();
    }

public:
    // The filter on the calling thread, for good.
    static bool filterThisThread() {
        const uintptr_t exitFrom = reinterpret_cast<uintptr_t>(&modhostFencedExit);
        const uintptr_t exitTo = reinterpret_cast<uintptr_t>(&modhostFencedExitEndAddress);
        const uintptr_t forwardFrom = reinterpret_cast<uintptr_t>(&modhostFencedForward);
        const uintptr_t forwardTo = reinterpret_cast<uintptr_t>(&modhostFencedForwardEnd);
        sock_filter filter[] = {
            // The exit stub and the forwarding stub may make their calls.
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(exitFrom), 0, 2),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(exitTo), 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(forwardFrom), 0, 2),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(forwardTo), 1, 0),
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
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return false;
        onFencedThread = true;
        // The host switches its counter trap on and off around each call
        // with a system call of its own: made through the way out the filter
        // lets through, it is never taken for the module's.
        host::setSystemCallPath(&modhostFencedForward);
        return true;
    }
};

} // namespace

void noteStandIn(const char* name) noexcept {
    if (inCall.load(std::memory_order_relaxed) == 0 || !onFencedThread) return;
    const char* none = nullptr;
    firstFunction.compare_exchange_strong(none, name);
}

namespace {

// What the run below asks of the fence on Linux.
struct CallFence {
    const char* refusal() const { return "the system refused the check's seccomp filter"; }
    void arm() {
        firstCall.store(-1);
        firstFunction.store(nullptr);
    }
    bool tripped() const { return firstCall.load() >= 0 || firstFunction.load() != nullptr; }
    // The whole run, on the fenced thread; false when there is none.
    template <class Run>
    bool around(Run& run) {
        return FencedThread().run(run);
    }
    void enter() { inCall.store(1); }
    void leave() { inCall.store(0); }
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

bool fenceCallingThread() noexcept {
    static const bool handled = [] {
        struct sigaction action {};
        action.sa_sigaction = &onSystemCall;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        return sigaction(SIGSYS, &action, nullptr) == 0;
    }();
    return handled && FencedThread::filterThisThread();
}

void enterFencedCall() noexcept { inCall.store(1); }
void leaveFencedCall() noexcept { inCall.store(0); }

void armFence() noexcept {
    firstCall.store(-1);
    firstFunction.store(nullptr);
}

std::string fenceTrip() {
    const CallFence fence;
    return fence.tripped() ? fence.what() : std::string();
}

#elif defined(_WIN32)

} // namespace modhost

#include <windows.h>

#include "host/import_hooks.h"

extern "C" {
// Set while a call into the module runs, on the thread that makes it (its
// thread id, as the thread's TEB holds it at fs:0x24).
int32_t modhostKernelInCall = 0;
uint32_t modhostKernelThread = 0;
// The first system call made inside a call (its number), and the first
// lock, wait or sleep function the DLL imports that a call called (its
// index among the watched imports).
int32_t modhostKernelFirst = -1;
int32_t modhostImportFirst = -1;
// Where ntdll's system-call stubs went on to enter the kernel.
uint32_t modhostKernelDispatcher = 0;
// The numbers of the system calls let through inside a call (see
// kLetThroughSystemCalls).
uint32_t modhostKernelLetThrough[5] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
uint32_t modhostImportOriginals[64];
void modhostKernelEntry();
void modhostImportTail();
}
// Every system-call stub of ntdll is "mov eax, number; mov edx, dispatcher;
// call edx; ret n", under Wine and in 32-bit Windows alike: the stubs' edx
// is pointed here, which notes the first number seen inside a call on the
// watched thread and goes on to the dispatcher with nothing changed.
asm(".text\n"
    ".globl _modhostKernelEntry\n"
    "_modhostKernelEntry:\n"
    "    cmpl $0, _modhostKernelInCall\n"
    "    je 1f\n"
    "    pushl %edx\n"
    "    movl %fs:0x24, %edx\n"
    "    cmpl _modhostKernelThread, %edx\n"
    "    popl %edx\n"
    "    jne 1f\n"
    "    cmpl _modhostKernelLetThrough, %eax\n"
    "    je 1f\n"
    "    cmpl _modhostKernelLetThrough+4, %eax\n"
    "    je 1f\n"
    "    cmpl _modhostKernelLetThrough+8, %eax\n"
    "    je 1f\n"
    "    cmpl _modhostKernelLetThrough+12, %eax\n"
    "    je 1f\n"
    "    cmpl _modhostKernelLetThrough+16, %eax\n"
    "    je 1f\n"
    "    cmpl $-1, _modhostKernelFirst\n"
    "    jne 1f\n"
    "    movl %eax, _modhostKernelFirst\n"
    "1:  jmp *_modhostKernelDispatcher\n");
// The watched imports' shared tail: notes the first called inside a call on
// the watched thread (a module's own thread may take its locks while a call
// runs), then goes on to the function itself. Its index comes in EAX, which
// no 32-bit calling convention passes an argument in.
asm(".text\n"
    ".globl _modhostImportTail\n"
    "_modhostImportTail:\n"
    "    cmpl $0, _modhostKernelInCall\n"
    "    je 1f\n"
    "    pushl %edx\n"
    "    movl %fs:0x24, %edx\n"
    "    cmpl _modhostKernelThread, %edx\n"
    "    popl %edx\n"
    "    jne 1f\n"
    "    cmpl $-1, _modhostImportFirst\n"
    "    jne 1f\n"
    "    movl %eax, _modhostImportFirst\n"
    "1:  jmp *_modhostImportOriginals(,%eax,4)\n");

namespace modhost {

namespace {

// The system calls let through inside a call: those with which the heap
// gets and gives back memory, which are the heap's and no-allocation's to
// judge, and NtContinue, with which an exception handler's return resumes
// the code it stopped (as rt_sigreturn on Linux), so that the host's own
// handler serving a time-stamp counter read is not taken for the module's.
const char* const kLetThroughSystemCalls[5] = {"NtAllocateVirtualMemory", "NtFreeVirtualMemory",
                                               "NtProtectVirtualMemory", "NtQueryVirtualMemory", "NtContinue"};

// ntdll's system-call stubs, each pointed at modhostKernelEntry for as long
// as this lives. A system call made inside a call is what the rule forbids,
// whatever function of whichever library made it; code that never enters the
// kernel (maths, thread-local storage, a critical section taken without
// waiting) is not seen here.
class KernelWatch {
public:
    KernelWatch() {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        if (ntdll == nullptr) return;
        auto* base = reinterpret_cast<unsigned char*>(ntdll);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        if (dir.VirtualAddress == 0) return;
        const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
        const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
        const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            const char* name = reinterpret_cast<const char*>(base + names[i]);
            if (std::strncmp(name, "Nt", 2) != 0) continue; // the Zw names are the same stubs
            unsigned char* stub = base + functions[ordinals[i]];
            if (stub[0] != 0xB8 || stub[5] != 0xBA || stub[10] != 0xFF || stub[11] != 0xD2) continue;
            uint32_t number = 0;
            uint32_t dispatcher = 0;
            std::memcpy(&number, stub + 1, 4);
            std::memcpy(&dispatcher, stub + 6, 4);
            if (modhostKernelDispatcher == 0) modhostKernelDispatcher = dispatcher;
            if (dispatcher != modhostKernelDispatcher) continue; // one dispatcher, or none is watched
            const uint32_t entry = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&modhostKernelEntry));
            if (!writeCode(stub + 6, entry)) continue;
            stubs_.push_back(stub);
            numbers_.push_back(number);
            names_.push_back(name);
            for (size_t k = 0; k < 5; ++k)
                if (std::strcmp(name, kLetThroughSystemCalls[k]) == 0) modhostKernelLetThrough[k] = number;
        }
        FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
    }
    ~KernelWatch() {
        for (unsigned char* stub : stubs_) writeCode(stub + 6, modhostKernelDispatcher);
        FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
    }
    bool watching() const { return !stubs_.empty(); }
    // "NtDelayExecution", or the number.
    std::string name(int32_t number) const {
        for (size_t i = 0; i < numbers_.size(); ++i)
            if (numbers_[i] == static_cast<uint32_t>(number)) return names_[i];
        return "number " + std::to_string(number);
    }

private:
    static bool writeCode(unsigned char* at, uint32_t value) {
        DWORD was = 0;
        if (!VirtualProtect(at, 4, PAGE_EXECUTE_READWRITE, &was)) return false;
        std::memcpy(at, &value, 4);
        DWORD ignored = 0;
        VirtualProtect(at, 4, was, &ignored);
        return true;
    }
    std::vector<unsigned char*> stubs_;
    std::vector<uint32_t> numbers_;
    std::vector<std::string> names_;
};

// The lock, wait and sleep functions of kernel32 a DLL may import: a lock
// taken without waiting enters no kernel, and is named all the same.
const char* const kLockImports[] = {
    "EnterCriticalSection",
    "TryEnterCriticalSection",
    "AcquireSRWLockExclusive",
    "AcquireSRWLockShared",
    "TryAcquireSRWLockExclusive",
    "TryAcquireSRWLockShared",
    "WaitForSingleObject",
    "WaitForSingleObjectEx",
    "WaitForMultipleObjects",
    "WaitForMultipleObjectsEx",
    "Sleep",
    "SleepEx",
    "SwitchToThread",
    "SleepConditionVariableCS",
    "SleepConditionVariableSRW",
    "WaitOnAddress",
};

// The DLL's imports of those functions point, for as long as this lives, at
// stubs of their own that note the first called inside a call.
class LockWatch {
public:
    explicit LockWatch(const host::ModuleLibrary& library) {
        stubs_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, kMaxImports * kStubBytes, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        if (stubs_ == nullptr) return;
        host::forEachImport(library, &LockWatch::visit, this);
        FlushInstructionCache(GetCurrentProcess(), stubs_, kMaxImports * kStubBytes);
    }
    // The stubs stay: a thread of the module's own may have read a slot
    // before it was put back and be on its way through one (a worker that
    // sleeps or takes its lock in a loop, preempted there), and the page is
    // the process's until it ends, as the check's soon does.
    ~LockWatch() {
        for (size_t i = names_.size(); i-- > 0;)
            host::writeImportSlot(slots_[i], reinterpret_cast<void*>(modhostImportOriginals[i]));
    }
    const std::string& name(int32_t i) const { return names_[static_cast<size_t>(i)]; }

private:
    static constexpr size_t kMaxImports = sizeof modhostImportOriginals / sizeof modhostImportOriginals[0];
    static constexpr size_t kStubBytes = 10; // mov eax, index; jmp tail

    static void visit(const char* name, void** slot, void* context) {
        auto* self = static_cast<LockWatch*>(context);
        bool watched = false;
        for (const char* lock : kLockImports) watched = watched || std::strcmp(lock, name) == 0;
        const size_t i = self->names_.size();
        if (!watched || i == kMaxImports) return;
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
    explicit CallFence(const host::ModuleLibrary& library) : locks(library) {}
    KernelWatch kernel;
    LockWatch locks;
    const char* refusal() const { return "ntdll's system-call stubs are not of the form this build can watch"; }
    void arm() {
        modhostKernelFirst = -1;
        modhostImportFirst = -1;
        modhostKernelThread = GetCurrentThreadId();
    }
    bool tripped() const { return modhostKernelFirst >= 0 || modhostImportFirst >= 0; }
    // The whole run, here; false when no stub is watched.
    template <class Run>
    bool around(Run& run) {
        if (!kernel.watching()) return false;
        run();
        return true;
    }
    void enter() { modhostKernelInCall = 1; }
    void leave() { modhostKernelInCall = 0; }
    // "called Sleep, which made system call NtDelayExecution", "made system call NtWriteFile"
    std::string what() const {
        const std::string call =
            modhostKernelFirst >= 0 ? "system call " + kernel.name(modhostKernelFirst) : std::string();
        if (modhostImportFirst >= 0)
            return "called " + locks.name(modhostImportFirst) + (call.empty() ? "" : ", which made " + call);
        return "made " + call;
    }
};

} // namespace

#endif

#if (defined(__linux__) && defined(__i386__)) || defined(_WIN32)

void checkNoSystemCalls(CheckContext& ctx) {
    ctx.drawsFromSeed();
    LongRun run(ctx);
#if defined(_WIN32)
    CallFence fence(ctx.library());
#else
    CallFence fence;
#endif

    // Marks each call for the fence, and notes the call that tripped it.
    class Watch : public LongRunWatch {
    public:
        Watch(CallFence& fence, CheckContext& ctx) : fence_(fence), ctx_(ctx) {}
        void enter() override { fence_.enter(); }
        void leave() override { fence_.leave(); }
        void afterProcess(int32_t calls) override { note(calls); }
        void afterEvents(int32_t calls) override { note(calls); }
        bool seenEnough() const override { return fence_.tripped(); }
        std::string trippedIn;    // the call
        int32_t trippedAfter = 0; // process calls of the run

    private:
        void note(int32_t callsSoFar) {
            if (!trippedIn.empty() || !fence_.tripped()) return;
            trippedIn = ctx_.lastCall();
            trippedAfter = callsSoFar;
        }
        CallFence& fence_;
        CheckContext& ctx_;
    } watch(fence, ctx);
    fence.arm();
    auto longRun = [&] { run.run(watch); };
    if (!fence.around(longRun)) throw CheckSkipped{fence.refusal()};
    if (fence.tripped())
        throw CheckFailed{watch.trippedIn + " " + fence.what() + ", after " + std::to_string(watch.trippedAfter) +
                          " process calls"};
}

#else

void checkNoSystemCalls(CheckContext&) { throw CheckSkipped{"this build has no system-call filter"}; }

#endif

} // namespace modhost
