#include "tools/console.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "host/file_paths.h"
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

#if defined(_WIN32)
// A stream's buffer on a console: each complete line, and whatever is there
// at a flush, goes to WriteConsoleW as UTF-16. A UTF-8 sequence cut by a
// flush waits for the rest of it.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_ += traits_type::to_char_type(c);
        if (c == '\n') writeComplete();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        pending_.append(text, static_cast<size_t>(n));
        if (pending_.find('\n') != std::string::npos) writeComplete();
        return n;
    }
    int sync() override {
        writeComplete();
        return 0;
    }

private:
    void writeComplete() {
        // Where the last sequence begins, and whether all of it is there.
        size_t end = pending_.size();
        size_t start = end;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(pending_[start - 1]) & 0xc0) == 0x80)
            --start;
        if (start > 0) {
            const unsigned char lead = static_cast<unsigned char>(pending_[start - 1]);
            const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
            if (end - (start - 1) < length) end = start - 1;
        }
        const std::wstring text = host::widen(pending_.substr(0, end));
        DWORD written = 0;
        if (!text.empty()) WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        pending_.erase(0, end);
    }

    HANDLE console_;
    std::string pending_;
};

void showOnConsole(std::ostream& stream, DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) return;
    stream.flush();
    // Never freed: the streams are flushed once more when the program ends,
    // after every static object of this file is gone.
    stream.rdbuf(new ConsoleBuffer(handle));
}
#endif

} // namespace

void showUtf8OnConsole() {
#if defined(_WIN32)
    showOnConsole(std::cout, STD_OUTPUT_HANDLE);
    showOnConsole(std::cerr, STD_ERROR_HANDLE);
#endif
}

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
