// The options every command that processes pictures takes (`halvex dither`,
// `halvex render`): one table, read by each command's parser, usage, manual
// page and completion, so a processing option added here is taken by every
// such command; and what those options resolve to.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/processing_job.h"
#include "cli/arguments.h"
#include "effects/effects.h"
#include "engine/options.h"
#include "presets/numeric_settings.h"

namespace halvex {
class HalvexPalettes;
class HalvexPresets;
}

namespace halvex::cli {

// The processing options as typed, before anything is resolved.
struct ProcessingArgs {
    std::optional<std::string> preset;
    std::optional<std::string> paramsFile;
    std::optional<std::string> category;
    std::optional<std::string> algorithm;
    bool noDither = false;
    std::optional<std::string> palette;      // CATEGORY/ID
    std::optional<std::string> colors;       // "#000000,#ffffff"
    std::optional<std::string> paletteFile;  // a palette file: .gpl .txt .pal .hex .ase
    std::optional<std::string> paletteFrom;  // IMAGE:N, the palette extracted from a picture
    std::optional<std::string> match;        // srgb, oklab or ciede2000
    bool linear = false;                     // dither in linear light
    std::vector<std::pair<const NumericSetting*, double>> numbers;  // in typed order, checked when resolved
    bool invert = false;
    std::optional<std::string> effectsFile;       // an effect parameters record
    std::vector<std::string> fx;                  // KEY=VALUE effect settings, in typed order
    std::optional<std::string> matrixFile;        // a custom error-diffusion matrix record
    std::optional<std::string> thresholdMapFile;  // a custom threshold map
};

// One option of a command, written once for its parser and its help.
template <class Args>
struct CommandOption {
    const char* name;       // "--output"
    const char* shortName;  // "-o", or nullptr
    const char* valueName;  // "PATH", or nullptr for a switch
    const char* help;       // first line of help; further lines after '\n'
    void (*apply)(Args& args, const std::string& flag, const std::string& value);
};

using ProcessingOption = CommandOption<ProcessingArgs>;

// The processing options in the order the usage lists them; a row without a
// name (and without apply) marks where the numeric settings go.
const std::vector<ProcessingOption>& processingOptions();

// One line of a command's option list: an option of its own, a processing
// option, the numeric settings' place (name nullptr), or --help.
struct OptionLine {
    const char* name;
    const char* shortName;
    const char* valueName;
    const char* help;
};

// The lines a command's usage, manual page and completion show, in order:
// the command's own options, the processing options, then --help.
template <class Args>
std::vector<OptionLine> optionLines(const std::vector<CommandOption<Args>>& own);

// The usage text of those lines, the numeric settings at their place.
std::string optionsUsage(const std::vector<OptionLine>& lines);
// One usage entry: the flag column, then the help lines.
std::string usageEntry(const std::string& flags, const std::string& help);
// "-o, --output PATH" of a line.
std::string optionFlags(const OptionLine& line);

// Reads a command line: the command's own options into `args`, the
// processing options and numeric settings into `processing`, and anything
// else not starting with '-' into `operands`. Returns false at once, nothing
// checked, for --help or -h anywhere. Throws UsageError for a missing value,
// a value an option refuses, or an unknown option (naming `command`'s help).
template <class Args>
bool readCommandLine(const std::vector<std::string>& words, const std::vector<CommandOption<Args>>& own, Args& args,
                     ProcessingArgs& processing, std::vector<std::string>& operands, const std::string& command);

// Conflicting palette, dither and custom-dither choices. Throws UsageError.
void checkProcessingArgs(const ProcessingArgs& args);

// Resolves defaults < preset < params file < single options into one
// processing parameters record. Throws std::invalid_argument with a one-line
// message for unknown ids and values outside their range.
ProcessingParams resolveProcessingParams(const ProcessingArgs& args, const HalvexPalettes& palettes,
                                         const HalvexPresets& presets);

// The effect parameters of the run: defaults < --effects file < --fx settings.
// Giving either switches the master `enabled` on unless it is set to false
// explicitly. Nothing when neither is given. Throws std::invalid_argument.
std::optional<EffectParams> resolveEffects(const ProcessingArgs& args);

// Resolves the processing options against the settings store (presets and
// palettes, the user's included): the job every picture of the run gets.
// Throws std::invalid_argument.
ProcessingJob resolveProcessingJob(const ProcessingArgs& args);

// ---------------------------------------------------------------------------

template <class Args>
std::vector<OptionLine> optionLines(const std::vector<CommandOption<Args>>& own) {
    std::vector<OptionLine> lines;
    for (const auto& o : own) lines.push_back({o.name, o.shortName, o.valueName, o.help});
    for (const ProcessingOption& o : processingOptions()) lines.push_back({o.name, o.shortName, o.valueName, o.help});
    lines.push_back({"--help", "-h", nullptr, "this help"});
    return lines;
}

template <class Args>
bool readCommandLine(const std::vector<std::string>& words, const std::vector<CommandOption<Args>>& own, Args& args,
                     ProcessingArgs& processing, std::vector<std::string>& operands, const std::string& command) {
    auto find = [](const auto& table, const std::string& word) {
        return std::find_if(table.begin(), table.end(), [&](const auto& o) {
            return o.name && (word == o.name || (o.shortName && word == o.shortName));
        });
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        auto value = [&](const char* valueName) -> std::string {
            if (!valueName) return {};
            if (i + 1 >= words.size()) throw UsageError(word + " needs a value");
            return words[++i];
        };
        if (word == "--help" || word == "-h") return false;
        if (const auto o = find(own, word); o != own.end()) {
            o->apply(args, word, value(o->valueName));
        } else if (const auto p = find(processingOptions(), word); p != processingOptions().end()) {
            p->apply(processing, word, value(p->valueName));
        } else if (const NumericSetting* setting = findNumericSettingByFlag(word)) {
            processing.numbers.emplace_back(setting, parseNumber(word, value("N")));
        } else if (word.size() > 1 && word[0] == '-') {
            throw UsageError("unknown option " + word + " (see: halvex " + command + " --help)");
        } else {
            operands.push_back(word);
        }
    }
    return true;
}

}  // namespace halvex::cli
