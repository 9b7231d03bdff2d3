#include "validate_syscalls.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <thread>

#include "validate_drive.h"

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

namespace {

// What the SIGSYS handler saw: the first system call made while a call ran.
std::atomic<int32_t> inCall{0};
std::atomic<int32_t> firstCall{-1};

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
        {SYS_read, "read"},         {SYS_write, "write"},       {SYS_open, "open"},
        {SYS_close, "close"},       {SYS_openat, "openat"},     {SYS_nanosleep, "nanosleep"},
        {SYS_clock_nanosleep, "clock_nanosleep"},               {SYS_futex, "futex"},
        {SYS_mmap2, "mmap2"},       {SYS_munmap, "munmap"},     {SYS_brk, "brk"},
        {SYS_mprotect, "mprotect"}, {SYS_getpid, "getpid"},     {SYS_gettid, "gettid"},
        {SYS_sched_yield, "sched_yield"},                       {SYS_clock_gettime, "clock_gettime"},
        {SYS_gettimeofday, "gettimeofday"},                     {SYS_ioctl, "ioctl"},
        {SYS_writev, "writev"},     {SYS_madvise, "madvise"},   {SYS_rt_sigprocmask, "rt_sigprocmask"},
#if defined(SYS_clock_nanosleep_time64)
        {SYS_clock_nanosleep_time64, "clock_nanosleep_time64"}, {SYS_futex_time64, "futex_time64"},
        {SYS_clock_gettime64, "clock_gettime64"},
#endif
    };
    for (const Named& n : names)
        if (n.nr == nr) return n.name;
    return nullptr;
}

// A thread that runs one job at a time, handed over and waited for by
// spinning, so that neither side makes a system call for it.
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
            state_.store(kQuit);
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
        state_.store(kJob);
        while (state_.load() != kIdle) pause();
    }

private:
    enum State : int32_t { kStarting, kIdle, kJob, kQuit, kFailed };
    static void pause() { asm volatile("pause"); }

    void serve() {
        const uintptr_t from = reinterpret_cast<uintptr_t>(&modhostFencedExit);
        const uintptr_t to = reinterpret_cast<uintptr_t>(&modhostFencedExitEndAddress);
        sock_filter filter[] = {
            // The exit stub may make its one call.
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(from), 0, 2),
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(to), 1, 0),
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
        for (;;) {
            const int32_t s = state_.load();
            if (s == kQuit) modhostFencedExit(); // does not return
            if (s != kJob) {
                pause();
                continue;
            }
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

void checkNoSystemCalls(CheckContext& ctx) {
    ctx.drawsFromSeed();
    host::Host h(ctx.library(), ctx.options());
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    runBlocks(h, stimulus, n, 2); // anything done once, on the first blocks
    const std::vector<int32_t> choices = inputChoices(h);
    h.trace().setEnabled(false);
    FencedThread fence;
    if (!fence.fenced()) throw CheckSkipped{"the system refused the check's seccomp filter"};
    firstCall.store(-1);
    std::string call;
    int32_t calls = 0;
    for (int b = 0; b < 200 && firstCall.load() < 0; ++b) {
        stimulus.fill(h, n++);
        for (int32_t at = 0; at < h.blockSize() && firstCall.load() < 0 && !h.sleeping();) {
            const int32_t count = std::min(h.blockSize() - at, ctx.draw(1, 90));
            auto job = [&] { h.process(at, count); };
            fence.run(job);
            ++calls;
            call = ctx.lastCall();
            at += count;
        }
        h.nextBlock();
        if (firstCall.load() >= 0) break;
        const int32_t pin = b % 4 == 0 && !choices.empty() ? choices[static_cast<size_t>(b / 4) % choices.size()]
                                                           : stimulus.inputs()[static_cast<size_t>(b) % stimulus.inputs().size()];
        if (h.pin(pin).datatype == toInt(PinDatatype::Choice))
            h.setChoice(pin, static_cast<int16_t>(b % static_cast<int32_t>(h.pin(pin).labels.size())));
        const int32_t status = kStatuses[b % 3];
        auto job = [&] { h.sendStatus(pin, status); };
        fence.run(job);
        call = ctx.lastCall();
    }
    h.trace().setEnabled(true);
    const int32_t nr = firstCall.load();
    if (nr < 0) return;
    const char* name = systemCallName(nr);
    throw CheckFailed{call + " made system call " + std::to_string(nr) + (name != nullptr ? std::string(" (") + name + ")" : "") +
                      ", after " + std::to_string(calls) + " process calls"};
}

#else

void checkNoSystemCalls(CheckContext&) {
    throw CheckSkipped{"this build has no system-call filter (Linux's seccomp)"};
}

#endif

} // namespace modhost
