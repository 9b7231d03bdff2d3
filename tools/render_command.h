// `modhost render`: the command line of a render and the files it writes.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace modhost {

struct RenderOptions {
    std::string module;
    std::string patchFile;           // empty: the built-in default patch
    double seconds = 0.0;            // 0: the patch's, else 8
    int sampleRate = 44100;
    int blockSize = 1024;
    std::string outDir = "out";
    bool printPatch = false;
    bool quiet = false;
};

// `moduleHelp` describes the MODULE argument, as for the other commands.
CLI::App* addRenderCommand(CLI::App& app, RenderOptions& options, const std::string& moduleHelp);

// A validator for a number option: finite, within [low, high], and a whole
// number when `whole`; the message names what is allowed.
CLI::Validator numberIn(double low, double high, const std::string& unit, bool whole);

// Renders and writes DIR/render.wav, DIR/steps.csv and DIR/timeline.svg as
// one set: the files already there are replaced only when all three are
// complete. A bad patch or a failed write is reported on stderr with exit
// code 2 and leaves the directory as it was. Returns the exit code.
int runRender(const RenderOptions& options);

} // namespace modhost
