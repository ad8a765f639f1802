#include "cli/dither_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "batch/batch_runner.h"
#include "batch/output_plan.h"
#include "cli/palette_command.h"
#include "cli/params_json.h"
#include "effects/effects_json.h"
#include "engine/custom_dither.h"
#include "engine/registry.h"
#include "io/image_codec.h"
#include "io/settings_qt.h"
#include "palettes/palette_extract.h"
#include "palettes/palette_files.h"
#include "palettes/palettes.h"
#include "presets/presets.h"

namespace halvex::cli {
namespace {

namespace fs = std::filesystem;

nlohmann::ordered_json readJsonFile(const std::string& path, const std::string& what) {
    std::ifstream in(path);
    if (!in) throw std::invalid_argument("cannot read " + what + " " + path);
    try {
        return nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(what + " " + path + " is not valid JSON: " + e.what());
    }
}

void checkAlgorithm(const std::string& category, const std::string& algorithm) {
    const AlgorithmRegistry& registry = algorithmRegistry();
    if (!registry.findCategory(category))
        throw std::invalid_argument("unknown category '" + category + "' (see: halvex list categories)");
    if (!registry.find(category, algorithm))
        throw std::invalid_argument("unknown algorithm '" + algorithm + "' in category '" + category +
                                    "' (see: halvex list algorithms)");
}

// Throws for an output name whose format is not supported.
void checkOutputFormat(const std::string& path) {
    if (!isSvgPath(path)) imageFormatForPath(path);
}

// Decoder libraries print their own complaints straight to stderr (libpng's
// "Read Error"). While pictures are processed, stderr is pointed at /dev/null
// and the command's own one-line messages go to the real stderr.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        if (devNull >= 0) ::close(devNull);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    // The real stderr.
    int fd() const { return saved_ >= 0 ? saved_ : STDERR_FILENO; }

private:
    int saved_ = -1;
};

}  // namespace

namespace {

using A = DitherArgs;
using S = const std::string&;

}  // namespace

double parseNumber(const std::string& flag, const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || ptr != end || !std::isfinite(v))
        throw UsageError(flag + " needs a number, got '" + text + "'");
    return v;
}

int parseWholeNumber(const std::string& flag, const std::string& text, int lo, int hi) {
    const double v = parseNumber(flag, text);
    if (v < lo || v > hi || v != std::floor(v))
        throw UsageError(flag + " must be a whole number between " + std::to_string(lo) + " and " +
                         std::to_string(hi));
    return static_cast<int>(v);
}

const std::vector<DitherOption>& ditherOptions() {
    static const std::vector<DitherOption> options = {
        {"--output", "-o", "PATH",
         "output file; format from the extension: .png .jpg .jpeg .webp,\n"
         "or .svg for a vector document of merged cell runs; with several\n"
         "inputs or a folder, an existing directory; - for standard output",
         [](A& d, S, S v) { d.output = v; }},
        {"--format", nullptr, "EXT", "png (default), jpg, webp or svg: for a directory output, and\nneeded with -o -",
         [](A& d, S, S v) { d.format = v; }},
        {"--suffix", nullptr, "TEXT", "added before the extension of each name made in a directory\noutput",
         [](A& d, S, S v) { d.suffix = v; }},
        {"--recursive", "-r", nullptr, "folder inputs: read subfolders too, mirrored under the output",
         [](A& d, S, S) { d.recursive = true; }},
        {"--jobs", "-j", "N", "pictures processed at once (default: all cores, fewer when memory is short)",
         [](A& d, S f, S v) { d.jobs = parseWholeNumber(f, v, 1, 1024); }},
        {"--overwrite", nullptr, nullptr,
         "allow -o to name the single input itself (never allowed for\na directory output: an input is never "
         "replaced by a batch)",
         [](A& d, S, S) { d.overwrite = true; }},
        {"--quiet", "-q", nullptr, "nothing but errors on stderr", [](A& d, S, S) { d.verbosity = Verbosity::Quiet; }},
        {"--verbose", "-v", nullptr, "name each output as it is written, and skipped files",
         [](A& d, S, S) { d.verbosity = Verbosity::Verbose; }},
        {"--export-scale", nullptr, "N", "enlarge raster outputs 1, 2 or 4 times (nearest neighbour)",
         [](A& d, S, S v) {
             if (v != "1" && v != "2" && v != "4") throw UsageError("--export-scale takes 1, 2 or 4, got '" + v + "'");
             d.exportScale = v[0] - '0';
         }},
        {"--quality", nullptr, "N", "JPEG and WebP quality 1..100 (default 92)",
         [](A& d, S f, S v) { d.quality = parseWholeNumber(f, v, 1, 100); }},
        {"--preset", nullptr, "ID", "start from a preset (halvex list presets)", [](A& d, S, S v) { d.preset = v; }},
        {"--params", nullptr, "FILE.json", "a processing parameters record, palette as [[r,g,b],...]",
         [](A& d, S, S v) { d.paramsFile = v; }},
        {"--category", nullptr, "ID", "the dithering category (halvex list categories)",
         [](A& d, S, S v) { d.category = v; }},
        {"--algorithm", nullptr, "ID", "the dithering algorithm (halvex list algorithms)",
         [](A& d, S, S v) { d.algorithm = v; }},
        {"--no-dither", nullptr, nullptr, "no dithering: adjustments and pixel scale only",
         [](A& d, S, S) { d.noDither = true; }},
        {"--palette", nullptr, "CAT/ID", "a palette of the catalog (halvex list palettes)",
         [](A& d, S, S v) { d.palette = v; }},
        {"--colors", nullptr, "LIST", "a palette given as colours: \"#000000,#ffffff\"",
         [](A& d, S, S v) { d.colors = v; }},
        {"--palette-file", nullptr, "FILE", "a palette file: .gpl (GIMP), .txt (paint.NET), .pal (JASC), .hex\nor .ase (Adobe)",
         [](A& d, S, S v) { d.paletteFile = v; }},
        {"--palette-from", nullptr, "IMAGE:N",
         "the N (2..256) colours that best represent a picture (it may be\nthe input itself)",
         [](A& d, S, S v) {
             try {
                 parsePaletteFrom(v);
             } catch (const std::invalid_argument& e) {
                 throw UsageError(e.what());
             }
             d.paletteFrom = v;
         }},
        {"--match", nullptr, "MODE", "how colours are compared: srgb (default), oklab or ciede2000",
         [](A& d, S f, S v) {
             if (!parseColourMatch(v)) throw UsageError(f + " takes srgb, oklab or ciede2000, got '" + v + "'");
             d.match = v;
         }},
        {"--linear", nullptr, nullptr, "dither in linear light: match and diffuse in linear values",
         [](A& d, S, S) { d.linear = true; }},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
        {"--invert", nullptr, nullptr, "invert before dithering", [](A& d, S, S) { d.invert = true; }},
        {"--effects", nullptr, "FILE.json", "post-processing effects record (missing keys take their defaults)",
         [](A& d, S, S v) { d.effectsFile = v; }},
        {"--fx", nullptr, "KEY=VALUE",
         "one effect setting, repeatable: --fx grainEnabled=true --fx grainAmount=60\n"
         "(either switches the effects on unless enabled=false is given)",
         [](A& d, S, S v) { d.fx.push_back(v); }},
        {"--matrix", nullptr, "FILE.json",
         "dither with your own error-diffusion matrix:\n"
         "{\"matrix\":[[0,0,7],[3,5,1]],\"originX\":1,\"originY\":0,\"divisor\":16}",
         [](A& d, S, S v) { d.matrixFile = v; }},
        {"--threshold-map", nullptr, "FILE.json",
         "ordered dithering with your own n x n map of ranks: [[0,2],[3,1]]\n"
         "(both run on the picture as decoded, with the chosen palette)",
         [](A& d, S, S v) { d.thresholdMapFile = v; }},
        {"--help", "-h", nullptr, "this help", [](A& d, S, S) { d.help = true; }},
    };
    return options;
}

// One usage entry: the flag column padded to 22 characters, the help lines
// after it (a flag column too wide for that starts the help on a new line).
std::string usageEntry(const std::string& flags, const std::string& help) {
    constexpr size_t kColumn = 24;
    std::string text = "  " + flags;
    bool first = true;
    size_t from = 0;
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

std::string optionFlags(const DitherOption& o) {
    std::string flags = o.shortName ? std::string(o.shortName) + ", " + o.name : o.name;
    if (o.valueName) flags += std::string(" ") + o.valueName;
    return flags;
}

std::string numericSettingsUsage() {
    std::string text;
    for (const NumericSetting& s : numericSettings()) {
        std::ostringstream help;
        help << s.min << ".." << s.max << "  " << s.hint << " (default " << s.start() << ")";
        text += usageEntry(s.flag() + (s.wholeNumbers() ? " N" : " X"), help.str());
    }
    return text;
}

std::string ditherUsage() {
    std::string text =
        "Usage: halvex dither INPUT... -o OUTPUT [options]\n\n"
        "  INPUT                 PNG, JPEG, WebP or GIF (first frame); EXIF orientation applied;\n"
        "                        - reads standard input; a folder takes the pictures inside it;\n"
        "                        several pictures are processed in parallel, as many as fit in\n"
        "                        three quarters of the free memory: one picture needs about\n"
        "                        48 bytes per pixel (a 24-megapixel photo about 1.2 GB)\n\n";
    for (const DitherOption& o : ditherOptions()) {
        if (!o.name) {
            text += numericSettingsUsage();
            continue;
        }
        text += usageEntry(optionFlags(o), o.help);
    }
    return text +
           "\n  Settings are layered: defaults < --preset < --params < single flags.\n"
           "  --gpu auto|on|off     GPU mode for this run (also HALVEX_GPU)\n\n"
           "Exit status: 0 on success, 1 when something failed, 2 for a malformed command line.\n";
}

DitherArgs parseDitherArgs(const std::vector<std::string>& args) {
    DitherArgs d;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        const auto& options = ditherOptions();
        const auto option = std::find_if(options.begin(), options.end(), [&](const DitherOption& o) {
            return o.name && (a == o.name || (o.shortName && a == o.shortName));
        });
        if (option != options.end()) {
            option->apply(d, a, option->valueName ? value() : std::string());
            if (d.help) return d;
        } else if (const NumericSetting* setting = findNumericSettingByFlag(a)) {
            d.numbers.emplace_back(setting, parseNumber(a, value()));
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a + " (see: halvex dither --help)");
        } else {
            d.inputs.push_back(a);
        }
    }
    if (d.inputs.empty()) throw UsageError("dither needs at least one input picture");
    if (d.output.empty()) throw UsageError("dither needs an output: -o OUTPUT");
    checkProcessingArgs(d);
    return d;
}

void checkProcessingArgs(const DitherArgs& d) {
    if (d.palette && d.colors) throw UsageError("give either --palette or --colors, not both");
    if (int(d.palette.has_value()) + int(d.colors.has_value()) + int(d.paletteFile.has_value()) +
            int(d.paletteFrom.has_value()) > 1)
        throw UsageError("give one of --palette, --colors, --palette-file and --palette-from");
    if ((d.matrixFile || d.thresholdMapFile) && (d.match || d.linear))
        throw UsageError("--match and --linear do not apply to --matrix and --threshold-map");
    if (d.noDither && (d.category || d.algorithm)) throw UsageError("--no-dither cannot be combined with --category or --algorithm");
    if (d.matrixFile && d.thresholdMapFile) throw UsageError("give either --matrix or --threshold-map, not both");
    if ((d.matrixFile || d.thresholdMapFile) && (d.category || d.algorithm || d.noDither || !d.numbers.empty() || d.invert))
        throw UsageError("--matrix and --threshold-map dither the picture as decoded with the chosen palette; "
                         "--category, --algorithm, --no-dither and the tone flags do not apply");
}

std::optional<EffectParams> resolveEffects(const DitherArgs& args) {
    if (!args.effectsFile && args.fx.empty()) return std::nullopt;
    EffectParams effects = HalvexEffects::getDefaults();
    bool enabledGiven = false;
    if (args.effectsFile) {
        const nlohmann::ordered_json record = readJsonFile(*args.effectsFile, "effects file");
        try {
            effects = effectParamsFromJson(record, effects);
        } catch (const std::exception& e) {
            throw std::invalid_argument("effects file " + *args.effectsFile + ": " + e.what());
        }
        enabledGiven = record.contains("enabled");
    }
    for (const std::string& setting : args.fx) {
        const auto eq = setting.find('=');
        if (eq == std::string::npos || eq == 0)
            throw std::invalid_argument("--fx takes KEY=VALUE, got '" + setting + "'");
        const std::string key = setting.substr(0, eq);
        setEffectParam(effects, key, std::string_view(setting).substr(eq + 1));
        enabledGiven = enabledGiven || key == "enabled";
    }
    if (!enabledGiven) effects.enabled = true;
    return effects;
}

// A preset made in the studio carries its own dither, used with the preset's
// palette unless the command line names a dither of its own.
static std::optional<CustomDither> presetCustomDither(const DitherArgs& args, const HalvexPresets& presets) {
    if (!args.preset || args.matrixFile || args.thresholdMapFile || args.category || args.algorithm || args.noDither)
        return std::nullopt;
    std::optional<Preset> preset = presets.get(*args.preset);
    if (!preset || !preset->custom) return std::nullopt;
    if (args.paramsFile || !args.numbers.empty() || args.invert)
        throw std::invalid_argument("preset '" + *args.preset +
                                    "' holds a custom dither, which dithers the picture as decoded: --params and the "
                                    "tone flags do not apply (add --category or --algorithm to use its settings alone)");
    return preset->custom;
}

ProcessingParams resolveDitherParams(const DitherArgs& args, const HalvexPalettes& palettes,
                                     const HalvexPresets& presets) {
    PresetSettings settings = presets.getDefaults();
    if (args.preset) {
        const auto preset = presets.get(*args.preset);
        if (!preset) throw std::invalid_argument("unknown preset '" + *args.preset + "' (see: halvex list presets)");
        settings = applySettingsFallbacks(preset->settings, palettes);
    }
    std::optional<Palette> colors;
    if (args.paramsFile) {
        const ParamsOverlay o = parseParamsRecord(readJsonFile(*args.paramsFile, "parameters file"));
        if (o.category) settings.category = *o.category;
        if (o.algorithm) settings.algorithm = *o.algorithm;
        if (o.palette) colors = *o.palette;
        for (const auto& [setting, v] : o.numbers) settings.*setting->setting = v;
        if (o.invert) settings.invert = *o.invert;
        if (o.match) settings.match = *o.match;
        if (o.linear) settings.linear = *o.linear;
    }
    if (args.category) settings.category = *args.category;
    if (args.algorithm) settings.algorithm = *args.algorithm;
    if (args.noDither) {
        settings.category = "none";
        settings.algorithm = "passthrough";
    }
    if (args.palette) {
        const PaletteRef ref = parsePaletteSpec(*args.palette);
        if (!palettes.getPalette(ref.category, ref.id))
            throw std::invalid_argument("unknown palette '" + *args.palette + "' (see: halvex list palettes)");
        settings.paletteCategory = ref.category;
        settings.palette = ref.id;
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
    for (const auto& [setting, v] : args.numbers) {
        checkSettingRange(*setting, v, setting->flag());
        settings.*setting->setting = v;
    }
    if (args.invert) settings.invert = true;
    checkAlgorithm(settings.category, settings.algorithm);

    ProcessingParams p = toProcessingParams(settings, palettes);
    if (colors) p.palette = *colors;
    return p;
}

ProcessingJob resolveProcessingJob(const DitherArgs& args) {
    ProcessingJob job;
    auto store = openPersistentSettings();
    const HalvexPalettes palettes(*store);
    const HalvexPresets presets(*store);
    job.params = resolveDitherParams(args, palettes, presets);
    job.effects = resolveEffects(args);
    if (args.matrixFile) job.custom = loadCustomMatrixFile(*args.matrixFile);
    if (args.thresholdMapFile) job.custom = loadThresholdMapFile(*args.thresholdMapFile);
    if (std::optional<CustomDither> custom = presetCustomDither(args, presets)) job.custom = std::move(custom);
    return job;
}

int runDither(const std::vector<std::string>& argList) {
    DitherArgs args;
    try {
        args = parseDitherArgs(argList);
    } catch (const UsageError& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 2;
    }
    if (args.help) {
        std::cout << ditherUsage();
        return 0;
    }

    const bool toStdout = args.output == kStdStream;
    try {
        if (std::count(args.inputs.begin(), args.inputs.end(), kStdStream) > 1)
            throw UsageError("standard input (-) can be read only once");
        if (toStdout && !args.format)
            throw UsageError("-o - writes to standard output and needs --format png, jpg, webp or svg");
        std::error_code ec;
        const bool generatedNames =
            !toStdout && (args.inputs.size() > 1 || fs::is_directory(args.output, ec) ||
                          std::any_of(args.inputs.begin(), args.inputs.end(), [](const std::string& in) {
                              std::error_code e;
                              return in != kStdStream && fs::is_directory(in, e);
                          }));
        const std::string outName =
            toStdout || generatedNames ? "out." + args.format.value_or("png") : args.output;
        checkOutputFormat(outName);
        if (isSvgPath(outName) && args.exportScale > 1)
            throw UsageError("--export-scale applies to PNG, JPEG and WebP outputs, not SVG");
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 2;
    }

    ProcessingJob job;
    try {
        job = resolveProcessingJob(args);
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }

    // Work out where each result goes before any work is done.
    std::vector<OutputJob> pictures;
    std::vector<std::string> skipped;
    try {
        pictures = planOutputs(args.inputs, args.output,
                               PlanOptions{args.format, args.overwrite, args.recursive, args.suffix}, &skipped);
        if (pictures.empty()) throw OutputPlanError("no pictures to process (.png .jpg .jpeg .webp .gif)");
        // Mirrored subfolders exist before any result is written into them.
        std::error_code ec;
        if (args.recursive && fs::is_directory(args.output, ec))
            for (const OutputJob& p : pictures) fs::create_directories(fs::path(p.output).parent_path());
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }

    const QuietStderr quiet;
    const int errFd = quiet.fd();
    Progress progress(errFd, ::isatty(errFd) != 0, args.verbosity, pictures.size());
    if (args.verbosity == Verbosity::Verbose)
        for (const std::string& file : skipped) progress.note("skipping " + file + " (not a picture)");
    BatchEvents events;
    events.started = [&](const OutputJob& p) { progress.started(p.input == kStdStream ? "standard input" : p.input); };
    events.wrote = [&](const OutputJob& p) { progress.wrote(p.output == kStdStream ? "standard output" : p.output); };
    events.failed = [&](const OutputJob&, const std::string& message) { progress.failed(message); };
    events.note = [&](const OutputJob& p, const std::string& text) { progress.note(p.output + ": " + text); };
    BatchOptions options;
    options.threads = args.jobs.value_or(0);
    try {
        runBatch(pictures, job, BatchOutput{args.quality, args.exportScale, "out." + args.format.value_or("png")},
                 options, events);
    } catch (const std::exception& e) {
        progress.finish();
        dprintf(errFd, "halvex: %s\n", e.what());
        return 1;
    }
    progress.finish();
    return progress.failures() > 0 ? 1 : 0;
}

}  // namespace halvex::cli
