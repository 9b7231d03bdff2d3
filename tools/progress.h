// A progress bar on stderr for work that takes a while: nothing is shown
// during the first second, so quick runs stay silent.
#pragma once

#include <chrono>
#include <cstdio>

namespace modhost {

class ProgressBar {
public:
    explicit ProgressBar(const char* label, std::FILE* out = stderr);
    ~ProgressBar(); // ends the line if anything was shown

    // `done` from 0 to 1; redraws at most ten times a second.
    void update(double done);

private:
    const char* label_;
    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool shown_ = false;
    double lastDone_ = 0.0;
};

} // namespace modhost
