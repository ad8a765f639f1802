// Nearest-colour matching against a palette: linear scan for up to four
// colours, a k-d tree with a fixed tie order above that.
#pragma once

#include <limits>
#include <memory>
#include <vector>

#include "engine/image.h"

namespace halvex {

// Squared Euclidean distance, unweighted, in 64-bit floating point.
inline double colorDistanceSq(const ColorQuery& a, const ColorQuery& b) {
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// k-d tree node as the tree search sees it; children are indices into the
// flat node array, -1 for none.
struct KdNode {
    double c[3];
    int axis;
    int left;
    int right;
    int paletteIndex;
};

// Builds the tree over the palette (stable sorts per level, median at
// floor(count / 2)). Returns the root index, -1 for an empty palette.
int buildKdTree(const Palette& palette, std::vector<KdNode>& nodes);

// Tree search from `node` with the best so far; ties go to the node visited first
// (node, near side, far side).
void kdTreeNearest(const std::vector<KdNode>& nodes, int node, const double q[3], int& best, double& bestDist);

// The matcher built once per request. Callable: returns the palette colour
// (not its index) nearest to the query. Immutable after construction, so it
// can be shared by threads.
class PaletteLookup {
public:
    // Throws std::invalid_argument for an empty palette.
    explicit PaletteLookup(Palette palette);

    Color operator()(double r, double g, double b) const { return palette_[nearestIndex(r, g, b)]; }
    Color operator()(const ColorQuery& q) const { return palette_[nearestIndex(q.r, q.g, q.b)]; }

    // Index into palette() of the answer.
    int nearestIndex(double r, double g, double b) const {
        return useTree_ ? treeNearest(r, g, b) : linearNearest(r, g, b);
    }

    const Palette& palette() const { return palette_; }
    size_t size() const { return palette_.size(); }

private:
    int linearNearest(double r, double g, double b) const;
    int treeNearest(double r, double g, double b) const;

    Palette palette_;
    bool useTree_ = false;
    std::vector<KdNode> nodes_;
    int root_ = -1;
};

inline PaletteLookup createPaletteLookup(const Palette& palette) { return PaletteLookup(palette); }

// The lookup an algorithm should use: the one handed down, or its own.
class LookupRef {
public:
    LookupRef(const PaletteLookup* given, const Palette& palette) {
        if (given) {
            ptr_ = given;
        } else {
            own_ = std::make_unique<PaletteLookup>(palette);
            ptr_ = own_.get();
        }
    }
    const PaletteLookup& operator*() const { return *ptr_; }
    const PaletteLookup* operator->() const { return ptr_; }

private:
    std::unique_ptr<PaletteLookup> own_;
    const PaletteLookup* ptr_ = nullptr;
};

}  // namespace halvex
