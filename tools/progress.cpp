/*
 * Draws a one-line text bar that overwrites itself. Callers report a fraction through update(),
 * which decides by the clock whether to draw, and the destructor completes the line only if one
 * was drawn.
 */
#include "tools/progress.h"

#include <algorithm>

namespace modhost {

namespace {
constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kWidth = 40;
} // namespace

ProgressBar::ProgressBar(const char* label, std::FILE* out)
    : label_(label), out_(out), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

ProgressBar::~ProgressBar() {
    if (shown_) {
        if (lastDone_ < 1.0) update(1.0);
        std::fputc('\n', out_);
    }
}

void ProgressBar::update(double done) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < kQuietFor) return;
    // The first draw and a report of 1.0 pass this limit, so a finished bar is not left at an
    // older figure.
    if (shown_ && now - lastDraw_ < kRedrawEvery && done < 1.0) return;
    lastDraw_ = now;
    shown_ = true;
    done = std::clamp(done, 0.0, 1.0);
    lastDone_ = done;
    const int filled = static_cast<int>(done * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(out_, "\r%s [%s] %3d%%", label_, bar, static_cast<int>(done * 100.0));
    std::fflush(out_);
}

} // namespace modhost
