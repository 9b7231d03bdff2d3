/*
 * Makes input signals block by block: a constant level, and trains of gates drawn one at a time
 * from a source. Filling samples and finding edges both go through the same window of gates, so
 * the two agree on a block whichever is asked first. Blocks must come in rising order, since gates
 * that ended before a block are dropped.
 */
#include "input_signal.h"

#include <algorithm>
#include <cmath>

namespace modhost {

void ConstantLevel::fill(int64_t, int32_t n, float* out) { std::fill(out, out + n, level_); }

void ConstantLevel::risingEdges(int64_t, int32_t, std::vector<int32_t>& at) { at.clear(); }

GateTrain::GateTrain(Source source, float high) : source_(std::move(source)), high_(high) {}

// Each rise is computed from k, not added to the last, so rounding does not build up: a period of
// 2.5 rises at 0, 2, 5, 7, with a width of 1. The last gate is cut at `stop`.
GateTrain GateTrain::periodic(double periodSamples, int64_t stop, float high) {
    const int64_t width = std::max<int64_t>(1, static_cast<int64_t>(periodSamples / 2));
    int64_t k = 0;
    return GateTrain(
        [=](Gate& next) mutable {
            const int64_t rise = static_cast<int64_t>(std::floor(static_cast<double>(k) * periodSamples));
            if (rise >= stop) return false;
            ++k;
            next = {rise, std::min(rise + width, stop)};
            return true;
        },
        high);
}

GateTrain GateTrain::fromList(std::vector<Gate> gates, float high) {
    // cover() needs the gates by rise: it joins only with the last one and stops at the first that
    // rises past the block.
    std::sort(gates.begin(), gates.end(), [](const Gate& a, const Gate& b) { return a.rise < b.rise; });
    size_t i = 0;
    return GateTrain(
        [gates = std::move(gates), i](Gate& next) mutable {
            if (i == gates.size()) return false;
            next = gates[i++];
            return true;
        },
        high);
}

void GateTrain::cover(int64_t start, int64_t end) {
    // A gate that touches the last one is joined to it as soon as it is
    // taken, before the loop stops, so dropping the gates that have ended
    // never turns a join into an edge.
    window_.erase(window_.begin(),
                  std::find_if(window_.begin(), window_.end(), [&](const Gate& g) { return g.fall > start; }));
    while (!ended_) {
        if (!hasPending_) {
            if (!source_(pending_)) {
                ended_ = true;
                break;
            }
            hasPending_ = true;
        }
        if (pending_.fall <= pending_.rise) { // an empty gate
            hasPending_ = false;
            continue;
        }
        // [2, 5) and [5, 8) become [2, 8), with one edge at 2.
        if (!window_.empty() && pending_.rise <= window_.back().fall) {
            window_.back().fall = std::max(window_.back().fall, pending_.fall);
            hasPending_ = false;
            continue;
        }
        // The gate stays pending for a later block.
        if (pending_.rise >= end) break;
        window_.push_back(pending_);
        hasPending_ = false;
    }
}

void GateTrain::fill(int64_t start, int32_t n, float* out) {
    const int64_t end = start + n;
    cover(start, end);
    std::fill(out, out + n, 0.0f);
    for (const Gate& g : window_) {
        if (g.rise >= end) break;
        const int64_t from = std::max(g.rise, start);
        const int64_t to = std::min(g.fall, end);
        if (to > from) std::fill(out + (from - start), out + (to - start), high_);
    }
}

void GateTrain::risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) {
    const int64_t end = start + n;
    cover(start, end);
    at.clear();
    for (const Gate& g : window_) {
        if (g.rise >= end) break;
        // A gate already high when the block starts is no new edge; offsets count from `start`.
        if (g.rise >= start) at.push_back(static_cast<int32_t>(g.rise - start));
    }
}

} // namespace modhost
