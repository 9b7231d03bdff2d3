/*
 * Turns recorded requests into readable text and picks them out by kind. Each query scans the
 * whole trace from the front and returns fresh copies or a count, so results keep arrival order
 * and outlive a clear() of the recorder.
 */
#include "host/recorder.h"

namespace host {

std::string requestName(int32_t opcode) {
    switch (static_cast<HostRequest>(opcode)) {
    case HostRequest::SetPinStatus: return "SetPinStatus";
    case HostRequest::GetSampleClock: return "GetSampleClock";
    case HostRequest::GetPinBuffer: return "GetPinBuffer";
    case HostRequest::GetBufferStartClock: return "GetBufferStartClock";
    case HostRequest::RequestSleep: return "RequestSleep";
    case HostRequest::GetPinCount: return "GetPinCount";
    case HostRequest::ProcessFunctionChanged: return "ProcessFunctionChanged";
    }
    // An opcode without a case above keeps its number in the text, so unknown requests can still
    // be told apart.
    return "Request(" + std::to_string(opcode) + ")";
}

std::string describe(const Request& request) {
    // opt, record and directionFlag are not part of the line.
    return requestName(request.opcode) + "(index " + std::to_string(request.index) + ", value " +
           std::to_string(request.value) + ", ptr " + std::to_string(request.ptr) + ") at clock " +
           std::to_string(request.clock);
}

std::vector<Request> Recorder::only(HostRequest request) const {
    std::vector<Request> out;
    for (const Request& r : requests_)
        if (r.is(request)) out.push_back(r);
    return out;
}

// A pin reported twice appears twice; nothing is merged.
std::vector<int32_t> Recorder::reportedPins() const {
    std::vector<int32_t> out;
    for (const Request& r : requests_)
        if (r.is(HostRequest::SetPinStatus)) out.push_back(r.index);
    return out;
}

size_t Recorder::count(HostRequest request) const {
    size_t n = 0;
    for (const Request& r : requests_) n += r.is(request) ? 1 : 0;
    return n;
}

} // namespace host
