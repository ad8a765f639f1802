// Nearest-colour matching. The tree's shape, and with it the tie order,
// follows from the palette order and is reproduced exactly.
#include "engine/palette_lookup.h"

#include <algorithm>
#include <bit>
#include <span>
#include <stdexcept>
#include <string>

namespace halvex {
namespace {

struct Point {
    Color color;
    int index;
};

int component(const Color& c, int axis) { return axis == 0 ? c.r : axis == 1 ? c.g : c.b; }

int build(std::vector<Point>& pts, size_t begin, size_t end, int depth, std::vector<KdNode>& nodes) {
    if (begin == end) return -1;
    const int axis = depth % 3;
    auto makeNode = [&](const Point& p) {
        nodes.push_back(KdNode{{double(p.color.r), double(p.color.g), double(p.color.b)}, axis, -1, -1, p.index});
        return static_cast<int>(nodes.size() - 1);
    };
    if (end - begin == 1) return makeNode(pts[begin]);
    std::stable_sort(pts.begin() + begin, pts.begin() + end,
                     [axis](const Point& a, const Point& b) { return component(a.color, axis) < component(b.color, axis); });
    const size_t mid = begin + (end - begin) / 2;
    const int node = makeNode(pts[mid]);
    const int left = build(pts, begin, mid, depth + 1, nodes);
    const int right = build(pts, mid + 1, end, depth + 1, nodes);
    nodes[node].left = left;
    nodes[node].right = right;
    return node;
}

}  // namespace

int buildKdTree(const Palette& palette, std::vector<KdNode>& nodes) {
    std::vector<Point> pts;
    pts.reserve(palette.size());
    for (size_t i = 0; i < palette.size(); ++i) pts.push_back({palette[i], static_cast<int>(i)});
    nodes.clear();
    nodes.reserve(palette.size());
    return build(pts, 0, pts.size(), 0, nodes);
}

void kdTreeNearest(const std::vector<KdNode>& nodes, int node, const double q[3], int& best, double& bestDist) {
    if (node < 0) return;
    const KdNode& n = nodes[node];
    const double dr = q[0] - n.c[0], dg = q[1] - n.c[1], db = q[2] - n.c[2];
    const double d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
        bestDist = d;
        best = n.paletteIndex;
    }
    if (bestDist == 0) return;
    const double diff = q[n.axis] - n.c[n.axis];
    const int nearChild = diff <= 0 ? n.left : n.right;
    const int farChild = diff <= 0 ? n.right : n.left;
    kdTreeNearest(nodes, nearChild, q, best, bestDist);
    if (diff * diff < bestDist) kdTreeNearest(nodes, farChild, q, best, bestDist);
}

// Per level: the squared nearest and farthest per-axis distances of each
// listed colour to the lower and upper half of the cube, and a child's list.
struct CandidateGrid::Level {
    std::vector<int> coord[3];  // the listed colours' components, gathered
    std::vector<int> nearSq[3][2], farSq[3][2];
    std::vector<uint8_t> list;
};

// The lists are refined from the whole grid down: a colour that cannot be
// nearest anywhere in a cube cannot be nearest in any of its eight halves
// (their nearest approaches are no closer and their bounds no larger, and
// the colour that sets a half's bound is always still listed), so each half
// only sifts its parent's list, and a cube with one colour left gives it to
// all its cells at once. From side 128 down, the halvings of [-128, 384)³
// lie either inside [0, 256)³ or outside it.
CandidateGrid::CandidateGrid(const Palette& palette) {
    if (palette.empty() || palette.size() > kMaxColours)
        throw std::invalid_argument("Candidate grid: needs 1 to " + std::to_string(kMaxColours) + " colours");
    for (const Color& c : palette) {
        colours_.push_back({double(c.r), double(c.g), double(c.b)});
        whole_.push_back({c.r, c.g, c.b});
    }
    cells_.resize(kCells);
    std::vector<uint8_t> all(palette.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
    const int origin[3] = {kLow, kLow, kLow};
    constexpr int kWholeSide = kCoarsePerAxis << kCoarseBits;  // 512
    Scratch scratch(std::bit_width(unsigned(kWholeSide >> kFineBits)));
    place(kWholeSide, origin, all, scratch);
    if (candidates_.size() > kMaxOffset) cells_.clear(), candidates_.clear();
}

// The entry for every cell of the cube of side `side` at lo: the fine cells
// where it meets [0, 256)³, and the coarse cells it holds.
void CandidateGrid::setCells(int side, const int lo[3], uint32_t entry) {
    constexpr int kCoarseSide = 1 << kCoarseBits, kFineSide = 1 << kFineBits;
    if (side >= kCoarseSide) {
        const int span = side >> kCoarseBits;
        const int c[3] = {(lo[0] - kLow) >> kCoarseBits, (lo[1] - kLow) >> kCoarseBits, (lo[2] - kLow) >> kCoarseBits};
        for (int r = 0; r < span; ++r)
            for (int g = 0; g < span; ++g) {
                uint32_t* row = &cells_[coarseCell(c[0] + r, c[1] + g, c[2])];
                std::fill(row, row + span, entry);
            }
    }
    int from[3], to[3];
    for (int a = 0; a < 3; ++a) {
        from[a] = std::max(lo[a], 0);
        to[a] = std::min(lo[a] + side, int(kFineSpan));
        if (from[a] >= to[a]) return;
    }
    for (int r = from[0]; r < to[0]; r += kFineSide)
        for (int g = from[1]; g < to[1]; g += kFineSide) {
            uint32_t* row = &cells_[fineCell(r, g, from[2])];
            std::fill(row, row + ((to[2] - from[2]) >> kFineBits), entry);
        }
}

void CandidateGrid::place(int side, const int lo[3], std::span<const uint8_t> list, Scratch& scratch) {
    if (list.size() == 1) return setCells(side, lo, kSingle | list[0]);
    const bool outside = lo[0] >= int(kFineSpan) || lo[1] >= int(kFineSpan) || lo[2] >= int(kFineSpan) ||
                         lo[0] + side <= 0 || lo[1] + side <= 0 || lo[2] + side <= 0;
    if (candidates_.size() > kMaxOffset) return;  // will not fit: the grid stays empty
    if (side == 1 << kCoarseBits) {
        const uint32_t entry = static_cast<uint32_t>(candidates_.size() << kCountBits | list.size());
        candidates_.insert(candidates_.end(), list.begin(), list.end());
        setCells(side, lo, entry);
        // Inside [0, 256)³ the fine cells below answer; the coarse cell keeps
        // the cube's whole list, so no cell of the grid is ever left empty.
        if (outside) return;
    }

    Level& here = scratch[std::bit_width(unsigned(side >> kFineBits)) - 1];
    const int half = side / 2;
    const size_t n = list.size();
    for (int a = 0; a < 3; ++a) {
        here.coord[a].resize(n);
        for (size_t k = 0; k < n; ++k) here.coord[a][k] = whole_[list[k]][a];
        for (int h = 0; h < 2; ++h) {
            here.nearSq[a][h].resize(n);
            here.farSq[a][h].resize(n);
            const int low = lo[a] + h * half, high = low + half;
            const int* c = here.coord[a].data();
            int* nearSq = here.nearSq[a][h].data();
            int* farSq = here.farSq[a][h].data();
            for (size_t k = 0; k < n; ++k) {
                const int dn = std::max(low - c[k], 0) + std::max(c[k] - high, 0);
                const int df = std::max(c[k] - low, high - c[k]);
                nearSq[k] = dn * dn;
                farSq[k] = df * df;
            }
        }
    }
    for (int child = 0; child < 8; ++child) {
        const int hr = child >> 2, hg = (child >> 1) & 1, hb = child & 1;
        const int *farR = here.farSq[0][hr].data(), *farG = here.farSq[1][hg].data(), *farB = here.farSq[2][hb].data();
        int bound = std::numeric_limits<int>::max();
        for (size_t k = 0; k < n; ++k) bound = std::min(bound, farR[k] + farG[k] + farB[k]);
        const int *nearR = here.nearSq[0][hr].data(), *nearG = here.nearSq[1][hg].data(),
                  *nearB = here.nearSq[2][hb].data();
        here.list.clear();
        for (size_t k = 0; k < n; ++k)
            if (nearR[k] + nearG[k] + nearB[k] <= bound) here.list.push_back(list[k]);
        const int childLo[3] = {lo[0] + hr * half, lo[1] + hg * half, lo[2] + hb * half};
        if (half == 1 << kFineBits) {  // a fine cell: most of the grid, so without a call
            uint32_t entry = kSingle | here.list[0];
            if (here.list.size() > 1) {
                entry = static_cast<uint32_t>(candidates_.size() << kCountBits | here.list.size());
                candidates_.insert(candidates_.end(), here.list.begin(), here.list.end());
            }
            cells_[fineCell(childLo[0], childLo[1], childLo[2])] = entry;
        } else {
            place(half, childLo, here.list, scratch);
        }
    }
}

std::vector<int> CandidateGrid::candidates(int cell) const {
    const uint32_t entry = cells_[cell];
    if (entry & kSingle) return {static_cast<int>(entry & ~kSingle)};
    const auto first = candidates_.begin() + (entry >> kCountBits);
    return {first, first + (entry & kCountMask)};
}

PaletteLookup::PaletteLookup(Palette palette) : palette_(std::move(palette)) {
    if (palette_.empty()) throw std::invalid_argument("Palette is empty");
    buildSrgb();
}

void PaletteLookup::buildSrgb() {
    useTree_ = palette_.size() > 4;
    if (!useTree_) {
        count_ = static_cast<int>(palette_.size());
        for (int i = 0; i < count_; ++i) {
            small_[i][0] = palette_[i].r, small_[i][1] = palette_[i].g, small_[i][2] = palette_[i].b;
            smallWhole_[i][0] = palette_[i].r, smallWhole_[i][1] = palette_[i].g, smallWhole_[i][2] = palette_[i].b;
        }
        return;
    }
    root_ = buildKdTree(palette_, nodes_);
    if (palette_.size() <= kMaxGridPalette) grid_ = CandidateGrid(palette_);
}

PaletteLookup::PaletteLookup(Palette palette, MatchOptions options) : palette_(std::move(palette)) {
    if (palette_.empty()) throw std::invalid_argument("Palette is empty");
    if (options.isDefault()) buildSrgb();
    else matcher_ = std::make_shared<const ColourMatcher>(palette_, options);
}

// kdTreeNearest without recursion: the far sides wait on a stack with their
// split distance, and are entered in the same order the recursion would enter
// them (last pushed first), each only if it can still hold a strictly nearer
// colour at that moment.
int PaletteLookup::treeNearest(double r, double g, double b) const {
    const double q[3] = {r, g, b};
    const KdNode* nodes = nodes_.data();
    int best = nodes[root_].paletteIndex;
    double bestDist = std::numeric_limits<double>::infinity();
    struct Pending {
        int node;
        double diffSq;
    };
    Pending stack[64];  // one per tree level; a balanced tree of 2^63 colours fits
    int depth = 0;
    int node = root_;
    for (;;) {
        while (node >= 0) {
            const KdNode& n = nodes[node];
            const double dr = q[0] - n.c[0], dg = q[1] - n.c[1], db = q[2] - n.c[2];
            const double d = dr * dr + dg * dg + db * db;
            if (d < bestDist) {
                bestDist = d;
                best = n.paletteIndex;
            }
            if (bestDist == 0) return best;
            const double diff = q[n.axis] - n.c[n.axis];
            const int farChild = diff <= 0 ? n.right : n.left;
            if (farChild >= 0) stack[depth++] = {farChild, diff * diff};
            node = diff <= 0 ? n.left : n.right;
        }
        while (depth > 0) {
            const Pending& p = stack[--depth];
            if (p.diffSq < bestDist) {
                node = p.node;
                break;
            }
        }
        if (node < 0) return best;
    }
}

}  // namespace halvex
