// Colour spaces and colour differences against published reference values.
#include <gtest/gtest.h>

#include "engine/colour_spaces.h"

namespace halvex {
namespace {

struct Ciede2000Case {
    Vec3 lab1, lab2;
    double expected;
};

// G. Sharma, W. Wu, E. N. Dalal, "The CIEDE2000 color-difference formula:
// implementation notes, supplementary test data, and mathematical
// observations", Color Res. Appl. 30 (2005), Table 1: all 34 pairs, given to
// four decimals. They exercise the hue wrap-around, the zero-chroma cases and
// the rotation term.
const Ciede2000Case kSharmaTable[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(ColourSpaces, Ciede2000MatchesSharmasTable) {
    for (size_t i = 0; i < std::size(kSharmaTable); ++i) {
        const auto& c = kSharmaTable[i];
        SCOPED_TRACE("pair " + std::to_string(i + 1));
        EXPECT_NEAR(ciede2000(c.lab1, c.lab2), c.expected, 0.5e-4 + 1e-9);
        // The difference is symmetric.
        EXPECT_NEAR(ciede2000(c.lab2, c.lab1), c.expected, 0.5e-4 + 1e-9);
    }
    EXPECT_EQ(ciede2000({40, 10, -5}, {40, 10, -5}), 0.0);
}

struct ConversionCase {
    const char* what;
    Vec3 got;
    Vec3 expected;
    double tolerance;
};

TEST(ColourSpaces, ConversionsMatchPublishedValues) {
    const ConversionCase cases[] = {
        // Ottosson, "A perceptual color space for image processing" (2020):
        // XYZ (D65) -> OkLab, given to three decimals.
        {"oklab of D65 white", xyzToOklab(0.950, 1.000, 1.089), {1.000, 0.000, 0.000}, 0.5e-3},
        {"oklab of X", xyzToOklab(1, 0, 0), {0.450, 1.236, -0.019}, 0.5e-3},
        {"oklab of Y", xyzToOklab(0, 1, 0), {0.922, -0.671, 0.263}, 0.5e-3},
        {"oklab of Z", xyzToOklab(0, 0, 1), {0.153, -1.415, -0.449}, 0.5e-3},
        // sRGB red in OkLab, as CSS Color 4 gives it: oklab(0.62796 0.22486 0.12585).
        {"oklab of sRGB red", linearSrgbToOklab(1, 0, 0), {0.62796, 0.22486, 0.12585}, 0.5e-5},
        {"oklab of sRGB white", linearSrgbToOklab(1, 1, 1), {1, 0, 0}, 1e-6},
        // CIELAB (D65) of sRGB red and white (Lindbloom's calculator: 53.2408, 80.0925, 67.2032).
        {"lab of sRGB red", linearSrgbToLab(1, 0, 0), {53.2408, 80.0925, 67.2032}, 0.5e-3},
        {"lab of sRGB white", linearSrgbToLab(1, 1, 1), {100, 0, 0}, 1e-3},
        {"lab of black", linearSrgbToLab(0, 0, 0), {0, 0, 0}, 1e-12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.got[i], c.expected[i], c.tolerance) << i;
    }
}

TEST(ColourSpaces, SrgbCurve) {
    // IEC 61966-2-1: 0.5 encoded is 0.214041 linear; the knee at 0.04045.
    EXPECT_NEAR(srgbToLinear(0.5), 0.21404114048223255, 1e-15);
    EXPECT_NEAR(srgbToLinear(0.04045), 0.04045 / 12.92, 1e-15);
    EXPECT_EQ(srgbToLinear(0), 0.0);
    EXPECT_NEAR(srgbToLinear(1), 1.0, 1e-15);
    // Odd extension below zero, and the two directions invert each other.
    EXPECT_EQ(srgbToLinear(-0.5), -srgbToLinear(0.5));
    for (double v : {-0.3, 0.0, 0.01, 0.2, 0.5, 0.9, 1.0, 1.2}) EXPECT_NEAR(linearToSrgb(srgbToLinear(v)), v, 1e-12) << v;
    // A 50 % grey (128) carries about 21.6 % of white's light.
    EXPECT_NEAR(linearValueOf(128), 0.21586050011389926 * 255, 1e-12);
    EXPECT_EQ(linearValueOf(0), 0.0);
    EXPECT_EQ(linearValueOf(255), 255.0);
}

TEST(ColourSpaces, MatchNamesRoundTrip) {
    for (ColourMatch m : {ColourMatch::Srgb, ColourMatch::Oklab, ColourMatch::Ciede2000})
        EXPECT_EQ(parseColourMatch(colourMatchName(m)), m);
    EXPECT_EQ(colourMatchName(ColourMatch::Ciede2000), "ciede2000");
    EXPECT_EQ(parseColourMatch("lab"), std::nullopt);
    EXPECT_EQ(parseColourMatch("OKLAB"), std::nullopt);
}

TEST(ColourSpaces, LinearLightImageKeepsAlpha) {
    Image img(3, 1);
    const uint8_t px[] = {0, 128, 255, 7, 188, 10, 13, 200, 1, 2, 3, 0};
    std::copy(std::begin(px), std::end(px), img.data.begin());
    const Image lin = toLinearLight(img);
    // round(255 × linear): 128 -> 55.04 -> 55, 188 -> 128.24 -> 128, 13 -> 1.02 -> 1.
    const uint8_t expected[] = {0, 55, 255, 7, 128, 1, 1, 200, 0, 0, 0, 0};
    EXPECT_EQ(lin.data, std::vector<uint8_t>(std::begin(expected), std::end(expected)));
}

}  // namespace
}  // namespace halvex
