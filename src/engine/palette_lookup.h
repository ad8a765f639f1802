// Nearest-colour matching against a palette: linear scan for up to four
// colours, a k-d tree with a fixed tie order above that, the candidate grid
// in front of the tree and the memo in front of the whole lookup.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "engine/colour_memo.h"
#include "engine/colour_spaces.h"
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

// The grid in front of the tree search. Queries in [0, 256) on each axis
// fall in fine cubes of side 8; error diffusion's overshoot, in [-128, 384),
// in coarse cubes of side 32 around them. Each cube lists, in palette order,
// only the colours that can be nearest to some point of it: a colour is
// listed when its nearest approach to the closed cube is no farther than the
// smallest farthest-corner distance m over all colours. Any other colour is
// at least m + 1 away from every point of the cube (the bounds are
// integers), while some colour is within m, so it is never nearest, not even
// after the rounding of a 64-bit distance (relative error about 1e-15, far
// below the margin of 1). Whole-number queries compare exact integer
// distances. Immutable after construction, so threads share it.
class CandidateGrid {
public:
    static constexpr int kFineBits = 3;      // fine cubes of 8 ...
    static constexpr int kFineAxisBits = 5;  // ... 32 per axis over 0 .. 255
    static constexpr int kFineCells = 1 << (3 * kFineAxisBits);
    static constexpr int kLow = -128;          // coarse cubes cover [kLow, kLow + 512)
    static constexpr int kCoarseBits = 5;      // coarse cubes of 32 ...
    static constexpr int kCoarseAxisBits = 4;  // ... 16 per axis
    static constexpr int kCells = kFineCells + (1 << (3 * kCoarseAxisBits));
    static constexpr size_t kMaxColours = 256;

    CandidateGrid() = default;
    // Throws std::invalid_argument for no colours or more than kMaxColours.
    // Stays empty when the lists would not fit its offsets (palettes made
    // mostly of repeats of a few colours).
    explicit CandidateGrid(const Palette& palette);

    bool empty() const { return cells_.empty(); }

    // The cube of a query: a fine one (below kFineCells) inside [0, 256)³, a
    // coarse one elsewhere in the grid, -1 outside it (NaN included).
    static int cellOf(double r, double g, double b) {
        if (r >= 0 && r < kFineSpan && g >= 0 && g < kFineSpan && b >= 0 && b < kFineSpan)
            return fineCell(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
        // floor of the exactly scaled value: adding kLow first would round a
        // tiny negative value up onto the cube at 0.
        constexpr double kLowCubes = -kLow >> kCoarseBits;
        const double fr = std::floor(r * kInvCoarse) + kLowCubes, fg = std::floor(g * kInvCoarse) + kLowCubes,
                     fb = std::floor(b * kInvCoarse) + kLowCubes;
        if (!(fr >= 0 && fr < kCoarsePerAxis && fg >= 0 && fg < kCoarsePerAxis && fb >= 0 && fb < kCoarsePerAxis))
            return -1;
        return coarseCell(static_cast<int>(fr), static_cast<int>(fg), static_cast<int>(fb));
    }
    static int cellOf(int r, int g, int b) {
        const unsigned ur = static_cast<unsigned>(r), ug = static_cast<unsigned>(g), ub = static_cast<unsigned>(b);
        if ((ur | ug | ub) < kFineSpan) return fineCell(r, g, b);
        const unsigned cr = ur - kLow, cg = ug - kLow, cb = ub - kLow;
        if ((cr | cg | cb) >= kCoarsePerAxis << kCoarseBits) return -1;
        return coarseCell(static_cast<int>(cr >> kCoarseBits), static_cast<int>(cg >> kCoarseBits),
                          static_cast<int>(cb >> kCoarseBits));
    }

    // The palette index of the listed colour nearest to a query in `cell`,
    // or -1 when two listed colours are equally near (the caller's own order
    // decides ties). T is double, or int for whole-number queries.
    template <class T>
    [[gnu::always_inline]] int uniqueNearest(int cell, T r, T g, T b) const {
        const uint32_t entry = cells_[cell];
        if (entry & kSingle) return static_cast<int>(entry & ~kSingle);
        const uint8_t* it = candidates_.data() + (entry >> kCountBits);
        const uint8_t* end = it + (entry & kCountMask);
        int best = *it;
        T bestDist = distance(best, r, g, b);
        bool tie = false;
        for (++it; it != end; ++it) {
            const T d = distance(*it, r, g, b);
            tie = (d == bestDist) | (tie & (d > bestDist));  // no branch: dithered queries are unpredictable
            if (d < bestDist) bestDist = d, best = *it;
        }
        return tie ? -1 : best;
    }

    // Listed colours of a cell, in palette order (for tests).
    std::vector<int> candidates(int cell) const;

private:
    static constexpr unsigned kFineSpan = 1u << (kFineBits + kFineAxisBits);  // 256
    static constexpr int kCoarsePerAxis = 1 << kCoarseAxisBits;
    static constexpr double kInvCoarse = 1.0 / (1 << kCoarseBits);  // a power of two: exact
    // A cell's entry: kSingle | index when one colour is listed, else the
    // list's offset into candidates_ << kCountBits | its length.
    static constexpr uint32_t kSingle = 1u << 31;
    static constexpr int kCountBits = 9;  // lengths up to kMaxColours
    static constexpr uint32_t kCountMask = (1u << kCountBits) - 1;
    static constexpr size_t kMaxOffset = size_t{1} << (31 - kCountBits);

    // Cells from channel values 0..255, and from coarse cube coordinates.
    static int fineCell(int r, int g, int b) {
        return ((r >> kFineBits) << (2 * kFineAxisBits)) | ((g >> kFineBits) << kFineAxisBits) | (b >> kFineBits);
    }
    static int coarseCell(int cr, int cg, int cb) {
        return kFineCells + ((cr << (2 * kCoarseAxisBits)) | (cg << kCoarseAxisBits) | cb);
    }

    struct Level;
    using Scratch = std::vector<Level>;
    // Fills the cells of the cube of side `side` at lo, for which `list`
    // holds the colours that can be nearest.
    void place(int side, const int lo[3], std::span<const uint8_t> list, Scratch& scratch);
    void setCells(int side, const int lo[3], uint32_t entry);

    template <class T>
    [[gnu::always_inline]] T distance(int i, T r, T g, T b) const {
        if constexpr (std::is_same_v<T, int>) {
            const int* c = whole_[i].data();
            const int dr = r - c[0], dg = g - c[1], db = b - c[2];
            return dr * dr + dg * dg + db * db;
        } else {
            const double* c = colours_[i].data();
            const double dr = r - c[0], dg = g - c[1], db = b - c[2];
            return dr * dr + dg * dg + db * db;
        }
    }

    std::vector<std::array<double, 3>> colours_;
    std::vector<std::array<int, 3>> whole_;
    std::vector<uint32_t> cells_;
    std::vector<uint8_t> candidates_;  // palette indices, the lists of several colours
};

// The matcher built once per request. Callable: returns the palette colour
// (not its index) nearest to the query. Immutable after construction, so it
// can be shared by threads.
//
// Answers are those of the linear scan (up to four colours) or of the tree
// search (five or more), ties included. For tree palettes of up to
// kMaxGridPalette colours the candidate grid in front of the tree gives a
// query whose nearest candidate is unique its answer at once (a unique
// nearest colour is what the tree finds too); a tie goes to the tree search,
// which alone knows which of the tied colours it visits first.
class PaletteLookup {
public:
    // Throws std::invalid_argument for an empty palette.
    explicit PaletteLookup(Palette palette);
    // Matching by `options`; the default options give the lookup above.
    // Otherwise every query goes to a ColourMatcher (no tree, no grid).
    PaletteLookup(Palette palette, MatchOptions options);

    Color operator()(double r, double g, double b) const { return palette_[nearestIndex(r, g, b)]; }
    Color operator()(const ColorQuery& q) const { return palette_[nearestIndex(q.r, q.g, q.b)]; }

    // Index into palette() of the answer.
    int nearestIndex(double r, double g, double b) const {
        if (matcher_) [[unlikely]] return matcher_->nearest(r, g, b);
        if (!useTree_) return linearNearest(r, g, b);
        return grid_.empty() ? treeNearest(r, g, b) : gridNearest(r, g, b);
    }

    // The same answer for a whole-number query, through the grid's exact
    // integer distances where the query lies inside the grid.
    int wholeIndex(int r, int g, int b) const {
        if (matcher_) [[unlikely]] return matcher_->nearest(r, g, b);
        if (!useTree_) return linearNearest(r, g, b);
        return grid_.empty() ? treeNearest(r, g, b) : gridNearest(r, g, b);
    }

    // The linear scan for a palette of exactly N (1..4) colours, unrolled and
    // without branches (dithered output makes the comparison unpredictable);
    // for callers that pick their matcher once per image.
    // T is double, or int for whole-number queries (exact integer distances).
    template <int N, class T>
    int linearNearestN(T r, T g, T b) const {
        static_assert(N >= 1 && N <= 4);
        const auto& colours = [&]() -> const auto& {
            if constexpr (std::is_same_v<T, int>) return smallWhole_;
            else return small_;
        }();
        int best = 0;
        T bestDist = std::numeric_limits<T>::max();
        for (int i = 0; i < N; ++i) {
            const T dr = r - colours[i][0], dg = g - colours[i][1], db = b - colours[i][2];
            const T d = dr * dr + dg * dg + db * db;
            const bool nearer = i == 0 || d < bestDist;
            best = nearer ? i : best;
            bestDist = nearer ? d : bestDist;
        }
        return best;
    }

    // The tree search alone, without the grid (the reference order for ties).
    int treeNearest(double r, double g, double b) const;

    const Palette& palette() const { return palette_; }
    size_t size() const { return palette_.size(); }
    bool usesTree() const { return useTree_; }
    bool usesGrid() const { return !grid_.empty(); }
    // The grid in front of the tree; empty unless usesGrid().
    const CandidateGrid& grid() const { return grid_; }
    // The perceptual or linear-light matcher; nullptr for plain sRGB matching.
    const ColourMatcher* matcher() const { return matcher_.get(); }

    // Palettes above this size search the tree directly: their candidate
    // lists grow long and the grid costs more to build than it saves.
    static constexpr size_t kMaxGridPalette = CandidateGrid::kMaxColours;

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

    // The linear scan's colours, or the tree and the grid.
    void buildSrgb();

    // Queries outside the grid, and ties, go to the tree.
    template <class T>
    [[gnu::always_inline]] int gridNearest(T r, T g, T b) const {
        const int cell = CandidateGrid::cellOf(r, g, b);
        const int unique = cell >= 0 ? grid_.uniqueNearest(cell, r, g, b) : -1;
        return unique >= 0 ? unique : treeNearest(r, g, b);
    }

    Palette palette_;
    bool useTree_ = false;
    int count_ = 0;
    double small_[4][3] = {};  // the colours of a linear-scan palette
    int smallWhole_[4][3] = {};
    std::vector<KdNode> nodes_;
    int root_ = -1;
    CandidateGrid grid_;
    std::shared_ptr<const ColourMatcher> matcher_;
};

// For a palette of one to four colours: calls body(match) once, with
// match(r, g, b) -> the unrolled scan for exactly that many colours (T is
// the query type, double or int), and returns true. False for a larger
// palette, without calling body.
template <class T, class Body>
bool withLinearScan(const PaletteLookup& lookup, Body& body) {
    if (lookup.matcher()) return false;
    auto run = [&](auto colours) {
        auto match = [&](T r, T g, T b) { return lookup.linearNearestN<decltype(colours)::value>(r, g, b); };
        body(match);
        return true;
    };
    switch (lookup.size()) {
        case 1: return run(std::integral_constant<int, 1>{});
        case 2: return run(std::integral_constant<int, 2>{});
        case 3: return run(std::integral_constant<int, 3>{});
        case 4: return run(std::integral_constant<int, 4>{});
        default: return false;
    }
}

// Calls body(match) once, with match(r, g, b) -> nearestIndex(r, g, b) chosen
// for the lookup's palette class, so the per-pixel loop inside `body` is
// compiled for that class (unrolled scans for one to four colours).
template <class Body>
void withMatcher(const PaletteLookup& lookup, Body&& body) {
    if (withLinearScan<double>(lookup, body)) return;
    auto match = [&](double r, double g, double b) { return lookup.nearestIndex(r, g, b); };
    body(match);
}

// Nearest colour of whole-number queries (each channel 0..255) through the
// one memo in front of the lookup: the same answers as the lookup. Keeps
// state, so one per thread.
class MemoMatcher {
public:
    explicit MemoMatcher(const PaletteLookup& lookup, int bits = ColourMemo<int>::kDefaultBits)
        : lookup_(lookup), memo_(bits) {}
    int index(int r, int g, int b) {
        return memo_.get(r, g, b, [this](int qr, int qg, int qb) { return lookup_.wholeIndex(qr, qg, qb); });
    }
    Color operator()(int r, int g, int b) { return lookup_.palette()[index(r, g, b)]; }

private:
    const PaletteLookup& lookup_;
    ColourMemo<int> memo_;
};

// Calls body(match) once, with match(r, g, b) -> the palette index nearest to
// a whole-number query (each channel 0..255), chosen for the lookup's palette
// class: the unrolled scans for one to four colours, the grid's integer path,
// or, for palettes too large for the grid, the memo in front of the tree.
// The memo keeps state: call this once per thread (per parallel band).
template <class Body>
void withWholeMatcher(const PaletteLookup& lookup, Body&& body) {
    if (withLinearScan<int>(lookup, body)) return;
    if (lookup.usesGrid()) {
        auto match = [&](int r, int g, int b) { return lookup.wholeIndex(r, g, b); };
        body(match);
        return;
    }
    constexpr int kWholeMemoBits = 15;  // 32768 slots (256 KiB) stay in L2; a band's colours repeat
    MemoMatcher memo(lookup, kWholeMemoBits);
    auto match = [&](int r, int g, int b) { return memo.index(r, g, b); };
    body(match);
}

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
