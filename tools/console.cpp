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
BOOL WINAPI onConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    interruptSignal = SIGINT;
    return TRUE;
}
#else
extern "C" void onSignal(int signal) { interruptSignal = signal; }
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
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
