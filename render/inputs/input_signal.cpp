/*
 * Answers, for one block at a time, what an input signal's samples are and where in the block it
 * rises. A constant level answers directly, and a computed signal finds its edges by calling its
 * own fill(). A gate train keeps a sliding window of gates, which cover() brings up to date before
 * either answer, so fill() and risingEdges() may be asked about the same block in either order.
 */
#include "render/inputs/input_signal.h"

#include <algorithm>
#include <memory>

namespace modhost {

void ConstantLevel::fill(int64_t, int32_t n, float* out) { std::fill(out, out + n, level_); }

void ConstantLevel::risingEdges(int64_t, int32_t, std::vector<int32_t>& at) { at.clear(); }

void SampledSignal::risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) {
    at.clear();
    if (n <= 0) return;
    scratch_.resize(static_cast<size_t>(n) + 1);
    // scratch_[0] is the sample before the block: 0 V before sample 0.
    if (start > 0) {
        fill(start - 1, n + 1, scratch_.data());
    } else {
        scratch_[0] = 0.0f;
        fill(start, n, scratch_.data() + 1);
    }
    // With 0, 0.5, 0.5, 0, 0.2 in the buffer, the first being the sample before the block, the
    // edges are at 0 and 3.
    for (int32_t i = 0; i < n; ++i)
        if (scratch_[i + 1] > 0.0f && !(scratch_[i] > 0.0f)) at.push_back(i);
}

// The parameter has been moved from by the time source_ is set, so the call goes through the
// member, which must stay declared ahead of source_.
GateTrain::GateTrain(SourceMaker makeSource, float high)
    : makeSource_(std::move(makeSource)), source_(makeSource_()), high_(high) {}

GateTrain GateTrain::fromList(std::vector<Gate> gates, float high) {
    // cover() joins and stops on the assumption that rises never go backwards.
    std::sort(gates.begin(), gates.end(), [](const Gate& a, const Gate& b) { return a.rise < b.rise; });
    return GateTrain(
        [gates = std::make_shared<const std::vector<Gate>>(std::move(gates))]() -> Source {
            size_t i = 0;
            // Each source has its own index but shares the one sorted list, so starting again
            // copies no gates.
            return [gates, i](Gate& next) mutable {
                if (i == gates->size()) return false;
                next = (*gates)[i++];
                return true;
            };
        },
        high);
}

void GateTrain::cover(int64_t start, int64_t end) {
    // A gate that touches the last one is joined to it as soon as it is
    // taken, before the loop stops, so dropping the gates that have ended
    // never turns a join into an edge.
    if (start < lastStart_) {
        // Gates already dropped can't be had back from the old source, so going backwards means a
        // fresh one and an empty window.
        source_ = makeSource_();
        window_.clear();
        hasPending_ = false;
        ended_ = false;
    }
    lastStart_ = start;
    // The window's gates are in order and apart, so their falls ascend too and the first one still
    // open ends the search.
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
        // [10, 20) and [20, 30) become [10, 30), with one edge at 10. The max keeps the longer
        // fall where a gate lies inside the one before.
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
        // After a longer block from the same start, the window can hold gates that rise past this
        // end.
        if (g.rise >= end) break;
        if (g.rise >= start) at.push_back(static_cast<int32_t>(g.rise - start));
    }
}

} // namespace modhost
