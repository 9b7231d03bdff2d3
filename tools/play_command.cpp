/*
 * Registers the play subcommand and, where PELORIN_PLAY is defined, runs it. Parsing fills a
 * PlayOptions; runPlay hands it to playLive, which turns the text options into player settings,
 * loads the module, resolves the patch against it and starts the player. The calling thread then
 * only polls, about ten times a second, for an interrupt, a lost server or the end of the asked
 * length, and prints the summary after the player has stopped. Errors travel as exceptions to
 * runPlay, which makes them one line and an exit code.
 */
#include "tools/play_command.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "tools/exit_codes.h"
#include "tools/number_option.h"
#include "tools/render_command.h"

#if defined(PELORIN_PLAY)
#include "host/loader.h"
#include "play/player.h"
#include "render/files/output_set.h"
#include "render/patch.h"
#include "render/render.h"
#include "tools/console.h"
#endif

namespace modhost {

namespace {

// The command's footer: its ports, the Clock, the patch.
std::string playHelp() {
    // The raw string is broken up where a file name or the channel names go in, so the help takes
    // them from where they are defined.
    return std::string() + R"(Play the module live on JACK: one instance driven from JACK's process
callback, its block JACK's period and its rate JACK's rate.

Ports of the client (--name, default "pelorin"):
  audition_L, audition_R          with --audition: the steps as a tone, as
                                  )" +
           kAuditionWav + R"(, 20 ms behind the steps
  )" + channelNamesInShort() +
           R"(   the audio outputs (--channels chooses)
  in_PIN                          an input fed from JACK (--in PIN=PORT)
  midi_in                         MIDI clock, notes and controllers
  steps                           MIDI: one note per step, as )" +
           kStepsMid + R"(

The Clock: --clock patch (the patch's generated Clock and signals), transport
(JACK's transport: its tempo and bar and beat, at the patch's clockDivision;
starting or moving it gives a Reset) or midi (MIDI clock on midi_in, 24 to a
quarter: Start gives a Reset, Stop stops the Clock, Continue goes on).
Notes and controllers on midi_in: Reset, Manual pos and the choices by the
patch's "midi" mapping, else the defaults (docs/play.md).

--connect PORT=OTHER wires one of the ports above to another client's port
(repeatable); without it the audio outputs go to system:playback_* in
order (the audition pair first), where there are such ports; --connect
none wires nothing.
The terminal shows the step, the tempo, JACK's load and the xruns.)";
}

} // namespace

// CLI11 keeps references to the members of `options` and writes them while parsing, so `options`
// must outlive the parse.
CLI::App* addPlayCommand(CLI::App& app, PlayOptions& options, const std::string& moduleHelp) {
    CLI::App* play = app.add_subcommand("play", "Play a patch live on JACK (Linux)");
    play->footer(playHelp());
    play->add_option("MODULE", options.module, moduleHelp)->type_name("PATH");
    CLI::Option* patch = play->add_option("--patch", options.patchFile, "Patch JSON file (default: the built-in patch)")
                             ->type_name("FILE");
    play->add_option("--example", options.example, "Play the example patch NAME (render --list-examples names them)")
        ->type_name("NAME")
        ->excludes(patch);
    // The range starts above 0, so the default 0 stays free to mean no limit.
    play->add_option("--seconds", options.seconds, "Play this long, 0.001 to 86400, then stop (default: until stopped)")
        ->type_name("S")
        ->transform(numberIn(0.001, 86400.0, "seconds", false));
    play->add_option("--channels", options.channels,
                     "The audio output ports in order, by name: " + channelNamesInShort() + " (default: all " +
                         std::to_string(channelNames().size()) + ")")
        ->type_name("A,B,...");
    play->add_option("--clock", options.clock, "Where the Clock comes from: patch, transport or midi")
        ->type_name("SOURCE")
        ->capture_default_str()
        ->check(CLI::IsMember({"patch", "transport", "midi"}));
    play->add_option("--in", options.in,
                     "Feed an input pin from a JACK port instead of the patch, e.g. Clock=system:capture_1")
        ->type_name("PIN=PORT");
    play->add_option("--connect", options.connect, "Wire a port of play to another client's port, or 'none'")
        ->type_name("PORT=OTHER");
    play->add_option("--name", options.name, "The JACK client's name")->type_name("NAME")->capture_default_str();
    play->add_option("--server", options.server, "The JACK server's name (default: JACK's default)")->type_name("NAME");
    // The transform turns "060" into "60" before CLI11 converts the text to an int.
    play->add_option("--midi-zero-note", options.zeroNote, "The MIDI note of 0 V on the steps port, 0 to 127")
        ->type_name("N")
        ->capture_default_str()
        ->transform(numberIn(0, 127, "", true));
    play->add_flag("--audition", options.audition,
                   "Also the audition voice on audition_L and audition_R, each step a tone at the pitch of its Output");
    play->add_flag("-q,--quiet", options.quiet, "No status line, only errors and the summary");
    return play;
}

#if defined(PELORIN_PLAY)

namespace {

// "A=B" into its two sides; throws UsageError naming the option.
std::pair<std::string, std::string> sides(const std::string& option, const std::string& text) {
    // The first '=' splits, so a later one stays in the right side: "Clock=a=b" gives "Clock" and
    // "a=b". An empty side is refused.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw UsageError(option + ": '" + text + "' is not NAME=PORT");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// The carriage return redraws the same line; the trailing spaces cover what a longer line before
// it left. No newline ends the text, hence the explicit flush.
void showStatus(const play::PlayStatus& s, float rate) {
    std::fprintf(stderr, "\r%8.1f s  step %2d  %6.1f BPM%s  load %5.1f %%  xruns %lld   ",
                 static_cast<double>(s.frames) / static_cast<double>(rate), s.step, s.tempo,
                 s.rolling ? "" : " (stopped)", static_cast<double>(s.load), static_cast<long long>(s.xruns));
    std::fflush(stderr);
}

int playLive(const PlayOptions& options) {
    // The text options are turned into settings before the module is loaded, so a bad --channels,
    // --in or --connect is refused before any of its code runs.
    ChosenPatch chosen = choosePatch(options.patchFile, options.example);
    play::PlaySettings settings;
    settings.clientName = options.name;
    settings.serverName = options.server;
    settings.channels = channelList(options.channels);
    // IsMember has already refused other words, so the last branch means "patch".
    settings.clock = options.clock == "transport" ? play::ClockSource::Transport
                     : options.clock == "midi"    ? play::ClockSource::Midi
                                                  : play::ClockSource::Patch;
    for (const std::string& in : options.in) settings.inputs.push_back(sides("--in", in));
    for (const std::string& c : options.connect) {
        // Switches off the default wiring only: pairs from other --connect options are kept.
        if (c == "none") {
            settings.defaultConnections = false;
            continue;
        }
        settings.connections.push_back(sides("--connect", c));
    }
    settings.seconds = options.seconds;
    settings.zeroNote = options.zeroNote;
    settings.audition = options.audition;

    // The library and the patch are declared before the player, so they are destroyed after it.
    const auto library = host::ModuleLibrary::load(options.module);
    // Live, the patch plays on past its "seconds": every event it may hold counts.
    const ResolvedPatch patch = resolvePatch(chosen.patch, *library, 1e9);
    watchInterrupts();
    play::Player player(*library, patch, settings);
    player.start();
    if (!options.quiet)
        std::cerr << "modhost: playing " << patch.name << " at " << player.sampleRate() << " Hz, " << player.blockSize()
                  << " frames a period; Ctrl-C stops\n";
    // A redirected stderr gets no status line, so a log is not filled with redraws.
    const bool terminal = !options.quiet && isTerminal(stderr);
    while (!interruptRequested() && !player.serverLost() && !player.finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (terminal) showStatus(player.status(), player.sampleRate());
    }
    // Everything the messages below need is read before stop(), so no stopped player is asked.
    const play::PlayStatus last = player.status();
    const bool lost = player.serverLost();
    const int64_t startFrame = player.startFrame();
    const float rate = player.sampleRate();
    player.stop();
    if (terminal) std::cerr << '\n';
    // A lost server skips the summary and counts as an error; 96000 frames at 48000 Hz are
    // reported as 2 s.
    if (lost) {
        std::cerr << "modhost: the JACK server shut down or threw the client out; play stopped after "
                  << static_cast<double>(last.frames) / static_cast<double>(rate) << " s\n";
        return kInputError;
    }
    std::cout << "played " << last.frames << " frames at " << rate << " Hz from JACK frame " << startFrame << "; xruns "
              << last.xruns << '\n';
    if (last.droppedEvents > 0)
        std::cerr << "modhost: note: " << last.droppedEvents
                  << " MIDI events or step notes beyond a period's room were dropped\n";
    // An interrupt still gets the summary; the flush pushes it out first, because endByInterrupt()
    // ends the program.
    if (interruptRequested()) {
        std::cout.flush();
        endByInterrupt();
    }
    return kSuccess;
}

} // namespace

// Other exceptions, std::bad_alloc among them, pass on to the caller.
int runPlay(const PlayOptions& options) {
    try {
        return playLive(options);
    } catch (const std::runtime_error& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    }
}

#else

// addPlayCommand() lies outside the #if, so the subcommand and its help exist in this build too
// and only running it fails.
int runPlay(const PlayOptions&) {
    std::cerr << "modhost: play needs JACK, which this build does not have; it is in the Linux build\n";
    return kInputError;
}

#endif

} // namespace modhost
