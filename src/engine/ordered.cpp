// Ordered dithering: the threshold-offset core, its matrices, the
// void-and-cluster map and the studio's custom-threshold entry point.
#include "engine/ordered.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

#include "common/parallel.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/numeric.h"
#include "engine/pixel_simd.h"
#include "engine/registry.h"

namespace halvex {
namespace {

// An offset beyond ±256 clamps every query to 0 or 255 whatever the channel.
constexpr int kOffsetLimit = 256;
// Rows per parallel task: enough to amortise a band's set-up (tables, memo).
constexpr int kMinRowsPerTask = 32;

// One band of rows. `offsets` holds the whole-number offsets per cell: since
// channel + offset is exact in 64-bit, round(channel + offset) equals
// channel + round(offset), so the query is clamp(channel + T, 0, 255).
template <class Match>
void ditherBand(const Image& image, Image& out, const std::vector<int>& offsets, int n, int y0, int y1,
                Match&& match, const Palette& palette) {
    // Rows y0..y1 of the image are done here; the cell row is y % n and the column counter starts
    // at 0, so the matrix is tiled from this image's own top-left pixel.
    const int w = image.width;
    // clampTable[v + kOffsetLimit] = clamp(v, 0, 255) for v in -256 .. 511.
    std::array<uint8_t, 255 + 2 * kOffsetLimit + 1> clampTable;
    // Index = channel + offset + 256 with channel 0..255 and offset −256..256, so 0..767 covers
    // every query; e.g. channel 10 with offset −20 reads index 246, which holds 0.
    for (int i = 0; i < static_cast<int>(clampTable.size()); ++i)
        clampTable[i] = static_cast<uint8_t>(std::clamp(i - kOffsetLimit, 0, 255));
    // Whole output pixels: the palette colour's R, G, B with the input's alpha.
    std::vector<uint32_t> packed(palette.size());
    // The bytes are copied in memory order R, G, B, 0, so the packed word has the same byte layout
    // as an RGBA pixel on any byte order.
    for (size_t i = 0; i < palette.size(); ++i) {
        const uint8_t bytes[4] = {palette[i].r, palette[i].g, palette[i].b, 0};
        std::memcpy(&packed[i], bytes, 4);
    }
    // Built the same way, the mask selects the fourth byte in memory order, the input's alpha,
    // which is OR-ed into the palette word.
    uint32_t alphaMask;
    const uint8_t alphaBytes[4] = {0, 0, 0, 0xFF};
    std::memcpy(&alphaMask, alphaBytes, 4);
    for (int y = y0; y < y1; ++y) {
        // Offset rows are n wide, one per matrix row.
        const int* cellRow = offsets.data() + static_cast<size_t>(y % n) * n;
        const uint8_t* in = image.pixel(0, y);
        uint8_t* o = out.pixel(0, y);
        // cx wraps back to 0 at n instead of taking x % n for each pixel.
        int cx = 0;
        for (int x = 0; x < w; ++x, in += 4, o += 4) {
            const int t = cellRow[cx] + kOffsetLimit;
            if (++cx == n) cx = 0;
            uint32_t px;
            std::memcpy(&px, in, 4);
            // One offset is added to R, G and B alike; the matcher returns a palette index, and
            // the pixel keeps the input's alpha.
            px = packed[match(clampTable[in[0] + t], clampTable[in[1] + t], clampTable[in[2] + t])] | (px & alphaMask);
            std::memcpy(o, &px, 4);
        }
    }
}

// Widens the integer matrices to the doubles orderedDither takes.
std::vector<double> toDoubles(std::span<const int> values) { return {values.begin(), values.end()}; }

// --- void-and-cluster ---

constexpr int kVcCells = kVoidClusterSize * kVoidClusterSize;
// The side is a power of two, so & kVcMask wraps coordinates on the torus, negatives included: (0
// − 5) & 63 = 59.
constexpr int kVcMask = kVoidClusterSize - 1;
constexpr int kVcInitialCells = kVcCells / 10;  // floor(64² × 0.1) = 409
constexpr int kVcRadius = 5;                    // ceil(3 sigma)
constexpr int kVcWindow = 2 * kVcRadius + 1;
// Weights are exp(−d² / 4.5); a direct neighbour weighs exp(−1/4.5), about 0.80.
constexpr double kVcTwoSigmaSq = 4.5;           // sigma 1.5

// The weight and offset tables are filled once per build; each energy() then walks the same 120
// terms in the same order, which keeps every sum bit-identical.
struct VoidCluster {
    // Gaussian terms in summation order (dy outer, dx inner, centre skipped),
    // with the wrapped neighbour as an offset pattern per cell.
    std::array<double, kVcWindow * kVcWindow - 1> weight{};
    std::array<int, kVcWindow * kVcWindow - 1> ddx{}, ddy{};

    VoidCluster() {
        int k = 0;
        for (int dy = -kVcRadius; dy <= kVcRadius; ++dy)
            for (int dx = -kVcRadius; dx <= kVcRadius; ++dx) {
                // The centre is left out, so a cell's energy never counts the cell itself.
                if (dx == 0 && dy == 0) continue;
                weight[k] = std::exp(-(dx * dx + dy * dy) / kVcTwoSigmaSq);
                ddx[k] = dx, ddy[k] = dy;
                ++k;
            }
    }

    // Energy of a cell, summed afresh in the fixed order. Unset neighbours add
    // exactly 0, so multiplying by the mask equals skipping them.
    double energy(const std::vector<uint8_t>& pattern, int cell) const {
        // cell & kVcMask is the column (cell % 64), cell / 64 the row.
        const int px = cell & kVcMask, py = cell / kVoidClusterSize;
        double e = 0;
        for (size_t k = 0; k < weight.size(); ++k) {
            const int nb = ((py + ddy[k]) & kVcMask) * kVoidClusterSize + ((px + ddx[k]) & kVcMask);
            e += pattern[nb] ? weight[k] : 0.0;  // branch-free: the pattern is unpredictable
        }
        return e;
    }

    // After `cell` changed, recomputes the energies of the cells within the
    // radius that still matter (those with pattern[c] == wanted).
    void update(const std::vector<uint8_t>& pattern, std::vector<double>& energies, int cell, uint8_t wanted) const {
        // The window is the full 11 × 11 square, the changed cell included; its own energy is
        // refreshed only if it now equals `wanted`.
        const int px = cell & kVcMask, py = cell / kVoidClusterSize;
        for (int dy = -kVcRadius; dy <= kVcRadius; ++dy)
            for (int dx = -kVcRadius; dx <= kVcRadius; ++dx) {
                const int c = ((py + dy) & kVcMask) * kVoidClusterSize + ((px + dx) & kVcMask);
                // Energies of the other cells go stale; the pick loops read only cells whose
                // pattern equals the wanted value, so stale values are never compared.
                if (pattern[c] == wanted) energies[c] = energy(pattern, c);
            }
    }
};

// --- registered members ---

Image runBayer(const Image& image, const Palette& palette, const AlgorithmOptions& options, int order) {
    // Side n = 2^order, with maxVal n², so ranks 0..n² − 1 map to offsets symmetric about zero.
    const int n = 1 << order;
    return orderedDither(image, palette, toDoubles(generateBayerMatrix(order)), n, double(n) * n, options.spread,
                         options.paletteLookup);
}

// One instantiation per order gives the registry a plain function for each matrix size.
template <int Order>
Image bayer(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    return runBayer(image, palette, options, Order);
}

Image clusteredDot4(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    return orderedDither(image, palette, toDoubles(kClusteredDot4x4), 4, 16, options.spread, options.paletteLookup);
}

Image clusteredDot8(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    return orderedDither(image, palette, toDoubles(clusteredDot8x8Matrix()), 8, 64, options.spread,
                         options.paletteLookup);
}

Image voidAndCluster(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    return orderedDither(image, palette, toDoubles(getVoidClusterMap()), kVoidClusterSize, kVcCells,
                         options.spread, options.paletteLookup);
}

}  // namespace

Image orderedDither(const Image& image, const Palette& palette, std::span<const double> matrix, int n, double maxVal,
                    double spread, const PaletteLookup* given) {
    // Every argument is checked before the lookup is resolved or any pixel is read.
    if (n < 1 || matrix.size() != static_cast<size_t>(n) * static_cast<size_t>(n))
        throw std::invalid_argument("orderedDither: the matrix must hold n × n values (n = " + std::to_string(n) +
                                    ", got " + std::to_string(matrix.size()) + ")");
    if (!(maxVal > 0) || !std::isfinite(maxVal)) throw std::invalid_argument("orderedDither: maxVal must be positive");
    if (!std::isfinite(spread)) throw std::invalid_argument("orderedDither: spread must be finite");
    for (double v : matrix)
        if (!std::isfinite(v)) throw std::invalid_argument("orderedDither: matrix values must be finite");
    // Resolves to `given`, or, when it is null, a lookup built for `palette`.
    const LookupRef lookup(given, palette);
    Image out(image.width, image.height);  // every pixel is written below, alpha included
    // An empty image comes back as the input itself, but only after the checks above have passed.
    if (image.width <= 0 || image.height <= 0) return image;

    // The threshold table (32-bit floats), then its whole-number form.
    std::vector<int> offsets(matrix.size());
    for (size_t i = 0; i < matrix.size(); ++i) {
        // Bayer 2 × 2 with spread 1: value 0 gives (0.5 / 4 − 0.5) × 255 = −95.625 and value 3
        // gives 95.625; rounding half up then yields −96 and 96.
        const float t = storeF32(((matrix[i] + 0.5) / maxVal - 0.5) * spread * 255);
        // Limiting to ±256 keeps every index inside the clamp table, since a larger offset already
        // clamps every query to 0 or 255.
        offsets[i] = static_cast<int>(clampValue(roundHalfUp(t), -kOffsetLimit, kOffsetLimit));
    }
    const Palette& pal = lookup->palette();
    const kernels::VectorPalette vectorPalette(*lookup);
    // The vector row path runs when the vector palette is usable; otherwise the scalar band below
    // is used.
    if (vectorPalette.usable()) {
        // Whole-number offsets as doubles: the vector row rounds c + T, which is c + T.
        parallelRows(image.height, kMinRowsPerTask, [&](int y0, int y1) {
            std::vector<double> rowOffsets(static_cast<size_t>(image.width));
            const size_t w = rowOffsets.size();
            for (int y = y0; y < y1; ++y) {
                // The cell row once, then the filled part copied onto the rest, doubling.
                const int* cellRow = offsets.data() + static_cast<size_t>(y % n) * n;
                // A row narrower than the matrix takes only its first w cells.
                const size_t first = std::min(w, static_cast<size_t>(n));
                for (size_t x = 0; x < first; ++x) rowOffsets[x] = cellRow[x];
                // Each copy starts from index 0 and at most doubles the filled part, so the period
                // stays n; n = 4, w = 10 fills 4, then 8, then 10.
                for (size_t filled = first; filled < w;) {
                    const size_t step = std::min(filled, w - filled);
                    std::memcpy(rowOffsets.data() + filled, rowOffsets.data(), step * sizeof(double));
                    filled += step;
                }
                kernels::biasMatchRow(image.pixel(0, y), out.pixel(0, y), rowOffsets.data(), image.width,
                                      vectorPalette);
            }
        });
        return out;
    }
    // The queries are whole numbers 0..255.
    parallelRows(image.height, kMinRowsPerTask, [&](int y0, int y1) {
        // The generic lambda lets each matcher type handed over by withWholeMatcher get its own
        // ditherBand instantiation.
        withWholeMatcher(*lookup, [&](auto& match) { ditherBand(image, out, offsets, n, y0, y1, match, pal); });
    });
    return out;
}

std::vector<int> generateBayerMatrix(int order) {
    // Order 8 gives a 256 × 256 matrix, the largest allowed.
    if (order < 0 || order > 8) throw std::invalid_argument("generateBayerMatrix: order must be 0..8");
    // Order 0 is the 1 × 1 matrix {0}; each pass of the loop doubles the side.
    std::vector<int> m = {0};
    for (int size = 1; size < (1 << order); size *= 2) {
        const int s2 = size * 2;
        std::vector<int> next(static_cast<size_t>(s2) * s2);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const int v = m[y * size + x];
                // From (0 2 / 3 1), the top-left quadrant of order 2 is (0 8 / 12 4) and the
                // top-right is (2 10 / 14 6).
                next[y * s2 + x] = 4 * v;
                next[y * s2 + x + size] = 4 * v + 2;
                next[(y + size) * s2 + x] = 4 * v + 3;
                next[(y + size) * s2 + x + size] = 4 * v + 1;
            }
        m = std::move(next);
    }
    return m;
}

std::vector<int> clusteredDot8x8Matrix() {
    constexpr int kSide = 8;
    // The centre falls between cells, so the four middle cells tie at distance √0.5.
    constexpr double kCentre = 3.5;
    std::array<double, kSide * kSide> dist{};
    std::array<int, kSide * kSide> order{};
    for (int i = 0; i < kSide * kSide; ++i) {
        const double dx = (i % kSide) - kCentre, dy = (i / kSide) - kCentre;
        dist[i] = std::sqrt(dx * dx + dy * dy);
    }
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so ties keep row-major order: the middle cells 27, 28, 35 and 36 get
    // ranks 0, 1, 2, 3.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return dist[a] < dist[b]; });
    std::vector<int> m(kSide * kSide);
    // Inverts the sorted order: each cell receives its position in it as its value.
    for (int rank = 0; rank < kSide * kSide; ++rank) m[order[rank]] = rank;
    return m;
}

std::vector<int> buildVoidClusterMap(uint32_t seed) {
    const VoidCluster vc;
    std::vector<uint8_t> initial(kVcCells, 0);
    Mulberry32 rng(seed);
    // A draw on a cell already set is drawn again, so exactly 409 distinct cells end up set.
    for (int placed = 0; placed < kVcInitialCells;) {
        // next() is below 1, so the cell is 0..4095.
        const int cell = static_cast<int>(std::floor(rng.next() * kVcCells));
        if (!initial[cell]) initial[cell] = 1, ++placed;
    }
    std::vector<int> rank(kVcCells, 0);
    std::vector<double> energies(kVcCells);

    // Removal: the tightest cluster among the set cells loses its cell first.
    // Only set cells' energies are kept current; the lowest number wins ties.
    std::vector<uint8_t> pattern = initial;
    for (int c = 0; c < kVcCells; ++c)
        if (pattern[c]) energies[c] = vc.energy(pattern, c);
    // Removal ranks the initial cells 408 down to 0, so the densest clusters get the lowest ranks.
    for (int next = kVcInitialCells - 1; next >= 0; --next) {
        int pick = -1;
        for (int c = 0; c < kVcCells; ++c)
            if (pattern[c] && (pick < 0 || energies[c] > energies[pick])) pick = c;
        pattern[pick] = 0;
        rank[pick] = next;
        // wanted = 1: only cells still set need current energies.
        vc.update(pattern, energies, pick, 1);
    }

    // Insertion, from the initial pattern again: the largest void is filled first.
    pattern = initial;
    for (int c = 0; c < kVcCells; ++c)
        if (!pattern[c]) energies[c] = vc.energy(pattern, c);
    // Ranks 409..4095 go to the unset cells, the emptiest first.
    for (int next = kVcInitialCells; next < kVcCells; ++next) {
        int pick = -1;
        for (int c = 0; c < kVcCells; ++c)
            if (!pattern[c] && (pick < 0 || energies[c] < energies[pick])) pick = c;
        pattern[pick] = 1;
        rank[pick] = next;
        // wanted = 0: only cells still unset need current energies.
        vc.update(pattern, energies, pick, 0);
    }
    return rank;
}

const std::vector<int>& getVoidClusterMap() {
    // Fixed seed: one immutable map serves every call, built on first use.
    constexpr uint32_t kVoidClusterSeed = 7919;
    // A function-local static is initialised once, and concurrent first calls wait for it.
    static const std::vector<int> map = buildVoidClusterMap(kVoidClusterSeed);
    return map;
}

Image DitherEngine::processCustomThreshold(const Image& image, const Palette& palette,
                                           const std::vector<std::vector<double>>& map,
                                           const AlgorithmOptions& options) const {
    const size_t n = map.size();
    // An empty map would give n = 0, which orderedDither would also reject, but with a less
    // specific message.
    if (n == 0) throw std::invalid_argument("processCustomThreshold: the threshold map is empty");
    std::vector<double> flat;
    flat.reserve(n * n);
    // Starting at 0 keeps maxVal at least 1 even when every value is negative.
    double maxRank = 0;
    for (size_t row = 0; row < n; ++row) {
        if (map[row].size() != n)
            throw std::invalid_argument("processCustomThreshold: the threshold map must be square (" +
                                        std::to_string(n) + " rows, row " + std::to_string(row) + " has " +
                                        std::to_string(map[row].size()) + " values)");
        for (double v : map[row]) {
            if (!std::isfinite(v)) throw std::invalid_argument("processCustomThreshold: map values must be finite");
            maxRank = std::max(maxRank, v);
            flat.push_back(v);
        }
    }
    // maxVal = largest value + 1, so a map of ranks 0..15 is scaled like the built-in 4 × 4
    // matrices.
    return orderedDither(image, palette, flat, static_cast<int>(n), maxRank + 1, options.spread, options.paletteLookup);
}

void registerOrdered(AlgorithmRegistry& r) {
    const char* cat = "ordered";
    // bandPeriod is set to each matrix's side, the row period of its pattern.
    r.add(cat, {.id = "bayer-2x2",
                .name = "Bayer 2x2",
                .description = "Ordered dithering with a 2x2 Bayer matrix.",
                .fn = bayer<1>,
                .gpu = gpuPass("ordered-bayer2"),
                .streaming = StreamKind::Bands,
                .bandPeriod = 2});
    r.add(cat, {.id = "bayer-4x4",
                .name = "Bayer 4x4",
                .description = "Ordered dithering with a 4x4 Bayer matrix. Classic retro look.",
                .fn = bayer<2>,
                .gpu = gpuPass("ordered-bayer4"),
                .streaming = StreamKind::Bands,
                .bandPeriod = 4});
    r.add(cat, {.id = "bayer-8x8",
                .name = "Bayer 8x8",
                .description = "Ordered dithering with an 8x8 Bayer matrix. Smoother gradients.",
                .fn = bayer<3>,
                .gpu = gpuPass("ordered-bayer8"),
                .streaming = StreamKind::Bands,
                .bandPeriod = 8});
    // The GPU draws 16 × 16 with the 8 × 8 pass: 64 levels instead of 256.
    r.add(cat, {.id = "bayer-16x16",
                .name = "Bayer 16x16",
                .description = "Ordered dithering with a 16x16 Bayer matrix. Very smooth.",
                .fn = bayer<4>,
                .gpu = gpuPass("ordered-bayer8"),
                .streaming = StreamKind::Bands,
                .bandPeriod = 16});
    // The clustered-dot and void-and-cluster entries set no GPU pass.
    r.add(cat, {.id = "clustered-dot-4x4",
                .name = "Clustered Dot 4x4",
                .description = "Clustered-dot ordered dithering. Creates dot-like patterns.",
                .fn = clusteredDot4,
                .streaming = StreamKind::Bands,
                .bandPeriod = 4});
    r.add(cat, {.id = "clustered-dot-8x8",
                .name = "Clustered Dot 8x8",
                .description = "Larger clustered-dot pattern. More halftone-like.",
                .fn = clusteredDot8,
                .streaming = StreamKind::Bands,
                .bandPeriod = 8});
    // The map's period is its side, 64 rows.
    r.add(cat, {.id = "void-and-cluster",
                .name = "Void and Cluster",
                .description = "Blue-noise ordered dithering using a void-and-cluster threshold map. Very uniform, "
                               "no visible pattern.",
                .fn = voidAndCluster,
                .streaming = StreamKind::Bands,
                .bandPeriod = kVoidClusterSize});
}

}  // namespace halvex
