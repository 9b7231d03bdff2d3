/*
 * Turns a patch's JSON text into a Patch and then, against a list of pins, into a ResolvedPatch
 * with pin and label indices. parsePatch reads the tree and hands its members to Reader, which
 * checks types, ranges and key names without knowing any pins. resolvePatch then checks what
 * depends on the pins, on the render length or on two settings together. Either stage stops at the
 * first fault by throwing a PatchError. Faults are named by key paths such as "events[2].time",
 * looked up in a KeyPlaces map that passes from the tree to Patch to ResolvedPatch, so paths built
 * here must be spelled as in that map.
 */
#include "render/patch.h"
#include "render/sequencer_pins.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/file_paths.h"
#include "render/json_tree.h"

namespace modhost {

namespace {

using nlohmann::json;

// The patch's top-level keys, in the order the messages list them.
const std::vector<std::string> kTopKeys = {"name", "tempo",   "clockDivision", "clockStop", "seconds",
                                           "seed", "choices", "levels",        "events"};
const std::vector<std::string> kEventKeys = {"time", "reset", "set"};
// The keys of the forms an input can take besides a level.
const std::vector<std::string> kClockKeys = {"swing", "jitter", "seed", "width"};
const std::vector<std::string> kFileKeys = {"file", "channel"};
const std::vector<std::string> kLfoKeys = {"shape", "hz", "min", "max"};
const std::vector<std::string> kLfoShapes = {"sine", "triangle", "square"};
// Every key of a form, in that order: the Clock's, "gates", the file's, "ramp", "lfo".
const std::vector<std::string> kFormKeys = [] {
    // Objects at namespace scope in one source file are initialized from top to bottom, so this
    // must stay below kClockKeys and kFileKeys; moved above them it would copy vectors not yet
    // built.
    std::vector<std::string> keys = kClockKeys;
    keys.push_back("gates");
    keys.insert(keys.end(), kFileKeys.begin(), kFileKeys.end());
    keys.insert(keys.end(), {"ramp", "lfo"});
    return keys;
}();

// Numbers in messages as the user would write them: 0, 2.5, 1e-05.
std::string numberText(double n) {
    // A whole number below the limit has at most 16 digits and a sign, and %g writes less than
    // that, so 32 bytes hold either form.
    char text[32];
    // A whole number in full, so that a limit such as 4294967295 reads as
    // itself and not as the 4.29497e+09 a number just past it reads as too.
    const bool whole = std::fabs(n) < 9007199254740992.0 && n == std::floor(n);
    // 120 gives "120" and 2.5 gives "2.5". An infinity or NaN fails the whole test and goes to %g,
    // and so does a number too large to have each of its digits exact.
    std::snprintf(text, sizeof text, whole ? "%.0f" : "%g", n);
    return text;
}

// A name or label from the patch in double quotes, its control characters
// (which a terminal could take for commands) written as JSON escapes.
std::string inQuotes(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte of a multi-byte UTF-8 character is negative and would pass
        // for a control character in the comparison below; the cast keeps such bytes intact in the
        // output.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The place of `key` or, for a key the text leaves out, of the nearest key
// that holds it: "events[2].time", then "events[2]", then "events".
TextPlace placeOf(const KeyPlaces& places, std::string key) {
    // Each round cuts the path at its last "." or "[", so it gets shorter until a lookup succeeds
    // or no separator is left; then a default TextPlace is returned. A pin name that itself has a
    // "." only costs an extra lookup. The empty key, which stands for the whole text, is looked up
    // once.
    for (;;) {
        const auto found = places.find(key);
        if (found != places.end()) return found->second;
        const size_t cut = key.find_last_of(".[");
        if (cut == std::string::npos || cut == 0) return {};
        key.erase(cut);
    }
}

// An empty list gives an empty string. Even an empty item adds its two quotes to `out`, so
// out.empty() holds only before the first item.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + inQuotes(item);
    return out;
}

// The wording completes a sentence that starts with "is". The library keeps signed, unsigned and
// floating numbers as separate types, and all of them reach the default.
std::string typeName(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a number";
    }
}

// Checked access to the JSON tree. A method is given a value with its full key path and either
// returns a value that passed its checks or throws through fail(), so callers need no error
// handling of their own. The methods change nothing in the Reader, and they leave pin names
// unchecked, since those are resolveSetting's to judge.
class Reader {
public:
    Reader(std::string source, const KeyPlaces& places) : source_(std::move(source)), places_(places) {}

    // Being [[noreturn]], it can end any branch without a dummy value or a return after it.
    [[noreturn]] void fail(const std::string& key, const std::string& what) const {
        throw keyError(source_, placeOf(places_, key), key, what);
    }

    // The caller works out `ok` and puts into `wanted` what follows "allowed:", as in "is a
    // string; allowed: a number".
    void requireType(const json& value, const std::string& key, bool ok, const std::string& wanted) const {
        if (!ok) fail(key, "is " + typeName(value) + "; allowed: " + wanted);
    }

    // Integers and fractions both pass. The finite check matters to numberIn, whose two
    // comparisons are both false for a NaN and would let it through.
    double number(const json& value, const std::string& key) const {
        requireType(value, key, value.is_number(), "a number");
        const double n = value.get<double>();
        if (!std::isfinite(n)) fail(key, "is not a finite number");
        return n;
    }

    // Both bounds are allowed values. A "width" of 2 reads "2 is out of range; allowed: 0 to 1 of
    // the period"; an empty unit adds no trailing space.
    double numberIn(const json& value, const std::string& key, double low, double high, const std::string& unit) const {
        const double n = number(value, key);
        if (n < low || n > high)
            fail(key, numberText(n) + " is out of range; allowed: " + numberText(low) + " to " + numberText(high) +
                          (unit.empty() ? "" : " " + unit));
        return n;
    }

    std::string text(const json& value, const std::string& key) const {
        requireType(value, key, value.is_string(), "a string");
        return value.get<std::string>();
    }

    // `prefix` carries its own separator ("events[0]." or "" at the top), so that prefix and name
    // join into a full path. The value must already be known to be an object, since it.key()
    // throws the library's own exception on an array. Objects are walked in key order, so of
    // several unknown keys the alphabetically first is reported, not the first in the text.
    void onlyKeys(const json& object, const std::string& prefix, const std::vector<std::string>& keys) const {
        for (auto it = object.begin(); it != object.end(); ++it)
            if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
                fail(prefix + it.key(), "is not a patch key here; allowed: " + joined(keys));
    }

    // {"pin": value}: a string is a choice label, a number a level in volts.
    // With `forms`, a level may also be one of the forms of InputForm.
    std::vector<Setting> settings(const json& object, const std::string& key, bool choices, bool levels,
                                  bool forms = false) const {
        // The same flags choose the wording here and the accepted types below, so the two have to
        // change together. "choices" passes choices only, "levels" passes levels with forms, and
        // an event's "set" passes choices and levels without forms.
        const std::string wanted = choices && levels ? "an object of pin names to labels or volts"
                                   : choices         ? "an object of choice pin names to labels"
                                   : forms           ? "an object of pin names to volts or input forms"
                                                     : "an object of pin names to volts";
        requireType(object, key, object.is_object(), wanted);
        std::vector<Setting> out;
        // The library walks an object sorted by key, so the settings come out in order of pin name
        // and not in the order of the text.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const std::string itemKey = key + "." + it.key();
            Setting s;
            s.pin = it.key();
            // The type of the value decides what the setting is, before anyone knows what the pin
            // is; resolveSetting later compares the two. A string under "levels" matches no
            // branch, because `choices` is false there, and ends in the last one.
            if (choices && it.value().is_string()) {
                s.isChoice = true;
                s.label = it.value().get<std::string>();
            } else if (levels && it.value().is_number()) {
                s.volts = numberIn(it.value(), itemKey, -kMaxVolts, kMaxVolts, "volts");
            } else if (forms && levels && it.value().is_object()) {
                s.form = form(it.value(), itemKey);
            } else {
                // Passing false makes this throw for certain, so a setting without a value is not
                // added to the list.
                requireType(it.value(), itemKey, false,
                            choices && levels ? "a label (string) or volts (number)"
                            : choices         ? "a label (string)"
                            : forms           ? "volts (number) or an input form (object)"
                                              : "volts (number)");
            }
            out.push_back(std::move(s));
        }
        return out;
    }

    // The range is checked before the fraction, which lets callers cast the result to int32_t or
    // uint32_t without overflow as long as their bounds fit the type. 3.0 passes as 3; 3.5 is
    // refused.
    double whole(const json& value, const std::string& key, double low, double high) const {
        const double n = numberIn(value, key, low, high, "");
        if (n != std::floor(n)) fail(key, numberText(n) + " is not a whole number");
        return n;
    }

    // [[a, b], ...]: pairs of numbers, the second within [low, high].
    std::vector<std::pair<double, double>> pairs(const json& value, const std::string& key, const std::string& wanted,
                                                 double low, double high, const std::string& unit) const {
        // An empty array is refused with the same message as a wrong type, so a caller that gets a
        // result has at least one pair.
        requireType(value, key, value.is_array() && !value.empty(), "a non-empty array of " + wanted);
        std::vector<std::pair<double, double>> out;
        for (size_t i = 0; i < value.size(); ++i) {
            const std::string itemKey = key + "[" + std::to_string(i) + "]";
            const json& pair = value[i];
            // The size is checked before pair[0] and pair[1] are read. Faults in either number are
            // reported at the pair, such as "levels.Reset.gates[1]", since the numbers get no
            // paths of their own. The first number is a time of 0 to 3600 seconds in every form
            // that uses pairs.
            requireType(pair, itemKey, pair.is_array() && pair.size() == 2, wanted);
            out.push_back(
                {numberIn(pair[0], itemKey, 0.0, 3600.0, "seconds"), numberIn(pair[1], itemKey, low, high, unit)});
        }
        return out;
    }

    // Keys are checked twice. The first pass takes the keys of all forms, so a misspelt key is
    // answered with the full list; the second takes only those of the form found. {"gates": [[0,
    // 1]], "swing": 0.6} passes the first, is taken as gates, and fails at "swing" in the second.
    // The key that marks a form is sought in the order gates, file, ramp, lfo, and what has none
    // of them is read as a Clock.
    InputForm form(const json& object, const std::string& key) const {
        onlyKeys(object, key + ".", kFormKeys);
        InputForm f;
        const std::string prefix = key + ".";
        // Sets the kind and narrows the allowed keys in one step, so a branch cannot pick a form
        // and forget to refuse the keys of the others.
        auto only = [&](InputForm::Kind kind, const std::vector<std::string>& keys) {
            f.kind = kind;
            onlyKeys(object, std::string(prefix), keys);
        };
        if (object.contains("gates")) {
            only(InputForm::Gates, {"gates"});
            f.points = pairs(object["gates"], prefix + "gates", "[start, end] in seconds", 0.0, 3600.0, "seconds");
        } else if (object.contains("file")) {
            only(InputForm::File, kFileKeys);
            f.file = text(object["file"], prefix + "file");
            if (f.file.empty()) fail(prefix + "file", "is empty; allowed: a sound file's path, relative to the patch");
            // The system would open the path only up to it: another file.
            if (f.file.find('\0') != std::string::npos)
                fail(prefix + "file",
                     "holds a NUL character (\\u0000), which no path can; allowed: a sound file's path");
            // Without "channel" the field keeps the value InputForm starts with.
            if (object.contains("channel"))
                f.channel = static_cast<int32_t>(whole(object["channel"], prefix + "channel", 1, 1024));
        } else if (object.contains("ramp")) {
            only(InputForm::Ramp, {"ramp"});
            f.points = pairs(object["ramp"], prefix + "ramp", "[time, volts]", -kMaxVolts, kMaxVolts, "volts");
        } else if (object.contains("lfo")) {
            only(InputForm::Lfo, {"lfo"});
            // The form's value is an object with keys of its own, so it gets its own key check
            // under the longer path, such as "levels.In1.lfo.hz".
            lfo(object["lfo"], prefix + "lfo", f);
        } else {
            // {} is the patch's straight Clock.
            only(InputForm::Clock, kClockKeys);
            // Each Clock key is optional, and one left out keeps InputForm's starting value.
            // {"channel": 2} without "file" also arrives at this form and is refused just above,
            // with the Clock's keys listed.
            if (object.contains("swing")) f.swing = numberIn(object["swing"], prefix + "swing", 0.5, 0.75, "");
            if (object.contains("jitter"))
                f.jitterMs = numberIn(object["jitter"], prefix + "jitter", 0.0, 1000.0, "milliseconds");
            if (object.contains("seed"))
                f.seed = static_cast<uint32_t>(whole(object["seed"], prefix + "seed", 0, 4294967295.0));
            if (object.contains("width"))
                f.width = numberIn(object["width"], prefix + "width", 0.0, 1.0, "of the period");
        }
        return f;
    }

    // {"time": seconds, "reset": true, "set": {pin: label or volts}}
    PatchEvent event(const json& e, const std::string& key) const {
        // Must come before the contains() and [] calls below, which need an object.
        requireType(e, key, e.is_object(), "an object with \"time\" and \"reset\" or \"set\"");
        onlyKeys(e, key + ".", kEventKeys);
        PatchEvent event;
        // Holds the index from the text. parsePatch sorts the events by time afterwards, so a
        // position in the sorted list would lead messages to the wrong event.
        event.key = key;
        // On a const json, operator[] with an absent key is undefined behaviour, so contains() has
        // to come before each such read.
        if (!e.contains("time")) fail(key + ".time", "is missing; allowed: seconds from the start");
        // Only checked to be a finite number here: the allowed range ends at the render length,
        // which resolvePatch is given, and it refuses negative times as well.
        event.time = number(e["time"], key + ".time");
        if (e.contains("reset")) {
            requireType(e["reset"], key + ".reset", e["reset"].is_boolean(), "true or false");
            event.reset = e["reset"].get<bool>();
        }
        if (e.contains("set")) event.set = settings(e["set"], key + ".set", true, true);
        // "reset": false counts as no reset and an empty "set" as no set, so {"time": 1, "reset":
        // false} is refused.
        if (!event.reset && event.set.empty())
            fail(key, "does nothing; allowed: \"reset\": true and/or \"set\": {pin: label or volts}");
        return event;
    }

private:
    // {"shape": ..., "hz": ..., "min": ..., "max": ...} into `f`.
    void lfo(const json& lfo, const std::string& lfoKey, InputForm& f) const {
        // form() has already set the kind to Lfo; this fills in the rest. Only "hz" is required,
        // and the other keys keep InputForm's starting values when left out.
        requireType(lfo, lfoKey, lfo.is_object(), "an object with \"shape\", \"hz\", \"min\" and \"max\"");
        onlyKeys(lfo, lfoKey + ".", kLfoKeys);
        if (lfo.contains("shape")) {
            f.shape = text(lfo["shape"], lfoKey + ".shape");
            if (std::find(kLfoShapes.begin(), kLfoShapes.end(), f.shape) == kLfoShapes.end())
                fail(lfoKey + ".shape", inQuotes(f.shape) + " is not a shape; allowed: " + joined(kLfoShapes));
        }
        if (!lfo.contains("hz")) fail(lfoKey + ".hz", "is missing; allowed: cycles per second above 0");
        f.hz = number(lfo["hz"], lfoKey + ".hz");
        // Zero is refused along with negative rates; there is no upper limit here.
        if (!(f.hz > 0.0)) fail(lfoKey + ".hz", numberText(f.hz) + " is out of range; allowed: above 0 Hz");
        if (lfo.contains("min")) f.min = numberIn(lfo["min"], lfoKey + ".min", -kMaxVolts, kMaxVolts, "volts");
        if (lfo.contains("max")) f.max = numberIn(lfo["max"], lfoKey + ".max", -kMaxVolts, kMaxVolts, "volts");
    }

    std::string source_;
    // A reference, so the map must outlive the Reader and must not be moved away while it is in
    // use. In parsePatch it is the Patch's own map.
    const KeyPlaces& places_;
};

} // namespace

// Gives messages the form: place, then key "levels.In1", then what is wrong with it.
PatchError keyError(const std::string& source, TextPlace place, const std::string& key, const std::string& what) {
    return textError(source, place, "key " + inQuotes(key) + ": " + what);
}

PatchError textError(const std::string& source, TextPlace place, const std::string& what) {
    return PatchError(placeText(source, place) + ": " + what);
}

// For faults found after parsing, when the JSON tree is gone: the places kept in the Patch still
// lead to line and column.
PatchError keyError(const Patch& patch, const std::string& key, const std::string& what) {
    return keyError(patch.source, placeOf(patch.places, key), key, what);
}

PatchError keyError(const ResolvedPatch& patch, const std::string& key, const std::string& what) {
    return keyError(patch.source, placeOf(patch.places, key), key, what);
}

// Built on the first call and kept until the program ends, so the reference stays valid. The order
// is the one messages show, and each entry must have the "1/n" or "1/nT" shape that pulsesPerBeat
// takes apart.
const std::vector<std::string>& clockDivisions() {
    static const std::vector<std::string> divisions = {"1/1",  "1/2",  "1/4",  "1/8",  "1/16",
                                                       "1/32", "1/4T", "1/8T", "1/16T"};
    return divisions;
}

double pulsesPerBeat(const std::string& division) {
    // "1/n" is n/4 pulses per quarter note; a triplet fits three in the time of two.
    const bool triplet = !division.empty() && division.back() == 'T';
    // Skips "1/" and drops a final T: "1/16" gives 16 / 4 = 4 pulses, "1/8T" gives 8 / 4 * 1.5 =
    // 3, "1/1" gives 0.25. Expects an entry of clockDivisions(); a text shorter than two
    // characters makes substr throw, and one without a number makes stod throw.
    const double n = std::stod(division.substr(2, division.size() - 2 - (triplet ? 1 : 0)));
    return n / 4.0 * (triplet ? 1.5 : 1.0);
}

Patch parsePatch(const std::string& text, const std::string& source) {
    JsonTree tree = readJsonTree(text, source);
    // Refers into `tree`, which therefore has to live to the end of the function; only its places
    // are moved out below, not its root.
    const json& root = tree.root;
    Patch patch;
    patch.source = source;
    // Has to happen before the first check, because placeOf and the Reader look places up in
    // patch.places.
    patch.places = std::move(tree.places);
    // onlyKeys and the contains() calls below rely on the root being an object. A text such as [1]
    // stops here with "the patch is an array".
    if (!root.is_object())
        throw textError(source, placeOf(patch.places, ""), "the patch is " + typeName(root) + "; allowed: an object");
    const Reader r(source, patch.places);
    r.onlyKeys(root, "", kTopKeys);
    if (root.contains("name")) {
        patch.name = r.text(root["name"], "name");
    } else {
        // Untitled: the file's own name stands for it.
        const size_t slash = source.find_last_of("/\\");
        // Either kind of slash ends the directory part: "songs/line.json" gives "line.json",
        // extension included, and a source without a slash is used whole.
        patch.name = slash == std::string::npos ? source : source.substr(slash + 1);
    }
    if (root.contains("tempo")) patch.tempo = r.numberIn(root["tempo"], "tempo", kMinTempo, kMaxTempo, "BPM");
    if (root.contains("clockDivision")) {
        patch.clockDivision = r.text(root["clockDivision"], "clockDivision");
        const auto& all = clockDivisions();
        if (std::find(all.begin(), all.end(), patch.clockDivision) == all.end())
            r.fail("clockDivision",
                   inQuotes(patch.clockDivision) + " is not a clock division; allowed: " + joined(all));
    }
    // The lower bound keeps the length above zero.
    if (root.contains("seconds")) patch.seconds = r.numberIn(root["seconds"], "seconds", 0.001, 3600.0, "seconds");
    // Whether the stop lies within the render is left to resolvePatch, which knows the length.
    if (root.contains("clockStop"))
        patch.clockStop = r.numberIn(root["clockStop"], "clockStop", 0.0, 3600.0, "seconds");
    if (root.contains("seed")) patch.seed = static_cast<uint32_t>(r.whole(root["seed"], "seed", 0, 4294967295.0));
    if (root.contains("choices")) patch.choices = r.settings(root["choices"], "choices", true, false);
    if (root.contains("levels")) patch.levels = r.settings(root["levels"], "levels", false, true, true);
    if (root.contains("events")) {
        const json& events = root["events"];
        r.requireType(events, "events", events.is_array(), "an array of events");
        for (size_t i = 0; i < events.size(); ++i)
            patch.events.push_back(r.event(events[i], "events[" + std::to_string(i) + "]"));
        // Stable, so events at the same time keep their order in the text. Code that walks
        // patch.events can rely on the times not decreasing.
        std::stable_sort(patch.events.begin(), patch.events.end(),
                         [](const PatchEvent& a, const PatchEvent& b) { return a.time < b.time; });
    }
    return patch;
}

// One word per kind, for lists of allowed forms; formPhrase gives the wording for sentences. With
// no default in the switch, compilers can warn when a new Kind is not handled; "?" answers only a
// value outside the enum.
const char* formName(InputForm::Kind kind) {
    switch (kind) {
    case InputForm::Level: return "level";
    case InputForm::Clock: return "clock";
    case InputForm::Gates: return "gates";
    case InputForm::File: return "file";
    case InputForm::Ramp: return "ramp";
    case InputForm::Lfo: return "lfo";
    }
    return "?";
}

// With the patch "songs/line.json", the file "kick.wav" becomes "kick.wav" inside "songs". A
// source without a directory has an empty parent path, so the result stays relative and depends on
// the process's current directory.
std::string patchRelativePath(const std::string& source, const std::string& file) {
    const std::filesystem::path path = host::pathFromUtf8(file);
    if (path.is_absolute()) return file;
    return host::utf8Path(host::pathFromUtf8(source).parent_path() / path);
}

const char* defaultPatchText() {
    // A minor-pentatonic line in one volt per octave around 1 V, steps 4, 8,
    // 12 and 16 held longer; the Reset restarts the pattern at the next step
    // and "Manual pos" jumps to step 9 at once.
    return R"({
  "name": "Default patch",
  "tempo": 120,
  "clockDivision": "1/16",
  "seconds": 8,
  "choices": {
    "Divider": "1",
    "Direction": "Forward",
    "Length": "16",
    "Length4": "2",
    "Length8": "4",
    "Length12": "2",
    "Length16": "3"
  },
  "levels": {
    "Level Adj": 10,
    "In1": 1.0,    "In2": 1.25,   "In3": 1.5833, "In4": 1.8333,
    "In5": 2.0,    "In6": 1.8333, "In7": 1.5833, "In8": 1.4167,
    "In9": 1.25,   "In10": 1.5833, "In11": 2.0,  "In12": 2.25,
    "In13": 2.1667, "In14": 1.8333, "In15": 1.5833, "In16": 1.25
  },
  "events": [
    { "time": 3.4, "reset": true },
    { "time": 5.6, "set": { "Manual pos": "9" } }
  ]
}
)";
}

// Goes through the same parser as a user's patch, so an edit to the text above that breaks a rule
// shows up as a PatchError when this is called, not when it is compiled.
Patch defaultPatch() { return parsePatch(defaultPatchText(), "(default patch)"); }

namespace {

// These two pins may be driven under "levels" but not set by an event; levelNames and
// resolveSetting both use this test to keep them apart from ordinary levels.
bool isGenerated(const std::string& pin) { return pin == sequencer::kClock || pin == sequencer::kReset; }

using Pins = std::vector<host::PinInfo>;

std::vector<std::string> choiceNames(const Pins& pins) {
    std::vector<std::string> names;
    for (const host::PinInfo& p : pins)
        if (p.direction == toInt(PinDirection::In) && p.datatype == toInt(PinDatatype::Choice)) names.push_back(p.name);
    return names;
}

std::vector<std::string> levelNames(const Pins& pins) {
    std::vector<std::string> names;
    for (const host::PinInfo& p : pins)
        if (p.direction == toInt(PinDirection::In) && p.datatype == toInt(PinDatatype::Audio) && !isGenerated(p.name))
            names.push_back(p.name);
    return names;
}

// Output pins are passed over, even one with the wanted name. The pointer leads into `pins` and is
// valid only while that vector is unchanged.
const host::PinInfo* findInput(const Pins& pins, const std::string& name) {
    for (const host::PinInfo& p : pins)
        if (p.name == name && p.direction == toInt(PinDirection::In)) return &p;
    return nullptr;
}

// A form in a sentence: "a ramp", "a gate list".
std::string formPhrase(InputForm::Kind kind) {
    switch (kind) {
    case InputForm::Level: return "a level";
    case InputForm::Clock: return "the generated clock";
    case InputForm::Gates: return "a gate list";
    case InputForm::File: return "a sound file";
    case InputForm::Ramp: return "a ramp";
    case InputForm::Lfo: return "an lfo";
    }
    return "?";
}

// The forms each input takes under "levels".
std::vector<InputForm::Kind> formsOf(const std::string& pin) {
    // Level is in each list, so a plain number suits any level pin. An empty object parses as the
    // Clock form, so "In1": {} under "levels" is refused as "the generated clock", which only the
    // Clock pin takes.
    if (pin == sequencer::kClock) return {InputForm::Level, InputForm::Clock, InputForm::Gates, InputForm::File};
    if (pin == sequencer::kReset) return {InputForm::Level, InputForm::Gates, InputForm::File};
    return {InputForm::Level, InputForm::File, InputForm::Ramp, InputForm::Lfo};
}

// `underLevels`: the setting is under "levels", where Clock and Reset may
// be driven too and a level may be one of the other forms.
ResolvedSetting resolveSetting(const Setting& read, const std::string& key, const Pins& pins, const Patch& patch,
                               bool underLevels) {
    // The code after each call counts on this throwing: later lines use `p` without another null
    // check.
    auto fail = [&](const std::string& what) { throw keyError(patch, key, what); };
    ResolvedSetting s;
    // Assigns the whole Setting part at once, so a field added to Setting is carried over without
    // a change here.
    static_cast<Setting&>(s) = read;
    const host::PinInfo* p = findInput(pins, s.pin);
    const bool choicePin = p != nullptr && p->datatype == toInt(PinDatatype::Choice);
    // Inside an event underLevels is false, so Clock and Reset do not count as level pins and a
    // number for them is refused.
    const bool levelPin =
        p != nullptr && p->datatype == toInt(PinDatatype::Audio) && (underLevels || !isGenerated(s.pin));
    if (s.isChoice) {
        if (!choicePin) {
            // A value of the wrong kind for an existing pin gets its own message; the general one
            // below is left for names that are not a usable input.
            if (levelPin) fail("is a level; allowed: volts (a number)");
            fail(inQuotes(s.pin) + " is not a choice input; allowed: " + joined(choiceNames(pins)));
        }
        const auto found = std::find(p->labels.begin(), p->labels.end(), s.label);
        if (found == p->labels.end())
            fail(inQuotes(s.label) + " is not a label of " + inQuotes(s.pin) + "; allowed: " + joined(p->labels));
        // The index is the label's position in the pin's list, counted from 0: of the labels "A",
        // "B", "C", "B" gives 1. The match is exact, including case.
        s.choiceIndex = static_cast<int16_t>(found - p->labels.begin());
    } else {
        if (!levelPin) {
            if (choicePin) fail("is a choice; allowed: one of its labels (a string): " + joined(p->labels));
            std::vector<std::string> names = levelNames(pins);
            // levelNames leaves these two out, so they are put back in front where they are
            // allowed.
            if (underLevels) names.insert(names.begin(), {sequencer::kClock, sequencer::kReset});
            fail(inQuotes(s.pin) + " is not a level input; allowed: " + joined(names));
        }
        const std::vector<InputForm::Kind> allowed = formsOf(s.pin);
        if (std::find(allowed.begin(), allowed.end(), s.form.kind) == allowed.end()) {
            std::vector<std::string> names;
            for (InputForm::Kind k : allowed) names.push_back(formName(k));
            fail("is " + formPhrase(s.form.kind) + ", which " + inQuotes(s.pin) +
                 " does not take; allowed: " + joined(names));
        }
    }
    // `p` cannot be null here: a missing pin is neither a choice nor a level pin, so both branches
    // above have thrown.
    s.pinIndex = p->index;
    return s;
}

} // namespace

// `seconds` is the length to be rendered and may differ from patch.seconds, which is copied as it
// is; events and clockStop are checked against the argument. Choices are resolved first, then
// levels, then events, which decides which of several faults is reported.
ResolvedPatch resolvePatch(const Patch& patch, const std::vector<host::PinInfo>& pins, double seconds) {
    ResolvedPatch resolved;
    resolved.source = patch.source;
    resolved.name = patch.name;
    resolved.tempo = patch.tempo;
    resolved.clockDivision = patch.clockDivision;
    resolved.clockStop = patch.clockStop;
    resolved.seconds = patch.seconds;
    resolved.seed = patch.seed;
    resolved.places = patch.places;
    for (const Setting& s : patch.choices)
        resolved.choices.push_back(resolveSetting(s, "choices." + s.pin, pins, patch, false));
    for (const Setting& s : patch.levels)
        resolved.levels.push_back(resolveSetting(s, "levels." + s.pin, pins, patch, true));
    const Setting* clock = levelSetting(patch, sequencer::kClock);
    const Setting* reset = levelSetting(patch, sequencer::kReset);
    const std::string range = "allowed: 0 to less than " + numberText(seconds) + " seconds (the render length)";
    for (const PatchEvent& e : patch.events) {
        // The end itself is excluded: in a render of 8 seconds an event at 7.999 passes and one at
        // 8 is refused.
        if (e.time < 0.0 || e.time >= seconds)
            throw keyError(patch, e.key + ".time", numberText(e.time) + " is out of range; " + range);
        ResolvedEvent event;
        event.time = e.time;
        event.reset = e.reset;
        event.key = e.key;
        for (const Setting& s : e.set) {
            const std::string key = e.key + ".set." + s.pin;
            event.set.push_back(resolveSetting(s, key, pins, patch, false));
            // An event may change a level that "levels" gives as volts or leaves out, but not one
            // that follows a form: with an lfo on "In1", an event that sets "In1" to 2 is refused.
            // Labels are skipped, as choice pins take no forms.
            const Setting* driven = s.isChoice ? nullptr : levelSetting(patch, s.pin);
            if (driven != nullptr && driven->form.kind != InputForm::Level)
                throw keyError(patch, key,
                               inQuotes(s.pin) + " is driven by " + formPhrase(driven->form.kind) +
                                   " under \"levels\"; allowed: a pin that \"levels\" gives volts, or none");
        }
        // The event's Reset pulse joins a gate list on Reset; any other
        // form there would hide it.
        if (e.reset && reset != nullptr && reset->form.kind != InputForm::Gates)
            throw keyError(patch, e.key + ".reset",
                           "\"Reset\" is driven by " + formPhrase(reset->form.kind) +
                               " under \"levels\"; allowed: a Reset that \"levels\" leaves out or gives gates");
        resolved.events.push_back(std::move(event));
    }
    // A Clock left out of "levels" passes, and so does one in the Clock form. Plain volts on Clock
    // are refused too, since there is then no generated clock to stop.
    if (patch.clockStop && clock != nullptr && clock->form.kind != InputForm::Clock)
        throw keyError(patch, "clockStop",
                       "stops the generated Clock, and \"levels.Clock\" gives " + formPhrase(clock->form.kind) +
                           "; allowed: a patch whose Clock is generated");
    // Unlike an event's time, a stop exactly at the end is allowed. Negative values were already
    // refused by parsePatch.
    if (patch.clockStop && *patch.clockStop > seconds)
        throw keyError(patch, "clockStop",
                       numberText(*patch.clockStop) + " is out of range; allowed: 0 to " + numberText(seconds) +
                           " seconds (the render length)");
    return resolved;
}

ResolvedPatch resolvePatch(const Patch& patch, const host::ModuleLibrary& library, double seconds) {
    // Made only to learn the module's pins. The resolved settings take indices from the pin list
    // and no pointers into it, so the result stays usable after this Host is gone.
    const host::Host describing(library);
    return resolvePatch(patch, describing.pins(), seconds);
}

} // namespace modhost
