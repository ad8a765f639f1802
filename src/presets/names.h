// One way of reading ids the user types (categories, algorithms, palettes,
// presets), shared by every command and the library: an id that is not known
// says so with the nearest known one ("unknown palette "ega" (did you mean
// retro/ega?)"), and a preset may be named as the window shows it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvex {
class HalvexPalettes;
class HalvexPresets;
struct PaletteRef;

// The candidates closest to `typed` (ignoring case): those that differ by the
// fewest single-character edits, at most a third of the typed length (at least
// 2); equally close ones in the candidates' order. Empty when none is close.
std::vector<std::string> nearestNames(const std::string& typed, const std::vector<std::string>& candidates);

// " (did you mean X?)", " (did you mean X or Y?)", or " (see: halvex list WHAT)" without a suggestion.
std::string suggestion(const std::vector<std::string>& names, const std::string& listWhat);

// Checks a category and an algorithm id against the registry; throws
// std::invalid_argument naming the nearest ones (an algorithm of another
// category is suggested with its category).
void checkAlgorithmNames(const std::string& category, const std::string& algorithm);

// "category/id" of a palette; throws std::invalid_argument with the nearest
// palettes for an unknown or malformed one (a bare id is matched against
// every category's ids).
PaletteRef resolvePaletteName(const std::string& text, const HalvexPalettes& palettes);

// The preset id for `text`: an id, or a preset's name as the window shows it
// (exactly, ignoring case). Throws std::invalid_argument for an unknown one
// (with the nearest ids and names) and for a name that several presets share
// (naming their ids).
std::string resolvePresetName(const std::string& text, const HalvexPresets& presets);

}  // namespace halvex
