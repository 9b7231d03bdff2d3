#include "render_command.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "csv.h"
#include "patch.h"
#include "progress.h"
#include "render.h"
#include "timeline_svg.h"
#include "wav_writer.h"

namespace modhost {

namespace {

constexpr int kSuccess = 0;
constexpr int kInputError = 2;

const char* kRenderHelp = R"(Drive the module block by block from a patch and write three files:

  DIR/render.wav    32-bit float WAV, 18 channels in this order:
                      1 Output, 2 Position (audio), 3..18 Out1..Out16
                    (one sample of 1.0 is ten volts)
  DIR/steps.csv     one row per change the module reported:
                      clock,seconds,index,pin,value
  DIR/timeline.svg  one lane per step output, the active step and Position
                    beneath, Reset and control-change marks

Without --patch the built-in default patch is used (--print-patch shows it).)";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PatchError("cannot read patch '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

CLI::App* addRenderCommand(CLI::App& app, RenderOptions& options) {
    CLI::App* render = app.add_subcommand("render", "Render a patch to a WAV, a CSV of step changes and a timeline SVG");
    render->footer(kRenderHelp);
    render->add_option("MODULE", options.module, "Module library (default: the module built beside modhost)")
        ->type_name("PATH");
    render->add_option("--patch", options.patchFile, "Patch JSON file (default: the built-in patch)")->type_name("FILE");
    render->add_option("--seconds", options.seconds, "Length of the render (default: the patch's, else 8)")->type_name("S")
        ->check(CLI::Range(0.001, 3600.0));
    render->add_option("--sample-rate", options.sampleRate, "Sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(1000.0, 384000.0));
    render->add_option("--block", options.blockSize, "Block size in samples")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    render->add_option("--out", options.outDir, "Directory for the three files")->type_name("DIR")->capture_default_str();
    render->add_flag("--print-patch", options.printDefaultPatch, "Print the built-in default patch and exit");
    return render;
}

int runRender(const RenderOptions& options) {
    if (options.printDefaultPatch) {
        std::cout << defaultPatchText();
        return kSuccess;
    }
    namespace fs = std::filesystem;
    Patch patch;
    try {
        patch = options.patchFile.empty() ? defaultPatch() : parsePatch(readFile(options.patchFile), options.patchFile);
    } catch (const PatchError& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    }
    const double seconds = options.seconds > 0.0 ? options.seconds : patch.seconds ? *patch.seconds : 8.0;
    // The built-in patch fits any length: what lies beyond the end is left out.
    if (options.patchFile.empty())
        patch.events.erase(std::remove_if(patch.events.begin(), patch.events.end(),
                                          [&](const PatchEvent& e) { return e.time >= seconds; }),
                           patch.events.end());
    const fs::path dir(options.outDir);
    const std::string wavPath = (dir / "render.wav").string();

    auto library = host::ModuleLibrary::load(options.module);
    RenderSettings settings;
    settings.seconds = seconds;
    settings.sampleRate = options.sampleRate;
    settings.blockSize = options.blockSize;
    const int channels = static_cast<int>(channelNames().size());
    WavWriter wav(wavPath, channels, static_cast<int>(options.sampleRate));
    RenderResult result;
    try {
        ProgressBar bar("render");
        // The directory and the WAV appear with the first frames, once the
        // patch has been checked against the module.
        bool dirMade = false;
        result = render(*library, patch, settings,
                        [&](const float* frames, int64_t count) {
                            if (!dirMade) {
                                fs::create_directories(dir);
                                dirMade = true;
                            }
                            wav.write(frames, count);
                        },
                        [&](double done) { bar.update(done); });
    } catch (const PatchError& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    }
    wav.close();

    std::ofstream csv(dir / "steps.csv", std::ios::binary);
    writeStepsCsv(csv, result);
    std::ofstream svg(dir / "timeline.svg", std::ios::binary);
    writeTimelineSvg(svg, result, patch);
    csv.close();
    svg.close();
    if (!csv || !svg) throw std::runtime_error("cannot write the files in '" + dir.string() + "'");
    if (!result.guardDamage.empty()) std::cerr << "modhost: warning: the module wrote outside a block: " << result.guardDamage << '\n';
    std::cout << "wrote " << wavPath << ", " << (dir / "steps.csv").string() << ", "
              << (dir / "timeline.svg").string() << " (" << result.frames << " frames, " << result.reports.size()
              << " reported changes)\n";
    return kSuccess;
}

} // namespace modhost
