/*
 * Translates MIDI channel messages into actions for play. The constructor resolves the patch's
 * controllers, or the defaults, to pin indices and label counts, so that onMessage() needs no
 * names and changes no state.
 */
#include "play/midi_controls.h"

#include "render/sequencer_pins.h"

namespace modhost::play {

// Built on the first call and kept. Step k gets controller 24 + k, so step 1 follows on from 24 at
// 25.
const std::vector<std::pair<std::string, int>>& defaultControllers() {
    static const std::vector<std::pair<std::string, int>> ccs = [] {
        std::vector<std::pair<std::string, int>> c = {{sequencer::kDivider, 20},
                                                      {sequencer::kDirection, 21},
                                                      {sequencer::kLength, 22},
                                                      {sequencer::kLengthMode, 23},
                                                      {sequencer::kStepMode, 24}};
        for (int k = 1; k <= sequencer::kSteps; ++k) c.push_back({sequencer::stepLength(k), 24 + k});
        return c;
    }();
    return ccs;
}

namespace {

// Returns a pointer into `pins`, valid as long as that vector is unchanged, or null. An input
// without labels has nothing to choose from and does not count.
const host::PinInfo* choiceInput(const std::vector<host::PinInfo>& pins, const std::string& name) {
    for (const host::PinInfo& p : pins)
        if (p.name == name && p.direction == toInt(PinDirection::In) && p.datatype == toInt(PinDatatype::Choice) &&
            p.variable != nullptr && !p.labels.empty())
            return &p;
    return nullptr;
}

} // namespace

MidiControlMap::MidiControlMap(const ResolvedPatch& patch, const std::vector<host::PinInfo>& pins)
    : channel_(patch.midi.channel), resetNote_(patch.midi.resetNote), manualPosNote_(patch.midi.manualPosNote) {
    // Without this pin manualPosPin_ stays -1, which turns the row of notes off.
    if (const host::PinInfo* p = choiceInput(pins, sequencer::kManualPos)) {
        manualPosPin_ = p->index;
        manualPosLabels_ = static_cast<int32_t>(p->labels.size());
    }
    // Controllers given by the patch replace the defaults as a whole, and an unknown one is then
    // an error.
    const bool given = patch.midi.controllersGiven;
    for (const auto& cc : given ? patch.midi.controllers : defaultControllers()) {
        const host::PinInfo* p = choiceInput(pins, cc.first);
        if (p == nullptr) {
            if (!given) continue;
            std::string allowed;
            for (const host::PinInfo& q : pins)
                if (choiceInput(pins, q.name) == &q) allowed += (allowed.empty() ? "" : ", ") + ("\"" + q.name + "\"");
            throw keyError(patch, "midi.controllers." + cc.first,
                           "\"" + cc.first + "\" is not a choice input; allowed: " + allowed);
        }
        controllers_.push_back({cc.second, p->index, static_cast<int32_t>(p->labels.size())});
    }
}

ControlAction MidiControlMap::onMessage(const uint8_t* data, size_t size) const {
    ControlAction a;
    if (size < 3 || data[0] < 0x80 || data[0] >= 0xF0) return a;
    const int kind = data[0] & 0xF0;
    // The patch counts channels from 1, the status byte from 0; channel 0 listens to all.
    if (channel_ != 0 && (data[0] & 0x0F) != channel_ - 1) return a;
    const int number = data[1] & 0x7F;
    const int value = data[2] & 0x7F;
    // A note-on of velocity 0 is a note-off in MIDI. The Reset note wins over the row where they
    // overlap.
    if (kind == 0x90 && value > 0) {
        if (number == resetNote_) {
            a.kind = ControlAction::Reset;
        } else if (manualPosPin_ >= 0 && number >= manualPosNote_ && number < manualPosNote_ + manualPosLabels_) {
            a.kind = ControlAction::Choice;
            a.pin = manualPosPin_;
            a.value = static_cast<int16_t>(number - manualPosNote_);
        }
    } else if (kind == 0xB0) {
        for (const Controller& c : controllers_)
            if (c.number == number) {
                a.kind = ControlAction::Choice;
                a.pin = c.pin;
                // Splits 0 to 127 evenly over the labels: with 8, values 0 to 15 give 0 and 127
                // gives 7.
                a.value = static_cast<int16_t>(value * c.labels / 128);
                // The first entry wins if two share a number.
                break;
            }
    }
    return a;
}

} // namespace modhost::play
