// SVG export of a dithered picture: cell-size detection, the cell grid record
// and the document in which every uniform cell becomes a rectangle (colours
// grouped, horizontal runs merged). Plain C++; the command line and the window
// share it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/image.h"

namespace halvex {

// Largest cell edge the detector tries, in pixels.
inline constexpr int kMaxSvgCellSize = 32;
// About this many evenly spaced blocks are sampled per candidate size.
inline constexpr long long kSvgCellSampleCount = 50;
// Above this many cells the export note warns that the file may be very large.
inline constexpr long long kSvgLargeCellCount = 50000;
// Refuse documents beyond 2 GiB: no viewer opens them, and the text is built
// in memory.
inline constexpr size_t kMaxSvgDocumentBytes = size_t{1} << 31;

// The cell grid of a picture. cols × rows cells of cellSize × cellSize pixels;
// the detected size always divides both dimensions.
struct SvgInfo {
    int cellSize = 1;         // 1..32
    int cols = 0;             // width / cellSize
    int rows = 0;             // height / cellSize
    long long cellCount = 0;  // cols × rows
    bool operator==(const SvgInfo&) const = default;
};

// Largest size from min(32, width, height) down to 2 that divides both
// dimensions and whose sampled blocks (about 50, evenly spaced by block index)
// are uniform in R, G and B (alpha ignored); 1 when none is. Only the sampled
// blocks are checked. 1 for an empty picture.
int detectCellSize(const Image& image);

// The cell grid of the picture; {1, 0, 0, 0} for an empty picture.
SvgInfo getSVGInfo(const Image& image);

// The SVG document of the picture (UTF-8, no final line feed): the root, a
// background rectangle in the most frequent cell colour (the first met among
// equals), then one group per other colour in order of first appearance with
// one rectangle per horizontal run of its cells. A cell's colour is its
// top-left pixel's R, G, B; alpha is ignored. Throws std::invalid_argument for
// an empty picture and std::length_error when the text would exceed
// kMaxSvgDocumentBytes.
std::string buildSvgDocument(const Image& image);
// The same for a grid already known (info must come from getSVGInfo(image)).
std::string buildSvgDocument(const Image& image, const SvgInfo& info);

// True when the export note should warn about the file size (cellCount above 50000).
inline bool isLargeSvg(const SvgInfo& info) { return info.cellCount > kSvgLargeCellCount; }

// The export note for the grid. groupedCount is cellCount already formatted
// for display (digits grouped as the reader expects, e.g. "120,000").
std::string svgNoteText(const SvgInfo& info, std::string_view groupedCount);

// count with a separator between groups of three digits: 120000 -> "120,000".
std::string groupDigits(long long count, std::string_view separator = ",");

}  // namespace halvex
