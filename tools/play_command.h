// `modhost play`: the module live on JACK (Linux), from the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "render/files/note_names.h"

namespace modhost {

struct PlayOptions {
    std::string module;
    std::string patchFile;
    std::string example;
    double seconds = 0.0;             // 0: until stopped
    std::string channels;             // as render's --channels
    std::string clock = "patch";      // patch, transport or midi
    std::vector<std::string> in;      // PIN=PORT
    std::vector<std::string> connect; // PORT=OTHER, or "none"
    std::string name = "pelorin";     // the JACK client's name
    std::string server;               // the JACK server's name; empty: the default
    int zeroNote = kDefaultZeroNote;
    bool audition = false; // audition_L and audition_R
    bool quiet = false;
};

CLI::App* addPlayCommand(CLI::App& app, PlayOptions& options, const std::string& moduleHelp);

// Plays until --seconds have been played, Ctrl-C or SIGTERM, or the server
// goes; returns the exit code. Where the build has no JACK (Windows) it says
// so and returns kInputError.
int runPlay(const PlayOptions& options);

} // namespace modhost
