// Error diffusion: the members as one table of data, one generic
// row-scanning core, the riemersma walk and the custom-matrix entry point.
#include "engine/error_diffusion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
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

// The scan of one picture, a row at a time: rows y .. y + lookAhead of the
// input live in a ring of float rows, so row y is diffused once the input
// rows up to y + lookAhead are loaded, and input row y + lookAhead + 1 takes
// row y's place after it. The whole-picture path and the row stream drive
// it in the same order, so both give the same bits.
class RowDiffuser {
public:
    virtual ~RowDiffuser() = default;
    // The next input row (RGBA) into the ring.
    virtual void load(const uint8_t* rgba) = 0;
    // Diffuses the next row, writing the R, G, B of its pixels into `out`
    // (RGBA; alpha is left as it is).
    virtual void diffuse(uint8_t* out) = 0;
    // Input rows loaded ahead of the row diffused.
    int lookAhead() const { return lookAhead_; }

protected:
    int lookAhead_ = 0;
};

// SmallPalette > 0 takes the speculative row for a palette of that many
// colours (with Carry only); `match` is then unused.
template <bool Carry, int NTaps, class Match, class Load, int SmallPalette = 0>
class RowDiffuserFor final : public RowDiffuser {
public:
    RowDiffuserFor(int width, std::span<const DiffusionTap> kernel, const std::vector<double>& weights,
                   bool serpentine, const Match& match, const Palette& palette, PaletteD pal, const Load& loadPixel)
        : w_(width),
          kernel_(kernel.begin(), kernel.end()),
          weights_(weights),
          serpentine_(serpentine),
          match_(match),
          palette_(palette),
          pal_(std::move(pal)),
          loadPixel_(loadPixel) {
        int maxDy = 0;
        for (const auto& t : kernel_) maxDy = std::max(maxDy, t.dy), pad_ = std::max(pad_, std::abs(t.dx));
        pad_ = std::max(pad_, 1);  // the carried tap reads one pixel past the row's end
        // Padding on both sides absorbs the taps that fall outside the
        // picture (their share is lost, never read).
        lookAhead_ = maxDy;
        ringRows_ = maxDy + 1;
        stride_ = (static_cast<ptrdiff_t>(w_) + 2 * pad_) * 3;
        ring_.assign(static_cast<size_t>(stride_) * ringRows_, 0.0f);
        taps_.reserve(kernel_.size());
    }

    void load(const uint8_t* in) override {
        float* r = ring_.data() + (loaded_ % ringRows_) * stride_;
        std::fill(r, r + stride_, 0.0f);
        float* dst = r + pad_ * 3;
        for (int x = 0; x < w_; ++x, in += 4, dst += 3) loadPixel_(in, dst);
        ++loaded_;
    }

    void diffuse(uint8_t* out) override {
        const int y = done_++;
        const bool rtl = serpentine_ && (y & 1);
        float* row = rowStart(y);
        taps_.clear();
        for (size_t t = 0; t < kernel_.size(); ++t) {
            if (Carry && kernel_[t].dx == 1 && kernel_[t].dy == 0) {
                carryWeight_ = weights_[t];
                continue;
            }
            const int dx = rtl ? -kernel_[t].dx : kernel_[t].dx;
            // Rows past the bottom still have a ring slot, never diffused.
            taps_.push_back({(rowStart(y + kernel_[t].dy) - row) + static_cast<ptrdiff_t>(dx) * 3, weights_[t]});
        }
        if constexpr (SmallPalette > 0 && Carry)
            diffuseRowSmallPalette<SmallPalette, NTaps>(row, out, w_, rtl, taps_.data(), static_cast<int>(taps_.size()),
                                                        carryWeight_, pal_, palette_);
        else
            diffuseRow<Carry, NTaps>(row, out, w_, rtl, taps_.data(), static_cast<int>(taps_.size()), carryWeight_,
                                     match_, pal_, palette_);
    }

private:
    float* rowStart(int y) { return ring_.data() + (y % ringRows_) * stride_ + pad_ * 3; }

    int w_;
    std::vector<DiffusionTap> kernel_;
    std::vector<double> weights_;
    bool serpentine_;
    Match match_;
    const Palette& palette_;
    PaletteD pal_;
    Load loadPixel_;
    int pad_ = 0, ringRows_ = 1;
    ptrdiff_t stride_ = 0;
    std::vector<float> ring_;
    std::vector<RowTap> taps_;
    double carryWeight_ = 0;
    int loaded_ = 0, done_ = 0;
};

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

// Picks the specialisation once per picture: the tap count of the common
// kernels (besides the carried one) and the matcher for the palette class.
// A perceptual or linear-light lookup keeps the error where its matcher
// says (ColourMatcher::diffusesInMatchSpace). The lookup must outlive the
// diffuser.
template <bool Carry>
std::unique_ptr<RowDiffuser> diffuserWith(int width, std::span<const DiffusionTap> kernel,
                                          const std::vector<double>& weights, bool serpentine,
                                          const PaletteLookup& lookup) {
    const size_t rest = kernel.size() - (Carry ? 1 : 0);
    const Palette& palette = lookup.palette();
    std::unique_ptr<RowDiffuser> made;
    auto run = [&](const auto& match, const PaletteD& pal, const auto& load) {
        withTapCount(rest, [&](auto taps) {
            using Match = std::decay_t<decltype(match)>;
            using Load = std::decay_t<decltype(load)>;
            made = std::make_unique<RowDiffuserFor<Carry, decltype(taps)::value, Match, Load>>(
                width, kernel, weights, serpentine, match, palette, pal, load);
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
        return made;
    }
    const PaletteD pal(palette);
    if constexpr (Carry) {
        auto runSmall = [&](auto colours) {
            const auto unused = [](double, double, double) { return 0; };
            withTapCount(rest, [&](auto taps) {
                made = std::make_unique<RowDiffuserFor<true, decltype(taps)::value, decltype(unused), CopyChannels,
                                                       decltype(colours)::value>>(width, kernel, weights, serpentine,
                                                                                  unused, palette, pal,
                                                                                  CopyChannels{});
            });
        };
        switch (lookup.size()) {
            case 1: runSmall(std::integral_constant<int, 1>{}); return made;
            case 2: runSmall(std::integral_constant<int, 2>{}); return made;
            case 3: runSmall(std::integral_constant<int, 3>{}); return made;
            case 4: runSmall(std::integral_constant<int, 4>{}); return made;
            default: break;
        }
    }
    withMatcher(lookup, [&](const auto& match) { run(match, pal, CopyChannels{}); });
    return made;
}

// The checks and the weight table of errorDiffuse, and its diffuser.
std::unique_ptr<RowDiffuser> makeDiffuser(int width, std::span<const DiffusionTap> kernel, double divisor,
                                          bool serpentine, const PaletteLookup& lookup);

// The row stream of error diffusion: input rows are held (for their alpha)
// until the diffuser gives their result, lookAhead rows later.
class DiffusionRows final : public RowProcessor {
public:
    DiffusionRows(int width, const Palette& palette, std::span<const DiffusionTap> kernel, double divisor,
                  bool serpentine, const PaletteLookup* given)
        : width_(width), lookup_(given, palette) {
        diffuser_ = makeDiffuser(width, kernel, divisor, serpentine, *lookup_);
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        held_.resize(rowBytes * (diffuser_->lookAhead() + 1));
    }

    void push(const uint8_t* rgba, int count, const RowSink& sink) override {
        const size_t rowBytes = static_cast<size_t>(width_) * 4;
        const int lookAhead = diffuser_->lookAhead();
        for (int i = 0; i < count; ++i, rgba += rowBytes) {
            std::memcpy(slot(loaded_), rgba, rowBytes);
            diffuser_->load(rgba);
            ++loaded_;
            if (loaded_ > lookAhead) emitNext(sink);
        }
    }

    void finish(const RowSink& sink) override {
        while (done_ < loaded_) emitNext(sink);
    }

private:
    uint8_t* slot(int y) {
        return held_.data() + static_cast<size_t>(y % (diffuser_->lookAhead() + 1)) * width_ * 4;
    }
    void emitNext(const RowSink& sink) {
        uint8_t* row = slot(done_++);
        diffuser_->diffuse(row);
        sink(row, 1);
    }

    int width_;
    LookupRef lookup_;
    std::unique_ptr<RowDiffuser> diffuser_;
    std::vector<uint8_t> held_;
    int loaded_ = 0, done_ = 0;
};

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

// Formatted into a buffer: GCC 12 warns (-Wrestrict, wrongly) about the
// same message built from std::string pieces once it is inlined.
std::string tapOutOfReach(const DiffusionTap& t) {
    char message[128];
    std::snprintf(message, sizeof message,
                  "errorDiffuse: tap (%d, %d) does not point ahead of the current pixel within reach %d", t.dx, t.dy,
                  kMaxTapReach);
    return message;
}

}  // namespace

namespace {

std::unique_ptr<RowDiffuser> makeDiffuser(int width, std::span<const DiffusionTap> kernel, double divisor,
                                          bool serpentine, const PaletteLookup& lookup) {
    for (const auto& t : kernel)
        if (t.dy < 0 || t.dy > kMaxTapReach || std::abs(t.dx) > kMaxTapReach || (t.dy == 0 && t.dx <= 0))
            throw std::invalid_argument(tapOutOfReach(t));
    // The weight table: w / divisor in 64-bit, stored as 32-bit float.
    std::vector<double> weights;
    weights.reserve(kernel.size());
    for (const auto& t : kernel) weights.push_back(storeF32(t.weight / divisor));
    // The tap one ahead is carried in registers when there is exactly one.
    const auto oneAhead = std::count_if(kernel.begin(), kernel.end(), [](const auto& t) { return t.dx == 1 && t.dy == 0; });
    if (oneAhead == 1) return diffuserWith<true>(width, kernel, weights, serpentine, lookup);
    return diffuserWith<false>(width, kernel, weights, serpentine, lookup);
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
    const std::unique_ptr<RowDiffuser> diffuser = makeDiffuser(image.width, kernel, divisor, serpentine, *lookup);
    // The row stream's order, over the picture in place: the first rows
    // ahead, then each row diffused before the next input row takes its slot.
    const int h = image.height, ahead = diffuser->lookAhead();
    for (int y = 0; y < std::min(h, ahead + 1); ++y) diffuser->load(image.pixel(0, y));
    for (int y = 0; y < h; ++y) {
        diffuser->diffuse(out.pixel(0, y));
        if (y + ahead + 1 < h) diffuser->load(image.pixel(0, y + ahead + 1));
    }
    return out;
}

std::unique_ptr<RowProcessor> errorDiffusionRows(int width, const Palette& palette,
                                                 std::span<const DiffusionTap> kernel, double divisor,
                                                 bool serpentine, const PaletteLookup* lookup) {
    return std::make_unique<DiffusionRows>(width, palette, kernel, divisor, serpentine, lookup);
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

template <size_t I>
std::unique_ptr<RowProcessor> memberRows(int width, const Palette& palette, const AlgorithmOptions& options) {
    constexpr const Member& m = kMembers[I];
    static_assert(m.walk == Walk::Rows);
    const bool serpentine = m.serpentineOption && options.serpentine.value_or(true);
    return errorDiffusionRows(width, palette, m.taps, m.divisor, serpentine, options.paletteLookup);
}

// A member that scans rows streams them; the Hilbert walk needs the whole picture.
template <size_t I>
AlgorithmRecord memberRecord() {
    constexpr const Member& m = kMembers[I];
    AlgorithmRecord record{.id = m.id, .name = m.name, .description = m.description, .fn = runMember<I>,
                           .sequential = true};
    if constexpr (m.walk == Walk::Rows) {
        record.streaming = StreamKind::Rows;
        record.rows = memberRows<I>;
    }
    return record;
}

}  // namespace

void registerErrorDiffusion(AlgorithmRegistry& r) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (r.add("error-diffusion", memberRecord<I>()), ...);
    }(std::make_index_sequence<std::size(kMembers)>{});
}

}  // namespace halvex
