// GLSL ES 3.00 text of the GPU passes. Every formula is written out in the
// order of the processor model (explicit mod, fract, mix and sums) so that a
// driver evaluating IEEE single precision gives the same bits; only sin, cos
// and atan depend on the driver's approximations.
#include "gpu/gpu_shaders.h"

#include <cmath>
#include <numbers>

#include "engine/numeric.h"
#include "engine/ordered.h"
#include "engine/registry.h"

namespace halvex {
namespace {

// Defaults of the pass parameters when an option is missing or 0.
constexpr double kDefaultSpread = 1;
constexpr double kDefaultLineScale = 1;
constexpr double kDefaultThreshold = 0.5;
constexpr double kDefaultCellSize = 8;
constexpr double kDefaultLineSpacing = 4;
constexpr double kDefaultSpacing = 8;
// Given in degrees; gpuPassParams turns it into radians, so u_angle for the halftone passes is 45
// × π / 180 ≈ 0.7854.
constexpr double kHalftoneAngleDegrees = 45;
// Read only by the noise-white row; every other row keeps seed 0, so its u_seed is 0.
constexpr double kWhiteNoiseSeed = 12345;
constexpr double kSpiralTightness = 1;
// With 4 levels, threshold-multi rounds each channel to a step of 1/3; a channel of 0.5 becomes
// floor(1.5 + 0.5) / 3 = 2/3.
constexpr double kMultiLevels = 4;

// An absent option and an explicit 0 both give the fallback, so a spread of 0 yields 1; negative
// values pass through unchanged.
double orDefault(const std::optional<double>& value, double fallback) {
    return value && *value != 0 ? *value : fallback;
}

// Shared by every fragment shader: inputs, exact 8-bit reads, the written-out
// helpers and the nearest palette colour P.
constexpr std::string_view kPrelude = R"(#version 300 es
precision highp float;
precision highp int;
precision highp usampler2D;
precision highp sampler2D;
uniform usampler2D u_source;
uniform usampler2D u_palette;
uniform int u_paletteSize;
uniform vec2 u_resolution;
uniform float u_spread;
uniform float u_lineScale;
uniform float u_threshold;
uniform float u_cellSize;
uniform float u_angle;
uniform float u_seed;
uniform float u_spacing;
uniform float u_tightness;
uniform float u_levels;
in vec2 v_texCoord;
out vec4 fragColor;

float hmod(float a, float b) { return a - b * floor(a / b); }
vec2 hmod(vec2 a, vec2 b) { return a - b * floor(a / b); }
float hfract(float a) { return a - floor(a); }
float hlength(vec2 v) { return sqrt(v.x * v.x + v.y * v.y); }
float hmix(float p, float q, float w) { return p * (1.0 - w) + q * w; }
// atan(y, x) is undefined at (0, 0) in GLSL; 0 there, as in C.
float hatan(float y, float x) { return x == 0.0 && y == 0.0 ? 0.0 : atan(y, x); }
float lum(vec3 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// Source pixel (R, G, B) / 255 at this fragment; row 0 of the texture is the
// picture's top row and is drawn into framebuffer row 0.
vec3 sourceColor() {
    uvec4 t = texelFetch(u_source, ivec2(gl_FragCoord.xy), 0);
    return vec3(float(t.r) / 255.0, float(t.g) / 255.0, float(t.b) / 255.0);
}

vec3 paletteColor(int i) {
    uvec4 t = texelFetch(u_palette, ivec2(i, 0), 0);
    return vec3(float(t.r) / 255.0, float(t.g) / 255.0, float(t.b) / 255.0);
}

// Nearest of the first 256 palette colours by squared distance; the lower
// index wins a tie; black without candidates.
vec3 nearestColor(vec3 v) {
    int n = min(u_paletteSize, 256);
    vec3 best = vec3(0.0);
    float bestDist = 0.0;
    for (int i = 0; i < 256; ++i) {
        if (i >= n) break;
        vec3 p = paletteColor(i);
        float dr = v.r - p.r;
        float dg = v.g - p.g;
        float db = v.b - p.b;
        float dist = dr * dr + dg * dg + db * db;
        if (i == 0 || dist < bestDist) {
            bestDist = dist;
            best = p;
        }
    }
    return best;
}

void writeOffset(vec3 c, float t) {
    fragColor = vec4(nearestColor(clamp(c + vec3(t), 0.0, 1.0)), 1.0);
}
)";

// `order` is the power of two of the matrix side: order 1 gives a 2×2 matrix, order 3 an 8×8 one.
std::string bayerShader(int order) {
    const int n = 1 << order;
    const std::vector<int> m = generateBayerMatrix(order);
    std::string values;
    // The matrix becomes a comma-joined GLSL array literal; it must hold exactly n·n values, or
    // the int[n·n] constructor will not compile.
    for (size_t i = 0; i < m.size(); ++i) values += (i ? "," : "") + std::to_string(m[i]);
    const std::string size = std::to_string(n * n);
    // The matrix is indexed by the integer pixel modulo kN. For n = 2 the offset runs from ((0 +
    // 0.5) / 4 − 0.5)·spread = −0.375·spread up to +0.375·spread, centred on zero.
    return "const int kMatrix[" + size + "] = int[" + size + "](" + values + ");\nconst int kN = " +
           std::to_string(n) + R"(;
void main() {
    vec3 c = sourceColor();
    ivec2 p = ivec2(gl_FragCoord.xy);
    int m = kMatrix[(p.y % kN) * kN + (p.x % kN)];
    float t = ((float(m) + 0.5) / float(kN * kN) - 0.5) * u_spread;
    writeOffset(c, t);
}
)";
}

// Two-tone halftones: `shape` computes d from the rotated cell offsets qx, qy
// (and px, py, C for the unrotated cross).
std::string halftoneShader(std::string_view shape) {
    // Rotates the pixel centre by u_angle, so qx and qy lie in [−C/2, C/2) around the cell centre,
    // and the shape d is 1 at half a cell. A pixel is dark where d ≤ 1 − luminance. With C = 8 and
    // mid-grey (r = 0.5), the dot covers a radius of 2 pixels. Dark and light are the palette
    // colours nearest black and white.
    return std::string(R"(void main() {
    vec3 c = sourceColor();
    float px = gl_FragCoord.x;
    float py = gl_FragCoord.y;
    float C = u_cellSize;
    float ca = cos(u_angle);
    float sa = sin(u_angle);
    float rx = px * ca - py * sa;
    float ry = px * sa + py * ca;
    float qx = hmod(rx, C) - C / 2.0;
    float qy = hmod(ry, C) - C / 2.0;
    float d = )") + std::string(shape) + R"(;
    float r = 1.0 - lum(c);
    vec3 dark = nearestColor(vec3(0.0));
    vec3 light = nearestColor(vec3(1.0));
    fragColor = vec4(d <= r ? dark : light, 1.0);
}
)";
}

// Offset passes whose body ends by setting float t.
std::string offsetShader(std::string_view body) {
    // px and py are pixel centres (x.5 values in GL). The body must assign t, which writeOffset
    // adds to all three channels before clamping and the palette match.
    return std::string(R"(void main() {
    vec3 c = sourceColor();
    float px = gl_FragCoord.x;
    float py = gl_FragCoord.y;
    float s = u_spread;
    float S = u_spacing;
    float t;
)") + std::string(body) + R"(
    writeOffset(c, t);
}
)";
}

// Builds a triangle wave in [0, 1]: 1 where the coordinate is a multiple of S, 0 halfway between.
// With S = 4, x = 0 gives 1, x = 2 gives 0 and x = 3 gives 0.5.
std::string lineBias(std::string_view coordinate) {
    return "abs(hmod(" + std::string(coordinate) + ", S) / S * 2.0 - 1.0)";
}

// cornerHash maps a lattice point to [−1, 1). corner combines the two hashes of a point, the
// second taken half a unit away, weighted by the offset f. fade is the quintic 6f⁵ − 15f⁴ + 10f³,
// with zero slope at 0 and 1.
constexpr std::string_view kPerlinHelpers = R"(
float cornerHash(vec2 k) {
    float a = hfract(k.x * 443.897);
    float b = hfract(k.y * 441.423);
    float e = hfract(k.x * 437.195);
    float q = a * (b + 19.19) + b * (e + 19.19) + e * (a + 19.19);
    a = a + q;
    b = b + q;
    e = e + q;
    return hfract((a + b) * e) * 2.0 - 1.0;
}
float corner(vec2 k, vec2 f) { return f.x * cornerHash(k) + f.y * cornerHash(k + vec2(0.5, 0.5)); }
float fade(float f) { return f * f * f * (f * (6.0 * f - 15.0) + 10.0); }
)";

// Where a pass takes u_spacing from.
enum class Spacing {
    None,
    // Selects option lineSpacing, with a default of 4.
    Line,     // option lineSpacing (line, crosshatch and diagonal passes)
    // Selects option spacing, with a default of 8.
    Pattern,  // option spacing
};

// One fragment program: its id, its text after the prelude and, for the
// passes, the parameters beyond the shared ones. Adding a pass is one row here
// plus its shader text; the registry entry of its algorithm names the id.
struct ShaderRow {
    std::string_view id;
    std::string (*body)();
    // When set, gpuPassParams fills cellSize and angle; other rows leave them at their
    // GpuPassParams defaults.
    bool halftoneScreen = false;  // u_cellSize from cellSize, u_angle 45°
    Spacing spacing = Spacing::None;
    // seed, tightness and levels are copied into the uniforms as they stand, with 0 for rows that
    // name none.
    double seed = 0;
    double tightness = 0;
    double levels = 0;
};

// (h − 0.5)·2·s·0.5 equals (h − 0.5)·s, so with h in [0, 1) the offset lies in [−s/2, s/2).
std::string noiseRandomBody() {
    return offsetShader(R"(    float a = hfract(px * 443.8975);
    float b = hfract(py * 397.2973);
    float k = a * (b + 19.19) + b * (a + 19.19);
    a = a + k;
    b = b + k;
    float h = hfract(a * b);
    t = (h - 0.5) * 2.0 * s * 0.5;)");
}

// u_seed shifts both coordinates before hashing, so a different seed gives a different field with
// the same formula.
std::string noiseWhiteBody() {
    return offsetShader(R"(    float a = hfract((px + u_seed) * 443.897);
    float b = hfract((py + u_seed) * 441.423);
    float e = hfract((px + u_seed) * 437.195);
    float k = a * (b + 19.19) + b * (e + 19.19) + e * (a + 19.19);
    a = a + k;
    b = b + k;
    e = e + k;
    float h = hfract((a + b) * e);
    t = (h - 0.5) * s;)");
}

// freq is lineScale × 0.05, so at the default lineScale of 1 one lattice cell spans 20 pixels. The
// bilinear mix of the four corners is eased by fade and shifted by 0.5 around 0.5 before it
// becomes t.
std::string noisePerlinBody() {
    return std::string(kPerlinHelpers) + offsetShader(R"(    float freq = u_lineScale * 0.05;
    vec2 q = vec2(px * freq, py * freq);
    vec2 i = floor(q);
    vec2 f = q - i;
    float ux = fade(f.x);
    float uy = fade(f.y);
    float A = corner(i, f);
    float B = corner(i + vec2(1.0, 0.0), f - vec2(1.0, 0.0));
    float Cc = corner(i + vec2(0.0, 1.0), f - vec2(0.0, 1.0));
    float D = corner(i + vec2(1.0, 1.0), f - vec2(1.0, 1.0));
    float value = hmix(hmix(A, B, ux), hmix(Cc, D, ux), uy);
    float n = value * 0.5 + 0.5;
    t = (n - 0.5) * s;)");
}

// Takes the minimum of four line waves: horizontal, vertical and both diagonals. Adding 100·S, a
// whole multiple of the period, leaves the phase of the px − py wave unchanged.
std::string patternCrosshatchBody() {
    return offsetShader("    float bias = min(min(min(" + lineBias("py") + ", " + lineBias("px") + "), " +
                        lineBias("px + py") + "), " + lineBias("px - py + 100.0 * S") +
                        ");\n    t = (bias - 0.5) * s;");
}

// The angle fraction a in [0, 1] adds up to S·tightness to the radius before wrapping, so each
// turn moves the stripe by one spacing. With S = 8, r = 10 and a = 0.5, v = hmod(14, 8) = 6, the
// bias is 0.5 and t is 0.
std::string patternSpiralBody() {
    return offsetShader(R"(    float dx = px - u_resolution.x / 2.0;
    float dy = py - u_resolution.y / 2.0;
    float r = sqrt(dx * dx + dy * dy);
    float a = (hatan(dy, dx) + 3.14159265) / (2.0 * 3.14159265);
    float v = hmod(r + a * S * u_tightness, S);
    t = (abs(v / S * 2.0 - 1.0) - 0.5) * s;)");
}

// Overlays two rectangular lattices of period (1.5·S, 2h), the second shifted by (0.75·S, h), with
// h ≈ S·√3/2. The distance to the nearer centre, scaled by S/2 and clamped to 1, sets the bias.
// For S = 8 the period is (12, 13.856).
std::string patternHexBody() {
    return offsetShader(R"(    float h = 0.866 * S;
    vec2 period = vec2(1.5 * S, 2.0 * h);
    vec2 m = vec2(0.75 * S, h);
    vec2 p = vec2(px, py);
    vec2 A = hmod(p, period);
    vec2 B = hmod(p - vec2(0.75 * S, h), period);
    float dist = min(hlength(A - m), hlength(B - m)) / (0.5 * S);
    t = (clamp(dist, 0.0, 1.0) - 0.5) * s;)");
}

// Bricks are 2S wide and S tall, and every odd row shifts by half a brick (S). The bias is the
// larger of the two normalised distances from the brick centre: 0 in the middle and 1 on the
// mortar edge.
std::string patternBrickBody() {
    return offsetShader(R"(    float w = 2.0 * S;
    float row = floor(py / S);
    float shift = hmod(row, 2.0) * w * 0.5;
    vec2 cell = vec2(hmod(px + shift, w), hmod(py, S));
    float bias = clamp(max(abs(cell.x - w / 2.0) / (w / 2.0), abs(cell.y - S / 2.0) / (S / 2.0)), 0.0, 1.0);
    t = (bias - 0.5) * s;)");
}

// Rounds each channel to the nearest of u_levels evenly spaced values in [0, 1] before the palette
// match; u_levels comes only from the row, with a value of 4.
std::string thresholdMultiBody() {
    return R"(void main() {
    vec3 c = sourceColor();
    float stepSize = 1.0 / (u_levels - 1.0);
    vec3 q = vec3(floor(c.r / stepSize + 0.5) * stepSize, floor(c.g / stepSize + 0.5) * stepSize,
                  floor(c.b / stepSize + 0.5) * stepSize);
    fragColor = vec4(nearestColor(clamp(q, 0.0, 1.0)), 1.0);
}
)";
}

// One Gray-Scott step on the half-float state (R = U, G = V); neighbours
// outside the grid are the cell itself.
std::string rdStepBody() {
    // A Gray-Scott update with diffusion 0.16 for U and 0.08 for V, feed 0.035 and kill 0.065,
    // using a five-point Laplacian. Clamping the neighbour index repeats the edge cell. Both
    // results are clamped to [0, 1], so the half-float state stays bounded.
    return R"(uniform sampler2D u_state;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(u_state, 0) - ivec2(1);
    vec2 here = texelFetch(u_state, p, 0).rg;
    vec2 left = texelFetch(u_state, ivec2(max(p.x - 1, 0), p.y), 0).rg;
    vec2 right = texelFetch(u_state, ivec2(min(p.x + 1, last.x), p.y), 0).rg;
    vec2 up = texelFetch(u_state, ivec2(p.x, max(p.y - 1, 0)), 0).rg;
    vec2 down = texelFetch(u_state, ivec2(p.x, min(p.y + 1, last.y)), 0).rg;
    float u = here.r;
    float v = here.g;
    float lapU = left.r + right.r + up.r + down.r - 4.0 * u;
    float lapV = left.g + right.g + up.g + down.g - 4.0 * v;
    float uvv = u * v * v;
    float nu = clamp(u + 0.16 * lapU - uvv + 0.035 * (1.0 - u), 0.0, 1.0);
    float nv = clamp(v + 0.08 * lapV + uvv - (0.035 + 0.065) * v, 0.0, 1.0);
    fragColor = vec4(nu, nv, 0.0, 1.0);
}
)";
}

// Darkens the picture by the bilinearly sampled V and matches the palette.
std::string rdComposeBody() {
    // tc is the pixel centre divided by the picture size, so a state grid of a different size is
    // sampled by texture() over the same extent. V = 1 keeps 30% of the colour.
    return R"(uniform sampler2D u_state;
void main() {
    vec3 c = sourceColor();
    vec2 tc = vec2(gl_FragCoord.x / u_resolution.x, gl_FragCoord.y / u_resolution.y);
    float V = texture(u_state, tc).g;
    float k = 1.0 - V * 0.7;
    vec3 d = vec3(c.r * k, c.g * k, c.b * k);
    fragColor = vec4(nearestColor(clamp(d, 0.0, 1.0)), 1.0);
}
)";
}

// findShader scans this table in order, so an id should appear once. The two reaction-diffusion
// rows take their ids from kRdStepShader and kRdComposeShader. Rows without spacing leave
// p.spacing at its default.
constexpr ShaderRow kShaders[] = {
    {.id = "ordered-bayer2", .body = [] { return bayerShader(1); }},
    {.id = "ordered-bayer4", .body = [] { return bayerShader(2); }},
    {.id = "ordered-bayer8", .body = [] { return bayerShader(3); }},
    {.id = "halftone-dot",
     .body = [] { return halftoneShader("sqrt(qx * qx + qy * qy) / (C / 2.0)"); },
     .halftoneScreen = true},
    {.id = "halftone-line",
     .body = [] { return halftoneShader("abs(hmod(ry, C) - C / 2.0) / (C / 2.0)"); },
     .halftoneScreen = true},
    {.id = "halftone-diamond",
     .body = [] { return halftoneShader("(abs(qx) + abs(qy)) / (C / 2.0)"); },
     .halftoneScreen = true},
    {.id = "halftone-cross",
     .body = [] { return halftoneShader("min(abs(hmod(px, C) - C / 2.0), abs(hmod(py, C) - C / 2.0)) / (C / 2.0)"); },
     .halftoneScreen = true},
    {.id = "halftone-square",
     .body = [] { return halftoneShader("max(abs(qx), abs(qy)) / (C / 2.0)"); },
     .halftoneScreen = true},
    {.id = "halftone-star",
     .body = [] {
         // The factor 1 + 0.3·cos(6θ) stretches the radius into six lobes; hatan keeps the cell
         // centre, where qx = qy = 0, at an angle of 0.
         return halftoneShader("sqrt(qx * qx + qy * qy) / (C / 2.0) * (1.0 + 0.3 * cos(6.0 * hatan(qy, qx)))");
     },
     .halftoneScreen = true},
    {.id = "noise-random", .body = noiseRandomBody},
    {.id = "noise-white", .body = noiseWhiteBody, .seed = kWhiteNoiseSeed},
    {.id = "noise-ign",
     .body = [] {
         // The nested hfract of a linear mix of px and py gives n in [0, 1), and the offset in
         // [−s/2, s/2).
         return offsetShader(R"(    float n = hfract(52.9829189 * hfract(0.06711056 * px + 0.00583715 * py));
    t = (n - 0.5) * s;)");
     }},
    {.id = "noise-perlin", .body = noisePerlinBody},
    {.id = "pattern-checkerboard",
     .body = [] {
         // Uses integer pixel indices: an even x + y gets t = −0.25·s, an odd one +0.25·s.
         return offsetShader(R"(    ivec2 p = ivec2(gl_FragCoord.xy);
    float bias = (p.x + p.y) % 2 == 0 ? 0.25 : 0.75;
    t = (bias - 0.5) * s;)");
     }},
    {.id = "pattern-hlines",
     .body = [] { return offsetShader("    t = (" + lineBias("py") + " - 0.5) * s;"); },
     .spacing = Spacing::Line},
    {.id = "pattern-vlines",
     .body = [] { return offsetShader("    t = (" + lineBias("px") + " - 0.5) * s;"); },
     .spacing = Spacing::Line},
    {.id = "pattern-crosshatch", .body = patternCrosshatchBody, .spacing = Spacing::Line},
    {.id = "pattern-diagonal",
     .body = [] { return offsetShader("    t = (" + lineBias("px + py") + " - 0.5) * s;"); },
     .spacing = Spacing::Line},
    {.id = "pattern-spiral", .body = patternSpiralBody, .spacing = Spacing::Pattern, .tightness = kSpiralTightness},
    {.id = "pattern-hex", .body = patternHexBody, .spacing = Spacing::Pattern},
    {.id = "pattern-brick", .body = patternBrickBody, .spacing = Spacing::Pattern},
    // The wave pass has no spacing of its own; it takes the pattern spacing.
    {.id = "pattern-wave",
     .body = [] { return offsetShader("    t = (sin(py * 6.28318 / S + px * 0.1) * 0.5 + 0.5 - 0.5) * s;"); },
     .spacing = Spacing::Pattern},
    {.id = "threshold-simple",
     .body = [] {
         // Plain palette match of the source colour, with no offset and no uniforms beyond the
         // palette.
         return std::string(R"(void main() {
    fragColor = vec4(nearestColor(sourceColor()), 1.0);
}
)");
     }},
    {.id = "threshold-multi", .body = thresholdMultiBody, .levels = kMultiLevels},
    {.id = kRdStepShader, .body = rdStepBody},
    {.id = kRdComposeShader, .body = rdComposeBody},
};

// Linear scan over kShaders; gives nullptr for an unknown id.
const ShaderRow* findShader(std::string_view id) {
    for (const ShaderRow& row : kShaders)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace

// An empty view both for an algorithm the registry lacks and for one whose GPU kind is not a plain
// pass, such as reaction-diffusion.
std::string_view gpuShaderId(std::string_view category, std::string_view algorithm) {
    const AlgorithmRecord* record = algorithmRegistry().find(category, algorithm);
    return record && record->gpu.kind == GpuKind::Pass ? record->gpu.shaderId : std::string_view{};
}

// spread, lineScale and threshold are filled for any id, even an unknown one; the row fields are
// filled only when the id is in kShaders.
GpuPassParams gpuPassParams(std::string_view id, const GpuDitherOptions& o) {
    GpuPassParams p;
    p.spread = storeF32(orDefault(o.spread, kDefaultSpread));
    p.lineScale = storeF32(orDefault(o.lineScale, kDefaultLineScale));
    p.threshold = storeF32(orDefault(o.threshold, kDefaultThreshold));
    const ShaderRow* row = findShader(id);
    if (!row) return p;
    if (row->halftoneScreen) {
        p.cellSize = storeF32(orDefault(o.cellSize, kDefaultCellSize));
        p.angle = storeF32(kHalftoneAngleDegrees * std::numbers::pi / 180);
    }
    // Only one of these two branches can match, since a row has a single Spacing value.
    if (row->spacing == Spacing::Line) p.spacing = storeF32(orDefault(o.lineSpacing, kDefaultLineSpacing));
    if (row->spacing == Spacing::Pattern) p.spacing = storeF32(orDefault(o.spacing, kDefaultSpacing));
    p.seed = storeF32(row->seed);
    p.tightness = storeF32(row->tightness);
    p.levels = storeF32(row->levels);
    return p;
}

// The quad's positions in [0, 1]² become clip coordinates in [−1, 1]², and the unscaled position
// passes through as v_texCoord.
std::string_view gpuVertexShaderSource() {
    return R"(#version 300 es
layout(location = 0) in vec2 a_position;
out vec2 v_texCoord;
void main() {
    v_texCoord = a_position;
    gl_Position = vec4(a_position * 2.0 - 1.0, 0.0, 1.0);
}
)";
}

// The prelude carries the #version line, so it must come first. An unknown id gives an empty
// string rather than a prelude alone.
std::string gpuFragmentShaderSource(std::string_view shaderId) {
    const ShaderRow* row = findShader(shaderId);
    return row ? std::string(kPrelude) + row->body() : std::string();
}

}  // namespace halvex
