#include "tools/console.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace modhost {

namespace {

// Set from a signal handler (POSIX) or the console's handler thread
// (Windows); a lock-free atomic is safe in both.
std::atomic<int> interruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

#if defined(_WIN32)
// Ctrl-C and Ctrl-Break, and the console's window closed, the user logging
// off, the system shutting down. For the last three the system ends the
// process as soon as the handler returns (or after a few seconds), so the
// handler waits there while the render cleans up and exits.
BOOL WINAPI onConsoleControl(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: interruptSignal = SIGINT; return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        interruptSignal = SIGINT;
        Sleep(INFINITE);
        return TRUE;
    default: return FALSE;
    }
}
#else
// The first signal is the one the render ends by; a second changes nothing.
extern "C" void onSignal(int signal) {
    int none = 0;
    interruptSignal.compare_exchange_strong(none, signal);
}
#endif

} // namespace

bool isTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void watchInterrupts() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    // Ctrl-C, kill, and the terminal closed or the ssh session dropped. A
    // hangup the program was started ignoring (nohup) stays ignored.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
#endif
}

bool interruptRequested() { return interruptSignal != 0; }

void endByInterrupt() {
#if !defined(_WIN32)
    const int signal = interruptSignal != 0 ? interruptSignal.load() : SIGINT;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
#endif
    std::exit(130);
}

} // namespace modhost
