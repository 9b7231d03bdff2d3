// What the renderer knows of the module it renders, the sixteen-step
// sequencer: the names of the pins it drives, sets and reads, and the number
// of steps. Everything else it takes from the pins the module describes.
// The host and the validator know none of this: they work with any module
// of the interface.
#pragma once

#include <string>

namespace modhost::sequencer {

constexpr int kSteps = 16;

// The inputs the host drives with pulses.
inline const std::string kClock = "Clock";
inline const std::string kReset = "Reset";
// The choice a patch jumps with.
inline const std::string kManualPos = "Manual pos";
// The outputs: the active step's level, the position (as audio and as a
// choice of the same name), and one level output per step.
inline const std::string kOutput = "Output";
inline const std::string kPosition = "Position";

// Step k, counted from 1: its level output and its length choice.
inline std::string stepOutput(int k) { return "Out" + std::to_string(k); }
inline std::string stepLength(int k) { return "Length" + std::to_string(k); }

// Whether `name` is one of the step outputs Out1..Out16.
inline bool isStepOutput(const std::string& name) {
    for (int k = 1; k <= kSteps; ++k)
        if (name == stepOutput(k)) return true;
    return false;
}

} // namespace modhost::sequencer
