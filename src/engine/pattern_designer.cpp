// The pattern designer's map generators and the classic editors' rules.
#include "engine/pattern_designer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "engine/numeric.h"
#include "engine/ordered.h"

namespace halvex {

namespace {

constexpr double kPi = std::numbers::pi;

template <size_t N>
bool contains(const char* const (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Maps each value linearly so that lo gives 0 and lo + range gives 255, rounds halves up, clamps
// and appends the rows one after another. For example, lo 0, range 2 and v = 1 give 127.5, which
// becomes 128. The caller must pass a non-zero range.
std::vector<uint8_t> greyBytes(const std::vector<std::vector<double>>& values, double lo, double range) {
    std::vector<uint8_t> out;
    for (const auto& row : values)
        for (double v : row) out.push_back(static_cast<uint8_t>(clampValue(roundHalfUp((v - lo) / range * 255), 0, 255)));
    return out;
}

}  // namespace

std::vector<std::vector<double>> rankMapToRows(const RankMap& map) {
    std::vector<std::vector<double>> rows;
    rows.reserve(map.size());
    for (const auto& row : map) rows.emplace_back(row.begin(), row.end());
    return rows;
}

// Writes no spaces. An empty map gives "[]", and rows of different lengths are written as they
// are.
std::string rankMapToJson(const RankMap& map) {
    std::string out = "[";
    for (size_t y = 0; y < map.size(); ++y) {
        if (y) out += ',';
        out += '[';
        for (size_t x = 0; x < map[y].size(); ++x) {
            if (x) out += ',';
            out += std::to_string(map[y][x]);
        }
        out += ']';
    }
    out += ']';
    return out;
}

RankMap rankGrid(const std::vector<std::vector<double>>& grid) {
    const size_t n = grid.size();
    struct Cell {
        double value;
        int x, y;
    };
    std::vector<Cell> cells;
    // A grid that is not square throws on its first short or long row, so at most n² cells are
    // ever pushed.
    cells.reserve(n * n);
    for (size_t y = 0; y < n; ++y) {
        if (grid[y].size() != n) throw std::invalid_argument("rankGrid: the grid must be square");
        for (size_t x = 0; x < n; ++x) {
            if (std::isnan(grid[y][x])) throw std::invalid_argument("rankGrid: a value is not a number");
            cells.push_back({grid[y][x], static_cast<int>(x), static_cast<int>(y)});
        }
    }
    // Ties on value are broken by row and then by column, so the order is total and repeatable. An
    // all-equal grid ranks in reading order, y × n + x. −0.0 and 0.0 compare equal here, so they
    // tie and fall back to position.
    std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        if (a.value != b.value) return a.value < b.value;
        if (a.y != b.y) return a.y < b.y;
        return a.x < b.x;
    });
    RankMap ranks(n, std::vector<int>(n, 0));
    // The cell's position in the sorted order is its rank, so each rank from 0 to n² − 1 appears
    // exactly once.
    for (size_t i = 0; i < cells.size(); ++i) ranks[cells[i].y][cells[i].x] = static_cast<int>(i);
    return ranks;
}

// ---- Paint -----------------------------------------------------------------

bool isPaintSize(int size) { return std::find(std::begin(kPaintSizes), std::end(kPaintSizes), size) != std::end(kPaintSizes); }

RankMap paintToThresholdMap(const std::vector<std::vector<int>>& grid) {
    std::vector<std::vector<double>> values;
    values.reserve(grid.size());
    for (const auto& row : grid) values.emplace_back(row.begin(), row.end());
    return rankGrid(values);
}

std::optional<std::pair<int, int>> paintCellAt(double px, double py, double displayedWidth, double displayedHeight,
                                               int paintSize) {
    // The negated comparisons also reject NaN sizes.
    if (!(displayedWidth > 0) || !(displayedHeight > 0) || paintSize <= 0) return std::nullopt;
    // Pointer coordinates are rescaled to the 256-unit surface. For example, a surface shown 512
    // wide with px = 300 gives sx = 150. With paintSize 8 the cell side is 32, so cx = floor(150 /
    // 32) = 4.
    const double sx = px * (kPaintSurfaceSize / displayedWidth);
    const double sy = py * (kPaintSurfaceSize / displayedHeight);
    const double cellSide = kPaintSurfaceSize / paintSize;
    const double cx = std::floor(sx / cellSide);
    const double cy = std::floor(sy / cellSide);
    // Written as a negated range test so that NaN pointer coordinates also give no cell.
    if (!(cx >= 0 && cx < paintSize && cy >= 0 && cy < paintSize)) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(cx), static_cast<int>(cy)};
}

// ---- Shape Lab ---------------------------------------------------------------

bool isShapeType(std::string_view shape) { return contains(kShapeTypes, shape); }

// Smaller values rank earlier, so they get the lower thresholds and the shape grows outward from
// its low values.
double shapeValue(std::string_view shape, double x, double y) {
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    const double r = std::sqrt(x * x + y * y);
    if (shape == "diamond") return ax + ay;
    if (shape == "square") return std::max(ax, ay);
    if (shape == "cross") return std::min(ax, ay);
    // The radius is scaled by up to ±30 % with the angle, giving six lobes.
    if (shape == "star") return r * (1 + 0.3 * std::cos(6 * std::atan2(y, x)));
    if (shape == "ring") return std::fabs(r - 0.5);
    // 0.866 approximates √3 / 2, the sine of 60°, for the slanted edges.
    if (shape == "hexagon") return std::max(ax, ax * 0.5 + ay * 0.866);
    return r;  // "circle" and any unknown name
}

// Elongation scales the rotated x, so values above 1 make the field rise faster along that axis
// and narrow the contours there.
std::pair<double, double> applyTransform(double x, double y, double angle, double elongation) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double rx = x * c - y * s;
    const double ry = x * s + y * c;
    return {rx * elongation, ry};
}

std::vector<std::vector<double>> generateShapeField(const ShapeParams& params, int size) {
    // Checked because (size − 1) is a divisor below.
    if (size < 2) throw std::invalid_argument("generateShapeField: size must be at least 2");
    std::vector<std::vector<double>> field(size, std::vector<double>(size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The first and last columns land exactly on −1 and +1. For size 16, x = 0 gives −1
            // and x = 15 gives 1.
            const double nx = (double(x) / (size - 1)) * 2 - 1;
            const double ny = (double(y) / (size - 1)) * 2 - 1;
            const auto [tx, ty] = applyTransform(nx, ny, params.angle, params.elongation);
            field[y][x] = shapeValue(params.shape, tx, ty);
        }
    return field;
}

RankMap shapeToThresholdMap(const ShapeParams& params) {
    return rankGrid(generateShapeField(params, params.cellSize));
}

std::vector<uint8_t> shapePreview(const ShapeParams& params) {
    const auto field = generateShapeField(params, kShapePreviewSize);
    double lo = field[0][0], hi = field[0][0];
    for (const auto& row : field)
        for (double v : row) lo = std::min(lo, v), hi = std::max(hi, v);
    double range = hi - lo;
    // A flat field gets range 1, so every byte is 0 instead of dividing by zero.
    if (range == 0) range = 1;
    return greyBytes(field, lo, range);
}

// ---- Wave Mixer --------------------------------------------------------------

bool isWaveType(std::string_view type) { return contains(kWaveTypes, type); }
bool isBlendMode(std::string_view mode) { return contains(kBlendModes, mode); }

// The second fmod folds negative remainders into [0, 1). For t = −0.25, fmod gives −0.25, plus 1
// is 0.75. The outer fmod turns a sum of exactly 1 back into 0.
double pmod1(double t) { return std::fmod(std::fmod(t, 1.0) + 1, 1.0); }

double waveValue(std::string_view type, double t) {
    if (type == "sine") return std::sin(t * kPi * 2) * 0.5 + 0.5;
    if (type == "triangle") return std::fabs(pmod1(t) * 2 - 1);
    if (type == "sawtooth") return pmod1(t);
    // The sine's sign picks the level, so t = 0 gives 1.
    if (type == "square") return std::sin(t * kPi * 2) >= 0 ? 1.0 : 0.0;
    return 0;
}

double waveLayerValue(const WaveLayer& layer, double nx, double ny) {
    // Degrees are converted to radians. The cell is projected onto the unit direction, and a phase
    // of 360 shifts the wave by one whole period.
    const double d = layer.direction * kPi / 180;
    const double dx = std::cos(d);
    const double dy = std::sin(d);
    const double proj = nx * dx + ny * dy;
    const double t = proj * layer.frequency + layer.phase / 360;
    return waveValue(layer.type, t) * layer.amplitude;
}

std::vector<std::vector<double>> generateWavePattern(const std::vector<WaveLayer>& layers, int size) {
    std::vector<std::vector<double>> pattern(size, std::vector<double>(size, 0.0));
    if (layers.empty()) return pattern;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Coordinates run over [0, 1) rather than [0, 1].
            const double nx = double(x) / size;
            const double ny = double(y) / size;
            double combined = 0;
            for (size_t i = 0; i < layers.size(); ++i) {
                const WaveLayer& layer = layers[i];
                const double val = waveLayerValue(layer, nx, ny);
                const std::string& mode = layer.blendMode;
                // Every mode starts from combined = 0. A first layer in "add" or "max" mode
                // therefore yields its own value, and one in "subtract" mode yields its negation.
                // An unknown mode leaves combined as it is, so that layer has no effect.
                if (mode == "add") combined = combined + val;
                else if (mode == "multiply") combined = combined == 0 ? val : combined * val;
                else if (mode == "max") combined = std::max(combined, val);
                else if (mode == "min") combined = i == 0 ? val : std::min(combined, val);
                else if (mode == "subtract") combined = combined - val;
            }
            pattern[y][x] = combined;
        }
    return pattern;
}

RankMap waveToThresholdMap(const std::vector<WaveLayer>& layers) {
    return rankGrid(generateWavePattern(layers, kWaveMapSize));
}

std::vector<uint8_t> waveLayerPreview(const WaveLayer& layer) {
    std::vector<uint8_t> out;
    out.reserve(kWaveLayerPreviewSize * kWaveLayerPreviewSize);
    for (int y = 0; y < kWaveLayerPreviewSize; ++y)
        for (int x = 0; x < kWaveLayerPreviewSize; ++x) {
            const double val = waveLayerValue(layer, double(x) / kWaveLayerPreviewSize, double(y) / kWaveLayerPreviewSize);
            // Amplitude can push values above 1, so the clamp caps them at 255.
            out.push_back(static_cast<uint8_t>(clampValue(roundHalfUp(val * 255), 0, 255)));
        }
    return out;
}

// ---- Classic editors -----------------------------------------------------------

StudioMatrix initialStudioMatrix(int size) {
    StudioMatrix m;
    m.cells.assign(size, std::vector<int>(size, 0));
    // Integer division puts the origin in the middle column; for 3, 5 and 7 that is 1, 2 and 3.
    m.originX = size / 2;
    m.originY = 0;
    // Only size 3 gets preset weights; the other sizes stay all zero.
    if (size == 3) m.cells = {{0, 0, 7}, {3, 5, 1}, {0, 0, 0}};  // Floyd–Steinberg, divisor 16
    return m;
}

bool isMatrixCellEditable(int x, int y, int originX, int originY) {
    // Editable cells come strictly after the origin in reading order. With origin (1, 0), cell (2,
    // 0) and every cell of row 1 are editable, but (0, 0) is not.
    return y > originY || (y == originY && x > originX);
}

// The sum includes cells before the origin and allows negative values, so it can be 0 with nonzero
// cells. The Floyd–Steinberg preset gives 7 + 3 + 5 + 1 = 16.
long long matrixDivisor(const StudioMatrix& m) {
    long long sum = 0;
    for (size_t y = 0; y < m.cells.size(); ++y)
        for (size_t x = 0; x < m.cells[y].size(); ++x)
            if (!(static_cast<int>(x) == m.originX && static_cast<int>(y) == m.originY)) sum += m.cells[y][x];
    return sum;
}

std::string divisorText(const StudioMatrix& m) {
    const long long d = matrixDivisor(m);
    return d == 0 ? "auto" : std::to_string(d);
}

int parseCellText(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // A lone sign, or a sign followed by a space, reaches no digits and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        // Accumulation stops once value exceeds INT_MAX, so extra digits cannot overflow the long
        // long. The final clamp then gives INT_MAX, or INT_MIN when the text is negative.
        if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (!digits) return 0;
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

RankMap bayerStartMap(int size) {
    int order = 0;
    while ((1 << order) < size) ++order;
    // Both a size of 0 or less and a size that is not a power of two fail the equality, since the
    // loop then stops above the size or does not run.
    if (size < 1 || (1 << order) != size) throw std::invalid_argument("bayerStartMap: size must be a power of two");
    const std::vector<int> flat = generateBayerMatrix(order);
    RankMap map(size, std::vector<int>(size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) map[y][x] = flat[static_cast<size_t>(y) * size + x];
    return map;
}

}  // namespace halvex
