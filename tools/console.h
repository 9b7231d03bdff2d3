// What modhost needs of the console it runs in: whether a stream is a
// terminal, and a request to stop (Ctrl-C; SIGINT, SIGTERM or SIGHUP on
// POSIX, Ctrl-C, Ctrl-Break or the console closed, a logoff or a shutdown on
// Windows) that long work polls between blocks.
#pragma once

#include <cstdio>

namespace modhost {

bool isTerminal(std::FILE* stream);

// From here on an interrupt is only noted, for interruptRequested().
void watchInterrupts();
bool interruptRequested();

// Ends the program as the interrupt would have without watchInterrupts():
// on POSIX by the same signal with its default action, on Windows with exit
// code 130. Call it once everything has been cleaned up.
[[noreturn]] void endByInterrupt();

} // namespace modhost
