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
//
// Answers are those of the linear scan (up to four colours) or of the tree
// search (five or more), ties included. For tree palettes of up to
// kMaxGridPalette colours a grid over query space in front of the tree keeps,
// per cell, only the colours that can be nearest somewhere in the cell; a
// query whose nearest candidate is unique gets it at once (a unique nearest
// colour is what the tree finds too), and a tie goes to the tree search, which
// alone knows which of the tied colours it visits first.
class PaletteLookup {
public:
    // Throws std::invalid_argument for an empty palette.
    explicit PaletteLookup(Palette palette);

    Color operator()(double r, double g, double b) const { return palette_[nearestIndex(r, g, b)]; }
    Color operator()(const ColorQuery& q) const { return palette_[nearestIndex(q.r, q.g, q.b)]; }

    // Index into palette() of the answer.
    int nearestIndex(double r, double g, double b) const {
        if (!useTree_) return linearNearest(r, g, b);
        return grid_.empty() ? treeNearest(r, g, b) : gridNearest(r, g, b);
    }

    // The linear scan unrolled for a palette known to hold at most MaxN (<= 4)
    // colours; for callers that pick their matcher once per image.
    template <int MaxN>
    int linearNearestSmall(double r, double g, double b) const {
        static_assert(MaxN >= 1 && MaxN <= 4);
        int best = 0;
        double bestDist = std::numeric_limits<double>::infinity();
        for (int i = 0; i < MaxN; ++i) {
            if (i >= count_) break;
            const double dr = r - small_[i][0], dg = g - small_[i][1], db = b - small_[i][2];
            const double d = dr * dr + dg * dg + db * db;
            if (d < bestDist) bestDist = d, best = i;
        }
        return best;
    }

    // The tree search alone, without the grid (the reference order for ties).
    int treeNearest(double r, double g, double b) const;

    const Palette& palette() const { return palette_; }
    size_t size() const { return palette_.size(); }
    bool usesTree() const { return useTree_; }
    bool usesGrid() const { return !grid_.empty(); }

    // Palettes above this size search the tree directly: their candidate lists
    // grow long and the grid costs more to build than it saves.
    static constexpr size_t kMaxGridPalette = 64;

private:
    int linearNearest(double r, double g, double b) const {
        int best = 0;
        double bestDist = std::numeric_limits<double>::infinity();
        for (int i = 0; i < count_; ++i) {
            const double dr = r - small_[i][0], dg = g - small_[i][1], db = b - small_[i][2];
            const double d = dr * dr + dg * dg + db * db;
            if (d < bestDist) bestDist = d, best = i;
        }
        return best;
    }

    int gridNearest(double r, double g, double b) const {
        // NaN and queries outside the grid fail these tests and go to the tree.
        const double fr = (r - kGridLow) * kInvCell, fg = (g - kGridLow) * kInvCell, fb = (b - kGridLow) * kInvCell;
        if (!(fr >= 0 && fr < kGridCells && fg >= 0 && fg < kGridCells && fb >= 0 && fb < kGridCells))
            return treeNearest(r, g, b);
        const int cell = (static_cast<int>(fr) * kGridCells + static_cast<int>(fg)) * kGridCells + static_cast<int>(fb);
        const Candidate* c = candidates_.data() + grid_[cell];
        const Candidate* end = candidates_.data() + grid_[cell + 1];
        int best = c->index;
        double bestDist = std::numeric_limits<double>::infinity();
        bool tie = false;
        for (; c != end; ++c) {
            const double dr = r - c->c[0], dg = g - c->c[1], db = b - c->c[2];
            const double d = dr * dr + dg * dg + db * db;
            if (d < bestDist) {
                bestDist = d, best = c->index, tie = false;
            } else if (d == bestDist) {
                tie = true;
            }
        }
        return tie ? treeNearest(r, g, b) : best;
    }

    void buildGrid();

    // Grid over [kGridLow, kGridLow + kGridCells × kCellSide) on each axis:
    // covers 0..255 with room for the overshoot of error diffusion.
    static constexpr double kGridLow = -128;
    static constexpr int kGridCells = 16;
    static constexpr double kCellSide = 32;
    static constexpr double kInvCell = 1.0 / kCellSide;  // a power of two: exact

    struct Candidate {
        double c[3];
        int index;
    };

    Palette palette_;
    bool useTree_ = false;
    int count_ = 0;
    double small_[4][3] = {};  // the colours of a linear-scan palette
    std::vector<KdNode> nodes_;
    int root_ = -1;
    std::vector<int> grid_;  // kGridCells³ + 1 offsets into candidates_
    std::vector<Candidate> candidates_;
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
