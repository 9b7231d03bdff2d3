// The ordered trace of every request a module made of its host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/records.h"

namespace host {

// One request as the module made it, with the host's sample clock at that moment.
struct Request {
    int32_t opcode = 0;
    int32_t index = 0;
    int32_t value = 0;
    intptr_t ptr = 0;  // for SetPinStatus: the sample clock the module reported
    int32_t clock = 0; // the host's current sample clock when it was asked
    float opt = 0.0f;
    const InstanceRecord* record = nullptr; // the record the request came with
    bool directionFlag = false;             // the processor's direction flag was set when it came

    bool is(HostRequest request) const { return opcode == toInt(request); }
};

// The name of a request opcode, or "Request(N)" for one the host does not know.
std::string requestName(int32_t opcode);

// One line for a request: "SetPinStatus(index 12, value 1, ptr 1040)".
std::string describe(const Request& request);

// Keeps requests in the order they came. Room is reserved up front, so that
// recording inside a process call allocates nothing; requests beyond the
// capacity are counted, not kept.
class Recorder {
public:
    explicit Recorder(size_t capacity = 1 << 16) { requests_.reserve(capacity); }

    void record(const Request& request) noexcept {
        if (!enabled_) return;
        if (requests_.size() < requests_.capacity()) requests_.push_back(request);
        else ++dropped_;
    }

    const std::vector<Request>& requests() const { return requests_; }
    size_t size() const { return requests_.size(); }
    size_t dropped() const { return dropped_; }
    void clear() {
        requests_.clear();
        dropped_ = 0;
    }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    // The requests of one kind, in order.
    std::vector<Request> only(HostRequest request) const;
    // The pins reported with SetPinStatus, in order.
    std::vector<int32_t> reportedPins() const;
    size_t count(HostRequest request) const;

private:
    std::vector<Request> requests_;
    size_t dropped_ = 0;
    bool enabled_ = true;
};

} // namespace host
