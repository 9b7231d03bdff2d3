// Clock and Reset scanning, and the sleep request while neither streams.
#include <climits>
#include <cstring>

#include "sequencer/edge_scan.h"
#include "sequencer/module.h"

// A Clock edge: in Fixed mode the edge counter may first send the pattern
// back to step 0; then the countdown, whose end is a step event.
void Module::onClockEdge() noexcept {
    if (lengthMode != LengthMode::Freerun && ++fixedCount > lastStep()) {
        position = 0; // not a restart: the step event takes the normal path
        fixedCount = 0;
    }
    if (--clockCountdown == 0) {
        advanceStep();
        clockCountdown = clocksPerStep;
    }
}

// Scans samples offset..offset+count-1 of Clock and Reset. On one sample a
// Clock edge acts before a Reset edge; a Reset edge only marks the restart,
// which the next step event carries out.
// Kept out of the entry points: their realigned frame would hold a register
// that the scan loop needs.
//
// The host calls inside the block it declared. A call that runs past its
// end, or starts before it, is scanned only where it overlaps the block:
// the words outside belong to no buffer the host gave.
__attribute__((noinline)) void Module::scan(int offset, int count) noexcept {
    if (count <= 0) return;
    const int64_t end = static_cast<int64_t>(offset) + count;
    const int32_t blockSize = getBlockSize();
    if (offset < 0 || end > blockSize) {
        const int64_t last = end < blockSize ? end : blockSize;
        if (offset < 0) offset = 0;
        if (last <= offset) return;
        count = static_cast<int>(last - offset);
    }
    if (clockIn == nullptr || resetIn == nullptr) {
        scanWithSilence(offset, count);
        return;
    }
    uint32_t previousClock = edge::bitsOf(lastClock);
    uint32_t previousReset = edge::bitsOf(lastReset);
    edge::scan(
        clockIn + offset, resetIn + offset, count, previousClock, previousReset, [this](int) { onClockEdge(); },
        [this](int) { position = RestartPending; });
    // Stored bit for bit: no float register between the block and the field.
    std::memcpy(&lastClock, &previousClock, sizeof lastClock);
    std::memcpy(&lastReset, &previousReset, sizeof lastReset);
}

// An input the host has given no block reads 0.0 throughout: it makes no
// edge, and the other input is scanned as usual. Out of line, so that the
// usual scan carries none of this.
__attribute__((noinline)) void Module::scanWithSilence(int offset, int count) noexcept {
    static const float kSilence[64] = {};
    constexpr int kChunk = static_cast<int>(sizeof kSilence / sizeof kSilence[0]);
    uint32_t previousClock = edge::bitsOf(lastClock);
    uint32_t previousReset = edge::bitsOf(lastReset);
    for (int done = 0; done < count; done += kChunk) {
        const int n = count - done < kChunk ? count - done : kChunk;
        const float* clock = clockIn != nullptr ? clockIn + offset + done : kSilence;
        const float* reset = resetIn != nullptr ? resetIn + offset + done : kSilence;
        edge::scan(
            clock, reset, n, previousClock, previousReset, [this](int) { onClockEdge(); },
            [this](int) { position = RestartPending; });
    }
    std::memcpy(&lastClock, &previousClock, sizeof lastClock);
    std::memcpy(&lastReset, &previousReset, sizeof lastReset);
}

// Both process functions refuse a null object, as the record's other
// entries do: there is no instance to run.
SE_ENTRY void SE_CALL Module::scanClock(SEModule_base* object, int offset, int count) {
    if (object == nullptr) return;
    static_cast<Module*>(object)->scan(offset, count);
}

// Scans the block, then counts its samples off the sleep counter; once the
// counter is used up, asks the host to sleep at the end of every call. The
// counter stops at the bottom of its range rather than wrapping round, for a
// host that goes on calling for hours after the request.
SE_ENTRY void SE_CALL Module::scanClockAndSleep(SEModule_base* object, int offset, int count) {
    if (object == nullptr) return;
    Module& self = *static_cast<Module*>(object);
    if (count < 0) count = 0;
    self.scan(offset, count);
    self.samplesUntilSleep = self.samplesUntilSleep < INT32_MIN + count ? INT32_MIN : self.samplesUntilSleep - count;
    if (self.samplesUntilSleep > 0) return;
    self.asleep = 1;
    self.callHost(HostRequest::RequestSleep, 0, 0, nullptr);
}

// While Clock or Reset streams, scan only and never sleep; otherwise scan
// and count towards a sleep request. Once asleep, every control change
// re-arms the counter with the block size the host holds now.
void Module::chooseProcessFunction() noexcept {
    auto streams = [this](int32_t pin) {
        const SEPin* pinRecord = pinTable().find(pin);
        return pinRecord != nullptr && pinRecord->status >= toInt(PinStatus::Streaming);
    };
    if (streams(InClock) || streams(InReset)) {
        setProcessFunction({&Module::scanClock, 0, 0, 0});
        asleep = 0;
        return;
    }
    if (asleep == 1) samplesUntilSleep = getBlockSize();
    setProcessFunction({&Module::scanClockAndSleep, 0, 0, 0});
}
