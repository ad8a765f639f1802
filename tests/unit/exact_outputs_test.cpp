// Whole-picture outputs checked against digests computed by an independent
// implementation, not by this build: they catch an optimiser that quietly
// keeps a wider value where a 32-bit float store is defined.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/settings_store.h"
#include "engine/engine.h"
#include "io/image_codec.h"
#include "palettes/palettes.h"
#include "simd_targets.h"

namespace halvex {
namespace {

// First 16 hex digits of the SHA-256 of the RGBA bytes.
std::string digest16(const Image& image) {
    // The byte array spans exactly data.size() bytes, so the hash covers every RGBA byte and
    // nothing past the end; a change in any one byte, alpha included, changes the digest.
    const QByteArray bytes(reinterpret_cast<const char*>(image.data.data()), static_cast<qsizetype>(image.data.size()));
    // QByteArray::toHex writes lowercase hex, which matches the lowercase literals in the tables
    // below; plain string equality is therefore enough to compare them.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16).toStdString();
}

const Image& astronaut() {
    // The function-local static decodes the sample once, on the first call, and every test in this
    // binary then shares that image. C++ makes this first initialisation thread-safe.
    // HALVEX_SAMPLES_DIR has to expand to a string literal so it can join the file name by literal
    // concatenation.
    static const Image image = decodeImageFile(HALVEX_SAMPLES_DIR "/astronaut.png");
    return image;
}

// One row per error-diffusion kernel: the name that goes into params.algorithm, and the expected
// digest for each of the two palettes the test uses.
struct DigestCase {
    const char* algorithm;
    const char* bw;
    const char* gameboy;
};

// gtest finds this PrintTo by argument-dependent lookup. Failure messages then show just the
// algorithm name instead of a dump of the struct's bytes.
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.algorithm; }

// The jarvis-judice-ninke and minimized-avg-error rows record the same pair of digests, so those
// two kernels must give byte-identical output on this picture for both palettes.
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
    // Each parameter builds its own store, palette set and engine, so no state carries over from
    // one kernel to the next.
    MemorySettingsStore store;
    const HalvexPalettes palettes(store);
    DitherEngine engine;
    ProcessingParams params;
    // The category and name pick the kernel through DitherEngine::process. The same params object
    // serves both runs, and only the palette changes between them.
    params.category = "error-diffusion";
    params.algorithm = c.algorithm;

    params.palette = palettes.getColors("default", "bw");
    // EXPECT rather than ASSERT, so a bw mismatch still lets the gameboy run report its own
    // result.
    EXPECT_EQ(digest16(engine.process(astronaut(), params)), c.bw) << c.algorithm << " to default/bw";

    params.palette = palettes.getColors("retro", "gameboy");
    EXPECT_EQ(digest16(engine.process(astronaut(), params)), c.gameboy) << c.algorithm << " to retro/gameboy";
}

// gtest test names may hold only letters, digits and underscores, so hyphens become underscores:
// "floyd-steinberg" becomes "floyd_steinberg".
INSTANTIATE_TEST_SUITE_P(AllKernels, ErrorDiffusionDigest, ::testing::ValuesIn(kErrorDiffusionDigests),
                         [](const auto& info) {
                             std::string name = info.param.algorithm;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// The per-pixel members (every one but the unseeded `random`) on every SIMD
// level. The digests were recorded from the scalar kernels, which the family
// tests hold to their formulas, before the vector kernels existed: each level
// must give those bytes. Four runs per member: retro/ega and default/bw, at
// line scale 1 and at 1.7 (odd periods, fractional spread).
struct MemberDigestCase {
    const char* category;
    const char* algorithm;
    // The index order is tied to the nested loops in the test below: palette outer, line scale
    // inner. That gives run 0 = ega at 1, run 1 = ega at 1.7, run 2 = bw at 1, run 3 = bw at 1.7.
    const char* digests[4];  // ega at 1, ega at 1.7, bw at 1, bw at 1.7
};

void PrintTo(const MemberDigestCase& c, std::ostream* os) { *os << c.category << "/" << c.algorithm; }

// Per the recorded digests, each halftone row gives the same bytes for ega and bw at a given
// scale, and each threshold row gives the same bytes at both line scales. For adaptive and otsu,
// all four runs match.
constexpr MemberDigestCase kMemberDigests[] = {
    {"halftone", "dot-halftone", {"b9ededb7115cc8ae", "7e32925d020863f2", "b9ededb7115cc8ae", "7e32925d020863f2"}},
    {"halftone", "line-halftone", {"6182bccc9e3cd901", "b7f83472d78d00e1", "6182bccc9e3cd901", "b7f83472d78d00e1"}},
    {"halftone", "diamond-halftone", {"320cf7639af1cabe", "b8eab3bc2e96a12a", "320cf7639af1cabe", "b8eab3bc2e96a12a"}},
    {"halftone", "cross-halftone", {"1dbb7aa9f8d2648a", "5089de990b29c87b", "1dbb7aa9f8d2648a", "5089de990b29c87b"}},
    {"halftone", "ellipse-halftone", {"56ff146363fe9d3c", "5a9985c95b9e34ac", "56ff146363fe9d3c", "5a9985c95b9e34ac"}},
    {"halftone", "square-halftone", {"74778a98ee8415c4", "8eb0152b90f60413", "74778a98ee8415c4", "8eb0152b90f60413"}},
    {"halftone", "star-halftone", {"7d7a0ab0b9f03b3d", "366ca2bddba908b9", "7d7a0ab0b9f03b3d", "366ca2bddba908b9"}},
    {"noise", "blue-noise", {"5005b67d54a7c815", "7edf03e04988552b", "e8d49df24326e659", "4405e9aa55696198"}},
    {"noise", "white-noise", {"aa8382b278f16de7", "f10efccaa8c87c61", "21ab2f2f45b1c32c", "169c47f0dd3ba14b"}},
    {"noise", "interleaved-gradient", {"639905ab0af84547", "b419397a65cc5d16", "873c661f63963e4e", "02cc0f746e99c014"}},
    {"noise", "perlin", {"00fd33286986349b", "7433582b0915e260", "2cc9dff5e1c27f00", "43e47cf55d268856"}},
    {"pattern", "checkerboard", {"8f849f9eecfba48c", "ba9d9bdd2a6d1d14", "73f3116e5365cf94", "8a3ee264e2f004cd"}},
    {"pattern", "horizontal-lines", {"e3d89f02cab2f6d3", "57378c12e6088c43", "eed5c561066fb005", "8730b4f3802fee4f"}},
    {"pattern", "vertical-lines", {"d108d5e67fbc9bf2", "9d383ffb303bc84b", "be9a7dbfebf49683", "cbb93c9cf31c7400"}},
    {"pattern", "crosshatch", {"95eb7d93be61d357", "caeefedfdad7be26", "de5717661144c2df", "1adcb6ceaf623ffd"}},
    {"pattern", "diagonal-lines", {"ec9f8aa58c2b31c4", "a407a02a0afc924c", "7377d776601d075e", "ae5297fe3f627b6c"}},
    {"pattern", "spiral", {"ccc77dba78c36fa8", "a0d0a822c389101a", "5c453c8cf52e8a90", "e87f8a22a08f362c"}},
    {"pattern", "hexagonal", {"298dac155617695c", "b8de3b9218ec8f6b", "92f61060a9eaa57e", "d5f8215f23132c96"}},
    {"pattern", "brick", {"2a227c2e9fb302c0", "eb9850b6c3c45951", "8d89f7ca1818559b", "3058864cd5d1095b"}},
    {"pattern", "wave-sine", {"6faf571db14bda03", "8e4ae355892e2546", "97cfb795340ad33f", "f620f855e8a6a536"}},
    {"threshold", "simple", {"4d41abae5924464d", "4d41abae5924464d", "4e5c58582a51fb7c", "4e5c58582a51fb7c"}},
    {"threshold", "adaptive", {"cf7066b263960aeb", "cf7066b263960aeb", "cf7066b263960aeb", "cf7066b263960aeb"}},
    {"threshold", "multi-level", {"6d97c719238505b1", "6d97c719238505b1", "3343a56c977e865c", "3343a56c977e865c"}},
    {"threshold", "otsu", {"d084b2d94a4034fb", "d084b2d94a4034fb", "d084b2d94a4034fb", "d084b2d94a4034fb"}},
    {"ordered", "bayer-2x2", {"ba068f34790d77c9", "033ffa513fb6d090", "fd7fe1890f84f9ce", "b251d75cd8c1304c"}},
    {"ordered", "bayer-4x4", {"ad85adb7300cdf81", "e9f504f2a4ea528c", "36227b222ee1f99e", "92b169ccfbbc02b2"}},
    {"ordered", "bayer-8x8", {"fa960d5be5c80254", "cc9523ce906eb450", "6a012bc423528336", "858f283e0604c085"}},
    {"ordered", "bayer-16x16", {"3faa3f664ae0a091", "54b72feb4de2acb8", "b0c0674df8006250", "7ad7a8be8e29b204"}},
    {"ordered", "clustered-dot-4x4", {"82618b1a6ba0bf5c", "bc1cc611051ec255", "61551050b7c90ff9", "7798db5beb76aa4d"}},
    {"ordered", "clustered-dot-8x8", {"aefe291a4536aa0d", "ef3c5f0dee046169", "39381c8b2253389a", "4dc8370e7ad9d92f"}},
    {"ordered", "void-and-cluster", {"8533651489acd8c6", "566aa50ac84f84dd", "4bb2510c19458af8", "568db8b611359980"}},
};

class MemberDigest : public ::testing::TestWithParam<MemberDigestCase> {};

// Formats one pixel as "(r, g, b, a)" for failure messages. It reads four bytes from pixel(x, y),
// so x and y must lie inside the image.
std::string rgba(const Image& image, int x, int y) {
    const uint8_t* p = image.pixel(x, y);
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
           std::to_string(p[3]) + ")";
}

// Where `image` first differs from `reference` (same size), in raster order.
std::string firstDifference(const Image& image, const Image& reference) {
    // Scans rows top to bottom, then columns left to right, and compares the four channel bytes of
    // each pixel. `reference` must be at least as large as `image`, or the reads run past it.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (!std::equal(image.pixel(x, y), image.pixel(x, y) + 4, reference.pixel(x, y)))
                return "first differing pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                       rgba(image, x, y) + " instead of " + rgba(reference, x, y);
    // Reached only when every compared pixel matches.
    return "no pixel differs";
}

TEST_P(MemberDigest, AstronautOnEverySimdLevel) {
    const MemberDigestCase& c = GetParam();
    MemorySettingsStore store;
    const HalvexPalettes palettes(store);
    // Looks the kernel up by category and name. The ASSERT ends this parameter at once if the
    // table names an algorithm the engine does not register.
    const AlgorithmRecord* record = DitherEngine().getAlgorithm(c.category, c.algorithm);
    ASSERT_NE(record, nullptr);
    // One threshold serves all four runs. It goes into the options and is also printed in each
    // failure message.
    constexpr double kThreshold = 50;
    // This order, together with the line-scale list below, has to match the order of the `digests`
    // array.
    const char* paletteIds[][2] = {{"retro", "ega"}, {"default", "bw"}};
    int run = 0;
    for (const auto& [paletteCategory, paletteId] : paletteIds)
        for (double lineScale : {1.0, 1.7}) {
            const Palette palette = palettes.getColors(paletteCategory, paletteId);
            // The options keep only a pointer to this lookup. It lives in the loop body, so it
            // outlives every kernel call made for this palette and scale.
            const PaletteLookup lookup(palette);
            AlgorithmOptions options = makeAlgorithmOptions(kThreshold, lineScale);
            options.paletteLookup = &lookup;
            // Every level's image is kept, not just its digest, so a failing level can be compared
            // pixel by pixel with a level that matched.
            std::vector<std::pair<std::string, Image>> outputs;  // per SIMD level
            // The callback runs once per SIMD level. It calls the kernel directly with the same
            // palette and options, without going through DitherEngine::process.
            halvex::testing::forEachSimdTarget([&](const std::string& level) {
                outputs.emplace_back(level, record->fn(astronaut(), palette, options));
            });
            // Reads the expected digest for this run, then advances `run` to the next index.
            const char* expected = c.digests[run++];
            // A level that gives the recorded bytes shows where another departs from them.
            const auto good = std::find_if(outputs.begin(), outputs.end(),
                                           [&](const auto& o) { return digest16(o.second) == expected; });
            // `good` is the first level whose digest matches. Each mismatching level then gets its
            // own ADD_FAILURE, and the loop goes on, so every deviating level is reported and not
            // only the first.
            for (const auto& [level, image] : outputs) {
                const std::string digest = digest16(image);
                if (digest == expected) continue;
                ADD_FAILURE() << c.category << "/" << c.algorithm << " to " << paletteCategory << "/" << paletteId
                              << " at line scale " << lineScale << ", threshold " << kThreshold << ", SIMD level "
                              << level << ": digest " << digest << ", recorded " << expected << "; "
                              << (good != outputs.end()
                                      ? firstDifference(image, good->second) + " (level " + good->first +
                                            " gives the recorded bytes)"
                                      : image == outputs.front().second
                                            ? std::string("no level gives the recorded bytes")
                                            : "no level gives the recorded bytes; against level " +
                                                  outputs.front().first + ", " +
                                                  firstDifference(image, outputs.front().second));
            }
        }
}

INSTANTIATE_TEST_SUITE_P(PerPixel, MemberDigest, ::testing::ValuesIn(kMemberDigests), [](const auto& info) {
    // Joins category and algorithm, then replaces hyphens: "halftone" and "dot-halftone" give
    // "halftone_dot_halftone".
    std::string name = std::string(info.param.category) + "_" + info.param.algorithm;
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
});

}  // namespace
}  // namespace halvex
