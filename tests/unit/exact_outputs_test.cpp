// Whole-picture outputs checked against digests computed by an independent
// implementation, not by this build: they catch an optimiser that quietly
// keeps a wider value where a 32-bit float store is defined.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <ostream>
#include <string>

#include "common/settings_store.h"
#include "engine/engine.h"
#include "io/image_codec.h"
#include "palettes/palettes.h"

namespace halvex {
namespace {

// First 16 hex digits of the SHA-256 of the RGBA bytes.
std::string digest16(const Image& image) {
    const QByteArray bytes(reinterpret_cast<const char*>(image.data.data()), static_cast<qsizetype>(image.data.size()));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16).toStdString();
}

const Image& astronaut() {
    static const Image image = decodeImageFile(HALVEX_SAMPLES_DIR "/astronaut.png");
    return image;
}

struct DigestCase {
    const char* algorithm;
    const char* bw;
    const char* gameboy;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.algorithm; }

constexpr DigestCase kErrorDiffusionDigests[] = {
    {"floyd-steinberg", "f4ddeb6f105f3875", "83c961bb205f5837"},
    {"jarvis-judice-ninke", "ed080b52aa76a6ea", "1cc27e3c9c54b4b7"},
    {"stucki", "867166daf1e07540", "89198b581a44559f"},
    {"burkes", "94c64acd62b60385", "b832119dbe3a249f"},
    {"sierra", "256040c570d873b3", "29fb842dc5ad5d1c"},
    {"sierra-two-row", "e58dc3d435db4e4f", "f81282330f043f2f"},
    {"sierra-lite", "e0cbc2f63ad5d193", "79ca02df2f0b55d5"},
    {"atkinson", "4f1910eaaae5f6d1", "9f70145bcd20900a"},
    {"stevenson-arce", "b175fda7c9b2fda0", "7641b8974b231ac1"},
    {"riemersma", "76c0b78bd40a205b", "833dfac3526d90c2"},
    {"minimized-avg-error", "ed080b52aa76a6ea", "1cc27e3c9c54b4b7"},
};

class ErrorDiffusionDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(ErrorDiffusionDigest, AstronautMatchesIndependentDigest) {
    const DigestCase& c = GetParam();
    MemorySettingsStore store;
    const HalvexPalettes palettes(store);
    DitherEngine engine;
    ProcessingParams params;
    params.category = "error-diffusion";
    params.algorithm = c.algorithm;

    params.palette = palettes.getColors("default", "bw");
    EXPECT_EQ(digest16(engine.process(astronaut(), params)), c.bw) << c.algorithm << " to default/bw";

    params.palette = palettes.getColors("retro", "gameboy");
    EXPECT_EQ(digest16(engine.process(astronaut(), params)), c.gameboy) << c.algorithm << " to retro/gameboy";
}

INSTANTIATE_TEST_SUITE_P(AllKernels, ErrorDiffusionDigest, ::testing::ValuesIn(kErrorDiffusionDigests),
                         [](const auto& info) {
                             std::string name = info.param.algorithm;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace halvex
