// A render is what a host running the module would give, whatever the block
// size and whatever the patch lists, for random patches: the Clock
// generated (straight, swung, jittered, stopping), from gates, a level or a
// sound file; Reset from gates and Reset events; Level Adj as volts, a ramp,
// a shape or a sound file; In1..In16 and StepOut as volts or left out;
// choices; events setting any level or choice, listed or not, Manual pos
// jumps among them. The module reads In1..In16 and StepOut at the first
// sample of the block a step falls in, so the generator keeps each change of
// those clear of the block a step falls in at every block size (of every
// 4096-aligned block holding a step, and of every block of 7), and a ramp,
// a shape or a file, which changes at every sample, stays off them. No event
// falls on the sample of a Clock or Reset edge. Then every block size gives
// the same WAV and CSV, and so does the patch with every level input listed
// at its default.
//
// Random order is among the choices: the module seeds its generator from
// the time-stamp counter, which the host serves from the patch's "seed", so
// every block size plays the same random steps.
//
// Each patch comes from one seed. PELORIN_RENDER_SEED=N starts at seed N
// (replaying it alone unless PELORIN_RENDER_PATCHES says how many from N).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "render/files/csv.h"
#include "render/patch.h"
#include "render/render.h"

namespace {

using json = nlohmann::ordered_json;

const int32_t kBlockSizes[] = {1, 7, 64, 1024, 4096};

// Patches per run; the sanitizers' build, many times slower, renders fewer.
#if defined(MODHOST_PROPERTY_PATCHES)
constexpr uint32_t kPatchesPerRun = MODHOST_PROPERTY_PATCHES;
#else
constexpr uint32_t kPatchesPerRun = 300;
#endif
constexpr int64_t kLargestBlock = 4096;

// Draws from a seeded std::mt19937, whose output the standard fixes, by
// rules of its own, so the Linux and the Windows build make the same patch.
class Draw {
public:
    explicit Draw(uint32_t seed) : engine_(seed) {}
    // 0 .. n - 1
    int64_t below(int64_t n) { return static_cast<int64_t>(engine_() % static_cast<uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    double between(double lo, double hi) { return lo + (hi - lo) * (engine_() / 4294967296.0); }
    // Volts to a hundredth, as a musician types them.
    double volts(double lo = -10.0, double hi = 10.0) {
        return static_cast<double>(std::llround(between(lo, hi) * 100.0)) / 100.0;
    }
    template <typename T>
    T of(const std::vector<T>& v) {
        return v[static_cast<size_t>(below(static_cast<int64_t>(v.size())))];
    }

private:
    std::mt19937 engine_;
};

const std::vector<std::string> kLabels1To16 = {"1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                               "9", "10", "11", "12", "13", "14", "15", "16"};
const std::vector<std::string> kLabels1To8 = {"1", "2", "3", "4", "5", "6", "7", "8"};

// A choice and a label.
std::pair<std::string, std::string> anyChoice(Draw& d, bool withManualPos) {
    switch (d.below(withManualPos ? 7 : 6)) {
    case 0: return {"Divider", d.of<std::string>({"1/8", "1/4", "1/2", "1", "2", "3", "8"})};
    case 1: return {"Direction", d.of<std::string>({"Forward", "Backward", "Random"})};
    case 2: return {"Length", d.of(kLabels1To16)};
    case 3: return {"Step mode", d.of<std::string>({"In->Out", "StepOut->Out"})};
    case 4: return {"LengthMode", d.of<std::string>({"Freerun", "Fixed"})};
    case 5: return {"Length" + d.of(kLabels1To16), d.of(kLabels1To8)};
    default: return {"Manual pos", d.of(kLabels1To16)};
    }
}

std::string levelInput(Draw& d) {
    const int64_t k = d.below(17);
    return k == 16 ? "StepOut" : "In" + std::to_string(k + 1);
}

// One render's WAV samples and CSV text.
struct Files {
    std::vector<float> frames;
    std::string csv;
};

std::string patchSource() { return std::string(MODHOST_PATCH_DIR) + "/generated.json"; }

Files renderOf(const host::ModuleLibrary& library, const json& patchJson, float rate, int32_t block) {
    modhost::RenderSettings settings;
    settings.seconds = patchJson["seconds"].get<double>();
    const modhost::ResolvedPatch patch =
        modhost::resolvePatch(modhost::parsePatch(patchJson.dump(), patchSource()), library, settings.seconds);
    settings.sampleRate = rate;
    settings.blockSize = block;
    Files files;
    files.frames.reserve(static_cast<size_t>(modhost::framesOf(settings)) * 18);
    const modhost::RenderResult result = modhost::render(library, patch, settings, [&](const float* f, int64_t n) {
        files.frames.insert(files.frames.end(), f, f + n * 18);
    });
    EXPECT_EQ(result.traceDropped, 0u);
    EXPECT_EQ(result.guardDamage, "");
    std::ostringstream csv;
    modhost::writeStepsCsv(csv, result);
    files.csv = csv.str();
    return files;
}

// The first difference of two renders, or "" when they are the same bytes.
std::string difference(const Files& want, const Files& got) {
    if (want.frames.size() != got.frames.size()) return "the WAV has another length";
    for (size_t i = 0; i < want.frames.size(); ++i)
        if (std::memcmp(&want.frames[i], &got.frames[i], sizeof(float)) != 0) {
            std::ostringstream out;
            out << "the WAV differs first at frame " << i / 18 << ", channel " << i % 18 + 1 << ": " << want.frames[i]
                << " against " << got.frames[i];
            return out.str();
        }
    if (want.csv == got.csv) return "";
    std::istringstream a(want.csv), b(got.csv);
    std::string la, lb;
    while (std::getline(a, la) && std::getline(b, lb))
        if (la != lb) return "steps.csv differs: \"" + la + "\" against \"" + lb + "\"";
    return "steps.csv has another number of rows";
}

// A random patch: its JSON and sample rate.
struct Generated {
    json patch;
    float rate = 44100.0f;
    bool unlistedSet = false; // an event sets In1..In16 or StepOut, which "levels" leaves out
};

class PatchMaker {
public:
    PatchMaker(const host::ModuleLibrary& library, uint32_t seed) : library_(library), d_(seed) {}

    Generated make() {
        g_.rate = d_.chance(80) ? 44100.0f : 48000.0f;
        const double seconds = static_cast<double>(std::llround(d_.between(0.6, 2.0) * 100.0)) / 100.0;
        total_ = std::llround(seconds * static_cast<double>(g_.rate));
        json& p = g_.patch;
        p["name"] = "generated";
        p["seconds"] = seconds;
        makeClock();
        clockEdges_ = stepsOfTheClock();
        json levels = json::object();
        makeLevels(levels);
        json choices = json::object();
        for (int64_t n = d_.below(5); n > 0; --n) {
            const auto c = anyChoice(d_, true);
            choices[c.first] = c.second;
        }
        if (!choices.empty()) p["choices"] = choices;
        if (!levels.empty()) p["levels"] = levels;
        makeEvents();
        p["seed"] = d_.below(4294967295);
        return g_;
    }

private:
    // Tempo, division and the Clock's form: generated (straight, swung,
    // jittered, stopping), a gate list, a level or docs/patches/clock.wav.
    void makeClock() {
        json& p = g_.patch;
        p["tempo"] = static_cast<double>(d_.below(160) + 40);
        p["clockDivision"] = d_.of<std::string>({"1/1", "1/2", "1/4", "1/4T", "1/8", "1/8T", "1/16"});
        const double seconds = p["seconds"].get<double>();
        switch (d_.below(6)) {
        case 0: {
            json clock = json::object();
            if (d_.chance(60)) clock["swing"] = d_.between(0.5, 0.75);
            if (d_.chance(60)) clock["jitter"] = d_.between(0.0, 20.0);
            if (d_.chance(50)) clock["seed"] = d_.below(100000);
            if (d_.chance(50)) clock["width"] = d_.between(0.0, 1.0);
            clockForm_ = clock;
            break;
        }
        case 1: p["clockStop"] = d_.between(0.0, seconds); break;
        case 2: {
            json gates = json::array();
            for (int64_t n = d_.below(10) + 1; n > 0; --n) {
                const double start = d_.between(0.0, seconds);
                gates.push_back({start, start + d_.between(0.0, 0.1)});
            }
            clockForm_ = {{"gates", gates}};
            break;
        }
        case 3: clockForm_ = d_.volts(); break;
        case 4:
            if (g_.rate == 44100.0f) clockForm_ = {{"file", "clock.wav"}};
            break;
        default: break; // the straight Clock of the tempo
        }
    }

    // The samples at which the Clock rises: the steps of a probe patch with
    // only this Clock, where Divider "1" and steps one Clock edge long make
    // every edge a step (each step reports its outputs at its sample).
    std::set<int64_t> stepsOfTheClock() {
        json probe = g_.patch;
        if (!clockForm_.is_null()) probe["levels"] = {{"Clock", clockForm_}};
        const Files files = renderOf(library_, probe, g_.rate, static_cast<int32_t>(kLargestBlock));
        std::set<int64_t> clocks;
        std::istringstream rows(files.csv);
        std::string row;
        std::getline(rows, row); // the header
        while (std::getline(rows, row)) clocks.insert(std::stoll(row.substr(0, row.find(','))));
        return clocks;
    }

    // Every level input listed or not, as volts; Level Adj also as a ramp,
    // a shape or a sound file; Reset left out or a gate list.
    void makeLevels(json& levels) {
        if (!clockForm_.is_null()) levels["Clock"] = clockForm_;
        for (int k = 1; k <= 17; ++k) {
            const std::string pin = k == 17 ? "StepOut" : "In" + std::to_string(k);
            if (d_.chance(40)) levels[pin] = d_.volts();
        }
        const double seconds = g_.patch["seconds"].get<double>();
        switch (d_.below(6)) {
        case 0: levels["Level Adj"] = d_.volts(); break;
        case 1: {
            json ramp = json::array();
            double t = 0.0;
            for (int64_t n = d_.below(5) + 1; n > 0; --n) {
                t += d_.chance(20) ? 0.0 : d_.between(0.0, seconds / 2);
                ramp.push_back({t, d_.volts()});
            }
            levels["Level Adj"] = {{"ramp", ramp}};
            break;
        }
        case 2:
            levels["Level Adj"] = {{"lfo",
                                    {{"shape", d_.of<std::string>({"sine", "triangle", "square"})},
                                     {"hz", d_.between(0.1, 30.0)},
                                     {"min", d_.volts()},
                                     {"max", d_.volts()}}}};
            break;
        case 3:
            if (g_.rate == 44100.0f) levels["Level Adj"] = {{"file", "clock.wav"}};
            break;
        default: break;
        }
        levelAdjTakesEvents_ = !levels.contains("Level Adj") || levels["Level Adj"].is_number();
        if (d_.chance(30)) {
            json gates = json::array();
            for (int64_t n = d_.below(4) + 1; n > 0; --n) {
                const int64_t rise = freeSample();
                if (rise < 0) break;
                const int64_t fall = std::min(total_ - 1, rise + d_.below(2000) + 1);
                gates.push_back({secondsOf(rise), secondsOf(fall)});
                taken_.insert(rise);
            }
            if (!gates.empty()) levels["Reset"] = {{"gates", gates}};
        }
    }

    // Events of every kind: Resets, choices, Manual pos and Level Adj off
    // every edge; In1..In16 and StepOut only in a block free of steps.
    void makeEvents() {
        json events = json::array();
        for (int64_t n = d_.below(9); n > 0; --n) {
            const int64_t at = freeSample();
            if (at < 0) break;
            taken_.insert(at);
            json e = {{"time", secondsOf(at)}};
            json set = json::object();
            switch (d_.below(4)) {
            case 0: e["reset"] = true; break;
            case 1:
                if (levelAdjTakesEvents_) {
                    set["Level Adj"] = d_.volts();
                    break;
                }
                [[fallthrough]];
            default:
                for (int64_t k = d_.below(2) + 1; k > 0; --k) {
                    const auto c = anyChoice(d_, true);
                    set[c.first] = c.second;
                    if (c.first == "Manual pos") steps_.insert(at);
                }
            }
            if (!set.empty()) e["set"] = set;
            events.push_back(e);
        }
        // The levels read at the start of a step's block, once every step
        // is known: in a 4096-aligned block without a step, and so in no
        // block of a step at 1024 and 64 either; blocks of 7 do not nest
        // in those, so a block of 7 that holds a step is kept clear too.
        std::set<int64_t> stepBlocks = {0}, stepSevens = {0};
        for (const std::set<int64_t>* steps : {&clockEdges_, &steps_})
            for (const int64_t s : *steps) {
                stepBlocks.insert(s / kLargestBlock);
                stepSevens.insert(s / 7);
            }
        for (int64_t n = d_.below(8); n > 0; --n) {
            const int64_t block = d_.below((total_ + kLargestBlock - 1) / kLargestBlock);
            if (stepBlocks.count(block)) continue;
            const int64_t at = std::min(total_ - 1, block * kLargestBlock + d_.below(kLargestBlock));
            if (taken_.count(at) || stepSevens.count(at / 7)) continue;
            taken_.insert(at);
            json set = json::object();
            for (int64_t k = d_.below(3) + 1; k > 0; --k) {
                const std::string pin = levelInput(d_);
                set[pin] = d_.volts();
                if (!g_.patch.contains("levels") || !g_.patch["levels"].contains(pin)) g_.unlistedSet = true;
            }
            events.push_back({{"time", secondsOf(at)}, {"set", set}});
        }
        if (!events.empty()) g_.patch["events"] = events;
    }

    // A sample of the render on no Clock edge and no other event, or -1.
    int64_t freeSample() {
        for (int tries = 0; tries < 20; ++tries) {
            const int64_t at = d_.below(total_);
            if (!clockEdges_.count(at) && !taken_.count(at)) return at;
        }
        return -1;
    }

    // Seconds that the render turns back into exactly this sample.
    double secondsOf(int64_t sample) const { return static_cast<double>(sample) / static_cast<double>(g_.rate); }

    const host::ModuleLibrary& library_;
    Draw d_;
    Generated g_;
    int64_t total_ = 0;
    json clockForm_; // null: the generated Clock of the tempo
    std::set<int64_t> clockEdges_;
    std::set<int64_t> steps_; // the samples of Manual pos jumps
    std::set<int64_t> taken_; // samples an event or a Reset gate holds
    bool levelAdjTakesEvents_ = true;
};

// The patch with every level input it leaves out listed at its default.
json withEveryLevelListed(json patch, const host::ModuleLibrary& library) {
    const host::Host probe(library);
    json& levels = patch["levels"];
    if (levels.is_null()) levels = json::object();
    for (const host::PinInfo& p : probe.pins()) {
        if (p.direction != toInt(PinDirection::In) || p.datatype != toInt(PinDatatype::Audio)) continue;
        if (p.name == "Clock" || p.name == "Reset" || levels.contains(p.name)) continue;
        levels[p.name] = std::stod(p.defaultText);
    }
    return patch;
}

uint32_t environmentNumber(const char* name, uint32_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : otherwise;
}

TEST(RenderPropertyTest, RandomPatchesGiveTheSameFilesAtEveryBlockSizeAndWithEveryInputListed) {
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    const bool replay = std::getenv("PELORIN_RENDER_SEED") != nullptr;
    const uint32_t first = environmentNumber("PELORIN_RENDER_SEED", 1);
    const uint32_t count = environmentNumber("PELORIN_RENDER_PATCHES", replay ? 1 : kPatchesPerRun);
    int failures = 0;
    uint32_t unlistedSets = 0;
    for (uint32_t seed = first; seed - first < count && failures < 3; ++seed) {
        const Generated g = PatchMaker(*library, seed).make();
        unlistedSets += g.unlistedSet ? 1 : 0;
        const std::string replayLine = "seed " + std::to_string(seed) +
                                       " (PELORIN_RENDER_SEED=" + std::to_string(seed) + " replays it), patch:\n" +
                                       g.patch.dump(2);
        const Files reference = renderOf(*library, g.patch, g.rate, 1);
        std::string fault;
        for (const int32_t block : kBlockSizes) {
            if (block == 1) continue;
            const std::string d = difference(reference, renderOf(*library, g.patch, g.rate, block));
            if (!d.empty()) fault += "at --block " + std::to_string(block) + " " + d + "\n";
        }
        const std::string listed =
            difference(reference, renderOf(*library, withEveryLevelListed(g.patch, *library), g.rate, 1024));
        if (!listed.empty()) fault += "with every level input listed at its default, " + listed + "\n";
        if (!fault.empty()) {
            ++failures;
            ADD_FAILURE() << "against --block 1, " << fault << replayLine;
        }
    }
    // The case the generator is for: a level set on an input the patch does
    // not list, read by a later step.
    if (count >= 20) {
        EXPECT_GE(unlistedSets, count / 5) << "of " << count << " patches";
    }
    std::cout << unlistedSets << " of " << count << " patches set an input they do not list\n";
}

} // namespace
