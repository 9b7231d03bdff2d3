// The no-system-calls check: nothing on the audio path enters the kernel.
#pragma once

#include "validate_checks.h"

namespace modhost {

// Linux: every process and event call of a long run is made on a thread of
// the check's process whose seccomp filter traps any system call; the first
// one made inside a call, the host's own callback included, is named. A
// lock, a sleep or a file access that enters the kernel shows so. Windows:
// skipped, this build has no filter.
void checkNoSystemCalls(CheckContext& ctx);

} // namespace modhost
