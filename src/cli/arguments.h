// What every command shares in reading its arguments: the error of a
// malformed command line, and the one reading of the numbers typed on it.
#pragma once

#include <stdexcept>
#include <string>

#include "common/numbers.h"

namespace halvex::cli {

// Thrown for a malformed command line (exit status 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options' wording of readNumber and readWholeNumber (common/numbers.h):
// a number for `flag` (UsageError "FLAG needs a number, got 'TEXT'"), and a
// whole number in lo..hi ("FLAG must be a whole number between LO and HI").
double parseNumber(const std::string& flag, const std::string& text);
int parseWholeNumber(const std::string& flag, const std::string& text, int lo, int hi);

}  // namespace halvex::cli
