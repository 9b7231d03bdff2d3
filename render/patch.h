// A render patch: the generated Clock, the module's controls and inputs, and
// what happens when. Read from JSON in two stages: parsePatch() checks the
// shape and the types and keeps names and labels as text; resolvePatch()
// checks them against the pins the module declares and turns labels into
// choice indices. Either stage throws PatchError naming the key at fault, its
// line and column in the file, and what it allows, before anything is
// rendered or written.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/driver.h"
#include "render/text_place.h"

namespace modhost {

class PatchError : public std::runtime_error {
public:
    explicit PatchError(const std::string& message) : std::runtime_error(message) {}
};

// The error for the patch key at fault, at its place in the text:
// `SOURCE:LINE:COLUMN: key "KEY": WHAT`, or `SOURCE: key "KEY": WHAT` where
// the place is not known.
PatchError keyError(const std::string& source, TextPlace place, const std::string& key, const std::string& what);
// An error at a place in the text that no key names: `SOURCE:LINE:COLUMN: WHAT`.
PatchError textError(const std::string& source, TextPlace place, const std::string& what);

// What drives an input pin other than a level, as the patch describes it
// under "levels" (docs/patches/inputs.md has every form).
struct InputForm {
    enum Kind { Level, Clock, Gates, File, Ramp, Lfo };
    Kind kind = Level;
    // Clock: the generated Clock of the patch's tempo.
    double swing = 0.5;
    double jitterMs = 0.0;
    uint32_t seed = 0;
    double width = 0.5;
    // Gates: [start, end] in seconds; Ramp: [time, volts].
    std::vector<std::pair<double, double>> points;
    // File: the path as the patch gives it, and the channel from 1.
    std::string file;
    int32_t channel = 1;
    // Lfo
    std::string shape = "sine";
    double hz = 1.0;
    double min = 0.0;
    double max = 1.0;
};

// The name of a form as the patch writes it: "clock", "gates", ...
const char* formName(InputForm::Kind kind);

// One control as the patch sets it: a choice by its label, or a level in
// volts, or under "levels" one of the other forms.
struct Setting {
    std::string pin;
    bool isChoice = false;
    std::string label;  // choices
    double volts = 0.0; // levels
    InputForm form;     // Level: `volts`
};

// A setting resolved against the module's pins.
struct ResolvedSetting : Setting {
    int32_t pinIndex = -1;
    int16_t choiceIndex = 0; // choices: the index of `label`
};

template <class SettingType>
struct EventOf {
    double time = 0.0;  // seconds from the start of the render
    bool reset = false; // a pulse on Reset
    std::vector<SettingType> set;
    std::string key; // "events[2]", for messages
};

// A patch as read (Patch: names and labels as text) or as resolved against
// the module's pins (ResolvedPatch), which is what a render plays.
template <class SettingType>
struct PatchOf {
    std::string source;                // the file it came from, for messages
    std::string name;                  // without "name", the file's name
    double tempo = 120.0;              // beats (quarter notes) per minute
    std::string clockDivision = "1/8"; // one Clock pulse per this note value
    std::optional<double> clockStop;   // the Clock stops here, in seconds
    std::optional<double> seconds;     // render length, unless the command line says
    std::optional<uint32_t> seed;      // of the time-stamp counter, unless the command line says
    std::vector<SettingType> choices;
    std::vector<SettingType> levels;
    std::vector<EventOf<SettingType>> events; // sorted by time, stable
    KeyPlaces places;                         // where each key stands in the text
};

using PatchEvent = EventOf<Setting>;
using Patch = PatchOf<Setting>;
using ResolvedEvent = EventOf<ResolvedSetting>;
using ResolvedPatch = PatchOf<ResolvedSetting>;

// The error for a key of the patch at fault, at the place in the text of
// the key or, for a key the patch leaves out, of the nearest key that holds
// it ("events[2]" for "events[2].time").
PatchError keyError(const Patch& patch, const std::string& key, const std::string& what);
PatchError keyError(const ResolvedPatch& patch, const std::string& key, const std::string& what);

// The note values a Clock pulse can stand for, e.g. "1/16" or "1/8T".
const std::vector<std::string>& clockDivisions();
// Clock pulses per beat for one of clockDivisions().
double pulsesPerBeat(const std::string& division);

constexpr double kMinTempo = 1.0;
constexpr double kMaxTempo = 999.0;
constexpr double kMaxVolts = 10.0;

// Parses patch text; `source` names it in messages (a file name).
Patch parsePatch(const std::string& text, const std::string& source);

// The patch's setting under "levels" for `pin`, if any.
template <class SettingType>
const SettingType* levelSetting(const PatchOf<SettingType>& patch, const std::string& pin) {
    for (const SettingType& s : patch.levels)
        if (s.pin == pin) return &s;
    return nullptr;
}

// A file named in a patch read from `source`: relative to that file's directory.
std::string patchRelativePath(const std::string& source, const std::string& file);

// The built-in patch: a melodic sixteen-step pattern with a few longer steps,
// a Reset and a Manual pos jump within eight seconds.
const char* defaultPatchText();
Patch defaultPatch();

// Resolves names and labels against the module's pins, checks that each
// pin takes the form it is given and checks every time against the render
// length. Throws PatchError.
ResolvedPatch resolvePatch(const Patch& patch, const std::vector<host::PinInfo>& pins, double seconds);
// The same against the pins of an instance made for the purpose.
ResolvedPatch resolvePatch(const Patch& patch, const host::ModuleLibrary& library, double seconds);

} // namespace modhost
