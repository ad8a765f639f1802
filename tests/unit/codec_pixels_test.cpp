// Decoded pixels of every PNG, JPEG and WebP layout, checked against digests
// taken from Qt's image plugins (the reference decoders these pictures were
// first read with): a faster decoder must give the same bytes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>

#include "io/image_codec.h"

namespace halvex {
namespace {

// Hashes the decoded bytes with SHA-256 and keeps the first 16 hex digits (64 bits). This is
// enough to tell decoders apart while keeping each table row short.
std::string digest16(const Image& image) {
    const QByteArray bytes(reinterpret_cast<const char*>(image.data.data()), static_cast<qsizetype>(image.data.size()));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16).toStdString();
}

// One expected decode. The digest is the digest16 value of the decoded pixels, so width and height
// are checked on their own before the bytes are compared.
struct PixelCase {
    const char* file;  // under tests/data (codec/ fixtures, samples/ photos)
    int width, height;
    const char* digest;
};

// GoogleTest calls this overload to name a failing parameter. A failure then shows the fixture
// path instead of a raw dump of the struct.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.file; }

// Fixtures are written by tests/data/codec/make-fixtures.sh.
constexpr PixelCase kPixelCases[] = {
    {"codec/rgb8.png", 37, 23, "8263eaee811a6210"},
    {"codec/rgba8.png", 37, 23, "7b7383cbaf313a65"},
    {"codec/gray8.png", 37, 23, "91e3d694ba1f085d"},
    {"codec/graya8.png", 37, 23, "d8b1f3a2e76d4893"},
    {"codec/gray1.png", 37, 23, "0ca995365b120c89"},
    {"codec/gray2.png", 37, 23, "e55ecbba3908fc7f"},
    {"codec/gray4.png", 37, 23, "5d43c283b26db908"},
    {"codec/palette4.png", 37, 23, "72ecba05825159e2"},
    {"codec/palette-trns.png", 37, 23, "bda70b9e2e11b991"},
    {"codec/rgb16.png", 37, 23, "9f7a73bd89afcfc8"},
    {"codec/rgba16.png", 37, 23, "7b7383cbaf313a65"},
    {"codec/gray16.png", 37, 23, "1d19fb95718c338f"},
    {"codec/interlaced.png", 37, 23, "8263eaee811a6210"},
    {"codec/gamma.png", 37, 23, "8263eaee811a6210"},
    {"codec/exif-orient6.png", 37, 23, "8263eaee811a6210"},  // eXIf orientation is left as stored
    {"codec/baseline420.jpg", 37, 23, "0e04d4aafb95360e"},
    {"codec/baseline444.jpg", 37, 23, "af0a026e6c7bd212"},
    {"codec/progressive.jpg", 37, 23, "2664a2a7318e984b"},
    {"codec/gray.jpg", 37, 23, "05877bc02cb71f1d"},
    {"codec/cmyk.jpg", 37, 23, "940dca1e3e191f32"},
    {"codec/orient3.jpg", 37, 23, "ba1f223f273e3a27"},
    {"codec/orient6.jpg", 23, 37, "b6bc8f4371cd070d"},
    {"codec/orient8.jpg", 23, 37, "e34000bd13da16b1"},
    {"codec/lossy.webp", 37, 23, "7f3cf00e97ca87ee"},
    {"codec/lossless-alpha.webp", 37, 23, "7aac698a46cacbe8"},
    {"codec/lossy-alpha.webp", 37, 23, "5986f6b7a26a0533"},
    {"codec/anim.webp", 37, 23, "5c65f882087c64ee"},
    {"samples/astronaut.png", 512, 512, "0df3c62c654dd543"},
    {"samples/astronaut-alpha.png", 256, 256, "d4f516e5036cfcd1"},
    {"samples/camera-gray.png", 512, 512, "5abe2c5207048499"},
    {"samples/chelsea.png", 451, 300, "64fe24103e06b43e"},
    {"samples/chelsea-16bit.png", 451, 300, "64fe24103e06b43e"},
    {"samples/chelsea.webp", 451, 300, "ff77f85369714939"},
    {"samples/baboon.jpg", 512, 512, "af5fed59931c952e"},
    {"samples/tiny-anim.gif", 14, 25, "6ca359bb0d0106a7"},
};

// Parameterised over kPixelCases, so each row becomes its own test case.
class CodecPixels : public testing::TestWithParam<PixelCase> {};

// Each case decodes the file from the test data folder and checks its size before its digest.
TEST_P(CodecPixels, MatchReferenceDecoder) {
    const PixelCase& c = GetParam();
    const Image image = decodeImageFile(std::string(HALVEX_TEST_DATA_DIR) + "/" + c.file);
    // With HALVEX_PRINT_DIGESTS set, each case prints itself as a kPixelCases row with the
    // measured size and digest. The table can then be rebuilt from one run's output; the checks
    // below still run.
    if (std::getenv("HALVEX_PRINT_DIGESTS"))
        std::cout << "    {\"" << c.file << "\", " << image.width << ", " << image.height << ", \"" << digest16(image)
                  << "\"},\n";
    // Width and height are compared separately from the digest, so a swapped orientation shows as
    // a size mismatch. For example, orient6.jpg must come out 23 x 37.
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(digest16(image), c.digest);
}

// ValuesIn expands the constexpr array into one instance per fixture, with the file name printed
// through PrintTo.
INSTANTIATE_TEST_SUITE_P(Fixtures, CodecPixels, testing::ValuesIn(kPixelCases));

}  // namespace
}  // namespace halvex
