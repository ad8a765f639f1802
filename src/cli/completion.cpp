/*
 * Computes shell-completion candidates from the binary's own registries, settings and option
 * tables, and holds the shell scripts that ask for them. The shell passes the words after
 * "halvex", the last being the one typed; allCandidates picks a list by command and by the
 * previous word, and completionCandidates keeps those that start with the typed text. An empty
 * answer makes each script fall back to file names, so returning nothing is how an option's file
 * value or an input path gets completed. Palette and preset ids are read from persistent settings
 * on every call.
 */
#include "cli/completion.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "cli/dither_command.h"
#include "cli/render_command.h"
#include "engine/pattern_designer.h"
#include "engine/registry.h"
#include "io/settings_qt.h"
#include "palettes/palettes.h"
#include "presets/numeric_settings.h"
#include "presets/presets.h"

namespace halvex::cli {
namespace {

const std::vector<std::string> kCommands = {"dither", "render", "list", "pattern", "palette", "help", "completion"};
const std::vector<std::string> kShells = {"bash", "zsh", "fish"};

// The flags of a command's option lines (dither's or render's): a line
// without a name stands for the numeric settings; --gpu is global.
std::vector<std::string> flagsOf(const std::vector<OptionLine>& lines) {
    std::vector<std::string> flags;
    for (const OptionLine& o : lines) {
        if (!o.name) {
            for (const NumericSetting& s : numericSettings()) flags.push_back(s.flag());
            continue;
        }
        flags.emplace_back(o.name);
        if (o.shortName) flags.emplace_back(o.shortName);
    }
    flags.emplace_back("--gpu");
    return flags;
}

std::vector<std::string> ditherFlags() { return flagsOf(optionLines(ditherOptions())); }

// Whether `flag` is an option of `halvex dither` that takes a value.
bool takesValue(const std::string& flag) {
    // The first line whose long or short name matches decides; a line with no valueName is a
    // switch, and a flag not found at all counts as taking no value.
    for (const OptionLine& o : optionLines(ditherOptions()))
        if (o.name && (flag == o.name || (o.shortName && flag == o.shortName))) return o.valueName != nullptr;
    return false;
}

std::vector<std::string> categoryIds() {
    std::vector<std::string> ids;
    for (const auto& c : algorithmRegistry().categories()) ids.push_back(c.id);
    return ids;
}

// The algorithms of `category`, or of every category when it is empty or unknown.
std::vector<std::string> algorithmIds(const std::string& category) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    const AlgorithmRegistry& registry = algorithmRegistry();
    const bool known = registry.findCategory(category) != nullptr;
    for (const auto& c : registry.categories()) {
        if (known && c.id != category) continue;
        for (const auto& a : c.algorithms)
            if (seen.insert(a.id).second) ids.push_back(a.id);
    }
    return ids;
}

std::vector<std::string> paletteIds() {
    // Ids come out as CATEGORY/ID, the same form `halvex list palettes` prints.
    auto store = openPersistentSettings();
    const HalvexPalettes palettes(*store);
    std::vector<std::string> ids;
    for (const auto& cat : palettes.getCategories())
        for (const auto& entry : palettes.getPalettesInCategory(cat)) ids.push_back(cat + "/" + entry.first);
    return ids;
}

std::vector<std::string> presetIds() {
    auto store = openPersistentSettings();
    const HalvexPresets presets(*store);
    std::vector<std::string> ids;
    for (const auto& p : presets.getAll()) ids.push_back(p.id);
    return ids;
}

std::vector<std::string> ditherCandidates(const std::vector<std::string>& words) {
    const std::string& current = words.back();
    const std::string previous = words.size() >= 2 ? words[words.size() - 2] : "";
    if (previous == "--category") return categoryIds();
    if (previous == "--algorithm") {
        std::string category;
        // The bound i + 2 < size keeps words[i + 1] before the word being typed, and the last
        // --category wins; for "dither --category C --algorithm ''" the category is C.
        for (size_t i = 0; i + 2 < words.size(); ++i)
            if (words[i] == "--category") category = words[i + 1];
        return algorithmIds(category);
    }
    if (previous == "--palette") return paletteIds();
    if (previous == "--preset") return presetIds();
    if (previous == "--format") return {"png", "jpg", "webp", "tiff", "svg"};
    if (previous == "--export-scale") return {"1", "2", "4"};
    if (previous == "--match") return {"srgb", "oklab", "ciede2000"};
    if (previous == "--gpu") return {"auto", "on", "off"};
    // Any other option's value: file names, or nothing to offer.
    if (takesValue(previous)) return {};
    if (findNumericSettingByFlag(previous)) return {};
    if (!current.empty() && current[0] == '-') return ditherFlags();
    return {};
}

std::vector<std::string> renderFlags() { return flagsOf(optionLines(renderOptions())); }

// `halvex render`: its own flags; the shared options' values as for dither.
std::vector<std::string> renderCandidates(const std::vector<std::string>& words) {
    const std::string& current = words.back();
    const std::string previous = words.size() >= 2 ? words[words.size() - 2] : "";
    if (previous == "--fps") return {"12", "15", "24", "30"};
    // These values return empty, leaving file names or free text to the shell.
    if (previous == "--quality" || previous == "-o" || previous == "--output") return {};
    if (!current.empty() && current[0] == '-') return renderFlags();
    // Any other word, including values of the options render shares with dither, is answered as
    // for dither.
    return ditherCandidates(words);
}

// `halvex pattern KIND --option VALUE ...`.
std::vector<std::string> patternCandidates(const std::vector<std::string>& words) {
    // words[0] is "pattern", so two words means the kind itself is being typed.
    if (words.size() == 2) return {"shape", "wave", "paint", "--help"};
    const std::string& previous = words[words.size() - 2];
    if (previous == "--shape") return {kShapeTypes, kShapeTypes + std::size(kShapeTypes)};
    // Any other long option except --help is waiting for a value, for which nothing is offered.
    if (previous.rfind("--", 0) == 0 && previous != "--help") return {};
    // The options offered depend on the kind in words[1]; an unknown kind offers nothing.
    if (words[1] == "shape") return {"--shape", "--size", "--angle", "--elongation", "--help"};
    if (words[1] == "wave") return {"--layer", "--help"};
    if (words[1] == "paint") return {"--size", "--cell", "--help"};
    return {};
}

std::vector<std::string> allCandidates(const std::vector<std::string>& words) {
    // One word or none means the command name itself is being typed.
    if (words.size() <= 1) return kCommands;
    const std::string& command = words[0];
    // help and completion take a single word, so later positions offer nothing.
    if (command == "help") return words.size() == 2 ? kCommands : std::vector<std::string>{};
    if (command == "completion") return words.size() == 2 ? kShells : std::vector<std::string>{};
    if (command == "list") return {"categories", "algorithms", "palettes", "presets", "formats", "gpu", "--json", "--help"};
    if (command == "dither") return ditherCandidates(words);
    if (command == "render") return renderCandidates(words);
    if (command == "pattern") return patternCandidates(words);
    if (command == "palette")
        return words.size() == 2 ? std::vector<std::string>{"extract", "convert", "import", "--help"}
                                 : std::vector<std::string>{};
    return {};
}

// COMP_WORDS from index 1 through COMP_CWORD passes the words after halvex up to the current one;
// IFS set to newline splits the reply one candidate per line, and -o default lets bash complete
// file names when the reply is empty.
constexpr const char* kBash = R"(# bash completion for halvex; load with: source <(halvex completion bash)
_halvex() {
    local IFS=$'\n'
    COMPREPLY=($(halvex __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null))
}
complete -o default -F _halvex halvex
)";

// words[2,CURRENT] skips "halvex"; an empty first candidate means nothing came back, so _files
// completes file names instead.
constexpr const char* kZsh = R"(#compdef halvex
# zsh completion for halvex; load with: source <(halvex completion zsh)
_halvex() {
    local -a candidates
    candidates=("${(@f)$(halvex __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    if [[ -n ${candidates[1]} ]]; then
        compadd -a candidates
    else
        _files
    fi
}
compdef _halvex halvex
)";

// commandline -opc gives the finished tokens and -ct the one being typed, so an empty current
// token is passed too; $words[2..-1] drops "halvex".
constexpr const char* kFish = R"(# fish completion for halvex; load with: halvex completion fish | source
function __halvex_complete
    set -l words (commandline -opc) (commandline -ct)
    set -l found (halvex __complete $words[2..-1] 2>/dev/null)
    if test (count $found) -gt 0
        printf '%s\n' $found
    else
        __fish_complete_path (commandline -ct)
    end
end
complete -c halvex -f -a '(__halvex_complete)'
)";

}  // namespace

std::vector<std::string> completionCandidates(const std::vector<std::string>& words) {
    if (words.empty()) return kCommands;
    const std::string& current = words.back();
    std::vector<std::string> out;
    for (const std::string& c : allCandidates(words))
        if (c.compare(0, current.size(), current) == 0) out.push_back(c);
    return out;
}

std::string completionScript(const std::string& shell) {
    if (shell == "bash") return kBash;
    if (shell == "zsh") return kZsh;
    if (shell == "fish") return kFish;
    return {};
}

int runCompletion(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << "Usage: halvex completion bash|zsh|fish\n\n"
                     "  Prints a completion script for the shell. Load it with\n"
                     "    bash: source <(halvex completion bash)\n"
                     "    zsh:  source <(halvex completion zsh)\n"
                     "    fish: halvex completion fish | source\n";
        return 0;
    }
    // Exactly one argument is accepted, and an unknown shell yields an empty script, so both cases
    // share the usage error.
    const std::string script = args.size() == 1 ? completionScript(args[0]) : std::string();
    if (script.empty()) {
        std::cerr << "halvex: usage: halvex completion bash|zsh|fish (see: halvex completion --help)\n";
        return 2;
    }
    std::cout << script;
    return 0;
}

int runComplete(const std::vector<std::string>& args) {
    try {
        for (const std::string& c : completionCandidates(args)) std::cout << c << '\n';
    } catch (const std::exception&) {
        // Completing must never print errors into the shell's line.
    }
    return 0;
}

}  // namespace halvex::cli
