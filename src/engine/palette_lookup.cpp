// Nearest-colour matching. The tree's shape, and with it the tie order,
// follows from the palette order and is reproduced exactly.
#include "engine/palette_lookup.h"

#include <algorithm>
#include <stdexcept>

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

PaletteLookup::PaletteLookup(Palette palette) : palette_(std::move(palette)) {
    if (palette_.empty()) throw std::invalid_argument("Palette is empty");
    useTree_ = palette_.size() > 4;
    if (!useTree_) {
        count_ = static_cast<int>(palette_.size());
        for (int i = 0; i < count_; ++i)
            small_[i][0] = palette_[i].r, small_[i][1] = palette_[i].g, small_[i][2] = palette_[i].b;
        return;
    }
    root_ = buildKdTree(palette_, nodes_);
    if (palette_.size() <= kMaxGridPalette) buildGrid();
}

// A colour is a candidate of a cell when its nearest approach to the cell is
// no farther than the smallest farthest-corner distance m over all colours.
// Any other colour is at least m + 1 away from every point of the cell (the
// bounds are integers), while some colour is within m, so it can never be
// nearest, not even after the rounding of the 64-bit distance (relative error
// about 1e-15, far below the margin of 1).
void PaletteLookup::buildGrid() {
    const int cells = kGridCells * kGridCells * kGridCells;
    grid_.assign(static_cast<size_t>(cells) + 1, 0);
    candidates_.clear();
    const size_t n = palette_.size();
    std::vector<double> nearD(n), farD(n);
    auto axisNear = [](double c, double lo, double hi) {
        const double d = c < lo ? lo - c : c > hi ? c - hi : 0.0;
        return d * d;
    };
    auto axisFar = [](double c, double lo, double hi) { return std::max((c - lo) * (c - lo), (c - hi) * (c - hi)); };
    for (int cell = 0; cell < cells; ++cell) {
        const int ir = cell / (kGridCells * kGridCells), ig = (cell / kGridCells) % kGridCells, ib = cell % kGridCells;
        const double lo[3] = {kGridLow + ir * kCellSide, kGridLow + ig * kCellSide, kGridLow + ib * kCellSide};
        double m = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < n; ++i) {
            const double c[3] = {double(palette_[i].r), double(palette_[i].g), double(palette_[i].b)};
            nearD[i] = farD[i] = 0;
            for (int a = 0; a < 3; ++a) {
                nearD[i] += axisNear(c[a], lo[a], lo[a] + kCellSide);
                farD[i] += axisFar(c[a], lo[a], lo[a] + kCellSide);
            }
            m = std::min(m, farD[i]);
        }
        grid_[cell] = static_cast<int>(candidates_.size());
        for (size_t i = 0; i < n; ++i)
            if (nearD[i] <= m)
                candidates_.push_back(
                    {{double(palette_[i].r), double(palette_[i].g), double(palette_[i].b)}, static_cast<int>(i)});
    }
    grid_[cells] = static_cast<int>(candidates_.size());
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
