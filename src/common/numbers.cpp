/*
 * Reads typed numbers. readNumber drops one leading '+' and accepts the text only when from_chars
 * consumes all of it as a finite double. readWholeNumber adds a range check and a no-fraction
 * check on top.
 */
#include "common/numbers.h"

#include <charconv>
#include <cmath>

namespace halvex {

std::optional<double> readNumber(std::string_view text) {
    // from_chars takes no '+'; one is allowed before the digits or the point.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int> readWholeNumber(std::string_view text, int lo, int hi) {
    const std::optional<double> v = readNumber(text);
    // The comparisons are done on the double before the cast, so "1e10" is turned away instead of
    // overflowing int; "8.0" passes because floor(8.0) equals 8.
    if (!v || *v < lo || *v > hi || *v != std::floor(*v)) return std::nullopt;
    return static_cast<int>(*v);
}

}  // namespace halvex
