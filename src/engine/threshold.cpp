// Threshold quantisation members.
#include "engine/threshold.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/families.h"
#include "engine/options.h"
#include "engine/pixel_kernels.h"
#include "engine/registry.h"
#include "engine/threshold_simd.h"

namespace halvex {
namespace {

// Adaptive: 15 × 15 window (half-width floor(15 / 2)) and bias.
constexpr int kAdaptiveWindow = 15;
constexpr int kAdaptiveHalf = kAdaptiveWindow / 2;
constexpr double kAdaptiveBias = 5;
// Multi-level: levels per channel, giving the step 255 / 3 = 85.
constexpr int kLevels = 4;
// Otsu: the level kept when no split has positive variance.
constexpr int kOtsuDefault = 128;

Image simple(const Image& image, const PaletteLookup& lookup) {
    // Small palettes: the vector row with zero offsets (round(c + 0) = c).
    if (kernels::VectorPalette(lookup).usable())
        return kernels::biasAndQuantise(image, lookup, [](int, int width, double* t) { std::fill(t, t + width, 0.0); });
    Image out = image;
    const Color* colours = lookup.palette().data();
    const size_t rowBytes = static_cast<size_t>(image.width) * 4;
    parallelRows(image.height, kernels::kMinRowsPerTask, [&](int y0, int y1) {
        withWholeMatcher(lookup, [&](auto& match) {
            uint8_t* px = out.pixel(0, y0);
            uint8_t* end = px + static_cast<size_t>(y1 - y0) * rowBytes;
            for (; px != end; px += 4) kernels::writeRgb(px, colours[match(px[0], px[1], px[2])]);
        });
    });
    return out;
}

// Each summed-area entry depends on its upper and left neighbours, so the
// table is built serially along each row; entry x of a row needs entries x
// and x + 1 of the row above only, so kGroupRows rows are built side by side
// (one chain of dependent additions per row instead of one for all; the
// entries are the same whatever rows go together). A row of output needs
// table rows y − 7 and y + 8 only, so the table lives in a ring of rows and
// each output row is written as soon as its lower table row exists; the
// luminance rows share the ring. The rows come one at a time, so the whole
// picture and a row stream run the same scan.
class AdaptiveScan {
public:
    static constexpr int kGroupRows = 4;
    static constexpr int kRingRows = 2 * kAdaptiveHalf + 2 + kGroupRows;
    // The result's row y, holding the picture's row y: its R, G, B are
    // written once its window is complete, then done(y) is called.
    using RowFn = std::function<uint8_t*(int y)>;
    using DoneFn = std::function<void(int y)>;

    AdaptiveScan(int width, const kernels::DarkLight& colours, RowFn row, DoneFn done)
        : w_(width),
          stride_(static_cast<size_t>(width) + 1),
          ring_(stride_ * kRingRows, 0.0),  // table row k at (k mod kRingRows) × stride; row 0 zero
          lumRing_(static_cast<size_t>(std::max(width, 1)) * kRingRows),
          dark_(kernels::packedRgb(colours.dark)),
          light_(kernels::packedRgb(colours.light)),
          row_(std::move(row)),
          done_(std::move(done)) {}

    // The picture's next row.
    void add(const uint8_t* rgba) {
        float* l = lumRow(added_);
        for (int x = 0; x < w_; ++x, rgba += 4) l[x] = storeF32(luminance(rgba[0], rgba[1], rgba[2]));
        ++added_;
        if (added_ - built_ == kGroupRows) build(kGroupRows, std::numeric_limits<int>::max());
    }

    // After the last row: the rows still waiting for their window.
    void finish() { build(added_ - built_, added_); }

private:
    // Table rows for the `count` rows added since the last build, then every
    // row whose window is complete (`height`: the picture's, once known).
    void build(int count, int height) {
        const int k = built_ + 1;  // table rows k .. k + count − 1
        double* rows[kGroupRows];
        const double* above[kGroupRows];
        const float* lum[kGroupRows];
        for (int j = 0; j < count; ++j) {
            rows[j] = tableRow(k + j);
            above[j] = tableRow(k + j - 1);
            lum[j] = lumRow(k - 1 + j);
            rows[j][0] = 0;
        }
        if (count == kGroupRows) {
            for (int x = 0; x < w_; ++x)
                for (int j = 0; j < kGroupRows; ++j)
                    rows[j][x + 1] = static_cast<double>(lum[j][x]) + above[j][x + 1] + rows[j][x] - above[j][x];
        } else {
            for (int j = 0; j < count; ++j)
                for (int x = 0; x < w_; ++x)
                    rows[j][x + 1] = static_cast<double>(lum[j][x]) + above[j][x + 1] + rows[j][x] - above[j][x];
        }
        built_ += count;  // the last table row now present
        for (; next_ < height && std::min(height, next_ + kAdaptiveHalf + 1) <= built_; ++next_) emit(next_, height);
    }

    void emit(int y, int height) {
        const int ya = std::max(0, y - kAdaptiveHalf), yb = std::min(height - 1, y + kAdaptiveHalf);
        const double* top = tableRow(ya);
        const double* bottom = tableRow(yb + 1);
        const float* lum = lumRow(y);
        const int rows = yb - ya + 1;
        uint8_t* px = row_(y);
        auto pixel = [&](int x, int xa, int xb) {
            const double area = static_cast<double>((xb - xa + 1) * rows);
            const double sum = bottom[xb + 1] - top[xb + 1] - bottom[xa] + top[xa];
            const double mean = sum / area;
            const uint32_t word = lum[x] > mean - kAdaptiveBias ? light_ : dark_;
            uint8_t* p = px + 4 * static_cast<size_t>(x);
            uint32_t was;
            std::memcpy(&was, p, 4);
            was = (was & 0xFF000000u) | word;
            std::memcpy(p, &was, 4);
        };
        const int w = w_;
        const int innerBegin = std::min(w, kAdaptiveHalf), innerEnd = std::max(innerBegin, w - kAdaptiveHalf);
        for (int x = 0; x < innerBegin; ++x) pixel(x, 0, std::min(w - 1, x + kAdaptiveHalf));
        for (int x = innerBegin; x < innerEnd; ++x) pixel(x, x - kAdaptiveHalf, x + kAdaptiveHalf);
        for (int x = innerEnd; x < w; ++x) pixel(x, std::max(0, x - kAdaptiveHalf), w - 1);
        done_(y);
    }

    double* tableRow(int k) { return ring_.data() + static_cast<size_t>(k % kRingRows) * stride_; }
    float* lumRow(int y) { return lumRing_.data() + static_cast<size_t>(y % kRingRows) * w_; }

    int w_;
    size_t stride_;
    std::vector<double> ring_;
    std::vector<float> lumRing_;
    uint32_t dark_, light_;
    RowFn row_;
    DoneFn done_;
    int added_ = 0, built_ = 0, next_ = 0;  // rows added, table rows built past row 0, next output row
};

Image adaptive(const Image& image, const kernels::DarkLight& colours) {
    Image out = image;
    AdaptiveScan scan(image.width, colours, [&](int y) { return out.pixel(0, y); }, [](int) {});
    for (int y = 0; y < image.height; ++y) scan.add(image.pixel(0, y));
    scan.finish();
    return out;
}

// The adaptive threshold as a row stream: the picture's rows held in a ring
// until their window is complete, 8 rows later.
class AdaptiveRows final : public RowProcessor {
public:
    AdaptiveRows(int width, const kernels::DarkLight& colours)
        : rowBytes_(static_cast<size_t>(width) * 4),
          held_(rowBytes_ * AdaptiveScan::kRingRows),
          scan_(width, colours, [this](int y) { return heldRow(y); },
                [this](int y) { (*sink_)(heldRow(y), 1); }) {}

    void push(const uint8_t* rgba, int count, const RowSink& sink) override {
        sink_ = &sink;
        for (int i = 0; i < count; ++i, rgba += rowBytes_) {
            std::memcpy(heldRow(rows_), rgba, rowBytes_);
            scan_.add(heldRow(rows_++));
        }
    }

    void finish(const RowSink& sink) override {
        sink_ = &sink;
        scan_.finish();
    }

private:
    uint8_t* heldRow(int y) { return held_.data() + static_cast<size_t>(y % AdaptiveScan::kRingRows) * rowBytes_; }

    size_t rowBytes_;
    std::vector<uint8_t> held_;
    AdaptiveScan scan_;
    const RowSink* sink_ = nullptr;
    int rows_ = 0;
};

std::unique_ptr<RowProcessor> adaptiveRows(int width, const Palette& palette, const AlgorithmOptions&) {
    kernels::requireInput("adaptive", Image(), palette);
    return std::make_unique<AdaptiveRows>(width, kernels::darkLightPair(palette));
}

Image multiLevel(const Image& image, const PaletteLookup& lookup) {
    constexpr double step = 255.0 / (kLevels - 1);
    // Each channel snaps to one of four levels, so 64 queries cover every pixel.
    std::array<uint8_t, 256> levelOf;
    for (int c = 0; c < 256; ++c) levelOf[c] = static_cast<uint8_t>(roundHalfUp(c / step));
    std::array<Color, kLevels * kLevels * kLevels> answer;
    for (int r = 0; r < kLevels; ++r)
        for (int g = 0; g < kLevels; ++g)
            for (int b = 0; b < kLevels; ++b)
                answer[(r * kLevels + g) * kLevels + b] =
                    lookup(roundHalfUp(r * step), roundHalfUp(g * step), roundHalfUp(b * step));
    Image out = image;
    const size_t rowBytes = static_cast<size_t>(image.width) * 4;
    parallelRows(image.height, kernels::kMinRowsPerTask, [&](int y0, int y1) {
        uint8_t* px = out.pixel(0, y0);
        uint8_t* end = px + static_cast<size_t>(y1 - y0) * rowBytes;
        for (; px != end; px += 4)
            kernels::writeRgb(px, answer[(levelOf[px[0]] * kLevels + levelOf[px[1]]) * kLevels + levelOf[px[2]]]);
    });
    return out;
}

// Rounded luminance of every pixel into `levels`; returns the histogram.
std::array<uint64_t, 256> luminanceLevels(const Image& image, std::vector<uint8_t>& levels) {
    levels.resize(image.pixelCount());
    std::array<uint64_t, 256> histogram{};
    std::mutex merge;
    const int w = image.width;
    parallelRows(image.height, kernels::kMinRowsPerTask, [&](int y0, int y1) {
        // Four part-histograms, so that runs of one level do not wait on one counter.
        std::array<std::array<uint64_t, 256>, 4> parts{};
        for (int y = y0; y < y1; ++y) {
            uint8_t* q = levels.data() + static_cast<size_t>(y) * w;
            kernels::lumaLevelsRow(image.pixel(0, y), q, w);
            int x = 0;
            for (; x + 4 <= w; x += 4)
                ++parts[0][q[x]], ++parts[1][q[x + 1]], ++parts[2][q[x + 2]], ++parts[3][q[x + 3]];
            for (; x < w; ++x) ++parts[0][q[x]];
        }
        std::array<uint64_t, 256> local{};
        for (const auto& part : parts)
            for (int i = 0; i < 256; ++i) local[i] += part[i];
        // Whole-number counts: the merge order cannot change the totals.
        const std::lock_guard lock(merge);
        for (int i = 0; i < 256; ++i) histogram[i] += local[i];
    });
    return histogram;
}

int otsuFromHistogram(const std::array<uint64_t, 256>& counts, size_t pixelCount) {
    if (pixelCount == 0) return kOtsuDefault;
    const double n = static_cast<double>(pixelCount);
    std::array<double, 256> h;
    for (int i = 0; i < 256; ++i) h[i] = static_cast<double>(counts[i]) / n;
    double muT = 0;
    for (int i = 0; i < 256; ++i) muT += i * h[i];
    int best = kOtsuDefault;
    double maxVar = 0, w0 = 0, s0 = 0;
    for (int t = 0; t < 256; ++t) {
        w0 += h[t];
        if (w0 == 0) continue;
        const double w1 = 1 - w0;
        if (w1 == 0) break;
        s0 += t * h[t];
        const double mu0 = s0 / w0, mu1 = (muT - s0) / w1;
        const double var = w0 * w1 * (mu0 - mu1) * (mu0 - mu1);
        if (var > maxVar) maxVar = var, best = t;
    }
    return best;
}

// With `level`, the one of the whole picture the image is a band of (from a
// first read of its rows), instead of the image's own.
Image otsu(const Image& image, const kernels::DarkLight& colours, std::optional<int> level = std::nullopt) {
    std::vector<uint8_t> levels;
    const std::array<uint64_t, 256> histogram = luminanceLevels(image, levels);
    const int best = level ? *level : otsuFromHistogram(histogram, image.pixelCount());
    Image out = image;
    const int w = image.width;
    parallelRows(image.height, kernels::kMinRowsPerTask, [&](int y0, int y1) {
        const uint32_t dark = kernels::packedRgb(colours.dark), light = kernels::packedRgb(colours.light);
        for (int y = y0; y < y1; ++y)
            kernels::levelSelectRow(levels.data() + static_cast<size_t>(y) * w, out.pixel(0, y), w, best, dark, light);
    });
    return out;
}

// Otsu's first read: the histogram of the rounded luminance of every row,
// whole-number counts that do not depend on how the rows come.
class OtsuSurvey final : public RowSurvey {
public:
    explicit OtsuSurvey(int width) : width_(width), levels_(static_cast<size_t>(std::max(width, 0))) {}

    void push(const uint8_t* rgba, int count) override {
        for (int y = 0; y < count; ++y, rgba += static_cast<size_t>(width_) * 4) {
            kernels::lumaLevelsRow(rgba, levels_.data(), width_);
            for (const uint8_t q : levels_) ++histogram_[q];
        }
        pixels_ += static_cast<size_t>(count) * levels_.size();
    }

    void finish(AlgorithmOptions& options) override { options.otsuLevel = otsuFromHistogram(histogram_, pixels_); }

private:
    int width_;
    std::vector<uint8_t> levels_;
    std::array<uint64_t, 256> histogram_{};
    size_t pixels_ = 0;
};

std::unique_ptr<RowSurvey> otsuSurvey(int width) { return std::make_unique<OtsuSurvey>(width); }

struct Member {
    const char* id;
    const char* name;
    const char* description;
    ThresholdMethod method;
    GpuVersion gpu;
    // Adaptive's window reaches 7 rows ahead: a row stream 8 rows behind its
    // input; Otsu reads the picture twice, for its level first.
    StreamKind streaming;
    RowSurveyFactory survey = nullptr;
    RowProcessorFactory rows = nullptr;
};

// In registry order; indexed by ThresholdMethod.
constexpr Member kMembers[] = {
    {"simple", "Simple Threshold", "Binary threshold. Pixels above threshold become white, below become black.",
     ThresholdMethod::Simple, gpuPass("threshold-simple"), StreamKind::Bands},
    {"adaptive", "Adaptive Threshold", "Local adaptive threshold. Threshold varies based on local neighborhood.",
     ThresholdMethod::Adaptive, {}, StreamKind::Rows, nullptr, adaptiveRows},
    {"multi-level", "Multi-Level Threshold", "Threshold with multiple levels, creating a posterization effect.",
     ThresholdMethod::MultiLevel, gpuPass("threshold-multi"), StreamKind::Bands},
    {"otsu", "Otsu Threshold",
     "Automatic threshold using Otsu method. Finds optimal threshold by maximizing inter-class variance.",
     ThresholdMethod::Otsu, {}, StreamKind::Bands, otsuSurvey},
};

constexpr bool membersFollowMethodOrder() {
    for (size_t i = 0; i < std::size(kMembers); ++i)
        if (static_cast<size_t>(kMembers[i].method) != i) return false;
    return true;
}
static_assert(membersFollowMethodOrder(), "kMembers is indexed by ThresholdMethod");

template <ThresholdMethod method>
Image runMember(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    return thresholdQuantise(image, palette, method, options.paletteLookup);
}

// A band of a picture read twice thresholds at the whole picture's level.
Image runOtsu(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    kernels::requireInput(kMembers[static_cast<int>(ThresholdMethod::Otsu)].id, image, palette);
    return otsu(image, kernels::darkLightPair(palette), options.otsuLevel);
}

constexpr AlgorithmFn kRegistered[] = {runMember<ThresholdMethod::Simple>, runMember<ThresholdMethod::Adaptive>,
                                       runMember<ThresholdMethod::MultiLevel>, runOtsu};

}  // namespace

Image thresholdQuantise(const Image& image, const Palette& palette, ThresholdMethod method,
                        const PaletteLookup* lookup) {
    kernels::requireInput(kMembers[static_cast<int>(method)].id, image, palette);
    switch (method) {
        case ThresholdMethod::Simple: return simple(image, *LookupRef(lookup, palette));
        case ThresholdMethod::Adaptive: return adaptive(image, kernels::darkLightPair(palette));
        case ThresholdMethod::MultiLevel: return multiLevel(image, *LookupRef(lookup, palette));
        case ThresholdMethod::Otsu: return otsu(image, kernels::darkLightPair(palette));
    }
    return image;
}

int otsuLevel(const Image& image) {
    if (image.width < 0 || image.height < 0 || image.data.size() != image.pixelCount() * 4)
        throw std::invalid_argument("otsu: image buffer does not match its size");
    std::vector<uint8_t> levels;
    return otsuFromHistogram(luminanceLevels(image, levels), image.pixelCount());
}

void registerThreshold(AlgorithmRegistry& r) {
    for (size_t i = 0; i < std::size(kMembers); ++i) {
        const Member& m = kMembers[i];
        r.add("threshold",
              {.id = m.id,
               .name = m.name,
               .description = m.description,
               .fn = kRegistered[i],
               .gpu = m.gpu,
               .streaming = m.streaming,
               .rows = m.rows,
               .survey = m.survey});
    }
}

}  // namespace halvex
