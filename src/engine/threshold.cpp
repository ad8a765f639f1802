// Threshold quantisation members.
#include "engine/threshold.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "engine/families.h"
#include "engine/options.h"
#include "engine/pixel_kernels.h"
#include "engine/registry.h"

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
// table is built serially, row by row. A row of output needs table rows
// y − 7 and y + 8 only, so the table lives in a ring of 16 rows and each
// output row is written as soon as its lower table row exists.
Image adaptive(const Image& image, const kernels::DarkLight& colours) {
    constexpr int kRingRows = 2 * kAdaptiveHalf + 2;
    const int w = image.width, h = image.height;
    const size_t stride = static_cast<size_t>(w) + 1;
    std::vector<double> ring(stride * kRingRows, 0.0);  // table row k at (k mod 16) × stride; row 0 zero
    std::vector<float> lum(static_cast<size_t>(w));
    auto tableRow = [&](int k) { return ring.data() + static_cast<size_t>(k % kRingRows) * stride; };
    auto luminanceRow = [&](int y) {
        const uint8_t* px = image.pixel(0, y);
        for (int x = 0; x < w; ++x, px += 4) lum[x] = storeF32(luminance(px[0], px[1], px[2]));
    };
    Image out = image;
    int next = 0;  // next output row
    for (int k = 1; k <= h; ++k) {
        luminanceRow(k - 1);
        const double* above = tableRow(k - 1);
        double* row = tableRow(k);
        row[0] = 0;
        for (int x = 0; x < w; ++x) row[x + 1] = static_cast<double>(lum[x]) + above[x + 1] + row[x] - above[x];
        for (; next < h && std::min(h, next + kAdaptiveHalf + 1) <= k; ++next) {
            const int y = next;
            const int ya = std::max(0, y - kAdaptiveHalf), yb = std::min(h - 1, y + kAdaptiveHalf);
            const double* top = tableRow(ya);
            const double* bottom = tableRow(yb + 1);
            luminanceRow(y);
            uint8_t* px = out.pixel(0, y);
            for (int x = 0; x < w; ++x, px += 4) {
                const int xa = std::max(0, x - kAdaptiveHalf), xb = std::min(w - 1, x + kAdaptiveHalf);
                const double area = static_cast<double>((xb - xa + 1) * (yb - ya + 1));
                const double sum = bottom[xb + 1] - top[xb + 1] - bottom[xa] + top[xa];
                const double mean = sum / area;
                kernels::writeRgb(px, lum[x] > mean - kAdaptiveBias ? colours.light : colours.dark);
            }
        }
    }
    return out;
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
        std::array<uint64_t, 256> local{};
        const uint8_t* px = image.pixel(0, y0);
        uint8_t* q = levels.data() + static_cast<size_t>(y0) * w;
        uint8_t* end = levels.data() + static_cast<size_t>(y1) * w;
        for (; q != end; ++q, px += 4) {
            *q = static_cast<uint8_t>(roundHalfUp(luminance(px[0], px[1], px[2])));
            ++local[*q];
        }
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

Image otsu(const Image& image, const kernels::DarkLight& colours) {
    std::vector<uint8_t> levels;
    const int best = otsuFromHistogram(luminanceLevels(image, levels), image.pixelCount());
    Image out = image;
    const int w = image.width;
    parallelRows(image.height, kernels::kMinRowsPerTask, [&](int y0, int y1) {
        uint8_t* px = out.pixel(0, y0);
        const uint8_t* q = levels.data() + static_cast<size_t>(y0) * w;
        const uint8_t* end = levels.data() + static_cast<size_t>(y1) * w;
        for (; q != end; ++q, px += 4) kernels::writeRgb(px, *q > best ? colours.light : colours.dark);
    });
    return out;
}

struct Member {
    const char* id;
    const char* name;
    const char* description;
    ThresholdMethod method;
    GpuVersion gpu;
};

// In registry order; indexed by ThresholdMethod.
constexpr Member kMembers[] = {
    {"simple", "Simple Threshold", "Binary threshold. Pixels above threshold become white, below become black.",
     ThresholdMethod::Simple, gpuPass("threshold-simple")},
    {"adaptive", "Adaptive Threshold", "Local adaptive threshold. Threshold varies based on local neighborhood.",
     ThresholdMethod::Adaptive, {}},
    {"multi-level", "Multi-Level Threshold", "Threshold with multiple levels, creating a posterization effect.",
     ThresholdMethod::MultiLevel, gpuPass("threshold-multi")},
    {"otsu", "Otsu Threshold",
     "Automatic threshold using Otsu method. Finds optimal threshold by maximizing inter-class variance.",
     ThresholdMethod::Otsu, {}},
};

constexpr bool membersFollowMethodOrder() {
    for (size_t i = 0; i < std::size(kMembers); ++i)
        if (static_cast<size_t>(kMembers[i].method) != i) return false;
    return true;
}
static_assert(membersFollowMethodOrder(), "kMembers is indexed by ThresholdMethod");

template <ThresholdMethod method>
Image runMember(DitherEngine&, const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    return thresholdQuantise(image, palette, method, options.paletteLookup);
}

constexpr AlgorithmFn kRegistered[] = {runMember<ThresholdMethod::Simple>, runMember<ThresholdMethod::Adaptive>,
                                       runMember<ThresholdMethod::MultiLevel>, runMember<ThresholdMethod::Otsu>};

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
              {.id = m.id, .name = m.name, .description = m.description, .fn = kRegistered[i], .gpu = m.gpu});
    }
}

}  // namespace halvex
