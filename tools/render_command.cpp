/*
 * Registers the render subcommand and carries a render from options to a finished set of files.
 * runRender calls renderAndWrite, which reads and cuts the patch, checks the options, loads the
 * module and calls render(). Audio frames go from there to a WavWriter, while reports and sleeps
 * go to StreamedFiles, which writes the CSV, MIDI, audition and timeline. All of them write
 * through one OutputSet, whose commit() comes last, so an exception before it leaves the old files
 * in place. Interrupts are polled in callbacks and thrown as Interrupted.
 */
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

The module reads the processor's time-stamp counter from the host: --seed N
(or the patch's "seed") gives the same counter, and so the same Random order,
on every run; without one a render draws a seed and prints it.

Without --patch the built-in default patch is used (--print-patch shows it);
--list-examples names the example patches that come with modhost, and
--example NAME renders one.
With --seconds shorter than the patch, the events from that time on are left
out; a patch's own "seconds" must hold all of its events.)";

// What --window takes.
const char* const kWindowRule = "two numbers FROM,TO, 0 <= FROM < TO";

// Interrupts are polled between blocks; this unwinds the render.
struct Interrupted {};

std::string readPatchFile(const std::string& path) {
    // Opening a directory for reading can succeed on POSIX systems and fail only at the first
    // read, so it is told apart beforehand. The error_code overload does not throw: a path that
    // cannot be examined counts as no directory here and fails at the open below. The unique_ptr
    // closes the file on each way out, a throw included.
    std::error_code ignored;
    if (std::filesystem::is_directory(host::pathFromUtf8(path), ignored))
        throw PatchError("cannot read patch '" + path + "': " + errnoReason(EISDIR));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(host::openFile(path, "rb"), std::fclose);
    if (!file) throw PatchError("cannot read patch '" + path + "': " + errnoReason(errno));
    std::string text;
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
    // fread returns 0 at the end and on an error alike; ferror tells them apart, so a half-read
    // patch is not parsed.
    if (std::ferror(file.get())) throw PatchError("cannot read patch '" + path + "': " + errnoReason(errno));
    return text;
}

// A length from the command line cuts the patch: what lies at or beyond
// the end is left out. Returns how many events were.
size_t cutTo(Patch& patch, double seconds) {
    // With `seconds` at 4 an event at 4.0 goes and one at 3.999 stays; the rest keep their order.
    const size_t before = patch.events.size();
    patch.events.erase(std::remove_if(patch.events.begin(), patch.events.end(),
                                      [&](const PatchEvent& e) { return e.time >= seconds; }),
                       patch.events.end());
    // A stop after the end can have no effect in the render; one exactly at the end is kept.
    if (patch.clockStop && *patch.clockStop > seconds) patch.clockStop.reset();
    return before - patch.events.size();
}

// The outputs the WAV can hold, for a message.
std::string channelNamesText() {
    std::string names;
    for (const std::string& n : channelNames()) names += (names.empty() ? "" : ", ") + n;
    return names;
}

// --channels: names of channelNames(), comma-separated; empty: all of them.
std::vector<std::string> channelList(const std::string& text) {
    const std::vector<std::string>& all = channelNames();
    if (text.empty()) return all;
    std::vector<std::string> names;
    size_t from = 0;
    for (;;) {
        // "Output,Out1" takes "Output" from 0 to the comma at 6, then goes on at 7, finds no
        // comma, takes "Out1" and ends. Spaces are not trimmed, and an empty name, as a trailing
        // comma gives, is refused by the lookup.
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

// A sample clock in seconds, for a message.
std::string secondsText(int64_t sample, double rate) {
    char text[32];
    // 66150 samples at 44100 Hz give "1.500 s".
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sample) / rate);
    return text;
}

// The files written while the render runs, from what it hands on: the CSV
// a row per report, steps.mid and audition.wav a note or a tone as each
// step ends (at the next step event), the picture's parts as they come.
// None of them keeps what grows with the render's length.
class StreamedFiles final : public RenderListener {
public:
    // `first` makes the file that comes first in the set, before any of these.
    StreamedFiles(OutputSet& files, const RenderOptions& options, const ResolvedPatch& patch,
                  const RenderSettings& settings, TimelineWindow window, std::function<void()> first,
                  const std::function<void()>& eachBlock)
        : files_(files), first_(std::move(first)), patch_(patch), zeroNote_(options.zeroNote),
          frames_(framesOf(settings)), rate_(settings.sampleRate),
          drawing_(patch, frames_, rate_, options.zeroNote, window), eachBlock_(eachBlock) {
        if (options.midi)
            midi_ = std::make_unique<MidiFileWriter>(midiTiming(patch.tempo, static_cast<int32_t>(rate_)), patch.name);
        audition_ = options.audition;
    }

    // The CSV and steps.mid appear with the render's first frames, once the
    // patch has been checked against the module.
    void started(const RenderResult& head) override {
        // render.wav has to be opened before the others, so that it heads the set; commit()
        // handles the files in the order of opening.
        first_();
        csv_ = files_.open("steps.csv");
        put(csv_, "steps.csv", stepsCsvHeader());
        if (midi_) midiFile_ = files_.open("steps.mid");
        if (audition_)
            auditionWriter_ = std::make_unique<AuditionWriter>(files_, "audition.wav", rate_, frames_, zeroNote_);
        drawing_.started(head);
    }

    // Each report becomes a CSV row and goes to the picture; only step events go further. How long
    // a step lasts is known when the next one begins, so the latest is held in last_: with step
    // events at 0 and 24000, the second report ends the first step at 24000 and takes its place.
    void report(const Report& r) override {
        put(csv_, "steps.csv", stepsCsvRow(r, rate_, zeroNote_));
        drawing_.report(r);
        if (!isStepEvent(r)) return;
        if (last_) stepEnds(*last_, r.clock);
        last_ = stepEventOf(r);
    }

    void asleep(const Asleep& a) override { drawing_.asleep(a); }

    // The last step, the end of steps.mid and audition.wav, and the picture.
    void finish(const RenderResult& result) {
        // No later event ends the last step, so the end of the render does. The reset keeps a step
        // from being ended twice.
        if (last_) stepEnds(*last_, frames_);
        last_.reset();
        if (midi_) {
            // A MIDI track's length stands ahead of its events and is known only now. The
            // remaining bytes are taken and written first, so the place of the length is in the
            // file before the seek; the length then overwrites it, and the last seek returns to
            // the end.
            midi_->finish(frames_);
            put(midiFile_, "steps.mid", midi_->take());
            if (std::fseek(midiFile_, MidiFileWriter::kTrackLengthAt, SEEK_SET) != 0)
                files_.failWrite("steps.mid", errno);
            put(midiFile_, "steps.mid", midi_->trackLength());
            if (std::fseek(midiFile_, 0, SEEK_END) != 0) files_.failWrite("steps.mid", errno);
        }
        // The tones lag behind the render, so some are still to be made. The callback lets this
        // stretch be interrupted and move the bar; it may throw, which ends finish() before the
        // timeline is written.
        if (auditionWriter_) auditionWriter_->finish(eachBlock_);
        std::ostringstream svg;
        drawing_.write(svg, result, patch_);
        files_.write("timeline.svg", svg.str());
    }

    // Frames of audition.wav written so far.
    int64_t auditioned() const { return auditionWriter_ ? auditionWriter_->written() : 0; }

    // What steps.mid cannot hold: the steps whose pitch lies outside MIDI's notes, or "".
    std::string midiNote() const {
        if (outside_ == 0) return "";
        std::ostringstream text;
        text << outside_ << (outside_ == 1 ? " step" : " steps")
             << " outside MIDI's notes 0-127 left out of steps.mid, "
             << "the first at " << secondsText(firstOutside_.sample, rate_) << " (Output "
             << static_cast<double>(firstOutside_.output) * 10.0 << " V)";
        return text.str();
    }

    // What audition.wav left silent, or "".
    std::string auditionNote() const {
        if (!auditionWriter_ || auditionWriter_->voice().silentCount() == 0) return "";
        const int64_t n = auditionWriter_->voice().silentCount();
        const AuditionVoice::Silent& first = auditionWriter_->voice().firstSilent();
        std::ostringstream text;
        text << n << (n == 1 ? " step" : " steps") << " outside the audible range (" << kLowestAudibleHz << " Hz to "
             << auditionTopHz(rate_) << " Hz) left silent in audition.wav, the first at "
             << secondsText(first.sample, rate_) << " (Output " << static_cast<double>(first.output) * 10.0 << " V, "
             << first.hz << " Hz)";
        return text.str();
    }

private:
    // failWrite() throws, so a short write ends the render. The streams are buffered: a full disk
    // may show only in a later call or at commit()'s flush.
    void put(std::FILE* file, const std::string& name, const std::string& bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) files_.failWrite(name, errno);
    }

    // A step that lasted until `off`.
    void stepEnds(const StepEvent& step, int64_t off) {
        if (midi_) {
            // A step that gives no note counts as outside only if it has a length: with `off`
            // equal to its start it is passed over. outside_++ is compared before it grows, so
            // firstOutside_ is set once, by the first such step.
            if (const auto note = stepNote(step, off, zeroNote_)) {
                midi_->note(*note);
                put(midiFile_, "steps.mid", midi_->take());
            } else if (off > step.sample && outside_++ == 0) {
                firstOutside_ = step;
            }
        }
        if (auditionWriter_) auditionWriter_->step(step, off);
    }

    // Held by reference, as patch_ is: both must outlive this listener.
    OutputSet& files_;
    const std::function<void()> first_;
    const ResolvedPatch& patch_;
    const int zeroNote_;
    const int64_t frames_;
    // frames_ and rate_ must stay declared ahead of drawing_: members are initialised in the order
    // of declaration, and drawing_ is built from both.
    const double rate_;
    TimelineDrawing drawing_;
    // Streams lent by files_, which closes them in commit() or discard(); closing one here would
    // make it close twice.
    std::FILE* csv_ = nullptr;
    std::FILE* midiFile_ = nullptr;
    std::unique_ptr<MidiFileWriter> midi_;
    bool audition_ = false;
    std::unique_ptr<AuditionWriter> auditionWriter_;
    const std::function<void()> eachBlock_; // while the audition's tones are still being made
    std::optional<StepEvent> last_;         // the step event whose step has not ended yet
    int64_t outside_ = 0;                   // steps outside MIDI's notes
    StepEvent firstOutside_;
};

// What an integer WAV clipped, channel by channel, or "".
std::string clippedNote(const WavWriter& wav, const RenderSettings& settings, const std::string& format) {
    const std::vector<std::string>& names = settings.channels;
    std::ostringstream text;
    int64_t total = 0;
    // Entry `ch` of clipped() belongs to settings.channels[ch], since the writer was made with as
    // many channels as that list. `total` is 0 until a channel has clipped, which is how the first
    // entry goes without "; ": "Output 3 samples from 1.500 s; Position 1 sample from 2.000 s".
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

// A Clock from a sound file that rose past 0 V far more often than to 1 V
// (more than twice as often, and by more than a few): "" or the warning.
std::string clockFileWarning(const RenderResult& result, const ResolvedPatch& patch) {
    const ResolvedSetting* clock = levelSetting(patch, sequencer::kClock);
    const int64_t rises = result.clockFileRises;
    const int64_t toOneVolt = result.clockFileRisesTo1V;
    // With 10 rises to 1 V the limit is 23, so 23 rises past 0 V pass and 24 warn; with none, 4
    // warn. A negative count gives no warning, nor does a patch without a Clock setting.
    if (clock == nullptr || rises < 0 || rises <= 2 * toOneVolt + 3) return "";
    std::ostringstream text;
    text << "the Clock from '" << clock->form.file << "' rose past 0 V " << rises << " times but to 1 V only "
         << toOneVolt << (toOneVolt == 1 ? " time" : " times")
         << ": the module steps at every rise past 0 V, so noise or a lossy file's ringing around 0 V makes steps "
            "of its own; a clean clock (0 V low, 5 V high, in a lossless file) rises to both alike";
    return text.str();
}

// --window FROM,TO in seconds: 0 <= FROM < TO, FROM before the end of the
// render; TO may pass it (the window ends with the render). Empty: the default.
TimelineWindow windowOf(const std::string& text, double seconds) {
    if (text.empty()) return {};
    const std::string allowed = "'" + text + "' is not FROM,TO in seconds; allowed: " + kWindowRule;
    const size_t comma = text.find(',');
    if (comma == std::string::npos) throw UsageError("--window: " + allowed);
    double bounds[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        // Only the first comma splits: "1,2,3" leaves "2,3" as the second part, which
        // decimalNumber refuses. The blanks come off here because decimalNumber allows none after
        // the number, so "2 , 6" is 2 to 6.
        std::string part = i == 0 ? text.substr(0, comma) : text.substr(comma + 1);
        const size_t first = part.find_first_not_of(" \t");
        part = first == std::string::npos ? "" : part.substr(first, part.find_last_not_of(" \t") + 1 - first);
        if (!decimalNumber(part, bounds[i])) throw UsageError("--window: " + allowed);
    }
    if (!(bounds[0] >= 0.0 && bounds[0] < bounds[1])) throw UsageError("--window: " + allowed);
    // For a render of 8 s, "2,20" gives 2 to 8, while "8,9" is refused, as nothing would be left
    // to show.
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
    // The longest name sets the column, so the count of spaces cannot go below 2: names of 5 and 9
    // letters get 6 and 2, and both titles start at the same place.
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
    // The name must match exactly. The result goes into options.patchFile, so from there on an
    // example is read and parsed like a user's file.
    for (const ExamplePatch& e : examplePatches(directory))
        if (e.name == name) return e.path;
    throw UsageError("--example: '" + name + "' is no example patch; allowed: " + exampleNames(directory));
}

// Where the example patches are; throws PatchError naming where it looked.
std::string examplesOrThrow() {
    // An empty path means that no directory was found; the message then lists each one tried.
    const std::string found = examplesDirectory(host::executableDirectory());
    if (!found.empty()) return found;
    std::string tried;
    for (const std::string& dir : exampleDirectoriesTried(host::executableDirectory()))
        tried += (tried.empty() ? "" : ", ") + dir;
    throw PatchError("no example patches beside modhost; looked in " + tried);
}

} // namespace

// CLI11 stores references to the members of `options` and fills them during the parse, so
// `options` must outlive it. Several checks refuse an empty value because the code behind them
// reads empty as not given: without them --example '' would render the default patch and
// --channels '' would write all channels.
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
        ->add_option("--seconds", options.seconds, "Length of the render, 0.001 to 3600 (default: the patch's, else 8)")
        ->type_name("S")
        ->transform(numberIn(0.001, 3600.0, "seconds", false));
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
    // OutputSet would read an empty directory as ".", so an empty value is stopped here, before
    // files could land in the current directory.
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
    // Only an empty value is refused here; the names themselves are checked by channelList() once
    // renderAndWrite runs.
    render
        ->add_option("--channels", options.channels,
                     "The WAV's channels in order, by name: Output, Position, Out1..Out16 (default: all 18)")
        ->type_name("A,B,...")
        ->check(notEmpty("an output the WAV can hold", "one or more of " + channelNamesText() + ", comma-separated"));
    render->add_option("--format", options.format, "The WAV's samples: float32, int24 or int16")
        ->type_name("F")
        ->capture_default_str()
        ->check(CLI::IsMember({"float32", "int24", "int16"}));
    // The bounds are checked later, in windowOf(), because they depend on the length of the
    // render, which the patch may set.
    render
        ->add_option("--window", options.window,
                     "The stretch timeline.svg shows in detail, FROM,TO in seconds (default: the first 8 s); "
                     "a longer render gets an overview of the whole above it")
        ->type_name("FROM,TO")
        ->check(notEmpty("FROM,TO in seconds", kWindowRule));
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
    Patch patch;
    std::string patchText;
    if (options.listExamples) return listExamples(examplesOrThrow());
    if (!options.example.empty()) options.patchFile = examplePath(examplesOrThrow(), options.example);
    // The text is kept beside the parsed patch because --print-patch prints it unchanged. Parsing
    // comes first, so a faulty patch throws instead of being printed.
    patchText = options.patchFile.empty() ? std::string(defaultPatchText()) : readPatchFile(options.patchFile);
    patch = options.patchFile.empty() ? defaultPatch() : parsePatch(patchText, options.patchFile);
    if (options.printPatch) {
        std::cout << patchText;
        if (!patchText.empty() && patchText.back() != '\n') std::cout << '\n';
        return kSuccess;
    }
    // --seconds wins over the patch's own length, and 8 s stands in where neither is given.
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
    // A float holds whole numbers up to 16777216 exactly, so no rate up to 384000 is rounded.
    settings.sampleRate = static_cast<float>(options.sampleRate);
    settings.blockSize = options.blockSize;
    settings.channels = channelList(options.channels);
    // A negative seed means none was given. numberIn has kept a given one within 32 bits, so the
    // cast changes nothing.
    if (options.seed >= 0) settings.seed = static_cast<uint32_t>(options.seed);
    settings.processorCounter = options.processorCounter;
    const int channels = static_cast<int>(settings.channels.size());
    auto library = host::ModuleLibrary::load(options.module);

    // Watching starts before the set exists, so that an interrupt is met by the polls below, which
    // clean up, from the first temporary file on.
    watchInterrupts();
    // Declared outside the try: the catch below discards it, other exceptions discard it through
    // its destructor, and finalPath() is needed for the summary.
    OutputSet files(options.outDir);
    RenderResult result;
    std::string clockWarning;
    try {
        const ResolvedPatch resolved = resolvePatch(patch, *library, seconds);
        WavWriter wav(files, "render.wav", channels, options.sampleRate, framesOf(settings),
                      sampleFormatNamed(options.format));
        std::unique_ptr<ProgressBar> bar;
        if (!options.quiet && isTerminal(stderr)) bar = std::make_unique<ProgressBar>("render");
        // The bar covers the whole job: the render, and the audition's tones,
        // which follow the render a step behind and end after it.
        const double work = static_cast<double>(framesOf(settings)) * (options.audition ? 2.0 : 1.0);
        // For 384000 frames with the audition, `work` is 768000: half-way through the render, with
        // 180000 frames of tones written, the bar stands at (192000 + 180000) / 768000, about
        // 0.48.
        double rendered = 0.0;
        std::unique_ptr<StreamedFiles> streamed;
        // Dereferences `streamed`, which is null until it is made below, so it may be called only
        // from the callbacks that run after that.
        const auto showProgress = [&] {
            if (bar) bar->update((rendered + static_cast<double>(streamed->auditioned())) / work);
        };
        // render.wav is made first, as a write of no frames makes it.
        const float none = 0.0f;
        const auto makeWav = [&] { wav.write(&none, 0); };
        streamed = std::make_unique<StreamedFiles>(files, options, resolved, settings, window, makeWav, [&] {
            if (interruptRequested()) throw Interrupted();
            showProgress();
        });
        // The first callback gets the audio and polls for an interrupt before writing; a throw
        // there unwinds through render(). The second gets the share done, which becomes frames so
        // that it adds up with the audition's count. The last argument receives the reports.
        result = render(
            *library, resolved, settings,
            [&](const float* frames, int64_t count) {
                if (interruptRequested()) throw Interrupted();
                wav.write(frames, count);
            },
            [&](double done) {
                rendered = done * static_cast<double>(framesOf(settings));
                showProgress();
            },
            streamed.get());
        // The streamed files can be finished only now: their last step ends with the render, and
        // the notes below count it.
        wav.finish();
        streamed->finish(result);
        const std::string clipped = clippedNote(wav, settings, options.format);
        if (!clipped.empty() && !options.quiet) std::cerr << "modhost: note: " << clipped << '\n';
        for (const std::string& note : {streamed->auditionNote(), streamed->midiNote()})
            if (!note.empty() && !options.quiet) std::cerr << "modhost: note: " << note << '\n';
        // Worked out here because `resolved` ends with the try block, and kept to be printed after
        // the commit.
        clockWarning = clockFileWarning(result, resolved);
        // The last poll: once commit() starts moving files, no interrupt is thrown any more.
        if (interruptRequested()) throw Interrupted();
        files.commit();
    } catch (const Interrupted&) {
        // The newline first leaves the progress bar's line. discard() has to come before
        // endByInterrupt(), which ends the program, so the set's destructor could not be relied on
        // to remove the temporaries.
        std::cerr << "\nmodhost: interrupted; the files in '" << options.outDir << "' are as they were\n";
        files.discard();
        endByInterrupt();
    }
    // Warnings are printed even with --quiet, unlike the notes; by now the new set is in place.
    if (!result.guardDamage.empty())
        std::cerr << "modhost: warning: the module wrote outside a block: " << result.guardDamage << '\n';
    if (!clockWarning.empty()) std::cerr << "modhost: warning: " << clockWarning << '\n';
    if (!result.counterUnfixed.empty() && (options.seed >= 0 || patch.seed))
        std::cerr << "modhost: warning: the seed cannot fix the module's own randomness (Random order) here: "
                  << result.counterUnfixed << "; the render goes on with the processor's counter\n";
    // Only notes and the summary follow. For 384000 frames the next note needs more than 24000
    // counter reads.
    if (options.quiet) return kSuccess;
    // Each read the host answers costs a fault: a module that reads the
    // counter on most samples renders many times slower for it.
    if (result.counterReads > static_cast<uint64_t>(result.frames) / 16)
        std::cerr << "modhost: note: the module read the time-stamp counter " << result.counterReads
                  << " times, each answered by the host through a fault, which slows the render; "
                     "--processor-counter is faster, but then no seed repeats it\n";
    std::cout << "wrote " << files.finalPath("render.wav") << ", " << files.finalPath("steps.csv") << ", "
              << files.finalPath("timeline.svg") << (options.midi ? ", " + files.finalPath("steps.mid") : "")
              << (options.audition ? ", " + files.finalPath("audition.wav") : "") << " (" << result.frames
              << " frames, " << result.reportCount << " reported changes)\n";
    // The seed is offered for repeating only when it was drawn and did take hold of the counter; a
    // given one is known already.
    if (result.seedDrawn && result.counterUnfixed.empty())
        std::cout << "seed " << result.seed << "; to repeat: --seed " << result.seed << '\n';
    return kSuccess;
}

} // namespace

// Interrupted is not a std::runtime_error; renderAndWrite catches it itself. Exceptions other than
// the two types below pass on to the caller.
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
