// `modhost validate`: the command line of a validate run.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "validate/validate.h"

namespace modhost {

// `moduleHelp` describes the MODULE argument, as for the other commands.
CLI::App* addValidateCommand(CLI::App& app, ValidateOptions& options, const std::string& moduleHelp);

// The exit code of a validate run that ended so.
int exitCodeOf(ValidateOutcome outcome);

} // namespace modhost
