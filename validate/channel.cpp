/*
 * Records in a CallChannel what the module is being asked to do. For each call, CallMarker has
 * nameCall write a readable name into the channel's fixed text field and passes the call on to the
 * trace; noteFault adds which fenced range a bad address hit. Text goes through Line, which writes
 * into the caller's buffer without allocating and cuts what does not fit.
 */
#include "validate/channel.h"

#include <charconv>
#include <cstring>

#include "frame/records.h"
#include "validate/trace.h"

namespace modhost {

namespace {

// A fixed buffer that text and numbers are appended to, cut at its end.
class Line {
public:
    // size must be at least 1, as the terminator is written at once.
    Line(char* text, int32_t size) : text_(text), size_(size) { text_[0] = '\0'; }

    // One byte is kept for the terminator: a buffer of 8 holds "makeMod" of "makeModule". The text
    // is terminated after every append, so it is readable between them.
    Line& operator<<(const char* s) {
        while (*s != '\0' && used_ + 1 < size_) text_[used_++] = *s++;
        text_[used_] = '\0';
        return *this;
    }
    Line& operator<<(int32_t v) {
        // The longest value, -2147483648, takes 11 characters, which leaves one for the
        // terminator.
        char digits[12];
        *std::to_chars(digits, digits + sizeof digits - 1, v).ptr = '\0';
        return *this << digits;
    }

private:
    char* text_;
    int32_t size_;
    int32_t used_ = 0;
};

const char* opcodeName(int32_t opcode) {
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open: return "Open";
    case DispatchOpcode::Close: return "Close";
    case DispatchOpcode::SetSampleRate: return "SetSampleRate";
    case DispatchOpcode::SetBlockSize: return "SetBlockSize";
    case DispatchOpcode::DescribePin: return "DescribePin";
    case DispatchOpcode::NotifyCount: return "NotifyCount";
    case DispatchOpcode::NotifyValue: return "NotifyValue";
    case DispatchOpcode::GetProcessFunctionInfo: return "GetProcessFunctionInfo";
    }
    // An opcode not listed has no name; nameCall then prints its number.
    return nullptr;
}

} // namespace

// Zero bytes leave the text fields empty and the fence count at 0, so noteFault matches nothing
// until fences are set.
void resetChannel(CallChannel& channel) noexcept { std::memset(&channel, 0, sizeof channel); }

void copyText(char* field, int32_t size, const char* text) noexcept { Line(field, size) << text; }

// Ranges are half open: with begin 0x1000 and end 0x2000, 0x1FFF matches and 0x2000 does not. The
// first match wins, and without one faultAt keeps its content.
void noteFault(CallChannel& channel, uintptr_t address, bool write) noexcept {
    for (int32_t i = 0; i < channel.fences && i < kFences; ++i) {
        const Fence& f = channel.fence[i];
        if (address >= f.begin && address < f.end) {
            Line(channel.faultAt, sizeof channel.faultAt) << (write ? "writing " : "reading ") << f.what;
            return;
        }
    }
}

void nameCall(const host::CallInfo& call, char* field, int32_t size) noexcept {
    Line line(field, size);
    switch (call.call) {
    case host::HostCall::MakeModule: line << "makeModule(" << call.a << ", " << call.b << ")"; break;
    case host::HostCall::Dispatch:
        if (const char* name = opcodeName(call.a)) line << "dispatch " << name;
        else line << "dispatch opcode " << call.a;
        if (call.a == toInt(DispatchOpcode::DescribePin)) line << " (index " << call.b << ")";
        if (call.a == toInt(DispatchOpcode::SetBlockSize)) line << " (" << call.c << ")";
        break;
    case host::HostCall::Event:
        if (call.a == toInt(HostEventType::PinStatusChange))
            line << "event PinStatusChange (pin " << call.c << ", status " << call.b << ")";
        else line << "event of type " << call.a << " (value " << call.b << ")";
        break;
    case host::HostCall::Process: line << "process (offset " << call.a << ", count " << call.b << ")"; break;
    }
}

// The name is written before the call runs, so the channel already holds it if the call never
// returns. after does not clear it.
void CallMarker::before(const host::CallInfo& call) noexcept {
    nameCall(call, channel_.call, sizeof channel_.call);
    trace_.call(TraceKind::CallStart, call);
}

void CallMarker::after(const host::CallInfo& call) noexcept { trace_.call(TraceKind::CallEnd, call); }

void CallMarker::request(const host::Request& request) noexcept { trace_.request(request); }

// An empty string clears the name and leaves no note in the trace.
void CallMarker::note(const char* call) noexcept {
    copyText(channel_.call, sizeof channel_.call, call);
    if (call[0] != '\0') trace_.note(call);
}

} // namespace modhost
