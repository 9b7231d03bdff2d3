// Numbers on the command line as people type them: in decimal, with or
// without leading zeros ("044100" is 44100, never octal), spaces around
// them dropped; anything else, the empty value too, refused with the rule.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace modhost {

// A transform for a number option: finite, within [low, high], and a whole
// number when `whole`; the message names what is allowed. Spaces and tabs
// around the number are dropped, before it and after it alike, and a whole
// number goes on in plain decimal, so that CLI11 never reads a leading zero
// as octal.
CLI::Validator numberIn(double low, double high, const std::string& unit, bool whole);

// A number written out in decimal, all of `text` (no spaces around it): a
// finite one, not in hexadecimal.
bool decimalNumber(const std::string& text, double& value);

// A check that refuses an empty value: "'' is not NAME; allowed: RULE".
CLI::Validator notEmpty(const std::string& name, const std::string& rule);

} // namespace modhost
