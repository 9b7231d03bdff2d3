// A MIDI file read back by mido, an independent reader, through
// tests/render/read_midi.py: its type, division, tempo, track names and every
// note with its ticks and its times in seconds, as JSON.
#pragma once

#include <cstdlib>
#include <nlohmann/json.hpp>

#if defined(PELORIN_READ_MIDI)

#include "support/run_program.h"

namespace modhost_test {

// The file at `path` as read_midi.py prints it; an empty object when the
// reader fails (which fails the test). `scratch` holds the reader's output.
inline nlohmann::json readMidi(const fs::path& path, const fs::path& scratch) {
    const fs::path out = scratch / "read.json";
    const fs::path err = scratch / "read.err";
    const std::string command = quotedArg(PELORIN_PYTHON3) + " " + quotedArg(PELORIN_READ_MIDI) + " " +
                                quotedArg(path.string()) + " >" + quotedArg(out.string()) + " 2>" +
                                quotedArg(err.string());
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << readAll(err);
    if (status != 0) return nlohmann::json::object();
    return nlohmann::json::parse(readAll(out));
}

} // namespace modhost_test

#endif
