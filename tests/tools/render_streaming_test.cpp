// A render that hands its reports on as they come, and the files written
// from them while it runs: the same reports and sleeps as a render that
// keeps them, the same files as those made from what it kept; directories
// made by renders at the same moment; and the warning for a Clock from a
// file that rises past 0 V far more often than to 1 V.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/float_bits.h"
#include "render/files/audition.h"
#include "render/files/csv.h"
#include "render/files/midi_file.h"
#include "render/files/output_set.h"
#include "render/files/timeline_svg.h"
#include "render/patch.h"
#include "render/render.h"
#include "run_program.h"
#include "wav_files.h"

namespace {

using namespace modhost_test;

// Everything a listener is told, in order.
class Recording final : public modhost::RenderListener {
public:
    void started(const modhost::RenderResult& head) override {
        ++starts;
        startedBeforeReports = reports.empty();
        outputPins = head.outputPins;
        firstFrame = head.firstFrame;
    }
    void report(const modhost::Report& r) override {
        EXPECT_EQ(starts, 1) << "a report before started()";
        reports.push_back(r);
    }
    void asleep(const modhost::Asleep& a) override { sleeps.push_back(a); }

    int starts = 0;
    bool startedBeforeReports = false;
    std::vector<int32_t> outputPins;
    std::vector<float> firstFrame;
    std::vector<modhost::Report> reports;
    std::vector<modhost::Asleep> sleeps;
};

modhost::Patch patchNamed(const std::string& name) {
    if (name == "default") return modhost::defaultPatch();
    const std::string path = std::string(MODHOST_PATCH_DIR) + "/" + name + ".json";
    return modhost::parsePatch(readAll(path), path);
}

class RenderStreamingTest : public ScratchTest {};

// Every example patch (the random one aside, whose order is its own each
// run) at block sizes from 64 to 4096, and two of them at 1: a listener is told of every report
// and every sleep the render keeps without one, in the same order, after
// one started() with the pins and the first frame; the result then keeps
// none of them. The CSV and the picture drawn as they come are those
// written from the kept result, for a window drawn at random (seeded).
TEST_F(RenderStreamingTest, AListenerIsToldWhatARenderWouldKeepAndTheFilesMadeOfItAreTheSame) {
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    std::mt19937 random(2026);
    for (const std::string name :
         {"default", "backward-half-time", "clock-stops", "level-just-before-a-step", "lfo-stepout",
          "manual-pos-beyond-length", "ramp-level-adj", "swung-clock", "wav-clock"}) {
        for (const int32_t block : {1, 64, 1000, 4096}) {
            // Block 1 (a hand-over after every sample) for two of them, as it is slow.
            if (block == 1 && name != std::string("default") && name != std::string("clock-stops")) continue;
            SCOPED_TRACE(name + " at block " + std::to_string(block));
            const modhost::Patch patch = patchNamed(name);
            const double seconds = patch.seconds ? *patch.seconds : 8.0;
            const modhost::ResolvedPatch resolved = modhost::resolvePatch(patch, *library, seconds);
            modhost::RenderSettings settings;
            settings.seconds = seconds;
            settings.blockSize = block;
            settings.seed = 2026; // both renders on one counter, so that the pictures' settings lines agree
            const auto none = [](const float*, int64_t) {};
            const modhost::RenderResult kept = modhost::render(*library, resolved, settings, none);
            Recording told;
            const modhost::RenderResult listened = modhost::render(*library, resolved, settings, none, {}, &told);

            ASSERT_EQ(told.starts, 1);
            EXPECT_TRUE(told.startedBeforeReports);
            EXPECT_EQ(told.outputPins, kept.outputPins);
            EXPECT_EQ(told.firstFrame, kept.firstFrame);
            EXPECT_TRUE(listened.reports.empty());
            EXPECT_TRUE(listened.asleep.empty());
            EXPECT_EQ(listened.reportCount, static_cast<int64_t>(kept.reports.size()));
            ASSERT_EQ(told.reports.size(), kept.reports.size());
            for (size_t i = 0; i < kept.reports.size(); ++i) {
                const modhost::Report& a = told.reports[i];
                const modhost::Report& b = kept.reports[i];
                ASSERT_TRUE(a.clock == b.clock && a.pin == b.pin && a.name == b.name && a.label == b.label &&
                            a.choice == b.choice && a.value == b.value)
                    << "report " << i;
            }
            ASSERT_EQ(told.sleeps.size(), kept.asleep.size());
            for (size_t i = 0; i < kept.asleep.size(); ++i) {
                EXPECT_EQ(told.sleeps[i].from, kept.asleep[i].from) << i;
                EXPECT_EQ(told.sleeps[i].to, kept.asleep[i].to) << i;
            }

            std::ostringstream whole;
            modhost::writeStepsCsv(whole, kept);
            std::string rows = modhost::stepsCsvHeader();
            for (const modhost::Report& r : told.reports) rows += modhost::stepsCsvRow(r, listened.sampleRate);
            EXPECT_TRUE(rows == whole.str()) << "the CSVs differ";

            const double from = std::uniform_real_distribution<double>(0.0, seconds)(random);
            const modhost::TimelineWindow window{from,
                                                 from + std::uniform_real_distribution<double>(1e-4, 9.0)(random)};
            std::ostringstream drawnAfter;
            modhost::writeTimelineSvg(drawnAfter, kept, resolved, modhost::kDefaultZeroNote, window);
            modhost::TimelineDrawing drawing(resolved, listened.frames, listened.sampleRate, modhost::kDefaultZeroNote,
                                             window);
            drawing.started(kept);
            for (const modhost::Report& r : told.reports) drawing.report(r);
            for (const modhost::Asleep& a : told.sleeps) drawing.asleep(a);
            std::ostringstream drawnAsItCame;
            drawing.write(drawnAsItCame, listened, resolved);
            EXPECT_TRUE(drawnAsItCame.str() == drawnAfter.str()) << "the pictures differ";
        }
    }
}

// steps.mid written a note at a time, the track's length put in at the
// end, is the file made of all the notes at once; and so is the program's,
// which writes it while the render runs.
TEST_F(RenderStreamingTest, TheMidiFileWrittenAsTheNotesComeIsTheWholeFile) {
    std::mt19937 random(29);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<modhost::MidiNote> notes;
        int64_t at = std::uniform_int_distribution<int64_t>(0, 1000)(random);
        const int count = std::uniform_int_distribution<int>(0, 300)(random);
        for (int i = 0; i < count; ++i) {
            const int64_t length = std::uniform_int_distribution<int64_t>(1, 30000)(random);
            notes.push_back({at, at + length, std::uniform_int_distribution<int>(0, 127)(random)});
            at += length + std::uniform_int_distribution<int64_t>(0, 3)(random);
        }
        const modhost::MidiTiming timing =
            modhost::midiTiming(std::uniform_real_distribution<double>(20.0, 999.0)(random), 44100);
        modhost::MidiFileWriter writer(timing, "track " + std::to_string(trial));
        std::string file;
        for (const modhost::MidiNote& n : notes) {
            writer.note(n);
            if (trial % 2 == 0) file += writer.take();
        }
        writer.finish(at + 100);
        file += writer.take();
        file.replace(modhost::MidiFileWriter::kTrackLengthAt, 4, writer.trackLength());
        ASSERT_TRUE(file == modhost::standardMidiFile(timing, notes, at + 100, "track " + std::to_string(trial)))
            << "trial " << trial;
    }

    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    const modhost::ResolvedPatch patch = modhost::resolvePatch(modhost::defaultPatch(), *library, 8.0);
    modhost::RenderSettings settings;
    const modhost::RenderResult kept = modhost::render(*library, patch, settings, [](const float*, int64_t) {});
    const std::string whole =
        modhost::standardMidiFile(modhost::midiTiming(patch.tempo, 44100),
                                  modhost::stepNotes(modhost::stepEvents(kept), kept.frames), kept.frames, patch.name);
    ASSERT_EQ(modhost({"render", "--midi", "--quiet", "--out", (dir / "out").string()}).exitCode, 0);
    EXPECT_TRUE(readAll(dir / "out" / "steps.mid") == whole) << "the program's steps.mid differs";
}

// The audition's voice fills the same samples however its blocks are cut
// and however late each step's end is told, as long as no block passes the
// end of the steps it has been given.
TEST_F(RenderStreamingTest, TheAuditionIsTheSameInBlocksOfAnySize) {
    std::mt19937 random(7);
    std::vector<modhost::StepEvent> steps;
    int64_t at = 300;
    for (int i = 0; i < 200; ++i) {
        steps.push_back({at, std::uniform_real_distribution<float>(-0.6f, 0.6f)(random)});
        at += std::uniform_int_distribution<int64_t>(0, 3000)(random);
    }
    const int64_t end = at + 500;
    const auto voiced = [&](bool randomBlocks) {
        modhost::AuditionVoice voice(44100.0, modhost::kDefaultZeroNote);
        std::vector<float> out(2 * static_cast<size_t>(end));
        int64_t filled = 0;
        for (size_t i = 0; i <= steps.size(); ++i) {
            const int64_t reach = i < steps.size() ? steps[i].sample : end;
            if (i > 0) voice.step(steps[i - 1], reach);
            while (filled < reach) {
                const int32_t n = static_cast<int32_t>(std::min<int64_t>(
                    reach - filled, randomBlocks ? std::uniform_int_distribution<int64_t>(1, 5000)(random) : 4096));
                voice.fill(filled, n, out.data() + 2 * filled);
                filled += n;
            }
        }
        return out;
    };
    const std::vector<float> blocks = voiced(false);
    const std::vector<float> cut = voiced(true);
    ASSERT_EQ(blocks.size(), cut.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(host::bitsOf(blocks[i]), host::bitsOf(cut[i])) << "sample " << i / 2;
}

// Sets of several runs making the same new directory (and its parent) at
// once: every one of them finds it made, none fails with "File exists"; a
// set that did not make it leaves it when it is discarded.
TEST_F(RenderStreamingTest, RendersMakingTheSameDirectoryAtOnceAllSucceed) {
    constexpr int kSets = 8;
    for (int round = 0; round < 40; ++round) {
        const fs::path out = dir / ("round" + std::to_string(round)) / "a" / "out";
        std::atomic<int> ready{0};
        std::vector<std::string> errors(kSets);
        std::vector<std::thread> threads;
        for (int i = 0; i < kSets; ++i)
            threads.emplace_back([&, i] {
                const std::string member = "file" + std::to_string(i);
                modhost::OutputSet set(out.string(), {member});
                ++ready;
                while (ready < kSets) std::this_thread::yield();
                try {
                    set.write(member, "x");
                    set.commit();
                } catch (const modhost::OutputError& e) {
                    errors[static_cast<size_t>(i)] = e.what();
                }
            });
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < kSets; ++i) EXPECT_EQ(errors[static_cast<size_t>(i)], "") << "round " << round;
        for (int i = 0; i < kSets; ++i) EXPECT_TRUE(fs::exists(out / ("file" + std::to_string(i))));
    }
    // One that finds the directory made by another does not take it away.
    const fs::path shared = dir / "shared";
    {
        modhost::OutputSet maker(shared.string(), {"one"});
        maker.write("one", "1");
        maker.commit();
    }
    {
        modhost::OutputSet other(shared.string(), {"two"});
        other.write("two", "2");
    }
    EXPECT_TRUE(fs::is_directory(shared));
}

// A Clock from a file that rises past 0 V at every wobble of its noise
// gets a warning with both counts, worked out here from the samples; a
// clean one, whose every rise reaches 1 V, gets none. Either way the render
// is made, and the module's edges are the rises past 0 V.
TEST_F(RenderStreamingTest, AClockFileRisingPastZeroFarMoreOftenThanToOneVoltIsWarnedOf) {
    constexpr int kRate = 44100;
    std::mt19937 random(46);
    for (const bool noisy : {true, false}) {
        SCOPED_TRACE(noisy ? "noisy" : "clean");
        std::vector<float> samples(2 * kRate);
        for (size_t i = 0; i < samples.size(); ++i) {
            const bool high = i % 11025 < 441; // a 10 ms pulse of 5 V four times a second
            const float noise = noisy ? std::uniform_real_distribution<float>(-0.002f, 0.002f)(random) : 0.0f;
            samples[i] = high ? 0.5f + noise : noise;
        }
        int64_t pastZero = 0, toOneVolt = 0;
        float previous = 0.0f;
        for (const float s : samples) {
            pastZero += s > 0.0f && previous <= 0.0f;
            toOneVolt += s >= 0.1f && previous < 0.1f;
            previous = s;
        }
        writeWav(dir / "clock.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, samples);
        std::ofstream(dir / "patch.json")
            << R"({"seconds": 2, "levels": {"Clock": {"file": "clock.wav", "channel": 1}}})";
        const Outcome run = modhost({"render", "--patch", (dir / "patch.json").string(), "--channels", "Output",
                                     "--out", (dir / "out").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string warning = "modhost: warning: the Clock from 'clock.wav' rose past 0 V " +
                                    std::to_string(pastZero) + " times but to 1 V only " + std::to_string(toOneVolt) +
                                    " times";
        if (noisy) {
            EXPECT_GT(pastZero, 10 * toOneVolt);
            EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(pastZero, toOneVolt);
            EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        }
    }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// modhost run with `resource` (its address space, the size of a file it
// writes) limited to `bytes`: the exit code (128 + the signal for one that
// killed it) and what it wrote on stderr. A file grown past the limit
// fails its write (SIGXFSZ ignored), as on a full disk.
Outcome limitedRun(const std::vector<std::string>& args, int resource, rlim_t bytes, const fs::path& dir) {
    const fs::path err = dir / "limited.err";
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{bytes, bytes};
        setrlimit(resource, &limit);
        signal(SIGXFSZ, SIG_IGN);
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        std::vector<std::string> all = {programPath()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Outcome o;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.err = readAll(err);
    return o;
}

// Memory that runs out anywhere in a render, from before the first file to
// the audition's threads, or room on the disk for any of the files written
// as it goes (audition.wav by a thread of its own): every run either
// succeeds or ends with exit 2 and one line of modhost's own naming the
// cause, the old set in its directory as it was, a directory it made gone,
// no temporary left anywhere; never an abort.
TEST_F(RenderStreamingTest, ARenderThatCannotGoOnEndsWithItsOwnMessageAndLeavesNothingBehind) {
    const fs::path old = dir / "old";
    ASSERT_EQ(modhost({"render", "--seconds", "3", "--midi", "--seed", "1", "--quiet", "--out", old.string()}).exitCode,
              0);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(old)) before[e.path().filename().string()] = readAll(e.path());
    struct Limit {
        int resource;
        rlim_t bytes;
    };
    std::vector<Limit> limits;
    for (rlim_t megabytes = 8; megabytes <= 40; ++megabytes) limits.push_back({RLIMIT_AS, megabytes << 20});
    for (rlim_t kilobytes = 1; kilobytes <= 8192; kilobytes *= 2) limits.push_back({RLIMIT_FSIZE, kilobytes << 10});
    int failed = 0;
    for (const Limit& limit : limits) {
        SCOPED_TRACE((limit.resource == RLIMIT_AS ? "memory " : "file size ") + std::to_string(limit.bytes));
        for (const fs::path& out : {old, dir / "fresh" / "new"}) {
            const Outcome run = limitedRun({"render", "--seconds", "20", "--channels", "Output", "--midi", "--audition",
                                            "--quiet", "--out", out.string()},
                                           limit.resource, limit.bytes, dir);
            // Too little to load the program's libraries: it never started.
            if (run.exitCode == 127 && run.err.find("error while loading shared libraries") != std::string::npos)
                continue;
            if (run.exitCode == 0) {
                EXPECT_TRUE(fs::exists(out / "audition.wav"));
                fs::remove_all(dir / "fresh");
                if (out == old) {
                    ASSERT_EQ(
                        modhost({"render", "--seconds", "3", "--midi", "--seed", "1", "--quiet", "--out", old.string()})
                            .exitCode,
                        0);
                }
                continue;
            }
            ++failed;
            EXPECT_EQ(run.exitCode, 2) << run.err;
            EXPECT_EQ(run.err.rfind("modhost: ", 0), 0u) << run.err;
            EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
            const bool named = limit.resource == RLIMIT_AS
                                   ? run.err.find("out of memory") != std::string::npos ||
                                         run.err.find("cannot start the threads") != std::string::npos
                                   : run.err.find("cannot write '") != std::string::npos &&
                                         run.err.find("': File too large") != std::string::npos;
            EXPECT_TRUE(named) << run.err;
            if (out == old) {
                std::map<std::string, std::string> after;
                for (const auto& e : fs::directory_iterator(old))
                    after[e.path().filename().string()] = readAll(e.path());
                EXPECT_TRUE(after == before) << "the old set changed";
            } else {
                EXPECT_FALSE(fs::exists(dir / "fresh")) << "the directories it made are left";
            }
        }
    }
    EXPECT_GT(failed, 0) << "no limit was low enough to fail";
}
#endif

} // namespace
