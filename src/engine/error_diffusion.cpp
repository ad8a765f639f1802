// Error diffusion: the members as one table of data, one generic
// row-scanning core, the riemersma walk and the custom-matrix entry point.
#include "engine/error_diffusion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/engine.h"
#include "engine/families.h"
#include "engine/registry.h"
#include "engine/numeric.h"

namespace halvex {
namespace {

// Taps may reach this far; keeps the ring buffer's padding bounded.
constexpr int kMaxTapReach = 64;

// --- Kernels, as the weights by position on a left-to-right row. ---

constexpr DiffusionTap kFloydSteinberg[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};

// Jarvis, Judice and Ninke (1976); minimized-avg-error is the same kernel.
constexpr DiffusionTap kJarvisJudiceNinke[] = {
    {1, 0, 7},  {2, 0, 5},                                          //
    {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5}, {2, 1, 3},        //
    {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5}, {1, 2, 3}, {2, 2, 1}};

constexpr DiffusionTap kStucki[] = {
    {1, 0, 8},  {2, 0, 4},                                          //
    {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2},        //
    {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4}, {1, 2, 2}, {2, 2, 1}};

constexpr DiffusionTap kBurkes[] = {
    {1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}};

constexpr DiffusionTap kSierra[] = {
    {1, 0, 5},  {2, 0, 3},                                          //
    {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2},        //
    {-1, 2, 2}, {0, 2, 3},  {1, 2, 2}};

constexpr DiffusionTap kSierraTwoRow[] = {
    {1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}};

constexpr DiffusionTap kSierraLite[] = {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}};

// Passes on 6/8 of the error: the higher contrast of early Macintosh output.
constexpr DiffusionTap kAtkinson[] = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};

// Staggered (hexagonal) grid; weights sum to 166 of 200, the rest is dropped.
constexpr DiffusionTap kStevensonArce[] = {
    {2, 0, 32},                                                     //
    {-3, 1, 12}, {-1, 1, 26}, {1, 1, 30}, {3, 1, 16},               //
    {-2, 2, 12}, {0, 2, 26},  {2, 2, 12}};

// How a member walks the picture: rows with a kernel of taps, or the
// Hilbert curve of riemersma.
enum class Walk { Rows, Hilbert };

struct Member {
    const char* id;
    const char* name;
    const char* description;
    Walk walk;
    std::span<const DiffusionTap> taps;  // Rows only
    double divisor;                      // Rows only
    bool serpentineOption;  // Rows: false scans always left to right, whatever the options say
};

// Every member, in registry order: registration walks this table.
constexpr Member kMembers[] = {
    {"floyd-steinberg", "Floyd-Steinberg",
     "Classic error diffusion. Distributes quantization error to neighboring pixels using a 2x3 matrix.", Walk::Rows,
     kFloydSteinberg, 16, true},
    {"jarvis-judice-ninke", "Jarvis-Judice-Ninke",
     "Wider error diffusion using a 3x5 matrix. Smoother than Floyd-Steinberg but slower.", Walk::Rows,
     kJarvisJudiceNinke, 48, true},
    {"stucki", "Stucki", "Similar to Jarvis but with different weights. Good balance of speed and quality.",
     Walk::Rows, kStucki, 42, true},
    {"burkes", "Burkes", "Simplified Stucki. Only diffuses to 2 rows. Faster with similar quality.", Walk::Rows,
     kBurkes, 32, true},
    {"sierra", "Sierra (Full)", "Sierra full filter. 3-row error diffusion.", Walk::Rows, kSierra, 32, true},
    {"sierra-two-row", "Sierra Two-Row", "Sierra lite, 2-row variant. Faster than full Sierra.", Walk::Rows,
     kSierraTwoRow, 16, true},
    {"sierra-lite", "Sierra Lite", "Minimal Sierra variant. Very fast, lightweight dithering.", Walk::Rows,
     kSierraLite, 4, true},
    {"atkinson", "Atkinson", "Used in early Macintosh. Diffuses only 6/8 of error, creating higher contrast.",
     Walk::Rows, kAtkinson, 8, true},
    {"stevenson-arce", "Stevenson-Arce",
     "Hexagonal grid error diffusion. Works on a shifted grid for more uniform results.", Walk::Rows,
     kStevensonArce, 200, false},
    {"riemersma", "Riemersma",
     "Hilbert-curve error diffusion. Walks a space-filling curve, diffusing error along the path.", Walk::Hilbert,
     {}, 0, false},
    {"minimized-avg-error", "Minimized Average Error",
     "Error diffusion minimizing average error across a wide 5x3 neighborhood.", Walk::Rows, kJarvisJudiceNinke, 48,
     true},
};

// --- The row-scanning core. ---

// A tap resolved for one row: float offset from the current pixel's first
// channel in the ring buffer, and its 32-bit weight widened for arithmetic.
struct RowTap {
    ptrdiff_t offset;
    double weight;
};

// Palette colours as doubles, so the error needs no conversion per pixel.
struct PaletteD {
    std::vector<std::array<double, 3>> c;
    explicit PaletteD(const Palette& p) {
        c.reserve(p.size());
        for (const Color& k : p) c.push_back({double(k.r), double(k.g), double(k.b)});
    }
    // Colours already in the space the error is kept in.
    explicit PaletteD(const std::vector<Vec3>& colours) : c(colours) {}
};

// Loads a pixel's channels as they are (sRGB or linear values).
struct CopyChannels {
    void operator()(const uint8_t* in, float* dst) const { dst[0] = in[0], dst[1] = in[1], dst[2] = in[2]; }
};

// target ← float32(target + err × weight), in 64-bit.
inline void accumulate(float* t, double er, double eg, double eb, double w) {
    t[0] = storeF32(static_cast<double>(t[0]) + er * w);
    t[1] = storeF32(static_cast<double>(t[1]) + eg * w);
    t[2] = storeF32(static_cast<double>(t[2]) + eb * w);
}

// One row in one direction. Templated on the tap count so the common kernels
// unroll; Match is the matcher chosen once for the whole image. With Carry,
// the tap one pixel ahead (the next pixel's last contribution) is kept in
// registers instead of going through memory: it is the serial dependency
// from pixel to pixel. `taps` then excludes it.
template <bool Carry, int NTaps, class Match>
void diffuseRow(float* row, uint8_t* out, int width, bool rtl, const RowTap* taps, int tapCount, double carryWeight,
                const Match& match, const PaletteD& pal, const Palette& palette) {
    const int n = NTaps >= 0 ? NTaps : tapCount;
    const int step = rtl ? -1 : 1;
    int x = rtl ? width - 1 : 0;
    double cr = 0, cg = 0, cb = 0;
    if (Carry) {
        const float* p = row + static_cast<ptrdiff_t>(x) * 3;
        cr = p[0], cg = p[1], cb = p[2];
    }
    for (int i = 0; i < width; ++i, x += step) {
        float* p = row + static_cast<ptrdiff_t>(x) * 3;
        const double r = Carry ? cr : p[0], g = Carry ? cg : p[1], b = Carry ? cb : p[2];
        const int idx = match(r, g, b);
        const Color& c = palette[idx];
        uint8_t* o = out + static_cast<size_t>(x) * 4;
        o[0] = c.r, o[1] = c.g, o[2] = c.b;
        const auto& cd = pal.c[idx];
        const double er = r - cd[0], eg = g - cd[1], eb = b - cd[2];
        if (Carry) {
            // The next pixel's value, rounded to 32 bits as a store would.
            const float* q = p + step * 3;
            cr = storeF32(static_cast<double>(q[0]) + er * carryWeight);
            cg = storeF32(static_cast<double>(q[1]) + eg * carryWeight);
            cb = storeF32(static_cast<double>(q[2]) + eb * carryWeight);
        }
        for (int t = 0; t < n; ++t) accumulate(p + taps[t].offset, er, eg, eb, taps[t].weight);
    }
}

// a when `pick`, else b, through a bit mask: the choice follows the
// dithered picture, so a branch would mispredict about every other pixel.
[[gnu::always_inline]] inline double choose(bool pick, double a, double b) {
    const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(pick);
    return std::bit_cast<double>((std::bit_cast<uint64_t>(a) & mask) | (std::bit_cast<uint64_t>(b) & ~mask));
}

// The same row for palettes of one to four colours, carried tap only. The
// next pixel's carried value is computed for every colour while the
// distances are, and the comparison just picks one: the dependency from
// pixel to pixel then waits for the distances alone instead of the
// distances, the error, its product and the rounding in turn (about half
// the latency). Distances and ties are the linear scan's
// (PaletteLookup::linearNearestN): the error r - c is also the difference the
// distance squares, and the first of equal distances wins.
template <int NColours, int NTaps>
void diffuseRowSmallPalette(float* row, uint8_t* out, int width, bool rtl, const RowTap* taps, int tapCount,
                            double carryWeight, const PaletteD& pal, const Palette& palette) {
    const int n = NTaps >= 0 ? NTaps : tapCount;
    const int step = rtl ? -1 : 1;
    int x = rtl ? width - 1 : 0;
    double colour[NColours][3];
    for (int k = 0; k < NColours; ++k)
        for (int c = 0; c < 3; ++c) colour[k][c] = pal.c[k][c];
    const float* first = row + static_cast<ptrdiff_t>(x) * 3;
    double r = first[0], g = first[1], b = first[2];
    for (int i = 0; i < width; ++i, x += step) {
        float* p = row + static_cast<ptrdiff_t>(x) * 3;
        const float* q = p + step * 3;
        const double qr = q[0], qg = q[1], qb = q[2];
        int best = 0;
        double bestDist = 0, er = 0, eg = 0, eb = 0, nr = 0, ng = 0, nb = 0;
        for (int k = 0; k < NColours; ++k) {
            const double dr = r - colour[k][0], dg = g - colour[k][1], db = b - colour[k][2];
            const double d = dr * dr + dg * dg + db * db;
            const double kr = storeF32(qr + dr * carryWeight);
            const double kg = storeF32(qg + dg * carryWeight);
            const double kb = storeF32(qb + db * carryWeight);
            const bool nearer = k == 0 || d < bestDist;
            best = nearer ? k : best;
            bestDist = choose(nearer, d, bestDist);
            er = choose(nearer, dr, er), eg = choose(nearer, dg, eg), eb = choose(nearer, db, eb);
            nr = choose(nearer, kr, nr), ng = choose(nearer, kg, ng), nb = choose(nearer, kb, nb);
        }
        const Color& c = palette[best];
        uint8_t* o = out + static_cast<size_t>(x) * 4;
        o[0] = c.r, o[1] = c.g, o[2] = c.b;
        for (int t = 0; t < n; ++t) accumulate(p + taps[t].offset, er, eg, eb, taps[t].weight);
        r = nr, g = ng, b = nb;
    }
}

// SmallPalette > 0 takes the speculative row for a palette of that many
// colours (with Carry only); `match` is then unused.
template <bool Carry, int NTaps, class Match, class Load, int SmallPalette = 0>
void diffuseImage(const Image& image, Image& out, std::span<const DiffusionTap> kernel,
                  const std::vector<double>& weights, bool serpentine, const Match& match, const Palette& palette,
                  const PaletteD& pal, const Load& loadPixel) {
    const int w = image.width, h = image.height;
    int maxDy = 0, pad = 0;
    for (const auto& t : kernel) maxDy = std::max(maxDy, t.dy), pad = std::max(pad, std::abs(t.dx));
    pad = std::max(pad, 1);  // the carried tap reads one pixel past the row's end
    // Rows y .. y + maxDy live in a ring; padding on both sides absorbs the
    // taps that fall outside the image (their share is lost, never read).
    const int ringRows = maxDy + 1;
    const ptrdiff_t stride = (static_cast<ptrdiff_t>(w) + 2 * pad) * 3;
    std::vector<float> ring(static_cast<size_t>(stride) * ringRows, 0.0f);
    auto rowStart = [&](int y) { return ring.data() + (y % ringRows) * stride + pad * 3; };
    auto load = [&](int y) {
        float* r = ring.data() + (y % ringRows) * stride;
        std::fill(r, r + stride, 0.0f);
        const uint8_t* in = image.pixel(0, y);
        float* dst = r + pad * 3;
        for (int x = 0; x < w; ++x, in += 4, dst += 3) loadPixel(in, dst);
    };
    for (int y = 0; y < std::min(h, ringRows); ++y) load(y);

    double carryWeight = 0;
    std::vector<RowTap> taps;
    taps.reserve(kernel.size());
    for (int y = 0; y < h; ++y) {
        const bool rtl = serpentine && (y & 1);
        float* row = rowStart(y);
        taps.clear();
        for (size_t t = 0; t < kernel.size(); ++t) {
            if (Carry && kernel[t].dx == 1 && kernel[t].dy == 0) {
                carryWeight = weights[t];
                continue;
            }
            const int dx = rtl ? -kernel[t].dx : kernel[t].dx;
            // Rows past the bottom still have a ring slot, never processed.
            taps.push_back({(rowStart(y + kernel[t].dy) - row) + static_cast<ptrdiff_t>(dx) * 3, weights[t]});
        }
        if constexpr (SmallPalette > 0 && Carry)
            diffuseRowSmallPalette<SmallPalette, NTaps>(row, out.pixel(0, y), w, rtl, taps.data(),
                                                        static_cast<int>(taps.size()), carryWeight, pal, palette);
        else
            diffuseRow<Carry, NTaps>(row, out.pixel(0, y), w, rtl, taps.data(), static_cast<int>(taps.size()),
                                     carryWeight, match, pal, palette);
        if (y + ringRows < h) load(y + ringRows);
    }
}

// The tap counts of the common kernels besides the carried tap get an
// unrolled row; any other count takes the loop (-1).
template <class Body>
void withTapCount(size_t taps, const Body& body) {
    switch (taps) {
        case 3: return body(std::integral_constant<int, 3>{});
        case 11: return body(std::integral_constant<int, 11>{});
        default: return body(std::integral_constant<int, -1>{});
    }
}

// Picks the specialisation once per image: the tap count of the common
// kernels (besides the carried one) and the matcher for the palette class.
// A perceptual or linear-light lookup keeps the error where its matcher
// says (ColourMatcher::diffusesInMatchSpace).
template <bool Carry>
void diffuseWith(const Image& image, Image& out, std::span<const DiffusionTap> kernel,
                 const std::vector<double>& weights, bool serpentine, const PaletteLookup& lookup) {
    const size_t rest = kernel.size() - (Carry ? 1 : 0);
    const Palette& palette = lookup.palette();
    auto run = [&](const auto& match, const PaletteD& pal, const auto& load) {
        withTapCount(rest, [&](auto taps) {
            diffuseImage<Carry, decltype(taps)::value>(image, out, kernel, weights, serpentine, match, palette, pal,
                                                       load);
        });
    };
    if (const ColourMatcher* m = lookup.matcher()) {
        if (m->diffusesInMatchSpace()) {
            auto match = [m](double x, double y, double z) { return m->nearestInMatchSpace(x, y, z); };
            auto load = [m](const uint8_t* in, float* dst) {
                const Vec3 v = m->toMatchSpace(in[0], in[1], in[2]);
                dst[0] = storeF32(v[0]), dst[1] = storeF32(v[1]), dst[2] = storeF32(v[2]);
            };
            run(match, PaletteD(m->paletteInMatchSpace()), load);
        } else {
            auto match = [m](double r, double g, double b) { return m->nearest(r, g, b); };
            run(match, PaletteD(m->paletteInValues()), CopyChannels{});
        }
        return;
    }
    const PaletteD pal(palette);
    if constexpr (Carry) {
        auto runSmall = [&](auto colours) {
            const auto unused = [](double, double, double) { return 0; };
            withTapCount(rest, [&](auto taps) {
                diffuseImage<true, decltype(taps)::value, decltype(unused), CopyChannels, decltype(colours)::value>(
                    image, out, kernel, weights, serpentine, unused, palette, pal, CopyChannels{});
            });
        };
        switch (lookup.size()) {
            case 1: return runSmall(std::integral_constant<int, 1>{});
            case 2: return runSmall(std::integral_constant<int, 2>{});
            case 3: return runSmall(std::integral_constant<int, 3>{});
            case 4: return runSmall(std::integral_constant<int, 4>{});
            default: break;
        }
    }
    withMatcher(lookup, [&](const auto& match) { run(match, pal, CopyChannels{}); });
}

// --- riemersma. ---

constexpr int kRiemersmaHistory = 16;
constexpr double kRiemersmaFalloff = 4;  // weight i is e^(-i / 4)

// Visits the aligned block of 4^k indices starting at d0 (a side × side
// square of the curve), skipping blocks that lie wholly outside the image.
void collectHilbert(long long d0, int side, int size, int width, int height, std::vector<int>& path) {
    auto [x0, y0] = hilbertPoint(d0, size);
    x0 &= ~(side - 1);
    y0 &= ~(side - 1);
    if (x0 >= width || y0 >= height) return;
    if (side <= 16) {
        const long long end = d0 + static_cast<long long>(side) * side;
        for (long long d = d0; d < end; ++d) {
            auto [x, y] = hilbertPoint(d, size);
            if (x < width && y < height) path.push_back(y * width + x);
        }
        return;
    }
    const long long quarter = static_cast<long long>(side / 2) * (side / 2);
    for (int q = 0; q < 4; ++q) collectHilbert(d0 + q * quarter, side / 2, size, width, height, path);
}

// Built by appending: GCC 12 warns (-Wrestrict, wrongly) about the same
// message made with operator+.
std::string tapOutOfReach(const DiffusionTap& t) {
    std::string message = "errorDiffuse: tap (";
    message += std::to_string(t.dx);
    message += ", ";
    message += std::to_string(t.dy);
    message += ") does not point ahead of the current pixel within reach ";
    message += std::to_string(kMaxTapReach);
    return message;
}

}  // namespace

Image errorDiffuse(const Image& image, const Palette& palette, std::span<const DiffusionTap> kernel, double divisor,
                   bool serpentine, const PaletteLookup* given) {
    for (const auto& t : kernel)
        if (t.dy < 0 || t.dy > kMaxTapReach || std::abs(t.dx) > kMaxTapReach || (t.dy == 0 && t.dx <= 0))
            throw std::invalid_argument(tapOutOfReach(t));
    const LookupRef lookup(given, palette);
    Image out = image;
    if (image.width <= 0 || image.height <= 0) return out;
    // The weight table: w / divisor in 64-bit, stored as 32-bit float.
    std::vector<double> weights;
    weights.reserve(kernel.size());
    for (const auto& t : kernel) weights.push_back(storeF32(t.weight / divisor));
    // The tap one ahead is carried in registers when there is exactly one.
    const auto oneAhead = std::count_if(kernel.begin(), kernel.end(), [](const auto& t) { return t.dx == 1 && t.dy == 0; });
    if (oneAhead == 1)
        diffuseWith<true>(image, out, kernel, weights, serpentine, *lookup);
    else
        diffuseWith<false>(image, out, kernel, weights, serpentine, *lookup);
    return out;
}

std::pair<int, int> hilbertPoint(long long d, int n) {
    long long t = d;
    int x = 0, y = 0;
    for (int s = 1; s < n; s *= 2) {
        const int rx = static_cast<int>((t / 2) & 1);
        const int ry = static_cast<int>((t ^ rx) & 1);
        if (ry == 0) {
            if (rx == 1) {
                x = s - 1 - x;
                y = s - 1 - y;
            }
            std::swap(x, y);
        }
        x += s * rx;
        y += s * ry;
        t /= 4;
    }
    return {x, y};
}

std::vector<int> riemersmaPath(int width, int height) {
    std::vector<int> path;
    if (width <= 0 || height <= 0) return path;
    int size = 1;
    while (size < std::max(width, height)) size *= 2;
    path.reserve(static_cast<size_t>(width) * height);
    collectHilbert(0, size, size, width, height, path);
    return path;
}

Image riemersmaDither(const Image& image, const Palette& palette, const PaletteLookup* given) {
    const LookupRef lookup(given, palette);
    Image out = image;
    const std::vector<int> path = riemersmaPath(image.width, image.height);
    // Shares: 32-bit weights e^(-i/4), divided by their 64-bit sum.
    std::array<double, kRiemersmaHistory> share{};
    double total = 0;
    for (int i = 0; i < kRiemersmaHistory; ++i) {
        share[i] = storeF32(std::exp(-i / kRiemersmaFalloff));
        total += share[i];
    }
    for (double& s : share) s = s / total;

    std::vector<float> err(image.pixelCount() * 3);
    for (size_t i = 0, n = image.pixelCount(); i < n; ++i)
        for (int c = 0; c < 3; ++c) err[i * 3 + c] = image.data[i * 4 + c];

    const Palette& pal = lookup->palette();
    // A perceptual or linear-light lookup: the error stays in the
    // algorithm's values (sRGB or linear), measured from the palette's colours
    // in those values.
    const ColourMatcher* matcher = lookup->matcher();
    const size_t count = path.size();
    for (size_t p = 0; p < count; ++p) {
        float* e = err.data() + static_cast<size_t>(path[p]) * 3;
        const double r = e[0], g = e[1], b = e[2];
        const int idx = lookup->nearestIndex(r, g, b);
        const Color c = pal[idx];
        uint8_t* o = out.data.data() + static_cast<size_t>(path[p]) * 4;
        o[0] = c.r, o[1] = c.g, o[2] = c.b;
        double er = r - c.r, eg = g - c.g, eb = b - c.b;
        if (matcher) {
            const Vec3& v = matcher->paletteInValues()[idx];
            er = r - v[0], eg = g - v[1], eb = b - v[2];
        }
        const size_t last = std::min(count, p + 1 + kRiemersmaHistory);
        for (size_t q = p + 1; q < last; ++q)
            accumulate(err.data() + static_cast<size_t>(path[q]) * 3, er, eg, eb, share[q - p - 1]);
    }
    return out;
}

std::vector<DiffusionTap> kernelFromMatrix(const std::vector<std::vector<double>>& matrix, int originX, int originY) {
    std::vector<DiffusionTap> kernel;
    for (size_t my = 0; my < matrix.size(); ++my)
        for (size_t mx = 0; mx < matrix[my].size(); ++mx) {
            const double w = matrix[my][mx];
            if (w == 0) continue;
            const int dx = static_cast<int>(mx) - originX, dy = static_cast<int>(my) - originY;
            if (dy > 0 || (dy == 0 && dx > 0)) kernel.push_back({dx, dy, w});
        }
    return kernel;
}

Image DitherEngine::processCustomMatrix(const Image& image, const Palette& palette,
                                        const std::vector<std::vector<double>>& matrix, int originX, int originY,
                                        double divisor, const AlgorithmOptions& options) const {
    const std::vector<DiffusionTap> kernel = kernelFromMatrix(matrix, originX, originY);
    for (const auto& t : kernel)
        if (!std::isfinite(t.weight)) throw std::invalid_argument("matrix weights must be finite");
    // A zero or non-finite divisor would turn every pixel after the first into NaN.
    if (!kernel.empty() && (divisor == 0 || !std::isfinite(divisor)))
        throw std::invalid_argument("the matrix divisor must be a finite non-zero number");
    return errorDiffuse(image, palette, kernel, divisor, options.serpentine.value_or(true), options.paletteLookup);
}

namespace {

template <size_t I>
Image runMember(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    constexpr const Member& m = kMembers[I];
    if constexpr (m.walk == Walk::Hilbert) {
        return riemersmaDither(image, palette, options.paletteLookup);
    } else {
        const bool serpentine = m.serpentineOption && options.serpentine.value_or(true);
        return errorDiffuse(image, palette, m.taps, m.divisor, serpentine, options.paletteLookup);
    }
}

}  // namespace

void registerErrorDiffusion(AlgorithmRegistry& r) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (r.add("error-diffusion", {.id = kMembers[I].id,
                                   .name = kMembers[I].name,
                                   .description = kMembers[I].description,
                                   .fn = runMember<I>,
                                   .sequential = true}),
         ...);
    }(std::make_index_sequence<std::size(kMembers)>{});
}

}  // namespace halvex
