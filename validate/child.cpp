/*
 * Runs one check, in this process or in a child process of its own, and turns what it left behind
 * into a CheckRun. A child reports through a CallChannel in memory shared with the validator, so
 * its last call, its verdict and any fault noted stay readable after it dies. The validator resets
 * the channel before the child starts, waits for it up to a timeout, works out how it ended and
 * hands both to judge. On Linux the child is a fork; on Windows it is this program started again,
 * entering at childMain.
 */
#include "validate/child.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include "host/file_paths.h"
#else
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace modhost {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// %g drops trailing zeros: 10.0 gives "10 s" and 2.5 gives "2.5 s".
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

// The leading space lets the result follow straight after the ending or the sentence it completes.
std::string during(const CallChannel& channel) {
    return channel.call[0] != '\0' ? std::string(" in ") + channel.call : std::string(" before its first call");
}

// What the child left in the channel, or what happened to it.
CheckRun judge(const CallChannel& channel, bool timedOut, double timeout, const std::string& ending) {
    // The order of the cases matters: a timeout comes before an ending, and an ending before the
    // verdict. A verdict the child wrote is therefore not taken over if it crashed afterwards, and
    // the run keeps the verdict a new CheckRun starts with.
    CheckRun run;
    run.repeatable = channel.repeatable != 0;
    if (timedOut) {
        run.message = "no answer within " + seconds(timeout) + "; the last call started was " +
                      (channel.call[0] != '\0' ? channel.call : "none");
    } else if (!ending.empty()) {
        // For example, an ending "crashed with SIGILL (illegal instruction)" and a last call
        // "Open" give "crashed with SIGILL (illegal instruction) in Open", followed by the fault
        // and the moved base where the channel holds them.
        run.message = ending + during(channel);
        if (channel.faultAt[0] != '\0') run.message += std::string(", ") + channel.faultAt;
        // A DLL that crashes only where the loader moved it may hold wrong
        // relocations (as one whose thread-local variables a compiler and a
        // linker that disagree on them left as absolute addresses).
        if (channel.movedBase[0] != '\0')
            run.message +=
                std::string("; the library was ") + channel.movedBase + ", so the loader applied its relocations";
    } else if (channel.verdict == static_cast<int32_t>(Verdict::None)) {
        run.message = "the check's process ended without a verdict" + during(channel);
    } else {
        run.verdict = static_cast<Verdict>(channel.verdict);
        run.message = channel.message;
    }
    return run;
}

} // namespace

std::string signalName(int signal) {
    struct Named {
        int signal;
        const char* name;
    };
    static const Named names[] = {
        {SIGSEGV, "SIGSEGV (segmentation fault)"},
        {SIGFPE, "SIGFPE (arithmetic exception)"},
        {SIGILL, "SIGILL (illegal instruction)"},
        {SIGABRT, "SIGABRT (aborted)"},
        {SIGTERM, "SIGTERM (terminated)"},
#if !defined(_WIN32)
        {SIGBUS, "SIGBUS (bus error)"},
        {SIGTRAP, "SIGTRAP (trap)"},
        {SIGKILL, "SIGKILL (killed)"},
        {SIGSYS, "SIGSYS (bad system call)"},
#endif
    };
    for (const Named& n : names)
        if (n.signal == signal) return n.name;
    return "signal " + std::to_string(signal);
}

// Gives the code in hex, with its name when the table has it: 0xC0000094 becomes "0xC0000094
// (EXCEPTION_INT_DIVIDE_BY_ZERO)", and an unlisted code stays bare hex.
std::string exceptionName(uint32_t code) {
    struct Named {
        uint32_t code;
        const char* name;
    };
    static const Named names[] = {
        {0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},      {0xC0000006u, "EXCEPTION_IN_PAGE_ERROR"},
        {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},   {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
        {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"}, {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"},
        {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},    {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},
        {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"}, {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},
        {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},       {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
        {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},    {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
        {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},      {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
        {0xC0000374u, "STATUS_HEAP_CORRUPTION"},          {0xC0000409u, "STATUS_STACK_BUFFER_OVERRUN"},
        {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"}, {0x80000003u, "EXCEPTION_BREAKPOINT"},
        {0x80000004u, "EXCEPTION_SINGLE_STEP"},           {0x40000015u, "STATUS_FATAL_APP_EXIT"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    for (const Named& n : names)
        if (n.code == code) return std::string(hex) + " (" + n.name + ")";
    return hex;
}

// Has neither a timeout nor a crash handler: a check that hangs or crashes takes the caller with
// it. With no ending to pass on, judge can only report the verdict or that there was none.
CheckRun runHere(const Check& check, const std::string& module, uint32_t seed, TraceFile* trace) {
    const Clock::time_point start = Clock::now();
    CallChannel channel;
    resetChannel(channel);
    runCheckHere(check, module, seed, channel, trace != nullptr ? trace->freshArea() : nullptr);
    CheckRun run = judge(channel, false, 0.0, "");
    run.seconds = secondsSince(start);
    return run;
}

#if !defined(_WIN32)

namespace {

// A signal handler is passed no data of its own, so it finds the channel here. Null until
// catchCrashes runs, which happens only in the child.
CallChannel* crashChannel = nullptr;

// Notes the signal, and what a faulting address lies in, for the validator,
// then dies of it as it would have.
void onCrash(int signal, siginfo_t* info, void* context) {
    if (crashChannel != nullptr) {
        crashChannel->signal = signal;
        // For these two signals si_addr is the memory address that faulted; for SIGFPE and SIGILL
        // it is the address of the instruction, so no fault is noted for them.
        if ((signal == SIGSEGV || signal == SIGBUS) && info != nullptr) {
            bool write = false;
#if defined(__i386__) && defined(REG_ERR)
            // The page-fault error code: bit 1 is set for a write.
            if (context != nullptr) write = (static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
            (void)context;
#endif
            noteFault(*crashChannel, reinterpret_cast<uintptr_t>(info->si_addr), write);
        }
    }
    // With the default action back, raising the signal again ends the process by that signal,
    // which is what waitpid then reports to the validator.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// Called in the child before the check runs, so the validator's own signal handling stays as it
// was.
void catchCrashes(CallChannel& channel) {
    crashChannel = &channel;
    static char alternateStack[64 * 1024]; // a module that overflows the stack is caught too
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &onCrash;
    // SA_ONSTACK moves the handler to the alternate stack, without which an overflowed stack would
    // leave it no room to run. SA_NODEFER leaves the signal unblocked, so the raise in onCrash
    // takes effect at once.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigaction(signal, &action, nullptr);
}

} // namespace

CheckRun runIsolated(const Check& check, const std::string& module, uint32_t seed, double timeoutSeconds,
                     TraceFile* trace) {
    const Clock::time_point start = Clock::now();
    // Taken before the fork, so the child inherits the pointer along with the rest of the address
    // space.
    TraceArea* const area = trace != nullptr ? trace->freshArea() : nullptr;
    // MAP_SHARED makes the child's writes visible here; with a private mapping the fork would give
    // the child its own copy and the validator would see only the reset channel.
    void* shared = mmap(nullptr, sizeof(CallChannel), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("cannot map memory for a check's process");
    CallChannel& channel = *new (shared) CallChannel;
    resetChannel(channel);
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        munmap(shared, sizeof(CallChannel));
        throw std::runtime_error("cannot start a process for a check");
    }
    if (pid == 0) {
        catchCrashes(channel);
        runCheckHere(check, module, seed, channel, area);
        // _exit skips the exit handlers and static destructors inherited from the validator, which
        // are the validator's to run.
        _exit(0);
    }
    int status = 0;
    bool timedOut = false;
    // The pause doubles from 50 microseconds while it is below 5 ms, so it settles at 6.4 ms: a
    // quick check is noticed quickly and a slow one costs little polling.
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // Tested after waitpid, so a child that has already ended is judged by its result even
        // when the time is up.
        if (secondsSince(start) > timeoutSeconds) {
            kill(pid, SIGKILL);
            // Waits for the killed child, so it is not left a zombie and no longer writes to the
            // channel when judge reads it.
            waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(5)) pause *= 2;
    }
    std::string ending;
    if (!timedOut) {
        // The wait status decides first; the signal noted by onCrash counts when the process ended
        // some other way after it.
        const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : channel.signal;
        if (signal != 0) ending = "crashed with " + signalName(signal);
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && channel.verdict == 0)
            ending = "exited with code " + std::to_string(WEXITSTATUS(status));
    }
    // Must come before the unmapping, as judge reads the channel and copies its texts into the
    // run.
    CheckRun run = judge(channel, timedOut, timeoutSeconds, ending);
    munmap(shared, sizeof(CallChannel));
    run.seconds = secondsSince(start);
    return run;
}

int childMain(int, char**) { return 2; } // Linux forks instead

#else

namespace {

CallChannel* crashChannel = nullptr;

// Fills the channel first, then ends the process with the exception code as its exit code, so the
// validator can learn the code from either.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    const DWORD code = record.ExceptionCode;
    if (crashChannel != nullptr) {
        crashChannel->exception = code;
        // For an access violation: whether it wrote (1), and the address.
        if (code == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2)
            noteFault(*crashChannel, record.ExceptionInformation[1], record.ExceptionInformation[0] == 1);
    }
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

std::string quoted(const std::string& arg) { return "\"" + arg + "\""; }

std::string thisProgram() {
    wchar_t path[MAX_PATH * 4] = {};
    // The size is counted in wide characters, not bytes, and so is the length returned.
    const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    return host::narrow(std::wstring(path, length));
}

} // namespace

CheckRun runIsolated(const Check& check, const std::string& module, uint32_t seed, double timeoutSeconds,
                     TraceFile* trace) {
    const Clock::time_point start = Clock::now();
    if (trace != nullptr) trace->freshArea();
    // TRUE makes the mapping's handle inheritable. An inherited handle has the same value in the
    // child, so its number can be passed on the command line.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(CallChannel), nullptr);
    if (mapping == nullptr) throw std::runtime_error("cannot map memory for a check's process");
    auto* channel = static_cast<CallChannel*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallChannel)));
    if (channel == nullptr) {
        CloseHandle(mapping);
        throw std::runtime_error("cannot map memory for a check's process");
    }
    resetChannel(*channel);
    // The order must match the argv indexes in childMain: program, kChildArgument, mapping, trace,
    // check, seed, module, seven in all.
    std::string command = quoted(thisProgram()) + " " + kChildArgument + " " +
                          std::to_string(reinterpret_cast<uintptr_t>(mapping)) + " " +
                          std::to_string(trace != nullptr ? trace->handle() : 0) + " " + check.name + " " +
                          std::to_string(seed) + " " + quoted(module);
    // In UTF-16, as the child reads its arguments (host::utf8Arguments).
    std::wstring wideCommand = host::widen(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::cout.flush();
    // CreateProcessW may write to the command line, so it gets a modifiable buffer. The TRUE lets
    // the child inherit the handles named there.
    if (!CreateProcessW(nullptr, &wideCommand[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        UnmapViewOfFile(channel);
        CloseHandle(mapping);
        throw std::runtime_error("cannot start a process for a check");
    }
    CloseHandle(process.hThread);
    bool timedOut = false;
    // WaitForSingleObject takes milliseconds: 2.5 s becomes 2500, and a negative timeout becomes
    // 0.
    const double left = timeoutSeconds * 1000.0;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(left > 0 ? left : 0)) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess returns before the process is gone; the wait ensures the child has
        // stopped writing before the channel is read.
        WaitForSingleObject(process.hProcess, INFINITE);
        timedOut = true;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    std::string ending;
    if (!timedOut) {
        // The exception noted by the filter comes first. Otherwise an exit code from 0xC0000000 up
        // is read as an exception, which covers a process that ended without reaching the filter:
        // 0xC0000409 is a crash, while 3 is an ordinary exit code.
        const uint32_t code = channel->exception != 0 ? channel->exception : (exitCode >= 0xC0000000u ? exitCode : 0);
        if (code != 0) ending = "crashed with exception " + exceptionName(code);
        else if (exitCode != 0 && channel->verdict == 0) ending = "exited with code " + std::to_string(exitCode);
    }
    CheckRun run = judge(*channel, timedOut, timeoutSeconds, ending);
    UnmapViewOfFile(channel);
    CloseHandle(mapping);
    run.seconds = secondsSince(start);
    return run;
}

// modhost --validate-child MAPPING TRACE CHECK SEED MODULE (TRACE 0: none)
int childMain(int argc, char** argv) {
    if (argc != 7) return 2;
    // Without these modes a crash or a failed library load could open a dialog and hold the child
    // until the timeout.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
    auto* channel = static_cast<CallChannel*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallChannel)));
    TraceArea* trace = openTraceArea(static_cast<uintptr_t>(std::strtoull(argv[3], nullptr, 10)));
    const Check* check = findCheck(argv[4]);
    if (channel == nullptr || check == nullptr) return 2;
    // Set before the filter is installed, and both before the check runs, so a crash in the module
    // finds the channel ready.
    crashChannel = channel;
    SetUnhandledExceptionFilter(&onUnhandledException);
    runCheckHere(*check, argv[6], static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)), *channel, trace);
    if (trace != nullptr) UnmapViewOfFile(trace);
    UnmapViewOfFile(channel);
    return 0;
}

#endif

} // namespace modhost
