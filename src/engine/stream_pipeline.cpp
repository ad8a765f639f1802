#include "engine/stream_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "engine/colour_spaces.h"
#include "engine/engine.h"
#include "engine/error_diffusion.h"
#include "engine/tone.h"

namespace halvex {
namespace {

// The conditions are prepareForDither's and finishDither's own.
constexpr PipelineStepStreaming kSteps[] = {
    {"Invert", StreamKind::Bands, [](const ProcessingParams& p) { return p.invert; }},
    {"Contrast", StreamKind::Bands, [](const ProcessingParams& p) { return p.contrast != 50; }},
    {"Midtones", StreamKind::Bands, [](const ProcessingParams& p) { return p.midtones != 50; }},
    {"Highlights", StreamKind::Bands, [](const ProcessingParams& p) { return p.highlights != 50; }},
    {"Blur", StreamKind::Whole, [](const ProcessingParams& p) { return p.blur > 0; }},
    {"Smoothing", StreamKind::Whole, [](const ProcessingParams& p) { return p.smoothing / 100 > 0; }},
    {"Depth", StreamKind::Whole, [](const ProcessingParams& p) { return p.depth > 0; }},
    {"Scale", StreamKind::Whole, [](const ProcessingParams& p) { return p.scale > 1; }},
    {"Linear light", StreamKind::Bands, [](const ProcessingParams& p) { return p.linear; }},
    {"Blend", StreamKind::Bands, [](const ProcessingParams& p) { return p.blend / 100 < 1; }},
};

bool toneChanges(const ProcessingParams& p) {
    return p.invert || p.contrast != 50 || p.midtones != 50 || p.highlights != 50;
}

// An algorithm that is a rule of the pixel, its absolute position and of
// maps tiled from the top row: its own function on bands whose first row is
// a multiple of the maps' height, told that row, so every band sees the
// rows of the maps the whole picture would.
class BandedAlgorithm final : public RowProcessor {
public:
    using Run = std::function<Image(const Image& band, int firstRow)>;
    BandedAlgorithm(Run run, int width, int bandRows, int period) : run_(std::move(run)) {
        const int rows = std::max({bandRows, period, 1});
        band_ = Image(width, (rows + period - 1) / period * period);
    }

    void push(const uint8_t* rgba, int count, const RowSink& sink) override {
        const size_t rowBytes = static_cast<size_t>(band_.width) * 4;
        while (count > 0) {
            const int n = std::min(count, band_.height - filled_);
            std::memcpy(band_.pixel(0, filled_), rgba, n * rowBytes);
            filled_ += n, count -= n, rgba += n * rowBytes;
            if (filled_ == band_.height) run(sink);
        }
    }

    void finish(const RowSink& sink) override {
        if (filled_ > 0) run(sink);
    }

private:
    void run(const RowSink& sink) {
        Image result;
        if (filled_ == band_.height) {
            result = run_(band_, firstRow_);
        } else {
            const Image part(std::vector<uint8_t>(band_.data.begin(),
                                                  band_.data.begin() + static_cast<size_t>(filled_) * band_.width * 4),
                             band_.width, filled_);
            result = run_(part, firstRow_);
        }
        const int rows = filled_;
        filled_ = 0;
        firstRow_ += rows;
        sink(result.data.data(), rows);
    }

    Run run_;
    Image band_;
    int filled_ = 0;
    int firstRow_ = 0;
};

// process() over bands: adjustments and linear light on each band as it
// comes, the algorithm's row stream, and the blend of each result band with
// the adjusted rows it came from (held until then).
class PipelineRows final : public RowProcessor {
public:
    PipelineRows(const ProcessingParams& params, int width, int bandRows, RowSurvey* firstRead)
        : params_(params), width_(width), bandRows_(std::max(1, bandRows)) {
        if (std::optional<std::string> setting = wholePictureSetting(params_))
            throw std::invalid_argument(*setting + " needs the whole picture");
        const AlgorithmRecord* record = algorithmRegistry().find(params_.category, params_.algorithm);
        if (record->survey && !firstRead)
            throw std::invalid_argument(record->name + " reads the picture twice: its first read is missing");
        linear_ = params_.linear && record->matchesColours;
        tone_ = toneChanges(params_);
        blend_ = params_.blend / 100 < 1;
        lookup_ = std::make_unique<PaletteLookup>(params_.palette, MatchOptions{params_.match, linear_});
        options_ = makeAlgorithmOptions(params_.threshold, params_.lineScale);
        options_.paletteLookup = lookup_.get();
        if (record->survey) firstRead->finish(options_);
        algorithm_ = algorithmRows(*record, width_, params_.palette, options_, bandRows_);
        out_ = Image(width_, bandRows_);
    }

    void push(const uint8_t* rgba, int count, const RowSink& sink) override {
        if (count <= 0) return;
        const size_t bytes = static_cast<size_t>(count) * width_ * 4;
        Image band;
        const uint8_t* working = rgba;
        if (tone_) {
            band = applyAdjustments(Image(std::vector<uint8_t>(rgba, rgba + bytes), width_, count),
                                    {params_.contrast, params_.midtones, params_.highlights, params_.invert});
            working = band.data.data();
        }
        if (blend_) held_.insert(held_.end(), working, working + bytes);
        const auto collect = [&](const uint8_t* rows, int n) { take(rows, n, sink); };
        if (linear_) {
            const Image linear = toLinearLight(Image(std::vector<uint8_t>(working, working + bytes), width_, count));
            algorithm_->push(linear.data.data(), count, collect);
        } else {
            algorithm_->push(working, count, collect);
        }
    }

    void finish(const RowSink& sink) override {
        algorithm_->finish([&](const uint8_t* rows, int n) { take(rows, n, sink); });
        if (outRows_ > 0) flush(sink);
    }

private:
    // Result rows gather into bands of bandRows_.
    void take(const uint8_t* rows, int n, const RowSink& sink) {
        const size_t rowBytes = static_cast<size_t>(width_) * 4;
        while (n > 0) {
            const int k = std::min(n, bandRows_ - outRows_);
            std::memcpy(out_.pixel(0, outRows_), rows, k * rowBytes);
            outRows_ += k, n -= k, rows += k * rowBytes;
            if (outRows_ == bandRows_) flush(sink);
        }
    }

    void flush(const RowSink& sink) {
        const int rows = outRows_;
        outRows_ = 0;
        if (!blend_) {
            sink(out_.data.data(), rows);
            return;
        }
        const size_t bytes = static_cast<size_t>(rows) * width_ * 4;
        const Image working(std::vector<uint8_t>(held_.begin(), held_.begin() + bytes), width_, rows);
        held_.erase(held_.begin(), held_.begin() + bytes);
        PreparedImage prepared;
        prepared.source = &working;
        ProcessingParams blendOnly = params_;
        blendOnly.scale = 1;
        const Image result = finishDither(
            Image(std::vector<uint8_t>(out_.data.begin(), out_.data.begin() + bytes), width_, rows), prepared,
            blendOnly);
        sink(result.data.data(), rows);
    }

    ProcessingParams params_;
    int width_, bandRows_;
    bool linear_ = false, tone_ = false, blend_ = false;
    std::unique_ptr<PaletteLookup> lookup_;
    AlgorithmOptions options_;
    std::unique_ptr<RowProcessor> algorithm_;
    std::vector<uint8_t> held_;  // adjusted rows not yet blended
    Image out_;
    int outRows_ = 0;
};

// applyCustomDither's steps: linear light on each band, then the matrix's
// diffusion or the map's bands.
class CustomRows final : public RowProcessor {
public:
    CustomRows(const Palette& palette, const CustomDither& custom, MatchOptions match, int width, int bandRows)
        : palette_(palette), linear_(match.linear), width_(width) {
        if (!match.isDefault()) {
            lookup_ = std::make_unique<PaletteLookup>(palette_, match);
            options_.paletteLookup = lookup_.get();
        }
        if (const auto* m = std::get_if<CustomMatrixRecord>(&custom)) {
            // processCustomMatrix's checks, its kernel and its scan.
            const std::vector<DiffusionTap> kernel = kernelFromMatrix(m->matrix, m->originX, m->originY);
            for (const auto& t : kernel)
                if (!std::isfinite(t.weight)) throw std::invalid_argument("matrix weights must be finite");
            if (!kernel.empty() && (m->divisor == 0 || !std::isfinite(m->divisor)))
                throw std::invalid_argument("the matrix divisor must be a finite non-zero number");
            inner_ = errorDiffusionRows(width, palette_, kernel, m->divisor, options_.serpentine.value_or(true),
                                        options_.paletteLookup);
        } else {
            const ThresholdMapRecord map = std::get<ThresholdMapRecord>(custom);
            // A bad map says so now, as the whole picture's run would.
            DitherEngine().processCustomThreshold(Image(1, 1), palette_, map, options_);
            inner_ = std::make_unique<BandedAlgorithm>(
                [this, map](const Image& band, int) {
                    return DitherEngine().processCustomThreshold(band, palette_, map, options_);
                },
                width, bandRows, static_cast<int>(map.size()));
        }
    }

    void push(const uint8_t* rgba, int count, const RowSink& sink) override {
        if (!linear_) return inner_->push(rgba, count, sink);
        const size_t bytes = static_cast<size_t>(count) * width_ * 4;
        const Image linear = toLinearLight(Image(std::vector<uint8_t>(rgba, rgba + bytes), width_, count));
        inner_->push(linear.data.data(), count, sink);
    }
    void finish(const RowSink& sink) override { inner_->finish(sink); }

private:
    Palette palette_;
    bool linear_;
    int width_;
    std::unique_ptr<PaletteLookup> lookup_;
    AlgorithmOptions options_;
    std::unique_ptr<RowProcessor> inner_;
};

}  // namespace

std::unique_ptr<RowProcessor> customDitherRows(const Palette& palette, const CustomDither& custom, MatchOptions match,
                                               int width, int bandRows) {
    return std::make_unique<CustomRows>(palette, custom, match, width, bandRows);
}

std::span<const PipelineStepStreaming> pipelineStepStreaming() { return kSteps; }

std::optional<std::string> wholePictureSetting(const ProcessingParams& params) {
    const AlgorithmRecord* record = algorithmRegistry().find(params.category, params.algorithm);
    if (!record) return "the algorithm " + params.category + "/" + params.algorithm;
    for (const PipelineStepStreaming& step : kSteps)
        if (step.streaming == StreamKind::Whole && step.active(params)) return std::string(step.setting);
    if (record->streaming == StreamKind::Whole) return record->name;
    // A first read prepares the rows with the tone steps and linear light
    // only (pipelineSurvey).
    if (record->survey && (params.blur > 0 || params.smoothing / 100 > 0 || params.depth > 0 || params.scale > 1))
        return record->name;
    return std::nullopt;
}

std::unique_ptr<RowProcessor> pipelineRows(const ProcessingParams& params, int width, int bandRows,
                                           RowSurvey* firstRead) {
    return std::make_unique<PipelineRows>(params, width, bandRows, firstRead);
}

std::unique_ptr<RowProcessor> algorithmRows(const AlgorithmRecord& record, int width, const Palette& palette,
                                            const AlgorithmOptions& options, int bandRows) {
    switch (record.streaming) {
        case StreamKind::Rows: return record.rows(width, palette, options);
        case StreamKind::Bands:
            return std::make_unique<BandedAlgorithm>(
                [fn = record.fn, &palette, options](const Image& band, int firstRow) {
                    AlgorithmOptions at = options;
                    at.firstRow = options.firstRow + firstRow;
                    return fn(band, palette, at);
                },
                width, bandRows, record.periodFor(options));
        case StreamKind::Whole: break;
    }
    return nullptr;
}

}  // namespace halvex
