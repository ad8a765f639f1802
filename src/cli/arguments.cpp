#include "cli/arguments.h"

#include <charconv>
#include <cmath>

namespace halvex::cli {

std::optional<double> readNumber(std::string_view text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int> readWholeNumber(std::string_view text, int lo, int hi) {
    const std::optional<double> v = readNumber(text);
    if (!v || *v < lo || *v > hi || *v != std::floor(*v)) return std::nullopt;
    return static_cast<int>(*v);
}

double parseNumber(const std::string& flag, const std::string& text) {
    const std::optional<double> v = readNumber(text);
    if (!v) throw UsageError(flag + " needs a number, got '" + text + "'");
    return *v;
}

int parseWholeNumber(const std::string& flag, const std::string& text, int lo, int hi) {
    const std::optional<int> v = readWholeNumber(text, lo, hi);
    if (!v) {
        parseNumber(flag, text);  // not a number at all: says so
        throw UsageError(flag + " must be a whole number between " + std::to_string(lo) + " and " +
                         std::to_string(hi));
    }
    return *v;
}

}  // namespace halvex::cli
