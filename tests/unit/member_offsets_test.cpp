// Per-pixel positions of the noise, pattern and halftone members checked away
// from the top-left pixel, where a swapped coordinate, a dropped line-scale
// factor or a wrong axis shows. With every grey in the palette, a grey input c
// comes back as clamp(round(c + t), 0, 255) (halves up), so the output shows
// the member's threshold offset t at that pixel.
//
// Expected values were worked out independently of this code in double
// precision, in the order the formulas are written; each row's comment gives
// the intermediate values.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "family_props.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::allGreys;
using test::blackWhite;
using test::runMember;

struct OffsetCase {
    const char* category;
    const char* id;
    double lineScale;  // spread = lineScale; lineSpacing = max(2, round(4 × lineScale))
    int x, y;
    int grey;
    int expected;
};

// interleaved-gradient: n = fract(52.9829189 × fract(0.06711056 x + 0.00583715 y)),
//                       t = (n − 0.5) × spread × 255.
// perlin:               n = perlin2d(x f, y f), f = lineScale × 0.05, permutation
//                       seed 314159, t = n × spread × 128.
// vertical-lines:       b = tri((x mod S) / S); diagonal-lines: b = tri(((x + y) mod S) / S);
//                       tri(q) = |2q − 1|, S = lineSpacing, t = (b − 0.5) × spread × 255.
// wave-sine:            b = sin(y f + x × 0.1) × 0.5 + 0.5, f = lineScale × 0.3,
//                       t = (b − 0.5) × spread × 255.
const OffsetCase kOffsetCases[] = {
    // n = fract(52.9829189 × 0.59607723) = 0.581912; t = 20.887 -> 148.887
    {"noise", "interleaved-gradient", 1, 23, 9, 128, 149},
    // n = 0.742286; t = 0.242286 × 0.5 × 255 = 30.891 -> 158.891
    {"noise", "interleaved-gradient", 0.5, 17, 30, 128, 159},
    // n = 0.190504; t = −0.309496 × 1.75 × 255 = −138.112 -> 200 − 138.112 = 61.888
    {"noise", "interleaved-gradient", 1.75, 40, 3, 200, 62},
    // n = 0.736242; t = 75.302 -> 203.302
    {"noise", "interleaved-gradient", 1.25, 6, 11, 128, 203},

    // perlin2d(0.35, 0.65) = −0.247548; t = −31.686 -> 96.314
    {"noise", "perlin", 1, 7, 13, 128, 96},
    // f = 0.03: perlin2d(1.11, 0.63) = 0.0400187; t = 0.0400187 × 0.6 × 128 = 3.073 -> 131.073
    {"noise", "perlin", 0.6, 37, 21, 128, 131},
    // f = 0.125: perlin2d(0.25, 0.125) = −0.212873; t = −0.212873 × 2.5 × 128 = −68.119 -> 59.881
    {"noise", "perlin", 2.5, 2, 1, 128, 60},
    // f = 0.0625: perlin2d(1.1875, 0.375) = −0.0494976; t = −7.920 -> 120.080
    {"noise", "perlin", 1.25, 19, 6, 128, 120},

    // S = 4: 6 mod 4 = 2, b = tri(0.5) = 0, t = −127.5 -> 72.5, a half: up to 73
    {"pattern", "vertical-lines", 1, 6, 3, 200, 73},
    // S = 5: 7 mod 5 = 2, b = tri(0.4) = 0.2, t = −0.3 × 1.25 × 255 = −95.625 -> 32.375
    {"pattern", "vertical-lines", 1.25, 7, 2, 128, 32},
    // S = 7: 9 mod 7 = 2, b = 3/7, t = −31.875 -> 96.125
    {"pattern", "vertical-lines", 1.75, 9, 4, 128, 96},
    // S = max(2, round(2.4)) = 2: 5 mod 2 = 1, b = 0, t = −0.5 × 0.6 × 255 = −76.5 -> 51.5, up to 52
    {"pattern", "vertical-lines", 0.6, 5, 3, 128, 52},

    // S = 4: (5 + 2) mod 4 = 3, b = tri(0.75) = 0.5, t = 0 (y alone would give b = 0)
    {"pattern", "diagonal-lines", 1, 5, 2, 128, 128},
    // S = 5: 7 mod 5 = 2, b = 0.2, t = −95.625 -> 32.375
    {"pattern", "diagonal-lines", 1.25, 4, 3, 128, 32},
    // S = 7: 13 mod 7 = 6, b = 5/7, t = 95.625 -> 223.625
    {"pattern", "diagonal-lines", 1.75, 9, 4, 128, 224},
    // S = 2: 9 mod 2 = 1, b = 0, t = −0.5 × 0.5 × 255 = −63.75 -> 64.25
    {"pattern", "diagonal-lines", 0.5, 2, 7, 128, 64},

    // f = 0.3: sin(0.3 + 0.2) = sin 0.5, b = 0.739713, t = 61.127 -> 189.127
    {"pattern", "wave-sine", 1, 2, 1, 128, 189},
    // f = 0.15: sin(0.75 + 0.9), b = 0.998433, t = 0.498433 × 0.5 × 255 = 63.550 -> 191.550
    {"pattern", "wave-sine", 0.5, 9, 5, 128, 192},
    // f = 0.375: sin(1.125 + 0.7), b = 0.983932, t = 154.253 -> 90 + 154.253 = 244.253
    {"pattern", "wave-sine", 1.25, 7, 3, 90, 244},
    // f = 0.525: sin(3.15 + 0.4), b = 0.301426, t = −88.614 -> 39.386
    {"pattern", "wave-sine", 1.75, 4, 6, 128, 39},
};

TEST(MemberOffsets, AwayFromTheOrigin) {
    for (const OffsetCase& c : kOffsetCases) {
        SCOPED_TRACE(std::string(c.category) + "/" + c.id + " at line scale " + std::to_string(c.lineScale) + ", (" +
                     std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
        const Image src = test::solid(c.x + 2, c.y + 2, c.grey, c.grey, c.grey);
        const Image out = runMember(c.category, c.id, src, allGreys(), makeAlgorithmOptions(50, c.lineScale));
        const uint8_t* p = out.pixel(c.x, c.y);
        EXPECT_EQ(p[0], c.expected);
        EXPECT_EQ(p[1], c.expected);
        EXPECT_EQ(p[2], c.expected);
    }
}

// The ellipse screen is turned by 45° (u = pmod(x c − y s, S) − S/2,
// v = pmod(x s + y c, S) − S/2) and stretched along u:
// d = sqrt(u² / 4 + v²) / (S/2), dark when d ≤ k = 1 − luminance / 255.
// Each pixel below changes colour if the stretch goes along v instead or the
// turn goes the other way.
struct EllipseCase {
    double lineScale;  // cellSize S = 8 at 1, 12 at 1.5
    int grey;
    int x, y;
    bool dark;
};

const EllipseCase kEllipseCases[] = {
    // S = 8, grey 128: k = 0.498039
    {1, 128, 3, 2, true},   // u = −3.292893, v = −0.464466, d = 0.427677 (stretched along v: 0.825)
    {1, 128, 4, 2, true},   // u = −2.585786, v = 0.242641, d = 0.328866
    {1, 128, 9, 6, true},   // u = −1.878680, v = −1.393398, d = 0.420113
    {1, 128, 8, 1, false},  // u = 0.949747, v = 2.363961, d = 0.602796 (stretched along v: 0.379)
    {1, 128, 7, 3, false},  // u = −1.171573, v = 3.071068, d = 0.781609
    {1, 128, 9, 5, false},  // u = −1.171573, v = −2.100505, d = 0.545164
    // S = 12, grey 160: k = 0.372549
    {1.5, 160, 7, 2, true},   // u = −2.464466, v = 0.363961, d = 0.214143
    {1.5, 160, 3, 6, true},   // u = 3.878680, v = 0.363961, d = 0.328866
    {1.5, 160, 9, 3, false},  // u = −1.757359, v = 2.485281, d = 0.439340
};

TEST(MemberOffsets, EllipseHalftoneIsStretchedAlongTheTurnedAxis) {
    for (const EllipseCase& c : kEllipseCases) {
        SCOPED_TRACE("line scale " + std::to_string(c.lineScale) + ", grey " + std::to_string(c.grey) + ", (" +
                     std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
        const Image src = test::solid(12, 12, c.grey, c.grey, c.grey);
        const Image out =
            runMember("halftone", "ellipse-halftone", src, blackWhite(), makeAlgorithmOptions(50, c.lineScale));
        EXPECT_EQ(out.pixel(c.x, c.y)[0], c.dark ? 0 : 255);
    }
}

}  // namespace
}  // namespace halvex
