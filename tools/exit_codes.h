// How modhost ends, for every command: the exit codes, and the error that
// says an option was given wrongly.
#pragma once

#include <stdexcept>
#include <string>

namespace modhost {

constexpr int kSuccess = 0;
constexpr int kCheckFailed = 1; // validate: a check failed
constexpr int kInputError = 2;  // a usage, patch, module or file error

// An option given a value it cannot take; what() names the option.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace modhost
