// Tone adjustments, the three-pass box blur and the point-sampled resizes.
#include "engine/tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <hwy/aligned_allocator.h>

#include "common/parallel.h"
#include "engine/numeric.h"
#include "engine/tone_simd.h"

namespace halvex {
namespace {

constexpr int kMinRowsPerTask = 64;
// From this size on, the highlights step reads its amounts from a table of
// every luminance key (about half a millisecond to build).
constexpr size_t kStepTablePixels = size_t{1} << 16;

// round(S / n) for odd n as a table over every possible window sum: a half
// never occurs, so the integer form (2S + n) / (2n) is exact.
std::vector<uint8_t> meanTable(int n) {
    std::vector<uint8_t> t(static_cast<size_t>(255) * n + 1);
    for (int s = 0; s < static_cast<int>(t.size()); ++s) t[s] = static_cast<uint8_t>((2 * s + n) / (2 * n));
    return t;
}

// Sample position within [0, n) for a window position j: mirrored at the first
// sample (which is not repeated), extended by the last one.
inline int edgeIndex(int j, int n) {
    if (j < 0) return std::min(-j, n - 1);
    if (j > n - 1) return n - 1;
    return j;
}

// Horizontal pass for wide windows: each row is first laid out with its edge
// samples, so the sliding window runs without bounds checks.
void slideRows(const Image& src, Image& dst, int R, const std::vector<uint8_t>& mean) {
    const int w = src.width;
    const uint8_t* div = mean.data();
    parallelRows(src.height, kMinRowsPerTask, [&](int y0, int y1) {
        // padded[k] holds the sample at window position k - R - 1.
        std::vector<uint8_t> padded(static_cast<size_t>(w + 2 * R + 2) * 3);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* in = src.pixel(0, y);
            uint8_t* out = dst.pixel(0, y);
            for (int k = 0; k < w + 2 * R + 2; ++k) {
                const uint8_t* p = in + edgeIndex(k - R - 1, w) * 4;
                padded[k * 3] = p[0], padded[k * 3 + 1] = p[1], padded[k * 3 + 2] = p[2];
            }
            int s0 = 0, s1 = 0, s2 = 0;
            for (int k = 1; k <= 2 * R + 1; ++k) s0 += padded[k * 3], s1 += padded[k * 3 + 1], s2 += padded[k * 3 + 2];
            const uint8_t* rem = padded.data() + 3;                  // position x - R
            const uint8_t* add = padded.data() + (2 * R + 2) * 3;    // position x + R + 1
            for (int x = 0; x < w; ++x) {
                uint8_t* o = out + x * 4;
                o[0] = div[s0], o[1] = div[s1], o[2] = div[s2], o[3] = in[x * 4 + 3];
                s0 += add[0] - rem[0], s1 += add[1] - rem[1], s2 += add[2] - rem[2];
                add += 3, rem += 3;
            }
        }
    });
}

// One row of a horizontal step for a narrow window: every window summed
// afresh in vector lanes, 2R + 1 loads per sample, which beats a serial
// running sum. The middle of the row is read in place; the R pixels at each
// end read a short copy laid out with the edge samples.
void sumRow(const uint8_t* in, uint8_t* out, int w, int R, const toneKernels::WindowMean& mean,
            std::vector<uint8_t>& padded) {
    // Pixel k of the copy holds window position first + k.
    auto layOut = [&](int first, int count) {
        padded.resize(static_cast<size_t>(count) * 4);
        for (int k = 0; k < count; ++k)
            std::memcpy(&padded[static_cast<size_t>(k) * 4], in + edgeIndex(first + k, w) * 4, 4);
    };
    if (w < 2 * R) {
        layOut(-R, w + 2 * R);
        toneKernels::boxRow(padded.data(), in, out, static_cast<size_t>(w) * 4, R, mean);
        return;
    }
    const size_t edgeBytes = static_cast<size_t>(R) * 4;
    toneKernels::boxRow(in, in + edgeBytes, out + edgeBytes, static_cast<size_t>(w - 2 * R) * 4, R, mean);
    layOut(-R, 3 * R);
    toneKernels::boxRow(padded.data(), in, out, edgeBytes, R, mean);
    layOut(w - 2 * R, 3 * R);
    toneKernels::boxRow(padded.data(), in + (w - R) * 4, out + (w - R) * 4, edgeBytes, R, mean);
}

// A whole box step (rows, then columns) for a narrow window in one sweep down
// each band of rows: the horizontal results of the 2R + 2 rows the column
// window needs live in a small ring, so the step reads its input once and
// writes its output once. A band starts by summing the rows above it again.
void boxStepNarrow(const Image& src, Image& dst, int R, const toneKernels::WindowMean& mean) {
    const int w = src.width, h = src.height;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    const int ringRows = 2 * R + 2;
    parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
        std::vector<uint8_t> ring(rowBytes * ringRows), padded;
        std::vector<uint16_t> sum(rowBytes, 0);
        // The horizontal result at window position j (rows mirrored at the
        // top, the last repeated), in the ring slot of j.
        auto horizontal = [&](int j) {
            uint8_t* row = ring.data() + rowBytes * static_cast<size_t>((j - (y0 - R)) % ringRows);
            sumRow(src.pixel(0, edgeIndex(j, h)), row, w, R, mean, padded);
            return row;
        };
        for (int j = y0 - R; j <= y0 + R; ++j) toneKernels::addToSums(sum.data(), horizontal(j), rowBytes);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* add = horizontal(y + R + 1);
            const uint8_t* rem = ring.data() + rowBytes * static_cast<size_t>((y - R - (y0 - R)) % ringRows);
            // Alpha is carried from the input row, as each half-step does.
            toneKernels::boxColumnStep(sum.data(), src.pixel(0, y), dst.pixel(0, y), add, rem, rowBytes, mean);
        }
    });
}

constexpr int kMaxBlurRadius = 1000;

// Vertical pass with one running sum per column, walking down the rows so
// that memory is read in order. Bands of columns run in parallel. Windows of
// up to kMaxShortWindow samples keep their sums in 16 bits, in vector lanes.
void boxBlurColumns(const Image& src, Image& dst, int R) {
    const int w = src.width, h = src.height;
    const int windowSize = 2 * R + 1;
    if (const auto mean = toneKernels::windowMean(windowSize)) {
        parallelRows(w, 64, [&](int x0, int x1) {
            const size_t n = static_cast<size_t>(x1 - x0) * 4;  // channel values in this band, alpha included
            std::vector<uint16_t> sum(n, 0);
            for (int j = -R; j <= R; ++j) toneKernels::addToSums(sum.data(), src.pixel(x0, edgeIndex(j, h)), n);
            for (int y = 0; y < h; ++y)
                toneKernels::boxColumnStep(sum.data(), src.pixel(x0, y), dst.pixel(x0, y),
                                           src.pixel(x0, edgeIndex(y + R + 1, h)), src.pixel(x0, edgeIndex(y - R, h)),
                                           n, *mean);
        });
        return;
    }
    const std::vector<uint8_t> mean = meanTable(windowSize);
    const uint8_t* div = mean.data();
    parallelRows(w, 64, [&](int x0, int x1) {
        const int n = (x1 - x0) * 4;
        std::vector<int32_t> sum(n, 0);
        for (int j = -R; j <= R; ++j) {
            const uint8_t* row = src.pixel(x0, edgeIndex(j, h));
            for (int i = 0; i < n; ++i) sum[i] += row[i];
        }
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = src.pixel(x0, y);
            uint8_t* out = dst.pixel(x0, y);
            for (int i = 0; i < n; i += 4) {
                out[i] = div[sum[i]], out[i + 1] = div[sum[i + 1]], out[i + 2] = div[sum[i + 2]];
                out[i + 3] = in[i + 3];  // alpha is carried, not blurred
            }
            const uint8_t* add = src.pixel(x0, edgeIndex(y + R + 1, h));
            const uint8_t* rem = src.pixel(x0, edgeIndex(y - R, h));
            for (int i = 0; i < n; ++i) sum[i] += add[i] - rem[i];
        }
    });
}

}  // namespace

AdjustmentLUT buildAdjustmentLUT(const AdjustmentSettings& s) {
    const double c = s.contrast, m = s.midtones;
    const bool useContrast = c != 50;
    const bool useMidtones = m != 50;
    const double f = std::tan(((c / 100) * 0.98 + 0.01) * std::numbers::pi / 2);
    double g = 1;
    if (m < 50)
        g = 1 + (50 - m) / 50 * 2;
    else if (m > 50)
        g = 1 / (1 + (m - 50) / 50 * 2);
    AdjustmentLUT lut{};
    for (int v = 0; v < 256; ++v) {
        double val = v / 255.0;
        if (useContrast) val = (val - 0.5) * f + 0.5;
        if (useMidtones) val = std::pow(clampValue(val, 0, 1), g);
        lut[v] = static_cast<uint8_t>(clampValue(roundHalfUp(val * 255), 0, 255));
    }
    return lut;
}

Image applyAdjustments(const Image& src, const AdjustmentSettings& s) {
    const bool useTable = s.contrast != 50 || s.midtones != 50;
    const bool useHighlights = s.highlights != 50;
    if (!s.invert && !useTable && !useHighlights) return src;

    // Invert and the table fold into one lookup per channel.
    std::array<int32_t, 256> lut;
    const AdjustmentLUT table = buildAdjustmentLUT(s);
    for (int v = 0; v < 256; ++v) {
        const int inverted = s.invert ? 255 - v : v;
        lut[v] = useTable ? table[inverted] : inverted;
    }
    toneKernels::HighlightsRule highlights{useHighlights, (s.highlights - 50) / 50};
    std::vector<uint8_t> steps;
    if (useHighlights && src.pixelCount() >= kStepTablePixels) {
        steps = toneKernels::highlightSteps(highlights.shift);
        highlights.steps = steps.empty() ? nullptr : steps.data();
    }
    // Written straight from the input into the new buffer.
    Image out(src.width, src.height);
    parallelRows(out.height, kMinRowsPerTask, [&](int y0, int y1) {
        toneKernels::adjustPixels(src.pixel(0, y0), out.pixel(0, y0), static_cast<size_t>(y1 - y0) * out.width,
                                  lut.data(), highlights);
    });
    return out;
}

namespace {

// The rows of a picture a chain of streamed box steps reads, by row number:
// a whole picture (as many slots as rows), or a ring whose slots hold a
// window of rows that moves down (row y in slot y mod slots).
struct RowWindow {
    const uint8_t* data;
    size_t rowBytes;
    int slots;
    int width, height;
    const uint8_t* row(int y) const { return data + rowBytes * static_cast<size_t>(y % slots); }
};

RowWindow wholeWindow(const Image& src) {
    return {src.data.data(), static_cast<size_t>(src.width) * 4, std::max(1, src.height), src.width, src.height};
}

// One narrow box step of a chain that streams rows. It pulls the rows of its
// input in order (from the step before it, or straight from the picture),
// keeps their horizontal results in a ring of 2R + 2 rows keyed by row, which
// holds every row its column window needs (the mirrored rows at the top
// included), and hands out its own rows in order from `first`. Its row y
// reads picture rows y .. y + R + 1 at most (the last row of the picture
// stands in for those below it).
class StreamedBoxStep {
public:
    StreamedBoxStep(const RowWindow& src, StreamedBoxStep* before, int R, const toneKernels::WindowMean& mean,
                    int first)
        : src_(src), before_(before), R_(R), mean_(mean), rowBytes_(src.rowBytes),
          ring_(hwy::AllocateAligned<uint8_t>(rowBytes_ * (2 * R + 2))),
          fromBefore_(hwy::AllocateAligned<uint8_t>(rowBytes_)), sum_(hwy::AllocateAligned<uint16_t>(rowBytes_)),
          next_(first), taken_(firstInput(first, R)) {
        std::fill_n(sum_.get(), rowBytes_, uint16_t{0});
    }

    // The first row this step needs from the one before it.
    static int firstInput(int first, int R) { return std::max(0, first - R); }

    // Writes the step's next row into out.
    void next(uint8_t* out) {
        const int y = next_++, h = src_.height;
        take(std::min(y + R_ + 1, h - 1));
        if (!started_)
            for (int j = y - R_; j <= y + R_; ++j) toneKernels::addToSums(sum_.get(), slot(edgeIndex(j, h)), rowBytes_);
        // Alpha is carried from the picture, as every step carries it.
        started_ = true;
        toneKernels::boxColumnStep(sum_.get(), src_.row(y), out, slot(edgeIndex(y + R_ + 1, h)),
                                   slot(edgeIndex(y - R_, h)), rowBytes_, mean_);
    }

private:
    uint8_t* slot(int row) { return ring_.get() + rowBytes_ * static_cast<size_t>(row % (2 * R_ + 2)); }

    // Takes the input rows up to `last` through the horizontal step.
    void take(int last) {
        for (; taken_ <= last; ++taken_) {
            const uint8_t* in = src_.row(taken_);
            if (before_) {
                before_->next(fromBefore_.get());
                in = fromBefore_.get();
            }
            sumRow(in, slot(taken_), src_.width, R_, mean_, padded_);
        }
    }

    RowWindow src_;
    StreamedBoxStep* before_;
    int R_;
    toneKernels::WindowMean mean_;
    size_t rowBytes_;
    // Rows start on vector boundaries: no load or store splits a cache line.
    hwy::AlignedFreeUniquePtr<uint8_t[]> ring_, fromBefore_;
    hwy::AlignedFreeUniquePtr<uint16_t[]> sum_;
    std::vector<uint8_t> padded_;
    int next_, taken_;
    bool started_ = false;
};

// The three steps' half-widths for a blur radius, and their means when the
// windows are narrow.
struct BlurSteps {
    int halfWidths[3];
    std::optional<toneKernels::WindowMean> means[3];
    bool narrow() const { return means[0] && means[1] && means[2]; }
    // The picture rows below a result row that the streamed steps read.
    int reach() const { return halfWidths[0] + halfWidths[1] + halfWidths[2] + 3; }
};

BlurSteps blurSteps(double radius) {
    BlurSteps steps;
    const int r = static_cast<int>(std::max(1.0, roundHalfUp(radius)));
    for (int pass = 0; pass < 3; ++pass) {
        const int R = static_cast<int>(std::max(1.0, roundHalfUp(pass == 0 ? r / 3.0 + 1 : r / 3.0)));
        steps.halfWidths[pass] = R;
        if (R <= toneKernels::kMaxDirectHalfWidth) steps.means[pass] = toneKernels::windowMean(2 * R + 1);
    }
    return steps;
}

// The three narrow steps chained, handing out result rows in order from
// `first`.
class StreamedBlur {
public:
    StreamedBlur(const RowWindow& src, const BlurSteps& steps, int first)
        : step0_(src, nullptr, steps.halfWidths[0], *steps.means[0],
                 StreamedBoxStep::firstInput(StreamedBoxStep::firstInput(first, steps.halfWidths[2]),
                                             steps.halfWidths[1])),
          step1_(src, &step0_, steps.halfWidths[1], *steps.means[1],
                 StreamedBoxStep::firstInput(first, steps.halfWidths[2])),
          step2_(src, &step1_, steps.halfWidths[2], *steps.means[2], first) {}

    void next(uint8_t* out) { step2_.next(out); }

private:
    StreamedBoxStep step0_, step1_, step2_;
};

// Three narrow box steps streamed in one sweep down each band of rows: the
// picture is read once and the result written once, with no buffer between
// the steps. A band starts by working out the rows above it again.
void blurStreamed(const Image& src, Image& out, const BlurSteps& steps) {
    const RowWindow window = wholeWindow(src);
    parallelRows(src.height, kMinRowsPerTask, [&](int y0, int y1) {
        StreamedBlur blur(window, steps, y0);
        for (int y = y0; y < y1; ++y) blur.next(out.pixel(0, y));
    });
}

// The three box steps, streamed when all are narrow, else src -> out ->
// spare -> out; spare may be src itself, or empty and then made when needed.
void blurInto(const Image& src, Image& out, Image& spare, double radius) {
    if (src.pixelCount() == 0) return;
    const BlurSteps steps = blurSteps(radius);
    if (steps.narrow()) return blurStreamed(src, out, steps);
    if (spare.data.empty()) spare = Image(src.width, src.height);
    const Image* in = &src;
    for (int pass = 0; pass < 3; ++pass) {
        const int R = steps.halfWidths[pass];
        Image& target = pass == 1 ? spare : out;
        const auto& mean = steps.means[pass];
        if (mean) {
            boxStepNarrow(*in, target, R, *mean);
        } else {
            Image rows(src.width, src.height);
            slideRows(*in, rows, R, meanTable(2 * R + 1));
            boxBlurColumns(rows, target, R);
        }
        in = &target;
    }
}

bool blurs(double radius) {
    if (!(radius > 0)) return false;
    // Window sums must stay within int and the mean tables small; the
    // controls never ask for more than a radius of 10.
    if (!(radius <= kMaxBlurRadius))
        throw std::invalid_argument("applyBlur: radius must be at most " + std::to_string(kMaxBlurRadius));
    return true;
}

}  // namespace

Image applyBlur(const Image& src, double radius) {
    if (!blurs(radius)) return src;
    Image out(src.width, src.height), spare;
    blurInto(src, out, spare, radius);
    return out;
}

Image applyBlur(Image&& src, double radius) {
    if (!blurs(radius)) return std::move(src);
    Image out(src.width, src.height);
    blurInto(src, out, src, radius);
    return out;
}

namespace {

// A result row as soon as the picture rows it reads are in: the rows since
// the oldest one still read wait in a ring that the steps read through.
class BlurRows final : public RowProcessor {
public:
    BlurRows(int width, int height, const BlurSteps& steps)
        : height_(height), rowBytes_(static_cast<size_t>(width) * 4), reach_(steps.reach()),
          ring_(hwy::AllocateAligned<uint8_t>(rowBytes_ * (reach_ + 1))),
          blur_(RowWindow{ring_.get(), rowBytes_, reach_ + 1, width, height}, steps, 0) {}

    void push(const uint8_t* rgba, int count, const RowSink& sink) override {
        if (count > height_ - in_) throw std::logic_error("the blur's row stream got more rows than the picture has");
        if (rowBytes_ == 0) {
            in_ += count, next_ += count;
            return sink(rgba, count);
        }
        // A row out for each row in, and at the last row the rows that waited for it.
        out_.resize(rowBytes_ * static_cast<size_t>(count + reach_ + 1));
        int made = 0;
        for (int k = 0; k < count; ++k, ++in_) {
            std::memcpy(ring_.get() + rowBytes_ * static_cast<size_t>(in_ % (reach_ + 1)), rgba + rowBytes_ * k,
                        rowBytes_);
            // Every row read by the next result is in once the last of them is.
            while (next_ < height_ && std::min(next_ + reach_, height_ - 1) <= in_)
                blur_.next(out_.data() + rowBytes_ * made++), ++next_;
        }
        if (made > 0) sink(out_.data(), made);
    }

    void finish(const RowSink& sink) override {
        if (in_ != height_ || next_ != height_)
            throw std::logic_error("the blur's row stream ended after " + std::to_string(in_) + " of " +
                                   std::to_string(height_) + " rows");
        (void)sink;
    }

private:
    int height_;
    size_t rowBytes_;
    int reach_;
    hwy::AlignedFreeUniquePtr<uint8_t[]> ring_;
    StreamedBlur blur_;
    std::vector<uint8_t> out_;
    int in_ = 0, next_ = 0;
};

}  // namespace

bool blurStreams(double radius) {
    if (!(radius > 0)) return true;
    return radius <= kMaxBlurRadius && blurSteps(radius).narrow();
}

int blurReach(double radius) { return radius > 0 && radius <= kMaxBlurRadius ? blurSteps(radius).reach() : 0; }

std::unique_ptr<RowProcessor> blurRows(int width, int height, double radius) {
    if (!(radius > 0) || !blurStreams(radius))
        throw std::invalid_argument("blurRows: the radius must blur with narrow windows");
    return std::make_unique<BlurRows>(width, height, blurSteps(radius));
}

int blurHeldRows(double radius) {
    if (!(radius > 0) || !blurStreams(radius)) return 0;
    const BlurSteps steps = blurSteps(radius);
    int rows = 2 * (steps.reach() + 1);
    // A ring of 2R + 2 rows, the row from the step before and the 16-bit sums.
    for (int R : steps.halfWidths) rows += 2 * R + 2 + 1 + 2;
    return rows;
}

int PointSampling::sourceRow(int y) const { return static_cast<int>(std::floor(y * rowStep)); }

void PointSampling::sampleRow(const uint8_t* in, uint8_t* out) const {
    for (int x = 0; x < width; ++x) std::memcpy(out + static_cast<size_t>(x) * 4, in + columns[x] * 4, 4);
}

PointSampling scaleSampling(int width, int height, double s) {
    PointSampling p;
    p.width = static_cast<int>(std::max(1.0, std::floor(width / s)));
    p.height = static_cast<int>(std::max(1.0, std::floor(height / s)));
    p.rowStep = s;
    p.columns.resize(p.width);
    for (int x = 0; x < p.width; ++x) p.columns[x] = static_cast<int>(std::floor(x * s));
    return p;
}

PointSampling nearestSampling(int width, int height, int w, int h) {
    const double xRatio = static_cast<double>(width) / w;
    PointSampling p;
    p.width = w;
    p.height = h;
    p.rowStep = static_cast<double>(height) / h;
    p.columns.resize(w);
    for (int x = 0; x < w; ++x) p.columns[x] = static_cast<int>(std::floor(x * xRatio));
    return p;
}

Image applyScale(const Image& src, double s) {
    if (!(s > 1)) return src;
    const PointSampling sampling = scaleSampling(src.width, src.height, s);
    Image out(sampling.width, sampling.height);
    parallelRows(out.height, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) sampling.sampleRow(src.pixel(0, sampling.sourceRow(y)), out.pixel(0, y));
    });
    return out;
}

Image upscaleNearest(const Image& src, int W, int H) {
    if (src.width == W && src.height == H) return src;
    const PointSampling sampling = nearestSampling(src.width, src.height, W, H);
    Image out(W, H);
    parallelRows(H, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int syy = sampling.sourceRow(y);
            uint8_t* o = out.pixel(0, y);
            if (y > y0 && syy == sampling.sourceRow(y - 1)) {
                std::memcpy(o, out.pixel(0, y - 1), static_cast<size_t>(W) * 4);
                continue;
            }
            sampling.sampleRow(src.pixel(0, syy), o);
        }
    });
    return out;
}

}  // namespace halvex
