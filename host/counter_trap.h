// Serving the host's time-stamp counter to the module it calls. Inside a
// call into the module the calling thread's counter reads fault; the fault
// handler answers a read the module's own code makes from the host's counter
// (host/time_stamp_counter.h) and steps over the instruction, and lets a read
// of any other code (the host's callback, the C library, the system's clock)
// run on the real counter. Every other fault goes on to the handler that was
// there before, so crash reports, guard pages and sanitizers see what they
// saw without it.
//
// Linux: prctl(PR_SET_TSC, PR_TSC_SIGSEGV) for the thread, and a SIGSEGV
// handler. Under Wine: the same Linux call, made directly, and a vectored
// exception handler. Native Windows has no such switch.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class TimeStampCounter;

// Why this system cannot trap the counter, or "" when it can. Asked of the
// system once.
const std::string& counterTrapRefusal();
inline bool canTrapCounter() { return counterTrapRefusal().empty(); }

// The code of a loaded library: the image that holds `entry`.
struct CodeRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    bool holds(uintptr_t at) const { return at >= begin && at < end; }
};
CodeRange codeRangeOf(const void* entry);

// Puts the fault handler in place, over whatever handler is there now,
// which it passes every other fault on to. Made again by every host that
// serves a counter, so that a handler installed since is passed on to too.
void armCounterTrap();

// From here to stopServingCounter(), on this thread: every counter read made
// by code in `module` is served from `counter`. Nothing allocates.
// The trap may stay on after stopServingCounter(); a read of this thread's
// code before the next call then switches it off and reads the real counter.
void serveCounter(TimeStampCounter* counter, const CodeRange& module) noexcept;
void stopServingCounter() noexcept;
// The trap off for this thread now, as a host that is done leaves it.
void releaseCounterTrap() noexcept;

// Around the host's own code inside a call, its answer to a request: under
// Wine, whose own code behind the system's clock a fault must not reach, the
// trap is off for it; on Linux the fault handler lets the host's reads
// through, and these do nothing.
void pauseCounterTrap() noexcept;
void resumeCounterTrap() noexcept;

// How the trap makes its system calls on this thread: the number and
// arguments in EAX, EBX, ECX, EDX, ESI, EDI, EBP order; the kernel's answer.
// A checker that fences the thread's system calls gives its own way through;
// null goes back to the host's own.
using SystemCallPath = int32_t (*)(const int32_t* regs);
void setSystemCallPath(SystemCallPath path) noexcept;

} // namespace host
