// The studio's pattern designer and classic editors, without widgets: the
// threshold-map generators (Paint grid, Shape Lab, Wave Mixer), their shared
// ranking, the greyscale previews, and the rules of the classic matrix and
// threshold editors. The window, `halvex pattern` and the tests call these.
//
// Every value is computed in 64-bit floating point in the order written, each
// operation rounded on its own (no fused multiply-add): the ranking compares
// values exactly, so the last bit decides between cells that are equal in
// exact arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex {

// A threshold map: n rows (top to bottom) of n ranks (left to right), holding
// every rank 0 … n² − 1 once when it comes from a generator.
using RankMap = std::vector<std::vector<int>>;

// The same map as the engine and the JSON records take it.
std::vector<std::vector<double>> rankMapToRows(const RankMap& map);
// Compact JSON rows, "[[12,4,5,13],[6,3,1,7]]": what `--threshold-map` reads.
std::string rankMapToJson(const RankMap& map);

// Ranks an n × n grid of values (rows of equal length n): cells sorted by
// value ascending, then y, then x; position i of that order gets rank i.
// Values are compared exactly. Throws std::invalid_argument for a grid that is
// not square or holds a NaN.
RankMap rankGrid(const std::vector<std::vector<double>>& grid);

// ---- Paint -----------------------------------------------------------------

inline constexpr int kPaintSizes[] = {4, 8, 16, 32};
inline constexpr int kPaintDefaultSize = 8;
inline constexpr int kPaintDefaultBrush = 128;
inline constexpr double kPaintSurfaceSize = 256;  // side of the paint surface

// True for 4, 8, 16 and 32.
bool isPaintSize(int size);

// Painted values (rows of 0..255) ranked; the unpainted grid gives the
// reading-order ramp y × n + x.
RankMap paintToThresholdMap(const std::vector<std::vector<int>>& grid);

// The cell under a pointer at (px, py) relative to the surface's top-left
// corner, when the surface is shown at displayedWidth × displayedHeight:
// p = pointer × (256 / displayed size), cell = floor(p / (256 / paintSize)).
// None outside 0 … paintSize − 1 (or for a surface of no size).
std::optional<std::pair<int, int>> paintCellAt(double px, double py, double displayedWidth, double displayedHeight,
                                               int paintSize);

// ---- Shape Lab ---------------------------------------------------------------

// The seven shapes in drop-down order.
inline constexpr const char* kShapeTypes[] = {"circle", "diamond", "square", "cross", "star", "ring", "hexagon"};
inline constexpr int kShapeMinCellSize = 4;
inline constexpr int kShapeMaxCellSize = 64;
inline constexpr double kShapeMinElongation = 0.1;
inline constexpr double kShapeMaxElongation = 3.0;
inline constexpr int kShapePreviewSize = 128;

bool isShapeType(std::string_view shape);

struct ShapeParams {
    std::string shape = "circle";  // one of kShapeTypes; anything else acts as "circle"
    int cellSize = 16;             // 4..64: side of the threshold map
    double angle = 0;              // radians
    double elongation = 1.0;       // stretch along the rotated x axis, 0.1..3.0
};

// The shape function of a point; r = √(x² + y²).
double shapeValue(std::string_view shape, double x, double y);

// Rotation by `angle`, then stretch of the rotated x by `elongation`.
std::pair<double, double> applyTransform(double x, double y, double angle, double elongation);

// size × size values (size >= 2): cell (x, y) at nx = (x / (size − 1)) × 2 − 1,
// ny likewise, transformed, then the shape function. Rows top to bottom.
std::vector<std::vector<double>> generateShapeField(const ShapeParams& params, int size);

// The ranking of the shape field of size params.cellSize.
RankMap shapeToThresholdMap(const ShapeParams& params);

// The 128 × 128 preview: field values scaled to 0..255 between their min and
// max (range 1 when flat), rounded with halves up. Row-major grey bytes.
std::vector<uint8_t> shapePreview(const ShapeParams& params);

// ---- Wave Mixer --------------------------------------------------------------

inline constexpr const char* kWaveTypes[] = {"sine", "triangle", "sawtooth", "square"};
inline constexpr const char* kBlendModes[] = {"add", "multiply", "max", "min", "subtract"};
inline constexpr int kWaveMapSize = 16;
inline constexpr int kWaveLayerPreviewSize = 48;

bool isWaveType(std::string_view type);
bool isBlendMode(std::string_view mode);

struct WaveLayer {
    std::string type = "sine";     // one of kWaveTypes; anything else gives 0
    double direction = 0;          // degrees 0..360
    double frequency = 1;          // 0.1..10
    double amplitude = 1;          // 0..2
    double phase = 0;              // degrees 0..360
    std::string blendMode = "add";  // one of kBlendModes
    bool operator==(const WaveLayer&) const = default;
};

// fmod(fmod(t, 1) + 1, 1).
double pmod1(double t);
// w(type, t) in [0, 1]; an unknown type gives 0.
double waveValue(std::string_view type, double t);
// The layer's own value at (nx, ny): w(type, proj × frequency + phase / 360) × amplitude.
double waveLayerValue(const WaveLayer& layer, double nx, double ny);

// size × size combined values, cell (x, y) at (x / size, y / size); all 0
// without layers.
std::vector<std::vector<double>> generateWavePattern(const std::vector<WaveLayer>& layers, int size);

// The ranking of the 16 × 16 wave pattern.
RankMap waveToThresholdMap(const std::vector<WaveLayer>& layers);

// The 48 × 48 preview of one layer alone: clamp(round(val × 255), 0, 255).
std::vector<uint8_t> waveLayerPreview(const WaveLayer& layer);

// ---- Classic editors -----------------------------------------------------------

inline constexpr int kMatrixSizes[] = {3, 5, 7};
inline constexpr int kThresholdSizes[] = {2, 4, 8, 16};
inline constexpr int kMatrixCellMax = 99;

// A freshly sized matrix editor: origin (floor(size / 2), 0), every cell 0, and
// for size 3 the Floyd–Steinberg weights (0 * 7 / 3 5 1).
struct StudioMatrix {
    std::vector<std::vector<int>> cells;
    int originX = 0;
    int originY = 0;
};
StudioMatrix initialStudioMatrix(int size);

// Cells before the origin in reading order and the origin itself cannot be edited.
bool isMatrixCellEditable(int x, int y, int originX, int originY);

// The sum of every cell except the origin: the divisor the studio passes.
long long matrixDivisor(const StudioMatrix& m);
// The divisor display: the sum, or "auto" when it is 0.
std::string divisorText(const StudioMatrix& m);

// Typed cell text read as an integer: optional spaces, an optional sign, then
// digits (what follows them is ignored); 0 when there is no number. Values
// beyond the int range are clamped to it.
int parseCellText(std::string_view text);

// The threshold editor's start map of side 2, 4, 8 or 16: the Bayer matrix.
RankMap bayerStartMap(int size);

}  // namespace halvex
