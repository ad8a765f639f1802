// Pattern dithering. Each member fills one row of pattern values; one generic
// kernel turns them into offsets, biases and matches.
#include "engine/pattern.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/families.h"
#include "engine/pattern_simd.h"
#include "engine/pixel_kernels.h"
#include "engine/registry.h"

namespace halvex {
namespace {

constexpr double kPi = std::numbers::pi;
// Checkerboard values of even and odd squares.
constexpr double kCheckerEven = 0.25, kCheckerOdd = 0.75;
// The spiral advances one period per turn.
constexpr double kSpiralTightness = 1;
// Wave: vertical frequency per unit of line scale; fixed horizontal frequency.
constexpr double kWaveFrequencyPerScale = 0.3;
constexpr double kWaveHorizontalFrequency = 0.1;

// Triangle wave: 1 at q = 0, 0 at q = 0.5.
double tri(double q) { return std::abs(q * 2 - 1); }

// Remainder of a whole number into [0, s).
int pmodInt(int a, int s) { return ((a % s) + s) % s; }

// A member's parameters and the tables made once per call: values that
// depend on the column alone, and periodic sequences laid out past the row's
// end, so that a row starting at phase p is the slice [p, p + width).
struct Field {
    int size;          // the member's period or cell size
    double lineScale;  // wave only
    int width, height;
    int firstRow;                 // the row of the whole picture the image's first row is
    std::vector<double> columns;  // per column
    std::vector<double> periodic;  // entry i holds the value of phase i mod period
    std::vector<double> hex[2][3];  // hexagonal, per row parity: dx², dxRight², dxLeft² per column
};

// Fills the pattern values of row y (of the whole picture).
using FillFn = void (*)(const Field&, int y, int width, double* b);

// tri((k mod S) / S) for k in [0, count).
std::vector<double> triSequence(int s, size_t count) {
    std::vector<double> v(count);
    for (size_t k = 0; k < count; ++k) v[k] = tri(static_cast<double>(static_cast<int>(k % s)) / s);
    return v;
}

void checkerboard(const Field& f, int y, int width, double* b) {
    std::copy_n(f.periodic.data() + (y & 1), width, b);  // even squares where x + y is even
}

void horizontalLines(const Field& f, int y, int width, double* b) {
    const double v = tri(static_cast<double>(y % f.size) / f.size);
    std::fill(b, b + width, v);
}

void verticalLines(const Field& f, int, int width, double* b) { std::copy_n(f.columns.data(), width, b); }

// The horizontal value of the row, the vertical value of the column, and the
// two diagonals read from the periodic sequence at phases (x + y) mod S and
// pmod(x − y, S).
void crosshatch(const Field& f, int y, int width, double* b) {
    const int s = f.size;
    const double horizontal = tri(static_cast<double>(y % s) / s);
    if (f.periodic.empty()) {  // a period too long to lay out
        for (int x = 0; x < width; ++x) {
            const double diagonal = tri(static_cast<double>((x + y) % s) / s);
            const double antiDiagonal = tri(static_cast<double>(pmodInt(x - y, s)) / s);
            b[x] = std::min(std::min(horizontal, f.columns[x]), std::min(diagonal, antiDiagonal));
        }
        return;
    }
    const double* vertical = f.columns.data();
    const double* diagonal = f.periodic.data() + y % s;
    const double* antiDiagonal = f.periodic.data() + pmodInt(-y, s);
    for (int x = 0; x < width; ++x)
        b[x] = std::min(std::min(horizontal, vertical[x]), std::min(diagonal[x], antiDiagonal[x]));
}

void diagonalLines(const Field& f, int y, int width, double* b) {
    if (f.periodic.empty()) {  // a period too long to lay out
        for (int x = 0; x < width; ++x) b[x] = tri(static_cast<double>((x + y) % f.size) / f.size);
        return;
    }
    std::copy_n(f.periodic.data() + y % f.size, width, b);
}

// The angles need the library's atan2 per pixel; the rest runs in vector lanes.
void spiral(const Field& f, int y, int width, double* b) {
    const double dy = y - f.height / 2.0;
    const double* dx = f.columns.data();  // x − width / 2
    for (int x = 0; x < width; ++x) b[x] = (std::atan2(dy, dx[x]) + kPi) / (2 * kPi);
    static_assert(kSpiralTightness == 1, "the vector row advances the pattern by one period per turn");
    kernels::spiralRow(b, dx, dy, f.size, width);
}

// Hexagon centres lie in lattice rows hexH / 2 apart; row m holds x = 2c i
// (even m) or 2c i + c (odd m). A pixel compares the nearest centre of its
// own lattice row with the two nearest of each neighbouring row, which is the
// nearest centre of the whole lattice, so the field has no seams.
void hexagonal(const Field& f, int y, int width, double* b) {
    const double c = f.size;
    const double hexH = c * std::sqrt(3.0);
    const double row = std::floor(y / (hexH / 2));
    const bool odd = std::fmod(row, 2) != 0;
    const double hexY = odd ? std::floor(row / 2) * hexH + hexH / 2 : std::floor(row / 2) * hexH;
    const double dySame = y - hexY;
    const double dyBelow = y - (hexY + hexH / 2);
    const double dyAbove = y - (hexY - hexH / 2);
    const double dySame2 = dySame * dySame, dyBelow2 = dyBelow * dyBelow, dyAbove2 = dyAbove * dyAbove;
    // sqrt is monotonic, so the smallest distance is the root of the smallest square.
    kernels::hexRow(b, width,
                    {f.hex[odd][0].data(), f.hex[odd][1].data(), f.hex[odd][2].data(), dySame2, dyBelow2, dyAbove2, c});
}

// The nearest centre of the pixel's own lattice row and its neighbours to
// the left and right, per column, for even rows (offX = 0) and odd rows
// (offX = c).
void prepareHexagonal(Field& f) {
    const double c = f.size;
    const double hexW = 2 * c;
    for (int odd = 0; odd < 2; ++odd) {
        const double offX = odd ? c : 0;
        for (auto& v : f.hex[odd]) v.resize(static_cast<size_t>(f.width));
        for (int x = 0; x < f.width; ++x) {
            const double hexX = roundHalfUp((x - offX) / hexW) * hexW + offX;
            const double dx = x - hexX, dxRight = x - (hexX + c), dxLeft = x - (hexX - c);
            f.hex[odd][0][x] = dx * dx;
            f.hex[odd][1][x] = dxRight * dxRight;
            f.hex[odd][2][x] = dxLeft * dxLeft;
        }
    }
}

// abs(u) / c with u = ((x + offX) mod 2c) − c comes from the periodic
// sequence at phase offX.
void brick(const Field& f, int y, int width, double* b) {
    const int c = f.size;
    const int offX = ((y / c) & 1) ? c : 0;
    const double v = (y % c) - c / 2.0;
    const double dv = std::abs(v) / (c / 2.0);
    if (f.periodic.empty()) {  // a period too long to lay out
        for (int x = 0; x < width; ++x) {
            const int u = ((x + offX) % (2 * c)) - c;
            b[x] = std::min(1.0, std::max(std::abs(u) / static_cast<double>(c), dv));
        }
        return;
    }
    const double* du = f.periodic.data() + offX;
    for (int x = 0; x < width; ++x) b[x] = std::min(1.0, std::max(du[x], dv));
}

void waveSine(const Field& f, int y, int width, double* b) {
    const double freq = f.lineScale * kWaveFrequencyPerScale;
    for (int x = 0; x < width; ++x) b[x] = std::sin(y * freq + x * kWaveHorizontalFrequency) * 0.5 + 0.5;
}

enum class SizeKey { None, LineSpacing, Spacing, CellSize };

struct Member {
    const char* id;
    const char* name;
    const char* description;
    PatternKind kind;
    SizeKey sizeKey;
    bool readsLineScale;
    FillFn fill;
    GpuVersion gpu;  // every member has a GPU pass
};

// In registry order; indexed by PatternKind.
constexpr Member kMembers[] = {
    {"checkerboard", "Checkerboard", "Simple 2x2 checkerboard pattern dithering.", PatternKind::Checkerboard,
     SizeKey::None, false, checkerboard, gpuPass("pattern-checkerboard")},
    {"horizontal-lines", "Horizontal Lines", "Dithering with horizontal line patterns of varying density.",
     PatternKind::HorizontalLines, SizeKey::LineSpacing, false, horizontalLines, gpuPass("pattern-hlines")},
    {"vertical-lines", "Vertical Lines", "Dithering with vertical line patterns.", PatternKind::VerticalLines,
     SizeKey::LineSpacing, false, verticalLines, gpuPass("pattern-vlines")},
    {"crosshatch", "Crosshatch", "Cross-hatching pattern. Combines horizontal and vertical lines.",
     PatternKind::Crosshatch, SizeKey::LineSpacing, false, crosshatch, gpuPass("pattern-crosshatch")},
    {"diagonal-lines", "Diagonal Lines", "Dithering with 45-degree diagonal lines.", PatternKind::DiagonalLines,
     SizeKey::LineSpacing, false, diagonalLines, gpuPass("pattern-diagonal")},
    {"spiral", "Spiral", "Dithering following a spiral pattern from center.", PatternKind::Spiral, SizeKey::Spacing,
     false, spiral, gpuPass("pattern-spiral")},
    {"hexagonal", "Hexagonal", "Hexagonal grid tiling dither. Distance from hex cell center as threshold.",
     PatternKind::Hexagonal, SizeKey::CellSize, false, hexagonal, gpuPass("pattern-hex")},
    {"brick", "Brick", "Offset rectangular brick grid pattern dithering.", PatternKind::Brick, SizeKey::CellSize,
     false, brick, gpuPass("pattern-brick")},
    {"wave-sine", "Wave Sine", "Sine wave threshold pattern. Creates undulating wave dithering.",
     PatternKind::WaveSine, SizeKey::None, true, waveSine, gpuPass("pattern-wave")},
};

constexpr bool membersFollowKindOrder() {
    for (size_t i = 0; i < std::size(kMembers); ++i)
        if (static_cast<size_t>(kMembers[i].kind) != i) return false;
    return true;
}
static_assert(membersFollowKindOrder(), "kMembers is indexed by PatternKind");

// Periods up to this long are laid out as tables; longer ones (far beyond
// any setting of the panel) are computed per pixel.
constexpr int kMaxTablePeriod = 1 << 12;

void prepareTables(Field& f, PatternKind kind) {
    const size_t width = static_cast<size_t>(std::max(f.width, 0));
    const bool layOut = f.size <= kMaxTablePeriod;
    switch (kind) {
        case PatternKind::Checkerboard:
            f.periodic.resize(width + 1);
            for (size_t i = 0; i < f.periodic.size(); ++i) f.periodic[i] = (i & 1) ? kCheckerOdd : kCheckerEven;
            break;
        case PatternKind::VerticalLines: f.columns = triSequence(f.size, width); break;
        case PatternKind::Crosshatch:
            f.columns = triSequence(f.size, width);
            if (layOut) f.periodic = triSequence(f.size, width + f.size);
            break;
        case PatternKind::DiagonalLines:
            if (layOut) f.periodic = triSequence(f.size, width + f.size);
            break;
        case PatternKind::Brick:
            if (layOut) {
                const int c = f.size;
                f.periodic.resize(width + c);
                for (size_t i = 0; i < f.periodic.size(); ++i)
                    f.periodic[i] = std::abs(static_cast<int>(i % (2 * c)) - c) / static_cast<double>(c);
            }
            break;
        case PatternKind::Hexagonal: prepareHexagonal(f); break;
        case PatternKind::Spiral:
            f.columns.resize(width);
            for (size_t x = 0; x < width; ++x) f.columns[x] = static_cast<double>(x) - f.width / 2.0;
            break;
        default: break;
    }
}

template <FillFn fill>
Image run(const Image& image, const PaletteLookup& lookup, const Field& field, double spread) {
    return kernels::biasAndQuantise(image, lookup, [&](int y, int width, double* t) {
        fill(field, field.firstRow + y, width, t);
        kernels::centredOffsetsRow(t, width, spread);
    });
}

using RunFn = Image (*)(const Image&, const PaletteLookup&, const Field&, double);

constexpr RunFn kRunners[] = {run<checkerboard>, run<horizontalLines>, run<verticalLines>,
                              run<crosshatch>,   run<diagonalLines>,   run<spiral>,
                              run<hexagonal>,    run<brick>,           run<waveSine>};

template <PatternKind kind>
Image runMember(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    return patternDither(image, palette, kind, options);
}

constexpr AlgorithmFn kRegistered[] = {
    runMember<PatternKind::Checkerboard>,  runMember<PatternKind::HorizontalLines>,
    runMember<PatternKind::VerticalLines>, runMember<PatternKind::Crosshatch>,
    runMember<PatternKind::DiagonalLines>, runMember<PatternKind::Spiral>,
    runMember<PatternKind::Hexagonal>,     runMember<PatternKind::Brick>,
    runMember<PatternKind::WaveSine>,
};

}  // namespace

Image patternDither(const Image& image, const Palette& palette, PatternKind kind, const AlgorithmOptions& options) {
    const Member& m = kMembers[static_cast<int>(kind)];
    kernels::requireInput(m.id, image, palette);
    kernels::requireFinite(m.id, "spread", options.spread);
    Field field;
    field.size = 0;
    field.lineScale = options.lineScale;
    field.width = image.width;
    field.height = image.height;
    field.firstRow = options.firstRow;
    switch (m.sizeKey) {
        case SizeKey::None: break;
        case SizeKey::LineSpacing: field.size = options.lineSpacing; break;
        case SizeKey::Spacing: field.size = options.spacing; break;
        case SizeKey::CellSize: field.size = options.cellSize; break;
    }
    if (m.sizeKey != SizeKey::None) {
        const char* key = m.sizeKey == SizeKey::LineSpacing ? "lineSpacing"
                          : m.sizeKey == SizeKey::Spacing   ? "spacing"
                                                            : "cellSize";
        kernels::requirePeriod(m.id, key, field.size);
    }
    if (m.readsLineScale) kernels::requireFinite(m.id, "lineScale", options.lineScale);
    prepareTables(field, kind);
    const LookupRef lookup(options.paletteLookup, palette);
    return kRunners[static_cast<int>(kind)](image, *lookup, field, options.spread);
}

void registerPattern(AlgorithmRegistry& r) {
    for (size_t i = 0; i < std::size(kMembers); ++i) {
        const Member& m = kMembers[i];
        // The fields are placed by the absolute row, but the spiral turns
        // around the picture's centre: its height.
        r.add("pattern", {.id = m.id,
                          .name = m.name,
                          .description = m.description,
                          .fn = kRegistered[i],
                          .gpu = m.gpu,
                          .streaming = m.kind == PatternKind::Spiral ? StreamKind::Whole : StreamKind::Bands});
    }
}

}  // namespace halvex
