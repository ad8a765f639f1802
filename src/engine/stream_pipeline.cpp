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

// The radius each blur of prepareForDither runs with, as a step's reach.
std::optional<int> blurStep(double radius) {
    if (!blurStreams(radius)) return std::nullopt;
    return blurReach(radius);
}

double smoothingRadius(const ProcessingParams& p) { return p.smoothing / 100 * 8; }

// The conditions are prepareForDither's and finishDither's own.
constexpr PipelineStepStreaming kSteps[] = {
    {"Invert", StreamKind::Bands, [](const ProcessingParams& p) { return p.invert; }},
    {"Contrast", StreamKind::Bands, [](const ProcessingParams& p) { return p.contrast != 50; }},
    {"Midtones", StreamKind::Bands, [](const ProcessingParams& p) { return p.midtones != 50; }},
    {"Highlights", StreamKind::Bands, [](const ProcessingParams& p) { return p.highlights != 50; }},
    {"Blur", StreamKind::Rows, [](const ProcessingParams& p) { return p.blur > 0; },
     [](const ProcessingParams& p) { return blurStep(p.blur); }},
    {"Smoothing", StreamKind::Rows, [](const ProcessingParams& p) { return p.smoothing / 100 > 0; },
     [](const ProcessingParams& p) { return blurStep(smoothingRadius(p)); }},
    {"Depth", StreamKind::Rows, [](const ProcessingParams& p) { return p.depth > 0; },
     [](const ProcessingParams& p) { return blurStep(depthBlurRadius(p.depth)); }},
    {"Scale", StreamKind::Bands, [](const ProcessingParams& p) { return p.scale > 1; }},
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

// Depth over a row stream: each row waits for its blur to come out of the
// blur's own row stream, then is sharpened against it.
class DepthRows final : public RowProcessor {
public:
    DepthRows(int width, int height, double depth)
        : width_(width), depth_(depth), blur_(blurRows(width, height, depthBlurRadius(depth))) {}

    void push(const uint8_t* rgba, int count, const RowSink& sink) override {
        held_.insert(held_.end(), rgba, rgba + static_cast<size_t>(count) * width_ * 4);
        blur_->push(rgba, count, [&](const uint8_t* blurred, int n) { sharpen(blurred, n, sink); });
    }

    void finish(const RowSink& sink) override {
        blur_->finish([&](const uint8_t* blurred, int n) { sharpen(blurred, n, sink); });
    }

private:
    void sharpen(const uint8_t* blurred, int n, const RowSink& sink) {
        const size_t bytes = static_cast<size_t>(n) * width_ * 4;
        Image rows(std::vector<uint8_t>(held_.begin(), held_.begin() + bytes), width_, n);
        held_.erase(held_.begin(), held_.begin() + bytes);
        applyDepth(rows, Image(std::vector<uint8_t>(blurred, blurred + bytes), width_, n), depth_);
        sink(rows.data.data(), n);
    }

    int width_;
    double depth_;
    std::unique_ptr<RowProcessor> blur_;
    std::vector<uint8_t> held_;  // rows whose blur has not come out yet
};

// process() over bands: adjustments on each band as it comes, then blur,
// smoothing and depth, each a row stream of its own; the working rows this
// gives are sampled down for pixel scale, taken to linear light and through
// the algorithm's row stream. Its result rows are sampled up and blended
// with the working rows they came from (held until then).
class PipelineRows final : public RowProcessor {
public:
    PipelineRows(const ProcessingParams& params, int width, int height, int bandRows, RowSurvey* firstRead)
        : params_(params), width_(width), height_(height), bandRows_(std::max(1, bandRows)) {
        if (std::optional<std::string> setting = wholePictureSetting(params_))
            throw std::invalid_argument(*setting + " needs the whole picture");
        if (width_ < 1 || height_ < 1) throw std::invalid_argument("a row stream needs a picture of at least one pixel");
        const AlgorithmRecord* record = algorithmRegistry().find(params_.category, params_.algorithm);
        if (record->survey && !firstRead)
            throw std::invalid_argument(record->name + " reads the picture twice: its first read is missing");
        linear_ = params_.linear && record->matchesColours;
        tone_ = toneChanges(params_);
        blend_ = params_.blend / 100 < 1;
        if (params_.blur > 0) prepare_.push_back(blurRows(width_, height_, params_.blur));
        if (params_.smoothing / 100 > 0) prepare_.push_back(blurRows(width_, height_, smoothingRadius(params_)));
        if (params_.depth > 0) prepare_.push_back(std::make_unique<DepthRows>(width_, height_, params_.depth));
        scale_ = params_.scale > 1;
        int algorithmBand = bandRows_;
        if (scale_) {
            down_ = scaleSampling(width_, height_, params_.scale);
            up_ = nearestSampling(down_.width, down_.height, width_, height_);
            // Bands of the small picture that cover about bandRows rows of the picture.
            algorithmBand = static_cast<int>(std::max(1.0, std::ceil(bandRows_ / params_.scale)));
        }
        smallWidth_ = scale_ ? down_.width : width_;
        lookup_ = std::make_unique<PaletteLookup>(params_.palette, MatchOptions{params_.match, linear_});
        options_ = makeAlgorithmOptions(params_.threshold, params_.lineScale);
        options_.paletteLookup = lookup_.get();
        if (record->survey) firstRead->finish(options_);
        algorithm_ = algorithmRows(*record, smallWidth_, params_.palette, options_, algorithmBand);
        out_ = Image(width_, bandRows_);
    }

    void push(const uint8_t* rgba, int count, const RowSink& sink) override {
        if (count <= 0) return;
        if (count > height_ - in_) throw std::logic_error("the row stream got more rows than the picture has");
        in_ += count;
        const size_t bytes = static_cast<size_t>(count) * width_ * 4;
        if (!tone_) return prepare(0, rgba, count, sink);
        const Image band = applyAdjustments(Image(std::vector<uint8_t>(rgba, rgba + bytes), width_, count),
                                            {params_.contrast, params_.midtones, params_.highlights, params_.invert});
        prepare(0, band.data.data(), count, sink);
    }

    void finish(const RowSink& sink) override {
        if (in_ != height_)
            throw std::logic_error("the row stream ended after " + std::to_string(in_) + " of " +
                                   std::to_string(height_) + " rows");
        for (size_t i = 0; i < prepare_.size(); ++i)
            prepare_[i]->finish([&](const uint8_t* rows, int n) { prepare(i + 1, rows, n, sink); });
        algorithm_->finish([&](const uint8_t* rows, int n) { result(rows, n, sink); });
        drain(sink);
        if (outRows_ > 0) flush(sink);
    }

private:
    // Rows through the blurs from step `step` on, then on as working rows.
    void prepare(size_t step, const uint8_t* rows, int n, const RowSink& sink) {
        if (step == prepare_.size()) return working(rows, n, sink);
        prepare_[step]->push(rows, n, [&](const uint8_t* out, int m) { prepare(step + 1, out, m, sink); });
    }

    void working(const uint8_t* rows, int n, const RowSink& sink) {
        const size_t rowBytes = static_cast<size_t>(width_) * 4;
        if (blend_) held_.insert(held_.end(), rows, rows + n * rowBytes);
        const int first = workingRows_;
        workingRows_ += n;
        if (!scale_) {
            algorithmInput(rows, n, sink);
        } else {
            // The rows the small picture samples, as they pass.
            const size_t smallBytes = static_cast<size_t>(smallWidth_) * 4;
            small_.clear();
            int m = 0;
            for (; nextSmall_ < down_.height && down_.sourceRow(nextSmall_) < first + n; ++nextSmall_, ++m) {
                small_.resize((m + 1) * smallBytes);
                down_.sampleRow(rows + (down_.sourceRow(nextSmall_) - first) * rowBytes, small_.data() + m * smallBytes);
            }
            if (m > 0) algorithmInput(small_.data(), m, sink);
        }
        drain(sink);
    }

    void algorithmInput(const uint8_t* rows, int n, const RowSink& sink) {
        const auto collect = [&](const uint8_t* out, int m) { result(out, m, sink); };
        if (!linear_) return algorithm_->push(rows, n, collect);
        const size_t bytes = static_cast<size_t>(n) * smallWidth_ * 4;
        const Image linear = toLinearLight(Image(std::vector<uint8_t>(rows, rows + bytes), smallWidth_, n));
        algorithm_->push(linear.data.data(), n, collect);
    }

    void result(const uint8_t* rows, int n, const RowSink& sink) {
        results_.insert(results_.end(), rows, rows + static_cast<size_t>(n) * smallWidth_ * 4);
        resultsEnd_ += n;
        drain(sink);
    }

    // The result row a row of the picture takes.
    int resultRow(int y) const { return scale_ ? up_.sourceRow(y) : y; }

    // Result rows go out (sampled up to the picture's size) once the
    // algorithm has made them and, for the blend, their working rows are
    // in; they gather into bands of bandRows_.
    void drain(const RowSink& sink) {
        const size_t rowBytes = static_cast<size_t>(width_) * 4, resultBytes = static_cast<size_t>(smallWidth_) * 4;
        while (nextOut_ < height_) {
            const int k = resultRow(nextOut_);
            if (k >= resultsEnd_ || (blend_ && nextOut_ >= workingRows_)) break;
            const uint8_t* row = results_.data() + (k - resultsFirst_) * resultBytes;
            if (scale_)
                up_.sampleRow(row, out_.pixel(0, outRows_));
            else
                std::memcpy(out_.pixel(0, outRows_), row, rowBytes);
            ++nextOut_;
            if (++outRows_ == bandRows_) flush(sink);
        }
        // Result rows above the next one taken are done with.
        const int keep = std::min(resultsEnd_, nextOut_ < height_ ? resultRow(nextOut_) : resultsEnd_);
        if (keep > resultsFirst_) {
            results_.erase(results_.begin(), results_.begin() + (keep - resultsFirst_) * resultBytes);
            resultsFirst_ = keep;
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
    int width_, height_, bandRows_;
    bool linear_ = false, tone_ = false, blend_ = false, scale_ = false;
    std::vector<std::unique_ptr<RowProcessor>> prepare_;  // blur, smoothing, depth
    PointSampling down_, up_;
    int smallWidth_ = 0;
    std::unique_ptr<PaletteLookup> lookup_;
    AlgorithmOptions options_;
    std::unique_ptr<RowProcessor> algorithm_;
    int in_ = 0;           // rows pushed
    int workingRows_ = 0;  // rows out of the blurs
    int nextSmall_ = 0;    // the next row of the small picture
    std::vector<uint8_t> small_;
    std::vector<uint8_t> results_;  // the algorithm's rows resultsFirst_ .. resultsEnd_ - 1
    int resultsFirst_ = 0, resultsEnd_ = 0;
    std::vector<uint8_t> held_;  // working rows not yet blended
    Image out_;
    int outRows_ = 0, nextOut_ = 0;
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
        if (step.active(params) && (step.streaming == StreamKind::Whole || (step.reach && !step.reach(params))))
            return std::string(step.setting);
    if (record->streaming == StreamKind::Whole) return record->name;
    // A first read prepares the rows with the tone steps and linear light
    // only (pipelineSurvey).
    if (record->survey && (params.blur > 0 || params.smoothing / 100 > 0 || params.depth > 0 || params.scale > 1))
        return record->name;
    return std::nullopt;
}

std::unique_ptr<RowProcessor> pipelineRows(const ProcessingParams& params, int width, int height, int bandRows,
                                           RowSurvey* firstRead) {
    return std::make_unique<PipelineRows>(params, width, height, bandRows, firstRead);
}

int pipelineHeldRows(const ProcessingParams& p, int bandRows) {
    const AlgorithmRecord* record = algorithmRegistry().find(p.category, p.algorithm);
    if (!record || wholePictureSetting(p)) return 0;
    int rows = 0;
    // Each blur hands its results on in a band of its own.
    if (p.blur > 0) rows += blurHeldRows(p.blur) + bandRows;
    if (p.smoothing / 100 > 0) rows += blurHeldRows(smoothingRadius(p)) + bandRows;
    if (p.depth > 0) {
        const double radius = depthBlurRadius(p.depth);
        rows += blurHeldRows(radius) + blurReach(radius) + 2 * bandRows;
    }
    if (p.scale > 1 && p.blend / 100 < 1) {
        const int period = record->streaming == StreamKind::Bands
                               ? record->periodFor(makeAlgorithmOptions(p.threshold, p.lineScale))
                               : 1;
        const int smallBand = std::max(static_cast<int>(std::ceil(bandRows / p.scale)), period);
        // Never more than the picture's rows: a bound that fits an int.
        rows += static_cast<int>(std::min(std::ceil((smallBand + 1) * p.scale), double{1 << 24}));
    }
    return rows;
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
