// The no-system-calls check: nothing on the audio path enters the kernel.
#pragma once

#include <string>

#include "validate/context.h"

namespace modhost {

// Linux: every process and event call of the long run no-allocation makes
// too is made on a thread of the check's process whose seccomp filter traps
// any system call; the first one made inside a call, the host's own callback
// included, is named (the heap's are no-allocation's to judge). A
// lock, a sleep or a file access that enters the kernel shows so. Windows:
// every import of the DLL but a short list of pure functions goes through a
// stub that names the first one called inside a call.
void checkNoSystemCalls(CheckContext& ctx);

// The same fence for a host's own audio thread (Linux i386): from here on
// every system call the calling thread makes goes to the check's handler,
// which makes it as asked, except between enterFencedCall() and
// leaveFencedCall() made on that same thread, where it is refused and noted
// (the heap's aside, as in the check). The thread stays fenced until it
// ends. False where the system refused the filter.
bool fenceCallingThread() noexcept;
void enterFencedCall() noexcept;
void leaveFencedCall() noexcept;
// Forgets what the fence saw.
void armFence() noexcept;
// What the fence saw since armFence(), "made system call 20 (getpid)" or
// "called pthread_mutex_lock", or "" for nothing.
std::string fenceTrip();

// Notes a lock, sleep or file function a module called, if one of the
// check's calls is running (validate/stand_ins.cpp, Linux).
void noteStandIn(const char* name) noexcept;

} // namespace modhost
