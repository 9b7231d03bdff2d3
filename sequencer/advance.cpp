// The step event: emit the step at `position`, then move to the next one.
#include <algorithm>

#include "sequencer/module.h"
#include "sequencer/random.h"

// The index of the pattern's last step. A Length outside its list is held to
// 0..15, so the pattern always has 1 to 16 steps.
int32_t Module::lastStep() const noexcept { return std::clamp<int32_t>(length, 0, kLastStep); }

// The lowest bit of a draw that the move keeps in Random order: the restart
// step's move and every other step event's move take different bits of it.
constexpr unsigned kRestartDrawShift = 8;
constexpr unsigned kStepDrawShift = 16;

// Flattened: the rate and the move are built into the step event instead of
// being called, since a step event runs once per step at audio rate.
__attribute__((flatten)) void Module::advanceStep() noexcept {
    if (position == RestartPending) {
        // Restart: step 0 with the reduced emission; the rate stays as it was.
        emitRestart();
        lastPosition = position;
        move(kRestartDrawShift);
        return;
    }
    emitStep();
    applyStepLength();
    lastPosition = position;
    move(kStepDrawShift);
}

// Moves `position` to the step the next step event emits. Random order draws
// once and keeps bits `randomShift`..31 of the draw; the other orders go
// `stride` steps in `direction` and wrap into the pattern.
//
// The pattern size is read from Length at every move (lastStep() + 1, so 1
// to 16 whatever Length holds), never kept apart: the move never divides by
// zero, never wraps without end and always ends in 0..lastStep().
void Module::move(unsigned randomShift) noexcept {
    const int32_t steps = lastStep() + 1;
    if (directionMode == Direction::Random) {
        const uint32_t draw = drawRandom(randomA, randomB);
        position = static_cast<int32_t>((draw >> randomShift) % static_cast<uint32_t>(steps));
        return;
    }
    // The remainder in 0..steps-1 of position + stride x direction: the same
    // result as subtracting or adding the pattern size until it fits. A move
    // that lands inside the pattern, the usual one, needs no division.
    int32_t next = position + stride * direction;
    if (static_cast<uint32_t>(next) >= static_cast<uint32_t>(steps)) {
        next %= steps;
        if (next < 0) next += steps;
    }
    position = next;
}

// Divider and step length add on the Divider list's index scale:
//
//   diff = divider - lengthIndex
//   diff <= 7:  one step per 8 - diff clock edges   ("1" with length "1": 1 edge)
//   diff >= 8:  one step per edge, moving diff - 6 steps ("8" with length "1": 8)
//
// A choice outside its list is held to the list's ends first. Sets the
// stride and the countdown reload only; the running countdown is left as it
// is. True when the step counts clock edges (a stride of 1).
bool Module::setRate(int16_t lengthIndex) noexcept {
    const int32_t diff =
        std::clamp<int32_t>(divider, 0, kLastDivider) - std::clamp<int32_t>(lengthIndex, 0, kLastStepLength);
    if (diff >= 8) {
        stride = diff - 6;
        clocksPerStep = 1;
        return false;
    }
    stride = 1;
    clocksPerStep = 8 - diff;
    return true;
}

// The step at `position` has just been made active: its length becomes the
// current one (held to "1".."8") and sets the rate.
void Module::applyStepLength() noexcept {
    currentLength = static_cast<int16_t>(std::clamp<int32_t>(stepLength[position], 0, kLastStepLength));
    setRateAndRestartCountdown(currentLength);
}

// setRate, and a step of n clock edges restarts the countdown at n; a
// stride above 1 leaves the running countdown alone.
void Module::setRateAndRestartCountdown(int16_t lengthIndex) noexcept {
    if (setRate(lengthIndex)) clockCountdown = clocksPerStep;
}
