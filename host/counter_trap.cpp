#include "host/counter_trap.h"

#include "host/time_stamp_counter.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstring>
#elif defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#endif

namespace host {

#if defined(__i386__) && (defined(__linux__) || defined(_WIN32))

namespace {

// The Linux system call that switches a thread's counter reads to faulting
// and back: prctl(PR_SET_TSC, PR_TSC_SIGSEGV or PR_TSC_ENABLE).
constexpr int32_t kPrctl = 172;
constexpr int32_t kGetTsc = 25;
constexpr int32_t kSetTsc = 26;
constexpr int32_t kTscEnable = 1;
constexpr int32_t kTscFault = 2;
constexpr uint32_t kTrapFlag = 1u << 8; // EFLAGS.TF: a trap after the next instruction

// On Linux the trap stays on after a call, until code of the thread reads the
// counter between calls or the host is done: a switch costs a system call,
// which a render of a thousand calls a second would pay twice per call. Wine
// reads the clock in code of its own that a fault must not reach, so there
// the trap is on for the calls alone.
#if defined(_WIN32)
constexpr bool kKeptBetweenCalls = false;
#else
constexpr bool kKeptBetweenCalls = true;
#endif

// A Linux system call made directly, as a Windows program under Wine has to.
int32_t directSystemCall(const int32_t* regs) {
    int32_t result;
    asm volatile("pushl %%ebp\n\t"
                 "movl 24(%%eax), %%ebp\n\t"
                 "movl 20(%%eax), %%edi\n\t"
                 "movl 16(%%eax), %%esi\n\t"
                 "movl 12(%%eax), %%edx\n\t"
                 "movl 8(%%eax), %%ecx\n\t"
                 "movl 4(%%eax), %%ebx\n\t"
                 "movl 0(%%eax), %%eax\n\t"
                 "int $0x80\n\t"
                 "popl %%ebp"
                 : "=a"(result)
                 : "a"(regs)
                 : "ebx", "ecx", "edx", "esi", "edi", "memory");
    return result;
}

struct TrapState {
    TimeStampCounter* counter = nullptr; // while a call is served
    CodeRange module;
    bool on = false;       // this thread's counter reads fault
    bool stepping = false; // off for one instruction of code outside the module
    bool paused = false;   // off while the host answers a request (Wine)
    SystemCallPath path = nullptr;
};

int32_t prctl2(TrapState& s, int32_t option, int32_t argument) {
    const int32_t regs[7] = {kPrctl, option, argument, 0, 0, 0, 0};
    return (s.path != nullptr ? s.path : &directSystemCall)(regs);
}

void switchTrap(TrapState& s, bool on) {
    prctl2(s, kSetTsc, on ? kTscFault : kTscEnable);
    s.on = on;
}

// The length of a counter read at `ip` (rdtsc 0F 31, rdtscp 0F 01 F9), or 0.
// The bytes are those of the instruction that faulted, so they can be read.
int counterReadAt(const unsigned char* ip) {
    if (ip[0] != 0x0F) return 0;
    if (ip[1] == 0x31) return 2;
    return ip[1] == 0x01 && ip[2] == 0xF9 ? 3 : 0;
}

// The registers a counter read writes, and those the handler moves on.
struct Registers {
    uint32_t eip, eax, ecx, edx, eflags;
};

// A faulting counter read: served, or let through; false for any other fault.
bool onCounterFault(TrapState& s, Registers& r) {
    const int length = counterReadAt(reinterpret_cast<const unsigned char*>(r.eip));
    if (length == 0) return false;
    if (!s.on) {
        // A thread started inside a call takes the trap over from the thread
        // that started it, which this one never switched on: off for good.
        switchTrap(s, false);
        return true;
    }
    if (s.counter != nullptr && s.module.holds(r.eip)) {
        const uint64_t value = s.counter->read();
        r.eax = static_cast<uint32_t>(value);
        r.edx = static_cast<uint32_t>(value >> 32);
        if (length == 3) r.ecx = 0; // the processor number rdtscp gives
        r.eip += static_cast<uint32_t>(length);
        return true;
    }
    switchTrap(s, false);
    // Between calls, where the trap was left on: off until the next call.
    if (s.counter == nullptr) return true;
    // The host's code or the system's, in the middle of a call: the real
    // counter, the trap off for this one instruction.
    s.stepping = true;
    r.eflags |= kTrapFlag;
    return true;
}

// The trap after a read let through: the trap on again.
bool onStep(TrapState& s, Registers& r) {
    if (!s.stepping) return false;
    s.stepping = false;
    r.eflags &= ~kTrapFlag;
    switchTrap(s, true);
    return true;
}

} // namespace

#endif

#if defined(__linux__) && defined(__i386__)

namespace {

thread_local TrapState trapState;

TrapState& stateHere() { return trapState; }

struct sigaction previousSegv {};
struct sigaction previousTrap {};
thread_local bool passing = false;

void defaultAction(int signal) {
    struct sigaction d {};
    d.sa_handler = SIG_DFL;
    sigaction(signal, &d, nullptr);
}

// A fault that is not a counter read goes where it went before.
void passOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction p = signal == SIGSEGV ? previousSegv : previousTrap;
    if (passing) {
        // A handler that passes it back to this one: the default, not a loop.
        defaultAction(signal);
        raise(signal);
        return;
    }
    passing = true;
    if ((p.sa_flags & SA_SIGINFO) != 0 && p.sa_sigaction != nullptr) {
        if ((p.sa_flags & SA_RESETHAND) != 0) defaultAction(signal);
        p.sa_sigaction(signal, info, context);
    } else if (p.sa_handler == SIG_IGN && info != nullptr && info->si_code <= 0) {
        // Sent by someone and ignored before: ignored still.
    } else if (p.sa_handler == SIG_DFL || p.sa_handler == SIG_IGN) {
        // What the signal did with no handler: pending until this returns.
        defaultAction(signal);
        raise(signal);
    } else {
        if ((p.sa_flags & SA_RESETHAND) != 0) defaultAction(signal);
        p.sa_handler(signal);
    }
    passing = false;
}

void onSignal(int signal, siginfo_t* info, void* context) {
    greg_t* g = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    Registers r{static_cast<uint32_t>(g[REG_EIP]), static_cast<uint32_t>(g[REG_EAX]), static_cast<uint32_t>(g[REG_ECX]),
                static_cast<uint32_t>(g[REG_EDX]), static_cast<uint32_t>(g[REG_EFL])};
    // A counter read that faults is a general protection fault, which the
    // kernel reports as SI_KERNEL; a page fault never is.
    const bool ours = signal == SIGSEGV
                          ? info != nullptr && info->si_code == SI_KERNEL && onCounterFault(stateHere(), r)
                          : onStep(stateHere(), r);
    if (!ours) {
        passOn(signal, info, context);
        return;
    }
    g[REG_EIP] = static_cast<greg_t>(r.eip);
    g[REG_EAX] = static_cast<greg_t>(r.eax);
    g[REG_ECX] = static_cast<greg_t>(r.ecx);
    g[REG_EDX] = static_cast<greg_t>(r.edx);
    g[REG_EFL] = static_cast<greg_t>(r.eflags);
}

void installOver(int signal, struct sigaction& previous) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &onSignal) return;
    previous = current;
    struct sigaction action {};
    action.sa_sigaction = &onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK; // a stack overflow reaches the handler before too
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// A child of fork() reads the real counter; it has none of its parent's calls.
void afterFork() {
    TrapState& s = stateHere();
    if (s.on) switchTrap(s, false);
    s.counter = nullptr;
    s.stepping = false;
    s.path = nullptr;
}

std::string systemRefusal() {
    int32_t mode = 0;
    const int32_t regs[7] = {kPrctl, kGetTsc, static_cast<int32_t>(reinterpret_cast<intptr_t>(&mode)), 0, 0, 0, 0};
    if (directSystemCall(regs) != 0)
        return "this kernel does not let a program trap the processor's time-stamp counter (prctl PR_SET_TSC)";
    return "";
}

} // namespace

void armCounterTrap() {
    static const bool forks = pthread_atfork(nullptr, nullptr, &afterFork) == 0;
    (void)forks;
    installOver(SIGSEGV, previousSegv);
    installOver(SIGTRAP, previousTrap);
}

CodeRange codeRangeOf(const void* entry) {
    struct Search {
        uintptr_t at;
        CodeRange range;
    } search{reinterpret_cast<uintptr_t>(entry), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            CodeRange code{UINTPTR_MAX, 0};
            bool holds = false;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& h = info->dlpi_phdr[i];
                if (h.p_type != PT_LOAD || (h.p_flags & PF_X) == 0) continue;
                const uintptr_t begin = info->dlpi_addr + h.p_vaddr;
                const uintptr_t end = begin + h.p_memsz;
                if (s->at >= begin && s->at < end) holds = true;
                if (begin < code.begin) code.begin = begin;
                if (end > code.end) code.end = end;
            }
            if (!holds) return 0;
            s->range = code;
            return 1;
        },
        &search);
    return search.range;
}

#elif defined(_WIN32) && defined(__i386__)

namespace {

// The state of each thread that served a counter, where the exception
// handler finds it without allocating: a TLS slot of the system's.
const DWORD stateSlot = TlsAlloc();
thread_local TrapState trapState;

TrapState& stateHere() {
    if (TlsGetValue(stateSlot) != &trapState) TlsSetValue(stateSlot, &trapState);
    return trapState;
}

TrapState* stateOfThread() {
    const DWORD error = GetLastError(); // a module may be about to read it
    auto* s = static_cast<TrapState*>(TlsGetValue(stateSlot));
    SetLastError(error);
    return s;
}

LONG CALLBACK onException(EXCEPTION_POINTERS* e) {
    // A thread that never served a counter has no state; one started inside
    // a call may still have taken the trap over, and is switched off here.
    TrapState unused;
    TrapState* s = stateOfThread();
    if (s == nullptr) s = &unused;
    const EXCEPTION_RECORD& record = *e->ExceptionRecord;
    CONTEXT& c = *e->ContextRecord;
    Registers r{c.Eip, c.Eax, c.Ecx, c.Edx, c.EFlags};
    bool ours = false;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_PRIV_INSTRUCTION) {
        // An instruction that could not be fetched is no counter read, and its bytes cannot be read.
        const bool fetch = record.NumberParameters >= 2 && record.ExceptionInformation[0] == 8;
        ours = !fetch && onCounterFault(*s, r);
    } else if (record.ExceptionCode == EXCEPTION_SINGLE_STEP) {
        ours = onStep(*s, r);
    }
    if (!ours) return EXCEPTION_CONTINUE_SEARCH;
    c.Eip = r.eip;
    c.Eax = r.eax;
    c.Ecx = r.ecx;
    c.Edx = r.edx;
    c.EFlags = r.eflags;
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::string systemRefusal() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto wineVersion = reinterpret_cast<const char* (*)()>(
        reinterpret_cast<void*>(ntdll != nullptr ? GetProcAddress(ntdll, "wine_get_version") : nullptr));
    if (wineVersion == nullptr || stateSlot == TLS_OUT_OF_INDEXES)
        return "Windows has no way for a program to trap the processor's time-stamp counter";
    // Wine passes a Linux system call made directly on to the kernel; on
    // another system it would be something else.
    using HostVersion = void (*)(const char**, const char**);
    const auto hostVersion =
        reinterpret_cast<HostVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version")));
    const char* system = nullptr;
    const char* release = nullptr;
    if (hostVersion != nullptr) hostVersion(&system, &release);
    if (system == nullptr || std::strcmp(system, "Linux") != 0)
        return std::string("Wine runs on ") + (system != nullptr ? system : "a system it does not name") +
               ", not Linux, whose call to trap the processor's time-stamp counter this host makes";
    int32_t mode = 0;
    const int32_t regs[7] = {kPrctl, kGetTsc, static_cast<int32_t>(reinterpret_cast<intptr_t>(&mode)), 0, 0, 0, 0};
    if (directSystemCall(regs) != 0)
        return "the Linux kernel under Wine does not let a program trap the processor's time-stamp counter";
    return "";
}

} // namespace

void armCounterTrap() {
    static PVOID handler = AddVectoredExceptionHandler(1, &onException);
    (void)handler;
}

CodeRange codeRangeOf(const void* entry) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(entry), &module))
        return {};
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(base);
    return {begin, begin + nt->OptionalHeader.SizeOfImage};
}

#endif

#if defined(__i386__) && (defined(__linux__) || defined(_WIN32))

const std::string& counterTrapRefusal() {
    static const std::string refusal = systemRefusal();
    return refusal;
}

void serveCounter(TimeStampCounter* counter, const CodeRange& module) noexcept {
    TrapState& s = stateHere();
    s.counter = counter;
    s.module = module;
    if (!s.on) switchTrap(s, true);
}

void stopServingCounter() noexcept {
    TrapState& s = stateHere();
    s.counter = nullptr;
    if (s.on && !kKeptBetweenCalls) switchTrap(s, false);
}

void releaseCounterTrap() noexcept {
    TrapState& s = stateHere();
    s.counter = nullptr;
    if (s.on) switchTrap(s, false);
}

void pauseCounterTrap() noexcept {
    if (kKeptBetweenCalls) return;
    TrapState& s = stateHere();
    if (!s.on) return;
    switchTrap(s, false);
    s.paused = true;
}

void resumeCounterTrap() noexcept {
    if (kKeptBetweenCalls) return;
    TrapState& s = stateHere();
    if (!s.paused) return;
    s.paused = false;
    switchTrap(s, true);
}

void setSystemCallPath(SystemCallPath path) noexcept { stateHere().path = path; }

#else

const std::string& counterTrapRefusal() {
    static const std::string refusal = "this build of the host cannot trap the processor's time-stamp counter";
    return refusal;
}
void armCounterTrap() {}
CodeRange codeRangeOf(const void*) { return {}; }
void serveCounter(TimeStampCounter*, const CodeRange&) noexcept {}
void stopServingCounter() noexcept {}
void releaseCounterTrap() noexcept {}
void pauseCounterTrap() noexcept {}
void resumeCounterTrap() noexcept {}
void setSystemCallPath(SystemCallPath) noexcept {}

#endif

} // namespace host
