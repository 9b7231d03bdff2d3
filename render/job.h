// One render and the set of files it leaves: render.wav as the frames come,
// steps.csv, steps.mid and audition.wav as the reports come, timeline.svg at
// the end, all of them under temporary names until the whole set is complete
// (output_set.h). What the command line makes of it (the options, the
// progress bar, the messages) is the caller's: the job hands back what it
// wrote and what it has to say as data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/loader.h"
#include "render/files/note_names.h"
#include "render/files/timeline_svg.h"
#include "render/files/wav_writer.h"
#include "render/patch.h"
#include "render/render.h"

namespace modhost {

struct RenderJob {
    const host::ModuleLibrary* library = nullptr;
    const ResolvedPatch* patch = nullptr; // resolved against the module's pins
    RenderSettings settings;
    std::string outDir;
    SampleFormat format = SampleFormat::Float32;
    bool midi = false;               // also steps.mid
    bool audition = false;           // also audition.wav
    int zeroNote = kDefaultZeroNote; // the MIDI note of 0 V, for steps.mid, the CSV and the audition
    TimelineWindow window;           // the picture's detail; {}: the default
    // Asked between blocks (and while the audition's tones are made): true
    // stops the job, and the set in the directory is left as it was.
    std::function<bool()> stopRequested;
    // The share of the whole job done, 0..1: the render, and with the
    // audition its tones, which follow the render a step behind and end
    // after it.
    std::function<void(double done)> progress;
};

struct RenderJobOutcome {
    RenderResult result;
    bool stopped = false;              // stopRequested said so: nothing was put in place
    std::vector<std::string> written;  // the final paths of the set, in the order it names them
    std::vector<std::string> notes;    // what the files could not hold (clipped levels, notes left out)
    std::vector<std::string> warnings; // what the render suggests is at fault in the patch
};

// Renders `job` and writes its set. Throws PatchError for a fault of the
// patch only the render can find, OutputError for a file that cannot be
// written; either leaves the directory as it was.
RenderJobOutcome runRenderJob(const RenderJob& job);

} // namespace modhost
