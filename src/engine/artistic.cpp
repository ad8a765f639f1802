// Artistic members: grid stippling, pixel art, pop-art dots, engraving,
// pointillism, sketch strokes and the two jittered-seed cell mosaics.
#include "engine/artistic.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/parallel.h"
#include "engine/families.h"
#include "engine/noise.h"
#include "engine/numeric.h"
#include "engine/palette_lookup.h"
#include "engine/pixel_kernels.h"
#include "engine/registry.h"
#include "engine/sobel.h"

namespace halvex {
namespace {

using kernels::writeRgb;

// Smallest number of rows handed to one parallel task in this file, taken from the shared pixel
// kernels.
constexpr int kRowsPerTask = kernels::kMinRowsPerTask;

// Grid stippling: generator seed and the density factor.
constexpr uint32_t kStippleSeed = 42;
// Multiplies each cell's darkness; at 1 a cell's dot chance is simply 1 − mean luminance / 255, so
// a mid-grey cell (luminance 127.5) gets a dot about half the time.
constexpr double kStippleDensity = 1;
// Lichtenstein outlines: Sobel magnitude of the boosted luminance above this.
constexpr double kOutlineLevel = 0.3;
// Pointillism: generator seed and jitter as a share of the spacing.
constexpr uint32_t kPointillismSeed = 99;
// Grid offsets are (draw − 0.5) × G × 0.5, rounded; with G = 6 a draw of 0.9 moves the point by
// round(1.2) = 1 pixel.
constexpr double kPointillismJitter = 0.5;
// Sketch: noise permutation seed, noise frequency and weight.
constexpr uint32_t kSketchPermutationSeed = 271828;
// The pixel coordinates, rotated, are multiplied by this before sampling the noise, so one noise
// unit spans 12.5 pixels.
constexpr double kSketchNoiseScale = 0.08;
// Noise is scaled by this and added to the 0..1 luminance before the 0.5 threshold.
constexpr double kSketchNoiseWeight = 0.4;

// Parameters of jitteredCells: jitter is the seed's maximum displacement as a share of the cell
// size, seed starts its generator.
struct CellStyle {
    double jitter;
    uint32_t seed;
};
// Jitter 0.8 moves a seed by (draw − 0.5) × 0.8 × cellSize on each axis.
constexpr CellStyle kMosaicStyle{0.8, 54321};
constexpr CellStyle kVoronoiStyle{0.9, 13579};

// Reads bytes 0, 1, 2 of an RGBA pixel as R, G, B; the result is on the 0..255 scale.
double pixelLuminance(const uint8_t* p) { return luminance(p[0], p[1], p[2]); }

// luminance / 255 as a 32-bit float.
float unitLuminance(const uint8_t* p) { return storeF32(pixelLuminance(p) / 255); }

// Validates input and a size option; returns the size.
int checkedSize(const char* operation, const Image& image, const Palette& palette, const char* key, int size) {
    // Both checks throw before any output is allocated; the size is returned unchanged only when
    // both pass.
    kernels::requireInput(operation, image, palette);
    kernels::requirePeriod(operation, key, size);
    return size;
}

// Copy of the image with every pixel's R, G, B set to `c` (alpha kept).
Image filled(const Image& image, const Color& c) {
    // Copying the input keeps its size and alpha; only R, G, B are overwritten below.
    Image out = image;
    parallelRows(image.height, kRowsPerTask, [&](int y0, int y1) {
        // Treats rows y0 … y1 − 1 as one contiguous run of (y1 − y0) × width RGBA pixels.
        uint8_t* p = out.pixel(0, y0);
        uint8_t* end = p + size_t(y1 - y0) * image.width * 4;
        for (; p != end; p += 4) writeRgb(p, c);
    });
    return out;
}

// Paints every pixel within distance `radius` of (cx, cy) with `c`, clipped to
// the image; the box is floor(centre − radius) … ceil(centre + radius).
void paintDisc(Image& out, double cx, double cy, double radius, const Color& c) {
    // The box is clamped to the image; a disc wholly outside leaves x0 > x1 or y0 > y1 and the
    // loops do nothing, e.g. cx = −10, radius 2 gives x0 = 0, x1 = −8.
    const int x0 = static_cast<int>(std::max(0.0, std::floor(cx - radius)));
    const int x1 = static_cast<int>(std::min(out.width - 1.0, std::ceil(cx + radius)));
    const int y0 = static_cast<int>(std::max(0.0, std::floor(cy - radius)));
    const int y1 = static_cast<int>(std::min(out.height - 1.0, std::ceil(cy + radius)));
    // Squared distances avoid a square root per pixel; pixels exactly on the rim are painted.
    const double r2 = radius * radius;
    for (int py = y0; py <= y1; ++py) {
        const double dy = py - cy;
        for (int px = x0; px <= x1; ++px) {
            const double dx = px - cx;
            if (dx * dx + dy * dy <= r2) writeRgb(out.pixel(px, py), c);
        }
    }
}

// Runs fn(y, up, mid, down) for every row y with 1 <= y <= height − 2, where
// up/mid/down are rows y − 1, y, y + 1 of the float map that fillRow(y, row)
// produces, and fn(y, nullptr, row, nullptr) for the first and last rows.
// Rows go in parallel bands, each keeping a ring of three map rows.
template <class FillRow, class Fn>
void forEachRowWithNeighbours(int width, int height, const FillRow& fillRow, const Fn& fn) {
    // With no columns there is nothing to fill and the ring would be empty.
    if (width <= 0) return;
    parallelRows(height, kRowsPerTask, [&](int y0, int y1) {
        // Each band owns its ring, so tasks share no map rows; a band's first row recomputes the
        // row above it.
        std::vector<float> ring(size_t(3) * width);
        // Row y lives in slot y % 3: rows 4, 5, 6 use slots 1, 2, 0, so filling row y + 1
        // overwrites row y − 2, which is no longer needed.
        auto row = [&](int y) { return &ring[size_t(y % 3) * width]; };
        // A band starting below row 0 fills the row above so its first row has an up neighbour.
        if (y0 > 0) fillRow(y0 - 1, row(y0 - 1));
        fillRow(y0, row(y0));
        for (int y = y0; y < y1; ++y) {
            // One row of lookahead: row y + 1 must exist before fn sees row y; the last image row
            // has none.
            if (y + 1 < height) fillRow(y + 1, row(y + 1));
            // Callers must test `up` for null before using a neighbourhood on the first and last
            // rows.
            if (y == 0 || y == height - 1)
                fn(y, static_cast<const float*>(nullptr), static_cast<const float*>(row(y)),
                   static_cast<const float*>(nullptr));
            else
                fn(y, static_cast<const float*>(row(y - 1)), static_cast<const float*>(row(y)),
                   static_cast<const float*>(row(y + 1)));
        }
    });
}

// ---- mosaic and voronoi ----

struct Seed {
    double x, y;
};

// Seeds a grid of jittered points, assigns each pixel to its nearest nearby seed, averages the
// input colour of each cell and paints the cell in the palette colour of that average.
Image jitteredCells(const char* operation, const Image& image, const Palette& palette,
                    const AlgorithmOptions& options, const CellStyle& style) {
    const int c = checkedSize(operation, image, palette, "cellSize", options.cellSize);
    const LookupRef lookup(options.paletteLookup, palette);
    const int w = image.width, h = image.height;
    // One seed column and row beyond the covered size keep pixels near the right and bottom edges
    // close to a seed: w = 20, c = 8 gives 3 + 1 = 4 columns at 0, 8, 16, 24 before jitter.
    const int cols = (w + c - 1) / c + 1, rows = (h + c - 1) / c + 1;

    std::vector<Seed> seeds(size_t(cols) * rows);
    // A fresh generator each call, drawn row by row with two draws per seed (x then y), gives the
    // same seeds for the same options and size.
    Mulberry32 rng(style.seed);
    for (int gr = 0; gr < rows; ++gr)
        for (int gc = 0; gc < cols; ++gc) {
            const double r1 = rng.next();
            const double r2 = rng.next();
            // The seed sits at its grid corner plus (draw − 0.5) × c × jitter: a draw of 0.75 with
            // c = 8 and jitter 0.8 shifts it by 1.6.
            seeds[size_t(gr) * cols + gc] = {gc * c + (r1 - 0.5) * c * style.jitter,
                                             gr * c + (r2 - 0.5) * c * style.jitter};
        }

    // Nearest seed among grid rows ar − 2 … ar + 2 (outer) and columns
    // ac − 2 … ac + 2 (inner) that exist; the first examined wins ties.
    std::vector<int> cell(image.pixelCount());
    parallelRows(h, kRowsPerTask, [&](int y0, int y1) {
        std::vector<int> candidates;
        for (int y = y0; y < y1; ++y) {
            // Grid row of this pixel row; with c = 8, rows 8 … 15 give ar = 1.
            const int ar = y / c;
            // The candidate list depends only on (ar, ac), so it is built once per run of c pixels
            // and reused for each x in it.
            for (int blockLeft = 0; blockLeft < w; blockLeft += c) {
                const int ac = blockLeft / c;
                candidates.clear();
                // A 5 × 5 window of grid cells clipped to the grid; at the top-left corner only 3
                // × 3 = 9 seeds remain.
                for (int gr = std::max(0, ar - 2); gr <= std::min(rows - 1, ar + 2); ++gr)
                    for (int gc = std::max(0, ac - 2); gc <= std::min(cols - 1, ac + 2); ++gc)
                        candidates.push_back(gr * cols + gc);
                for (int x = blockLeft; x < std::min(w, blockLeft + c); ++x) {
                    // The first candidate is always taken and only a strictly smaller distance
                    // replaces it, so ties keep the earlier row-major candidate.
                    int best = candidates[0];
                    double bestDist = 0;
                    bool first = true;
                    for (int k : candidates) {
                        const double dx = x - seeds[k].x, dy = y - seeds[k].y;
                        const double d = dx * dx + dy * dy;
                        if (first || d < bestDist) best = k, bestDist = d, first = false;
                    }
                    // Holds the seed index, used below both to gather the sums and to paint.
                    cell[size_t(y) * w + x] = best;
                }
            }
        }
    });

    // 64-bit sums: a cell's channel total can exceed 32 bits on large cell sizes.
    struct Sums {
        long long r = 0, g = 0, b = 0, n = 0;
    };
    std::vector<Sums> sums(seeds.size());
    // A single-threaded pass, so every pixel adds to its cell's sums without shared writes.
    for (size_t i = 0; i < cell.size(); ++i) {
        const uint8_t* p = &image.data[i * 4];
        Sums& s = sums[cell[i]];
        s.r += p[0], s.g += p[1], s.b += p[2], ++s.n;
    }
    std::vector<Color> colours(seeds.size());
    for (size_t k = 0; k < seeds.size(); ++k) {
        const Sums& s = sums[k];
        // A seed that owns no pixel keeps a default colour, which no pixel reads because no cell
        // index points to it.
        if (s.n == 0) continue;
        const double n = static_cast<double>(s.n);
        // The rounded average goes through the palette lookup; e.g. a red sum of 1000 over 8
        // pixels gives 125.
        colours[k] = (*lookup)(roundHalfUp(s.r / n), roundHalfUp(s.g / n), roundHalfUp(s.b / n));
    }

    Image out = image;
    parallelRows(h, kRowsPerTask, [&](int y0, int y1) {
        // The range i covers rows y0 … y1 − 1, so each task writes only its own rows.
        for (size_t i = size_t(y0) * w; i < size_t(y1) * w; ++i) writeRgb(&out.data[i * 4], colours[cell[i]]);
    });
    return out;
}

}  // namespace

// ------------------------------------------------------------------- stipple

Image gridStipple(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    // dotSize is the only option read; D and L come from the palette's darkest and lightest
    // entries.
    const int dot = checkedSize("stipple", image, palette, "dotSize", options.dotSize);
    const kernels::DarkLight dl = kernels::darkLightPair(palette);
    const int w = image.width, h = image.height;
    // Cell side is twice the dot size, at least 2: dot 6 gives 12, dot 1 gives 2.
    const int C = std::max(2, static_cast<int>(roundHalfUp(dot * 2.0)));
    // Ceiling division, so partial cells cover the right and bottom remainder.
    const int cellCols = (w + C - 1) / C, cellRows = (h + C - 1) / C;

    // Darkness of every cell, over the cell's pixels inside the image.
    std::vector<double> darkness(size_t(cellCols) * cellRows);
    // Parallel over cell rows; each cell's darkness is written by exactly one task.
    parallelRows(cellRows, 1, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            for (int q = 0; q < cellCols; ++q) {
                const int cx = q * C, cy = r * C;
                // Clipped cell size: w = 30 and C = 12 give a last cell at cx = 24 with cw = 6.
                const int cw = std::min(C, w - cx), ch = std::min(C, h - cy);
                double sum = 0;
                for (int y = cy; y < cy + ch; ++y) {
                    const uint8_t* p = image.pixel(cx, y);
                    for (int x = 0; x < cw; ++x, p += 4) sum += pixelLuminance(p);
                }
                // Mean luminance of the clipped cell on 0..1; darkness is its complement.
                const double a = sum / (static_cast<double>(cw) * ch) / 255;
                darkness[size_t(r) * cellCols + q] = (1 - a) * kStippleDensity;
            }
    });

    // One draw per cell, in row order, whether or not it makes a dot.
    Image out = filled(image, dl.light);
    // Dots are placed on one thread in cell row order so the draw sequence, and the picture,
    // repeat for the same input.
    Mulberry32 rng(kStippleSeed);
    for (int r = 0; r < cellRows; ++r)
        for (int q = 0; q < cellCols; ++q) {
            const double k = darkness[size_t(r) * cellCols + q];
            // The draw is taken before the test, so a cell with no dot still consumes one; a NaN
            // darkness also makes no dot.
            if (!(rng.next() < k)) continue;
            // Radius runs from 0.5 × dot (darkness 0) to 1 × dot (darkness 1); darkness 0.6 with
            // dot 6 gives 4.8.
            const double radius = dot * (0.5 + k * 0.5);
            // Centre is the cell corner plus C / 2 in integer division: C = 12 puts it 6 pixels
            // in.
            paintDisc(out, q * C + C / 2, r * C + C / 2, radius, dl.dark);
        }
    return out;
}

// ----------------------------------------------------------------- pixel-art

Image pixelArt(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    const int P = checkedSize("pixel-art", image, palette, "pixelSize", options.pixelSize);
    const LookupRef lookup(options.paletteLookup, palette);
    const int w = image.width, h = image.height;
    Image out = image;
    // Work is split by block rows, so every block is summed and written by a single task.
    parallelRows((h + P - 1) / P, 1, [&](int r0, int r1) {
        // Top edges of the task's block rows, stopping at the image height.
        for (int top = r0 * P; top < std::min(h, r1 * P); top += P) {
            // The last block row and column are clipped, so the divisor below is the block's real
            // pixel count.
            const int bh = std::min(P, h - top);
            for (int left = 0; left < w; left += P) {
                const int bw = std::min(P, w - left);
                long long sr = 0, sg = 0, sb = 0;
                for (int y = top; y < top + bh; ++y) {
                    const uint8_t* p = image.pixel(left, y);
                    for (int x = 0; x < bw; ++x, p += 4) sr += p[0], sg += p[1], sb += p[2];
                }
                const double n = static_cast<double>(bw) * bh;
                // Same rounded-average lookup as the mosaic cells: sums of 1020 over 8 pixels give
                // 128.
                const Color c = (*lookup)(roundHalfUp(sr / n), roundHalfUp(sg / n), roundHalfUp(sb / n));
                for (int y = top; y < top + bh; ++y) {
                    uint8_t* p = out.pixel(left, y);
                    for (int x = 0; x < bw; ++x, p += 4) writeRgb(p, c);
                }
            }
        }
    });
    return out;
}

// -------------------------------------------------------------- lichtenstein

Image lichtenstein(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    const int S = checkedSize("lichtenstein", image, palette, "dotSize", options.dotSize);
    const kernels::DarkLight dl = kernels::darkLightPair(palette);
    const int w = image.width, h = image.height;
    // Shape distances are measured from the cell centre and normalised by this half period.
    const double half = S / 2.0;

    // Shape distance of the unrotated dot screen, by position in the cell.
    std::vector<double> shape(size_t(S) * S);
    // With S = 6, u = v = 3 gives 0 at the centre and u = v = 0 gives sqrt(18) / 3 ≈ 1.41 at the
    // corner.
    for (int v = 0; v < S; ++v)
        for (int u = 0; u < S; ++u) {
            const double du = u - half, dv = v - half;
            shape[size_t(v) * S + u] = std::sqrt(du * du + dv * dv) / half;
        }

    // Boosted luminance (32-bit float): 2l² below one half, 1 − 2(1 − l)² above.
    auto boostRow = [&](int y, float* row) {
        const uint8_t* p = image.pixel(0, y);
        for (int x = 0; x < w; ++x, p += 4) {
            const double l = pixelLuminance(p) / 255;
            // l = 0.25 becomes 0.125, l = 0.75 becomes 0.875: darks darker, lights lighter, 0.5
            // unchanged.
            row[x] = storeF32(l < 0.5 ? 2 * l * l : 1 - 2 * (1 - l) * (1 - l));
        }
    };
    Image out = image;
    forEachRowWithNeighbours(w, h, boostRow, [&](int y, const float* up, const float* mid, const float* down) {
        // The screen is anchored at the image origin and repeats by y % S and x % S.
        const double* shapeRow = &shape[size_t(y % S) * S];
        uint8_t* p = out.pixel(0, y);
        for (int x = 0; x < w; ++x, p += 4) {
            // A pixel is dark inside a disc whose radius grows with darkness: boosted 0.5 gives
            // radius 0.5 of the half period, black fills out to distance 1.
            bool dark = shapeRow[x % S] <= 1 - static_cast<double>(mid[x]);
            // The gradient is only computed for pixels not already dark and away from all four
            // borders.
            if (!dark && up && x >= 1 && x <= w - 2) {
                const Gradient g = sobelRows(up, mid, down, x);
                dark = std::sqrt(g.gx * g.gx + g.gy * g.gy) > kOutlineLevel;
            }
            writeRgb(p, dark ? dl.dark : dl.light);
        }
    });
    return out;
}

// ----------------------------------------------------------------- engraving

Image engraving(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    // lineSpacing is the period; m is half of it.
    const int S = checkedSize("engraving", image, palette, "lineSpacing", options.lineSpacing);
    const kernels::DarkLight dl = kernels::darkLightPair(palette);
    const double m = S / 2.0;
    Image out = image;
    parallelRows(image.height, kRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            // Distance from the line centre on 0..1, counted on the absolute row so bands of a
            // streamed picture line up: S = 4 gives d = 1, 0.5, 0, 0.5 for rows 0 … 3 mod 4.
            const double d = std::abs(((options.firstRow + y) % S) - m) / m;
            uint8_t* p = out.pixel(0, y);
            for (int x = 0; x < image.width; ++x, p += 4)
                writeRgb(p, d <= 1 - static_cast<double>(unitLuminance(p)) ? dl.dark : dl.light);
        }
    });
    return out;
}

// --------------------------------------------------------------- pointillism

Image pointillism(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    const int dot = checkedSize("pointillism", image, palette, "dotSize", options.dotSize);
    const LookupRef lookup(options.paletteLookup, palette);
    const kernels::DarkLight dl = kernels::darkLightPair(palette);
    const int w = image.width, h = image.height;
    // Grid step is the rounded dot size, at least 2.
    const int G = std::max(2, static_cast<int>(roundHalfUp(dot)));
    Image out = filled(image, dl.light);
    Mulberry32 rng(kPointillismSeed);
    // Points go in row order with two draws each, on one thread, so the jitter repeats.
    for (int gy = 0; gy < h; gy += G)
        for (int gx = 0; gx < w; gx += G) {
            const double r1 = rng.next();
            const double r2 = rng.next();
            const int jx = gx + static_cast<int>(roundHalfUp((r1 - 0.5) * G * kPointillismJitter));
            const int jy = gy + static_cast<int>(roundHalfUp((r2 - 0.5) * G * kPointillismJitter));
            // Only the sample position is clamped; the dot itself may be centred off the picture
            // and is clipped by paintDisc.
            const uint8_t* s = image.pixel(std::clamp(jx, 0, w - 1), std::clamp(jy, 0, h - 1));
            const Color c = (*lookup)(s[0], s[1], s[2]);
            const double l = pixelLuminance(s) / 255;
            // Radius runs from 0.15 × dot for white samples to 0.5 × dot for black ones.
            const double radius = dot * (0.3 + (1 - l) * 0.7) / 2;
            // Discs overwrite earlier ones, so the order of the loop decides the picture.
            paintDisc(out, jx, jy, radius, c);
        }
    return out;
}

// -------------------------------------------------------------------- sketch

Image sketch(const Image& image, const Palette& palette, const AlgorithmOptions&) {
    // No size option is validated: sketch reads no option.
    kernels::requireInput("sketch", image, palette);
    const kernels::DarkLight dl = kernels::darkLightPair(palette);
    // Built from a fixed seed on every call, so the noise field repeats.
    const PerlinPermutation perm = perlinPermutation(kSketchPermutationSeed);
    const int w = image.width, h = image.height;
    auto lumRow = [&](int y, float* row) {
        const uint8_t* p = image.pixel(0, y);
        for (int x = 0; x < w; ++x, p += 4) row[x] = unitLuminance(p);
    };
    Image out = image;
    forEachRowWithNeighbours(w, h, lumRow, [&](int y, const float* up, const float* mid, const float* down) {
        uint8_t* p = out.pixel(0, y);
        for (int x = 0; x < w; ++x, p += 4) {
            Gradient g;
            if (up && x >= 1 && x <= w - 2) g = sobelRows(up, mid, down, x);
            // Flat or border: angle 0, the noise is sampled unrotated.
            double c = 1, s = 0;
            if (g.gx != 0 || g.gy != 0) {
                const double angle = std::atan2(g.gy, g.gx);
                c = std::cos(angle);
                s = std::sin(angle);
            }
            // Rotates the pixel coordinates by the gradient angle so the noise pattern follows the
            // local edge direction.
            const double nx = x * c - y * s, ny = x * s + y * c;
            const double n = perlin2d(perm, nx * kSketchNoiseScale, ny * kSketchNoiseScale);
            // Adding scaled noise to the luminance before the 0.5 threshold breaks flat areas into
            // strokes.
            writeRgb(p, mid[x] + n * kSketchNoiseWeight > 0.5 ? dl.light : dl.dark);
        }
    });
    return out;
}

// ------------------------------------------------------------ mosaic, voronoi

Image mosaic(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    // Same cell algorithm as voronoi; only the jitter and the seed differ.
    return jitteredCells("mosaic", image, palette, options, kMosaicStyle);
}

Image voronoiCells(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    return jitteredCells("voronoi", image, palette, options, kVoronoiStyle);
}

// -------------------------------------------------------------- registration

void registerArtistic(AlgorithmRegistry& r) {
    // Registry order. Stippling and pointillism draw from one generator in
    // cell order, and later pointillist dots cover earlier ones: sequential.
    // Those two, and the members that read a neighbourhood (the outlines and
    // strokes of Sobel gradients) or cells around a jittered seed, need the
    // whole picture; pixel art streams in bands of whole blocks, engraving's
    // lines are placed by the absolute row.
    r.add("artistic", {.id = "stipple",
                       .name = "Stippling",
                       .description = "Weighted Voronoi stippling effect. Places dots based on darkness.",
                       .fn = gridStipple,
                       .sequential = true});
    // Band heights follow pixelSize so that no block straddles two bands.
    r.add("artistic", {.id = "pixel-art",
                       .name = "Pixel Art",
                       .description = "Downscale with palette quantization for a pixel art effect.",
                       .fn = pixelArt,
                       .streaming = StreamKind::Bands,
                       .bandPeriodOf = [](const AlgorithmOptions& o) { return o.pixelSize; }});
    // Neither streamed nor sequential: the outlines read the rows above and below.
    r.add("artistic", {.id = "lichtenstein",
                       .name = "Lichtenstein (Pop Art)",
                       .description = "Bold pop-art style with large halftone dots and high contrast.",
                       .fn = lichtenstein});
    // Each line's position depends on firstRow plus the band row, so bands can be rendered apart.
    r.add("artistic", {.id = "engraving",
                       .name = "Engraving",
                       .description = "Simulates line engraving with varying line weight.",
                       .fn = engraving,
                       .streaming = StreamKind::Bands});
    r.add("artistic", {.id = "pointillism",
                       .name = "Pointillism",
                       .description = "Impressionist pointillism effect with colored dots.",
                       .fn = pointillism,
                       .sequential = true});
    r.add("artistic", {.id = "sketch",
                       .name = "Sketch",
                       .description = "Pencil stroke simulation. Combines edge direction with noise for directional "
                                      "strokes.",
                       .fn = sketch});
    // The cells reach across grid rows around each seed, so the whole picture is needed.
    r.add("artistic", {.id = "mosaic",
                       .name = "Mosaic",
                       .description = "Voronoi cell mosaic. Averages color within each cell for stained-glass look.",
                       .fn = mosaic});
    r.add("artistic", {.id = "voronoi",
                       .name = "Voronoi",
                       .description = "Voronoi diagram with palette colors. Abstract geometric cell pattern.",
                       .fn = voronoiCells});
}

}  // namespace halvex
