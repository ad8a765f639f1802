#include "cli/dither_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/output_plan.h"
#include "cli/params_json.h"
#include "common/atomic_file.h"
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
#include "palettes/palettes.h"
#include "presets/presets.h"

namespace halvex::cli {
namespace {

namespace fs = std::filesystem;

double parseNumber(const std::string& flag, const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || ptr != end || !std::isfinite(v))
        throw UsageError(flag + " needs a number, got '" + text + "'");
    return v;
}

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

void writeOutput(const Image& result, const std::string& path, int quality, int exportScale, const NoteFn& note) {
    if (isSvgPath(path)) {
        const SvgInfo info = getSVGInfo(result);
        if (isLargeSvg(info)) note(svgNoteText(info, groupDigits(info.cellCount)));
        writeFileAtomic(path, std::string_view(buildSvgDocument(result, info)));
        return;
    }
    const ImageFormat format = imageFormatForPath(path);
    if (exportScale > 1) writeFileAtomic(path, encodeImage(scaleNearest(result, exportScale), format, quality));
    else writeFileAtomic(path, encodeImage(result, format, quality));
}

// Everything one run applies to each input.
struct DitherJob {
    ProcessingParams params;
    int exportScale = 1;
    std::optional<EffectParams> effects;
    std::optional<CustomMatrixRecord> matrix;
    std::optional<ThresholdMapRecord> thresholdMap;
    int quality = 92;
};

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

Image ditherSource(DitherEngine& engine, LazyGpu& lazyGpu, const Image& source, const DitherJob& job) {
    if (!job.matrix && !job.thresholdMap) {
        if (GpuDither* gpu = lazyGpu.forAlgorithm(job.params)) {
            std::optional<Image> result = processOnGpu(*gpu, source, job.params);
            if (result) return std::move(*result);
        }
    }
    if (job.matrix) {
        const CustomMatrixRecord& m = *job.matrix;
        return engine.processCustomMatrix(source, job.params.palette, m.matrix, m.originX, m.originY, m.divisor);
    }
    if (job.thresholdMap) return engine.processCustomThreshold(source, job.params.palette, *job.thresholdMap);
    return engine.process(source, job.params);
}

void processOne(DitherEngine& engine, LazyGpu& gpu, const std::string& input, const std::string& output,
                const DitherJob& job, const NoteFn& note) {
    const Image source = decodeImageFile(input);
    Image result;
    try {
        result = ditherSource(engine, gpu, source, job);
    } catch (const std::exception& e) {
        throw std::runtime_error("processing " + input + " failed: " + e.what());
    }
    if (job.effects) result = HalvexEffects::apply(std::move(result), *job.effects);
    writeOutput(result, output, job.quality, job.exportScale, note);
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
    // Writes one line to the real stderr.
    void line(const std::string& text) const {
        const std::string out = text + "\n";
        const int fd = saved_ >= 0 ? saved_ : STDERR_FILENO;
        [[maybe_unused]] const ssize_t n = ::write(fd, out.data(), out.size());
    }

private:
    int saved_ = -1;
};

}  // namespace

DitherArgs parseDitherArgs(const std::vector<std::string>& args) {
    DitherArgs d;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "-o" || a == "--output") {
            d.output = value();
        } else if (a == "--overwrite") {
            d.overwrite = true;
        } else if (a == "--preset") {
            d.preset = value();
        } else if (a == "--params") {
            d.paramsFile = value();
        } else if (a == "--category") {
            d.category = value();
        } else if (a == "--algorithm") {
            d.algorithm = value();
        } else if (a == "--no-dither") {
            d.noDither = true;
        } else if (a == "--palette") {
            d.palette = value();
        } else if (a == "--colors") {
            d.colors = value();
        } else if (a == "--invert") {
            d.invert = true;
        } else if (a == "--quality") {
            const double q = parseNumber(a, value());
            if (q < 1 || q > 100 || q != std::floor(q)) throw UsageError("--quality must be a whole number between 1 and 100");
            d.quality = static_cast<int>(q);
        } else if (a == "--format") {
            d.format = value();
        } else if (a == "--export-scale") {
            const std::string& v = value();
            if (v != "1" && v != "2" && v != "4") throw UsageError("--export-scale takes 1, 2 or 4, got '" + v + "'");
            d.exportScale = v[0] - '0';
        } else if (a == "--effects") {
            d.effectsFile = value();
        } else if (a == "--fx") {
            d.fx.push_back(value());
        } else if (a == "--matrix") {
            d.matrixFile = value();
        } else if (a == "--threshold-map") {
            d.thresholdMapFile = value();
        } else if (const NumericSetting* setting = findNumericSettingByFlag(a)) {
            d.numbers.emplace_back(setting, parseNumber(a, value()));
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a + " (see: halvex --help)");
        } else {
            d.inputs.push_back(a);
        }
    }
    if (d.inputs.empty()) throw UsageError("dither needs at least one input picture");
    if (d.output.empty()) throw UsageError("dither needs an output: -o OUTPUT");
    if (d.palette && d.colors) throw UsageError("give either --palette or --colors, not both");
    if (d.noDither && (d.category || d.algorithm)) throw UsageError("--no-dither cannot be combined with --category or --algorithm");
    if (d.matrixFile && d.thresholdMapFile) throw UsageError("give either --matrix or --threshold-map, not both");
    if ((d.matrixFile || d.thresholdMapFile) && (d.category || d.algorithm || d.noDither || !d.numbers.empty() || d.invert))
        throw UsageError("--matrix and --threshold-map dither the picture as decoded with the chosen palette; "
                         "--category, --algorithm, --no-dither and the tone flags do not apply");
    return d;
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

int runDither(const std::vector<std::string>& argList) {
    DitherArgs args;
    try {
        args = parseDitherArgs(argList);
    } catch (const UsageError& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 2;
    }

    try {
        const std::string outName = (args.inputs.size() > 1 || fs::is_directory(args.output))
                                        ? "out." + args.format.value_or("png")
                                        : args.output;
        checkOutputFormat(outName);
        if (isSvgPath(outName) && args.exportScale > 1)
            throw UsageError("--export-scale applies to PNG, JPEG and WebP outputs, not SVG");
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 2;
    }

    DitherJob job;
    job.quality = args.quality;
    job.exportScale = args.exportScale;
    try {
        auto store = openPersistentSettings();
        const HalvexPalettes palettes(*store);
        const HalvexPresets presets(*store);
        job.params = resolveDitherParams(args, palettes, presets);
        job.effects = resolveEffects(args);
        if (args.matrixFile) job.matrix = loadCustomMatrixFile(*args.matrixFile);
        if (args.thresholdMapFile) job.thresholdMap = loadThresholdMapFile(*args.thresholdMapFile);
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }

    // Work out where each result goes before any work is done.
    std::vector<OutputJob> jobs;
    try {
        jobs = planOutputs(args.inputs, args.output, args.format, args.overwrite);
    } catch (const OutputPlanError& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }

    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    std::mutex errMutex;
    const QuietStderr quiet;
    auto worker = [&](bool serial) {
        DitherEngine engine;
        LazyGpu gpu;
        std::optional<SingleThreadScope> scope;
        if (serial) scope.emplace();
        for (size_t i = next++; i < jobs.size(); i = next++) {
            try {
                processOne(engine, gpu, jobs[i].input, jobs[i].output, job, [&](const std::string& text) {
                    std::lock_guard lock(errMutex);
                    quiet.line("halvex: " + jobs[i].output + ": " + text);
                });
            } catch (const std::exception& e) {
                std::lock_guard lock(errMutex);
                quiet.line(std::string("halvex: ") + e.what());
                ++failures;
            }
        }
    };
    // Serial algorithms (and custom matrices, which are error diffusion) gain
    // from one file per core; with fewer files than cores, an algorithm that
    // runs in bands processes one file at a time on all of them.
    const AlgorithmRecord* record = algorithmRegistry().find(job.params.category, job.params.algorithm);
    const bool bands = !job.matrix && record && !record->sequential;
    const size_t cores = static_cast<size_t>(parallelThreadCount());
    const size_t threads = bands && jobs.size() < cores ? 1 : std::min(jobs.size(), cores);
    if (threads <= 1) {
        worker(false);
    } else {
        // One file per core; each file runs serially inside.
        std::vector<std::thread> pool;
        for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker, true);
        for (auto& th : pool) th.join();
    }
    return failures > 0 ? 1 : 0;
}

}  // namespace halvex::cli
