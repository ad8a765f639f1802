/*
 * Turns the processing options the picture commands share into what a run uses. Each row of the
 * static table stores its raw value into ProcessingArgs as readCommandLine meets it.
 * checkProcessingArgs then refuses conflicting choices. resolveProcessingJob opens the settings
 * store and builds the job from three parts: the parameters (defaults, then preset, then params
 * file, then single options), an optional effect chain and an optional custom dither. The usage
 * text comes from the same table.
 */
#include "cli/processing_options.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli/palette_command.h"
#include "effects/effects_json.h"
#include "engine/custom_dither.h"
#include "io/image_codec.h"
#include "io/settings_qt.h"
#include "palettes/palette_extract.h"
#include "palettes/palette_files.h"
#include "palettes/palettes.h"
#include "presets/names.h"
#include "presets/params_json.h"
#include "presets/presets.h"

namespace halvex::cli {
namespace {

using P = ProcessingArgs;
using S = const std::string&;

// An unreadable file and bad JSON both become std::invalid_argument naming `what` and the path,
// which is the exception the resolve functions document; key order is kept.
nlohmann::ordered_json readJsonFile(const std::string& path, const std::string& what) {
    std::ifstream in(path);
    if (!in) throw std::invalid_argument("cannot read " + what + " " + path);
    try {
        return nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(what + " " + path + " is not valid JSON: " + e.what());
    }
}

// A preset made in the studio carries its own dither, used with the preset's
// palette unless the command line names a dither of its own.
std::optional<CustomDither> presetCustomDither(const ProcessingArgs& args, const HalvexPresets& presets) {
    // Any dither named on the command line wins, so the preset's own dither is not even looked up
    // then; without --preset there is nothing to look up.
    if (!args.preset || args.matrixFile || args.thresholdMapFile || args.category || args.algorithm || args.noDither)
        return std::nullopt;
    // An unknown name gives nothing here; resolveProcessingJob resolves the parameters first, and
    // resolveProcessingParams throws for it there.
    std::optional<Preset> preset = presets.get(resolvePresetName(*args.preset, presets));
    if (!preset || !preset->custom) return std::nullopt;
    // A params file, numeric settings and --invert cannot act on a dither that takes the decoded
    // picture, so with such a preset they are an error rather than being dropped.
    if (args.paramsFile || !args.numbers.empty() || args.invert)
        throw std::invalid_argument("preset '" + *args.preset +
                                    "' holds a custom dither, which dithers the picture as decoded: --params and the "
                                    "tone flags do not apply (add --category or --algorithm to use its settings alone)");
    return preset->custom;
}

// The usage lines of the numeric settings (--contrast N ...), one per setting.
std::string numericSettingsUsage() {
    std::string text;
    // For a range 0..200 starting at 100 the help reads "0..200  hint (default 100)"; the value
    // name is N for whole-number settings and X otherwise.
    for (const NumericSetting& s : numericSettings()) {
        std::ostringstream help;
        help << s.min << ".." << s.max << "  " << s.hint << " (default " << s.start() << ")";
        text += usageEntry(s.flag() + (s.wholeNumbers() ? " N" : " X"), help.str());
    }
    return text;
}

}  // namespace

// Built once, on the first call, and shared by the parser, usage and completion. Most rows keep
// the typed value unchecked until the job is resolved.
const std::vector<ProcessingOption>& processingOptions() {
    static const std::vector<ProcessingOption> options = {
        {"--preset", nullptr, "ID", "start from a preset (halvex list presets)", [](P& d, S, S v) { d.preset = v; }},
        {"--params", nullptr, "FILE.json", "a processing parameters record, palette as [[r,g,b],...]",
         [](P& d, S, S v) { d.paramsFile = v; }},
        {"--category", nullptr, "ID", "the dithering category (halvex list categories)",
         [](P& d, S, S v) { d.category = v; }},
        {"--algorithm", nullptr, "ID", "the dithering algorithm (halvex list algorithms)",
         [](P& d, S, S v) { d.algorithm = v; }},
        {"--no-dither", nullptr, nullptr, "no dithering: adjustments and pixel scale only",
         [](P& d, S, S) { d.noDither = true; }},
        {"--palette", nullptr, "CAT/ID", "a palette of the catalog (halvex list palettes)",
         [](P& d, S, S v) { d.palette = v; }},
        {"--colors", nullptr, "LIST", "a palette given as colours: \"#000000,#ffffff\"",
         [](P& d, S, S v) { d.colors = v; }},
        {"--palette-file", nullptr, "FILE", "a palette file: .gpl (GIMP), .txt (paint.NET), .pal (JASC), .hex\nor .ase (Adobe)",
         [](P& d, S, S v) { d.paletteFile = v; }},
        {"--palette-from", nullptr, "IMAGE:N",
         "the N (2..256) colours that best represent a picture (it may be\nthe input itself)",
         [](P& d, S, S v) {
             // Parsed here only to turn a malformed IMAGE:N into a UsageError at once; the raw
             // text is kept and parsed again when the job is resolved.
             try {
                 parsePaletteFrom(v);
             } catch (const std::invalid_argument& e) {
                 throw UsageError(e.what());
             }
             d.paletteFrom = v;
         }},
        {"--match", nullptr, "MODE", "how colours are compared: srgb (default), oklab or ciede2000",
         [](P& d, S f, S v) {
             // resolveProcessingParams dereferences parseColourMatch's result without a check,
             // relying on this one.
             if (!parseColourMatch(v)) throw UsageError(f + " takes srgb, oklab or ciede2000, got '" + v + "'");
             d.match = v;
         }},
        {"--linear", nullptr, nullptr, "dither in linear light: match and diffuse in linear values",
         [](P& d, S, S) { d.linear = true; }},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
        {"--invert", nullptr, nullptr, "invert before dithering", [](P& d, S, S) { d.invert = true; }},
        {"--effects", nullptr, "FILE.json", "post-processing effects record (missing keys take their defaults)",
         [](P& d, S, S v) { d.effectsFile = v; }},
        {"--fx", nullptr, "KEY=VALUE",
         "one effect setting, repeatable: --fx grainEnabled=true --fx grainAmount=60\n"
         "(either switches the effects on unless enabled=false is given)",
         [](P& d, S, S v) { d.fx.push_back(v); }},
        {"--matrix", nullptr, "FILE.json",
         "dither with your own error-diffusion matrix:\n"
         "{\"matrix\":[[0,0,7],[3,5,1]],\"originX\":1,\"originY\":0,\"divisor\":16}",
         [](P& d, S, S v) { d.matrixFile = v; }},
        {"--threshold-map", nullptr, "FILE.json",
         "ordered dithering with your own n x n map of ranks: [[0,2],[3,1]]\n"
         "(both run on the picture as decoded, with the chosen palette, --match and --linear)",
         [](P& d, S, S v) { d.thresholdMapFile = v; }},
    };
    return options;
}

// One usage entry: the flag column padded to 22 characters, the help lines
// after it (a flag column too wide for that starts the help on a new line).
std::string usageEntry(const std::string& flags, const std::string& help) {
    // The help starts at column 24: two spaces of indent plus the 22-wide flag column. The first
    // line is padded only when at least two spaces remain (text shorter than 23), so "
    // --palette-from IMAGE:N", 24 long, starts its help on the next line.
    constexpr size_t kColumn = 24;
    std::string text = "  " + flags;
    bool first = true;
    size_t from = 0;
    // Looping while `from` still equals the size gives an empty help one empty line, and a help
    // ending in a newline gets a last empty line. For "a", newline, "b" the lines are "a" then
    // "b", after which `from` is 4.
    while (from <= help.size()) {
        const size_t nl = std::min(help.find('\n', from), help.size());
        if (first && text.size() < kColumn - 1) text += std::string(kColumn - text.size(), ' ');
        else text += "\n" + std::string(kColumn, ' ');
        text += help.substr(from, nl - from);
        first = false;
        from = nl + 1;
    }
    return text + "\n";
}

std::string optionFlags(const OptionLine& o) {
    std::string flags = o.shortName ? std::string(o.shortName) + ", " + o.name : o.name;
    if (o.valueName) flags += std::string(" ") + o.valueName;
    return flags;
}

std::string optionsUsage(const std::vector<OptionLine>& lines) {
    std::string text;
    for (const OptionLine& o : lines) text += o.name ? usageEntry(optionFlags(o), o.help) : numericSettingsUsage();
    return text;
}

void checkProcessingArgs(const ProcessingArgs& d) {
    // The commonest pair gets its own message; the count below refuses any two of the four palette
    // sources.
    if (d.palette && d.colors) throw UsageError("give either --palette or --colors, not both");
    if (int(d.palette.has_value()) + int(d.colors.has_value()) + int(d.paletteFile.has_value()) +
            int(d.paletteFrom.has_value()) > 1)
        throw UsageError("give one of --palette, --colors, --palette-file and --palette-from");
    if (d.noDither && (d.category || d.algorithm)) throw UsageError("--no-dither cannot be combined with --category or --algorithm");
    if (d.matrixFile && d.thresholdMapFile) throw UsageError("give either --matrix or --threshold-map, not both");
    // A custom matrix or map takes the decoded picture, so only the palette, --match and --linear
    // still apply to it.
    if ((d.matrixFile || d.thresholdMapFile) && (d.category || d.algorithm || d.noDither || !d.numbers.empty() || d.invert))
        throw UsageError("--matrix and --threshold-map dither the picture as decoded with the chosen palette, --match "
                         "and --linear; "
                         "--category, --algorithm, --no-dither and the tone flags do not apply");
}

std::optional<EffectParams> resolveEffects(const ProcessingArgs& args) {
    if (!args.effectsFile && args.fx.empty()) return std::nullopt;
    // The record switches the chain on unless it names "enabled"; a KEY=VALUE
    // setting may still switch it off.
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    if (args.effectsFile) record = readJsonFile(*args.effectsFile, "effects file");
    EffectParams effects;
    try {
        effects = effectParamsForRun(record);
    } catch (const std::exception& e) {
        throw std::invalid_argument("effects file " + *args.effectsFile + ": " + e.what());
    }
    // Split at the first '=', so "k=a=b" sets k to "a=b". A missing '=' or an empty key is an
    // error; an empty value is passed on. Settings apply in typed order.
    for (const std::string& setting : args.fx) {
        const auto eq = setting.find('=');
        if (eq == std::string::npos || eq == 0)
            throw std::invalid_argument("--fx takes KEY=VALUE, got '" + setting + "'");
        setEffectParam(effects, setting.substr(0, eq), std::string_view(setting).substr(eq + 1));
    }
    return effects;
}

ProcessingParams resolveProcessingParams(const ProcessingArgs& args, const HalvexPalettes& palettes,
                                         const HalvexPresets& presets) {
    // Each later step overwrites what the earlier ones set, which gives the precedence defaults <
    // preset < params file < single options.
    PresetSettings settings = presets.getDefaults();
    if (args.preset) {
        const auto preset = presets.get(resolvePresetName(*args.preset, presets));  // an id, or a name as the window shows it
        if (!preset) throw std::invalid_argument("unknown preset \"" + *args.preset + "\" (see: halvex list presets)");
        settings = applySettingsFallbacks(preset->settings, palettes);
    }
    std::optional<Palette> colors;
    if (args.paramsFile) {
        applyParamsOverlay(parseParamsRecord(readJsonFile(*args.paramsFile, "parameters file")), settings, colors);
    }
    if (args.category) settings.category = *args.category;
    if (args.algorithm) settings.algorithm = *args.algorithm;
    if (args.noDither) {
        settings.category = "none";
        settings.algorithm = "passthrough";
    }
    if (args.palette) {
        const PaletteRef ref = resolvePaletteName(*args.palette, palettes);
        settings.paletteCategory = ref.category;
        settings.palette = ref.id;
        // Naming a catalog palette drops colours from the params file, which would otherwise
        // replace it at the end.
        colors.reset();
    }
    if (args.colors) colors = parseColorList(*args.colors);
    if (args.paletteFile) colors = readPaletteFile(*args.paletteFile).colors;
    if (args.paletteFrom) {
        const auto [picture, count] = parsePaletteFrom(*args.paletteFrom);
        colors = extractPalette(decodeImageFile(picture), count);
    }
    if (args.match) settings.match = *parseColourMatch(*args.match);
    if (args.linear) settings.linear = true;
    // Each value is range-checked, then stored through its pointer to a PresetSettings member; a
    // setting given twice keeps its last value.
    for (const auto& [setting, v] : args.numbers) {
        checkSettingRange(*setting, v, setting->flag());
        settings.*setting->setting = v;
    }
    if (args.invert) settings.invert = true;
    checkAlgorithmNames(settings.category, settings.algorithm);

    ProcessingParams p = toProcessingParams(settings, palettes);
    if (colors) p.palette = *colors;
    return p;
}

ProcessingJob resolveProcessingJob(const ProcessingArgs& args) {
    ProcessingJob job;
    auto store = openPersistentSettings();
    const HalvexPalettes palettes(*store);
    const HalvexPresets presets(*store);
    // Parameters come first, so an unknown preset throws here, before presetCustomDither, which
    // would pass it over.
    job.params = resolveProcessingParams(args, palettes, presets);
    job.effects = resolveEffects(args);
    if (args.matrixFile) job.custom = loadCustomMatrixFile(*args.matrixFile);
    if (args.thresholdMapFile) job.custom = loadThresholdMapFile(*args.thresholdMapFile);
    // Nothing comes back when --matrix or --threshold-map is set, so a file named on the command
    // line keeps precedence over the preset's dither.
    if (std::optional<CustomDither> custom = presetCustomDither(args, presets)) job.custom = std::move(custom);
    return job;
}

}  // namespace halvex::cli
