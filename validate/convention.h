// The call-convention check: every entry of the module called as a 32-bit
// host may call it, with the registers the convention says it must keep
// watched across the call.
#pragma once

#include <string>

#include "host/call_gate.h"
#include "host/driver.h"
#include "validate/context.h"

namespace modhost {

// Whether the stack is also misaligned on a build whose ABI promises 16-byte
// alignment (Linux), as --strict asks; on Windows it always is.
void setStrictConvention(bool strict);
bool misalignsStack();

// Makes each call with the stack at the call 4, 8 or 12 bytes past a 16-byte
// boundary in turn (or aligned, where the ABI promises it and --strict is not
// given), with known values in EBX, ESI, EDI and EBP, and afterwards checks
// that those four and ESP are as they were and the direction flag is clear.
// Sees every request too: the direction flag must be clear inside each.
// Keeps the first fault.
class ConventionGate final : public host::CallGate, public host::RequestObserver {
public:
    explicit ConventionGate(CheckContext& ctx) : ctx_(ctx), misalign_(misalignsStack()) {}
    uint32_t call(const void* function, const uint32_t* args, int32_t count) noexcept override;
    void onRequest(const host::Request& request) noexcept override;
    const std::string& fault() const { return fault_; }

private:
    void fail(const std::string& what) noexcept;

    CheckContext& ctx_;
    bool misalign_;
    int32_t calls_ = 0;
    int32_t misalignment_ = 0; // of the call running
    std::string fault_;
};

void checkCallConvention(CheckContext& ctx);

} // namespace modhost
