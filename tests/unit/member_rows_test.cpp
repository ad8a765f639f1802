// The offsets of the members whose rows run in vector lanes (perlin, spiral,
// hexagonal, white noise, interleaved gradient) against their formulas, on
// every SIMD level and at widths that leave vector tails. With every grey in
// the palette a grey input c comes back as clamp(round(c + t), 0, 255)
// (halves up), so the output shows the offset t of each pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "engine/engine.h"
#include "engine/noise.h"
#include "engine/numeric.h"
#include "family_props.h"
#include "simd_targets.h"
#include "test_util.h"

namespace halvex {
namespace {

using Offset = std::function<double(int x, int y, int width, int height, double lineScale)>;

// Pairs a member with its reference offset; the offset takes width and height because spiral
// centres on the picture and white noise indexes its stream by y × width + x.
struct RowCase {
    const char* category;
    const char* id;
    Offset offset;
};

// Maps q in [0, 1) to |2q − 1|: 1 at q = 0, 0 at q = 0.5, and tri(0.25) = 0.5.
double tri(double q) { return std::abs(q * 2 - 1); }

const RowCase kRowCases[] = {
    {"noise", "perlin",
     [](int x, int y, int, int, double lineScale) {
         // Static, so the permutation from seed 314159 is built once and shared by every call of
         // this lambda.
         static const PerlinPermutation perm = perlinPermutation(314159);
         const double f = lineScale * 0.05;
         return perlin2d(perm, x * f, y * f) * lineScale * 128;
     }},
    {"pattern", "spiral",
     [](int x, int y, int w, int h, double lineScale) {
         // Ring spacing max(2, round(8 × lineScale)): line scale 0.6 gives round(4.8) = 5, and 1.7
         // gives round(13.6) = 14.
         const double s = std::max(2.0, roundHalfUp(8 * lineScale));
         const double dx = x - w / 2.0, dy = y - h / 2.0;
         const double r = std::sqrt(dx * dx + dy * dy);
         // The angle is remapped from [−π, π] to [0, 1], so adding a × s to the radius shifts the
         // rings by one spacing per turn and makes them a spiral.
         const double a = (std::atan2(dy, dx) + std::numbers::pi) / (2 * std::numbers::pi);
         return (tri(std::fmod(r + a * s * 1, s) / s) - 0.5) * lineScale * 255;
     }},
    {"pattern", "hexagonal",
     [](int x, int y, int, int, double lineScale) {
         const double c = std::max(2.0, roundHalfUp(8 * lineScale));
         const double hexW = 2 * c, hexH = c * std::sqrt(3.0);
         // Rows are half a hexagon high, and odd rows shift their centres by c horizontally.
         const double row = std::floor(y / (hexH / 2));
         const bool odd = std::fmod(row, 2) != 0;
         const double offX = odd ? c : 0;
         const double hexX = roundHalfUp((x - offX) / hexW) * hexW + offX;
         const double hexY = std::floor(row / 2) * hexH + (odd ? hexH / 2 : 0);
         // The nearest centre is searched among the guessed centre and its four diagonal
         // neighbours half a row up or down.
         double best = 1e300;
         for (const auto& [cx, cy] : {std::pair{hexX, hexY}, {hexX + c, hexY + hexH / 2}, {hexX - c, hexY + hexH / 2},
                                      {hexX + c, hexY - hexH / 2}, {hexX - c, hexY - hexH / 2}})
             best = std::min(best, std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)));
         // The distance is capped at one cell radius c, so t runs from −0.5 to 0.5 times lineScale
         // × 255.
         return (std::min(1.0, best / c) - 0.5) * lineScale * 255;
     }},
    {"noise", "white-noise",
     [](int x, int y, int w, int, double lineScale) {
         // A fresh generator per pixel is skipped to the raster index y × w + x, so it gives the
         // value a single stream read row by row would give there.
         Mulberry32 gen(12345);
         gen.skip(static_cast<uint64_t>(y) * w + x);
         return (gen.next() - 0.5) * lineScale * 255;
     }},
    {"noise", "interleaved-gradient",
     [](int x, int y, int, int, double lineScale) {
         auto fract = [](double a) { return a - std::floor(a); };
         return (fract(52.9829189 * fract(0.06711056 * x + 0.00583715 * y)) - 0.5) * lineScale * 255;
     }},
};

TEST(MemberRows, OffsetsMatchTheFormulasOnEverySimdLevel) {
    const Palette greys = test::allGreys();
    const PaletteLookup lookup(greys);  // one for every run: building it is the slow part
    for (const RowCase& c : kRowCases)
        for (int width : {1, 2, 3, 7, 17, 33})
            for (double lineScale : {1.0, 1.7, 0.6}) {
                SCOPED_TRACE(std::string(c.id) + " width " + std::to_string(width) + " line scale " +
                             std::to_string(lineScale));
                const int height = 29;
                Image src(width, height);
                Image want(width, height);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        // The grey varies per pixel, so clamping at both ends and the rounding of
                        // halves are exercised across the row.
                        const uint8_t grey = static_cast<uint8_t>((x * 37 + y * 11) % 256);
                        const double t = c.offset(x, y, width, height, lineScale);
                        const uint8_t v = static_cast<uint8_t>(clampValue(roundHalfUp(grey + t), 0, 255));
                        uint8_t* s = src.pixel(x, y);
                        uint8_t* o = want.pixel(x, y);
                        // Alpha is set to x + y and copied into the expected image, so any change
                        // to alpha by the member fails the comparison.
                        s[0] = s[1] = s[2] = grey, s[3] = static_cast<uint8_t>(x + y);
                        o[0] = o[1] = o[2] = v, o[3] = s[3];
                    }
                AlgorithmOptions options = makeAlgorithmOptions(50, lineScale);
                // All runs share the lookup built above instead of building one per call.
                options.paletteLookup = &lookup;
                // Each SIMD target must reproduce the same expected image, so vector lanes and
                // scalar tails agree with the formula.
                testing::forEachSimdTarget(
                    [&](const std::string&) { EXPECT_EQ(test::runMember(c.category, c.id, src, greys, options), want); });
            }
}

}  // namespace
}  // namespace halvex
