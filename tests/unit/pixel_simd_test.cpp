// The vector bias-and-quantise row on every SIMD level against the plain
// definition: clamp(round(c + t), 0, 255) per channel with halves up, then
// the lookup's colour for that query (the palette-order scan or the tree
// search, ties included), alpha kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/settings_store.h"
#include "engine/numeric.h"
#include "engine/pixel_simd.h"
#include "engine/threshold_simd.h"
#include "palettes/palettes.h"
#include "simd_targets.h"

namespace halvex {
namespace {

using kernels::VectorPalette;

// Each later test runs its kernels inside forEachSimdTarget; this checks that while the helper has
// a level pinned, biasMatchLevel reports that same level name, so those runs really use the level
// they are named for.
TEST(PixelSimd, DispatchFollowsThePinnedLevel) {
    testing::forEachSimdTarget([](const std::string& level) { EXPECT_EQ(kernels::biasMatchLevel(), level); });
}

// Every catalogue palette the vector search takes, and a few made to tie:
// repeated colours, and colours on a coarse grid where many whole-number
// queries are equally near to two or more of them.
std::vector<std::pair<std::string, Palette>> palettes() {
    // Catalogue palettes are kept only when their size is within VectorPalette::kMaxColours, since
    // a larger one gives a VectorPalette that is not usable (see the last test) and the row test
    // asserts usable() for every entry.
    std::vector<std::pair<std::string, Palette>> out;
    MemorySettingsStore store;
    const HalvexPalettes catalogue(store);
    for (const std::string& category : catalogue.getCategories())
        for (const auto& [id, entry] : catalogue.getPalettesInCategory(category))
            if (entry.colors.size() <= static_cast<size_t>(VectorPalette::kMaxColours))
                out.emplace_back(category + "/" + id, entry.colors);
    out.emplace_back("one colour", Palette{{40, 80, 120}});
    out.emplace_back("repeats", Palette{{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {128, 128, 128}});
    Palette grid;
    // Channels take only 0, 100 or 200: red from i % 3, green from i / 3 % 3, blue from i / 9; for
    // i = 16 that is {100, 200, 100}. A channel query of 50 is equally near 0 and 100, so ties are
    // frequent.
    for (int i = 0; i < 16; ++i) grid.push_back({uint8_t(i % 3 * 100), uint8_t(i / 3 % 3 * 100), uint8_t(i / 9 * 100)});
    out.emplace_back("grid of 16", grid);
    out.emplace_back("grid of 4", Palette(grid.begin(), grid.begin() + 4));
    return out;
}

// Offsets: halves and the doubles beside them, whole numbers, clamping at
// both ends, NaN and infinities, and random values.
std::vector<double> offsetsFor(int width, Mulberry32& gen) {
    // nextafter(0.5, 0.0) is the largest double below one half, so rounding half up must give 0
    // there but 1 at 0.5 itself; 300, -300 and 1e300 push every channel past an end of 0..255.
    static const double kSpecial[] = {0.5,
                                      -0.5,
                                      std::nextafter(0.5, 0.0),
                                      std::nextafter(-0.5, 0.0),
                                      127.5,
                                      -127.5,
                                      0,
                                      -0.0,
                                      300,
                                      -300,
                                      1e300,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      63.75};
    std::vector<double> t(static_cast<size_t>(width));
    for (double& v : t) {
        const double u = gen.next();
        // About a fifth of offsets come from the special list, a fifth are multiples of one half
        // from the floor step (a draw of 0.75 gives floor(150) / 2 = 75), and the rest are spread
        // evenly around zero.
        v = u < 0.2 ? kSpecial[static_cast<int>(gen.next() * std::size(kSpecial))]
            : u < 0.4 ? std::floor((gen.next() - 0.5) * 600) / 2
                      : (gen.next() - 0.5) * 300;
    }
    return t;
}

TEST(PixelSimd, RowIsThePlainDefinitionOnEveryLevel) {
    Mulberry32 gen(2024);
    for (const auto& [name, palette] : palettes()) {
        SCOPED_TRACE(name);
        const PaletteLookup lookup(palette);
        const VectorPalette vectorPalette(lookup);
        ASSERT_TRUE(vectorPalette.usable());
        for (int width : {1, 2, 3, 7, 17, 33, 64}) {
            SCOPED_TRACE("width " + std::to_string(width));
            for (int round = 0; round < 20; ++round) {
                std::vector<uint8_t> in(static_cast<size_t>(width) * 4);
                for (uint8_t& c : in) {
                    const double u = gen.next();
                    // Every byte, alpha included, is 0 or 255 about a tenth of the time each,
                    // otherwise any byte value.
                    c = u < 0.1 ? 0 : u < 0.2 ? 255 : static_cast<uint8_t>(gen.next() * 256);
                }
                const std::vector<double> t = offsetsFor(width, gen);
                // want starts as a copy of in, so its alpha bytes are the input's; only the three
                // colour bytes are replaced below.
                std::vector<uint8_t> want = in;
                for (int x = 0; x < width; ++x) {
                    double q[3];
                    for (int c = 0; c < 3; ++c) {
                        const double v = in[4 * x + c] + t[x];
                        // v == v is false only for NaN, which maps the channel to 0. Otherwise,
                        // for example, 200 + 127.5 = 327.5 rounds to 328 and clamps to 255, and 10
                        // - 0.5 = 9.5 rounds up to 10.
                        q[c] = v == v ? clampValue(roundHalfUp(v), 0, 255) : 0;
                    }
                    // The scalar lookup is the reference, including which palette entry it picks
                    // when two are equally near.
                    const Color colour = lookup(q[0], q[1], q[2]);
                    want[4 * x] = colour.r, want[4 * x + 1] = colour.g, want[4 * x + 2] = colour.b;
                }
                testing::forEachSimdTarget([&](const std::string&) {
                    // Filled with 7 so that any byte the kernel leaves unwritten, alpha included,
                    // makes the comparison fail.
                    std::vector<uint8_t> out(in.size(), 7);
                    kernels::biasMatchRow(in.data(), out.data(), t.data(), width, vectorPalette);
                    ASSERT_EQ(out, want);
                    std::vector<uint8_t> inPlace = in;
                    // Same buffer as input and output: the kernel must still give want when each
                    // pixel's write lands on the bytes it reads.
                    kernels::biasMatchRow(inPlace.data(), inPlace.data(), t.data(), width, vectorPalette);
                    ASSERT_EQ(inPlace, want);
                });
            }
        }
    }
}

// Every whole-number query of a coarse lattice over 0..255 (ties are common
// there), against the lookup, through zero offsets.
TEST(PixelSimd, LatticeQueriesMatchTheLookupIncludingTies) {
    for (const auto& [name, palette] : palettes()) {
        SCOPED_TRACE(name);
        const PaletteLookup lookup(palette);
        const VectorPalette vectorPalette(lookup);
        std::vector<uint8_t> in, want;
        // Steps of 5 give 52 values per axis (0 to 255 inclusive), so one row of 52 × 52 × 52 =
        // 140608 pixels; the alpha byte r ^ g varies so a kernel that alters alpha is caught.
        for (int r = 0; r < 256; r += 5)
            for (int g = 0; g < 256; g += 5)
                for (int b = 0; b < 256; b += 5) {
                    const Color c = lookup(r, g, b);
                    in.insert(in.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(r ^ g)});
                    want.insert(want.end(), {c.r, c.g, c.b, uint8_t(r ^ g)});
                }
        const int width = static_cast<int>(in.size() / 4);
        const std::vector<double> zeros(static_cast<size_t>(width), 0.0);
        testing::forEachSimdTarget([&](const std::string&) {
            std::vector<uint8_t> out(in.size());
            kernels::biasMatchRow(in.data(), out.data(), zeros.data(), width, vectorPalette);
            ASSERT_EQ(out, want);
        });
    }
}

// Every colour, in rows whose width leaves a vector tail.
TEST(PixelSimd, LumaLevelsOfEveryColourOnEveryLevel) {
    // 4099 is odd, so it is not a multiple of any power-of-two lane count; 2^24 colours give 4093
    // full rows and a last row of 2^24 - 4093 × 4099 = 9 pixels.
    constexpr int kWidth = 4099;
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * 4), levels(kWidth), want(kWidth);
    testing::forEachSimdTarget([&](const std::string&) {
        for (int start = 0; start < (1 << 24); start += kWidth) {
            const int width = std::min(kWidth, (1 << 24) - start);
            for (int x = 0; x < width; ++x) {
                const int c = start + x;
                // The running colour index is split into red, green and blue bytes; alpha varies
                // with x while the expected level ignores it.
                px[4 * x] = uint8_t(c >> 16), px[4 * x + 1] = uint8_t(c >> 8), px[4 * x + 2] = uint8_t(c);
                px[4 * x + 3] = uint8_t(x);
                want[x] = static_cast<uint8_t>(roundHalfUp(luminance(px[4 * x], px[4 * x + 1], px[4 * x + 2])));
            }
            kernels::lumaLevelsRow(px.data(), levels.data(), width);
            ASSERT_TRUE(std::equal(levels.begin(), levels.begin() + width, want.begin())) << "from colour " << start;
        }
    });
}

TEST(PixelSimd, LevelSelectKeepsAlphaOnEveryLevel) {
    Mulberry32 gen(77);
    const uint32_t dark = kernels::packedRgb({10, 20, 30}), light = kernels::packedRgb({200, 210, 220});
    for (int width : {1, 2, 3, 7, 17, 33})
        for (int threshold : {0, 127, 254, 255}) {
            std::vector<uint8_t> levels(static_cast<size_t>(width)), px(static_cast<size_t>(width) * 4);
            for (uint8_t& l : levels) l = static_cast<uint8_t>(gen.next() * 256);
            for (uint8_t& c : px) c = static_cast<uint8_t>(gen.next() * 256);
            std::vector<uint8_t> want = px;
            for (int x = 0; x < width; ++x) {
                // Strictly greater: a level equal to the threshold picks dark, so threshold 255
                // makes every pixel dark and threshold 0 leaves only level 0 dark.
                const Color c = levels[x] > threshold ? Color{200, 210, 220} : Color{10, 20, 30};
                want[4 * x] = c.r, want[4 * x + 1] = c.g, want[4 * x + 2] = c.b;
            }
            testing::forEachSimdTarget([&](const std::string&) {
                // out starts as px so the alpha bytes the kernel must leave alone are compared
                // too.
                std::vector<uint8_t> out = px;
                kernels::levelSelectRow(levels.data(), out.data(), width, threshold, dark, light);
                ASSERT_EQ(out, want) << "width " << width << " threshold " << threshold;
            });
        }
}

TEST(PixelSimd, LargeAndPerceptualPalettesStayScalar) {
    Palette big;
    // One colour more than kMaxColours is enough to make the vector form unusable; Oklab matching
    // below does the same even with two colours.
    for (int i = 0; i < VectorPalette::kMaxColours + 1; ++i) big.push_back({uint8_t(i * 15), 0, 0});
    EXPECT_FALSE(VectorPalette(PaletteLookup(big)).usable());
    EXPECT_FALSE(VectorPalette(PaletteLookup(Palette{{0, 0, 0}, {255, 255, 255}}, MatchOptions{.match = ColourMatch::Oklab}))
                     .usable());
}

}  // namespace
}  // namespace halvex
