// The no-system-calls check: nothing on the audio path enters the kernel.
#pragma once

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

// Notes a lock, sleep or file function a module called, if one of the
// check's calls is running (validate/stand_ins.cpp, Linux).
void noteStandIn(const char* name) noexcept;

} // namespace modhost
