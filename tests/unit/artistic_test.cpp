// The artistic family: each member's defining cases and the properties shared
// by every member.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine/artistic.h"
#include "engine/engine.h"
#include "engine/noise.h"
#include "engine/numeric.h"
#include "family_props.h"
#include "test_util.h"

namespace halvex {
namespace {

const Color kBlack{0, 0, 0}, kWhite{255, 255, 255};
const Palette kBlackWhite = {kBlack, kWhite};

Color colorAt(const Image& img, int x, int y) {
    const uint8_t* p = img.pixel(x, y);
    return {p[0], p[1], p[2]};
}

AlgorithmOptions withDot(int dotSize) {
    AlgorithmOptions o;
    o.dotSize = dotSize;
    return o;
}

// Expected picture: `background` with each listed disc painted on top, as the
// dot members paint (box floor(c − r) … ceil(c + r), distance² <= r²).
struct Disc {
    double x, y, r;
    Color c;
};
Image discs(const Image& source, const Color& background, const std::vector<Disc>& list) {
    Image out = source;
    for (size_t i = 0; i < out.data.size(); i += 4) setPixel(out.data, out.width, int(i / 4) % out.width, int(i / 4) / out.width, background);
    for (const Disc& d : list)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.r * d.r) setPixel(out.data, out.width, x, y, d.c);
    return out;
}

TEST(ArtisticRegistry, MembersInOrder) {
    DitherEngine engine;
    const auto list = engine.getAlgorithmsInCategory("artistic");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"stipple", "Stippling"}, {"pixel-art", "Pixel Art"},     {"lichtenstein", "Lichtenstein (Pop Art)"},
        {"engraving", "Engraving"}, {"pointillism", "Pointillism"}, {"sketch", "Sketch"},
        {"mosaic", "Mosaic"},       {"voronoi", "Voronoi"}};
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i].first);
        EXPECT_EQ(list[i].name, expected[i].second);
    }
    EXPECT_EQ(engine.getAlgorithm("artistic", "stipple")->description,
              "Weighted Voronoi stippling effect. Places dots based on darkness.");
    // The same id in two categories names two different algorithms.
    EXPECT_NE(engine.getAlgorithm("artistic", "stipple")->fn, engine.getAlgorithm("creative", "stipple")->fn);
}

TEST(ArtisticFamily, SharedProperties) { test::expectFamilyProperties("artistic"); }

TEST(ArtisticFamily, EmptyPaletteAndBadSizesAreRejectedByName) {
    test::expectEmptyPaletteRejected("artistic");
    AlgorithmOptions o;
    o.pixelSize = 0;
    EXPECT_THROW(pixelArt(test::solid(4, 4, 1, 2, 3), kBlackWhite, o), std::invalid_argument);
    o.cellSize = -3;
    EXPECT_THROW(mosaic(test::solid(4, 4, 1, 2, 3), kBlackWhite, o), std::invalid_argument);
    Image broken = test::solid(4, 4, 1, 2, 3);
    broken.width = 5;
    EXPECT_THROW(engraving(broken, kBlackWhite, {}), std::invalid_argument);
}

TEST(ArtisticFamily, TinyImages) {
    DitherEngine engine;
    for (const Image& img : {Image(0, 0), Image(3, 0), Image(0, 4), test::noise(1, 1, 2), test::noise(7, 1, 3), test::noise(1, 7, 4),
                             test::noise(2, 2, 5)})
        for (const auto& m : engine.getAlgorithmsInCategory("artistic")) {
            const Image out = test::runMember("artistic", m.id, img, kBlackWhite);
            EXPECT_EQ(out.width, img.width) << m.id;
            EXPECT_EQ(out.height, img.height) << m.id;
            EXPECT_EQ(out.data.size(), img.data.size()) << m.id;
        }
}

// ------------------------------------------------------------------- stipple

TEST(GridStipple, WhiteHasNoDotsAndBlackTouchingDots) {
    const Image white = test::solid(20, 14, 255, 255, 255, 9);
    EXPECT_EQ(gridStipple(white, kBlackWhite, withDot(3)), white);

    // Black: every 6 × 6 cell gets a dot of radius 3 centred 3 pixels right of
    // and below its corner, so neighbouring dots touch.
    const Image black = test::solid(12, 12, 0, 0, 0);
    const Image out = gridStipple(black, kBlackWhite, withDot(3));
    std::vector<Disc> expected;
    for (int cy : {3, 9})
        for (int cx : {3, 9}) expected.push_back({double(cx), double(cy), 3, kBlack});
    EXPECT_EQ(out, discs(black, kWhite, expected));
    EXPECT_EQ(colorAt(out, 6, 3), kBlack);  // where two dots meet
    EXPECT_EQ(colorAt(out, 0, 0), kWhite);
}

TEST(GridStipple, OneDrawPerCellInRowOrder) {
    // On mid-grey each cell's centre is dark exactly when its own draw fell
    // below the darkness (other cells' dots do not reach it). The number of
    // cells per row decides which draw a cell gets.
    for (int width : {30, 36}) {
        const Image img = test::solid(width, 18, 128, 128, 128);
        const Image out = gridStipple(img, kBlackWhite, withDot(3));
        const double k = 1 - luminance(128, 128, 128) / 255;
        Mulberry32 rng(42);
        int dots = 0;
        for (int cy = 0; cy < 18; cy += 6)
            for (int cx = 0; cx < width; cx += 6) {
                const bool dot = rng.next() < k;
                dots += dot;
                EXPECT_EQ(colorAt(out, cx + 3, cy + 3), dot ? kBlack : kWhite) << width << ": " << cx << "," << cy;
            }
        EXPECT_GT(dots, 0);
    }
}

// ----------------------------------------------------------------- pixel-art

TEST(PixelArt, ClippedBlocksAverageTheirOwnPixels) {
    // Width 10 in blocks of 4: columns 0-3, 4-7 and the clipped 8-9, whose
    // average (100 + 201) / 2 = 150.5 rounds up to 151.
    Image img = test::grey(10, 1, {0, 4, 8, 12, 10, 10, 10, 11, 100, 201});
    img.pixel(9, 0)[3] = 17;
    AlgorithmOptions o;
    o.pixelSize = 4;
    const Image out = pixelArt(img, test::allGreys(), o);
    const int expected[] = {6, 6, 6, 6, 10, 10, 10, 10, 151, 151};  // 24/4, 41/4 = 10.25
    for (int x = 0; x < 10; ++x) EXPECT_EQ(out.pixel(x, 0)[0], expected[x]) << x;
    EXPECT_EQ(out.pixel(9, 0)[3], 17);
}

// -------------------------------------------------------------- lichtenstein

// The dot screen alone: D where the shape distance is within 1 − boosted luminance.
Color lichtensteinDot(int grey, int x, int y, int S) {
    const double l = luminance(grey, grey, grey) / 255;
    const float B = static_cast<float>(l < 0.5 ? 2 * l * l : 1 - 2 * (1 - l) * (1 - l));
    const double u = (x % S) - S / 2.0, v = (y % S) - S / 2.0;
    return std::sqrt(u * u + v * v) / (S / 2.0) <= 1 - double(B) ? kBlack : kWhite;
}

TEST(Lichtenstein, UniformImageShowsDotsWithoutOutlines) {
    for (int grey : {255, 200, 128, 40}) {
        const Image img = test::solid(25, 19, uint8_t(grey), uint8_t(grey), uint8_t(grey));
        const Image out = lichtenstein(img, kBlackWhite, withDot(6));
        int dark = 0;
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 25; ++x) {
                ASSERT_EQ(colorAt(out, x, y), lichtensteinDot(grey, x, y, 6)) << grey << " at " << x << "," << y;
                dark += colorAt(out, x, y) == kBlack;
            }
        // White keeps one dark pixel at the centre of every full or partial cell.
        if (grey == 255) {
            EXPECT_EQ(dark, 4 * 3);  // centres at x = 3, 9, 15, 21 and y = 3, 9, 15
        }
    }
}

TEST(Lichtenstein, OutlinesOnInnerPixelsOnly) {
    // White left half, black right half: the columns beside the edge are
    // outlined on every inner row, never on the first and last rows.
    Image img = test::solid(12, 12, 255, 255, 255);
    for (int y = 0; y < 12; ++y)
        for (int x = 6; x < 12; ++x) setPixel(img.data, 12, x, y, kBlack);
    const Image out = lichtenstein(img, kBlackWhite, withDot(6));
    for (int y = 1; y <= 10; ++y) {
        EXPECT_EQ(colorAt(out, 5, y), kBlack) << y;
        EXPECT_EQ(colorAt(out, 6, y), kBlack) << y;
    }
    EXPECT_EQ(colorAt(out, 5, 0), lichtensteinDot(255, 5, 0, 6));
    EXPECT_EQ(colorAt(out, 5, 11), lichtensteinDot(255, 5, 11, 6));
    EXPECT_EQ(colorAt(out, 5, 0), kWhite);
    EXPECT_EQ(colorAt(out, 2, 5), kWhite);  // far from the edge: the dot screen alone
}

// ----------------------------------------------------------------- engraving

TEST(Engraving, WhiteKeepsTheCentreLineOfEachPeriod) {
    const Image img = test::solid(7, 13, 255, 255, 255);
    AlgorithmOptions o;
    o.lineSpacing = 4;
    const Image out = engraving(img, kBlackWhite, o);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(colorAt(out, x, y), y % 4 == 2 ? kBlack : kWhite) << y;
    // Black fills every row; mid-grey draws lines of half the period.
    const Image black = engraving(test::solid(3, 8, 0, 0, 0), kBlackWhite, o);
    for (size_t i = 0; i < black.data.size(); i += 4) ASSERT_EQ(black.data[i], 0);
    const Image grey = engraving(test::solid(1, 8, 128, 128, 128), kBlackWhite, o);
    // l ≈ 0.502: d = |p − 2| / 2 <= 0.498 only for p = 2 … and p = 1, 3 give 0.5: light.
    for (int y = 0; y < 8; ++y) EXPECT_EQ(colorAt(grey, 0, y), y % 4 == 2 ? kBlack : kWhite) << y;
}

// --------------------------------------------------------------- pointillism

TEST(Pointillism, JitteredDotsSizedBySample) {
    // Black: every dot has radius dotSize / 2 = 3 and the nearest colour of
    // black; pixels between dots keep the light colour.
    const Image img = test::solid(24, 18, 0, 0, 0, 44);
    const Palette palette = {{250, 250, 250}, {30, 30, 30}, {0, 0, 200}};
    const Image out = pointillism(img, palette, withDot(6));
    Mulberry32 rng(99);
    std::vector<Disc> expected;
    for (int gy = 0; gy < 18; gy += 6)
        for (int gx = 0; gx < 24; gx += 6) {
            const double r1 = rng.next(), r2 = rng.next();
            const double jx = gx + roundHalfUp((r1 - 0.5) * 6 * 0.5), jy = gy + roundHalfUp((r2 - 0.5) * 6 * 0.5);
            expected.push_back({jx, jy, 3, {30, 30, 30}});
        }
    EXPECT_EQ(out, discs(img, {250, 250, 250}, expected));
    bool uncovered = false;
    for (size_t i = 0; i < out.data.size(); i += 4) uncovered |= out.data[i] == 250;
    EXPECT_TRUE(uncovered);
    // White samples give the smallest dots (0.15 × dotSize) in white's nearest
    // colour; the light colour here is yellow.
    const Image whiteImg = test::solid(12, 12, 255, 255, 255);
    const Image white = pointillism(whiteImg, {{0, 0, 0}, {200, 200, 200}, {255, 255, 0}}, withDot(20));
    Mulberry32 first(99);
    const double r1 = first.next(), r2 = first.next();
    const Disc only{roundHalfUp((r1 - 0.5) * 20 * 0.5), roundHalfUp((r2 - 0.5) * 20 * 0.5), 3, {200, 200, 200}};
    EXPECT_EQ(white, discs(whiteImg, {255, 255, 0}, {only}));
}

// -------------------------------------------------------------------- sketch

TEST(Sketch, FlatMidGreyShowsTheUnrotatedNoise) {
    const int w = 40, h = 30;
    const Image img = test::solid(w, h, 127, 127, 127, 5);
    const Image out = sketch(img, kBlackWhite, {});
    const PerlinPermutation perm = perlinPermutation(271828);
    const float l = static_cast<float>(luminance(127, 127, 127) / 255);
    int light = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double n = perlin2d(perm, x * 0.08, y * 0.08);
            const bool isLight = l + n * 0.4 > 0.5;
            ASSERT_EQ(colorAt(out, x, y), isLight ? kWhite : kBlack) << x << "," << y;
            ASSERT_EQ(out.pixel(x, y)[3], 5);
            light += isLight;
        }
    EXPECT_GT(light, 0);
    EXPECT_LT(light, w * h);
}

TEST(Sketch, EdgesRotateTheNoise) {
    // Brightening downwards: inside, gx = 0 and gy > 0, so the angle is pi / 2
    // and the noise is sampled in coordinates turned by a quarter.
    Image ramp(30, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) setPixel(ramp.data, 30, x, y, Rgba{uint8_t(110 + y), uint8_t(110 + y), uint8_t(110 + y), 255});
    const Image out = sketch(ramp, kBlackWhite, {});
    const PerlinPermutation perm = perlinPermutation(271828);
    int rotatedMatches = 0, inner = 0;
    for (int y = 1; y < 29; ++y)
        for (int x = 1; x < 29; ++x) {
            const float l = static_cast<float>(luminance(110 + y, 110 + y, 110 + y) / 255);
            // Rotation by pi / 2: nx = x cos − y sin, ny = x sin + y cos.
            const double c = std::cos(std::atan2(1.0, 0.0)), s = std::sin(std::atan2(1.0, 0.0));
            const double n = perlin2d(perm, (x * c - y * s) * 0.08, (x * s + y * c) * 0.08);
            rotatedMatches += colorAt(out, x, y) == (l + n * 0.4 > 0.5 ? kWhite : kBlack);
            ++inner;
        }
    EXPECT_EQ(rotatedMatches, inner);
}

// ------------------------------------------------------------ mosaic, voronoi

// Reference cell assignment: seeds from two draws per grid point, nearest of
// the 5 × 5 grid seeds around the pixel's own grid cell, first wins ties.
std::vector<int> referenceCells(int w, int h, int c, double jitter, uint32_t seed) {
    const int cols = (w + c - 1) / c + 1, rows = (h + c - 1) / c + 1;
    std::vector<double> sx, sy;
    Mulberry32 rng(seed);
    for (int gr = 0; gr < rows; ++gr)
        for (int gc = 0; gc < cols; ++gc) {
            const double r1 = rng.next(), r2 = rng.next();
            sx.push_back(gc * c + (r1 - 0.5) * c * jitter);
            sy.push_back(gr * c + (r2 - 0.5) * c * jitter);
        }
    std::vector<int> cell(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int best = -1;
            double bestDist = 0;
            for (int gr = y / c - 2; gr <= y / c + 2; ++gr)
                for (int gc = x / c - 2; gc <= x / c + 2; ++gc) {
                    if (gr < 0 || gc < 0 || gr >= rows || gc >= cols) continue;
                    const int k = gr * cols + gc;
                    const double d = (x - sx[k]) * (x - sx[k]) + (y - sy[k]) * (y - sy[k]);
                    if (best < 0 || d < bestDist) best = k, bestDist = d;
                }
            cell[size_t(y) * w + x] = best;
        }
    return cell;
}

TEST(Mosaic, CellsTakeTheNearestColourOfTheirRoundedAverage) {
    const int w = 37, h = 29;
    Image img = test::noise(w, h, 12);
    for (size_t i = 0; i < img.data.size(); i += 4) img.data[i + 1] = img.data[i + 2] = img.data[i];
    AlgorithmOptions o;
    o.cellSize = 8;
    struct Case {
        Image (*fn)(const Image&, const Palette&, const AlgorithmOptions&);
        double jitter;
        uint32_t seed;
    };
    std::vector<std::vector<int>> layouts;
    for (const Case& c : {Case{mosaic, 0.8, 54321}, Case{voronoiCells, 0.9, 13579}}) {
        const Image out = c.fn(img, test::allGreys(), o);
        const std::vector<int> cell = referenceCells(w, h, 8, c.jitter, c.seed);
        std::map<int, std::pair<long long, long long>> sums;  // cell -> (sum, count)
        for (size_t i = 0; i < cell.size(); ++i) sums[cell[i]].first += img.data[i * 4], ++sums[cell[i]].second;
        for (size_t i = 0; i < cell.size(); ++i) {
            const auto& s = sums[cell[i]];
            ASSERT_EQ(out.data[i * 4], int(roundHalfUp(double(s.first) / double(s.second)))) << i;
            ASSERT_EQ(out.data[i * 4 + 3], img.data[i * 4 + 3]);
        }
        layouts.push_back(cell);
    }
    EXPECT_NE(layouts[0], layouts[1]);
}

}  // namespace
}  // namespace halvex
