// `modhost render`: the command line of a render and the files it writes.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "render/files/note_names.h"

namespace modhost {

struct RenderOptions {
    std::string module;
    std::string patchFile; // empty: the built-in default patch
    double seconds = 0.0;  // 0: the patch's, else 8
    int sampleRate = 44100;
    int blockSize = 1024;
    std::string outDir = "out";
    bool printPatch = false;
    bool quiet = false;
    bool midi = false;               // also DIR/steps.mid
    int zeroNote = kDefaultZeroNote; // the MIDI note of 0 V, for steps.mid and the CSV's notes
    std::string channels;            // "Output,Position,Out3": the WAV's channels; empty: all
    std::string format = "float32";  // the WAV's samples: float32, int24 or int16
    bool audition = false;           // also DIR/audition.wav, the steps as a tone to listen to
    std::string window;              // "FROM,TO": the picture's detail, in seconds; empty: the first 8 s
    bool listExamples = false;       // name the bundled example patches and exit
    std::string example;             // render this example patch (by name) instead of --patch
    int64_t seed = -1;               // of the time-stamp counter; -1: the patch's, else drawn
    bool processorCounter = false;   // the module reads the processor's counter, unserved
};

// `moduleHelp` describes the MODULE argument, as for the other commands.
CLI::App* addRenderCommand(CLI::App& app, RenderOptions& options, const std::string& moduleHelp);

// Renders and writes DIR/render.wav, DIR/steps.csv and DIR/timeline.svg
// (and DIR/steps.mid with --midi) as one set: the files already there are
// replaced only when all of them are complete. A bad patch or a failed write is reported on stderr with exit
// code 2 and leaves the directory as it was. Returns the exit code.
int runRender(const RenderOptions& options);

} // namespace modhost
