#include "cli/dither_command.h"
#include "presets/names.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/output_plan.h"
#include "cli/palette_command.h"
#include "presets/params_json.h"
#include "common/atomic_file.h"
#include "cli/memory_budget.h"
#include "common/parallel.h"
#include "effects/effects_json.h"
#include "common/log.h"
#include "engine/custom_records.h"
#include "gpu/gpu_dither.h"
#include "worker/gpu_pipeline.h"
#include "export/raster.h"
#include "export/svg.h"
#include "engine/engine.h"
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

bool isSvgPath(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".svg";
}

// Throws for an output name whose format is not supported.
void checkOutputFormat(const std::string& path) {
    if (!isSvgPath(path)) imageFormatForPath(path);
}

using NoteFn = std::function<void(const std::string&)>;

// Everything one run applies to each input.
struct DitherJob : ProcessingJob {
    int exportScale = 1;
    int quality = 92;
    std::string stdoutName;  // "out.<--format>": the format of a standard output
};

void writeStdout(const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void writeBytes(const std::string& path, const void* bytes, size_t size) {
    if (path == kStdStream) writeStdout(bytes, size);
    else writeFileAtomic(path, bytes, size);
}

void writeOutput(const Image& result, const std::optional<Resolution>& resolution, const std::string& path,
                 const DitherJob& job, const NoteFn& note) {
    const std::string& formatPath = path == kStdStream ? job.stdoutName : path;
    if (isSvgPath(formatPath)) {
        const SvgInfo info = getSVGInfo(result);
        if (isLargeSvg(info)) note(svgNoteText(info, groupDigits(info.cellCount)));
        const std::string svg = buildSvgDocument(result, info);
        writeBytes(path, svg.data(), svg.size());
        return;
    }
    const ImageFormat format = imageFormatForPath(formatPath);
    // The source's resolution goes with the result; an enlarged result keeps
    // the printed size.
    EncodeOptions options{job.quality, resolution, {}};
    if (resolution && job.exportScale > 1) options.resolution = scaledResolution(*resolution, job.exportScale);
    const std::vector<uint8_t> bytes = job.exportScale > 1
                                           ? encodePicture(scaleNearest(result, job.exportScale), format, options)
                                           : encodePicture(result, format, options);
    writeBytes(path, bytes.data(), bytes.size());
}

// Reads the picture of an input: a file, or standard input for "-".
DecodedPicture decodeInput(const std::string& input) {
    if (input != kStdStream) return decodePictureFile(input);
    std::vector<uint8_t> bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    try {
        return decodePictureBytes(bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("standard input: ") + e.what());
    }
}

// The GPU module of one processing thread, set up on first need: only
// algorithms with a GPU version ask for it, so other runs never probe.
class LazyGpu {
public:
    GpuDither* forAlgorithm(const ProcessingParams& p) {
        const AlgorithmRecord* record = algorithmRegistry().find(p.category, p.algorithm);
        if (!record || !record->hasGpuVersion() || gpuMode() == GpuMode::Off) return nullptr;
        if (!tried_) {
            tried_ = true;
            gpu_ = createGpuDither();
            try {
                if (!gpu_->init()) {
                    const std::string reason = gpu_->initError();
                    logLine("GPU dithering disabled: " + (reason.empty() ? "the GPU could not be set up" : reason) +
                            "; using the processor");
                    gpu_.reset();
                }
            } catch (const std::exception& e) {
                logLine(std::string("GPU init failed, using the processor: ") + e.what());
                gpu_.reset();
            }
        }
        return gpu_ && gpu_->canAccelerate(p.category, p.algorithm) ? gpu_.get() : nullptr;
    }

private:
    bool tried_ = false;
    std::unique_ptr<GpuDither> gpu_;
};

Image ditherSource(DitherEngine& engine, LazyGpu& lazyGpu, const Image& source, const ProcessingJob& job) {
    if (!job.matrix && !job.thresholdMap) {
        if (GpuDither* gpu = lazyGpu.forAlgorithm(job.params)) {
            std::optional<Image> result = processOnGpu(*gpu, source, job.params);
            if (result) return std::move(*result);
        }
    }
    const MatchOptions match{job.params.match, job.params.linear};
    if (job.matrix) return applyCustomDither(engine, source, job.params.palette, *job.matrix, match);
    if (job.thresholdMap) return applyCustomDither(engine, source, job.params.palette, *job.thresholdMap, match);
    return engine.process(source, job.params);
}

void processOne(DitherEngine& engine, LazyGpu& gpu, const std::string& input, const std::string& output,
                const DitherJob& job, const NoteFn& note) {
    const DecodedPicture source = decodeInput(input);
    Image result;
    try {
        result = ditherSource(engine, gpu, source.image, job);
    } catch (const std::exception& e) {
        throw std::runtime_error("processing " + input + " failed: " + e.what());
    }
    if (job.effects) result = HalvexEffects::apply(std::move(result), *job.effects);
    writeOutput(result, source.resolution, output, job, note);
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
         "output file; format from the extension: .png .jpg .jpeg .webp\n"
         ".tif .tiff, or .svg for a vector document of merged cell runs; with\n"
         "several inputs or a folder, a folder (made when missing if named\n"
         "with a trailing / or the inputs hold a folder); - for standard output",
         [](A& d, S, S v) { d.output = v; }},
        {"--format", nullptr, "EXT",
         "png (default), jpg, webp, tiff or svg: for a directory output,\nand needed with -o -",
         [](A& d, S, S v) { d.format = v; }},
        {"--suffix", nullptr, "TEXT", "added before the extension of each name made in a directory\noutput",
         [](A& d, S, S v) { d.suffix = v; }},
        {"--recursive", "-r", nullptr, "folder inputs: read subfolders too, mirrored under the output",
         [](A& d, S, S) { d.recursive = true; }},
        {"--jobs", "-j", "N", "pictures processed at once (default: all cores, fewer when memory is short)",
         [](A& d, S f, S v) { d.jobs = parseWholeNumber(f, v, 1, 1024); }},
        {"--overwrite", nullptr, nullptr,
         "allow -o to name the single input itself (never allowed for\na folder output: a batch never replaces "
         "an input; see Outputs below)",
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
         "(both run on the picture as decoded, with the chosen palette, --match and --linear)",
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
        "  INPUT                 PNG, JPEG, WebP, TIFF or GIF (first frame); EXIF orientation\n"
        "                        applied; the resolution (dpi) is written into PNG and TIFF outputs;\n"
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
           "\n" + kOutputsRule +
           "  Settings are layered: defaults < --preset < --params < single flags.\n"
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
    if (d.noDither && (d.category || d.algorithm)) throw UsageError("--no-dither cannot be combined with --category or --algorithm");
    if (d.matrixFile && d.thresholdMapFile) throw UsageError("give either --matrix or --threshold-map, not both");
    if ((d.matrixFile || d.thresholdMapFile) && (d.category || d.algorithm || d.noDither || !d.numbers.empty() || d.invert))
        throw UsageError("--matrix and --threshold-map dither the picture as decoded with the chosen palette, --match "
                         "and --linear; "
                         "--category, --algorithm, --no-dither and the tone flags do not apply");
}

std::optional<EffectParams> resolveEffects(const DitherArgs& args) {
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
    for (const std::string& setting : args.fx) {
        const auto eq = setting.find('=');
        if (eq == std::string::npos || eq == 0)
            throw std::invalid_argument("--fx takes KEY=VALUE, got '" + setting + "'");
        setEffectParam(effects, setting.substr(0, eq), std::string_view(setting).substr(eq + 1));
    }
    return effects;
}

// A preset made in the studio carries its own dither, used with the preset's
// palette unless the command line names a dither of its own.
static std::optional<CustomDither> presetCustomDither(const DitherArgs& args, const HalvexPresets& presets) {
    if (!args.preset || args.matrixFile || args.thresholdMapFile || args.category || args.algorithm || args.noDither)
        return std::nullopt;
    std::optional<Preset> preset = presets.get(resolvePresetName(*args.preset, presets));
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
    checkAlgorithmNames(settings.category, settings.algorithm);

    ProcessingParams p = toProcessingParams(settings, palettes);
    if (colors) p.palette = *colors;
    return p;
}

void useCustomDither(ProcessingJob& job, const CustomDither& custom) {
    job.matrix.reset();
    job.thresholdMap.reset();
    if (const auto* m = std::get_if<CustomMatrixRecord>(&custom)) job.matrix = *m;
    else job.thresholdMap = std::get<ThresholdMapRecord>(custom);
}

ProcessingJob resolveProcessingJob(const DitherArgs& args) {
    ProcessingJob job;
    auto store = openPersistentSettings();
    const HalvexPalettes palettes(*store);
    const HalvexPresets presets(*store);
    job.params = resolveDitherParams(args, palettes, presets);
    job.effects = resolveEffects(args);
    if (args.matrixFile) job.matrix = loadCustomMatrixFile(*args.matrixFile);
    if (args.thresholdMapFile) job.thresholdMap = loadThresholdMapFile(*args.thresholdMapFile);
    if (const std::optional<CustomDither> custom = presetCustomDither(args, presets)) useCustomDither(job, *custom);
    return job;
}

struct PictureDitherer::Engines {
    DitherEngine engine;
    LazyGpu gpu;
};

PictureDitherer::PictureDitherer(ProcessingJob job) : job_(std::move(job)), engines_(std::make_unique<Engines>()) {}
PictureDitherer::~PictureDitherer() = default;

Image PictureDitherer::operator()(const Image& source) {
    Image result = ditherSource(engines_->engine, engines_->gpu, source, job_);
    if (job_.effects) result = HalvexEffects::apply(std::move(result), *job_.effects);
    return result;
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
            throw UsageError("-o - writes to standard output and needs --format png, jpg, webp, tiff or svg");
        std::error_code ec;
        const bool generatedNames =
            !toStdout && (args.inputs.size() > 1 || fs::is_directory(args.output, ec) ||
                          (!args.output.empty() && args.output.back() == '/') ||  // a folder to be made
                          std::any_of(args.inputs.begin(), args.inputs.end(), [](const std::string& in) {
                              std::error_code e;
                              return in != kStdStream && fs::is_directory(in, e);
                          }));
        const std::string outName =
            toStdout || generatedNames ? "out." + args.format.value_or("png") : args.output;
        checkOutputFormat(outName);
        if (isSvgPath(outName) && args.exportScale > 1)
            throw UsageError("--export-scale applies to PNG, JPEG, WebP and TIFF outputs, not SVG");
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 2;
    }

    DitherJob job;
    job.quality = args.quality;
    job.exportScale = args.exportScale;
    job.stdoutName = "out." + args.format.value_or("png");
    try {
        static_cast<ProcessingJob&>(job) = resolveProcessingJob(args);
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }

    // Work out where each result goes before any work is done.
    std::vector<OutputJob> jobs;
    std::vector<std::string> skipped;
    try {
        jobs = planOutputs(args.inputs, args.output, PlanOptions{args.format, args.overwrite, args.recursive, args.suffix},
                           &skipped);
        if (jobs.empty()) throw OutputPlanError("no pictures to process (.png .jpg .jpeg .webp .gif .tif .tiff)");
        // Mirrored subfolders exist before any result is written into them.
        std::error_code ec;
        if (args.recursive && fs::is_directory(args.output, ec))
            for (const OutputJob& j : jobs) fs::create_directories(fs::path(j.output).parent_path());
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }

    std::atomic<size_t> next{0};
    const QuietStderr quiet;
    const int errFd = quiet.fd();
    Progress progress(errFd, ::isatty(errFd) != 0, args.verbosity, jobs.size());
    if (args.verbosity == Verbosity::Verbose)
        for (const std::string& file : skipped) progress.note("skipping " + file + " (not a picture)");
    // Parallel pictures share the free memory: a folder of huge pictures runs
    // as many at once as fit, never more than -j.
    MemoryBudget memory(defaultMemoryBudget());
    auto worker = [&](bool serial) {
        DitherEngine engine;
        LazyGpu gpu;
        std::optional<SingleThreadScope> scope;
        if (serial) scope.emplace();
        for (size_t i = next++; i < jobs.size(); i = next++) {
            const std::string& input = jobs[i].input;
            const MemoryBudget::Lease lease =
                memory.acquire(input == kStdStream ? pictureMemoryBytes(6000LL * 4000, job.exportScale)
                                                   : pictureMemoryBytes(input, job.exportScale));
            progress.started(input == kStdStream ? "standard input" : input);
            try {
                processOne(engine, gpu, input, jobs[i].output, job,
                           [&](const std::string& text) { progress.note(jobs[i].output + ": " + text); });
                progress.wrote(jobs[i].output == kStdStream ? "standard output" : jobs[i].output);
            } catch (const std::exception& e) {
                progress.failed(e.what());
            }
        }
    };
    // Serial algorithms (and custom matrices, which are error diffusion) gain
    // from one file per core; with fewer files than cores, an algorithm that
    // runs in bands processes one file at a time on all of them.
    const AlgorithmRecord* record = algorithmRegistry().find(job.params.category, job.params.algorithm);
    const bool bands = !job.matrix && record && !record->sequential;
    const size_t cores = args.jobs ? static_cast<size_t>(*args.jobs) : static_cast<size_t>(parallelThreadCount());
    const size_t threads = bands && jobs.size() < cores ? 1 : std::min(jobs.size(), cores);
    if (threads <= 1) {
        worker(false);
    } else {
        // One file per core; each file runs serially inside.
        std::vector<std::thread> pool;
        for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker, true);
        for (auto& th : pool) th.join();
    }
    progress.finish();
    return progress.failures() > 0 ? 1 : 0;
}

}  // namespace halvex::cli
