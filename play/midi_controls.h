// What the notes and controllers on play's MIDI input do: a note for Reset,
// a row of notes for Manual pos, a controller for each choice. The mapping
// is the patch's "midi" (render/patch.h), resolved here against the
// module's pins; docs/play.md lists the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/driver.h"
#include "render/patch.h"

namespace modhost::play {

struct ControlAction {
    enum Kind { None, Reset, Choice } kind = None;
    int32_t pin = -1;
    int16_t value = 0;
};

// The controllers of the choices when the patch names none.
const std::vector<std::pair<std::string, int>>& defaultControllers();

class MidiControlMap {
public:
    // Throws PatchError, naming the key, for a controller of a pin that is
    // no choice input. Default controllers of choices the module lacks are
    // left out.
    MidiControlMap(const ResolvedPatch& patch, const std::vector<host::PinInfo>& pins);

    // What one channel message does; None for any other.
    ControlAction onMessage(const uint8_t* data, size_t size) const;

private:
    struct Controller {
        int number = 0;
        int32_t pin = -1;
        int32_t labels = 0;
    };
    int channel_ = 0;
    int resetNote_ = -1;
    int manualPosNote_ = -1;
    int32_t manualPosPin_ = -1;
    int32_t manualPosLabels_ = 0;
    std::vector<Controller> controllers_;
};

} // namespace modhost::play
