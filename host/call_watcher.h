// Sees every call the host makes into an instance, just before it starts and
// just after it returns: for a tool that notes where a module went wrong, or
// checks what a call left behind.
#pragma once

#include <cstdint>

namespace host {

enum class HostCall : int32_t {
    MakeModule, // a: index, b: type
    Dispatch,   // a: opcode, b: index, c: value
    Event,      // a: type, b: value, c: extra
    Process     // a: offset, b: count
};

struct CallInfo {
    HostCall call = HostCall::Dispatch;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    int32_t clock = 0; // the host's current sample clock as the call starts
};

struct Request;

// All run on the host's side of the call; they must not throw. A watcher
// that allocates spoils an allocation count around the call.
class CallWatcher {
public:
    virtual void before(const CallInfo& call) noexcept = 0;
    virtual void after(const CallInfo& call) noexcept = 0;
    // Each request the module makes, right after the host recorded it.
    virtual void request(const Request&) noexcept {}

protected:
    ~CallWatcher() = default;
};

} // namespace host
