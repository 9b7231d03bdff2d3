#include "tools/render_command.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

#include "host/file_paths.h"
#include "tools/console.h"
#include "tools/example_patches.h"
#include "tools/exit_codes.h"
#include "render/files/audition.h"
#include "render/files/csv.h"
#include "render/files/midi_file.h"
#include "render/files/output_set.h"
#include "render/patch.h"
#include "tools/progress.h"
#include "render/render.h"
#include "render/sequencer_pins.h"
#include "render/files/timeline_svg.h"
#include "render/files/wav_writer.h"

namespace modhost {

namespace {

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
                    the module's sleep beneath, Reset and control-change marks;
                    past 8 s (or --window) the lanes show a window and an
                    overview of the whole render comes above them
  DIR/steps.mid     with --midi: a Standard MIDI File at the patch's tempo,
                    one note per step, its pitch read from Output as above
  DIR/audition.wav  with --audition: 24-bit stereo to listen to, each step
                    a soft tone at the pitch of its Output (as above, not
                    rounded to a semitone) for as long as it plays

The files are written under temporary names and replace the set in DIR only
once all of them are complete (steps.mid from before goes too without --midi):
a failed or interrupted render (Ctrl-C, a hangup) leaves DIR as it was.

The patch's inputs: docs/patches/inputs.md (a level, the generated Clock with
swing, jitter and width, gates, a sound file, a ramp, a low-frequency shape).

Without --patch the built-in default patch is used (--print-patch shows it);
--list-examples names the example patches that come with modhost, and
--example NAME renders one.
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

} // namespace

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
            throw UsageError("--channels: '" + name + "' is not an output the WAV can hold; allowed: " + allowed);
        }
        if (std::find(names.begin(), names.end(), name) != names.end())
            throw UsageError("--channels: '" + name + "' is named twice");
        names.push_back(name);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return names;
}

namespace {

// A sample clock in seconds, for a message.
std::string secondsText(int64_t sample, double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sample) / rate);
    return text;
}

// steps.mid: a note for each step event. `note` is what the file cannot
// hold: the steps whose pitch lies outside MIDI's notes, or "".
std::string stepsMidi(const RenderResult& result, const ResolvedPatch& patch, int zeroNote, std::string& note) {
    const std::vector<StepEvent> events = stepEvents(result);
    size_t outside = 0;
    const StepEvent* first = nullptr;
    for (size_t i = 0; i < events.size(); ++i) {
        const int64_t off = i + 1 < events.size() ? events[i + 1].sample : result.frames;
        if (off <= events[i].sample || noteNumber(events[i].output, zeroNote)) continue;
        if (outside++ == 0) first = &events[i];
    }
    note.clear();
    if (first != nullptr) {
        std::ostringstream text;
        text << outside << (outside == 1 ? " step" : " steps") << " outside MIDI's notes 0-127 left out of steps.mid, "
             << "the first at " << secondsText(first->sample, result.sampleRate) << " (Output "
             << static_cast<double>(first->output) * 10.0 << " V)";
        note = text.str();
    }
    const int32_t rate = static_cast<int32_t>(result.sampleRate);
    return standardMidiFile(midiTiming(patch.tempo, rate), stepNotes(events, result.frames, zeroNote), result.frames,
                            patch.name);
}

// audition.wav; what it left silent, or "".
std::string writeAuditionFile(OutputSet& files, const RenderResult& result, int zeroNote) {
    const std::vector<AuditionVoice::Silent> silent = writeAudition(files, "audition.wav", result, zeroNote, [] {
        if (interruptRequested()) throw Interrupted();
    });
    if (silent.empty()) return "";
    std::ostringstream text;
    text << silent.size() << (silent.size() == 1 ? " step" : " steps") << " outside the audible range ("
         << kLowestAudibleHz << " Hz to " << auditionTopHz(result.sampleRate)
         << " Hz) left silent in audition.wav, the first at " << secondsText(silent.front().sample, result.sampleRate)
         << " (Output " << static_cast<double>(silent.front().output) * 10.0 << " V, " << silent.front().hz << " Hz)";
    return text.str();
}

// What an integer WAV clipped, channel by channel, or "".
std::string clippedNote(const WavWriter& wav, const RenderSettings& settings, const std::string& format) {
    const std::vector<std::string>& names = settings.channels;
    std::ostringstream text;
    int64_t total = 0;
    for (size_t ch = 0; ch < wav.clipped().size(); ++ch) {
        const ClippedSamples& c = wav.clipped()[ch];
        if (c.count == 0) continue;
        text << (total == 0 ? "" : "; ") << names[ch] << " " << c.count << (c.count == 1 ? " sample" : " samples")
             << " from " << secondsText(c.firstFrame, settings.sampleRate);
        total += c.count;
    }
    if (total == 0) return "";
    return "render.wav (" + format + ") holds levels up to 10 V either way; clipped to it: " + text.str();
}

// --window FROM,TO in seconds: 0 <= FROM < TO, FROM before the end of the
// render (TO may pass it: the window ends with the render). Empty: the default.
TimelineWindow windowOf(const std::string& text, double seconds) {
    if (text.empty()) return {};
    const std::string allowed = "'" + text + "' is not FROM,TO in seconds; allowed: two numbers, 0 <= FROM < TO";
    const size_t comma = text.find(',');
    double bounds[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        std::string part = i == 0 ? text.substr(0, comma) : comma == std::string::npos ? "" : text.substr(comma + 1);
        if (!numberIn(0.0, 3600.0, "", false)(part).empty()) throw UsageError("--window: " + allowed);
        bounds[i] = std::strtod(part.c_str(), nullptr);
    }
    if (!(bounds[0] < bounds[1])) throw UsageError("--window: " + allowed);
    if (bounds[0] >= seconds) {
        std::ostringstream message;
        message << "--window: starts at " << bounds[0] << " s, at or after the end of the render; allowed: FROM below "
                << seconds << " s";
        throw UsageError(message.str());
    }
    return {bounds[0], bounds[1]};
}

// --list-examples: each example patch by name, with its title.
int listExamples(const std::string& directory) {
    const std::vector<ExamplePatch> examples = examplePatches(directory);
    size_t width = 0;
    for (const ExamplePatch& e : examples) width = std::max(width, e.name.size());
    for (const ExamplePatch& e : examples)
        std::cout << e.name << std::string(width + 2 - e.name.size(), ' ') << e.title << '\n';
    return kSuccess;
}

// The example patch called `name`, as --patch takes it.
std::string examplePath(const std::string& directory, const std::string& name) {
    std::string allowed;
    for (const ExamplePatch& e : examplePatches(directory)) {
        if (e.name == name) return e.path;
        allowed += (allowed.empty() ? "" : ", ") + e.name;
    }
    throw UsageError("--example: '" + name + "' is no example patch; allowed: " + allowed);
}

// Where the example patches are; throws PatchError naming where it looked.
std::string examplesOrThrow() {
    const std::string found = examplesDirectory(host::executableDirectory());
    if (!found.empty()) return found;
    std::string tried;
    for (const std::string& dir : exampleDirectoriesTried(host::executableDirectory()))
        tried += (tried.empty() ? "" : ", ") + dir;
    throw PatchError("no example patches beside modhost; looked in " + tried);
}

} // namespace

ChosenPatch choosePatch(const std::string& patchFile, const std::string& example) {
    const std::string file = example.empty() ? patchFile : examplePath(examplesOrThrow(), example);
    ChosenPatch chosen;
    chosen.text = file.empty() ? std::string(defaultPatchText()) : readPatchFile(file);
    chosen.patch = file.empty() ? defaultPatch() : parsePatch(chosen.text, file);
    return chosen;
}

CLI::Validator numberIn(double low, double high, const std::string& unit, bool whole) {
    std::ostringstream range;
    range << low << " to " << high << (unit.empty() ? "" : " ") << unit;
    const std::string allowed = (whole ? "a whole number from " : "a number from ") + range.str();
    return CLI::Validator(
        [=](std::string& given) -> std::string {
            const std::string typed = given;
            const size_t first = given.find_first_not_of(" \t");
            given = first == std::string::npos ? std::string()
                                               : given.substr(first, given.find_last_not_of(" \t") + 1 - first);
            const char* begin = given.c_str();
            char* end = nullptr;
            errno = 0;
            const double n = std::strtod(begin, &end);
            const bool number = !given.empty() && end == begin + given.size() && std::isfinite(n) &&
                                given.find_first_of("xXpP") == std::string::npos;
            const bool wholeNumber = given.find_first_not_of("+-0123456789") == std::string::npos;
            if (!number || (whole && !wholeNumber) || n < low || n > high)
                return "'" + typed + "' is not a number in range; allowed: " + allowed;
            return std::string();
        },
        "", "");
}

CLI::App* addRenderCommand(CLI::App& app, RenderOptions& options, const std::string& moduleHelp) {
    CLI::App* render =
        app.add_subcommand("render", "Render a patch to a WAV, a CSV of step changes and a timeline SVG");
    render->footer(kRenderHelp);
    render->add_option("MODULE", options.module, moduleHelp)->type_name("PATH");
    CLI::Option* patch =
        render->add_option("--patch", options.patchFile, "Patch JSON file (default: the built-in patch)")
            ->type_name("FILE");
    render->add_option("--example", options.example, "Render the example patch NAME (--list-examples names them)")
        ->type_name("NAME")
        ->excludes(patch);
    render->add_flag("--list-examples", options.listExamples,
                     "Name the example patches that come with modhost, and exit");
    render
        ->add_option("--seconds", options.seconds, "Length of the render, 0.001 to 3600 (default: the patch's, else 8)")
        ->type_name("S")
        ->transform(numberIn(0.001, 3600.0, "seconds", false));
    render->add_option("--sample-rate", options.sampleRate, "Sample rate in Hz, a whole number from 1000 to 384000")
        ->type_name("HZ")
        ->capture_default_str()
        ->transform(numberIn(1000, 384000, "Hz", true));
    render->add_option("--block", options.blockSize, "Block size in samples, 1 to 65536")
        ->type_name("N")
        ->capture_default_str()
        ->transform(numberIn(1, 65536, "samples", true));
    render
        ->add_option("--out", options.outDir,
                     "Directory for the files; those already there are replaced "
                     "only by a complete new set")
        ->type_name("DIR")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& given) -> std::string {
                return given.empty() ? "'' names no directory; allowed: a directory's path ('.' for this one)" : "";
            },
            "", ""));
    render
        ->add_option("--channels", options.channels,
                     "The WAV's channels in order, by name: Output, Position, Out1..Out16 (default: all 18)")
        ->type_name("A,B,...");
    render->add_option("--format", options.format, "The WAV's samples: float32, int24 or int16")
        ->type_name("F")
        ->capture_default_str()
        ->check(CLI::IsMember({"float32", "int24", "int16"}));
    render
        ->add_option("--window", options.window,
                     "The stretch timeline.svg shows in detail, FROM,TO in seconds (default: the first 8 s); "
                     "a longer render gets an overview of the whole above it")
        ->type_name("FROM,TO");
    render->add_flag("--midi", options.midi, "Also write DIR/steps.mid, one note per step");
    render->add_flag("--audition", options.audition,
                     "Also write DIR/audition.wav, each step as a tone at the pitch of its Output, to listen to");
    render
        ->add_option("--midi-zero-note", options.zeroNote,
                     "The MIDI note of 0 V in steps.mid and the CSV's notes, 0 to 127 (60 is C4)")
        ->type_name("N")
        ->capture_default_str()
        ->transform(numberIn(0, 127, "", true));
    render->add_flag("--print-patch", options.printPatch, "Print the patch (--patch, else the built-in one) and exit");
    render->add_flag("-q,--quiet", options.quiet, "No progress bar and no notes, only errors");
    return render;
}

namespace {

// The render and its files. Every fault of the patch, an option, the module
// or a file throws; an interrupt ends the program.
int renderAndWrite(const RenderOptions& given) {
    RenderOptions options = given;
    if (options.listExamples) return listExamples(examplesOrThrow());
    ChosenPatch chosen = choosePatch(options.patchFile, options.example);
    Patch& patch = chosen.patch;
    const std::string& patchText = chosen.text;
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

    const TimelineWindow window = windowOf(options.window, seconds);

    RenderSettings settings;
    settings.seconds = seconds;
    settings.sampleRate = static_cast<float>(options.sampleRate);
    settings.blockSize = options.blockSize;
    settings.channels = channelList(options.channels);
    const int channels = static_cast<int>(settings.channels.size());
    auto library = host::ModuleLibrary::load(options.module);

    watchInterrupts();
    OutputSet files(options.outDir);
    RenderResult result;
    try {
        const ResolvedPatch resolved = resolvePatch(patch, *library, seconds);
        WavWriter wav(files, "render.wav", channels, options.sampleRate, framesOf(settings),
                      sampleFormatNamed(options.format));
        std::unique_ptr<ProgressBar> bar;
        if (!options.quiet && isTerminal(stderr)) bar = std::make_unique<ProgressBar>("render");
        // The directory and the WAV appear with the first frames, once the
        // patch has been checked against the module.
        result = render(
            *library, resolved, settings,
            [&](const float* frames, int64_t count) {
                if (interruptRequested()) throw Interrupted();
                wav.write(frames, count);
            },
            [&](double done) {
                if (bar) bar->update(done);
            });
        wav.finish();
        const std::string clipped = clippedNote(wav, settings, options.format);
        if (!clipped.empty() && !options.quiet) std::cerr << "modhost: note: " << clipped << '\n';
        std::ostringstream csv;
        writeStepsCsv(csv, result, options.zeroNote);
        files.write("steps.csv", csv.str());
        std::ostringstream svg;
        writeTimelineSvg(svg, result, resolved, options.zeroNote, window);
        files.write("timeline.svg", svg.str());
        if (options.audition) {
            const std::string silent = writeAuditionFile(files, result, options.zeroNote);
            if (!silent.empty() && !options.quiet) std::cerr << "modhost: note: " << silent << '\n';
        }
        if (options.midi) {
            std::string outside;
            files.write("steps.mid", stepsMidi(result, resolved, options.zeroNote, outside));
            if (!outside.empty() && !options.quiet) std::cerr << "modhost: note: " << outside << '\n';
        }
        if (interruptRequested()) throw Interrupted();
        files.commit();
    } catch (const Interrupted&) {
        std::cerr << "\nmodhost: interrupted; the files in '" << options.outDir << "' are as they were\n";
        files.discard();
        endByInterrupt();
    }
    if (!result.guardDamage.empty())
        std::cerr << "modhost: warning: the module wrote outside a block: " << result.guardDamage << '\n';
    if (options.quiet) return kSuccess;
    std::cout << "wrote " << files.finalPath("render.wav") << ", " << files.finalPath("steps.csv") << ", "
              << files.finalPath("timeline.svg") << (options.midi ? ", " + files.finalPath("steps.mid") : "")
              << (options.audition ? ", " + files.finalPath("audition.wav") : "") << " (" << result.frames
              << " frames, " << result.reports.size() << " reported changes)\n";
    return kSuccess;
}

} // namespace

int runRender(const RenderOptions& options) {
    // What the user must mend (the patch, an option, the module, a file or
    // the disk) is said in one line; the set in DIR was left as it was.
    try {
        return renderAndWrite(options);
    } catch (const std::runtime_error& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    }
}

} // namespace modhost
