// Error diffusion: kernels, scan order, riemersma's path and the custom-matrix entry.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine/error_diffusion.h"
#include "engine/numeric.h"
#include "test_util.h"

namespace halvex {
namespace {

// The three-grey palette has a 100 entry, so a grey of 50 sits exactly midway between two entries;
// the worked serpentine and width-1 cases rely on that tie.
const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};
const Palette kGreys3 = {{0, 0, 0}, {100, 100, 100}, {255, 255, 255}};

// Each packed 24-bit value is split by shifts into r (bits 16–23), g (bits 8–15) and b (bits 0–7),
// giving 16 entries.
Palette egaPalette() {
    Palette p;
    for (unsigned v : {0x000000u, 0x0000AAu, 0x00AA00u, 0x00AAAAu, 0xAA0000u, 0xAA00AAu, 0xAA5500u, 0xAAAAAAu,
                       0x555555u, 0x5555FFu, 0x55FF55u, 0x55FFFFu, 0xFF5555u, 0xFF55FFu, 0xFFFF55u, 0xFFFFFFu})
        p.push_back({uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    return p;
}

// Each colour takes three successive generator draws in r, g, b order, scaled by 256 and narrowed
// to a byte, so a given seed always rebuilds the same palette.
Palette randomPalette(int n, uint32_t seed) {
    Mulberry32 rng(seed);
    Palette p;
    for (int i = 0; i < n; ++i)
        p.push_back({uint8_t(rng.next() * 256), uint8_t(rng.next() * 256), uint8_t(rng.next() * 256)});
    return p;
}

// Straightforward transcription of the core over a whole-image float buffer,
// matching with the recursive tree search or the linear scan: the oracle for
// the engine's ring-buffered, specialised version.
Image referenceDiffuse(const Image& img, const Palette& pal, const std::vector<DiffusionTap>& taps, double divisor,
                       bool serpentine) {
    // out starts as a copy of img, so any byte that setPixel does not write keeps its input value.
    Image out = img;
    const int w = img.width, h = img.height;
    // The working buffer holds RGB only, three floats per pixel, and each tap update is rounded
    // back to float, so this float rounding is part of what the byte-for-byte comparisons check.
    std::vector<float> e(img.pixelCount() * 3);
    for (size_t i = 0; i < img.pixelCount(); ++i)
        for (int c = 0; c < 3; ++c) e[i * 3 + c] = img.data[i * 4 + c];
    std::vector<float> wt;
    // Weights are divided once and narrowed to float; for example, Floyd-Steinberg's 7 with
    // divisor 16 becomes 0.4375.
    for (const auto& t : taps) wt.push_back(static_cast<float>(t.weight / divisor));
    std::vector<KdNode> nodes;
    const int root = buildKdTree(pal, nodes);
    // Palettes of up to four entries use a linear scan with a strict <, so the first of several
    // equally distant entries wins; larger palettes start the tree search from the root's index
    // with an infinite best distance.
    auto nearest = [&](const double q[3]) {
        if (pal.size() <= 4) {
            int best = 0;
            double bd = INFINITY;
            for (size_t i = 0; i < pal.size(); ++i) {
                const double d = colorDistanceSq({q[0], q[1], q[2]}, {double(pal[i].r), double(pal[i].g), double(pal[i].b)});
                if (d < bd) bd = d, best = int(i);
            }
            return best;
        }
        int best = nodes[root].paletteIndex;
        double bd = INFINITY;
        kdTreeNearest(nodes, root, q, best, bd);
        return best;
    };
    for (int y = 0; y < h; ++y) {
        // Only odd rows (y = 1, 3, …) reverse, and only when serpentine is set; row 0 always runs
        // left to right.
        const bool rtl = serpentine && y % 2 == 1;
        for (int i = 0; i < w; ++i) {
            const int x = rtl ? w - 1 - i : i;
            float* p = &e[(size_t(y) * w + x) * 3];
            // The accumulated value is read before quantising and may lie outside 0–255; nearest
            // receives it unclamped.
            const double old[3] = {p[0], p[1], p[2]};
            const Color c = pal[nearest(old)];
            setPixel(out.data, w, x, y, c);
            const double err[3] = {old[0] - c.r, old[1] - c.g, old[2] - c.b};
            for (size_t k = 0; k < taps.size(); ++k) {
                // On reversed rows dx is mirrored, so {1, 0, 7} feeds x − 1. Taps that land
                // outside the image are skipped, and their share is lost rather than spread to the
                // other taps. ty is not checked against zero; every kernel here has dy ≥ 0.
                const int tx = x + (rtl ? -taps[k].dx : taps[k].dx), ty = y + taps[k].dy;
                if (tx < 0 || tx >= w || ty >= h) continue;
                float* t = &e[(size_t(ty) * w + tx) * 3];
                // The sum is formed in double and then narrowed to float.
                for (int c2 = 0; c2 < 3; ++c2) t[c2] = static_cast<float>(double(t[c2]) + err[c2] * double(wt[k]));
            }
        }
    }
    return out;
}

// Taps read {dx, dy, weight}; the weights are divided by a separate divisor, and Floyd-Steinberg's
// sum to exactly 16.
const std::vector<DiffusionTap> kFs = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
const std::vector<DiffusionTap> kJjn = {{1, 0, 7},  {2, 0, 5},  {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5},
                                        {2, 1, 3},  {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5},  {1, 2, 3}, {2, 2, 1}};
const std::vector<DiffusionTap> kStevensonArce = {{2, 0, 32},  {-3, 1, 12}, {-1, 1, 26}, {1, 1, 30},
                                                  {3, 1, 16}, {-2, 2, 12}, {0, 2, 26},  {2, 2, 12}};

// serpentine records the direction each registered algorithm uses by default; stevenson-arce is
// false.
struct KernelCase {
    std::string id;
    std::vector<DiffusionTap> taps;
    double divisor;
    bool serpentine;
};

// Every row-scanning member, with its kernel from the published tables.
const std::vector<KernelCase> kKernelCases = {
    {"floyd-steinberg", kFs, 16, true},
    {"jarvis-judice-ninke", kJjn, 48, true},
    {"stucki",
     {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}, {-2, 2, 1}, {-1, 2, 2},
      {0, 2, 4}, {1, 2, 2}, {2, 2, 1}},
     42, true},
    {"burkes", {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}, 32, true},
    {"sierra",
     {{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2}, {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}},
     32, true},
    {"sierra-two-row", {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}}, 16, true},
    {"sierra-lite", {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}, 4, true},
    {"atkinson", {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}, 8, true},
    {"stevenson-arce", kStevensonArce, 200, false},
    {"minimized-avg-error", kJjn, 48, true},
};

// A missing registration throws instead of dereferencing null; options defaults to a
// default-constructed AlgorithmOptions.
Image runAlgorithm(DitherEngine& engine, const std::string& id, const Image& img, const Palette& pal,
                   AlgorithmOptions options = {}) {
    const AlgorithmRecord* rec = engine.getAlgorithm("error-diffusion", id);
    if (!rec) throw std::runtime_error("missing " + id);
    return rec->fn(img, pal, options);
}

// Riemersma sits at index 9, between stevenson-arce and minimized-avg-error; kKernelCases leaves
// it out because it walks a curve rather than rows.
TEST(ErrorDiffusion, RegistryRowsInOrder) {
    DitherEngine engine;
    const auto list = engine.getAlgorithmsInCategory("error-diffusion");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"floyd-steinberg", "Floyd-Steinberg"},
        {"jarvis-judice-ninke", "Jarvis-Judice-Ninke"},
        {"stucki", "Stucki"},
        {"burkes", "Burkes"},
        {"sierra", "Sierra (Full)"},
        {"sierra-two-row", "Sierra Two-Row"},
        {"sierra-lite", "Sierra Lite"},
        {"atkinson", "Atkinson"},
        {"stevenson-arce", "Stevenson-Arce"},
        {"riemersma", "Riemersma"},
        {"minimized-avg-error", "Minimized Average Error"}};
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i].first);
        EXPECT_EQ(list[i].name, expected[i].second);
        // Every entry must be marked sequential and report no GPU version.
        EXPECT_TRUE(engine.getAlgorithm("error-diffusion", list[i].id)->sequential);
        EXPECT_FALSE(engine.getAlgorithm("error-diffusion", list[i].id)->hasGpuVersion());
    }
    // Only the descriptions at indices 0, 7, 9 and 10 are spot-checked.
    EXPECT_EQ(list[0].description,
              "Classic error diffusion. Distributes quantization error to neighboring pixels using a 2x3 matrix.");
    EXPECT_EQ(list[7].description, "Used in early Macintosh. Diffuses only 6/8 of error, creating higher contrast.");
    EXPECT_EQ(list[9].description,
              "Hilbert-curve error diffusion. Walks a space-filling curve, diffusing error along the path.");
    EXPECT_EQ(list[10].description, "Error diffusion minimizing average error across a wide 5x3 neighborhood.");
}

// The kernels as registered agree with the reference over odd sizes (so
// taps fall off every edge), several palette classes and both directions.
TEST(ErrorDiffusion, EveryKernelMatchesReference) {
    DitherEngine engine;
    // A one-colour palette sends every pixel to the same colour while error keeps building.
    // Palettes of up to four entries take the reference's linear scan; the 16-, 70- and 100-entry
    // palettes take its tree search.
    const std::vector<Palette> palettes = {{{90, 20, 200}},
                                           kBlackWhite,
                                           kGreys3,
                                           {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                           // a repeated colour and midway ties (grey 127): the first wins
                                           {{0, 0, 0}, {254, 254, 254}, {0, 0, 0}},
                                           {{254, 254, 254}, {0, 0, 0}, {254, 254, 254}, {0, 0, 0}},
                                           egaPalette(),
                                           randomPalette(70, 3),
                                           randomPalette(100, 4)};
    // Odd dimensions (23 by 17) push wide kernels such as stucki past every edge.
    const Image img = test::noise(23, 17, 11);
    for (const auto& k : kKernelCases)
        for (const auto& pal : palettes) {
            SCOPED_TRACE(k.id + " palette of " + std::to_string(pal.size()));
            EXPECT_EQ(runAlgorithm(engine, k.id, img, pal), referenceDiffuse(img, pal, k.taps, k.divisor, k.serpentine));
            // The reference is given false here whatever the case's default, so a forced
            // left-to-right scan is compared for every kernel, stevenson-arce included.
            AlgorithmOptions noSerp;
            noSerp.serpentine = false;
            EXPECT_EQ(runAlgorithm(engine, k.id, img, pal, noSerp), referenceDiffuse(img, pal, k.taps, k.divisor, false));
        }
}

// Both ids are listed with the same taps and divisor, so their outputs must be identical.
TEST(ErrorDiffusion, MinimizedAverageErrorEqualsJarvis) {
    DitherEngine engine;
    const Image img = test::noise(40, 30, 2);
    EXPECT_EQ(runAlgorithm(engine, "minimized-avg-error", img, egaPalette()),
              runAlgorithm(engine, "jarvis-judice-ninke", img, egaPalette()));
}

// Every pixel already equals a palette entry, so each quantisation error is zero and nothing
// diffuses. The output must equal the input byte for byte, including alpha, which runs up to 8 ×
// 20 + 6 = 166 and so fits in a byte.
TEST(ErrorDiffusion, PaletteColoursComeBackUnchangedAndAlphaIsKept) {
    DitherEngine engine;
    const Palette pal = egaPalette();
    Image img(9, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            // The index (x·3 + y·5) mod 16 spreads many different entries across the grid.
            setPixel(img.data, 9, x, y, pal[(x * 3 + y * 5) % pal.size()]);
            img.pixel(x, y)[3] = uint8_t(x * 20 + y);
        }
    for (const auto& a : engine.getAlgorithmsInCategory("error-diffusion")) {
        SCOPED_TRACE(a.id);
        EXPECT_EQ(runAlgorithm(engine, a.id, img, pal), img);
    }
}

TEST(ErrorDiffusion, OnePixelImageGetsItsNearestColour) {
    DitherEngine engine;
    // A 1×1 image has no neighbour to receive error, so every algorithm reduces to one
    // nearest-colour choice, and alpha 9 must come back unchanged.
    const Image img = test::solid(1, 1, 120, 30, 200, 9);
    for (const auto& a : engine.getAlgorithmsInCategory("error-diffusion")) {
        const Image out = runAlgorithm(engine, a.id, img, egaPalette());
        EXPECT_EQ(getPixel(out.data, 1, 0, 0), (Rgba{0xAA, 0x00, 0xAA, 9})) << a.id;
    }
}

// Row 1 runs right to left: pixel (2, 1) = 50 ties between 0 and 100 and goes
// to 0 (lower index); 7/16 of its error 50 lifts (1, 1) from 40 to 61.875,
// which then matches 100. Scanned left to right, (1, 1) would give 0.
TEST(ErrorDiffusion, SerpentineSendsSevenSixteenthsLeftOnOddRows) {
    DitherEngine engine;
    const Image img = test::grey(3, 2, {0, 0, 0, 0, 40, 50});
    const Image serp = runAlgorithm(engine, "floyd-steinberg", img, kGreys3);
    EXPECT_EQ(serp.pixel(2, 1)[0], 0);
    EXPECT_EQ(serp.pixel(1, 1)[0], 100);
    AlgorithmOptions noSerp;
    noSerp.serpentine = false;
    // Left to right, (1, 1) is visited before (2, 1) with no error received, and 40 is nearer 0
    // than 100.
    EXPECT_EQ(runAlgorithm(engine, "floyd-steinberg", img, kGreys3, noSerp).pixel(1, 1)[0], 0);
}

// Width 1: the only tap that lands is the one straight below (5/16), and the
// shares that fall outside are not scaled up: 30 + 50 × 5/16 = 45.625 -> 0.
TEST(ErrorDiffusion, OnePixelWideImageKeepsOnlyTheTapBelow) {
    DitherEngine engine;
    const Image img = test::grey(1, 3, {50, 30, 40});
    const Image out = runAlgorithm(engine, "floyd-steinberg", img, kGreys3);
    // 50 is equidistant from 0 and 100; the lower index wins, leaving an error of +50 for the
    // pixel below.
    EXPECT_EQ(out.pixel(0, 0)[0], 0);
    EXPECT_EQ(out.pixel(0, 1)[0], 0);
    // Row 2 gets 45.625 × 5/16 = 14.2578125: 54.2578125 -> 100.
    EXPECT_EQ(out.pixel(0, 2)[0], 100);
}

// Asking for serpentine explicitly still gives the left-to-right result, and the EXPECT_NE shows
// that scan direction really changes the output for this image.
TEST(ErrorDiffusion, StevensonArceAlwaysScansLeftToRight) {
    DitherEngine engine;
    const Image img = test::noise(31, 12, 8);
    AlgorithmOptions serp;
    serp.serpentine = true;
    const Image out = runAlgorithm(engine, "stevenson-arce", img, kBlackWhite, serp);
    EXPECT_EQ(out, referenceDiffuse(img, kBlackWhite, kStevensonArce, 200, false));
    EXPECT_NE(out, referenceDiffuse(img, kBlackWhite, kStevensonArce, 200, true));
}

// Each algorithm is run through the full pipeline twice; changing threshold and lineScale must
// leave the bytes identical.
TEST(ErrorDiffusion, ThresholdAndLineScaleHaveNoEffectThroughThePipeline) {
    DitherEngine engine;
    const Image img = test::noise(20, 14, 6);
    for (const auto& a : engine.getAlgorithmsInCategory("error-diffusion")) {
        ProcessingParams p{"error-diffusion", a.id, egaPalette()};
        const Image base = engine.process(img, p);
        p.threshold = 5;
        p.lineScale = 6.5;
        EXPECT_EQ(engine.process(img, p), base) << a.id;
    }
}

// These are rejected: the origin itself (0, 0), a tap behind the scan on the current row (dx −1,
// dy 0), an upward tap (dy −1), and a horizontal offset of 65. An empty palette is also rejected
// with invalid_argument.
TEST(ErrorDiffusion, BadTapsAreRejected) {
    const Image img = test::noise(4, 4);
    const std::vector<std::vector<DiffusionTap>> bad = {{{0, 0, 1}}, {{-1, 0, 1}}, {{1, -1, 1}}, {{65, 1, 1}}};
    for (const auto& k : bad) EXPECT_THROW(errorDiffuse(img, kBlackWhite, k, 1, true), std::invalid_argument);
    EXPECT_THROW(errorDiffuse(img, {}, kFs, 16, true), std::invalid_argument);
}

// --- riemersma ---

TEST(Riemersma, HilbertPoints) {
    // hilbertPoint(d, n) places curve index d on an n-by-n grid. Order 2 goes (0,0), (0,1), (1,1),
    // (1,0), while size 4 first steps along x, so orientation depends on the size.
    const std::vector<std::pair<int, int>> two = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int d = 0; d < 4; ++d) EXPECT_EQ(hilbertPoint(d, 2), two[d]);
    const std::vector<std::pair<int, int>> four = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {0, 3}};
    for (int d = 0; d < 6; ++d) EXPECT_EQ(hilbertPoint(d, 4), four[d]);
}

TEST(Riemersma, PathVisitsEveryPixelOnceInCurveOrder) {
    // The size-4 curve is clipped to 3 by 2, and each index is y·w + x; for example, (1, 1) is 4
    // and (2, 0) is 2.
    const std::vector<int> small = riemersmaPath(3, 2);  // (0,0) (1,0) (1,1) (0,1) (2,1) (2,0)
    EXPECT_EQ(small, (std::vector<int>{0, 1, 4, 3, 5, 2}));
    EXPECT_EQ(riemersmaPath(1, 1), std::vector<int>{0});
    for (auto [w, h] : {std::pair{37, 5}, std::pair{5, 70}, std::pair{64, 64}, std::pair{100, 33}}) {
        const std::vector<int> path = riemersmaPath(w, h);
        // Against a direct walk over every curve index.
        int size = 1;
        while (size < std::max(w, h)) size *= 2;
        std::vector<int> direct;
        // The curve index is a long long, so size·size is computed without int overflow for larger
        // sizes.
        for (long long d = 0; d < static_cast<long long>(size) * size; ++d) {
            auto [x, y] = hilbertPoint(d, size);
            if (x < w && y < h) direct.push_back(y * w + x);
        }
        EXPECT_EQ(path, direct);
        // The set has w·h members only if no pixel index repeats; since the path's length also
        // matches the direct walk, every pixel is visited once.
        EXPECT_EQ(std::set<int>(path.begin(), path.end()).size(), size_t(w) * h);
    }
}

// Error moves forward along the path to the next 16 pixels with shares
// e^(-i/4) / total; the first share is about 0.2253.
TEST(Riemersma, MatchesReferenceWalk) {
    const Image img = test::noise(13, 9, 21);
    for (const Palette& pal : {kBlackWhite, egaPalette()}) {
        const std::vector<int> path = riemersmaPath(13, 9);
        std::vector<float> e(img.pixelCount() * 3);
        for (size_t i = 0; i < img.pixelCount(); ++i)
            for (int c = 0; c < 3; ++c) e[i * 3 + c] = img.data[i * 4 + c];
        // Each weight is computed in float and then held in double. The 16 terms sum to about
        // 4.438, so the first share is 1 / 4.438 ≈ 0.2253 and the last is e^(−3.75) / 4.438 ≈
        // 0.0053.
        double w[16], total = 0;
        for (int i = 0; i < 16; ++i) total += (w[i] = static_cast<float>(std::exp(-i / 4.0)));
        EXPECT_NEAR(w[0] / total, 0.2253, 5e-5);
        EXPECT_NEAR(w[1] / total, 0.1755, 5e-5);
        EXPECT_NEAR(w[15] / total, 0.0053, 5e-5);
        Image expected = img;
        const PaletteLookup lookup(pal);
        // Near the end of the path fewer than 16 pixels follow, and the missing shares are dropped
        // without renormalising the rest.
        for (size_t p = 0; p < path.size(); ++p) {
            float* v = &e[size_t(path[p]) * 3];
            const double old[3] = {v[0], v[1], v[2]};
            // PaletteLookup serves as the nearest-colour rule here, where referenceDiffuse uses
            // its own search.
            const Color c = lookup(old[0], old[1], old[2]);
            // A path entry decodes as x = index mod 13 and y = index / 13.
            setPixel(expected.data, 13, path[p] % 13, path[p] / 13, c);
            for (int h = 0; h < 16 && p + h + 1 < path.size(); ++h) {
                float* t = &e[size_t(path[p + h + 1]) * 3];
                t[0] = static_cast<float>(t[0] + (old[0] - c.r) * (w[h] / total));
                t[1] = static_cast<float>(t[1] + (old[1] - c.g) * (w[h] / total));
                t[2] = static_cast<float>(t[2] + (old[2] - c.b) * (w[h] / total));
            }
        }
        DitherEngine engine;
        EXPECT_EQ(runAlgorithm(engine, "riemersma", img, pal), expected);
    }
}

// --- custom matrices ---

TEST(CustomMatrix, KernelKeepsOnlyCellsAfterTheOrigin) {
    // Weights before the origin (row 0 left of it, and the origin itself) are
    // dropped; rows may differ in length.
    const std::vector<std::vector<double>> m = {{9, 4, 0, 7}, {3, 5}, {0, 0, 0, 0, 2}};
    // With origin column 2 on row 0, the cells 9, 4 and 0 are dropped and 7 becomes dx 1. Row 1's
    // 3 and 5 become dx −2 and −1, and row 2's 2 at column 4 becomes dx 2. Zero cells give no tap,
    // and taps come out in row-major order.
    const auto k = kernelFromMatrix(m, 2, 0);
    ASSERT_EQ(k.size(), 4u);
    const std::vector<std::tuple<int, int, double>> expected = {{1, 0, 7}, {-2, 1, 3}, {-1, 1, 5}, {2, 2, 2}};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::make_tuple(k[i].dx, k[i].dy, k[i].weight), expected[i]) << i;
}

// With origin column 1, row 0's 7 becomes dx 1 and row 1 becomes dx −1, 0, 1, which rebuilds kFs
// exactly.
TEST(CustomMatrix, FloydSteinbergMatrixEqualsTheAlgorithm) {
    DitherEngine engine;
    const Image img = test::noise(25, 19, 4);
    const std::vector<std::vector<double>> fs = {{0, 0, 7}, {3, 5, 1}};
    // Default options make the custom path serpentine, like floyd-steinberg's default.
    EXPECT_EQ(engine.processCustomMatrix(img, egaPalette(), fs, 1, 0, 16),
              runAlgorithm(engine, "floyd-steinberg", img, egaPalette()));
    AlgorithmOptions noSerp;
    noSerp.serpentine = false;
    EXPECT_EQ(engine.processCustomMatrix(img, kBlackWhite, fs, 1, 0, 16, noSerp),
              referenceDiffuse(img, kBlackWhite, kFs, 16, false));
    // The divisor is used as given, not recomputed from the weights.
    EXPECT_EQ(engine.processCustomMatrix(img, kBlackWhite, fs, 1, 0, 40), referenceDiffuse(img, kBlackWhite, kFs, 40, true));
}

// In the single row {5, 3, 0} with origin column 2, both weights lie left of the origin and the 0
// is the origin itself, so no taps remain and each pixel maps straight to its nearest colour.
TEST(CustomMatrix, WeightsOnlyLeftOfTheOriginGiveNearestColourQuantisation) {
    DitherEngine engine;
    const Image img = test::noise(17, 11, 9);
    const Palette pal = egaPalette();
    const Image out = engine.processCustomMatrix(img, pal, {{5, 3, 0}}, 2, 0, 8);
    const PaletteLookup lookup(pal);
    Image expected = img;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 17; ++x) {
            const uint8_t* p = img.pixel(x, y);
            setPixel(expected.data, 17, x, y, lookup(p[0], p[1], p[2]));
        }
    EXPECT_EQ(out, expected);
    // With no taps the divisor is never used, even 0.
    EXPECT_EQ(engine.processCustomMatrix(img, pal, {{5, 3, 0}}, 2, 0, 0), expected);
}

// Origin column 0 with {0, 1} leaves one tap of weight 1, so divisor 0 throws. A NaN weight and an
// empty palette each throw invalid_argument as well.
TEST(CustomMatrix, ZeroDivisorWithWeightsAndNonFiniteWeightsAreErrors) {
    DitherEngine engine;
    const Image img = test::noise(4, 4);
    EXPECT_THROW(engine.processCustomMatrix(img, kBlackWhite, {{0, 1}}, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(engine.processCustomMatrix(img, kBlackWhite, {{0, NAN}}, 0, 0, 1), std::invalid_argument);
    EXPECT_THROW(engine.processCustomMatrix(img, {}, {{0, 1}}, 0, 0, 1), std::invalid_argument);
}

}  // namespace
}  // namespace halvex
