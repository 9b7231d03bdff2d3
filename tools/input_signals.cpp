#include "input_signals.h"

namespace modhost {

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
    for (int32_t i = 0; i < n; ++i)
        if (scratch_[i + 1] > 0.0f && !(scratch_[i] > 0.0f)) at.push_back(i);
}

} // namespace modhost
