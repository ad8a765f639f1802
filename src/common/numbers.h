// The one reading of a number typed as text: the command line's options, the
// effect settings given as KEY=VALUE, the pattern and palette commands.
#pragma once

#include <optional>
#include <string_view>

namespace halvex {

// A number as typed: the whole text is a decimal number as std::from_chars
// reads it ("8", "8.0", "-0.5", "1e1"), after at most one leading '+' ("+20",
// as people type a step up), and finite. Nothing for anything else (empty
// text, "8x", "+-1", "nan", "inf", "0x10", " 8").
std::optional<double> readNumber(std::string_view text);

// A whole number as typed: a number of readNumber without a fraction ("8",
// "8.0" and "+8" are 8) within lo..hi. Nothing otherwise.
std::optional<int> readWholeNumber(std::string_view text, int lo, int hi);

}  // namespace halvex
