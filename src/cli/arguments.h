// What every command shares in reading its arguments: the error of a
// malformed command line, and the one reading of the numbers typed on it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvex::cli {

// Thrown for a malformed command line (exit status 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A number as typed: the whole text is a decimal number as std::from_chars
// reads it ("8", "8.0", "-0.5", "1e1"), and finite. Nothing for anything else
// (empty text, "8x", "nan", "inf", "0x10").
std::optional<double> readNumber(std::string_view text);

// A whole number as typed: a number of readNumber without a fraction ("8" and
// "8.0" are 8) within lo..hi. Nothing otherwise.
std::optional<int> readWholeNumber(std::string_view text, int lo, int hi);

// The options' wording of both: a number for `flag` (UsageError "FLAG needs
// a number, got 'TEXT'"), and a whole number in lo..hi ("FLAG must be a whole
// number between LO and HI").
double parseNumber(const std::string& flag, const std::string& text);
int parseWholeNumber(const std::string& flag, const std::string& text, int lo, int hi);

}  // namespace halvex::cli
