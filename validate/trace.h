// `modhost validate --trace FILE`: every call the checks make into the
// module, every request the module makes and every report it sends, in the
// trace-event JSON that Perfetto and Chrome's trace viewer open. Each check's
// process notes its events in memory shared with the validator, as the call
// channel does, so the events of a check that crashed or hung are kept too;
// the validator turns them into one track per check.
#pragma once

#include <cstdint>
#include <string>

#include "host/call_watcher.h"
#include "host/recorder.h"

namespace modhost {

// The events kept of one check; later ones are counted, not kept.
constexpr int32_t kTraceEvents = 1 << 15;

struct TraceEvent {
    int32_t kind;    // a TraceKind
    int32_t call;    // a host::HostCall, for a call
    int32_t a, b, c; // the call's arguments, or a request's opcode, index and value
    int32_t ptr;     // a request's pointer argument: the clock a report names
    int32_t clock;   // the host's sample clock
    int32_t pad;
    int64_t micros; // the steady clock
    char note[48];  // a call the check made itself
};

enum class TraceKind : int32_t { CallStart = 1, CallEnd = 2, Request = 3, Note = 4 };

// Plain data of fixed size, written from inside the host's calls.
struct TraceArea {
    int32_t count; // events noted, kept or not
    int32_t pad;
    TraceEvent events[kTraceEvents];
};

// Notes events in an area; a null area notes nothing. Allocates nothing.
class TraceNotes {
public:
    explicit TraceNotes(TraceArea* area) : area_(area) {}
    void call(TraceKind kind, const host::CallInfo& call) noexcept;
    void request(const host::Request& request) noexcept;
    void note(const char* text) noexcept;

private:
    TraceEvent* next() noexcept;
    TraceArea* area_;
};

// The validator's side: collects the checks' events and writes the file.
class TraceFile {
public:
    TraceFile();
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // The area the next check notes into, emptied.
    TraceArea* freshArea();
    // What a child process is handed to find the area (Windows: the
    // mapping's handle), as a number.
    uintptr_t handle() const;
    // Takes what the area holds as the track of one check and its verdict.
    void addCheck(const std::string& name, uint32_t seed, const std::string& verdict);
    // The whole trace-event JSON document.
    std::string json() const;

private:
    struct Impl;
    Impl* impl_;
};

// The area a child process finds through `handle` (Windows), or null.
TraceArea* openTraceArea(uintptr_t handle);

} // namespace modhost
