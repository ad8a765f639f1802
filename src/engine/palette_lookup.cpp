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
    if (useTree_) root_ = buildKdTree(palette_, nodes_);
}

int PaletteLookup::linearNearest(double r, double g, double b) const {
    int best = 0;
    double bestDist = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < palette_.size(); ++i) {
        const Color& c = palette_[i];
        const double dr = r - c.r, dg = g - c.g, db = b - c.b;
        const double d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

int PaletteLookup::treeNearest(double r, double g, double b) const {
    const double q[3] = {r, g, b};
    int best = nodes_[root_].paletteIndex;
    double bestDist = std::numeric_limits<double>::infinity();
    kdTreeNearest(nodes_, root_, q, best, bestDist);
    return best;
}

}  // namespace halvex
