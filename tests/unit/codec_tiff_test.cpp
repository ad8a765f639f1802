// TIFF: files of every layout read as their PNG twins, hand-made files with
// exact expected pixels (CMYK, tiles larger than the picture, orientation),
// hostile headers, and what the writer chooses for a result.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "io/codec_formats.h"
#include "io/image_codec.h"
#include "io/tiff_codec.h"
#include "test_util.h"

namespace halvex {
namespace {

using Bytes = std::vector<uint8_t>;

std::string fixture(const std::string& name) { return std::string(HALVEX_TEST_DATA_DIR) + "/codec/" + name; }

TEST(Tiff, EveryLosslessLayoutReadsAsItsPngTwin) {
    struct Case {
        const char* tiff;
        const char* png;
    };
    for (const Case& c : {Case{"rgb8-lzw.tif", "rgb8.png"}, Case{"rgb8-tiled.tif", "rgb8.png"},
                          Case{"rgb8-bigtiff.tif", "rgb8.png"}, Case{"rgba8.tif", "rgba8.png"},
                          Case{"gray8.tif", "gray8.png"}, Case{"gray1-g4.tif", "gray1.png"},
                          Case{"gray16.tif", "gray16.png"}, Case{"rgb16.tif", "rgb16.png"},
                          Case{"palette4.tif", "palette4.png"}}) {
        SCOPED_TRACE(c.tiff);
        EXPECT_TRUE(decodeImageFile(fixture(c.tiff)) == decodeImageFile(fixture(c.png)));
    }
    // JPEG inside TIFF: lossy, so near.
    const Image jpeg = decodeImageFile(fixture("rgb8-jpeg.tif")), png = decodeImageFile(fixture("rgb8.png"));
    ASSERT_EQ(jpeg.data.size(), png.data.size());
    int worst = 0;
    for (size_t i = 0; i < png.data.size(); ++i) worst = std::max(worst, std::abs(jpeg.data[i] - png.data[i]));
    EXPECT_LT(worst, 40);
}

// A little-endian classic TIFF by hand: one directory, the pixel data after it.
struct TiffBuilder {
    std::map<uint16_t, std::pair<uint16_t, std::vector<uint32_t>>> tags;  // tag -> (type 3 short / 4 long, values)
    Bytes data;                                                             // strip or tile bytes
    void set(uint16_t tag, uint16_t type, std::vector<uint32_t> values) { tags[tag] = {type, std::move(values)}; }
    Bytes build(bool cutData = false) const {
        Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        auto put16 = [&](uint32_t v) { out.push_back(v & 0xFF), out.push_back((v >> 8) & 0xFF); };
        auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
        const size_t ifdSize = 2 + tags.size() * 12 + 4;
        size_t extra = 8 + ifdSize;  // values too long for an entry go after the directory
        Bytes extras;
        put16(static_cast<uint32_t>(tags.size()));
        for (const auto& [tag, tv] : tags) {
            const auto& [type, values] = tv;
            put16(tag), put16(type), put32(static_cast<uint32_t>(values.size()));
            const size_t bytes = values.size() * (type == 3 ? 2 : 4);
            if (bytes <= 4) {
                size_t used = 0;
                for (uint32_t v : values) {
                    if (type == 3) put16(v), used += 2;
                    else put32(v), used += 4;
                }
                for (; used < 4; ++used) out.push_back(0);
            } else {
                put32(static_cast<uint32_t>(extra + extras.size()));
                for (uint32_t v : values)
                    for (size_t b = 0; b < (type == 3 ? 2u : 4u); ++b) extras.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
        }
        put32(0);
        out.insert(out.end(), extras.begin(), extras.end());
        if (!cutData) out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    // Offsets of the data: right after the directory and its long values.
    uint32_t dataOffset() const {
        size_t extras = 0;
        for (const auto& [tag, tv] : tags) {
            const size_t bytes = tv.second.size() * (tv.first == 3 ? 2 : 4);
            if (bytes > 4) extras += bytes;
        }
        return static_cast<uint32_t>(8 + 2 + tags.size() * 12 + 4 + extras);
    }
};

TiffBuilder stripTiff(uint32_t w, uint32_t h, uint16_t photometric, std::vector<uint32_t> bits, Bytes pixels) {
    TiffBuilder t;
    t.set(256, 4, {w});
    t.set(257, 4, {h});
    t.set(258, 3, bits);
    t.set(259, 3, {1});
    t.set(262, 3, {photometric});
    t.set(277, 3, {static_cast<uint32_t>(bits.size())});
    t.set(278, 4, {h});
    t.set(279, 4, {static_cast<uint32_t>(pixels.size())});
    t.set(273, 4, {0});
    t.data = std::move(pixels);
    t.set(273, 4, {t.dataOffset()});
    return t;
}

TEST(Tiff, CmykIsConvertedPlainly) {
    // (255 − ink) × (255 − K) / 255, rounded: hand-computed.
    const Bytes cmyk = {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 128, 64, 0, 51};
    TiffBuilder t = stripTiff(4, 1, 5, {8, 8, 8, 8}, cmyk);
    const Image img = decodeImageBytes(t.build());
    const Bytes expected = {255, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 255, 102, 153, 204, 255};
    EXPECT_EQ(img.data, expected);
}

TEST(Tiff, TilesLargerThanThePictureAndAssociatedAlpha) {
    // A 3 x 2 RGBA picture in one 16 x 16 tile, alpha stored multiplied in.
    TiffBuilder t;
    t.set(256, 4, {3});
    t.set(257, 4, {2});
    t.set(258, 3, {8, 8, 8, 8});
    t.set(259, 3, {1});
    t.set(262, 3, {2});
    t.set(277, 3, {4});
    t.set(322, 4, {16});
    t.set(323, 4, {16});
    t.set(325, 4, {16 * 16 * 4});
    t.set(338, 3, {1});  // associated alpha
    t.set(324, 4, {0});
    t.data.assign(16 * 16 * 4, 0xEE);  // slack outside the picture
    const uint8_t px[2][3][4] = {{{255, 0, 0, 255}, {64, 32, 0, 128}, {0, 0, 0, 0}},
                                 {{10, 20, 30, 255}, {50, 50, 50, 51}, {255, 255, 255, 255}}};
    for (int y = 0; y < 2; ++y) std::memcpy(t.data.data() + y * 16 * 4, px[y], 12);
    t.set(324, 4, {t.dataOffset()});
    const Image img = decodeImageBytes(t.build());
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    // Divided out: 64 × 255 / 128 = 127.5 → 128, 32 × 255 / 128 → 64; 50 × 255 / 51 = 250.
    const Bytes expected = {255, 0, 0, 255, 128, 64, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255, 250, 250, 250, 51, 255, 255, 255, 255};
    EXPECT_EQ(img.data, expected);
}

TEST(Tiff, HostileHeadersGiveClearErrors) {
    const Bytes grey(12, 0x80);
    std::vector<std::pair<std::string, Bytes>> cases;
    {
        TiffBuilder t = stripTiff(100000, 100000, 1, {8}, grey);
        cases.push_back({"16384 x 16384", t.build()});
    }
    {
        TiffBuilder t = stripTiff(4, 3, 1, {8}, grey);
        cases.push_back({"", t.build(true)});  // the strip is not in the file
    }
    {
        TiffBuilder t = stripTiff(4, 3, 1, {8}, grey);
        Bytes b = t.build();
        cases.push_back({"", Bytes(b.begin(), b.begin() + 30)});  // cut in the directory
    }
    {
        TiffBuilder t = stripTiff(4, 3, 1, {8}, grey);
        t.tags.erase(258), t.set(322, 4, {1u << 30}), t.set(323, 4, {1u << 30}), t.set(258, 3, {8});
        t.set(324, 4, {8}), t.set(325, 4, {12});
        cases.push_back({"", t.build()});  // tiles of 2^60 pixels
    }
    cases.push_back({"", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}});  // directory past the end
    cases.push_back({"", Bytes{'M', 'M', 0, 43, 0, 8, 0, 0}});              // BigTIFF header, cut
    for (const auto& [needle, bytes] : cases) {
        try {
            decodeImageBytes(bytes);
            ADD_FAILURE() << "decoded: " << needle;
        } catch (const ImageCodecError& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot decode"), std::string::npos) << e.what();
            if (!needle.empty()) {
                EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
            }
        }
    }
}

// The (first) value of a short or long tag of the first directory of a little-endian TIFF.
uint32_t tagValue(const Bytes& tiff, uint16_t tag) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(tiff[at] | (tiff[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    EXPECT_EQ(tiff[0], 'I');
    const size_t ifd = u32(4);
    for (size_t i = 0, n = u16(ifd); i < n; ++i) {
        const size_t e = ifd + 2 + i * 12;
        if (u16(e) != tag) continue;
        const bool isShort = u16(e + 2) == 3;
        // The first value: in the entry when all values fit in 4 bytes.
        const size_t at = u32(e + 4) * (isShort ? 2 : 4) <= 4 ? e + 8 : u32(e + 8);
        return isShort ? u16(at) : u32(at);
    }
    return 0xFFFFFFFFu;
}

TEST(Tiff, TheWriterPicksTheLayoutOfTheResult) {
    struct Case {
        const char* label;
        std::vector<Rgba> colours;
        uint32_t compression, photometric, bits;
    };
    const Case cases[] = {
        {"black and white: CCITT Group 4", {{0, 0, 0, 255}, {255, 255, 255, 255}}, 4, 0, 1},
        {"two other colours: 1-bit palette", {{15, 56, 15, 255}, {155, 188, 15, 255}}, 8, 3, 1},
        {"sixteen colours: 4-bit palette", {}, 8, 3, 4},
        {"many colours: RGB", {}, 8, 2, 8},
        {"alpha: RGBA", {{0, 0, 0, 255}, {255, 255, 255, 100}}, 8, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Image img(37, 23);
        for (int i = 0; i < 37 * 23; ++i) {
            Rgba p;
            if (!c.colours.empty()) p = c.colours[static_cast<size_t>(i * 7 / 3) % c.colours.size()];
            else if (c.bits == 4) p = {static_cast<uint8_t>((i % 16) * 16), 0, 0, 255};
            else p = {static_cast<uint8_t>(i), static_cast<uint8_t>(i / 3), static_cast<uint8_t>(i * 5), 255};
            std::memcpy(img.data.data() + i * 4, &p, 4);
        }
        const Bytes tiff = encodeImage(img, ImageFormat::Tiff);
        EXPECT_EQ(tagValue(tiff, 259), c.compression);
        EXPECT_EQ(tagValue(tiff, 262), c.photometric);
        EXPECT_EQ(tagValue(tiff, 258), c.bits);
        EXPECT_TRUE(decodeImageBytes(tiff) == img);
    }
}

// Written through a sink, as the streamed run writes files beyond the
// whole-picture bounds: the same bytes as in memory (libtiff goes back to
// patch the header, so the sink is written at offsets), a BigTIFF for a
// layout that may pass 4 GB, and the sink's failure as the writer's error.
TEST(Tiff, WritingThroughASink) {
    Image img(37, 23);
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : i * 7);
    const codec::TiffLayout layout = codec::tiffLayoutFor(img);
    Bytes sunk;
    const auto toMemory = [&](uint64_t offset, const void* bytes, size_t size) {
        if (offset + size > sunk.size()) sunk.resize(offset + size);
        std::memcpy(sunk.data() + offset, bytes, size);
    };
    const auto writer = codec::openTiffWriter(layout, resolutionDpi(600, 600), toMemory);
    writer->writeRows(img.data.data(), img.height);
    EXPECT_TRUE(writer->finish().empty());
    EXPECT_TRUE(sunk == codec::encodeTiff(img, resolutionDpi(600, 600)));

    // The header's version: 42 classic, 43 BigTIFF (little-endian "II").
    const auto version = [&](int width, int height, codec::TiffLayout::Kind kind) {
        sunk.clear();
        codec::TiffLayout big;
        big.kind = kind, big.width = width, big.height = height;
        if (kind == codec::TiffLayout::Kind::Palette) big.colours = {{0, 0, 0, 255}, {255, 0, 0, 255}};
        codec::openTiffWriter(big, std::nullopt, toMemory).reset();
        return sunk.size() > 3 ? sunk[2] : 0;
    };
    EXPECT_EQ(version(16384, 16384, codec::TiffLayout::Kind::Rgba), 42);
    EXPECT_EQ(version(40000, 40000, codec::TiffLayout::Kind::Bilevel), 42);
    EXPECT_EQ(version(50000, 50000, codec::TiffLayout::Kind::Bilevel), 43);
    EXPECT_EQ(version(40000, 40000, codec::TiffLayout::Kind::Rgb), 43);
    EXPECT_EQ(version(100000, 100000, codec::TiffLayout::Kind::Palette), 43);

    const auto full = [](uint64_t, const void*, size_t) { throw std::runtime_error("No space left on device"); };
    try {
        const auto failing = codec::openTiffWriter(layout, std::nullopt, full);
        failing->writeRows(img.data.data(), img.height);
        failing->finish();
        ADD_FAILURE() << "a failing sink went unnoticed";
    } catch (const ImageCodecError& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
}

// The Orientation tag turns the stored rows upright, as EXIF orientation
// does for JPEG: stored A B C / D E F, expected pictures written by hand.
TEST(Tiff, OrientationTurnsThePictureUpright) {
    struct Case {
        uint32_t orientation;
        int width;
        const char* upright;  // rows, top to bottom
    };
    const Case cases[] = {{1, 3, "ABCDEF"}, {2, 3, "CBAFED"}, {3, 3, "FEDCBA"}, {4, 3, "DEFABC"},
                          {5, 2, "ADBECF"}, {6, 2, "DAEBFC"}, {7, 2, "FCEBDA"}, {8, 2, "CFBEAD"}};
    auto colour = [](char letter) {
        const uint8_t v = static_cast<uint8_t>((letter - 'A' + 1) * 40);
        return Rgba{v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2), 255};
    };
    Bytes contiguous, planes(18);
    for (int i = 0; i < 6; ++i) {
        const Rgba c = colour(static_cast<char>('A' + i));
        contiguous.insert(contiguous.end(), {c.r, c.g, c.b});
        planes[i] = c.r, planes[6 + i] = c.g, planes[12 + i] = c.b;
    }
    for (const Case& c : cases) {
        Bytes expected;
        for (const char* p = c.upright; *p; ++p) {
            const Rgba px = colour(*p);
            expected.insert(expected.end(), {px.r, px.g, px.b, px.a});
        }
        // Rows read by this reader (contiguous samples) and by libtiff's own
        // conversion (one plane a colour) turn alike.
        TiffBuilder contig = stripTiff(3, 2, 2, {8, 8, 8}, contiguous);
        contig.set(274, 3, {c.orientation});
        contig.set(273, 4, {contig.dataOffset()});  // the directory grew by an entry
        TiffBuilder separate = stripTiff(3, 2, 2, {8, 8, 8}, planes);
        separate.set(274, 3, {c.orientation});
        separate.set(284, 3, {2});
        separate.set(279, 4, {6, 6, 6});
        separate.set(273, 4, {0, 0, 0});
        const uint32_t at = separate.dataOffset();
        separate.set(273, 4, {at, at + 6, at + 12});
        for (const Bytes& file : {contig.build(), separate.build()}) {
            SCOPED_TRACE(c.orientation);
            const Image img = decodeImageBytes(file);
            EXPECT_EQ(img.width, c.width);
            EXPECT_EQ(img.height, 6 / c.width);
            EXPECT_EQ(img.data, expected);
        }
    }
    // A quarter turn swaps the resolution's axes too.
    Image stored(3, 2);
    for (int i = 0; i < 6; ++i) std::memcpy(stored.data.data() + i * 4, &contiguous[i * 3], 3), stored.data[i * 4 + 3] = 255;
    Bytes tiff = encodePicture(stored, ImageFormat::Tiff, EncodeOptions{92, resolutionDpi(600, 300), {}});
    const auto u16 = [&](size_t at) { return static_cast<uint32_t>(tiff[at] | (tiff[at + 1] << 8)); };
    const size_t ifd = u16(4) | (u16(6) << 16);
    bool patched = false;
    for (size_t i = 0, n = u16(ifd); i < n; ++i)
        if (const size_t e = ifd + 2 + i * 12; u16(e) == 274) tiff[e + 8] = 6, patched = true;
    ASSERT_TRUE(patched);
    const DecodedPicture turned = decodePictureBytes(tiff);
    EXPECT_EQ(turned.image.width, 2);
    EXPECT_EQ(turned.image.height, 3);
    EXPECT_EQ(turned.resolution, resolutionDpi(300, 600));
}

TEST(Tiff, ResolutionIsKeptAcrossFormats) {
    const Image img = test::noise(9, 7);
    auto through = [&](ImageFormat f, const Resolution& r) {
        return decodePictureBytes(encodePicture(img, f, EncodeOptions{92, r, {}})).resolution;
    };
    // A 600 dpi TIFF stays 600 dpi; through PNG it is 23622 pixels a metre,
    // and back in a TIFF it is 600 dpi again.
    EXPECT_EQ(through(ImageFormat::Tiff, resolutionDpi(600, 600)), resolutionDpi(600, 600));
    const auto png = through(ImageFormat::Png, resolutionDpi(600, 300));
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, (Resolution{Resolution::Unit::Metre, 23622, 11811}));
    EXPECT_EQ(through(ImageFormat::Tiff, *png), resolutionDpi(600, 300));
    EXPECT_EQ(through(ImageFormat::Png, *png), png);
    // A metric resolution that is no whole dpi stays per centimetre.
    EXPECT_EQ(through(ImageFormat::Tiff, Resolution{Resolution::Unit::Metre, 12350, 12350}),
              (Resolution{Resolution::Unit::Centimetre, 123.5, 123.5}));
    EXPECT_EQ(through(ImageFormat::Tiff, Resolution{Resolution::Unit::None, 2, 1}), (Resolution{Resolution::Unit::None, 2, 1}));
    EXPECT_FALSE(decodePictureBytes(encodeImage(img, ImageFormat::Tiff)).resolution);
    // Enlarged results keep their printed size.
    EXPECT_EQ(scaledResolution(resolutionDpi(300, 150), 4), resolutionDpi(1200, 600));
}

TEST(Tiff, FormatsAndSizes) {
    EXPECT_EQ(imageFormatForPath("scan.TIF"), ImageFormat::Tiff);
    EXPECT_EQ(imageFormatForPath("scan.tiff"), ImageFormat::Tiff);
    const auto size = readImageSize(fixture("rgb8-tiled.tif"));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 37);
    EXPECT_EQ(size->height, 23);
}

}  // namespace
}  // namespace halvex
