// What the in-process play tests share: a patch whose sixteen steps each
// play their own note, one step per Clock pulse, and a Player on the test's
// own server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/loader.h"
#include "jack_rig.h"
#include "play/player.h"
#include "render/patch.h"

namespace play_test {

// Step k (from 1) plays note 60 + k; one step per sixteenth note.
inline const char* const kStepPerPulsePatch = R"({
  "name": "step per pulse", "tempo": 120, "clockDivision": "1/16",
  "levels": { "Level Adj": 10,
    "In1": 0.0833333, "In2": 0.1666667, "In3": 0.25, "In4": 0.3333333, "In5": 0.4166667, "In6": 0.5,
    "In7": 0.5833333, "In8": 0.6666667, "In9": 0.75, "In10": 0.8333333, "In11": 0.9166667, "In12": 1.0,
    "In13": 1.0833333, "In14": 1.1666667, "In15": 1.25, "In16": 1.3333333 }
})";

struct Played {
    std::unique_ptr<host::ModuleLibrary> library;
    modhost::ResolvedPatch patch;
    std::unique_ptr<modhost::play::Player> player;
};

inline Played makePlayer(const std::string& server, const std::string& patchText, modhost::play::PlaySettings settings,
                         modhost::play::CallbackWatch* watch = nullptr) {
    Played p;
    p.library = host::ModuleLibrary::load(host::defaultModulePath());
    p.patch = modhost::resolvePatch(modhost::parsePatch(patchText, "test.json"), *p.library, 1e9);
    settings.serverName = server;
    settings.clientName = "live";
    p.player = std::make_unique<modhost::play::Player>(*p.library, p.patch, settings, watch);
    return p;
}

// The step notes (note-ons) the recorder saw, as (frame, key), from `from` on.
inline std::vector<std::pair<int64_t, int>> noteOns(const std::vector<MidiAt>& midi, int64_t from = 0) {
    std::vector<std::pair<int64_t, int>> ons;
    for (const auto& e : midi)
        if (e.frame >= from && e.bytes.size() == 3 && e.bytes[0] == 0x90) ons.push_back({e.frame, e.bytes[1]});
    return ons;
}

} // namespace play_test
