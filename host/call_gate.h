// How the host makes its calls into the module, for a checker that makes
// them its own way: on a stack at another alignment, with its registers
// watched. Without a gate the host calls through the pointers as usual.
#pragma once

#include <cstdint>

namespace host {

class CallGate {
public:
    // Calls the cdecl function `function` with the 32-bit words
    // args[0..count-1] (a float as its bit pattern) and answers what it
    // returned in eax. Must not throw.
    virtual uint32_t call(const void* function, const uint32_t* args, int32_t count) noexcept = 0;

protected:
    ~CallGate() = default;
};

} // namespace host
