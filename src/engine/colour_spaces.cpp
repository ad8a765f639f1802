// Colour space conversions, CIEDE2000 and the perceptual matcher.
#include "engine/colour_spaces.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "common/parallel.h"
#include "engine/numeric.h"

namespace halvex {
namespace {

// IEC 61966-2-1: the linear segment below 0.04045 (encoded) / 0.0031308 (linear).
constexpr double kSrgbEncodedKnee = 0.04045;
constexpr double kSrgbLinearKnee = 0.0031308;
constexpr double kSrgbSlope = 12.92;
constexpr double kSrgbOffset = 0.055;
constexpr double kSrgbGamma = 2.4;

// CIELAB constants (CIE 15): epsilon = (6/29)^3, kappa = (29/3)^3.
constexpr double kLabEpsilon = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;
// D65 white of the sRGB matrix below (Lindbloom, "RGB/XYZ Matrices").
constexpr double kD65[3] = {0.95047, 1.0, 1.08883};

constexpr double kDegrees = 180.0 / std::numbers::pi;
constexpr double kRadians = std::numbers::pi / 180.0;
constexpr double kPow25To7 = 6103515625.0;  // 25^7
// cos and sin of the fixed angles in T: 30, 6 and 63 degrees.
const double kCos30 = std::cos(30 * kRadians), kSin30 = std::sin(30 * kRadians);
const double kCos6 = std::cos(6 * kRadians), kSin6 = std::sin(6 * kRadians);
const double kCos63 = std::cos(63 * kRadians), kSin63 = std::sin(63 * kRadians);

double encodedToLinear(double v) {
    return v <= kSrgbEncodedKnee ? v / kSrgbSlope : std::pow((v + kSrgbOffset) / (1 + kSrgbOffset), kSrgbGamma);
}

// x^7 by multiplication: pow() costs more than the rest of a term.
double pow7(double x) {
    const double x2 = x * x;
    return x2 * x2 * x2 * x;
}

double labF(double t) { return t > kLabEpsilon ? std::cbrt(t) : (kLabKappa * t + 16) / 116; }

const std::array<double, 256>& linearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = srgbToLinear(i / 255.0);
        return t;
    }();
    return table;
}

// A channel of the algorithm's values (0..255 scale) as linear light 0..1.
double valueToLinear(double v, bool linearValues) {
    if (linearValues) return v / 255;
    if (v >= 0 && v <= 255 && v == std::floor(v)) return linearTable()[static_cast<int>(v)];
    return srgbToLinear(v / 255);
}

}  // namespace

std::string_view colourMatchName(ColourMatch match) {
    switch (match) {
        case ColourMatch::Srgb: return "srgb";
        case ColourMatch::Oklab: return "oklab";
        case ColourMatch::Ciede2000: return "ciede2000";
    }
    return "srgb";
}

std::optional<ColourMatch> parseColourMatch(std::string_view name) {
    for (ColourMatch m : {ColourMatch::Srgb, ColourMatch::Oklab, ColourMatch::Ciede2000})
        if (colourMatchName(m) == name) return m;
    return std::nullopt;
}

double srgbToLinear(double v) { return v < 0 ? -encodedToLinear(-v) : encodedToLinear(v); }

double linearToSrgb(double v) {
    const double a = std::fabs(v);
    const double e = a <= kSrgbLinearKnee ? a * kSrgbSlope
                                          : (1 + kSrgbOffset) * std::pow(a, 1 / kSrgbGamma) - kSrgbOffset;
    return v < 0 ? -e : e;
}

Vec3 linearSrgbToOklab(double r, double g, double b) {
    // Ottosson's combined linear sRGB -> LMS matrix, then the cube root and
    // the LMS' -> Lab matrix.
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

Vec3 xyzToOklab(double x, double y, double z) {
    const double l = std::cbrt(0.8189330101 * x + 0.3618667424 * y - 0.1288597137 * z);
    const double m = std::cbrt(0.0329845436 * x + 0.9293118715 * y + 0.0361456387 * z);
    const double s = std::cbrt(0.0482003018 * x + 0.2643662691 * y + 0.6338517070 * z);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

Vec3 linearSrgbToLab(double r, double g, double b) {
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kD65[0]), fy = labF(y / kD65[1]), fz = labF(z / kD65[2]);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double ciede2000(const Vec3& lab1, const Vec3& lab2) {
    const double L1 = lab1[0], a1 = lab1[1], b1 = lab1[2];
    const double L2 = lab2[0], a2 = lab2[1], b2 = lab2[2];
    const double C1 = std::sqrt(a1 * a1 + b1 * b1), C2 = std::sqrt(a2 * a2 + b2 * b2);
    const double Cbar = (C1 + C2) / 2;
    const double Cbar7 = pow7(Cbar);
    const double G = 0.5 * (1 - std::sqrt(Cbar7 / (Cbar7 + kPow25To7)));
    const double a1p = (1 + G) * a1, a2p = (1 + G) * a2;
    const double C1p = std::sqrt(a1p * a1p + b1 * b1), C2p = std::sqrt(a2p * a2p + b2 * b2);
    auto hue = [](double b, double ap) {
        if (b == 0 && ap == 0) return 0.0;
        const double h = std::atan2(b, ap) * kDegrees;
        return h < 0 ? h + 360 : h;
    };
    const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);

    const double dLp = L2 - L1;
    const double dCp = C2p - C1p;
    const double CpProduct = C1p * C2p;
    double dhp = 0;
    if (CpProduct != 0) {
        dhp = h2p - h1p;
        if (dhp > 180) dhp -= 360;
        else if (dhp < -180) dhp += 360;
    }
    const double dHp = 2 * std::sqrt(CpProduct) * std::sin(dhp / 2 * kRadians);

    const double Lbarp = (L1 + L2) / 2;
    const double Cbarp = (C1p + C2p) / 2;
    double hbarp = h1p + h2p;
    if (CpProduct != 0) {
        if (std::fabs(h1p - h2p) <= 180) hbarp = (h1p + h2p) / 2;
        else if (h1p + h2p < 360) hbarp = (h1p + h2p + 360) / 2;
        else hbarp = (h1p + h2p - 360) / 2;
    }
    // The four cosines of T from one sine and cosine of the mean hue, by the
    // multiple-angle and sum formulas.
    const double hr = hbarp * kRadians;
    const double c1 = std::cos(hr), s1 = std::sin(hr);
    const double c2 = 2 * c1 * c1 - 1, s2 = 2 * s1 * c1;
    const double c3 = c2 * c1 - s2 * s1, s3 = s2 * c1 + c2 * s1;
    const double c4 = 2 * c2 * c2 - 1, s4 = 2 * s2 * c2;
    const double T = 1 - 0.17 * (c1 * kCos30 + s1 * kSin30) + 0.24 * c2 + 0.32 * (c3 * kCos6 - s3 * kSin6) -
                     0.20 * (c4 * kCos63 + s4 * kSin63);
    const double dTheta = 30 * std::exp(-((hbarp - 275) / 25) * ((hbarp - 275) / 25));
    const double Cbarp7 = pow7(Cbarp);
    const double Rc = 2 * std::sqrt(Cbarp7 / (Cbarp7 + kPow25To7));
    const double Lm50 = (Lbarp - 50) * (Lbarp - 50);
    const double Sl = 1 + 0.015 * Lm50 / std::sqrt(20 + Lm50);
    const double Sc = 1 + 0.045 * Cbarp;
    const double Sh = 1 + 0.015 * Cbarp * T;
    const double Rt = -std::sin(2 * dTheta * kRadians) * Rc;
    const double l = dLp / Sl, c = dCp / Sc, h = dHp / Sh;
    return std::sqrt(l * l + c * c + h * h + Rt * c * h);
}

ColourMatcher::ColourMatcher(const Palette& palette, MatchOptions options) : options_(options) {
    if (palette.empty()) throw std::invalid_argument("ColourMatcher: the palette is empty");
    inValues_.reserve(palette.size());
    inMatchSpace_.reserve(palette.size());
    for (const Color& c : palette) {
        const Vec3 v = options.linear ? Vec3{linearValueOf(c.r), linearValueOf(c.g), linearValueOf(c.b)}
                                      : Vec3{double(c.r), double(c.g), double(c.b)};
        inValues_.push_back(v);
        inMatchSpace_.push_back(toMatchSpace(v[0], v[1], v[2]));
        chroma_.push_back(std::sqrt(inMatchSpace_.back()[1] * inMatchSpace_.back()[1] +
                                    inMatchSpace_.back()[2] * inMatchSpace_.back()[2]));
    }
    if (options.match != ColourMatch::Ciede2000 && palette.size() > kMaxScanColours) {
        std::vector<int> order(palette.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        tree_.reserve(order.size());
        root_ = buildTree(order, 0, order.size(), 0);
    }
}

// Median split on x, y, z in turn; stable sorts keep equal components in
// palette order (the search's answer does not depend on it).
int ColourMatcher::buildTree(std::vector<int>& order, size_t begin, size_t end, int depth) {
    if (begin == end) return -1;
    const int axis = depth % 3;
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(begin), order.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](int a, int b) { return inMatchSpace_[a][axis] < inMatchSpace_[b][axis]; });
    const size_t mid = begin + (end - begin) / 2;
    const int node = static_cast<int>(tree_.size());
    tree_.push_back({order[mid], axis, -1, -1});
    const int left = buildTree(order, begin, mid, depth + 1);
    const int right = buildTree(order, mid + 1, end, depth + 1);
    tree_[node].left = left;
    tree_[node].right = right;
    return node;
}

// Visits the near side first and the far side only when its splitting plane
// is no farther than the best distance (equal included: a tie there may have
// the lower index). A colour beyond the plane is at least diff^2 away even as
// computed (rounding is monotonic), so the answer is the scan's, ties included.
void ColourMatcher::searchTree(int node, const double q[3], int& best, double& bestDist) const {
    while (node >= 0) {
        const TreeNode& n = tree_[node];
        const Vec3& c = inMatchSpace_[n.index];
        const double dx = q[0] - c[0], dy = q[1] - c[1], dz = q[2] - c[2];
        const double d = dx * dx + dy * dy + dz * dz;
        if (d < bestDist || (d == bestDist && n.index < best)) bestDist = d, best = n.index;
        const double diff = q[n.axis] - c[n.axis];
        const int nearChild = diff <= 0 ? n.left : n.right;
        const int farChild = diff <= 0 ? n.right : n.left;
        if (farChild >= 0 && diff * diff <= bestDist) {
            searchTree(nearChild, q, best, bestDist);
            if (diff * diff <= bestDist) searchTree(farChild, q, best, bestDist);
            return;
        }
        node = nearChild;
    }
}

Vec3 ColourMatcher::toMatchSpace(double r, double g, double b) const {
    if (options_.match == ColourMatch::Srgb) return {r, g, b};
    const double lr = valueToLinear(r, options_.linear), lg = valueToLinear(g, options_.linear),
                 lb = valueToLinear(b, options_.linear);
    return options_.match == ColourMatch::Oklab ? linearSrgbToOklab(lr, lg, lb) : linearSrgbToLab(lr, lg, lb);
}

int ColourMatcher::nearestInMatchSpace(double x, double y, double z) const {
    if (options_.match != ColourMatch::Ciede2000) {
        if (root_ < 0) return nearestByScan(x, y, z);
        const double q[3] = {x, y, z};
        int best = 0;
        double bestDist = std::numeric_limits<double>::infinity();
        searchTree(root_, q, best, bestDist);
        return best;
    }
    // CIEDE2000 is costly; most colours are ruled out by a lower bound.
    // dE00^2 = l^2 + c^2 + h^2 + RT c h with l = dL'/SL, c = dC'/SC,
    // h = dH'/SH and |RT| <= RC sin(60 deg) <= sqrt(3); over h the last three
    // terms are smallest at h = |RT| |c| / 2, giving c^2 (1 - RT^2 / 4) >=
    // c^2 / 4. So dE00^2 >= l^2 + c^2 / 4, which needs no trigonometry. A
    // colour whose bound exceeds the best so far (with a margin far above
    // rounding) cannot be nearer; the others are measured in full. Ties go to
    // the lower index whatever the order of visits, so the answer is the scan's.
    constexpr double kMargin = 1 + 1e-9;
    const Vec3 q{x, y, z};
    const int n = static_cast<int>(inMatchSpace_.size());
    // Start from the nearest colour in plain CIELAB distance: a tight first bound.
    int best = 0;
    double nearest76 = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) {
        const Vec3& c = inMatchSpace_[i];
        const double d = (c[0] - x) * (c[0] - x) + (c[1] - y) * (c[1] - y) + (c[2] - z) * (c[2] - z);
        if (d < nearest76) nearest76 = d, best = i;
    }
    double bestDist = ciede2000(q, inMatchSpace_[best]);
    const double queryChroma = std::sqrt(y * y + z * z);
    for (int i = 0; i < n; ++i) {
        if (i == best) continue;
        const Vec3& c = inMatchSpace_[i];
        const double limit = bestDist * kMargin;
        const double dL = c[0] - x, Lm = ((c[0] + x) / 2 - 50) * ((c[0] + x) / 2 - 50);
        const double l = dL / (1 + 0.015 * Lm / std::sqrt(20 + Lm));
        if (l * l > limit * limit) continue;
        const double Cbar7 = pow7((queryChroma + chroma_[i]) / 2);
        const double G1 = 1 + 0.5 * (1 - std::sqrt(Cbar7 / (Cbar7 + kPow25To7)));
        const double C1 = std::sqrt(G1 * y * G1 * y + z * z), C2 = std::sqrt(G1 * c[1] * G1 * c[1] + c[2] * c[2]);
        const double cc = (C2 - C1) / (1 + 0.045 * ((C1 + C2) / 2));
        if (l * l + cc * cc / 4 > limit * limit) continue;
        const double d = ciede2000(q, c);
        if (d < bestDist || (d == bestDist && i < best)) bestDist = d, best = i;
    }
    return best;
}

int ColourMatcher::nearestByScan(double x, double y, double z) const {
    int best = 0;
    double bestDist = std::numeric_limits<double>::infinity();
    const int n = static_cast<int>(inMatchSpace_.size());
    if (options_.match == ColourMatch::Ciede2000) {
        const Vec3 q{x, y, z};
        for (int i = 0; i < n; ++i) {
            const double d = ciede2000(q, inMatchSpace_[i]);
            if (d < bestDist) bestDist = d, best = i;
        }
        return best;
    }
    for (int i = 0; i < n; ++i) {
        const Vec3& c = inMatchSpace_[i];
        const double dx = x - c[0], dy = y - c[1], dz = z - c[2];
        const double d = dx * dx + dy * dy + dz * dz;
        if (d < bestDist) bestDist = d, best = i;
    }
    return best;
}

double linearValueOf(uint8_t srgb) { return linearTable()[srgb] * 255; }

Image toLinearLight(const Image& image) {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = store8(linearValueOf(static_cast<uint8_t>(i)));
    Image out = image;
    parallelRows(out.height, 64, [&](int y0, int y1) {
        uint8_t* p = out.pixel(0, y0);
        uint8_t* end = p + static_cast<size_t>(y1 - y0) * out.width * 4;
        for (; p != end; p += 4) p[0] = table[p[0]], p[1] = table[p[1]], p[2] = table[p[2]];
    });
    return out;
}

}  // namespace halvex
