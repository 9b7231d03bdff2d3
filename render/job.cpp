#include "render/job.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "render/files/audition.h"
#include "render/files/csv.h"
#include "render/files/midi_file.h"
#include "render/files/output_set.h"
#include "render/sequencer_pins.h"

namespace modhost {

namespace {

// The stop poll said stop; this unwinds the render.
struct Stopped {};

// A sample clock in seconds, for a note.
std::string secondsText(int64_t sample, double rate) {
    char text[32];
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
    StreamedFiles(OutputSet& files, const RenderJob& job, std::function<void()> first,
                  const std::function<void()>& eachBlock)
        : files_(files), first_(std::move(first)), patch_(*job.patch), zeroNote_(job.zeroNote),
          frames_(framesOf(job.settings)), rate_(job.settings.sampleRate),
          drawing_(*job.patch, frames_, rate_, job.zeroNote, job.window), eachBlock_(eachBlock) {
        if (job.midi)
            midi_ =
                std::make_unique<MidiFileWriter>(midiTiming(patch_.tempo, static_cast<int32_t>(rate_)), patch_.name);
        audition_ = job.audition;
    }

    // The CSV and steps.mid appear with the render's first frames, once the
    // patch has been checked against the module.
    void started(const RenderResult& head) override {
        first_();
        csv_ = files_.open(kStepsCsv);
        put(csv_, kStepsCsv, stepsCsvHeader());
        if (midi_) midiFile_ = files_.open(kStepsMid);
        if (audition_)
            auditionWriter_ = std::make_unique<AuditionWriter>(files_, kAuditionWav, rate_, frames_, zeroNote_);
        drawing_.started(head);
    }

    void report(const Report& r) override {
        put(csv_, kStepsCsv, stepsCsvRow(r, rate_, zeroNote_));
        drawing_.report(r);
        if (!isStepEvent(r)) return;
        if (last_) stepEnds(*last_, r.clock);
        last_ = stepEventOf(r);
    }

    void asleep(const Asleep& a) override { drawing_.asleep(a); }

    // The last step, the end of steps.mid and audition.wav, and the picture.
    void finish(const RenderResult& result) {
        if (last_) stepEnds(*last_, frames_);
        last_.reset();
        if (midi_) {
            midi_->finish(frames_);
            put(midiFile_, kStepsMid, midi_->take());
            if (std::fseek(midiFile_, MidiFileWriter::kTrackLengthAt, SEEK_SET) != 0)
                files_.failWrite(kStepsMid, errno);
            put(midiFile_, kStepsMid, midi_->trackLength());
            if (std::fseek(midiFile_, 0, SEEK_END) != 0) files_.failWrite(kStepsMid, errno);
        }
        if (auditionWriter_) auditionWriter_->finish(eachBlock_);
        std::ostringstream svg;
        drawing_.write(svg, result, patch_);
        files_.write(kTimelineSvg, svg.str());
    }

    // Frames of audition.wav written so far.
    int64_t auditioned() const { return auditionWriter_ ? auditionWriter_->written() : 0; }

    // What steps.mid cannot hold: the steps whose pitch lies outside MIDI's notes, or "".
    std::string midiNote() const {
        if (outside_ == 0) return "";
        std::ostringstream text;
        text << outside_ << (outside_ == 1 ? " step" : " steps") << " outside MIDI's notes 0-127 left out of "
             << kStepsMid << ", "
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
             << auditionTopHz(rate_) << " Hz) left silent in " << kAuditionWav << ", the first at "
             << secondsText(first.sample, rate_) << " (Output " << static_cast<double>(first.output) * 10.0 << " V, "
             << first.hz << " Hz)";
        return text.str();
    }

private:
    void put(std::FILE* file, const std::string& name, const std::string& bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) files_.failWrite(name, errno);
    }

    // A step that lasted until `off`.
    void stepEnds(const StepEvent& step, int64_t off) {
        if (midi_) {
            if (const auto note = stepNote(step, off, zeroNote_)) {
                midi_->note(*note);
                put(midiFile_, kStepsMid, midi_->take());
            } else if (off > step.sample && outside_++ == 0) {
                firstOutside_ = step;
            }
        }
        if (auditionWriter_) auditionWriter_->step(step, off);
    }

    OutputSet& files_;
    const std::function<void()> first_;
    const ResolvedPatch& patch_;
    const int zeroNote_;
    const int64_t frames_;
    const double rate_;
    TimelineDrawing drawing_;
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
std::string clippedNote(const WavWriter& wav, const RenderSettings& settings, SampleFormat format) {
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
    return kRenderWav + " (" + sampleFormatName(format) +
           ") holds levels up to 10 V either way; clipped to it: " + text.str();
}

// A Clock from a sound file that rose past 0 V far more often than to 1 V
// (more than twice as often, and by more than a few): "" or the warning.
std::string clockFileWarning(const RenderResult& result, const ResolvedPatch& patch) {
    const ResolvedSetting* clock = levelSetting(patch, sequencer::kClock);
    const int64_t rises = result.clockFileRises;
    const int64_t toOneVolt = result.clockFileRisesTo1V;
    if (clock == nullptr || rises < 0 || rises <= 2 * toOneVolt + 3) return "";
    std::ostringstream text;
    text << "the Clock from '" << clock->form.file << "' rose past 0 V " << rises << " times but to 1 V only "
         << toOneVolt << (toOneVolt == 1 ? " time" : " times")
         << ": the module steps at every rise past 0 V, so noise or a lossy file's ringing around 0 V makes steps "
            "of its own; a clean clock (0 V low, 5 V high, in a lossless file) rises to both alike";
    return text.str();
}

} // namespace

RenderJobOutcome runRenderJob(const RenderJob& job) {
    const RenderSettings& settings = job.settings;
    const int64_t frames = framesOf(settings);
    const auto stopNow = [&] {
        if (job.stopRequested && job.stopRequested()) throw Stopped();
    };
    OutputSet files(job.outDir);
    RenderJobOutcome outcome;
    try {
        WavWriter wav(files, kRenderWav, static_cast<int>(settings.channels.size()),
                      static_cast<int>(settings.sampleRate), frames, job.format);
        const double work = static_cast<double>(frames) * (job.audition ? 2.0 : 1.0);
        double rendered = 0.0;
        std::unique_ptr<StreamedFiles> streamed;
        const auto showProgress = [&] {
            if (job.progress) job.progress((rendered + static_cast<double>(streamed->auditioned())) / work);
        };
        // render.wav is made first, as a write of no frames makes it.
        const float none = 0.0f;
        const auto makeWav = [&] { wav.write(&none, 0); };
        streamed = std::make_unique<StreamedFiles>(files, job, makeWav, [&] {
            stopNow();
            showProgress();
        });
        outcome.result = render(
            *job.library, *job.patch, settings,
            [&](const float* block, int64_t count) {
                stopNow();
                wav.write(block, count);
            },
            [&](double done) {
                rendered = done * static_cast<double>(frames);
                showProgress();
            },
            streamed.get());
        wav.finish();
        streamed->finish(outcome.result);
        for (const std::string& note :
             {clippedNote(wav, settings, job.format), streamed->auditionNote(), streamed->midiNote()})
            if (!note.empty()) outcome.notes.push_back(note);
        const std::string clockWarning = clockFileWarning(outcome.result, *job.patch);
        if (!clockWarning.empty()) outcome.warnings.push_back(clockWarning);
        stopNow();
        files.commit();
    } catch (const Stopped&) {
        files.discard();
        outcome.stopped = true;
        return outcome;
    }
    for (const std::string& name : renderFiles()) {
        if ((name == kStepsMid && !job.midi) || (name == kAuditionWav && !job.audition)) continue;
        outcome.written.push_back(files.finalPath(name));
    }
    return outcome;
}

} // namespace modhost
