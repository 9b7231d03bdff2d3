// The sequencer's sixty-one pins by index. Step k (0..15) has its In pin at
// StepIn + 2k and its Out pin at StepOut + 2k: the two blocks interleave.
#pragma once

#include <cstdint>

enum PinIndex : int32_t {
    // Inputs and outputs before the steps
    InClock = 0,
    InDivider = 1,
    InDirection = 2,
    InLength = 3,
    InStepMode = 4,
    InReset = 5,
    InLevelAdj = 6,
    OutOutput = 7,
    OutPosition = 8,
    // "In1".."In16" at 9, 11, .., 39 and "Out1".."Out16" at 10, 12, .., 40
    InStep = 9,
    OutStep = 10,
    // After the steps
    InStepOut = 41,
    InManualPos = 42,
    OutPositionChoice = 43,
    InStepLength = 44, // "Length1".."Length16" at 44..59
    InLengthMode = 60,
    PinCount
};

constexpr int32_t kSteps = 16;

static_assert(PinCount == 61, "the sequencer declares sixty-one pins");
static_assert(InStep + 2 * (kSteps - 1) == 39 && OutStep + 2 * (kSteps - 1) == 40, "step pins interleave from 9 to 40");
static_assert(InStepLength + kSteps == InLengthMode, "one length choice per step");

constexpr int32_t stepInPin(int32_t step) { return InStep + 2 * step; }
constexpr int32_t stepOutPin(int32_t step) { return OutStep + 2 * step; }
