// modhost: inspect, validate and render a module from the command line.
//
// Exit codes: tools/exit_codes.h.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "tools/console.h"
#include "host/file_paths.h"
#include "host/loader.h"
#include "pelorin_version.h"
#include "tools/exit_codes.h"
#include "tools/info.h"
#include "tools/play_command.h"
#include "tools/render_command.h"
#include "tools/validate_command.h"
#include "tools/version_text.h"
#include "validate/child.h"

namespace {

using modhost::kInputError;
using modhost::kSuccess;

const char* const kModuleHelp =
    "Module library file (a bare name is one in the current directory; default: the module built beside modhost)";

// A module argument is a path: a bare file name means the file in the
// current directory, never a library found on the system's search path.
std::string modulePath(const std::string& given) {
    if (given.find_first_of("/\\") != std::string::npos) return given;
#if defined(_WIN32)
    return ".\\" + given;
#else
    return "./" + given;
#endif
}

} // namespace

int main(int argc, char** rawArgv) {
    // The arguments as UTF-8 text, which every file name in this program
    // is (host/file_paths.h), whatever the system's code page.
    std::vector<std::string> arguments = host::utf8Arguments(argc, rawArgv);
    std::vector<char*> argumentPointers;
    for (std::string& a : arguments) argumentPointers.push_back(a.data());
    argumentPointers.push_back(nullptr);
    char** argv = argumentPointers.data();
    modhost::showUtf8OnConsole();

    // A check's own process, started by validate (Windows only; Linux forks).
    if (argc > 1 && std::string(argv[1]) == modhost::kChildArgument) return modhost::childMain(argc, argv);

    CLI::App app{"modhost: inspect, validate and render a module of this host ABI"};
    // The same command line on every system: "/name" is a path, never an
    // option, also where CLI11 would take Windows-style options.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.set_version_flag("--version", modhost::versionText, "Print the version, the licence and the libsndfile in use");
    app.set_help_all_flag("--help-all", "Show the help of every subcommand");

    std::string infoModule;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand("info", "Show the module's identity and its pin table");
    info->add_option("MODULE", infoModule, kModuleHelp)->type_name("PATH");
    info->add_flag("--json", infoJson, "Print one JSON object instead of a table");

    modhost::ValidateOptions validateOptions;
    CLI::App* validate = modhost::addValidateCommand(app, validateOptions, kModuleHelp);

    modhost::RenderOptions renderOptions;
    CLI::App* render = modhost::addRenderCommand(app, renderOptions, kModuleHelp);

    modhost::PlayOptions playOptions;
    CLI::App* play = modhost::addPlayCommand(app, playOptions, kModuleHelp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The first word that is not an option is the subcommand: name it.
        if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
            std::cerr << "modhost: unknown command '" << argv[1] << "'; allowed: info, validate, render, play\n"
                      << "Run with --help for more information.\n";
            return kInputError;
        }
        return app.exit(e) == 0 ? kSuccess : kInputError;
    }

    auto moduleOr = [](const std::string& given) {
        return given.empty() ? host::defaultModulePath() : modulePath(given);
    };
    try {
        if (*info) {
            const auto library = host::ModuleLibrary::load(moduleOr(infoModule));
            modhost::printInfo(std::cout, *library, infoJson);
            return kSuccess;
        }
        if (*validate) {
            validateOptions.module = moduleOr(validateOptions.module);
            return modhost::exitCodeOf(modhost::runValidate(validateOptions, std::cout, std::cerr));
        }
        if (*render) {
            renderOptions.module = moduleOr(renderOptions.module);
            return modhost::runRender(renderOptions);
        }
        if (*play) {
            playOptions.module = moduleOr(playOptions.module);
            return modhost::runPlay(playOptions);
        }
    } catch (const std::exception& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    }
    return kInputError;
}
