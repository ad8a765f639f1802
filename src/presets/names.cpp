/*
 * Turns ids the user types into known ones, or throws std::invalid_argument whose message ends
 * with suggestions. nearestNames ranks candidates by case-insensitive edit distance, and
 * suggestion turns up to three of them into the message tail. checkAlgorithmNames,
 * resolvePaletteName and resolvePresetName each collect their candidate lists from the algorithm
 * registry, the palettes or the presets and pass them through both helpers. No state is kept
 * between calls.
 */
#include "presets/names.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "engine/registry.h"
#include "palettes/palettes.h"
#include "presets/presets.h"

namespace halvex {
namespace {

// The lambda takes unsigned char so that bytes above 127 reach std::tolower as non-negative
// values, which it requires.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Levenshtein distance kept in one row of b.size() + 1 entries: after the outer pass for i, row[j]
// is the distance between a's first i characters and b's first j. For example, "ega" against "egb"
// gives 1, and "" against "abc" gives 3 from the first row alone.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous pass's row[j - 1], which the inner loop overwrites before it
        // is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // The three terms are deletion, insertion and substitution, where substitution is free
            // when the characters are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::vector<std::string> nearestNames(const std::string& typed, const std::vector<std::string>& candidates) {
    const std::string t = lower(typed);
    // The allowed distance is a third of the typed length, but never under 2: "floyd" (5) allows
    // 2, and "floyd-steinberg" (15) allows 5.
    const size_t limit = std::max<size_t>(2, t.size() / 3);
    // best starts one past the limit, so the first candidate within the limit becomes the best.
    size_t best = limit + 1;
    std::vector<std::string> out;
    for (const std::string& c : candidates) {
        const size_t d = editDistance(t, lower(c));
        if (d > limit || d > best) continue;
        // A strictly closer candidate drops every earlier tie; an equal one is added after them,
        // which keeps candidate order.
        if (d < best) out.clear(), best = d;
        // Duplicates are compared on the original spelling, so the same name listed twice is
        // offered once.
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

// Shows at most three names. The separator before the last one shown is " or ", and ", " goes
// between the others: {a, b, c, d} gives " (did you mean a, b or c?)", and {a, b} gives " (did you
// mean a or b?)".
std::string suggestion(const std::vector<std::string>& names, const std::string& listWhat) {
    if (names.empty()) return " (see: halvex list " + listWhat + ")";
    std::string text = " (did you mean ";
    for (size_t i = 0; i < names.size() && i < 3; ++i) text += (i == 0 ? "" : i + 1 == names.size() || i == 2 ? " or " : ", ") + names[i];
    return text + "?)";
}

void checkAlgorithmNames(const std::string& category, const std::string& algorithm) {
    const AlgorithmRegistry& registry = algorithmRegistry();
    // The category is checked first because the algorithm suggestions are drawn from that
    // category's ids.
    if (!registry.findCategory(category)) {
        std::vector<std::string> ids;
        for (const CategoryRecord& c : registry.categories()) ids.push_back(c.id);
        throw std::invalid_argument("unknown category " + quoted(category) + suggestion(nearestNames(category, ids), "categories"));
    }
    if (registry.find(category, algorithm)) return;
    // The same id in another category, then the nearest ids of this one.
    std::vector<std::string> elsewhere, here;
    for (const CategoryRecord& c : registry.categories())
        for (const AlgorithmRecord& a : c.algorithms) {
            if (c.id == category) here.push_back(a.id);
            else if (lower(a.id) == lower(algorithm)) elsewhere.push_back("--category " + c.id + " --algorithm " + a.id);
        }
    // Matches from other categories take priority and are not filtered by distance; only without
    // them are this category's nearest ids used.
    const std::vector<std::string> near = elsewhere.empty() ? nearestNames(algorithm, here) : elsewhere;
    throw std::invalid_argument("unknown algorithm " + quoted(algorithm) + " in category " + quoted(category) +
                                suggestion(near, "algorithms"));
}

PaletteRef resolvePaletteName(const std::string& text, const HalvexPalettes& palettes) {
    std::vector<std::string> all, sameId;
    const size_t slash = text.find('/');
    for (const std::string& category : palettes.getCategories())
        for (const auto& [id, entry] : palettes.getPalettesInCategory(category)) {
            all.push_back(category + "/" + id);
            // Only the part after the slash (or the whole text when there is no slash) is compared
            // with each palette id, so "ega" and "other/EGA" both collect every category's "ega".
            if (lower(id) == lower(slash == std::string::npos ? text : text.substr(slash + 1))) sameId.push_back(category + "/" + id);
        }
    // A lookup is made only when the slash splits the text into two non-empty parts. "/ega",
    // "retro/" and a bare id never return from here and go on to the suggestions.
    if (slash != std::string::npos && slash > 0 && slash + 1 < text.size()) {
        PaletteRef ref{text.substr(0, slash), text.substr(slash + 1)};
        if (palettes.getPalette(ref.category, ref.id)) return ref;
    }
    // Palettes that share the typed id take priority over the nearest "category/id" strings.
    std::vector<std::string> near = sameId.empty() ? nearestNames(text, all) : sameId;
    throw std::invalid_argument("unknown palette " + quoted(text) + suggestion(near, "palettes"));
}

std::string resolvePresetName(const std::string& text, const HalvexPresets& presets) {
    // An exact id wins before any name is considered.
    if (presets.get(text)) return text;
    std::vector<std::string> named, candidates;
    for (const PresetListEntry& p : presets.getAll()) {
        if (lower(p.name) == lower(text)) named.push_back(p.id);
        candidates.push_back(p.id);
    }
    // A name held by a single preset resolves to that preset's id.
    if (named.size() == 1) return named.front();
    if (named.size() > 1) {
        std::string ids;
        // Joins the ids as "a, b and c".
        for (size_t i = 0; i < named.size(); ++i) ids += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
        throw std::invalid_argument("preset name " + quoted(text) + " is shared by " + ids + "; give the id");
    }
    // Names are appended only once no name matched. Ids stay first, so equally close ids are
    // suggested before names.
    for (const PresetListEntry& p : presets.getAll()) candidates.push_back(p.name);
    throw std::invalid_argument("unknown preset " + quoted(text) + suggestion(nearestNames(text, candidates), "presets"));
}

}  // namespace halvex
