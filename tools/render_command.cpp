#include "render_command.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "console.h"
#include "csv.h"
#include "host/file_paths.h"
#include "midi_file.h"
#include "output_set.h"
#include "patch.h"
#include "progress.h"
#include "render.h"
#include "timeline_svg.h"
#include "wav_writer.h"

namespace modhost {

namespace {

constexpr int kSuccess = 0;
constexpr int kInputError = 2;

const char* kRenderHelp = R"(Drive the module block by block from a patch and write these files:

  DIR/render.wav    WAV (32-bit float unless --format), 18 channels in this
                    order unless --channels chooses:
                      1 Output, 2 Position (audio), 3..18 Out1..Out16
                    (one sample of 1.0 is ten volts); RF64 when the data
                    passes the 4 GiB a RIFF WAV can hold
  DIR/steps.csv     one row per change the module reported:
                      clock,seconds,index,pin,value,volts,note,label
                    (note: Output and Out1..Out16 read as 1 V per octave,
                    0 V = the --midi-zero-note, C4 unless chosen)
  DIR/timeline.svg  one lane per step output, the active step, Position and
                    the module's sleep beneath, Reset and control-change marks
  DIR/steps.mid     with --midi: a Standard MIDI File at the patch's tempo,
                    one note per step, its pitch read from Output as above

The files are written under temporary names and replace the ones in DIR only
once all of them are complete: a failed or interrupted render (Ctrl-C) leaves
DIR as it was.

The patch's inputs: docs/patches/inputs.md (a level, the generated Clock with
swing, jitter and width, gates, a sound file, a ramp, a low-frequency shape).

Without --patch the built-in default patch is used (--print-patch shows it).
With --seconds shorter than the patch, the events from that time on are left
out; a patch's own "seconds" must hold all of its events.)";

// Interrupts are polled between blocks; this unwinds the render.
struct Interrupted {};

std::string readPatchFile(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(host::pathFromUtf8(path), ignored))
        throw PatchError("cannot read patch '" + path + "': " + errnoReason(EISDIR));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(host::openFile(path, "rb"), std::fclose);
    if (!file) throw PatchError("cannot read patch '" + path + "': " + errnoReason(errno));
    std::string text;
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
    if (std::ferror(file.get())) throw PatchError("cannot read patch '" + path + "': " + errnoReason(errno));
    return text;
}

// A length from the command line cuts the patch: what lies at or beyond
// the end is left out. Returns how many events were.
size_t cutTo(Patch& patch, double seconds) {
    const size_t before = patch.events.size();
    patch.events.erase(std::remove_if(patch.events.begin(), patch.events.end(),
                                      [&](const PatchEvent& e) { return e.time >= seconds; }),
                       patch.events.end());
    if (patch.clockStop && *patch.clockStop > seconds) patch.clockStop.reset();
    return before - patch.events.size();
}

// --channels: names of channelNames(), comma-separated; empty: all of them.
std::vector<std::string> channelList(const std::string& text) {
    const std::vector<std::string>& all = channelNames();
    if (text.empty()) return all;
    std::vector<std::string> names;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string name = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (std::find(all.begin(), all.end(), name) == all.end()) {
            std::string allowed;
            for (const std::string& n : all) allowed += (allowed.empty() ? "" : ", ") + n;
            throw PatchError("--channels: '" + name + "' is not an output the WAV can hold; allowed: " + allowed);
        }
        if (std::find(names.begin(), names.end(), name) != names.end())
            throw PatchError("--channels: '" + name + "' is named twice");
        names.push_back(name);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return names;
}

// steps.mid: a note for each step event, which the module reports with
// the value it wrote to "Output".
std::string stepsMidi(const RenderResult& result, const Patch& patch, int zeroNote) {
    std::vector<StepEvent> events;
    for (const Report& r : result.reports)
        if (r.name == "Output" && !r.choice) events.push_back({r.clock, static_cast<float>(r.value)});
    const int32_t rate = static_cast<int32_t>(result.sampleRate);
    return standardMidiFile(midiTiming(patch.tempo, rate), stepNotes(events, result.frames, zeroNote), result.frames,
                            patch.name);
}

} // namespace

CLI::Validator numberIn(double low, double high, const std::string& unit, bool whole) {
    std::ostringstream range;
    range << low << " to " << high << (unit.empty() ? "" : " ") << unit;
    const std::string allowed = (whole ? "a whole number from " : "a number from ") + range.str();
    return CLI::Validator(
        [=](std::string& given) -> std::string {
            const char* begin = given.c_str();
            char* end = nullptr;
            errno = 0;
            const double n = std::strtod(begin, &end);
            const bool number = !given.empty() && end == begin + given.size() && std::isfinite(n) &&
                                given.find_first_of("xXpP") == std::string::npos;
            const bool wholeNumber = given.find_first_not_of("+-0123456789") == std::string::npos;
            if (!number || (whole && !wholeNumber) || n < low || n > high)
                return "'" + given + "' is not a number in range; allowed: " + allowed;
            return std::string();
        },
        "", "");
}

CLI::App* addRenderCommand(CLI::App& app, RenderOptions& options, const std::string& moduleHelp) {
    CLI::App* render = app.add_subcommand("render", "Render a patch to a WAV, a CSV of step changes and a timeline SVG");
    render->footer(kRenderHelp);
    render->add_option("MODULE", options.module, moduleHelp)
        ->type_name("PATH");
    render->add_option("--patch", options.patchFile, "Patch JSON file (default: the built-in patch)")->type_name("FILE");
    render->add_option("--seconds", options.seconds, "Length of the render, 0.001 to 3600 (default: the patch's, else 8)")
        ->type_name("S")
        ->check(numberIn(0.001, 3600.0, "seconds", false));
    render->add_option("--sample-rate", options.sampleRate, "Sample rate in Hz, a whole number from 1000 to 384000")
        ->type_name("HZ")
        ->capture_default_str()
        ->check(numberIn(1000, 384000, "Hz", true));
    render->add_option("--block", options.blockSize, "Block size in samples, 1 to 65536")
        ->type_name("N")
        ->capture_default_str()
        ->check(numberIn(1, 65536, "samples", true));
    render->add_option("--out", options.outDir, "Directory for the files; those already there are replaced "
                                                "only by a complete new set")
        ->type_name("DIR")
        ->capture_default_str();
    render->add_option("--channels", options.channels,
                       "The WAV's channels in order, by name: Output, Position, Out1..Out16 (default: all 18)")
        ->type_name("A,B,...");
    render->add_option("--format", options.format, "The WAV's samples: float32, int24 or int16")
        ->type_name("F")
        ->capture_default_str()
        ->check(CLI::IsMember({"float32", "int24", "int16"}));
    render->add_flag("--midi", options.midi, "Also write DIR/steps.mid, one note per step");
    render->add_option("--midi-zero-note", options.zeroNote,
                       "The MIDI note of 0 V in steps.mid and the CSV's notes, 0 to 127 (60 is C4)")
        ->type_name("N")
        ->capture_default_str()
        ->check(numberIn(0, 127, "", true));
    render->add_flag("--print-patch", options.printPatch, "Print the patch (--patch, else the built-in one) and exit");
    render->add_flag("-q,--quiet", options.quiet, "No progress bar and no notes, only errors");
    return render;
}

int runRender(const RenderOptions& options) {
    Patch patch;
    std::string patchText;
    try {
        patchText = options.patchFile.empty() ? std::string(defaultPatchText()) : readPatchFile(options.patchFile);
        patch = options.patchFile.empty() ? defaultPatch() : parsePatch(patchText, options.patchFile);
    } catch (const PatchError& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    }
    if (options.printPatch) {
        std::cout << patchText;
        if (!patchText.empty() && patchText.back() != '\n') std::cout << '\n';
        return kSuccess;
    }
    const double seconds = options.seconds > 0.0 ? options.seconds : patch.seconds ? *patch.seconds : 8.0;
    if (options.seconds > 0.0) {
        const size_t left = cutTo(patch, seconds);
        if (left > 0 && !options.quiet)
            std::cerr << "modhost: note: " << left << (left == 1 ? " event" : " events") << " of " << patch.source
                      << " at or after " << seconds << " s left out (--seconds)\n";
    }

    RenderSettings settings;
    settings.seconds = seconds;
    settings.sampleRate = static_cast<float>(options.sampleRate);
    settings.blockSize = options.blockSize;
    try {
        settings.channels = channelList(options.channels);
    } catch (const PatchError& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    }
    const int channels = static_cast<int>(settings.channels.size());
    auto library = host::ModuleLibrary::load(options.module);

    watchInterrupts();
    OutputSet files(options.outDir);
    RenderResult result;
    try {
        WavWriter wav(files, "render.wav", channels, options.sampleRate, framesOf(settings),
                      sampleFormatNamed(options.format));
        std::unique_ptr<ProgressBar> bar;
        if (!options.quiet && isTerminal(stderr)) bar = std::make_unique<ProgressBar>("render");
        // The directory and the WAV appear with the first frames, once the
        // patch has been checked against the module.
        result = render(*library, patch, settings,
                        [&](const float* frames, int64_t count) {
                            if (interruptRequested()) throw Interrupted();
                            wav.write(frames, count);
                        },
                        [&](double done) {
                            if (bar) bar->update(done);
                        });
        wav.finish();
        std::ostringstream csv;
        writeStepsCsv(csv, result, options.zeroNote);
        files.write("steps.csv", csv.str());
        std::ostringstream svg;
        writeTimelineSvg(svg, result, patch, options.zeroNote);
        files.write("timeline.svg", svg.str());
        if (options.midi) files.write("steps.mid", stepsMidi(result, patch, options.zeroNote));
        if (interruptRequested()) throw Interrupted();
        files.commit();
    } catch (const Interrupted&) {
        std::cerr << "\nmodhost: interrupted; the files in '" << options.outDir << "' are as they were\n";
        files.discard();
        endByInterrupt();
    } catch (const PatchError& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    } catch (const OutputError& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    }
    if (!result.guardDamage.empty()) std::cerr << "modhost: warning: the module wrote outside a block: " << result.guardDamage << '\n';
    std::cout << "wrote " << files.finalPath("render.wav") << ", " << files.finalPath("steps.csv") << ", "
              << files.finalPath("timeline.svg") << (options.midi ? ", " + files.finalPath("steps.mid") : "") << " (" << result.frames << " frames, " << result.reports.size()
              << " reported changes)\n";
    return kSuccess;
}

} // namespace modhost
