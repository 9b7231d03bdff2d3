/*
 * Builds the CLI11 validators shared by number options and by options that may not be empty, on
 * top of a strict decimal parser. Each validator takes the typed text by reference and returns an
 * empty string to accept it or the message that refuses it; numberIn also rewrites the text, which
 * reaches the option only when attached as a transform.
 */
#include "tools/number_option.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace modhost {

namespace {

// A bound as people write it: 4294967295, not 4.29497e+09.
std::string boundText(double v) {
    std::ostringstream text;
    if (v == std::floor(v) && std::fabs(v) < 1e15) text << static_cast<long long>(v);
    else text << v;
    return text.str();
}

} // namespace

bool decimalNumber(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(begin, &end);
    // strtod stops at the first character it cannot use, so "12abc" fails on the end test, and
    // "inf", "nan" or an overflowing "1e999" on isfinite.
    return !text.empty() && end == begin + text.size() && std::isfinite(value) &&
           text.find_first_of("xXpP") == std::string::npos;
}

CLI::Validator numberIn(double low, double high, const std::string& unit, bool whole) {
    const std::string range = boundText(low) + " to " + boundText(high) + (unit.empty() ? "" : " ") + unit;
    const std::string allowed = (whole ? "a whole number from " : "a number from ") + range;
    return CLI::Validator(
        [=](std::string& given) -> std::string {
            const std::string typed = given;
            const size_t first = given.find_first_not_of(" \t");
            given = first == std::string::npos ? std::string()
                                               : given.substr(first, given.find_last_not_of(" \t") + 1 - first);
            double n = 0.0;
            const bool number = decimalNumber(given, n);
            // Refuses "1e3" and "5.0" for a whole number, though strtod reads both as one.
            const bool wholeNumber = given.find_first_not_of("+-0123456789") == std::string::npos;
            if (!number || (whole && !wholeNumber) || n < low || n > high)
                return "'" + typed + "' is not a number in range; allowed: " + allowed;
            if (whole) given = std::to_string(static_cast<long long>(n));
            return std::string();
        },
        "", "");
}

CLI::Validator notEmpty(const std::string& name, const std::string& rule) {
    return CLI::Validator(
        [=](std::string& given) -> std::string {
            return given.empty() ? "'' is not " + name + "; allowed: " + rule : std::string();
        },
        "", "");
}

} // namespace modhost
