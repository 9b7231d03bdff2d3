// `modhost render`: the command line of a render and the files it writes.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace modhost {

struct RenderOptions {
    std::string module;
    std::string patchFile;           // empty: the built-in default patch
    double seconds = 0.0;            // 0: the patch's, else 8
    float sampleRate = 44100.0f;
    int blockSize = 1024;
    std::string outDir = "out";
    bool printDefaultPatch = false;
};

CLI::App* addRenderCommand(CLI::App& app, RenderOptions& options);

// Renders and writes DIR/render.wav, DIR/steps.csv and DIR/timeline.svg.
// A bad patch is reported on stderr with exit code 2 before anything is
// written. Returns the exit code.
int runRender(const RenderOptions& options);

} // namespace modhost
