// Colour spaces and colour differences for perceptual matching: the sRGB
// transfer curve, OkLab, CIELAB (D65) and CIEDE2000, and the matcher that
// finds a palette's nearest colour by one of those measures.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/image.h"

namespace halvex {

// How a query colour is compared with the palette's colours.
enum class ColourMatch {
    Srgb,       // squared Euclidean distance of the channel values (the default)
    Oklab,      // Euclidean distance in OkLab
    Ciede2000,  // the CIEDE2000 colour difference of CIELAB (D65) colours
};

// "srgb", "oklab", "ciede2000".
std::string_view colourMatchName(ColourMatch match);
// The mode named by colourMatchName, or none.
std::optional<ColourMatch> parseColourMatch(std::string_view name);

// The matching options of one request. With both at their defaults matching
// is exactly the plain sRGB matching.
struct MatchOptions {
    ColourMatch match = ColourMatch::Srgb;
    bool linear = false;  // the algorithm's values are linear light (0..255), not sRGB
    bool isDefault() const { return match == ColourMatch::Srgb && !linear; }
    bool operator==(const MatchOptions&) const = default;
};

using Vec3 = std::array<double, 3>;

// The sRGB transfer curve (IEC 61966-2-1) on 0..1, extended as an odd
// function beyond: encoded -> linear and linear -> encoded.
double srgbToLinear(double v);
double linearToSrgb(double v);

// OkLab (Ottosson 2020) of linear sRGB (0..1 per channel), and of CIE XYZ
// relative to D65 (Y of white 1).
Vec3 linearSrgbToOklab(double r, double g, double b);
Vec3 xyzToOklab(double x, double y, double z);

// CIELAB (L 0..100) of linear sRGB (0..1), white point D65.
Vec3 linearSrgbToLab(double r, double g, double b);

// The CIEDE2000 colour difference (Sharma, Wu and Dalal 2005), with
// kL = kC = kH = 1.
double ciede2000(const Vec3& lab1, const Vec3& lab2);

// The nearest palette colour by a MatchOptions that is not the default.
// Queries are colours in the algorithm's values: sRGB 0..255, or linear
// light 0..255 when `linear` is set; they may be fractional or out of range.
// The "match space" is where distances are measured: the query's own values
// for ColourMatch::Srgb, OkLab or CIELAB otherwise. Ties go to the lowest
// palette index. Immutable after construction, so threads share it.
class ColourMatcher {
public:
    // Throws std::invalid_argument for an empty palette.
    ColourMatcher(const Palette& palette, MatchOptions options);

    MatchOptions options() const { return options_; }

    // A query in the algorithm's values, converted to the match space.
    Vec3 toMatchSpace(double r, double g, double b) const;
    // Index of the nearest palette colour to a query in the match space.
    int nearestInMatchSpace(double x, double y, double z) const;
    // The same answer by measuring every palette colour (the reference the
    // faster searches above are checked against).
    int nearestByScan(double x, double y, double z) const;
    // Index of the nearest palette colour to a query in the algorithm's values.
    int nearest(double r, double g, double b) const {
        const Vec3 q = toMatchSpace(r, g, b);
        return nearestInMatchSpace(q[0], q[1], q[2]);
    }

    // Error diffusion keeps its error in the match space, except in linear
    // light with a perceptual measure: light adds up linearly, so the error is
    // then kept in linear values and only the comparison is perceptual.
    bool diffusesInMatchSpace() const { return !(options_.linear && options_.match != ColourMatch::Srgb); }

    // The palette's colours in the match space, and in the algorithm's values.
    const std::vector<Vec3>& paletteInMatchSpace() const { return inMatchSpace_; }
    const std::vector<Vec3>& paletteInValues() const { return inValues_; }

    // Palettes up to this size are scanned; larger ones searched in a k-d
    // tree over their match-space coordinates (Euclidean measures only).
    static constexpr size_t kMaxScanColours = 32;

private:
    struct TreeNode {
        int index;  // palette index
        int axis;
        int left, right;
    };
    int buildTree(std::vector<int>& order, size_t begin, size_t end, int depth);
    void searchTree(int node, const double q[3], int& best, double& bestDist) const;

    MatchOptions options_;
    std::vector<Vec3> inValues_;
    std::vector<Vec3> inMatchSpace_;
    std::vector<double> chroma_;  // sqrt(a^2 + b^2) of each colour in the match space
    std::vector<TreeNode> tree_;
    int root_ = -1;
};

// An sRGB 8-bit channel as linear light 0..255 (not rounded).
double linearValueOf(uint8_t srgb);

// A copy of the picture with R, G and B turned from sRGB into linear light,
// each stored in 8 bits (clamped, rounded half to even); alpha unchanged.
Image toLinearLight(const Image& image);

}  // namespace halvex
