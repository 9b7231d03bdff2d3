// What a check's process tells the validator: the call into the module it
// started last, and its verdict. The record lies in memory shared with the
// validator, so what the child wrote survives a child that crashed or was
// killed. Plain data of fixed size: it is written from inside the host's calls
// into the module, where nothing may allocate.
#pragma once

#include <cstdint>

#include "host/call_watcher.h"
#include "validate/trace.h"

namespace modhost {

// Warn: passed, with something a module author should know that the
// contract lets pass (a failure under --strict).
enum class Verdict : int32_t { None = 0, Pass = 1, Fail = 2, Skip = 3, Warn = 4 };

// Memory a check has made inaccessible or readable only, with what to call an
// access to it: the crash handler names the fence a faulting address lies in.
struct Fence {
    uintptr_t begin;
    uintptr_t end;
    char what[88];
};
constexpr int32_t kFences = 192;

struct CallChannel {
    int32_t verdict;    // a Verdict; None until the check has finished
    int32_t signal;     // the signal the child caught, 0 if none (Linux)
    uint32_t exception; // the exception the child did not handle, 0 if none (Windows)
    int32_t repeatable; // 1 when the check draws from the seed
    char call[192];     // the call into the module started last; "" before the first
    char message[3584]; // why it failed or was skipped
    int32_t fences;     // how many of `fence` hold
    Fence fence[kFences];
    char faultAt[128];   // "writing <fence>" when a fault hit a fence; "" else
    char heapFault[256]; // "dispatch Close freed a block it had freed before"; "" else
    char movedBase[96];  // "loaded at 0x..., not at its preferred base 0x..." (Windows); "" else
};

// Notes, from the crash handler, what the faulting address lies in, if it lies
// in a fence. Allocates nothing and calls nothing.
void noteFault(CallChannel& channel, uintptr_t address, bool write) noexcept;

// Clears the record.
void resetChannel(CallChannel& channel) noexcept;

// Puts text into one of the channel's fixed fields, cut to fit.
void copyText(char* field, int32_t size, const char* text) noexcept;

// "process (offset 0, count 256)": a call as the reports name it.
void nameCall(const host::CallInfo& call, char* field, int32_t size) noexcept;

// Notes each call the host starts into the module in the channel, and, when
// there is a trace area, every call, its end and every request in that.
class CallMarker final : public host::CallWatcher {
public:
    CallMarker(CallChannel& channel, TraceArea* trace) : channel_(channel), trace_(trace) {}
    void before(const host::CallInfo& call) noexcept override;
    void after(const host::CallInfo& call) noexcept override;
    void request(const host::Request& request) noexcept override;
    // For a call the check makes itself, outside host::Host.
    void note(const char* call) noexcept;

private:
    CallChannel& channel_;
    TraceNotes trace_;
};

} // namespace modhost
