// What modhost needs of the console it runs in: whether a stream is a
// terminal, its text shown as written, and a request to stop (Ctrl-C;
// SIGINT, SIGTERM or SIGHUP on POSIX, Ctrl-C, Ctrl-Break or the console
// closed, a logoff or a shutdown on Windows) that long work polls between
// blocks.
#pragma once

#include <cstdio>

namespace modhost {

bool isTerminal(std::FILE* stream);

// From here on std::cout and std::cerr show their UTF-8 text on a Windows
// console through the console's wide write, whatever its code page, so that
// a name is shown as it was typed. To a pipe or a file, and on other
// systems, the bytes go out as they are: UTF-8.
void showUtf8OnConsole();

// From here on an interrupt is only noted, for interruptRequested().
void watchInterrupts();
bool interruptRequested();

// Ends the program as the interrupt would have without watchInterrupts():
// on POSIX by the same signal with its default action, on Windows with exit
// code 130. Call it once everything has been cleaned up.
[[noreturn]] void endByInterrupt();

} // namespace modhost
