// What the renderer knows of the module it renders, the sixteen-step
// sequencer: the names of the pins it drives, sets and reads, and the number
// of steps. Everything else it takes from the pins the module describes.
// The host and the validator know none of this: they work with any module
// of the interface.
#pragma once

#include <cmath>
#include <string>

namespace modhost::sequencer {

constexpr int kSteps = 16;

// The inputs the host drives with pulses.
inline const std::string kClock = "Clock";
inline const std::string kReset = "Reset";
// The choice a patch jumps with.
inline const std::string kManualPos = "Manual pos";
// The choices of the whole pattern the picture names in its heading.
inline const std::string kDivider = "Divider";
inline const std::string kDirection = "Direction";
inline const std::string kLength = "Length";
inline const std::string kStepMode = "Step mode";
inline const std::string kLengthMode = "LengthMode";
// The outputs: the active step's level, the position (as audio and as a
// choice of the same name), and one level output per step.
inline const std::string kOutput = "Output";
inline const std::string kPosition = "Position";

// The audio Position is the active step's index from 0 over this: 0.1 a
// step. The step (from 1) a level of it stands for.
constexpr double kPositionStepsPerUnit = 10.0;
inline double stepOfPosition(double level) { return std::round(level * kPositionStepsPerUnit) + 1.0; }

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
