// The creative family: the lcg31 generator, each member's defining cases and
// properties shared by all eight members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common/parallel.h"
#include "engine/creative.h"
#include "engine/engine.h"
#include "engine/numeric.h"
#include "test_util.h"

namespace halvex {
namespace {

using MemberFn = Image (*)(const Image&, const Palette&, const AlgorithmOptions&);

struct Member {
    const char* id;
    MemberFn fn;
};

constexpr Member kMembers[] = {
    {"pixel-sort", pixelSort}, {"diffusion-limited", diffusionLimited}, {"reaction-diffusion", reactionDiffusion},
    {"stipple", voronoiStipple}, {"flow-field", flowField},             {"ascii", asciiArt},
    {"edge-dither", edgeDither}, {"posterize-dither", posterizeDither},
};

const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

Color colorAt(const Image& img, int x, int y) {
    const uint8_t* p = img.pixel(x, y);
    return {p[0], p[1], p[2]};
}

Palette allGreys() {
    Palette p;
    for (int v = 0; v < 256; ++v) p.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
    return p;
}

// Grey-level noise with random alpha.
Image greyNoise(int w, int h, uint32_t seed) {
    Image img = test::noise(w, h, seed);
    for (size_t i = 0; i < img.data.size(); i += 4) img.data[i + 1] = img.data[i + 2] = img.data[i];
    return img;
}

// ------------------------------------------------------------------- lcg31

TEST(Lcg31, CheckStatesAndValues) {
    Lcg31 rng(42);
    const double first = rng.next();
    EXPECT_EQ(rng.state(), 1083814273u);
    EXPECT_EQ(first, 1083814273.0 / 2147483647.0);
    rng.next();
    EXPECT_EQ(rng.state(), 378494188u);
    // The state stays below 2^31 and the value within [0, 1].
    for (int i = 0; i < 1000; ++i) {
        const double v = rng.next();
        ASSERT_LT(rng.state(), 1u << 31);
        ASSERT_GE(v, 0.0);
        ASSERT_LE(v, 1.0);
    }
}

TEST(Lcg31, DrawIndexLimitsTheTopValue) {
    EXPECT_EQ(drawIndex(0.0, 10), 0);
    EXPECT_EQ(drawIndex(0.999, 10), 9);
    EXPECT_EQ(drawIndex(1.0, 10), 9);
    EXPECT_EQ(drawIndex(1.0, 1), 0);
}

TEST(Lcg31, IntegerQuarterMatchesTheFloatingPointDraw) {
    // States next to every quarter of the range, the ends, and a long run of draws.
    const uint64_t M = 2147483647;
    std::vector<uint64_t> states = {0, 1, M - 1, M};
    for (uint64_t k = 1; k <= 3; ++k)
        for (int64_t d = -3; d <= 3; ++d) states.push_back(static_cast<uint64_t>(int64_t(k * M / 4) + d));
    for (uint64_t s : states) EXPECT_EQ(drawQuarter(s), drawIndex(double(s) / 2147483647.0, 4)) << s;
    Lcg31 rng(42);
    for (int i = 0; i < 2000000; ++i) {
        const uint64_t s = rng.nextState();
        ASSERT_EQ(drawQuarter(s), drawIndex(double(s) / 2147483647.0, 4)) << s;
    }
}

// ---------------------------------------------------------------- registry

TEST(CreativeRegistry, MembersInOrderWithFlags) {
    DitherEngine engine;
    const auto list = engine.getAlgorithmsInCategory("creative");
    ASSERT_EQ(list.size(), std::size(kMembers));
    const char* names[] = {"Pixel Sort", "DLA Clustering", "Reaction-Diffusion", "Voronoi Stippling",
                           "Flow Field", "ASCII Art",      "Edge-Aware Dither",  "Posterize Dither"};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, kMembers[i].id);
        EXPECT_EQ(list[i].name, names[i]);
        EXPECT_FALSE(list[i].description.empty());
    }
    EXPECT_EQ(engine.getAlgorithm("creative", "ascii")->description,
              "ASCII art rendering. Maps brightness to character density.");
    EXPECT_TRUE(engine.getAlgorithm("creative", "reaction-diffusion")->hasGpuVersion());
    EXPECT_TRUE(engine.getAlgorithm("creative", "reaction-diffusion")->sequential);
    EXPECT_TRUE(engine.getAlgorithm("creative", "edge-dither")->sequential);
    EXPECT_FALSE(engine.getAlgorithm("creative", "posterize-dither")->sequential);
    EXPECT_FALSE(engine.getAlgorithm("creative", "stipple")->hasGpuVersion());
}

// -------------------------------------------------------------- pixel-sort

TEST(PixelSort, SortsRunsAboveThresholdAndCarriesAlpha) {
    // Luminances 200, 50, 220, 180: runs {0} and {2, 3}; the third pixel is
    // half transparent and travels to the fourth place.
    Image img = test::grey(4, 1, {200, 50, 220, 180});
    img.pixel(2, 0)[3] = 128;
    const Palette palette = {{200, 200, 200}, {50, 50, 50}, {220, 220, 220}, {180, 180, 180}};
    AlgorithmOptions o;
    o.threshold = 0.5;
    const Image out = pixelSort(img, palette, o);
    const int expectedGrey[] = {200, 50, 180, 220};
    const int expectedAlpha[] = {255, 255, 255, 128};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(out.pixel(x, 0)[0], expectedGrey[x]) << x;
        EXPECT_EQ(out.pixel(x, 0)[3], expectedAlpha[x]) << x;
    }
}

TEST(PixelSort, ThresholdZeroSortsWholeRowsAndHighThresholdOnlyQuantises) {
    const Image img = greyNoise(13, 5, 3);
    const Palette greys = allGreys();
    AlgorithmOptions o;
    o.threshold = 0;
    const Image sorted = pixelSort(img, greys, o);
    for (int y = 0; y < img.height; ++y) {
        std::vector<std::pair<int, int>> expected;  // (grey, alpha), stable by grey
        for (int x = 0; x < img.width; ++x) expected.push_back({img.pixel(x, y)[0], img.pixel(x, y)[3]});
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (int x = 0; x < img.width; ++x) {
            EXPECT_EQ(sorted.pixel(x, y)[0], expected[x].first);
            EXPECT_EQ(sorted.pixel(x, y)[3], expected[x].second);
        }
    }
    o.threshold = 1.01;  // above every luminance: nothing moves
    const Image still = pixelSort(img, kBlackWhite, o);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            EXPECT_EQ(colorAt(still, x, y), (img.pixel(x, y)[0] <= 127 ? Color{0, 0, 0} : Color{255, 255, 255}));
            EXPECT_EQ(still.pixel(x, y)[3], img.pixel(x, y)[3]);
        }
}

// ------------------------------------------------------- diffusion-limited

TEST(DiffusionLimited, OnePixelImageIsDarkest) {
    const Image img = test::solid(1, 1, 250, 250, 250, 77);
    const Palette palette = {{255, 255, 255}, {10, 20, 30}, {200, 0, 0}};
    const Image out = diffusionLimited(img, palette, {});
    EXPECT_EQ(colorAt(out, 0, 0), (Color{10, 20, 30}));
    EXPECT_EQ(out.pixel(0, 0)[3], 77);
}

TEST(DiffusionLimited, FullDensityAlwaysGetsTheDarkest) {
    // On white (luminance 1) only pixels at the normalised maximum density 1
    // turn dark; the maximum exists, so at least one does, and the rest stay white.
    const Image img = test::solid(64, 48, 255, 255, 255);
    const Image out = diffusionLimited(img, kBlackWhite, {});
    int dark = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) dark += colorAt(out, x, y) == Color{0, 0, 0};
    EXPECT_GE(dark, 1);
    EXPECT_LT(dark, 64 * 48 / 4);
    // On black everything is the darkest colour whatever the density.
    const Image black = diffusionLimited(test::solid(20, 10, 0, 0, 0), {{255, 255, 255}, {40, 40, 40}}, {});
    for (size_t i = 0; i < black.data.size(); i += 4) ASSERT_EQ(black.data[i], 40);
}

// ------------------------------------------------------ reaction-diffusion

TEST(ReactionDiffusion, GridSizeRule) {
    struct Case {
        int w, h, factor, simW, simH, patches, radius;
    };
    for (const Case& c : {Case{1000, 500, 4, 250, 125, 17, 3}, Case{100, 100, 1, 100, 100, 10, 2},
                          Case{256, 10, 1, 256, 10, 5, 2}, Case{257, 257, 2, 129, 129, 12, 3},
                          Case{3840, 2160, 15, 256, 144, 19, 3}, Case{1, 1, 1, 1, 1, 5, 2}}) {
        const ReactionDiffusionGrid g = reactionDiffusionGrid(c.w, c.h);
        EXPECT_EQ(g.factor, c.factor) << c.w << "x" << c.h;
        EXPECT_EQ(g.width, c.simW) << c.w << "x" << c.h;
        EXPECT_EQ(g.height, c.simH) << c.w << "x" << c.h;
        EXPECT_EQ(reactionDiffusionPatchCount(g), c.patches) << c.w << "x" << c.h;
        EXPECT_EQ(reactionDiffusionPatchRadius(g), c.radius) << c.w << "x" << c.h;
    }
}

TEST(ReactionDiffusion, StartStateHasSeededPatches) {
    const ReactionDiffusionGrid g = reactionDiffusionGrid(100, 100);
    const ReactionDiffusionState s = reactionDiffusionStart(g);
    ASSERT_EQ(s.u.size(), 100u * 100u);
    // First patch centre from lcg31(123): x then y.
    Lcg31 rng(123);
    const int cx = drawIndex(rng.next(), 100), cy = drawIndex(rng.next(), 100);
    EXPECT_EQ(s.v[size_t(cy) * 100 + cx], 1.0f);
    EXPECT_EQ(s.u[size_t(cy) * 100 + cx], 0.5f);
    int seeded = 0;
    for (size_t i = 0; i < s.v.size(); ++i) {
        ASSERT_TRUE((s.v[i] == 0 && s.u[i] == 1) || (s.v[i] == 1 && s.u[i] == 0.5f));
        seeded += s.v[i] == 1;
    }
    // Ten discs of radius 2 hold 13 cells each, fewer where they overlap or clip.
    EXPECT_GT(seeded, 13);
    EXPECT_LE(seeded, 130);
    EXPECT_EQ(reactionDiffusionStart(g).v, s.v);
}

TEST(ReactionDiffusion, StepStoresInSinglePrecisionThenClamps) {
    // One cell: no neighbours to differ from, so the Laplacians are 0.
    ReactionDiffusionState s{1, 1, {0.5f}, {1.0f}}, next;
    reactionDiffusionStep(s, next);
    EXPECT_EQ(next.u[0], static_cast<float>(0.5 + (0.16 * 0.0 - 0.5 + 0.035 * (1 - 0.5))));
    EXPECT_EQ(next.v[0], 1.0f);  // 1.4 clamped
    // Edge cells read themselves in place of missing neighbours.
    ReactionDiffusionState row{3, 1, {1, 1, 1}, {0, 1, 0}};
    reactionDiffusionStep(row, next);
    EXPECT_EQ(next.v[0], static_cast<float>(0 + (0.08 * 1.0 + 0 - (0.035 + 0.065) * 0)));
    EXPECT_EQ(next.v[0], next.v[2]);
}

TEST(ReactionDiffusion, PatternDependsOnGridOnlyAndDarkensUpToSeventyPercent) {
    // 300 × 120 simulates 150 × 60 cells with f = 2: V interpolated bilinearly
    // at (x / 2, y / 2) darkens each channel, then the palette (all greys) maps it.
    const Image img = greyNoise(300, 120, 9);
    const Image out = reactionDiffusion(img, allGreys(), {});
    const ReactionDiffusionGrid g = reactionDiffusionGrid(300, 120);
    ReactionDiffusionState state = reactionDiffusionStart(g), next;
    for (int i = 0; i < kRdIterations; ++i) {
        reactionDiffusionStep(state, next);
        std::swap(state, next);
    }
    bool darkened = false;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double px = x / 2.0, py = y / 2.0;
            const int x0 = std::min(int(px), g.width - 1), y0 = std::min(int(py), g.height - 1);
            const int x1 = std::min(x0 + 1, g.width - 1), y1 = std::min(y0 + 1, g.height - 1);
            const double fx = px - x0, fy = py - y0;
            auto V = [&](int cx, int cy) { return double(state.v[size_t(cy) * g.width + cx]); };
            const double v = V(x0, y0) * (1 - fx) * (1 - fy) + V(x1, y0) * fx * (1 - fy) + V(x0, y1) * (1 - fx) * fy +
                             V(x1, y1) * fx * fy;
            const int c = img.pixel(x, y)[0];
            const int expected = int(roundHalfUp(c * (1 - v * 0.7)));
            ASSERT_EQ(out.pixel(x, y)[0], expected) << x << "," << y;
            ASSERT_EQ(out.pixel(x, y)[3], img.pixel(x, y)[3]);
            darkened = darkened || (c > 10 && expected < c);
        }
    EXPECT_TRUE(darkened);
}

// --------------------------------------------------------- stipple (creative)

TEST(VoronoiStipple, FewerThanEightPixelsGiveTheLightestColour) {
    Image img = test::noise(7, 1, 4);
    const Palette palette = {{250, 250, 0}, {0, 0, 0}, {90, 90, 90}};
    const Image out = voronoiStipple(img, palette, {});
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(colorAt(out, x, 0), (Color{250, 250, 0}));
        EXPECT_EQ(out.pixel(x, 0)[3], img.pixel(x, 0)[3]);
    }
}

TEST(VoronoiStipple, WhiteImageUsesEveryFiftiethCandidateWithRadiusOne) {
    // Darkness 0 rejects every candidate after its third draw, and no sample
    // has weight, so the points stay where their 50th candidates fell.
    const int w = 40, h = 30;
    const Image img = test::solid(w, h, 255, 255, 255, 200);
    // Yellow is the lightest; white's nearest colour is the light grey.
    const Palette palette = {{0, 0, 0}, {255, 255, 0}, {200, 200, 200}};
    const Image out = voronoiStipple(img, palette, {});

    Image expected = test::solid(w, h, 255, 255, 0, 200);
    Lcg31 rng(77);
    const int points = w * h / 8;
    for (int i = 0; i < points; ++i) {
        double px = 0, py = 0;
        for (int c = 0; c < 50; ++c) {
            px = rng.next() * w;
            py = rng.next() * h;
            rng.next();
        }
        // Relaxation clamps every point into the image.
        const int cx = int(roundHalfUp(std::min(px, w - 1.0))), cy = int(roundHalfUp(std::min(py, h - 1.0)));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (dx * dx + dy * dy <= 1 && x >= 0 && y >= 0 && x < w && y < h)
                    setPixel(expected.data, w, x, y, Color{200, 200, 200});
            }
    }
    EXPECT_EQ(out, expected);
}

TEST(VoronoiStipple, DarkImageGetsLargeDotsInTheNearestColour) {
    const Image img = test::solid(60, 40, 0, 0, 0);
    const Palette palette = {{250, 250, 250}, {20, 20, 20}};
    const Image out = voronoiStipple(img, palette, {});
    int dark = 0;
    for (size_t i = 0; i < out.data.size(); i += 4) dark += out.data[i] == 20;
    // 300 dots of radius 4 (49 pixels each) cover most of the picture.
    EXPECT_GT(dark, 60 * 40 / 2);
}

// --------------------------------------------------------------- flow-field

TEST(FlowField, UniformImageDrawsStraightStrokesOfTwentyEightPixels) {
    // Spacing 40 on 100 × 100 has one seed, (40, 40). Flat: angle 0, so the
    // path runs right 18 × 1.5 pixels and covers x = 40 … 67 of row 40.
    struct Case {
        uint8_t grey;
        int half;  // 0 for light pixels (1 wide), 1 for dark ones (3 wide)
        Color stroke;
    };
    const Palette palette = {{0, 0, 0}, {190, 190, 190}, {255, 255, 255}};
    for (const Case& c : {Case{200, 0, {190, 190, 190}}, Case{30, 1, {0, 0, 0}}}) {
        const Image img = test::solid(100, 100, c.grey, c.grey, c.grey);
        AlgorithmOptions o;
        o.spacing = 40;
        const Image out = flowField(img, palette, o);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool inStroke = y >= 40 - c.half && y <= 40 + c.half && x >= 40 - c.half && x <= 67 + c.half;
                ASSERT_EQ(colorAt(out, x, y), (inStroke ? c.stroke : Color{255, 255, 255}))
                    << int(c.grey) << " at " << x << "," << y;
            }
    }
}

TEST(FlowField, SmallImageHasNoSeed) {
    const Image img = test::noise(16, 40, 2);
    AlgorithmOptions o;
    o.spacing = 8;  // 8 < 16 − 8 fails: no seed row
    const Image out = flowField(img, kBlackWhite, o);
    for (size_t i = 0; i < out.data.size(); i += 4) {
        ASSERT_EQ(out.data[i], 255);
        ASSERT_EQ(out.data[i + 3], img.data[i + 3]);
    }
}

TEST(FlowField, StrokesClimbTowardsLight) {
    // A vertical ramp brightening downwards turns strokes straight down.
    Image img(40, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x) setPixel(img.data, 40, x, y, Rgba{uint8_t(y * 4), uint8_t(y * 4), uint8_t(y * 4), 255});
    AlgorithmOptions o;
    o.spacing = 15;  // seeds (15, 15), (15, 30), (15, 45) and x = 30 is not < 25
    const Image out = flowField(img, {{0, 0, 0}, {250, 250, 250}, {255, 255, 255}}, o);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x)
            if (x < 14 || x > 16) {
                ASSERT_EQ(colorAt(out, x, y), (Color{255, 255, 255})) << x << "," << y;
            }
    EXPECT_NE(colorAt(out, 15, 20), (Color{255, 255, 255}));
}

// -------------------------------------------------------------------- ascii

TEST(Ascii, LevelsFollowCellDarkness) {
    // Yellow is the lightest colour and never the nearest to a grey, so every
    // painted pixel shows. One 8 × 8 cell per image.
    const Palette palette = {{0, 0, 0}, {128, 128, 128}, {255, 255, 0}};
    struct Case {
        int grey, level, painted;
    };
    for (const Case& c : {Case{255, 0, 0}, Case{220, 1, 1}, Case{190, 2, 9}, Case{165, 3, 6}, Case{140, 4, 15},
                          Case{115, 5, 48}, Case{90, 6, 32}, Case{70, 7, 60}, Case{40, 8, 64}, Case{20, 9, 64},
                          Case{0, 9, 64}}) {
        const Image img = test::solid(8, 8, uint8_t(c.grey), uint8_t(c.grey), uint8_t(c.grey), 99);
        const Image out = asciiArt(img, palette, {});
        int painted = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                painted += colorAt(out, x, y) != Color{255, 255, 0};
                ASSERT_EQ(out.pixel(x, y)[3], 99);
            }
        EXPECT_EQ(painted, c.painted) << "grey " << c.grey << " level " << c.level;
    }
}

TEST(Ascii, LevelShapesAndClippedCells) {
    const Palette palette = {{0, 0, 0}, {128, 128, 128}, {255, 255, 0}};
    const Color bg{255, 255, 0}, ink{128, 128, 128};
    AlgorithmOptions o;  // cells of 8: a 9-pixel-wide image has a clipped 1 × 8 column
    // Level 3 (grey 165): the middle row from x = 1 to W − 2; empty when W = 1.
    Image out = asciiArt(test::solid(9, 8, 165, 165, 165), palette, o);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(colorAt(out, x, y), (y == 4 && x >= 1 && x <= 6) ? ink : bg) << x << "," << y;
    // Level 7 (grey 70): all but the corners; in the 1-wide cell rows 1 … 6.
    out = asciiArt(test::solid(9, 8, 70, 70, 70), palette, o);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool corner = (x == 0 || x == 7 || x == 8) && (y == 0 || y == 7);
            ASSERT_EQ(colorAt(out, x, y), corner ? bg : ink) << x << "," << y;
        }
    // Level 1 (grey 220): the single pixel (floor(W/2), floor(H/2)) of a 5 × 3 cell.
    o.cellSize = 5;
    out = asciiArt(test::solid(5, 3, 220, 220, 220), palette, o);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(colorAt(out, x, y), (x == 2 && y == 1) ? ink : bg);
}

TEST(Ascii, CellColourIsTheNearestToTheRoundedAverage) {
    // Two pixels 0 and 255 average to 127.5, rounded to 128: the grey.
    const Image img = test::grey(2, 1, {0, 255});
    AlgorithmOptions o;
    o.cellSize = 2;
    const Image out = asciiArt(img, {{0, 0, 0}, {128, 128, 128}, {255, 255, 0}}, o);
    // a = 0.5: level 5 paints x even or y even, i.e. both pixels (y = 0).
    EXPECT_EQ(colorAt(out, 0, 0), (Color{128, 128, 128}));
    EXPECT_EQ(colorAt(out, 1, 0), (Color{128, 128, 128}));
}

// -------------------------------------------------------------- edge-dither

// Plain Floyd–Steinberg with the error stored in the 8-bit buffer.
Image floydSteinberg8(const Image& img, const Palette& palette) {
    const PaletteLookup lookup(palette);
    Image out = img;
    const int w = img.width, h = img.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = out.pixel(x, y);
            const double old[3] = {double(p[0]), double(p[1]), double(p[2])};
            const Color c = lookup(old[0], old[1], old[2]);
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
            const double err[3] = {old[0] - c.r, old[1] - c.g, old[2] - c.b};
            auto push = [&](int tx, int ty, double weight) {
                if (tx < 0 || tx >= w || ty >= h) return;
                uint8_t* q = out.pixel(tx, ty);
                for (int k = 0; k < 3; ++k) q[k] = store8(q[k] + err[k] * weight / 16);
            };
            push(x + 1, y, 7);
            push(x - 1, y + 1, 3);
            push(x, y + 1, 5);
            push(x + 1, y + 1, 1);
        }
    return out;
}

TEST(EdgeDither, ThresholdOneIsPlainFloydSteinberg) {
    const Palette palette = {{0, 0, 0}, {255, 255, 255}, {200, 30, 30}, {30, 30, 200}, {20, 180, 20}};
    const Image img = test::noise(37, 23, 5);
    AlgorithmOptions o;
    o.threshold = 1;
    EXPECT_EQ(edgeDither(img, palette, o), floydSteinberg8(img, palette));
    // Ties in the 8-bit store round to even: grey 8 against black/white leaves
    // an error of 8, whose 1/16 share is exactly one half.
    const Image flat = test::solid(5, 4, 8, 8, 8);
    EXPECT_EQ(edgeDither(flat, kBlackWhite, o), floydSteinberg8(flat, kBlackWhite));
}

TEST(EdgeDither, UniformImageDiffusesEverywhereEvenAtThresholdZero) {
    AlgorithmOptions o;
    o.threshold = 0;
    const Image flat = test::solid(19, 11, 100, 140, 60, 31);
    EXPECT_EQ(edgeDither(flat, kBlackWhite, o), floydSteinberg8(flat, kBlackWhite));
}

TEST(EdgeDither, StrongEdgesKeepTheirError) {
    // A hard vertical edge between grey 100 and 160: at threshold 0 only the
    // flat columns and the border diffuse, so the result differs from plain
    // diffusion, and the edge columns are quantised on their own.
    Image img(12, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) {
            const uint8_t v = x < 6 ? 100 : 160;
            setPixel(img.data, 12, x, y, Rgba{v, v, v, 255});
        }
    AlgorithmOptions o;
    o.threshold = 0;
    const Image out = edgeDither(img, kBlackWhite, o);
    EXPECT_NE(out, floydSteinberg8(img, kBlackWhite));
    o.threshold = 1;
    EXPECT_EQ(edgeDither(img, kBlackWhite, o), floydSteinberg8(img, kBlackWhite));
}

// --------------------------------------------------------- posterize-dither

TEST(PosterizeDither, MidGreyOnBlackAndWhite) {
    // frac = 128/255 exceeds the Bayer threshold at the nine positions with
    // M <= 8: those blend to 217 (white), the other seven to 38 (black).
    const Image img = test::solid(8, 8, 128, 128, 128, 60);
    const Image out = posterizeDither(img, kBlackWhite, {});
    constexpr int M[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    int white = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool light = M[y % 4][x % 4] <= 8;
            ASSERT_EQ(colorAt(out, x, y), (light ? Color{255, 255, 255} : Color{0, 0, 0})) << x << "," << y;
            ASSERT_EQ(out.pixel(x, y)[3], 60);
            white += light;
        }
    EXPECT_EQ(white, 36);
}

TEST(PosterizeDither, OneColourPalette) {
    const Image out = posterizeDither(test::noise(9, 7), {{12, 34, 56}}, {});
    for (size_t i = 0; i < out.data.size(); i += 4) {
        ASSERT_EQ(out.data[i], 12);
        ASSERT_EQ(out.data[i + 1], 34);
        ASSERT_EQ(out.data[i + 2], 56);
    }
}

// --------------------------------------------------------------- properties

TEST(CreativeFamily, EmptyPaletteReturnsAnUnchangedCopy) {
    const Image img = test::noise(23, 17, 8);
    for (const Member& m : kMembers) EXPECT_EQ(m.fn(img, {}, {}), img) << m.id;
}

TEST(CreativeFamily, MalformedInputIsRejectedByName) {
    Image broken = test::noise(4, 4);
    broken.height = 5;
    for (const Member& m : kMembers) {
        try {
            m.fn(broken, kBlackWhite, {});
            ADD_FAILURE() << m.id << " accepted a mismatched buffer";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(m.id), std::string::npos) << e.what();
        }
    }
    AlgorithmOptions o;
    o.spacing = 0;
    o.cellSize = 0;
    EXPECT_THROW(flowField(test::noise(40, 40), kBlackWhite, o), std::invalid_argument);
    EXPECT_THROW(asciiArt(test::noise(40, 40), kBlackWhite, o), std::invalid_argument);
}

TEST(CreativeFamily, SizeAlphaPaletteAndInputProperties) {
    const Palette palette = {{0, 0, 0}, {255, 255, 255}, {220, 40, 40}, {40, 200, 60}, {30, 30, 180}, {250, 230, 90}};
    const Image img = test::noise(57, 41, 11);
    const Image before = img;
    const PaletteLookup lookup(palette);
    AlgorithmOptions withLookup;
    withLookup.paletteLookup = &lookup;
    for (const Member& m : kMembers) {
        const Image out = m.fn(img, palette, withLookup);
        EXPECT_EQ(img, before) << m.id;
        ASSERT_EQ(out.width, img.width) << m.id;
        ASSERT_EQ(out.height, img.height) << m.id;
        ASSERT_EQ(out.data.size(), img.data.size()) << m.id;
        for (size_t i = 0; i < out.data.size(); i += 4) {
            const Color c{out.data[i], out.data[i + 1], out.data[i + 2]};
            ASSERT_NE(std::find(palette.begin(), palette.end(), c), palette.end()) << m.id;
        }
        if (std::string(m.id) == "pixel-sort") {
            // Alpha moves with its pixel inside its row.
            for (int y = 0; y < img.height; ++y) {
                std::multiset<int> a, b;
                for (int x = 0; x < img.width; ++x) a.insert(img.pixel(x, y)[3]), b.insert(out.pixel(x, y)[3]);
                ASSERT_EQ(a, b) << y;
            }
        } else {
            for (size_t i = 3; i < out.data.size(); i += 4) ASSERT_EQ(out.data[i], img.data[i]) << m.id;
        }
        // Without a lookup the member builds its own, with the same answers.
        EXPECT_EQ(m.fn(img, palette, {}), out) << m.id;
    }
}

TEST(CreativeFamily, SameResultOnOneCoreAndDeterministic) {
    const Palette palette = {{0, 0, 0}, {255, 255, 255}, {220, 40, 40}, {40, 200, 60}, {30, 30, 180}};
    const Image img = test::noise(300, 200, 21);
    for (const Member& m : kMembers) {
        const Image parallel = m.fn(img, palette, {});
        SingleThreadScope serial;
        EXPECT_EQ(m.fn(img, palette, {}), parallel) << m.id;
    }
}

TEST(CreativeFamily, RunsThroughThePipeline) {
    DitherEngine engine;
    ProcessingParams p;
    p.category = "creative";
    p.palette = kBlackWhite;
    const Image src = test::noise(40, 30, 6);
    for (const Member& m : kMembers) {
        p.algorithm = m.id;
        const Image out = engine.process(src, p);
        EXPECT_EQ(out.width, 40);
        EXPECT_EQ(out, m.fn(src, kBlackWhite, makeAlgorithmOptions(50, 1))) << m.id;
    }
}

TEST(CreativeFamily, TinyImages) {
    // Empty, one pixel, one row and one column: nothing reads outside the image.
    for (const Image& img : {Image(0, 0), Image(0, 5), test::noise(1, 1, 2), test::noise(9, 1, 3), test::noise(1, 9, 4),
                             test::noise(2, 2, 5)})
        for (const Member& m : kMembers) {
            const Image out = m.fn(img, kBlackWhite, {});
            EXPECT_EQ(out.width, img.width) << m.id;
            EXPECT_EQ(out.height, img.height) << m.id;
        }
}

}  // namespace
}  // namespace halvex
