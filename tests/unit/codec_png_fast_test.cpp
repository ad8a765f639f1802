// The fast PNG reader against libspng on a table of made files: every colour
// type and bit depth, every filter, odd widths, palettes with short tRNS and
// indices past the palette, colour keys, several IDAT chunks, cut files, CRC
// errors and huge declared sizes. Either both readers refuse a file, or they
// give the same pixels and resolution; clean files take the fast path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "io/codec_formats.h"
#include "io/image_codec.h"
#include "simd_targets.h"
#include "test_util.h"

namespace halvex {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends v big-endian, as PNG lengths and CRCs are stored. For example, 0x0102 becomes 00 00 01
// 02.
void put32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Writes one PNG chunk: length, four-byte type, data, then CRC. With badCrc the CRC is wrong but
// the chunk keeps its layout.
void chunk(Bytes& out, const char* type, const Bytes& data, bool badCrc = false) {
    put32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the type and data but not the length field, so it starts after the length.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // XOR with 1 flips the lowest bit, which is enough to make any CRC check fail.
    put32(out, test::chunkCrc32(out.data() + start, data.size() + 4) ^ (badCrc ? 1u : 0u));
}

// A zlib stream of stored blocks (at most `block` bytes each), by hand, so
// the test needs no deflate library and controls every byte.
Bytes zlibStored(const Bytes& data, size_t block = 65535) {
    // Two-byte zlib header with no preset dictionary. 0x7801 is 30721 = 31 x 991, so the header
    // check passes.
    Bytes z = {0x78, 0x01};
    size_t at = 0;
    // A do-while, so empty data still gets one final stored block of length 0 and the stream stays
    // valid.
    do {
        // Block sizes, for example: 250 bytes with block 100 give 100, 100 and 50, and only the
        // third block is marked last.
        const size_t n = std::min(block, data.size() - at);
        const bool last = at + n == data.size();
        // Block header byte: bit 0 is BFINAL and BTYPE 00 means stored. The rest of the byte is
        // padding, since stored data starts on a byte boundary.
        z.push_back(last ? 1 : 0);
        // LEN is little-endian, and NLEN on the next line is its ones' complement, as deflate
        // requires.
        z.push_back(static_cast<uint8_t>(n)), z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n)), z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), data.begin() + at, data.begin() + at + n);
        at += n;
    } while (at < data.size());
    // Adler-32 over the uncompressed bytes, stored big-endian with the b sum in the high half. It
    // is the last four bytes of the stream.
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) a = (a + v) % 65521, b = (b + a) % 65521;
    put32(z, (b << 16) | a);
    return z;
}

// Defaults describe a 13 x 9, 8-bit RGB, non-interlaced picture with pHYs and no tRNS.
struct PngShape {
    int width = 13, height = 9, depth = 8, colourType = 2;
    int interlace = 0;
    int paletteSize = 0;  // PLTE entries (colour type 3)
    // Below 0 means no tRNS chunk is written at all.
    int trnsSize = -1;    // tRNS entries for type 3; 0+ for a colour key on types 0 and 2
    size_t idatSplit = 0;  // split the zlib stream into IDAT chunks of this size (0: one chunk)
    // Largest stored block in the zlib stream; smaller values spread rows across block boundaries.
    size_t storedBlock = 65535;
    bool phys = true;
    // Seeds imageData; the same shape always yields the same bytes.
    uint32_t seed = 1;
};

// Samples per pixel: grey (0) and palette (3) have one, grey+alpha two, RGB three, RGBA four.
int channelsOf(int colourType) { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }

// Random filtered rows (each row's filter is y mod 5): any bytes are a valid
// picture once unfiltered.
Bytes imageData(const PngShape& s) {
    // Seeded per shape so makePng's colour-key branch can call imageData again and get exactly the
    // rows that go into IDAT.
    std::mt19937 rng(s.seed);
    // Bytes per row, rounded up to whole bytes. Width 13 RGB at depth 8 gives 39; width 7 grey at
    // depth 1 gives (7 + 7) / 8 = 1.
    const size_t rowBytes = (static_cast<size_t>(s.width) * channelsOf(s.colourType) * s.depth + 7) / 8;
    Bytes rows;
    for (int y = 0; y < s.height; ++y) {
        // Filter type byte; rows cycle through None, Sub, Up, Average and Paeth. Row 0 is always
        // None, so its bytes are the true samples.
        rows.push_back(static_cast<uint8_t>(y % 5));
        // Random samples. For palette pictures these indices can land past a short PLTE.
        for (size_t i = 0; i < rowBytes; ++i) rows.push_back(static_cast<uint8_t>(rng()));
    }
    return rows;
}

// Builds a PNG around a ready zlib stream. The hooks add chunks just before the first IDAT and
// just before IEND.
Bytes makePng(const PngShape& s, const Bytes& z, const std::function<void(Bytes&)>& beforeIdat = {},
              const std::function<void(Bytes&)>& afterIdat = {}) {
    // The eight-byte PNG signature.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, static_cast<uint32_t>(s.width));
    put32(ihdr, static_cast<uint32_t>(s.height));
    // Compression method 0 and filter method 0 are the only ones PNG defines; the last byte
    // selects interlacing.
    ihdr.insert(ihdr.end(), {static_cast<uint8_t>(s.depth), static_cast<uint8_t>(s.colourType), 0, 0,
                             static_cast<uint8_t>(s.interlace)});
    chunk(png, "IHDR", ihdr);
    if (s.phys) {
        Bytes phys;
        // The last byte, 1, marks the pixels-per-metre unit.
        put32(phys, 23622), put32(phys, 11811);  // 600 and 300 dpi
        phys.push_back(1);
        chunk(png, "pHYs", phys);
    }
    if (s.paletteSize > 0) {
        Bytes plte;
        // Palette entries are i * 37 + 11 truncated to a byte, so neighbouring entries differ.
        for (int i = 0; i < s.paletteSize * 3; ++i) plte.push_back(static_cast<uint8_t>(i * 37 + 11));
        chunk(png, "PLTE", plte);
    }
    if (s.trnsSize >= 0) {
        Bytes trns;
        if (s.colourType == 3) {
            // Alpha for the first trnsSize palette entries; entries after that stay opaque.
            for (int i = 0; i < s.trnsSize; ++i) trns.push_back(static_cast<uint8_t>(i * 53 + 7));
        } else {
            // A key most likely met: the first stored sample values of the picture.
            const Bytes rows = imageData(s);
            // Grey keys carry one 16-bit sample and RGB keys three, each written big-endian.
            for (int c = 0; c < (s.colourType == 2 ? 3 : 1); ++c) {
                // Because row 0 is unfiltered, rows[1 + c] is the first pixel's sample at depth 8.
                // At lower depths the top depth bits of rows[1] hold the first pixel.
                const uint16_t v = s.depth == 8 ? rows[1 + c] : static_cast<uint16_t>(rows[1] >> (8 - s.depth));
                trns.push_back(static_cast<uint8_t>(v >> 8)), trns.push_back(static_cast<uint8_t>(v));
            }
        }
        chunk(png, "tRNS", trns);
    }
    // The hook's chunks land after the header chunks and before image data.
    if (beforeIdat) beforeIdat(png);
    // A split of 0 puts the whole stream in one IDAT.
    const size_t split = s.idatSplit ? s.idatSplit : z.size();
    // For example, a 10-byte stream split 4 gives IDAT chunks of 4, 4 and 2 bytes.
    for (size_t at = 0; at < z.size(); at += split)
        chunk(png, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + split)));
    // Runs after the last IDAT and before IEND, so it can add trailing IDAT or ancillary chunks.
    if (afterIdat) afterIdat(png);
    chunk(png, "IEND", {});
    return png;
}

// The usual case: the picture's own rows in stored blocks of the shape's size.
Bytes makePng(const PngShape& s) { return makePng(s, zlibStored(imageData(s), s.storedBlock)); }

struct Outcome {
    bool ok = false;
    DecodedPicture picture;
    std::string error;
};

// Only ImageCodecError counts as a refusal. Any other exception escapes and fails the test.
Outcome decodeWith(const std::function<DecodedPicture()>& fn) {
    Outcome o;
    try {
        o.picture = fn();
        o.ok = true;
    } catch (const ImageCodecError& e) {
        o.error = e.what();
    }
    return o;
}

// The whole-picture decode against libspng alone; returns whether the fast
// reader took the file.
bool expectSameAsLibspng(const Bytes& png, const std::string& label) {
    const codec::Bytes bytes{png.data(), png.size()};
    const Outcome reference = decodeWith([&] { return codec::decodePngWithSpng(bytes, "t.png"); });
    const Outcome decoded = decodeWith([&] { return decodePictureBytes(png); });
    // Both readers must agree on accept or refuse; the two error texts are shown on mismatch.
    EXPECT_EQ(decoded.ok, reference.ok) << label << ": " << decoded.error << " / " << reference.error;
    if (decoded.ok && reference.ok) {
        // Pixels and resolution are compared only when both readers succeeded.
        EXPECT_TRUE(decoded.picture.image == reference.picture.image) << label;
        EXPECT_EQ(decoded.picture.resolution, reference.picture.resolution) << label;
    }
    // A second decode with the fast reader alone. An empty optional means it declined the file.
    return codec::decodePngFast(bytes, "t.png").has_value();
}

TEST(PngFastPath, EveryColourTypeDepthAndFilterMatchesLibspng) {
    struct Layout {
        int colourType, depth;
    };
    const Layout layouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                              {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    testing::forEachSimdTarget([&](const std::string&) {
        for (const Layout& l : layouts)
            for (int width : {1, 2, 3, 7, 13, 33, 70}) {
                PngShape s;
                s.colourType = l.colourType, s.depth = l.depth, s.width = width, s.height = 11;
                // A distinct seed per case, for example width 7, type 3, depth 4 gives 734.
                s.seed = static_cast<uint32_t>(width * 100 + l.colourType * 10 + l.depth);
                // Depth 4 gets 15 entries, so index 15 points past the palette; depth 1 keeps both
                // entries.
                if (l.colourType == 3) s.paletteSize = (1 << l.depth) - (l.depth > 1 ? 1 : 0);  // some indices past it
                const std::string label = "type " + std::to_string(l.colourType) + " depth " + std::to_string(l.depth) +
                                          " width " + std::to_string(width);
                const bool fast = expectSameAsLibspng(makePng(s), label);
                // The fast reader must take every layout up to 8 bits and none at 16.
                EXPECT_EQ(fast, l.depth <= 8) << label;  // 16-bit stays with libspng
            }
    });
}

TEST(PngFastPath, TransparencyAndResolutionMatchLibspng) {
    struct Case {
        const char* label;
        PngShape shape;
    };
    auto shape = [](int colourType, int depth, int paletteSize, int trnsSize) {
        PngShape s;
        s.colourType = colourType, s.depth = depth, s.paletteSize = paletteSize, s.trnsSize = trnsSize;
        return s;
    };
    // RGB with pHYs switched off, so both readers must agree on a picture without a resolution.
    PngShape aspect = shape(2, 8, 0, -1);
    aspect.phys = false;
    const Case cases[] = {
        {"palette, tRNS shorter than PLTE", shape(3, 8, 200, 17)},
        {"palette, tRNS as long as PLTE", shape(3, 4, 16, 16)},
        {"1-bit palette, tRNS", shape(3, 1, 2, 1)},
        {"grey 8 colour key", shape(0, 8, 0, 0)},
        {"grey 2 colour key", shape(0, 2, 0, 0)},
        {"grey 1 colour key", shape(0, 1, 0, 0)},
        {"RGB colour key", shape(2, 8, 0, 0)},
        {"RGB with a suggested palette", shape(2, 8, 5, -1)},
        {"no pHYs", aspect},
    };
    for (const Case& c : cases) {
        // Each of these must also be accepted by the fast reader.
        EXPECT_TRUE(expectSameAsLibspng(makePng(c.shape), c.label)) << c.label;
    }
    // The default shape's pHYs must come back as 600 by 300 dpi.
    const DecodedPicture p = decodePictureBytes(makePng(shape(2, 8, 0, -1)));
    ASSERT_TRUE(p.resolution);
    EXPECT_EQ(p.resolution->unit, Resolution::Unit::Metre);
    EXPECT_NEAR(*p.resolution->dpiX(), 600, 0.01);  // 23622 pixels a metre
    EXPECT_NEAR(*p.resolution->dpiY(), 300, 0.01);
}

TEST(PngFastPath, ImageDataLayoutsMatchLibspng) {
    PngShape many;
    // 67 x 40 RGBA gives 268 sample bytes plus a filter byte per row. The stream is then long
    // enough to cross many IDAT and block boundaries.
    many.width = 67, many.height = 40, many.colourType = 6;
    struct Case {
        const char* label;
        size_t split, block;
    };
    // Different IDAT and stored-block sizes, so chunk edges fall inside block headers, data and
    // the checksum.
    for (const Case& c : {Case{"one IDAT, one block", 0, 65535}, Case{"IDAT of 1 byte", 1, 65535},
                          Case{"IDAT of 7 bytes, blocks of 100", 7, 100}, Case{"IDAT of 4096", 4096, 999}}) {
        PngShape s = many;
        s.idatSplit = c.split, s.storedBlock = c.block;
        EXPECT_TRUE(expectSameAsLibspng(makePng(s), c.label)) << c.label;
    }
    // A zero-length IDAT between two halves.
    const Bytes z = zlibStored(imageData(many));
    Bytes png = makePng(many, z);
    EXPECT_TRUE(expectSameAsLibspng(png, "plain"));
    // Halves of the same stream; the second continues mid-block inside the first half's data.
    const Bytes half1(z.begin(), z.begin() + static_cast<long>(z.size() / 2)), half2(z.begin() + static_cast<long>(z.size() / 2), z.end());
    PngShape noIdat = many;
    // The first half is the only regular IDAT. The hook then adds an empty IDAT and the second
    // half before IEND.
    const Bytes split = makePng(noIdat, half1, {}, [&](Bytes& out) {
        chunk(out, "IDAT", {});
        chunk(out, "IDAT", half2);
    });
    EXPECT_TRUE(expectSameAsLibspng(split, "empty IDAT between halves"));
}

TEST(PngFastPath, DamagedFilesGiveLibspngsAnswer) {
    PngShape s;
    // 31-pixel RGB rows are 93 sample bytes plus a filter byte, 94 in all. Twenty rows make 1880
    // bytes, which is why 94 below is exactly one row.
    s.width = 31, s.height = 20, s.idatSplit = 200;
    const Bytes rows = imageData(s);
    const Bytes z = zlibStored(rows, 150);
    const Bytes good = makePng(s, z);
    size_t firstIdat = 0;
    // The chunk length sits four bytes before the type, so firstIdat is the start of the first
    // IDAT chunk.
    for (size_t i = 0; i + 4 < good.size(); ++i)
        if (std::memcmp(good.data() + i, "IDAT", 4) == 0) {
            firstIdat = i - 4;
            break;
        }
    ASSERT_GT(firstIdat, 0u);

    std::vector<std::pair<std::string, Bytes>> cases;
    // Cut anywhere: in the header chunks, in the first IDAT, between chunks, before IEND.
    for (size_t cut : {size_t{20}, firstIdat + 4, firstIdat + 100, firstIdat + 212, good.size() - 40, good.size() - 12})
        cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + static_cast<long>(cut))});
    auto flipped = [&](size_t at) {
        Bytes b = good;
        // Flips one bit, so every case differs from the good file in a single byte.
        b[at] ^= 0x10;
        return b;
    };
    // Offset 8 skips length and type, so + 60 lands in the first IDAT's data.
    cases.push_back({"IDAT data changed (first chunk's CRC fails)", flipped(firstIdat + 8 + 60)});
    // + 200 is the first byte of the first IDAT's CRC, since that chunk holds 200 data bytes.
    cases.push_back({"first IDAT's CRC changed", flipped(firstIdat + 8 + 200)});
    // The last IDAT's CRC: libspng reads no further than the image data.
    size_t lastIdat = 0;
    // Scans to the end, so lastIdat keeps the last match.
    for (size_t i = firstIdat; i + 4 < good.size(); ++i)
        if (std::memcmp(good.data() + i, "IDAT", 4) == 0) lastIdat = i - 4;
    // Big-endian chunk length of the last IDAT.
    const uint32_t lastLength = (uint32_t{good[lastIdat]} << 24) | (good[lastIdat + 1] << 16) | (good[lastIdat + 2] << 8) | good[lastIdat + 3];
    cases.push_back({"last IDAT's CRC changed", flipped(lastIdat + 8 + lastLength)});
    cases.push_back({"IEND's CRC changed", flipped(good.size() - 1)});
    // The last data byte of the last IDAT is the low byte of the stream's Adler-32.
    cases.push_back({"checksum of the stream changed", flipped(lastIdat + 8 + lastLength - 1)});
    // Filter types past 4, stream too short, stream with rows to spare,
    // junk after the stream, an ancillary chunk with a bad CRC.
    Bytes badFilter = rows;
    // rows.size() / 20 is the 94-byte row length, so index 282 is row 3's filter byte.
    badFilter[(rows.size() / 20) * 3] = 5;
    cases.push_back({"filter type 5", makePng(s, zlibStored(badFilter, 150))});
    // Drops the last 94 bytes, which is exactly one row.
    cases.push_back({"one row short", makePng(s, zlibStored(Bytes(rows.begin(), rows.end() - 94), 150))});
    Bytes extra = rows;
    // Appends a copy of row 0, giving one whole row more than the header declares.
    extra.insert(extra.end(), rows.begin(), rows.begin() + 94);
    cases.push_back({"one row to spare", makePng(s, zlibStored(extra, 150))});
    Bytes junk = z;
    // Five bytes after the Adler-32 inside the last IDAT.
    junk.insert(junk.end(), {1, 2, 3, 4, 5});
    cases.push_back({"junk after the stream", makePng(s, junk)});
    cases.push_back({"tEXt after IDAT with a bad CRC",
                     makePng(s, z, {}, [](Bytes& out) { chunk(out, "tEXt", {'a', 0, 'b'}, true); })});
    cases.push_back({"pHYs with a bad CRC is dropped", makePng(s, z, [](Bytes& out) {
                         Bytes phys;
                         put32(phys, 100), put32(phys, 100);
                         phys.push_back(1);
                         chunk(out, "pHYs", phys, true);
                     })});
    cases.push_back({"no IEND", Bytes(good.begin(), good.end() - 12)});
    cases.push_back({"not a deflate stream", makePng(s, Bytes(z.size(), 0xAB))});
    // Only agreement is checked here; whether the fast reader took the file is not.
    for (const auto& [label, png] : cases) expectSameAsLibspng(png, label);
    // The intact file takes the fast path.
    EXPECT_TRUE(expectSameAsLibspng(good, "intact"));
}

TEST(PngFastPath, HugeDeclaredSizesAreRefusedFirst) {
    PngShape s;
    // Far over the bound, so the error must name the 16384 x 16384 limit.
    s.width = 100000, s.height = 100000;
    // Ten zero bytes of image data, far fewer than the declared size needs.
    const Bytes png = makePng(s, zlibStored(Bytes(10, 0)));
    try {
        decodeImageBytes(png);
        ADD_FAILURE() << "decoded";
    } catch (const ImageCodecError& e) {
        EXPECT_NE(std::string(e.what()).find("16384 x 16384"), std::string::npos) << e.what();
    }
    // Within the bound but far more than the file holds: cut short, before the buffer.
    s.width = 16000, s.height = 16000;
    try {
        decodeImageBytes(makePng(s, zlibStored(Bytes(10, 0))));
        ADD_FAILURE() << "decoded";
    } catch (const ImageCodecError& e) {
        EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
    }
}

TEST(PngFastPath, RealFilesTakeTheFastPathWithLibspngsPixels) {
    for (const char* file : {"samples/astronaut.png", "samples/astronaut-alpha.png", "samples/camera-gray.png",
                             "samples/chelsea.png", "codec/gray1.png", "codec/gray2.png", "codec/gray4.png",
                             "codec/palette4.png", "codec/palette-trns.png", "codec/graya8.png", "codec/rgba8.png",
                             "codec/gamma.png"}) {
        // Real pictures read whole and compared with libspng; each must take the fast path.
        const Bytes png = readFileBytes(std::string(HALVEX_TEST_DATA_DIR) + "/" + file);
        EXPECT_TRUE(expectSameAsLibspng(png, file)) << file;
    }
    // Interlaced and 16-bit pictures stay with libspng.
    for (const char* file : {"codec/interlaced.png", "codec/rgb16.png", "samples/chelsea-16bit.png"}) {
        const Bytes png = readFileBytes(std::string(HALVEX_TEST_DATA_DIR) + "/" + file);
        EXPECT_FALSE(expectSameAsLibspng(png, file)) << file;
    }
}

}  // namespace
}  // namespace halvex
