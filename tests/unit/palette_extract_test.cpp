// Palettes extracted from pictures: known colours come back exactly, the
// count is respected, the result is repeatable and in dark-to-light order.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "engine/numeric.h"
#include "io/image_codec.h"
#include "palettes/palette_extract.h"

namespace halvex {
namespace {

// Vertical stripes of the given colours, of unequal widths (so that no two
// colours weigh the same), opaque.
Image stripes(const Palette& colors, int height = 6) {
    // Stripe i is i+2 columns wide, so five colours give 2+3+4+5+6 = 20 columns, and each later
    // colour covers more pixels than any earlier one.
    int width = 0;
    for (size_t i = 0; i < colors.size(); ++i) width += static_cast<int>(i) + 2;
    Image img(width, height);
    for (int y = 0; y < height; ++y) {
        int x = 0;
        for (size_t i = 0; i < colors.size(); ++i)
            for (int k = 0; k < static_cast<int>(i) + 2; ++k, ++x) {
                uint8_t* p = img.pixel(x, y);
                // Alpha is 255 on every pixel, so all of them count; tests that need transparency
                // clear it afterwards.
                p[0] = colors[i].r, p[1] = colors[i].g, p[2] = colors[i].b, p[3] = 255;
            }
    }
    return img;
}

// Turns a colour into a tuple so sets can compare colours channel by channel.
auto key(const Color& c) { return std::make_tuple(c.r, c.g, c.b); }

TEST(PaletteExtract, APictureOfFewColoursGivesExactlyThoseColours) {
    const Palette five = {{200, 30, 40}, {20, 20, 20}, {250, 250, 240}, {30, 140, 60}, {40, 60, 200}};
    struct Case {
        int asked;
        size_t expected;
    } cases[] = {{5, 5}, {16, 5}, {256, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const Palette got = extractPalette(stripes(five), c.asked);
        ASSERT_EQ(got.size(), c.expected);
        std::set<std::tuple<uint8_t, uint8_t, uint8_t>> want, have;
        for (const Color& k : five) want.insert(key(k));
        for (const Color& k : got) have.insert(key(k));
        EXPECT_EQ(have, want);
        // Dark to light.
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_LE(luminance(got[i - 1].r, got[i - 1].g, got[i - 1].b), luminance(got[i].r, got[i].g, got[i].b));
    }
}

TEST(PaletteExtract, TransparentPixelsTakeNoPart) {
    // With three colours the widths are 2, 3 and 4 columns, so red, listed last, is the widest.
    Image img = stripes({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}});
    // The red stripe (the widest) made fully transparent.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.pixel(x, y)[0] == 255 && img.pixel(x, y)[1] == 0) img.pixel(x, y)[3] = 0;
    // Red is picked out by r 255 and g 0, which neither black nor white matches; with it
    // transparent only black and white remain, dark first.
    EXPECT_EQ(extractPalette(img, 2), (Palette{{0, 0, 0}, {255, 255, 255}}));
    // Clearing every alpha leaves no usable pixel, which must be refused.
    for (uint8_t* p = img.data.data(); p < img.data.data() + img.data.size(); p += 4) p[3] = 0;
    EXPECT_THROW(extractPalette(img, 2), std::invalid_argument);
}

TEST(PaletteExtract, CountOutsideTwoTo256IsRefused) {
    const Image img = stripes({{0, 0, 0}, {255, 255, 255}});
    // Only counts from 2 to 256 are accepted; values on both sides of each bound are tried.
    for (int n : {-1, 0, 1, 257}) EXPECT_THROW(extractPalette(img, n), std::invalid_argument) << n;
    // A default-constructed Image has no pixels and is refused even with a valid count.
    EXPECT_THROW(extractPalette(Image(), 4), std::invalid_argument);
}

TEST(PaletteExtract, APhotoGivesTheCountAskedForEveryTime) {
    const Image photo = decodeImageFile(std::string(HALVEX_SAMPLES_DIR) + "/chelsea.png");
    for (int n : {2, 16}) {
        SCOPED_TRACE(n);
        const Palette first = extractPalette(photo, n);
        EXPECT_EQ(first.size(), static_cast<size_t>(n));
        // A second run on the same photo must give the identical palette, colours and order alike.
        EXPECT_EQ(extractPalette(photo, n), first);
    }
}

}  // namespace
}  // namespace halvex
