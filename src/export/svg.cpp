// SVG export: cell detection and the document builder. The builder makes two
// passes over the cells' top-left pixels, each cutting every row into runs of
// one colour. The first numbers the colours in order of first appearance and
// adds up, per colour, its cells and the exact bytes its rectangles will
// take; the second writes every run straight into its colour's slot of one
// buffer allocated at its final size. Memory is the document plus the colour
// table; no per-cell array and no per-rectangle strings are made.
#include "export/svg.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace halvex {
namespace {

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

// The fixed text around the numbers of one run's rectangle.
constexpr std::string_view kRectX = "<rect x=\"";
constexpr std::string_view kRectY = "\" y=\"";
constexpr std::string_view kRectWidth = "\" width=\"";
constexpr std::string_view kRectHeight = "\" height=\"";
constexpr std::string_view kRectEnd = "\"/>\n";
constexpr size_t kRectFixedBytes =
    kRectX.size() + kRectY.size() + kRectWidth.size() + kRectHeight.size() + kRectEnd.size();

constexpr std::string_view kGroupOpen = "<g fill=\"";  // then #rrggbb
constexpr std::string_view kGroupOpenEnd = "\">\n";
constexpr size_t kHexColorBytes = 7;  // "#rrggbb"
constexpr size_t kGroupOpenBytes = kGroupOpen.size() + kHexColorBytes + kGroupOpenEnd.size();
constexpr std::string_view kGroupClose = "</g>\n";
constexpr std::string_view kSvgClose = "</svg>";

void checkImage(const Image& image, const char* operation) {
    if (image.width < 0 || image.height < 0 || image.data.size() < image.pixelCount() * 4)
        throw std::invalid_argument(std::string(operation) + ": buffer smaller than " +
                                    std::to_string(image.width) + " x " + std::to_string(image.height) +
                                    " RGBA pixels");
}

inline uint32_t rgbKey(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]};
}

inline bool sameRgb(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

bool blockUniform(const Image& image, int x0, int y0, int size) {
    const uint8_t* topLeft = image.pixel(x0, y0);
    for (int y = y0; y < y0 + size; ++y) {
        const uint8_t* p = image.pixel(x0, y);
        for (int x = 0; x < size; ++x, p += 4)
            if (!sameRgb(p, topLeft)) return false;
    }
    return true;
}

inline size_t decimalDigits(uint32_t v) {
    size_t n = 1;
    while (v >= 10) v /= 10, ++n;
    return n;
}

inline char* writeText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

inline char* writeNumber(char* out, uint32_t v) {
    return std::to_chars(out, out + std::numeric_limits<uint32_t>::digits10 + 1, v).ptr;
}

inline char* writeHexColor(char* out, uint32_t rgb) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '#';
    for (int shift = 20; shift >= 0; shift -= 4) *out++ = kHex[(rgb >> shift) & 0xF];
    return out;
}

// Numbers the 24-bit colours in order of first appearance: open addressing
// over a power-of-two table kept at most half full, so the memory grows with
// the colours actually present (a dithered picture has a handful; an
// unprocessed photo may have millions).
class ColorNumbering {
public:
    ColorNumbering() { rehash(kInitialBits); }

    // The colour's number, assigning the next one when it is new.
    uint32_t numberOf(uint32_t rgb) {
        const uint32_t key = rgb + 1;  // 0 marks an empty slot
        size_t slot = hash(rgb);
        while (true) {
            Slot& s = slots_[slot];
            if (s.key == key) return s.number;
            if (s.key == 0) {
                const uint32_t number = static_cast<uint32_t>(colors_.size());
                s = {key, number};
                colors_.push_back(rgb);
                if (colors_.size() * 2 > slots_.size()) rehash(bits_ + 1);
                return number;
            }
            slot = (slot + 1) & mask_;
        }
    }

    // rgb of every number, in order.
    const std::vector<uint32_t>& colors() const { return colors_; }

private:
    struct Slot {
        uint32_t key = 0;
        uint32_t number = 0;
    };
    static constexpr int kInitialBits = 8;

    // Fibonacci hashing: the top bits of the product.
    size_t hash(uint32_t rgb) const { return (rgb * 0x9E3779B1u) >> (32 - bits_); }

    void rehash(int bits) {
        bits_ = bits;
        slots_.assign(size_t{1} << bits, Slot{});
        mask_ = slots_.size() - 1;
        for (uint32_t n = 0; n < colors_.size(); ++n) {
            size_t slot = hash(colors_[n]);
            while (slots_[slot].key != 0) slot = (slot + 1) & mask_;
            slots_[slot] = {colors_[n] + 1, n};
        }
    }

    std::vector<Slot> slots_;
    int bits_ = 0;
    size_t mask_ = 0;
    std::vector<uint32_t> colors_;
};

// Calls run(row, c0, c1, rgb) for every maximal horizontal run of cells of
// one colour, row by row, left to right.
template <class F>
void forEachRun(const Image& image, const SvgInfo& info, F&& run) {
    const size_t stride = static_cast<size_t>(info.cellSize) * 4;
    for (int r = 0; r < info.rows; ++r) {
        const uint8_t* p = image.pixel(0, r * info.cellSize);
        uint32_t key = rgbKey(p);
        int c0 = 0;
        for (int c = 1; c < info.cols; ++c) {
            p += stride;
            const uint32_t next = rgbKey(p);
            if (next != key) {
                run(r, c0, c - 1, key);
                key = next, c0 = c;
            }
        }
        run(r, c0, info.cols - 1, key);
    }
}

}  // namespace

int detectCellSize(const Image& image) {
    checkImage(image, "detectCellSize");
    const int width = image.width, height = image.height;
    if (width == 0 || height == 0) return 1;
    const int maxTest = std::min({kMaxSvgCellSize, width, height});
    for (int size = maxTest; size >= 2; --size) {
        if (width % size != 0 || height % size != 0) continue;
        const long long cols = width / size;
        const long long total = cols * (height / size);
        const long long testCount = std::min(kSvgCellSampleCount, total);
        const long long step = std::max(1LL, total / testCount);
        bool uniform = true;
        for (long long bi = 0; bi < total && uniform; bi += step) {
            const int x0 = static_cast<int>(bi % cols) * size;
            const int y0 = static_cast<int>(bi / cols) * size;
            uniform = blockUniform(image, x0, y0, size);
        }
        if (uniform) return size;
    }
    return 1;
}

SvgInfo getSVGInfo(const Image& image) {
    const int cellSize = detectCellSize(image);
    if (image.width == 0 || image.height == 0) return {};
    SvgInfo info;
    info.cellSize = cellSize;
    info.cols = (image.width + cellSize - 1) / cellSize;
    info.rows = (image.height + cellSize - 1) / cellSize;
    info.cellCount = static_cast<long long>(info.cols) * info.rows;
    return info;
}

std::string buildSvgDocument(const Image& image) { return buildSvgDocument(image, getSVGInfo(image)); }

std::string buildSvgDocument(const Image& image, const SvgInfo& info) {
    checkImage(image, "buildSvgDocument");
    if (image.width == 0 || image.height == 0) throw std::invalid_argument("buildSvgDocument: empty picture");
    const int cs = info.cellSize, cols = info.cols, rows = info.rows;
    if (cs < 1 || cols < 1 || rows < 1 || static_cast<long long>(cols) * cs != image.width ||
        static_cast<long long>(rows) * cs != image.height || info.cellCount != static_cast<long long>(cols) * rows)
        throw std::invalid_argument("buildSvgDocument: cell grid does not match the picture");

    // Pass 1: colour numbers, cells and rectangle bytes per colour.
    ColorNumbering numbering;
    std::vector<uint64_t> cellsOf, bytesOf;
    const size_t heightDigits = decimalDigits(static_cast<uint32_t>(cs));
    forEachRun(image, info, [&](int r, int c0, int c1, uint32_t rgb) {
        const uint32_t n = numbering.numberOf(rgb);
        if (n == cellsOf.size()) cellsOf.push_back(0), bytesOf.push_back(0);
        cellsOf[n] += static_cast<uint64_t>(c1 - c0 + 1);
        bytesOf[n] += kRectFixedBytes + decimalDigits(static_cast<uint32_t>(c0) * cs) +
                      decimalDigits(static_cast<uint32_t>(r) * cs) +
                      decimalDigits(static_cast<uint32_t>(c1 - c0 + 1) * cs) + heightDigits;
    });
    const std::vector<uint32_t>& colors = numbering.colors();
    const size_t colorCount = colors.size();

    // Most cells wins; the first colour met wins among equals.
    uint32_t background = 0;
    for (uint32_t n = 1; n < colorCount; ++n)
        if (cellsOf[n] > cellsOf[background]) background = n;

    // The root and background rectangle, then every group in place.
    const std::string w = std::to_string(image.width), h = std::to_string(image.height);
    std::string head;
    head.reserve(256);
    head.append("<svg xmlns=\"").append(kSvgNamespace).append("\" width=\"").append(w);
    head.append("\" height=\"").append(h).append("\" viewBox=\"0 0 ").append(w).append(" ").append(h);
    head.append("\" shape-rendering=\"crispEdges\">\n");
    head.append("<rect width=\"").append(w).append("\" height=\"").append(h).append("\" fill=\"");
    char hex[kHexColorBytes];
    writeHexColor(hex, colors[background]);
    head.append(hex, kHexColorBytes).append("\"/>\n");

    uint64_t total = head.size() + kSvgClose.size();
    for (size_t n = 0; n < colorCount; ++n)
        if (n != background) total += kGroupOpenBytes + bytesOf[n] + kGroupClose.size();
    if (total > kMaxSvgDocumentBytes)
        throw std::length_error("buildSvgDocument: the document would take " + std::to_string(total) +
                                " bytes, more than the " + std::to_string(kMaxSvgDocumentBytes) + " supported");

    std::string doc(static_cast<size_t>(total), '\0');
    char* const base = doc.data();
    std::memcpy(base, head.data(), head.size());
    std::vector<uint64_t> cursor(colorCount, 0);
    uint64_t at = head.size();
    for (size_t n = 0; n < colorCount; ++n) {
        if (n == background) continue;
        char* p = writeText(base + at, kGroupOpen);
        p = writeHexColor(p, colors[n]);
        writeText(p, kGroupOpenEnd);
        cursor[n] = at + kGroupOpenBytes;
        at += kGroupOpenBytes + bytesOf[n];
        writeText(base + at, kGroupClose);
        at += kGroupClose.size();
    }
    writeText(base + at, kSvgClose);

    // Pass 2: every run into its colour's slot.
    char heightText[16];
    const size_t heightLen = static_cast<size_t>(writeNumber(heightText, static_cast<uint32_t>(cs)) - heightText);
    forEachRun(image, info, [&](int r, int c0, int c1, uint32_t rgb) {
        const uint32_t color = numbering.numberOf(rgb);
        if (color == background) return;
        char* p = writeText(base + cursor[color], kRectX);
        p = writeNumber(p, static_cast<uint32_t>(c0) * cs);
        p = writeText(p, kRectY);
        p = writeNumber(p, static_cast<uint32_t>(r) * cs);
        p = writeText(p, kRectWidth);
        p = writeNumber(p, static_cast<uint32_t>(c1 - c0 + 1) * cs);
        p = writeText(p, kRectHeight);
        std::memcpy(p, heightText, heightLen);
        p = writeText(p + heightLen, kRectEnd);
        cursor[color] = static_cast<uint64_t>(p - base);
    });
    return doc;
}

std::string svgNoteText(const SvgInfo& info, std::string_view groupedCount) {
    const std::string grid = std::to_string(info.cols) + " x " + std::to_string(info.rows);
    const std::string cell = "Cell size: " + std::to_string(info.cellSize) + "px.";
    if (isLargeSvg(info))
        return "Large image: " + grid + " cells (" + std::string(groupedCount) + " rects). " + cell +
               " The SVG file may be very large. Consider increasing the Scale setting to reduce cell count.";
    return grid + " cells, " + std::string(groupedCount) + " rects. " + cell;
}

std::string groupDigits(long long count, std::string_view separator) {
    const std::string digits = std::to_string(count);
    const size_t sign = (count < 0) ? 1 : 0;
    std::string out = digits.substr(0, sign);
    const size_t n = digits.size() - sign;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out.append(separator);
        out.push_back(digits[sign + i]);
    }
    return out;
}

}  // namespace halvex
