/*
 * Turns ordered, separate pulses into block samples and edge offsets. fill() and risingEdges()
 * both seek to the block, then read a shared window that pulls from nextPulse() on demand. A clock
 * computes its pulses as it goes; a gate list hands out a sorted, merged table. Asking for an
 * earlier block replays the source from its beginning.
 */
#include "pulse_signals.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace modhost {

// ---- PulseTrain ----

const Pulse* PulseTrain::pulse(size_t i) {
    while (i >= window_.size()) {
        if (ended_) return nullptr;
        Pulse p;
        if (!nextPulse(p)) {
            ended_ = true;
            return nullptr;
        }
        window_.push_back(p);
    }
    // The pointer lasts only until the window next changes, so callers fetch it anew at each step.
    return &window_[i];
}

void PulseTrain::seek(int64_t start) {
    if (start < lastStart_) {
        restart();
        window_.clear();
        first_ = 0;
        ended_ = false;
    }
    lastStart_ = start;
    // The fall is exclusive: a pulse falling exactly at `start` has no sample left to give.
    for (const Pulse* p = pulse(first_); p != nullptr && p->fall <= start; p = pulse(first_)) ++first_;
    // Drop what lies behind once it is most of the window.
    if (first_ > 32 && first_ * 2 > window_.size()) {
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
    }
}

void PulseTrain::fill(int64_t start, int32_t n, float* out) {
    std::fill(out, out + n, 0.0f);
    seek(start);
    const int64_t end = start + n;
    for (size_t i = first_;; ++i) {
        const Pulse* p = pulse(i);
        if (p == nullptr || p->rise >= end) break;
        const int64_t from = std::max(p->rise, start);
        const int64_t to = std::min(p->fall, end);
        std::fill(out + (from - start), out + (to - start), kPulseHigh);
    }
}

void PulseTrain::risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) {
    at.clear();
    seek(start);
    const int64_t end = start + n;
    for (size_t i = first_;; ++i) {
        const Pulse* p = pulse(i);
        if (p == nullptr || p->rise >= end) break;
        // A pulse already high before the block is met here too, but its edge belongs to an
        // earlier block.
        if (p->rise >= start) at.push_back(static_cast<int32_t>(p->rise - start));
    }
}

// ---- SwungClock ----

SwungClock::SwungClock(const ClockSettings& settings, double sampleRate)
    : settings_(settings), swingDelay_((2.0 * settings.swing - 1.0) * settings.periodSamples),
      jitterSamples_(settings.jitterMs * sampleRate / 1000.0),
      high_(std::max<int64_t>(1, static_cast<int64_t>(settings.width * settings.periodSamples))) {
    restart();
}

void SwungClock::restart() {
    jitter_.seed(settings_.seed);
    k_ = 0;
    next_ = riseOf(0, 0);
}

// With jitter on, each call takes one draw, so a replay matches only if k is asked for once each,
// ascending.
int64_t SwungClock::riseOf(int64_t k, int64_t previousRise) {
    double t = static_cast<double>(k) * settings_.periodSamples;
    // Swing 0.75 with a period of 1000 delays odd pulses by 500; swing 0.5 gives no delay.
    if (k % 2 == 1) t += swingDelay_;
    if (jitterSamples_ > 0.0) {
        const double u = (static_cast<double>(jitter_()) - 2147483648.0) / 2147483648.0;
        t += u * jitterSamples_;
    }
    const int64_t rise = static_cast<int64_t>(std::floor(t));
    // Two samples apart leaves room for one high and one low, even where jitter would swap
    // neighbours.
    return k == 0 ? std::max<int64_t>(0, rise) : std::max(rise, previousRise + 2);
}

bool SwungClock::nextPulse(Pulse& pulse) {
    const int64_t rise = next_;
    if (rise >= settings_.stopSample) return false;
    const int64_t following = riseOf(k_ + 1, rise);
    pulse.rise = rise;
    // Falling a sample before the next rise keeps the two edges distinct: rise 100, high_ 50 and
    // following 120 give a fall at 119.
    pulse.fall = std::min({rise + high_, following - 1, settings_.stopSample});
    ++k_;
    next_ = following;
    return true;
}

// ---- GateList ----

GateList::GateList(const std::vector<std::pair<double, double>>& gatesSeconds, double sampleRate) {
    for (size_t i = 0; i < gatesSeconds.size(); ++i) {
        const double start = gatesSeconds[i].first;
        const double end = gatesSeconds[i].second;
        const std::string field = "gates[" + std::to_string(i) + "]";
        // Negated so that NaN is refused too.
        if (!(start >= 0.0)) throw InputError(field, "starts before 0 seconds");
        if (!(end >= start)) throw InputError(field, "ends before it starts");
        Pulse p;
        p.rise = std::llround(start * sampleRate);
        p.fall = std::max(p.rise + 1, static_cast<int64_t>(std::llround(end * sampleRate)));
        pulses_.push_back(p);
    }
    std::sort(pulses_.begin(), pulses_.end(), [](const Pulse& a, const Pulse& b) { return a.rise < b.rise; });
    std::vector<Pulse> merged;
    for (const Pulse& p : pulses_) {
        // Touching gates join as well: [0, 100) and [100, 200) become [0, 200), with one edge.
        if (!merged.empty() && p.rise <= merged.back().fall)
            merged.back().fall = std::max(merged.back().fall, p.fall);
        else
            merged.push_back(p);
    }
    pulses_ = std::move(merged);
}

bool GateList::nextPulse(Pulse& pulse) {
    if (next_ >= pulses_.size()) return false;
    pulse = pulses_[next_++];
    return true;
}

} // namespace modhost
