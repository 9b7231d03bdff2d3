/*
 * Turns clock settings or a list of times in seconds into gates counted in samples. The clock is
 * worked out pulse by pulse, holding only the coming rise; the list is checked and converted whole
 * before its train is built.
 */
#include "render/inputs/pulse_signals.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace modhost {

namespace {

// The pulses of the generated Clock, one at a time from the first.
class ClockSource {
public:
    ClockSource(const ClockSettings& settings, double sampleRate)
        : settings_(settings), swingDelay_((2.0 * settings.swing - 1.0) * settings.periodSamples),
          jitterSamples_(settings.jitterMs * sampleRate / 1000.0),
          high_(std::max<int64_t>(1, static_cast<int64_t>(settings.width * settings.periodSamples))),
          jitter_(settings.seed) {
        next_ = riseOf(0, 0);
    }

    bool operator()(Gate& pulse) {
        const int64_t rise = next_;
        if (rise >= settings_.stopSample) return false;
        // The next rise is needed before this pulse's fall can be set. Drawing it here also keeps
        // the jitter in pulse order.
        const int64_t following = riseOf(k_ + 1, rise);
        pulse.rise = rise;
        // The following rise is at least rise + 2 and stopSample is above rise, so the pulse lasts
        // at least one sample.
        pulse.fall = std::min({rise + high_, following - 1, settings_.stopSample});
        ++k_;
        next_ = following;
        return true;
    }

private:
    int64_t riseOf(int64_t k, int64_t previousRise) {
        // Counted from k, not from the previous rise, so rounding does not build up.
        double t = static_cast<double>(k) * settings_.periodSamples;
        // With a period of 100 and swing 0.75 the delay is 50: pulse 1 rises at 150, pulse 2 at
        // 200.
        if (k % 2 == 1) t += swingDelay_;
        if (jitterSamples_ > 0.0) {
            const double u = (static_cast<double>(jitter_()) - 2147483648.0) / 2147483648.0;
            t += u * jitterSamples_;
        }
        const int64_t rise = static_cast<int64_t>(std::floor(t));
        return k == 0 ? std::max<int64_t>(0, rise) : std::max(rise, previousRise + 2);
    }

    ClockSettings settings_;
    double swingDelay_;    // (2 * swing - 1) * P
    double jitterSamples_; // jitterMs in samples
    int64_t high_;
    std::mt19937 jitter_;
    int64_t k_ = 0; // the pulse whose rise is next_
    int64_t next_ = 0;
};

} // namespace

GateTrain generatedClock(const ClockSettings& settings, double sampleRate) {
    // Each call of the lambda seeds a new generator, so it gives the same pulses again.
    return GateTrain([=]() -> GateTrain::Source { return ClockSource(settings, sampleRate); }, kGateHigh);
}

std::vector<Gate> gatesInSamples(const std::vector<std::pair<double, double>>& gatesSeconds, double sampleRate) {
    std::vector<Gate> gates;
    for (size_t i = 0; i < gatesSeconds.size(); ++i) {
        const double start = gatesSeconds[i].first;
        const double end = gatesSeconds[i].second;
        const std::string field = "gates[" + std::to_string(i) + "]";
        // The negated tests refuse NaN as well.
        if (!(start >= 0.0)) throw InputError(field, "starts before 0 seconds");
        if (!(end >= start)) throw InputError(field, "ends before it starts");
        Gate g;
        g.rise = std::llround(start * sampleRate);
        // Equal times still give one sample: 0.5 s at 48000 Hz becomes [24000, 24001).
        g.fall = std::max(g.rise + 1, static_cast<int64_t>(std::llround(end * sampleRate)));
        gates.push_back(g);
    }
    return gates;
}

GateTrain gateList(const std::vector<std::pair<double, double>>& gatesSeconds, double sampleRate) {
    return GateTrain::fromList(gatesInSamples(gatesSeconds, sampleRate), kGateHigh);
}

} // namespace modhost
