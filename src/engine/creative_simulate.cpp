// Creative members that sort, grow, simulate or relax: pixel sort, diffusion-
// limited aggregation, Gray-Scott reaction-diffusion and weighted Voronoi
// stippling. Work-buffer formats (32-bit float or double) are part of the result.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "common/parallel.h"
#include "engine/creative.h"
#include "engine/numeric.h"
#include "engine/palette_lookup.h"
#include "engine/palette_order.h"

namespace halvex {
namespace {

// Row band size passed to parallelRows by every member here. Each band allocates its own scratch
// buffers and MemoMatcher inside its lambda, so bands share no mutable state.
constexpr int kRowsPerTask = 16;

// Reads only the first three bytes (R, G, B) of a four-byte pixel; the alpha byte is ignored.
double pixelLuminance(const uint8_t* p) { return luminance(p[0], p[1], p[2]); }

// Writes only the three colour bytes. Callers either copy alpha themselves or start from a copy of
// the source, so that alpha survives.
void writeColor(uint8_t* p, const Color& c) { p[0] = c.r, p[1] = c.g, p[2] = c.b; }

// ---- diffusion-limited aggregation ----

constexpr int kDlaSeedCount = 50;
// The walk count scales with image area. For example, 100 × 100 pixels gives floor(10000 × 0.08) =
// 800 particles. The cap below takes over from 187,500 pixels upwards, since 15000 / 0.08 =
// 187,500.
constexpr double kDlaParticleShare = 0.08;  // particles per pixel
constexpr int kDlaMaxParticles = 15000;
// Radius of the density cone in pixels, also used to scale tap weights in densityTaps.
constexpr int kDlaDensityRadius = 3;
// Paired tables: direction k moves a particle by (kWalkDx[k], kWalkDy[k]), which lets the walk
// pick a move by indexing instead of branching.
constexpr int kWalkDx[4] = {-1, 1, 0, 0};
constexpr int kWalkDy[4] = {0, 0, -1, 1};

// Occupancy plus a "touches the cluster" map: near[i] is 1 when one of the
// eight neighbours of pixel i is occupied, so a walking particle tests one byte
// per step instead of eight.
class Cluster {
public:
    // Both maps start zeroed, with w × h entries computed in size_t so that large images do not
    // overflow int.
    Cluster(int w, int h) : w_(w), h_(h), occupied_(size_t(w) * h), near_(size_t(w) * h) {}

    // Sets the pixel itself in occupied_ and its up to eight in-bounds neighbours in near_. The
    // centre's own near_ byte is set only if another occupied pixel is adjacent. Neighbours are
    // bounds-checked, but the centre is not, so (x, y) must lie inside the image.
    void occupy(int x, int y) {
        occupied_[size_t(y) * w_ + x] = 1;
        for (int dy = -1; dy <= 1; ++dy) {
            const int ny = y + dy;
            if (ny < 0 || ny >= h_) continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx;
                if ((dx == 0 && dy == 0) || nx < 0 || nx >= w_) continue;
                near_[size_t(ny) * w_ + nx] = 1;
            }
        }
    }
    // No bounds check; the walk keeps (x, y) inside the image before every call.
    bool touches(int x, int y) const { return near_[size_t(y) * w_ + x] != 0; }
    const std::vector<uint8_t>& occupied() const { return occupied_; }

private:
    int w_, h_;
    std::vector<uint8_t> occupied_;
    std::vector<uint8_t> near_;
};

// One entry of the density cone: an offset from an occupied pixel and the amount added there.
struct DensityTap {
    int dx, dy;
    double weight;  // 1 − dist / 3
};

std::vector<DensityTap> densityTaps() {
    std::vector<DensityTap> taps;
    for (int dy = -kDlaDensityRadius; dy <= kDlaDensityRadius; ++dy)
        for (int dx = -kDlaDensityRadius; dx <= kDlaDensityRadius; ++dx) {
            const double dist = std::sqrt(static_cast<double>(dx * dx + dy * dy));
            if (dist <= kDlaDensityRadius) taps.push_back({dx, dy, 1 - dist / kDlaDensityRadius});
        }
    return taps;
}

// ---- weighted Voronoi stippling ----

constexpr int kStippleMaxPoints = 1200;
// One point per 8 pixels until the 1200-point cap, which is reached at 9,600 pixels. Images under
// 8 pixels get no points.
constexpr int kStipplePixelsPerPoint = 8;
// Rejection tries per point. After the last failed try, that candidate is kept anyway.
constexpr int kStippleCandidates = 50;
constexpr int kStippleIterations = 3;
// Lower bound on the bucket edge in pixels, so that small images with many points do not get tiny
// buckets.
constexpr int kStippleMinBucket = 4;
// Sets the sampling stride for relaxation. For a 1920 × 1080 image, sqrt(2,073,600 / 10000) =
// 14.4, so every 14th pixel on each axis is sampled.
constexpr double kStippleTargetSamples = 10000;
constexpr int kStippleSearchRadius = 2;  // 5 × 5 buckets

// Position in pixel units. Values may be fractional and are clamped into the image only during
// relaxation.
struct Point {
    double x, y;
};

// Nearest point to (x, y) among the 5 × 5 buckets around its own bucket,
// visited bucket row by bucket row, each bucket's points in joining order;
// point 0 when those buckets are empty.
struct BucketGrid {
    // size is the bucket edge in pixels, and cols × rows cover the image. The caller must set all
    // three before build or nearest.
    int size = 1, cols = 0, rows = 0;
    std::vector<int> start;   // cols × rows + 1 offsets into members
    // Point indices grouped by bucket: bucket b owns members[start[b]] up to, but not including,
    // members[start[b + 1]].
    std::vector<int> members;

    // Counting sort in two passes. The first pass counts points per bucket into start[b + 1]. The
    // prefix sum turns those counts into offsets: for example, counts 2, 0, 1 give start = [0, 2,
    // 2, 3]. The second pass places indices in increasing order, so each bucket lists its points
    // by index. Points outside the grid are left out of every bucket.
    void build(const std::vector<Point>& pts) {
        std::vector<int> bucketOf(pts.size(), -1);
        start.assign(size_t(cols) * rows + 1, 0);
        for (size_t i = 0; i < pts.size(); ++i) {
            // Uses floor on doubles so that a coordinate like −0.5 lands in bucket −1 and is
            // rejected, rather than being truncated into bucket 0.
            const double bx = std::floor(pts[i].x / size), by = std::floor(pts[i].y / size);
            if (bx < 0 || by < 0 || bx >= cols || by >= rows) continue;
            bucketOf[i] = static_cast<int>(by) * cols + static_cast<int>(bx);
            ++start[bucketOf[i] + 1];
        }
        std::partial_sum(start.begin(), start.end(), start.begin());
        members.assign(start.back(), 0);
        // Next free slot of each bucket, starting at that bucket's offset.
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < pts.size(); ++i)
            if (bucketOf[i] >= 0) members[fill[bucketOf[i]]++] = static_cast<int>(i);
    }

    // Compares squared distances, which rank the same as true distances without a sqrt. The strict
    // < keeps the first point found on ties. Integer division assumes x and y are not negative.
    int nearest(const std::vector<Point>& pts, int x, int y) const {
        const int bx = x / size, by = y / size;
        int best = -1;
        double bestDist = 0;
        for (int dy = -kStippleSearchRadius; dy <= kStippleSearchRadius; ++dy) {
            const int row = by + dy;
            if (row < 0 || row >= rows) continue;
            for (int dx = -kStippleSearchRadius; dx <= kStippleSearchRadius; ++dx) {
                const int col = bx + dx;
                if (col < 0 || col >= cols) continue;
                const int b = row * cols + col;
                for (int k = start[b]; k < start[b + 1]; ++k) {
                    const Point& p = pts[members[k]];
                    const double ex = x - p.x, ey = y - p.y;
                    const double d = ex * ex + ey * ey;
                    if (best < 0 || d < bestDist) best = members[k], bestDist = d;
                }
            }
        }
        return best < 0 ? 0 : best;
    }
};

}  // namespace

// Requires four bytes per pixel, and rejects negative sizes as well as buffers whose length
// disagrees with the pixel count.
void requireCreativeBuffer(const char* operation, const Image& image) {
    if (image.width < 0 || image.height < 0 || image.data.size() != image.pixelCount() * 4)
        throw std::invalid_argument(std::string(operation) + ": image buffer does not match its size");
}

// ---------------------------------------------------------------- pixel-sort

Image pixelSort(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    requireCreativeBuffer("pixel-sort", image);
    // With no colours to map to, the input comes back unchanged.
    if (palette.empty()) return image;
    const LookupRef lookup(options.paletteLookup, palette);
    // The threshold option is scaled to the 0–255 luminance scale used below; for example, 0.5
    // becomes 127.5.
    const double threshold = options.threshold * 255;
    Image out(image.width, image.height);
    const int w = image.width;
    parallelRows(image.height, kRowsPerTask, [&](int y0, int y1) {
        std::vector<float> lum(w);
        std::vector<int> order(w);
        MemoMatcher match(*lookup);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = image.pixel(0, y);
            uint8_t* dst = out.pixel(0, y);
            // Sort keys are rounded to 32-bit float first, so that equal float keys tie and keep
            // their order.
            for (int x = 0; x < w; ++x) lum[x] = storeF32(pixelLuminance(src + 4 * x));
            for (int x = 0; x < w; ++x) order[x] = x;
            // Stable sort of each maximal run at or above the threshold.
            for (int x = 0; x < w;) {
                // Written as !(lum >= threshold) so that a NaN threshold puts every pixel below it
                // and no run is sorted.
                if (!(lum[x] >= threshold)) {
                    ++x;
                    continue;
                }
                int end = x;
                while (end < w && lum[end] >= threshold) ++end;
                // Sorts indices, not pixels, and only inside the run; pixels below the threshold
                // keep their place. For example, run luminances 200, 150, 180 reorder to 150, 180,
                // 200, and equal values keep their left-to-right order.
                std::stable_sort(order.begin() + x, order.begin() + end,
                                 [&](int a, int b) { return lum[a] < lum[b]; });
                x = end;
            }
            // Output pixel x takes the colour and alpha of source pixel order[x], so alpha moves
            // with its pixel.
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = src + 4 * order[x];
                writeColor(dst + 4 * x, match(p[0], p[1], p[2]));
                dst[4 * x + 3] = p[3];
            }
        }
    });
    return out;
}

// --------------------------------------------------------- diffusion-limited

Image diffusionLimited(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    requireCreativeBuffer("diffusion-limited", image);
    if (palette.empty()) return image;
    const LookupRef lookup(options.paletteLookup, palette);
    const int w = image.width, h = image.height;
    const size_t n = image.pixelCount();
    // An empty image returns here, before any index is drawn over a zero-sized range.
    if (n == 0) return image;

    Cluster cluster(w, h);
    // Seeded from a constant rather than from the image, so every call makes the same sequence of
    // draws.
    Lcg31 rng(kDiffusionLimitedSeed);
    // Up to 50 seeds. Draws can repeat a pixel, so there may be fewer distinct seed pixels.
    const size_t seeds = std::min<size_t>(kDlaSeedCount, n);
    for (size_t i = 0; i < seeds; ++i) {
        // x is drawn before y. This draw order fixes which random value feeds which axis, so
        // swapping the two lines changes the output.
        const int x = drawIndex(rng.next(), w);
        const int y = drawIndex(rng.next(), h);
        cluster.occupy(x, y);
    }

    // For example, 640 × 480 gives 307,200 × 0.08 = 24,576 particles, which is capped at 15000.
    const int maxParticles =
        static_cast<int>(std::min(std::floor(static_cast<double>(n) * kDlaParticleShare), double(kDlaMaxParticles)));
    // A particle that has not touched the cluster after this many steps is discarded without
    // sticking. For example, that is 640 steps on a 640 × 480 image.
    const int maxSteps = std::max(w, h);
    for (int p = 0; p < maxParticles; ++p) {
        int x = drawIndex(rng.next(), w);
        int y = drawIndex(rng.next(), h);
        for (int step = 0; step < maxSteps; ++step) {
            // The touch test comes before each move, so a particle drawn beside the cluster sticks
            // where it spawned.
            if (cluster.touches(x, y)) {
                cluster.occupy(x, y);
                break;
            }
            // 0 left, 1 right, 2 up, 3 down; a move off the image is not made.
            // Branch-free: the direction is random, so a switch mispredicts.
            const int dir = drawQuarter(rng.nextState());
            const int nx = x + kWalkDx[dir], ny = y + kWalkDy[dir];
            // Casting to unsigned folds the < 0 and >= w tests into one compare, because −1
            // becomes a huge value. A blocked move still uses up a step.
            x = static_cast<unsigned>(nx) < static_cast<unsigned>(w) ? nx : x;
            y = static_cast<unsigned>(ny) < static_cast<unsigned>(h) ? ny : y;
        }
    }

    // Each occupied pixel, in row-major order, spreads a cone of radius 3.
    std::vector<float> density(n, 0.0f);
    const std::vector<DensityTap> taps = densityTaps();
    const std::vector<uint8_t>& occupied = cluster.occupied();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!occupied[size_t(y) * w + x]) continue;
            for (const DensityTap& t : taps) {
                const int tx = x + t.dx, ty = y + t.dy;
                if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
                float& d = density[size_t(ty) * w + tx];
                d = storeF32(d + t.weight);
            }
        }
    // The density vector is non-empty because n > 0. Normalising makes the largest density exactly
    // 1.
    const float maxD = *std::max_element(density.begin(), density.end());
    if (maxD > 0)
        for (float& d : density) d = storeF32(static_cast<double>(d) / maxD);

    // The darkest colour is the first entry of the luminance-ordered palette. It fills pixels
    // whose brightness does not exceed the local cluster density.
    const Color darkest = paletteByLuminance(palette).front();
    Image out(w, h);
    parallelRows(h, kRowsPerTask, [&](int y0, int y1) {
        MemoMatcher match(*lookup);
        // Walks the flat pixel range of rows y0 up to y1, so that density and both buffers share
        // one index.
        for (size_t i = size_t(y0) * w; i < size_t(y1) * w; ++i) {
            const uint8_t* s = &image.data[i * 4];
            uint8_t* d = &out.data[i * 4];
            // A pixel keeps its matched colour only when its luminance fraction beats the density
            // there. For example, luminance 0.6 keeps its colour at density 0.4 but becomes
            // darkest at density 0.7. A luminance of 0 never beats any density.
            const float lum = storeF32(pixelLuminance(s) / 255);
            writeColor(d, lum > density[i] ? match(s[0], s[1], s[2]) : darkest);
            d[3] = s[3];
        }
    });
    return out;
}

// -------------------------------------------------------- reaction-diffusion

ReactionDiffusionGrid reactionDiffusionGrid(int imageWidth, int imageHeight) {
    const int longest = std::max(imageWidth, imageHeight);
    ReactionDiffusionGrid g;
    // Integer ceiling of longest / kRdMaxCells with a floor of 1. Each grid cell covers factor ×
    // factor pixels, and the grid's longest side stays at or below kRdMaxCells.
    g.factor = std::max(1, (longest + kRdMaxCells - 1) / kRdMaxCells);
    g.width = (imageWidth + g.factor - 1) / g.factor;
    g.height = (imageHeight + g.factor - 1) / g.factor;
    return g;
}

int reactionDiffusionPatchCount(const ReactionDiffusionGrid& g) {
    const double cells = static_cast<double>(g.width) * g.height;
    // For example, a 300 × 200 grid gives sqrt(60000) / 10 ≈ 24.5, so 24 patches; small grids
    // still get 5.
    return std::max(5, static_cast<int>(std::floor(std::sqrt(cells) / 10)));
}

int reactionDiffusionPatchRadius(const ReactionDiffusionGrid& g) {
    // One fortieth of the shorter grid side, at least 2; for example, a 300 × 200 grid gives 5.
    return std::max(2, std::min(g.width, g.height) / 40);
}

ReactionDiffusionState reactionDiffusionStart(const ReactionDiffusionGrid& g) {
    ReactionDiffusionState s;
    s.width = g.width;
    s.height = g.height;
    const size_t cells = size_t(g.width) * g.height;
    // Every cell starts at u = 1 and v = 0. Each patch then stamps a clipped disc of v = 1, u =
    // 0.5, and patches may overlap.
    s.u.assign(cells, 1.0f);
    s.v.assign(cells, 0.0f);
    Lcg31 rng(kReactionDiffusionSeed);
    const int count = reactionDiffusionPatchCount(g);
    const int r = reactionDiffusionPatchRadius(g);
    for (int i = 0; i < count; ++i) {
        // cx is drawn before cy, so the draw order is fixed.
        const int cx = drawIndex(rng.next(), g.width);
        const int cy = drawIndex(rng.next(), g.height);
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= g.width || y >= g.height || dx * dx + dy * dy > r * r) continue;
                s.v[size_t(y) * g.width + x] = 1.0f;
                s.u[size_t(y) * g.width + x] = 0.5f;
            }
    }
    return s;
}

// One explicit Euler step of the Gray-Scott equations using a five-point Laplacian. Arithmetic is
// done in double, then each value is rounded to float and clamped to [0, 1]. next is written while
// cur is read, so the two must be distinct objects.
void reactionDiffusionStep(const ReactionDiffusionState& cur, ReactionDiffusionState& next) {
    const int w = cur.width, h = cur.height;
    next.width = w;
    next.height = h;
    next.u.resize(cur.u.size());
    next.v.resize(cur.v.size());
    const float* U = cur.u.data();
    const float* V = cur.v.data();
    for (int y = 0; y < h; ++y) {
        const size_t row = size_t(y) * w;
        // At a border the missing neighbour is replaced by the cell itself, which adds zero net
        // flow across the edge.
        const size_t up = y > 0 ? row - w : row;
        const size_t down = y < h - 1 ? row + w : row;
        for (int x = 0; x < w; ++x) {
            const int left = x > 0 ? x - 1 : x;
            const int right = x < w - 1 ? x + 1 : x;
            const double u = U[row + x], v = V[row + x];
            const double lapU = static_cast<double>(U[row + left]) + U[row + right] + U[up + x] + U[down + x] - 4 * u;
            const double lapV = static_cast<double>(V[row + left]) + V[row + right] + V[up + x] + V[down + x] - 4 * v;
            const double uvv = u * v * v;
            const double nu = u + kRdTimeStep * (kRdDiffusionU * lapU - uvv + kRdFeed * (1 - u));
            const double nv = v + kRdTimeStep * (kRdDiffusionV * lapV + uvv - (kRdFeed + kRdKill) * v);
            next.u[row + x] = std::clamp(storeF32(nu), 0.0f, 1.0f);
            next.v[row + x] = std::clamp(storeF32(nv), 0.0f, 1.0f);
        }
    }
}

Image reactionDiffusion(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    requireCreativeBuffer("reaction-diffusion", image);
    if (palette.empty() || image.pixelCount() == 0) return image;
    const LookupRef lookup(options.paletteLookup, palette);
    const ReactionDiffusionGrid g = reactionDiffusionGrid(image.width, image.height);
    ReactionDiffusionState state = reactionDiffusionStart(g);
    ReactionDiffusionState next;
    // Swapping after each step leaves the newest field in state. The old buffers become the next
    // scratch target, and resize to the same size keeps them.
    for (int i = 0; i < kRdIterations; ++i) {
        reactionDiffusionStep(state, next);
        std::swap(state, next);
    }

    const int w = image.width;
    // Bilinear upsampling of v back to image size: pixel y maps to grid row y / f. For example, f
    // = 2 and y = 5 give py = 2.5, so cy0 = 2, cy1 = 3 and fy = 0.5. On the last row cy1 clamps to
    // cy0.
    const double f = g.factor;
    const float* V = state.v.data();
    Image out(w, image.height);
    parallelRows(image.height, kRowsPerTask, [&](int y0, int y1) {
        MemoMatcher match(*lookup);
        for (int y = y0; y < y1; ++y) {
            const double py = y / f;
            const int cy0 = std::min(static_cast<int>(std::floor(py)), g.height - 1);
            const int cy1 = std::min(cy0 + 1, g.height - 1);
            const double fy = py - cy0;
            const float* row0 = V + size_t(cy0) * g.width;
            const float* row1 = V + size_t(cy1) * g.width;
            const uint8_t* src = image.pixel(0, y);
            uint8_t* dst = out.pixel(0, y);
            for (int x = 0; x < w; ++x) {
                const double px = x / f;
                const int cx0 = std::min(static_cast<int>(std::floor(px)), g.width - 1);
                const int cx1 = std::min(cx0 + 1, g.width - 1);
                const double fx = px - cx0;
                const double v = row0[cx0] * (1 - fx) * (1 - fy) + row0[cx1] * fx * (1 - fy) +
                                 row1[cx0] * (1 - fx) * fy + row1[cx1] * fx * fy;
                // Higher v darkens the source colour before palette matching.
                const double keep = 1 - v * kRdDarkening;
                const uint8_t* s = src + 4 * x;
                // Each channel is rounded half up and clamped to 0–255, so any keep value outside
                // [0, 1] still yields a valid channel.
                const int r = static_cast<int>(clampValue(roundHalfUp(s[0] * keep), 0, 255));
                const int gr = static_cast<int>(clampValue(roundHalfUp(s[1] * keep), 0, 255));
                const int b = static_cast<int>(clampValue(roundHalfUp(s[2] * keep), 0, 255));
                writeColor(dst + 4 * x, match(r, gr, b));
                dst[4 * x + 3] = s[3];
            }
        }
    });
    return out;
}

// ----------------------------------------------------------- stipple (Voronoi)

Image voronoiStipple(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    requireCreativeBuffer("stipple", image);
    if (palette.empty()) return image;
    const LookupRef lookup(options.paletteLookup, palette);
    const int w = image.width, h = image.height;
    const size_t n = image.pixelCount();

    // Darkness 1 − luminance / 255 as a 32-bit float. Only candidates, samples
    // and dot centres read it, so it is taken per pixel instead of as a map.
    auto dark = [&](size_t i) { return storeF32(1 - pixelLuminance(&image.data[i * 4]) / 255); };

    // Points by rejection sampling on darkness.
    Lcg31 rng(kVoronoiStippleSeed);
    // With fewer than 8 pixels, count is 0, relaxation is skipped and the output is all lightest.
    const int count = static_cast<int>(std::min<size_t>(kStippleMaxPoints, n / kStipplePixelsPerPoint));
    std::vector<Point> pts;
    pts.reserve(count);
    for (int i = 0; i < count; ++i) {
        Point candidate{};
        // Each try draws x, then y, then an acceptance value, accepting with probability equal to
        // darkness. Because of the && short-circuit, the third draw happens only when the index is
        // in range.
        for (int c = 0; c < kStippleCandidates; ++c) {
            candidate.x = rng.next() * w;
            candidate.y = rng.next() * h;
            const double index = std::floor(candidate.y) * w + std::floor(candidate.x);
            if (index >= 0 && index < static_cast<double>(n) && rng.next() < dark(static_cast<size_t>(index))) break;
        }
        pts.push_back(candidate);
    }

    // Lloyd relaxation towards darkness-weighted centroids of sampled pixels.
    if (count > 0) {
        BucketGrid buckets;
        // The bucket edge is about sqrt(pixels per point), giving roughly one point per bucket.
        // For example, 640 × 480 with 1200 points gives sqrt(256) = 16, for a grid of 40 × 30
        // buckets.
        buckets.size = std::max(kStippleMinBucket, static_cast<int>(std::floor(std::sqrt(double(n) / count))));
        buckets.cols = (w + buckets.size - 1) / buckets.size;
        buckets.rows = (h + buckets.size - 1) / buckets.size;
        const int step = std::max(1, static_cast<int>(std::floor(std::sqrt(double(n) / kStippleTargetSamples))));
        struct Sums {
            double x, y, w;
        };
        std::vector<Sums> sums(count);
        for (int it = 0; it < kStippleIterations; ++it) {
            // Rebuilt every iteration because the points moved in the previous one.
            buckets.build(pts);
            std::fill(sums.begin(), sums.end(), Sums{0, 0, 0});
            for (int y = 0; y < h; y += step)
                for (int x = 0; x < w; x += step) {
                    // Darkness is the weight, so pure white samples pull on no point.
                    const double weight = dark(size_t(y) * w + x);
                    Sums& s = sums[buckets.nearest(pts, x, y)];
                    s.x += x * weight;
                    s.y += y * weight;
                    s.w += weight;
                }
            for (int i = 0; i < count; ++i)
                if (sums[i].w > 0) pts[i] = {sums[i].x / sums[i].w, sums[i].y / sums[i].w};
            for (Point& p : pts) {
                // Clamping keeps rounded coordinates inside the image, which the dot pass depends
                // on when it indexes the centre pixel.
                p.x = clampValue(p.x, 0, w - 1);
                p.y = clampValue(p.y, 0, h - 1);
            }
        }
    }

    // Copying the source keeps its alpha. Only the colour bytes are then flooded with the lightest
    // palette colour.
    Image out = image;
    const Color lightest = paletteByLuminance(palette).back();
    for (size_t i = 0; i < n; ++i) writeColor(&out.data[i * 4], lightest);
    for (const Point& p : pts) {
        const int px = static_cast<int>(roundHalfUp(p.x)), py = static_cast<int>(roundHalfUp(p.y));
        const size_t at = size_t(py) * w + px;
        // The dot radius grows with darkness. Darkness 0 gives roundHalfUp(0.5) = 1, darkness 0.5
        // gives 2, and darkness 1 gives roundHalfUp(3.5) = 4.
        const int radius = std::max(1, static_cast<int>(roundHalfUp(dark(at) * 3.0 + 0.5)));
        const uint8_t* s = &image.data[at * 4];
        // Each dot takes the palette match of the source pixel at its centre. Dots are painted in
        // point order, so later dots overwrite earlier ones where they overlap.
        const Color c = (*lookup)(s[0], s[1], s[2]);
        for (int dy = -radius; dy <= radius; ++dy) {
            const int y = py + dy;
            if (y < 0 || y >= h) continue;
            for (int dx = -radius; dx <= radius; ++dx) {
                const int x = px + dx;
                // The disc includes pixels exactly at distance radius.
                if (x < 0 || x >= w || dx * dx + dy * dy > radius * radius) continue;
                writeColor(out.pixel(x, y), c);
            }
        }
    }
    return out;
}

}  // namespace halvex
