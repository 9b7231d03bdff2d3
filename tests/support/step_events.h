// Reading step events back from the host's trace.
//
// An emission opens with the Level Adj read (GetBufferStartClock for pin 6,
// then GetSampleClock) and goes on with one GetSampleClock + SetPinStatus pair
// per written pin. A full emission reports Out(previous), Out(step), Output,
// Position and the Position choice; a restart reports Out1 and Output only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/recorder.h"
#include "harness/pins.h"

namespace support {

struct StepEvent {
    int32_t clock = 0;              // the host's clock at the event's first request
    std::vector<int32_t> pins;      // pins reported, in order
    std::vector<int32_t> stamps;    // the sample clock each report carried
    std::vector<std::string> shape; // every request of the event, in order, as readShape gives it
    // Every report came right after a GetSampleClock and carried its answer.
    bool freshStamps = true;

    bool restart() const { return pins == std::vector<int32_t>{pin::out(0), pin::Output}; }
    // The step made active: the Out pin reported just before Output, or -1.
    int32_t step() const {
        for (size_t i = 1; i < pins.size(); ++i)
            if (pins[i] == pin::Output) return pin::stepOfOut(pins[i - 1]);
        return -1;
    }
};

// "BufferStart(6)", "Clock", "Status(12)", "Sleep", "ProcessChanged", ...
inline std::string readShape(const host::Request& r) {
    switch (static_cast<HostRequest>(r.opcode)) {
    case HostRequest::SetPinStatus: return "Status(" + std::to_string(r.index) + ")";
    case HostRequest::GetSampleClock: return "Clock";
    case HostRequest::GetBufferStartClock: return "BufferStart(" + std::to_string(r.index) + ")";
    case HostRequest::RequestSleep: return "Sleep";
    case HostRequest::ProcessFunctionChanged: return "ProcessChanged";
    default: return host::requestName(r.opcode);
    }
}

// The shape a full emission must have: Level Adj read, then one pair per pin.
inline std::vector<std::string> emissionShape(const std::vector<int32_t>& pins) {
    std::vector<std::string> shape{"BufferStart(6)", "Clock"};
    for (int32_t p : pins) {
        shape.push_back("Clock");
        shape.push_back("Status(" + std::to_string(p) + ")");
    }
    return shape;
}

// The pins a full emission from step `previous` to step `step` reports.
inline std::vector<int32_t> emissionPins(int32_t previous, int32_t step) {
    return {pin::out(previous), pin::out(step), pin::Output, pin::Position, pin::PositionChoice};
}

// The step events among requests [from, end) of the trace.
inline std::vector<StepEvent> stepEvents(const host::Recorder& trace, size_t from = 0) {
    std::vector<StepEvent> events;
    bool open = false;
    bool clockAsked = false;
    int32_t lastClock = 0;
    const auto& requests = trace.requests();
    for (size_t i = from; i < requests.size(); ++i) {
        const host::Request& r = requests[i];
        const bool levelRead = r.is(HostRequest::GetBufferStartClock) && r.index == pin::LevelAdj;
        const bool pairRequest = r.is(HostRequest::GetSampleClock) || r.is(HostRequest::SetPinStatus);
        if (!levelRead && !pairRequest) {
            open = false;
            continue;
        }
        if (levelRead || !open) {
            events.emplace_back();
            events.back().clock = r.clock;
            open = true;
            clockAsked = false;
        }
        StepEvent& e = events.back();
        e.shape.push_back(readShape(r));
        if (r.is(HostRequest::GetSampleClock)) {
            clockAsked = true;
            lastClock = r.clock; // the host answers its current clock
        } else if (r.is(HostRequest::SetPinStatus)) {
            e.pins.push_back(r.index);
            e.stamps.push_back(static_cast<int32_t>(r.ptr));
            if (!clockAsked || static_cast<int32_t>(r.ptr) != lastClock) e.freshStamps = false;
            clockAsked = false;
        }
    }
    return events;
}

// The step each event made active.
inline std::vector<int32_t> stepsOf(const std::vector<StepEvent>& events) {
    std::vector<int32_t> steps;
    for (const StepEvent& e : events) steps.push_back(e.step());
    return steps;
}

} // namespace support
