// What a reported control change does beyond storing the pin's status.
#include <algorithm>

#include "sequencer/module.h"

void Module::onPinStatusChange(SEPin* pin) noexcept {
    switch (pin->index) {
    case InDivider: setRateAndRestartCountdown(currentLength); break;
    case InDirection:
        if (directionMode == Direction::Forward) direction = +1;
        else if (directionMode == Direction::Backward) direction = -1;
        break; // Random keeps the direction; the move reads directionMode itself
    case InManualPos: jumpToManualPosition(); break;
    default: // Length needs nothing here: the move reads it at every step
        break;
    }
    chooseProcessFunction();
}

// Makes the chosen step active at once. The output cleared is that of the
// step that was due next ("Out16" while a restart was pending), and
// `position` keeps the chosen step, so the next step event emits it again
// and only then moves on. A pending restart is cancelled.
void Module::jumpToManualPosition() noexcept {
    const int32_t previous = position;
    // Bounded by the pattern's last step; a negative choice means the first step.
    position = std::clamp<int32_t>(manualPosition, 0, lastStep());
    lastPosition = previous == RestartPending ? kLastStep : previous;
    emitStep();
    applyStepLength();
}
