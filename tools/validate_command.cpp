/*
 * Declares the command line of `modhost validate` and turns the outcome of a run into a process
 * exit code. Parsing fills the caller's ValidateOptions through references bound here; no check
 * runs in this code.
 */
#include "tools/validate_command.h"

#include "tools/exit_codes.h"
#include "tools/number_option.h"

namespace modhost {

// `options` must outlive the parse of `app`, because CLI11 writes into its fields only then. The
// returned subcommand belongs to `app`.
CLI::App* addValidateCommand(CLI::App& app, ValidateOptions& options, const std::string& moduleHelp) {
    CLI::App* validate = app.add_subcommand(
        "validate", "Check the host contract on a module, each check in a process of its own: one PASS, FAIL or "
                    "SKIP line per check, then a summary; exit 1 when any check fails");
    // Not marked required, so a command line without MODULE, such as `validate --list`, still
    // parses.
    validate->add_option("MODULE", options.module, moduleHelp)->type_name("PATH");
    validate->add_flag("--list", options.list, "Name every check with what it checks, and run none");
    // One argument per --only, split at commas: in `--only a,b x.dll` the names are a and b, and
    // x.dll stays free for MODULE. With extra arguments allowed, the list would swallow the path
    // too.
    validate->add_option("--only", options.only, "Run only these checks")
        ->allow_extra_args(false)
        ->delimiter(',')
        ->type_name("NAME,...");
    validate->add_option("--skip", options.skip, "Run every check but these")
        ->allow_extra_args(false)
        ->delimiter(',')
        ->type_name("NAME,...");
    validate->add_option("--seed", options.seed, "Seed of the random choices, 0 to 4294967295 (default: a fresh one)")
        ->type_name("S")
        ->check(notEmpty("a seed", "a whole number from 0 to 4294967295"));
    // A transform, unlike a check, may replace the typed text before CLI11 converts it. The upper
    // bound is the largest signed 32-bit integer.
    validate->add_option("--repeat", options.repeat, "Run the checks N times, with seeds S, S+1, ...")
        ->type_name("N")
        ->transform(numberIn(1, 2147483647.0, "", true));
    validate
        ->add_option("--timeout", options.timeoutSeconds,
                     "Seconds a check may run before its process is killed (default 20)")
        ->type_name("SECONDS");
    validate->add_flag("--in-process", options.inProcess,
                       "Run every check in this process, for a debugger; a crash ends the run");
    validate->add_flag("--json", options.json, "Print one JSON object instead of the lines");
    validate->add_flag("--strict", options.strict,
                       "Also call every entry on a stack 4, 8 and 12 bytes past a 16-byte boundary on Linux, as "
                       "Windows hosts do (always on Windows)");
    validate->add_option("--junit", options.junit, "Also write a JUnit XML report to FILE")->type_name("FILE");
    validate
        ->add_option("--trace", options.trace,
                     "Also write every call, request and report of each check to FILE, as trace-event JSON "
                     "(Perfetto, Chrome's trace viewer)")
        ->type_name("FILE");
    return validate;
}

// Having no default case lets compilers warn when a new outcome is not mapped here.
int exitCodeOf(ValidateOutcome outcome) {
    switch (outcome) {
    case ValidateOutcome::Passed: return kSuccess;
    case ValidateOutcome::CheckFailed: return kCheckFailed;
    case ValidateOutcome::InputError: return kInputError;
    }
    // Reached only by a value outside the cases above; it counts as an input error, never as
    // success.
    return kInputError;
}

} // namespace modhost
