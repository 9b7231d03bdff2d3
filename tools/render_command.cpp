#include "tools/render_command.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>

#include "host/file_paths.h"
#include "tools/console.h"
#include "tools/example_patches.h"
#include "tools/exit_codes.h"
#include "tools/number_option.h"
#include "render/files/output_set.h"
#include "render/job.h"
#include "render/patch.h"
#include "render/render.h"
#include "tools/progress.h"

namespace modhost {

namespace {

// A number as the help text writes it: 3600, 0.001.
std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The forms an input can take, as the help lists them.
std::string formsHelp() {
    std::string text;
    for (const InputFormInfo& f : inputForms()) text += (text.empty() ? "" : ", ") + std::string(f.help);
    return text;
}

// `text` broken into lines of at most 78 characters, at spaces.
std::string wrapped(const std::string& text) {
    std::string out, line, word;
    std::istringstream words(text);
    while (words >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > 78) {
            out += line + '\n';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

// The command's footer: the files of the set, the inputs, the seed, the patch.
std::string renderHelp() {
    return std::string() + R"(Drive the module block by block from a patch and write these files:

  DIR/)" + kRenderWav +
           R"(    WAV (32-bit float unless --format), )" + std::to_string(channelNames().size()) + R"( channels in this
                    order unless --channels chooses:
                      1 Output, 2 Position (audio), 3..)" +
           std::to_string(channelNames().size()) + R"( Out1..Out16
                    (one sample of 1.0 is ten volts); RF64 when the data
                    passes the 4 GiB a RIFF WAV can hold
  DIR/)" + kStepsCsv +
           R"(     one row per change the module reported:
                      clock,seconds,index,pin,value,volts,note,label
                    (note: Output and Out1..Out16 read as 1 V per octave,
                    0 V = the --midi-zero-note, C4 unless chosen)
  DIR/)" + kTimelineSvg +
           R"(  one lane per step output, the active step, Position and
                    the module's sleep beneath, Reset and control-change marks;
                    past )" +
           numberText(kDefaultWindowSeconds) +
           R"( s (or --window) the lanes show a window and an
                    overview of the whole render comes above them
  DIR/)" + kStepsMid +
           R"(     with --midi: a Standard MIDI File at the patch's tempo,
                    one note per step, its pitch read from Output as above
  DIR/)" + kAuditionWav +
           R"(  with --audition: 24-bit stereo to listen to, each step
                    a soft tone at the pitch of its Output (as above, not
                    rounded to a semitone) for as long as it plays

The files are written under temporary names and replace the set in DIR only
once all of them are complete ()" +
           kStepsMid +
           R"( from before goes too without --midi):
a failed or interrupted render (Ctrl-C, a hangup) leaves DIR as it was.

)" + wrapped("The patch's inputs: docs/patches/inputs.md (" + formsHelp() + ").") +
           R"(

The module reads the processor's time-stamp counter from the host: --seed N
(or the patch's "seed") gives the same counter, and so the same Random order,
on every run; without one a render draws a seed and prints it.

Without --patch the built-in default patch is used (--print-patch shows it);
--list-examples names the example patches that come with modhost, and
--example NAME renders one.
With --seconds shorter than the patch, the events from that time on are left
out; a patch's own "seconds" must hold all of its events.)";
}

// What --window takes.
const char* const kWindowRule = "two numbers FROM,TO, 0 <= FROM < TO";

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

// The outputs the WAV can hold, for a message.
std::string channelNamesText() {
    std::string names;
    for (const std::string& n : channelNames()) names += (names.empty() ? "" : ", ") + n;
    return names;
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
        if (std::find(all.begin(), all.end(), name) == all.end())
            throw UsageError("--channels: '" + name +
                             "' is not an output the WAV can hold; allowed: " + channelNamesText());
        if (std::find(names.begin(), names.end(), name) != names.end())
            throw UsageError("--channels: '" + name + "' is named twice");
        names.push_back(name);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return names;
}

namespace {

// --window FROM,TO in seconds: 0 <= FROM < TO, FROM before the end of the
// render; TO may pass it (the window ends with the render). Empty: the default.
TimelineWindow windowOf(const std::string& text, double seconds) {
    if (text.empty()) return {};
    const std::string allowed = "'" + text + "' is not FROM,TO in seconds; allowed: " + kWindowRule;
    const size_t comma = text.find(',');
    if (comma == std::string::npos) throw UsageError("--window: " + allowed);
    double bounds[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        std::string part = i == 0 ? text.substr(0, comma) : text.substr(comma + 1);
        const size_t first = part.find_first_not_of(" \t");
        part = first == std::string::npos ? "" : part.substr(first, part.find_last_not_of(" \t") + 1 - first);
        if (!decimalNumber(part, bounds[i])) throw UsageError("--window: " + allowed);
    }
    if (!(bounds[0] >= 0.0 && bounds[0] < bounds[1])) throw UsageError("--window: " + allowed);
    if (bounds[0] >= seconds) {
        std::ostringstream message;
        message << "--window: starts at " << bounds[0] << " s, at or after the end of the render; allowed: FROM below "
                << seconds << " s";
        throw UsageError(message.str());
    }
    return {bounds[0], std::min(bounds[1], seconds)};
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

// The names of the example patches, for a message.
std::string exampleNames(const std::string& directory) {
    std::string names;
    for (const ExamplePatch& e : examplePatches(directory)) names += (names.empty() ? "" : ", ") + e.name;
    return names;
}

// The example patch called `name`, as --patch takes it.
std::string examplePath(const std::string& directory, const std::string& name) {
    for (const ExamplePatch& e : examplePatches(directory))
        if (e.name == name) return e.path;
    throw UsageError("--example: '" + name + "' is no example patch; allowed: " + exampleNames(directory));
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

CLI::App* addRenderCommand(CLI::App& app, RenderOptions& options, const std::string& moduleHelp) {
    CLI::App* render =
        app.add_subcommand("render", "Render a patch to a WAV, a CSV of step changes and a timeline SVG");
    render->footer(renderHelp());
    render->add_option("MODULE", options.module, moduleHelp)->type_name("PATH");
    CLI::Option* patch =
        render->add_option("--patch", options.patchFile, "Patch JSON file (default: the built-in patch)")
            ->type_name("FILE");
    render->add_option("--example", options.example, "Render the example patch NAME (--list-examples names them)")
        ->type_name("NAME")
        ->excludes(patch)
        ->check(CLI::Validator(
            [](std::string& given) -> std::string {
                if (!given.empty()) return "";
                const std::string directory = examplesDirectory(host::executableDirectory());
                return "'' is no example patch; allowed: " +
                       (directory.empty() ? std::string("the name of one (--list-examples)") : exampleNames(directory));
            },
            "", ""));
    render->add_flag("--list-examples", options.listExamples,
                     "Name the example patches that come with modhost, and exit");
    render
        ->add_option("--seconds", options.seconds,
                     "Length of the render, " + numberText(kMinSeconds) + " to " + numberText(kMaxSeconds) +
                         " (default: the patch's, else " + numberText(kDefaultSeconds) + ")")
        ->type_name("S")
        ->transform(numberIn(kMinSeconds, kMaxSeconds, "seconds", false));
    render->add_option("--sample-rate", options.sampleRate, "Sample rate in Hz, a whole number from 1000 to 384000")
        ->type_name("HZ")
        ->capture_default_str()
        ->transform(numberIn(1000, 384000, "Hz", true));
    render
        ->add_option("--seed", options.seed,
                     "Seed of the time-stamp counter the module reads, 0 to 4294967295 (default: the patch's, "
                     "else drawn and printed)")
        ->type_name("N")
        ->transform(numberIn(0, 4294967295.0, "", true));
    render->add_flag("--processor-counter", options.processorCounter,
                     "Let the module read the processor's time-stamp counter: faster for a module that reads it "
                     "all the time, but its randomness differs from run to run");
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
                     "The WAV's channels in order, by name: " + channelNamesInShort() + " (default: all " +
                         std::to_string(channelNames().size()) + ")")
        ->type_name("A,B,...")
        ->check(notEmpty("an output the WAV can hold", "one or more of " + channelNamesText() + ", comma-separated"));
    std::vector<std::string> formats;
    std::string formatsText;
    for (const auto& f : sampleFormats()) {
        formatsText += formats.empty() ? "" : &f == &sampleFormats().back() ? " or " : ", ";
        formatsText += f.first;
        formats.push_back(f.first);
    }
    render->add_option("--format", options.format, "The WAV's samples: " + formatsText)
        ->type_name("F")
        ->capture_default_str()
        ->check(CLI::IsMember(formats));
    render
        ->add_option("--window", options.window,
                     "The stretch " + kTimelineSvg + " shows in detail, FROM,TO in seconds (default: the first " +
                         numberText(kDefaultWindowSeconds) +
                         " s); "
                         "a longer render gets an overview of the whole above it")
        ->type_name("FROM,TO")
        ->check(notEmpty("FROM,TO in seconds", kWindowRule));
    render->add_flag("--midi", options.midi, "Also write DIR/" + kStepsMid + ", one note per step");
    render->add_flag("--audition", options.audition,
                     "Also write DIR/" + kAuditionWav +
                         ", each step as a tone at the pitch of its Output, to listen to");
    render
        ->add_option("--midi-zero-note", options.zeroNote,
                     "The MIDI note of 0 V in " + kStepsMid + " and the CSV's notes, 0 to 127 (60 is C4)")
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
    const double seconds = options.seconds > 0.0 ? options.seconds : patch.seconds ? *patch.seconds : kDefaultSeconds;
    if (options.seconds > 0.0) {
        const size_t left = cutTo(patch, seconds);
        if (left > 0 && !options.quiet)
            std::cerr << "modhost: note: " << left << (left == 1 ? " event" : " events") << " of " << patch.source
                      << " at or after " << seconds << " s left out (--seconds)\n";
    }

    RenderJob job;
    job.window = windowOf(options.window, seconds);
    job.settings.seconds = seconds;
    job.settings.sampleRate = static_cast<float>(options.sampleRate);
    job.settings.blockSize = options.blockSize;
    job.settings.channels = channelList(options.channels);
    if (options.seed >= 0) job.settings.seed = static_cast<uint32_t>(options.seed);
    job.settings.processorCounter = options.processorCounter;
    job.outDir = options.outDir;
    job.format = sampleFormatNamed(options.format);
    job.midi = options.midi;
    job.audition = options.audition;
    job.zeroNote = options.zeroNote;
    auto library = host::ModuleLibrary::load(options.module);
    job.library = library.get();

    watchInterrupts();
    const ResolvedPatch resolved = resolvePatch(patch, *library, seconds);
    job.patch = &resolved;
    std::unique_ptr<ProgressBar> bar;
    if (!options.quiet && isTerminal(stderr)) bar = std::make_unique<ProgressBar>("render");
    job.stopRequested = interruptRequested;
    job.progress = [&](double done) {
        if (bar) bar->update(done);
    };
    const RenderJobOutcome outcome = runRenderJob(job);
    if (!options.quiet)
        for (const std::string& note : outcome.notes) std::cerr << "modhost: note: " << note << '\n';
    bar.reset();
    if (outcome.stopped) {
        std::cerr << "\nmodhost: interrupted; the files in '" << options.outDir << "' are as they were\n";
        endByInterrupt();
    }
    const RenderResult& result = outcome.result;
    if (!result.guardDamage.empty())
        std::cerr << "modhost: warning: the module wrote outside a block: " << result.guardDamage << '\n';
    for (const std::string& warning : outcome.warnings) std::cerr << "modhost: warning: " << warning << '\n';
    if (!result.counterUnfixed.empty() && (options.seed >= 0 || patch.seed))
        std::cerr << "modhost: warning: the seed cannot fix the module's own randomness (Random order) here: "
                  << result.counterUnfixed << "; the render goes on with the processor's counter\n";
    if (options.quiet) return kSuccess;
    // Each read the host answers costs a fault: a module that reads the
    // counter on most samples renders many times slower for it.
    if (result.counterReads > static_cast<uint64_t>(result.frames) / 16)
        std::cerr << "modhost: note: the module read the time-stamp counter " << result.counterReads
                  << " times, each answered by the host through a fault, which slows the render; "
                     "--processor-counter is faster, but then no seed repeats it\n";
    std::string wrote;
    for (const std::string& path : outcome.written) wrote += (wrote.empty() ? "" : ", ") + path;
    std::cout << "wrote " << wrote << " (" << result.frames << " frames, " << result.reportCount
              << " reported changes)\n";
    if (result.seedDrawn && result.counterUnfixed.empty())
        std::cout << "seed " << result.seed << "; to repeat: --seed " << result.seed << '\n';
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
    } catch (const std::bad_alloc&) {
        // Unwound like any other failure: the temporaries and the
        // directories the set made are gone, the old set is as it was.
        std::cerr << "modhost: out of memory: the render cannot go on; the files in '" << options.outDir
                  << "' are as they were\n";
        return kInputError;
    }
}

} // namespace modhost
