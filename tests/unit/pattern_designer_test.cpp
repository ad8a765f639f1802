// The studio's map generators, their ranking and the classic editors' rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "engine/pattern_designer.h"

namespace halvex {
namespace {

// Each cell's rank is its reading-order index y × n + x, so ramp(2) is {{0, 1}, {2, 3}}. This is
// the expected map whenever every input value ties.
RankMap ramp(int n) {
    RankMap m(n, std::vector<int>(n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) m[y][x] = y * n + x;
    return m;
}

// Every rank 0 … n² − 1 exactly once.
void expectPermutation(const RankMap& map) {
    // Checks squareness by comparing each row's length with the row count. A duplicate rank would
    // shrink the set, so the size check below catches it.
    const size_t n = map.size();
    std::set<int> seen;
    for (const auto& row : map) {
        ASSERT_EQ(row.size(), n);
        seen.insert(row.begin(), row.end());
    }
    // n² distinct ints with smallest 0 and largest n² − 1 can only be the full range 0 … n² − 1.
    ASSERT_EQ(seen.size(), n * n);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), static_cast<int>(n * n - 1));
}

TEST(PatternRanking, LowerValuesRankFirstAndTiesGoInReadingOrder) {
    // All four values tie, so the ranks fall back to reading order.
    EXPECT_EQ(rankGrid({{0.5, 0.5}, {0.5, 0.5}}), ramp(2));
    // The values 0 … 3 are already their own ranks: the 0 at (1, 1) comes first and the 3 at (0,
    // 0) comes last.
    EXPECT_EQ(rankGrid({{3, 1}, {2, 0}}), (RankMap{{3, 1}, {2, 0}}));
    // Equal values sort by y, then x: (1,0) and (0,1) tie at 1.
    EXPECT_EQ(rankGrid({{2, 1}, {1, 0}}), (RankMap{{3, 1}, {2, 0}}));
    // The last bit decides.
    EXPECT_EQ(rankGrid({{0.30000000000000004, 0.3}, {5, 5}}), (RankMap{{1, 0}, {2, 3}}));
    // A single row of two is not square and is rejected.
    EXPECT_THROW(rankGrid({{1, 2}}), std::invalid_argument);
    // NaN has no order against other values, so ranking it is refused rather than placed anywhere.
    EXPECT_THROW(rankGrid({{std::nan("")}}), std::invalid_argument);
}

TEST(PatternRanking, JsonRowsAreCompact) {
    // No spaces are written between numbers or brackets.
    EXPECT_EQ(rankMapToJson({{0, 2}, {3, 1}}), "[[0,2],[3,1]]");
    // The rows keep the same values, converted from int to double.
    EXPECT_EQ(rankMapToRows({{0, 2}, {3, 1}}), (std::vector<std::vector<double>>{{0, 2}, {3, 1}}));
}

TEST(PaintDesigner, UnpaintedGridIsTheReadingOrderRamp) {
    // An all-zero paint grid ties at every cell, so each size must give its own reading-order
    // ramp.
    for (int n : kPaintSizes) {
        SCOPED_TRACE(n);
        EXPECT_EQ(paintToThresholdMap(std::vector<std::vector<int>>(n, std::vector<int>(n, 0))), ramp(n));
    }
}

TEST(PaintDesigner, OnePaintedCellOf255RanksLast) {
    std::vector<std::vector<int>> grid(8, std::vector<int>(8, 0));
    // The grid is indexed [y][x], so this is the cell at column 5, row 2.
    grid[2][5] = 255;  // (x 5, y 2)
    const RankMap map = paintToThresholdMap(grid);
    // The one non-zero cell has the highest value, so it takes the last rank, 8 × 8 − 1 = 63.
    EXPECT_EQ(map[2][5], 63);
    // The 63 unpainted cells still tie, so they take ranks 0 … 62 in reading order, skipping the
    // painted cell.
    int next = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            if (!(x == 5 && y == 2)) {
                EXPECT_EQ(map[y][x], next++) << x << "," << y;
            }
        }
}

TEST(PaintDesigner, CellUnderThePointer) {
    struct Case {
        double px, py, w, h;
        int size;
        std::optional<std::pair<int, int>> cell;
    };
    // The result is (column, row) = floor(p × size / extent) per axis. For example 31.9 × 8 / 256
    // ≈ 0.997 gives 0 and 32 × 8 / 256 gives 1. 127 × 32 / 512 ≈ 7.94 gives 7 and 10 × 32 / 256 =
    // 1.25 gives 1. A zero extent, a negative p, or p at the extent yields no cell.
    const Case cases[] = {
        {0, 0, 256, 256, 8, std::pair{0, 0}},
        {31.9, 32, 256, 256, 8, std::pair{0, 1}},
        {255.9, 255.9, 256, 256, 8, std::pair{7, 7}},
        {256, 10, 256, 256, 8, std::nullopt},  // the right edge is outside
        {-0.1, 10, 256, 256, 8, std::nullopt},
        {10, -3, 256, 256, 4, std::nullopt},
        {64, 64, 128, 128, 4, std::pair{2, 2}},  // shown at half size: p is doubled
        {127, 10, 512, 256, 32, std::pair{7, 1}},  // each axis scaled on its own
        {5, 5, 0, 256, 8, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.px << "," << c.py << " on " << c.w << "x" << c.h << " /" << c.size);
        EXPECT_EQ(paintCellAt(c.px, c.py, c.w, c.h, c.size), c.cell);
    }
}

TEST(ShapeLab, FourByFourMapsAtAngleZero) {
    // Cells with lower shape values rank first, so the circle's four corners, farthest from the
    // centre, take 12 … 15. For the square, the whole outer ring ties at the same value and fills
    // ranks 4 … 15 in reading order.
    EXPECT_EQ(shapeToThresholdMap({.shape = "circle", .cellSize = 4}),
              (RankMap{{12, 4, 5, 13}, {6, 3, 1, 7}, {8, 2, 0, 9}, {14, 10, 11, 15}}));
    EXPECT_EQ(shapeToThresholdMap({.shape = "square", .cellSize = 4}),
              (RankMap{{4, 5, 6, 7}, {8, 1, 2, 9}, {10, 3, 0, 11}, {12, 13, 14, 15}}));
    // An unknown shape acts as the circle.
    EXPECT_EQ(shapeToThresholdMap({.shape = "blob", .cellSize = 4}), shapeToThresholdMap({.cellSize = 4}));
}

TEST(ShapeLab, ShapeFunctions) {
    struct Case {
        const char* shape;
        double x, y, value;
    };
    // These cases fit the following: the circle is the Euclidean distance, the diamond |x| + |y|,
    // the square max(|x|, |y|) and the cross min(|x|, |y|). The star is r × (1 + 0.3 cos 6θ) and
    // the ring is |r − 0.5|. With the 1e-12 tolerance, the hexagon's 0.866 is an exact
    // expectation; √3 / 2 ≈ 0.8660254 would fail.
    const Case cases[] = {
        {"circle", 3, -4, 5},
        {"diamond", -0.5, 0.25, 0.75},
        {"square", -0.5, 0.25, 0.5},
        {"cross", -0.5, 0.25, 0.25},
        {"star", 1, 0, 1.3},       // cos(0) = 1
        {"star", 0, 2, 2 * 0.7},   // cos(6 × π/2) = −1
        {"ring", 0.3, 0.4, 0},
        {"ring", 0, 0, 0.5},
        {"hexagon", 1, 0, 1},
        {"hexagon", 0, 1, 0.866},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_NEAR(shapeValue(c.shape, c.x, c.y), c.value, 1e-12);
    }
}

TEST(ShapeLab, TransformRotatesThenStretches) {
    // Elongation 1 at angle 0 leaves every point, and so every shape, unchanged.
    for (double x : {-1.0, -0.3, 0.0, 0.7, 1.0})
        for (double y : {-1.0, 0.2, 1.0}) EXPECT_EQ(applyTransform(x, y, 0, 1), (std::pair{x, y}));
    // For a field of size 5, cell i maps to (i / 4) × 2 − 1, which is −1, −0.5, 0, 0.5 or 1. With
    // the identity transform the field must equal the raw shape value bit for bit.
    for (const char* shape : kShapeTypes) {
        const auto field = generateShapeField({.shape = shape, .cellSize = 5}, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(field[y][x], shapeValue(shape, (x / 4.0) * 2 - 1, (y / 4.0) * 2 - 1)) << shape;
    }
    // A quarter turn takes (1, 0) to (0, 1); the stretch then scales the rotated x only.
    const auto [rx, ry] = applyTransform(1, 0, std::numbers::pi / 2, 2);
    // cos(π / 2) is not exactly 0 in doubles, so the rotated x is a tiny nonzero value. Doubling
    // it still stays within 1e-15.
    EXPECT_NEAR(rx, 0, 1e-15);
    EXPECT_DOUBLE_EQ(ry, 1);
    // At angle 0 only x is stretched: 0.5 × 3 = 1.5, while y stays 0.25.
    EXPECT_EQ(applyTransform(0.5, 0.25, 0, 3), (std::pair{1.5, 0.25}));
}

TEST(ShapeLab, EveryShapeSizeAndTransformGivesAPermutation) {
    for (const char* shape : kShapeTypes)
        for (int size : {kShapeMinCellSize, 7, 16, kShapeMaxCellSize}) {
            SCOPED_TRACE(testing::Message() << shape << " " << size);
            // The angle is 37° converted to radians. Rotation produces near-ties, and the ranks
            // must still cover 0 … n² − 1 exactly once.
            expectPermutation(shapeToThresholdMap({shape, size, 37 * std::numbers::pi / 180, 0.1}));
        }
}

TEST(ShapeLab, PreviewSpansBlackToWhite) {
    // The default preview is 128 × 128 bytes, scaled so that the field's minimum maps to 0.
    const auto pixels = shapePreview({});
    ASSERT_EQ(pixels.size(), 128u * 128u);
    EXPECT_EQ(*std::min_element(pixels.begin(), pixels.end()), 0);
    EXPECT_EQ(pixels[0], 255);  // the circle's corners are farthest from the centre
    // A flat field (never produced by a shape) would divide by 1; the cross is
    // flat along its axes but not overall, so it still spans 0..255.
    const auto cross = shapePreview({.shape = "cross"});
    EXPECT_EQ(*std::max_element(cross.begin(), cross.end()), 255);
}

TEST(WaveMixer, WaveFunctions) {
    struct Case {
        const char* type;
        double t, w;
    };
    const Case cases[] = {
        {"sine", 0, 0.5},       {"sine", 0.25, 1},     {"sine", 0.75, 0},
        {"triangle", 0, 1},     {"triangle", 0.5, 0},  {"triangle", -0.25, 0.5},
        {"sawtooth", 0.25, 0.25}, {"sawtooth", -0.25, 0.75}, {"sawtooth", 1.5, 0.5},
        {"square", 0.1, 1},     {"square", 0.6, 0},    {"square", 0, 1},
        {"noise", 0.3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.t);
        // Negative and above-one t wrap into [0, 1). For example, sawtooth at −0.25 reads as 0.75
        // and at 1.5 reads as 0.5.
        EXPECT_NEAR(waveValue(c.type, c.t), c.w, 1e-15);
    }
    // frac adds 1 before the second remainder, and that addition is rounded.
    EXPECT_NE(pmod1(0.1), 0.1);
    EXPECT_EQ(pmod1(0.1), std::fmod(1.1, 1.0));
}

TEST(WaveMixer, NoLayersIsTheReadingOrderRamp) {
    // With no layers, every cell keeps the starting 0, on the default 16 × 16 grid.
    EXPECT_EQ(generateWavePattern({}, 16), std::vector<std::vector<double>>(16, std::vector<double>(16, 0)));
    // An all-zero field ties everywhere, so the ranks are the reading-order ramp.
    EXPECT_EQ(waveToThresholdMap({}), ramp(16));
}

TEST(WaveMixer, DefaultSineLayerRanksWholeColumns) {
    const RankMap map = waveToThresholdMap({WaveLayer{}});
    expectPermutation(map);
    // Column 4 sits on the crest (t = 0.25), column 12 in the trough (t = 0.75).
    for (int y = 0; y < 16; ++y) {
        // Column 12 is the lowest column and column 4 the highest. Each fills 16 consecutive ranks
        // top to bottom: 0 … 15 for column 12 and 240 … 255 for column 4.
        EXPECT_EQ(map[y][12], y);
        EXPECT_EQ(map[y][4], 240 + y);
    }
    // The wave varies only along x: each column's ranks are consecutive, or,
    // where columns are exactly equal, the equal columns interleave row by row.
    const auto values = generateWavePattern({WaveLayer{}}, 16);
    for (int x = 0; x < 16; ++x) {
        // Collects every column whose row-0 value is bit-identical to column x's; k is how many
        // there are.
        std::vector<int> equal;
        for (int c = 0; c < 16; ++c)
            if (values[0][c] == values[0][x]) equal.push_back(c);
        const int k = static_cast<int>(equal.size());
        const int slot = static_cast<int>(std::find(equal.begin(), equal.end(), x) - equal.begin());
        // Tied columns take turns in reading order. If two columns tie (k = 2), a column's rank
        // rises by 2 per row, and the second column of the pair starts one rank after the first.
        for (int y = 1; y < 16; ++y) EXPECT_EQ(map[y][x], map[0][x] + y * k) << "column " << x;
        EXPECT_EQ(map[0][x] - map[0][equal[0]], slot);
    }
}

TEST(WaveMixer, BlendRules) {
    const WaveLayer sine{};
    const WaveLayer saw{.type = "sawtooth", .direction = 90, .amplitude = 0.5};
    // The layer is taken by value, so each call returns a modified copy and leaves the original
    // untouched.
    const auto withMode = [](WaveLayer l, const char* mode) {
        l.blendMode = mode;
        return l;
    };
    const auto a = generateWavePattern({sine}, 8);
    const auto b = generateWavePattern({saw}, 8);
    const auto twoMin = generateWavePattern({withMode(sine, "min"), withMode(saw, "min")}, 8);
    const auto firstSubtract = generateWavePattern({withMode(sine, "subtract")}, 8);
    const auto firstMultiply = generateWavePattern({withMode(sine, "multiply")}, 8);
    const auto maxThenMultiply = generateWavePattern({withMode(sine, "max"), withMode(saw, "multiply")}, 8);
    const auto addThenSubtract = generateWavePattern({sine, withMode(saw, "subtract")}, 8);
    bool someMinAboveZero = false;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Two "min" layers: the first replaces the starting 0.
            EXPECT_EQ(twoMin[y][x], std::min(a[y][x], b[y][x]));
            someMinAboveZero |= twoMin[y][x] > 0;
            // Subtracting the first layer from the starting 0 gives its negation.
            EXPECT_EQ(firstSubtract[y][x], -a[y][x]);
            // A first "multiply" layer replaces the starting 0; multiplying by it would give 0
            // everywhere.
            EXPECT_EQ(firstMultiply[y][x], a[y][x]);
            // "max" against 0 leaves a, since these values are not negative here. Multiplying by b
            // then happens only where the accumulated value is nonzero; where it is exactly 0, b
            // is taken as is.
            EXPECT_EQ(maxThenMultiply[y][x], a[y][x] == 0 ? b[y][x] : a[y][x] * b[y][x]);
            EXPECT_EQ(addThenSubtract[y][x], a[y][x] - b[y][x]);
        }
    // Without this check, a "min" that kept the starting 0 everywhere would pass the comparisons
    // above only if both layers were also 0.
    EXPECT_TRUE(someMinAboveZero);
}

TEST(WaveMixer, LayerPreview) {
    const auto pixels = waveLayerPreview(WaveLayer{});
    ASSERT_EQ(pixels.size(), 48u * 48u);
    EXPECT_EQ(pixels[0], 128);   // 127.5 rounds up
    // Pixel index x / 48 = 0.25 is the default sine's crest. Index 36 is at 0.75, its trough.
    EXPECT_EQ(pixels[12], 255);  // x / 48 = 0.25: the crest
    EXPECT_EQ(pixels[36], 0);    // the trough
    // The last row repeats the first row's crest, because the default layer varies only along x.
    EXPECT_EQ(pixels[47 * 48 + 12], 255);
    // Amplitude 2 is clamped at white; the blend mode does not matter.
    const auto loud = waveLayerPreview({.amplitude = 2, .blendMode = "min"});
    // 0.5 × 2 = 1 at t = 0 already reaches white. The preview draws the layer alone, whatever its
    // blend mode.
    EXPECT_EQ(loud[0], 255);
}

TEST(ClassicEditors, MatrixStartAndDivisor) {
    const StudioMatrix fs = initialStudioMatrix(3);
    // The origin at (1, 0) marks the current pixel. The weights 7, 3, 5 and 1 sum to the divisor
    // 16.
    EXPECT_EQ(fs.cells, (std::vector<std::vector<int>>{{0, 0, 7}, {3, 5, 1}, {0, 0, 0}}));
    EXPECT_EQ(fs.originX, 1);
    EXPECT_EQ(fs.originY, 0);
    EXPECT_EQ(divisorText(fs), "16");
    for (int size : {5, 7}) {
        const StudioMatrix m = initialStudioMatrix(size);
        EXPECT_EQ(m.originX, size / 2);
        // The larger starting matrices sum to 0, which is shown as "auto" rather than as a
        // divisor.
        EXPECT_EQ(matrixDivisor(m), 0);
        EXPECT_EQ(divisorText(m), "auto");
    }
    StudioMatrix lone = initialStudioMatrix(3);
    lone.cells = {{0, 0, 7}, {0, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(matrixDivisor(lone), 7);
    EXPECT_EQ(divisorText(lone), "7");
    // The origin's own value never counts; negative typed values do.
    lone.cells[0][1] = 50;
    lone.cells[2][2] = -9;
    // 7 − 9 = −2. The 50 typed into the origin cell is left out of the sum.
    EXPECT_EQ(divisorText(lone), "-2");
}

TEST(ClassicEditors, EditableCellsComeAfterTheOrigin) {
    const int ox = 2, oy = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(isMatrixCellEditable(x, y, ox, oy), y > 0 || x > 2) << x << "," << y;
    // (0, 1) lies left of the origin (1, 1) in the same row, so it is not editable. (0, 2) lies in
    // the row below, so it is.
    EXPECT_FALSE(isMatrixCellEditable(0, 1, 1, 1));
    EXPECT_TRUE(isMatrixCellEditable(0, 2, 1, 1));
}

TEST(ClassicEditors, TypedCellText) {
    // Leading spaces and one sign are accepted, and digits are read up to the first other
    // character. No digits gives 0, and values beyond int range are held at INT_MAX or INT_MIN.
    const std::pair<const char*, int> cases[] = {
        {"7", 7}, {" 42", 42}, {"-3", -3}, {"+5", 5}, {"150", 150}, {"12abc", 12}, {"abc", 0},
        {"", 0},  {"-", 0},    {"3.9", 3}, {"99999999999", 2147483647}, {"-99999999999", -2147483648},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseCellText(text), value) << '"' << text << '"';
}

TEST(ClassicEditors, BayerStartMaps) {
    EXPECT_EQ(bayerStartMap(2), (RankMap{{0, 2}, {3, 1}}));
    EXPECT_EQ(bayerStartMap(4), (RankMap{{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}));
    // Each size doubles the last: b = 4 × B_n, then b, b + 2 / b + 3, b + 1.
    for (int n : {2, 4, 8}) {
        const RankMap small = bayerStartMap(n), big = bayerStartMap(2 * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int b = 4 * small[y][x];
                EXPECT_EQ(big[y][x], b);
                EXPECT_EQ(big[y][x + n], b + 2);
                EXPECT_EQ(big[y + n][x], b + 3);
                EXPECT_EQ(big[y + n][x + n], b + 1);
            }
    }
    // A 16 × 16 map, built by three doublings, still holds each rank 0 … 255 once.
    expectPermutation(bayerStartMap(16));
    // 6 is not a power of two, so it cannot be reached by doubling from 2.
    EXPECT_THROW(bayerStartMap(6), std::invalid_argument);
}

}  // namespace
}  // namespace halvex
