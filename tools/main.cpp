// modhost: inspect, validate and render a module from the command line.
//
// Exit codes: 0 success, 1 a check failed, 2 a usage or input error.
#include <CLI/CLI.hpp>
#include <iostream>

#include "host/loader.h"
#include "info.h"
#include "pelorin_version.h"
#include "validate.h"
#include "validate_child.h"
#include "render_command.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kInputError = 2;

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

int main(int argc, char** argv) {
    // A check's own process, started by validate (Windows only; Linux forks).
    if (argc > 1 && std::string(argv[1]) == modhost::kChildArgument) return modhost::childMain(argc, argv);

    CLI::App app{"modhost: inspect, validate and render a module of this host ABI"};
    // The same command line on every system: "/name" is a path, never an
    // option, also where CLI11 would take Windows-style options.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.set_version_flag("--version", "modhost " PELORIN_VERSION_TEXT);
    app.set_help_all_flag("--help-all", "Show the help of every subcommand");

    std::string infoModule;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand("info", "Show the module's identity and its pin table");
    info->add_option("MODULE", infoModule, kModuleHelp)->type_name("PATH");
    info->add_flag("--json", infoJson, "Print one JSON object instead of a table");

    modhost::ValidateOptions validateOptions;
    CLI::App* validate = app.add_subcommand(
        "validate", "Check the host contract on a module, each check in a process of its own: one PASS, FAIL or "
                    "SKIP line per check, then a summary; exit 1 when any check fails");
    validate->add_option("MODULE", validateOptions.module, kModuleHelp)
        ->type_name("PATH");
    validate->add_flag("--list", validateOptions.list, "Name every check with what it checks, and run none");
    validate->add_option("--only", validateOptions.only, "Run only these checks")->allow_extra_args(false)->delimiter(',')->type_name("NAME,...");
    validate->add_option("--skip", validateOptions.skip, "Run every check but these")->allow_extra_args(false)->delimiter(',')->type_name("NAME,...");
    validate->add_option("--seed", validateOptions.seed, "Seed of the random choices, 0 to 4294967295 (default: a fresh one)")
        ->type_name("S");
    validate->add_option("--repeat", validateOptions.repeat, "Run the checks N times, with seeds S, S+1, ...")
        ->type_name("N");
    validate->add_option("--timeout", validateOptions.timeoutSeconds,
                         "Seconds a check may run before its process is killed (default 20)")
        ->type_name("SECONDS");
    validate->add_flag("--in-process", validateOptions.inProcess,
                       "Run every check in this process, for a debugger; a crash ends the run");
    validate->add_flag("--json", validateOptions.json, "Print one JSON object instead of the lines");
    validate->add_flag("--strict", validateOptions.strict,
                       "Also call every entry on a stack 4, 8 and 12 bytes past a 16-byte boundary on Linux, as "
                       "Windows hosts do (always on Windows)");
    validate->add_option("--junit", validateOptions.junit, "Also write a JUnit XML report to FILE")->type_name("FILE");
    validate->add_option("--trace", validateOptions.trace,
                         "Also write every call, request and report of each check to FILE, as trace-event JSON "
                         "(Perfetto, Chrome's trace viewer)")
        ->type_name("FILE");

    modhost::RenderOptions renderOptions;
    CLI::App* render = modhost::addRenderCommand(app, renderOptions, kModuleHelp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The first word that is not an option is the subcommand: name it.
        if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
            std::cerr << "modhost: unknown command '" << argv[1] << "'; allowed: info, validate, render\n"
                      << "Run with --help for more information.\n";
            return kInputError;
        }
        return app.exit(e) == 0 ? kSuccess : kInputError;
    }

    auto moduleOr = [](const std::string& given) { return given.empty() ? host::defaultModulePath() : modulePath(given); };
    try {
        if (*info) {
            const auto library = host::ModuleLibrary::load(moduleOr(infoModule));
            modhost::printInfo(std::cout, *library, infoJson);
            return kSuccess;
        }
        if (*validate) {
            validateOptions.module = moduleOr(validateOptions.module);
            return modhost::runValidate(validateOptions, std::cout, std::cerr);
        }
        if (*render) {
            renderOptions.module = moduleOr(renderOptions.module);
            return modhost::runRender(renderOptions);
        }
    } catch (const std::exception& e) {
        std::cerr << "modhost: " << e.what() << '\n';
        return kInputError;
    }
    return kInputError;
}
