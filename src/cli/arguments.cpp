/*
 * Turns the shared readers' failures into a UsageError naming the flag; for a whole number,
 * parseNumber runs first so "abc" gets the "needs a number" message and only numbers like "3.5"
 * get the range message.
 */
#include "cli/arguments.h"

#include <optional>

namespace halvex::cli {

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
