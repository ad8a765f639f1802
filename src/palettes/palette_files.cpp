// Palette file readers and writers. Layouts follow each program's own
// description of its format:
//  - GIMP .gpl: "GIMP Palette", optional "Name:" and "Columns:" lines, '#'
//    comments, then "R G B [name]" lines with decimal components.
//  - paint.NET .txt: ';' comments, one colour per line as AARRGGBB hex.
//  - JASC .pal (Paint Shop Pro): "JASC-PAL", "0100", the colour count, then
//    "R G B" lines.
//  - .hex (as palette sites share them): one RRGGBB per line.
//  - Adobe .ase: "ASEF", version 1.0, a block count, then big-endian blocks
//    (0x0001 colour entry, 0xC001 group start, 0xC002 group end); a colour
//    entry holds a UTF-16 name, a colour model ("RGB ", "Gray", "CMYK",
//    "LAB ") and 32-bit float components.
#include "palettes/palette_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/atomic_file.h"
#include "engine/numeric.h"

namespace halvex {
namespace {

// Lower-cases byte by byte. The cast to unsigned char keeps bytes of 0x80 and above in the range
// std::tolower accepts.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips whitespace from both ends. A line of only spaces becomes empty, which the parsers treat
// as blank.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Lines of a text file, numbered from 1; a UTF-8 byte order mark is skipped
// and "\r\n", "\n" and "\r" all end a line.
struct Line {
    size_t number;
    std::string_view text;
};

std::vector<Line> splitLines(std::span<const uint8_t> bytes) {
    std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
    std::vector<Line> lines;
    size_t number = 1, start = 0;
    for (size_t i = 0; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == '\n' || all[i] == '\r') {
            // A line ended by a terminator is kept even when empty. The unterminated tail is kept
            // only when it holds something.
            if (i < all.size() || start < i) lines.push_back({number, all.substr(start, i - start)});
            // Skipping the '\n' of "\r\n" makes the pair end one line, so the numbering does not
            // advance twice.
            if (i < all.size() && all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
            start = i + 1;
            ++number;
        }
    }
    return lines;
}

// Every text-format error is an invalid_argument prefixed with "line N: ", which readPaletteFile
// then prefixes with the path.
[[noreturn]] void failAt(size_t line, const std::string& what) {
    throw std::invalid_argument("line " + std::to_string(line) + ": " + what);
}

// Shows at most 40 characters of the offending text, adding "..." when it was cut.
std::string quoted(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string s(text.substr(0, kShown));
    if (text.size() > kShown) s += "...";
    return "'" + s + "'";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whole hex digits to a number, or -1.
long long hexNumber(std::string_view digits) {
    // Callers pass exactly 6 or 8 digits, so v stays well inside long long. "FF0080" gives
    // 0xFF0080 = 16711808.
    long long v = 0;
    for (char c : digits) {
        const int d = hexValue(c);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Keeps only the low 24 bits. For paint.NET's AARRGGBB the alpha byte sits above them and is
// dropped: 0x80FF0000 gives (255, 0, 0).
Color colorFromRgb(long long rgb) {
    return {static_cast<uint8_t>(rgb >> 16 & 0xFF), static_cast<uint8_t>(rgb >> 8 & 0xFF),
            static_cast<uint8_t>(rgb & 0xFF)};
}

// Caps every text format at kMaxPaletteFileColours and names the line of the first colour over the
// cap.
void addColour(PaletteFile& file, Color c, size_t line) {
    if (file.colors.size() >= kMaxPaletteFileColours)
        failAt(line, "more than " + std::to_string(kMaxPaletteFileColours) + " colours");
    file.colors.push_back(c);
}

// Reads whitespace-separated decimal components 0..255 from the front of
// `text`; returns false when there are fewer than `count` of them.
bool readComponents(std::string_view& text, int* out, int count) {
    for (int i = 0; i < count; ++i) {
        text = trim(text);
        size_t n = 0;
        int v = 0;
        while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])) && n < 4) v = v * 10 + (text[n++] - '0');
        // The n < 4 stop reads at most four digits, and four are refused, so a component has one
        // to three digits. "0255" fails even though its value is 255.
        if (n == 0 || n == 4 || v > 255) return false;
        // A digit run must end at whitespace or the end of the text, so "12a" or "1,2" is refused
        // rather than read as 12 or 1.
        if (n < text.size() && !std::isspace(static_cast<unsigned char>(text[n]))) return false;
        out[i] = v;
        // Advancing the caller's view leaves the rest of the line behind. For "255 128 0 Orange"
        // that is " Orange".
        text.remove_prefix(n);
    }
    return true;
}

void requireColours(const PaletteFile& file, size_t lastLine) {
    if (file.colors.empty()) failAt(lastLine, "the file holds no colours");
}

// The first line must be exactly "GIMP Palette" once trimmed. After it come blank lines and '#'
// comments, "Name:" (the last one wins) and "Columns:", which is ignored. Every other line is a
// colour.
PaletteFile parseGpl(const std::vector<Line>& lines) {
    if (lines.empty() || trim(lines[0].text) != "GIMP Palette") failAt(1, "a GIMP palette starts with 'GIMP Palette'");
    PaletteFile file;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto [number, raw] = lines[i];
        std::string_view text = trim(raw);
        if (text.empty() || text.front() == '#') continue;
        if (text.substr(0, 5) == "Name:") {
            file.name = std::string(trim(text.substr(5)));
            continue;
        }
        if (text.substr(0, 8) == "Columns:") continue;
        int rgb[3];
        // Whatever follows the three components, such as a colour's name, is left unread and
        // ignored.
        if (!readComponents(text, rgb, 3))
            failAt(number, quoted(raw) + " is not a colour: expected red, green and blue as whole numbers 0..255");
        addColour(file, {static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2])},
                  number);
    }
    requireColours(file, lines.empty() ? 1 : lines.back().number);
    return file;
}

// No header is required. Any line that is neither blank nor a ';' comment must be a colour.
PaletteFile parsePaintNet(const std::vector<Line>& lines) {
    PaletteFile file;
    for (const auto& [number, raw] : lines) {
        const std::string_view text = trim(raw);
        if (text.empty() || text.front() == ';') continue;
        // AARRGGBB; the alpha byte has no place in a palette and is dropped.
        const long long v = text.size() == 8 ? hexNumber(text) : -1;
        // Anything but exactly eight hex digits, including a "#" or "0x" prefix, fails on that
        // line.
        if (v < 0) failAt(number, quoted(raw) + " is not a colour: expected eight hex digits AARRGGBB");
        addColour(file, colorFromRgb(v), number);
    }
    requireColours(file, lines.empty() ? 1 : lines.back().number);
    return file;
}

// The first three lines are fixed: the signature, the version "0100" and the number of colour
// lines that follow.
PaletteFile parseJasc(const std::vector<Line>& lines) {
    if (lines.empty() || trim(lines[0].text) != "JASC-PAL") failAt(1, "a JASC palette starts with 'JASC-PAL'");
    if (lines.size() < 2 || trim(lines[1].text) != "0100") failAt(2, "expected the version '0100'");
    if (lines.size() < 3) failAt(3, "expected the number of colours");
    std::string_view countText = trim(lines[2].text);
    int count = 0;
    // The cap is checked before each new digit, so a long run of digits stops early instead of
    // growing count without bound.
    for (char c : countText) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || count > static_cast<int>(kMaxPaletteFileColours))
            failAt(3, quoted(lines[2].text) + " is not a number of colours");
        count = count * 10 + (c - '0');
    }
    // An empty count line or a count of 0 is refused, since the file would hold no colours.
    if (countText.empty() || count == 0) failAt(3, "expected the number of colours (at least 1)");
    if (count > static_cast<int>(kMaxPaletteFileColours))
        failAt(3, "more than " + std::to_string(kMaxPaletteFileColours) + " colours");
    PaletteFile file;
    size_t i = 3;
    // Reads exactly count colour lines, stopping early only at the end of the file. Blank lines
    // here are not skipped and fail as colours.
    for (; i < lines.size() && file.colors.size() < static_cast<size_t>(count); ++i) {
        const auto [number, raw] = lines[i];
        std::string_view text = trim(raw);
        int rgb[4];
        // Later Paint Shop Pro versions may add a fourth (alpha) value.
        if (!readComponents(text, rgb, 3) || !(trim(text).empty() || (readComponents(text, rgb + 3, 1) && trim(text).empty())))
            failAt(number, quoted(raw) + " is not a colour: expected red, green and blue as whole numbers 0..255");
        // Colours are pushed directly without addColour, because count is already capped. Any
        // fourth (alpha) value has been read and checked, then dropped.
        file.colors.push_back({static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2])});
    }
    // Too few colours means the loop ran out of lines, so the error points one past the last line,
    // where the next colour was expected.
    if (file.colors.size() < static_cast<size_t>(count))
        failAt(lines.back().number + (i == lines.size() ? 1 : 0),
               "line 3 announces " + std::to_string(count) + " colours but the file ends after " +
                   std::to_string(file.colors.size()));
    // After the announced colours, only blank lines may follow.
    for (; i < lines.size(); ++i)
        if (!trim(lines[i].text).empty())
            failAt(lines[i].number, "more colours than the " + std::to_string(count) + " that line 3 announces");
    return file;
}

// One RRGGBB per line with an optional leading '#'. There is no comment syntax, so a line such as
// "# notes" fails as a colour.
PaletteFile parseHex(const std::vector<Line>& lines) {
    PaletteFile file;
    for (const auto& [number, raw] : lines) {
        std::string_view text = trim(raw);
        if (text.empty()) continue;
        if (text.front() == '#') text.remove_prefix(1);
        const long long v = text.size() == 6 ? hexNumber(text) : -1;
        if (v < 0) failAt(number, quoted(raw) + " is not a colour: expected six hex digits RRGGBB");
        addColour(file, colorFromRgb(v), number);
    }
    requireColours(file, lines.empty() ? 1 : lines.back().number);
    return file;
}

// ---- Adobe Swatch Exchange ----

class BigEndianReader {
public:
    // Reads big-endian values from a span, checking the bytes remaining before each read. block_
    // only labels errors, and 0 means the file header.
    BigEndianReader(std::span<const uint8_t> bytes, size_t block) : bytes_(bytes), block_(block) {}
    size_t remaining() const { return bytes_.size() - pos_; }
    // Checking before each read keeps every read inside the span. A truncated file raises
    // invalid_argument naming what was being read.
    void need(size_t n, const char* what) const {
        if (remaining() < n) fail(std::string("the file ends inside ") + what);
    }
    uint16_t u16(const char* what) {
        need(2, what);
        // The first byte is the high one: bytes 0x12 0x34 give 0x1234.
        const uint16_t v = static_cast<uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t u32(const char* what) {
        // The high half is read in its own statement, because the two operands of | are
        // unsequenced and the reads must happen in order.
        const uint32_t hi = u16(what);
        return hi << 16 | u16(what);
    }
    float f32(const char* what) {
        // The 32 bits are copied into a float with memcpy, reading them as the IEEE float the file
        // stores.
        const uint32_t bits = u32(what);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // The view points into the original bytes and is valid only while they live.
    std::string_view chars(size_t n, const char* what) {
        need(n, what);
        std::string_view s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    void skip(size_t n, const char* what) { chars(n, what); }
    void setBlock(size_t block) { block_ = block; }
    // Prefixes "block k: " while a block is being read. parseAse resets the reader to 0 for
    // file-level errors.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::invalid_argument(block_ == 0 ? what : "block " + std::to_string(block_) + ": " + what);
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    size_t block_;
};

// Encodes one code point as 1 to 4 UTF-8 bytes. U+00E9 gives C3 A9. readUtf16Name passes at most
// U+10FFFF.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A name: a count of UTF-16 code units (the terminating zero included), then
// the units, big-endian.
std::string readUtf16Name(BigEndianReader& in) {
    // The unit count includes the terminating zero. Zero units are skipped wherever they appear,
    // so neither the terminator nor embedded zeros reach the name.
    const uint16_t units = in.u16("a name");
    std::string out;
    for (uint16_t i = 0; i < units; ++i) {
        uint32_t cp = in.u16("a name");
        if (cp == 0) continue;
        // A high surrogate consumes the next unit. With a low surrogate the pair combines: D83D
        // DE00 gives U+1F600. Otherwise both units become a single U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
            const uint32_t low = in.u16("a name");
            ++i;
            cp = (low >= 0xDC00 && low < 0xE000) ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

// A component 0..1 to a channel: round(v × 255), halves up, clamped.
uint8_t unitToChannel(double v) {
    // v == v is false only for NaN, which gives 0. Infinities are clamped, and 0.5 gives
    // round(127.5) = 128.
    if (!(v == v)) return 0;
    return static_cast<uint8_t>(clampValue(roundHalfUp(v * 255), 0, 255));
}

// CIELAB relative to D50 (as Adobe stores it: L 0..100, a and b about
// -128..127) to sRGB, through XYZ and the Bradford-adapted D50 -> sRGB matrix
// (Lindbloom, "RGB/XYZ Matrices").
Color labD50ToSrgb(double L, double a, double b) {
    constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
    constexpr double kWhite[3] = {0.96422, 1.0, 0.82521};  // D50
    // These invert the CIELAB cube-root mapping. inv takes the cube above epsilon and the linear
    // segment below it, and Y tests L against kappa × epsilon = 8.
    const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    auto inv = [&](double f) { return f * f * f > kEpsilon ? f * f * f : (116 * f - 16) / kKappa; };
    const double xr = inv(fx), yr = L > kKappa * kEpsilon ? fy * fy * fy : L / kKappa, zr = inv(fz);
    const double X = xr * kWhite[0], Y = yr * kWhite[1], Z = zr * kWhite[2];
    // Linear sRGB from D50-relative XYZ. Out-of-gamut results are clipped channel by channel
    // before the sRGB transfer curve is applied.
    const double lin[3] = {3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z,
                           -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z,
                           0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z};
    uint8_t out[3];
    for (int i = 0; i < 3; ++i) {
        const double v = clampValue(lin[i], 0, 1);
        out[i] = unitToChannel(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    }
    return {out[0], out[1], out[2]};
}

PaletteFile parseAse(std::span<const uint8_t> bytes) {
    // Header errors carry no block number, because the reader starts at block 0.
    BigEndianReader in(bytes, 0);
    if (in.chars(4, "the signature") != "ASEF") in.fail("an Adobe swatch file starts with 'ASEF'");
    const uint16_t major = in.u16("the version");
    // The minor version is read only to get past it. Any 1.x file is accepted.
    in.u16("the version");
    if (major != 1) in.fail("version " + std::to_string(major) + " is not supported (only 1.0)");
    const uint32_t blocks = in.u32("the block count");
    PaletteFile file;
    // Blocks are numbered from 1 so that errors name them as users would count them.
    for (uint32_t k = 1; k <= blocks; ++k) {
        in.setBlock(k);
        const uint16_t type = in.u16("the block type");
        const uint32_t length = in.u32("the block length");
        // Each block gets its own reader over exactly length bytes, once need() has proved they
        // are present. A block read past its own end fails inside that block. The outer reader
        // skips the whole length, so bytes a block leaves unread are ignored.
        in.need(length, "the block");
        // bytes.size() - remaining() is the outer reader's current offset, the start of this
        // block's body.
        BigEndianReader block(bytes.subspan(bytes.size() - in.remaining(), length), k);
        in.skip(length, "the block");
        if (type == 0xC001) {  // group start: its name names the palette
            // An empty group block has no name. The first group with a non-empty name names the
            // palette.
            const std::string name = length ? readUtf16Name(block) : std::string();
            if (file.name.empty()) file.name = name;
        } else if (type == 0x0001) {
            // The swatch's own name is read only to get past it.
            readUtf16Name(block);
            const std::string_view model = block.chars(4, "the colour model");
            Color c;
            if (model == "RGB ") {
                const double r = block.f32("the colour"), g = block.f32("the colour"), b = block.f32("the colour");
                c = {unitToChannel(r), unitToChannel(g), unitToChannel(b)};
            } else if (model == "Gray") {
                const uint8_t v = unitToChannel(block.f32("the colour"));
                c = {v, v, v};
            } else if (model == "CMYK") {
                double v[4];
                for (double& x : v) x = block.f32("the colour");
                // Device CMYK without a profile: the plain complement.
                c = {unitToChannel((1 - v[0]) * (1 - v[3])), unitToChannel((1 - v[1]) * (1 - v[3])),
                     unitToChannel((1 - v[2]) * (1 - v[3]))};
            } else if (model == "LAB ") {
                // L is stored as a fraction of 100.
                const double L = block.f32("the colour"), a = block.f32("the colour"), b = block.f32("the colour");
                c = labD50ToSrgb(L * 100, a, b);
            } else {
                // An unknown model fails rather than skipping the swatch, so no colour is silently
                // lost.
                block.fail("unknown colour model " + quoted(model));
            }
            if (file.colors.size() >= kMaxPaletteFileColours)
                block.fail("more than " + std::to_string(kMaxPaletteFileColours) + " colours");
            file.colors.push_back(c);
        } else if (type != 0xC002) {
            block.fail("unknown block type " + std::to_string(type));
        }
    }
    // Block 0 again, so that the final error is reported for the file as a whole.
    in.setBlock(0);
    if (file.colors.empty()) in.fail("the file holds no colours");
    return file;
}

// Right-aligns a channel to width 3: 7 gives "  7". Channels are 0..255, so the padding count
// never goes negative.
std::string channelText(int v) {
    std::string s = std::to_string(v);
    return std::string(3 - s.size(), ' ') + s;
}

// Two digits per channel in RGB order, so (255, 128, 0) gives "FF8000", or "ff8000" in lower case.
std::string hexDigits(Color c, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (uint8_t v : {c.r, c.g, c.b}) {
        s += digits[v >> 4];
        s += digits[v & 0xF];
    }
    return s;
}

// A name on one line of its own.
std::string oneLine(std::string_view name) {
    std::string s(trim(name));
    // CR and LF become spaces, so a name cannot split its header line and add lines that would be
    // read as colours.
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return s;
}

}  // namespace

// Keeps ASCII letters and digits in lower case and turns each run of anything else into a single
// '-', with no dash at either end. "My Palette #2" gives "my-palette-2", and a name with nothing
// usable gives "palette". The c < 0x80 test keeps bytes of UTF-8 names out whatever the locale
// says.
std::string paletteIdFromName(std::string_view name) {
    std::string id;
    for (unsigned char c : name) {
        if (std::isalnum(c) && c < 0x80) id += static_cast<char>(std::tolower(c));
        else if (!id.empty() && id.back() != '-') id += '-';
    }
    while (!id.empty() && id.back() == '-') id.pop_back();
    return id.empty() ? "palette" : id;
}

std::optional<PaletteFormat> paletteFormatFromPath(std::string_view path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last slash or backslash belongs to a directory, so "dir.v2/palette" has no
    // extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
    // Case-insensitive: "Colours.GPL" is a GIMP palette.
    const std::string ext = lower(path.substr(dot + 1));
    if (ext == "gpl") return PaletteFormat::Gpl;
    if (ext == "txt") return PaletteFormat::PaintNet;
    if (ext == "pal") return PaletteFormat::Jasc;
    if (ext == "hex") return PaletteFormat::Hex;
    if (ext == "ase") return PaletteFormat::Ase;
    return std::nullopt;
}

std::string_view paletteFormatExtension(PaletteFormat format) {
    switch (format) {
        case PaletteFormat::Gpl: return "gpl";
        case PaletteFormat::PaintNet: return "txt";
        case PaletteFormat::Jasc: return "pal";
        case PaletteFormat::Hex: return "hex";
        case PaletteFormat::Ase: return "ase";
    }
    // Reached only for a value outside the enumerators, which gives an empty extension.
    return "";
}

// Content decides first, looking at up to 64 bytes with any BOM skipped. paint.NET and .hex files
// have no signature, so only the extension identifies them. A RIFF file is refused whatever its
// extension.
PaletteFormat detectPaletteFormat(std::span<const uint8_t> bytes, std::string_view path) {
    std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 64));
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    if (head.substr(0, 4) == "ASEF") return PaletteFormat::Ase;
    if (head.substr(0, 12) == "GIMP Palette") return PaletteFormat::Gpl;
    if (head.substr(0, 8) == "JASC-PAL") return PaletteFormat::Jasc;
    if (head.substr(0, 4) == "RIFF")
        throw std::invalid_argument("RIFF palettes are not supported: use .gpl, .txt (paint.NET), .pal (JASC), .hex or .ase");
    if (const auto format = paletteFormatFromPath(path)) return *format;
    throw std::invalid_argument("not a palette file this program knows: use .gpl, .txt (paint.NET), .pal (JASC), .hex or .ase");
}

PaletteFile parsePaletteFile(std::span<const uint8_t> bytes, PaletteFormat format) {
    // ASE is binary and is parsed from the bytes. Every other format is split into lines first.
    if (format == PaletteFormat::Ase) return parseAse(bytes);
    const std::vector<Line> lines = splitLines(bytes);
    switch (format) {
        case PaletteFormat::Gpl: return parseGpl(lines);
        case PaletteFormat::PaintNet: return parsePaintNet(lines);
        case PaletteFormat::Jasc: return parseJasc(lines);
        case PaletteFormat::Hex: return parseHex(lines);
        // Unreachable here, since Ase returned above. It is listed so that the switch covers every
        // enumerator.
        case PaletteFormat::Ase: break;
    }
    throw std::invalid_argument("unknown palette format");
}

std::string formatPaletteFile(const PaletteFile& palette, PaletteFormat format) {
    // Every parser here refuses a file without colours, so one is never written.
    if (palette.colors.empty()) throw std::invalid_argument("a palette file needs at least one colour");
    std::string out;
    switch (format) {
        case PaletteFormat::Gpl: {
            out = "GIMP Palette\n";
            if (const std::string name = oneLine(palette.name); !name.empty()) out += "Name: " + name + "\n";
            // A lone "#" is a comment line to parseGpl.
            out += "#\n";
            for (const Color& c : palette.colors)
                out += channelText(c.r) + " " + channelText(c.g) + " " + channelText(c.b) + "\t#" + hexDigits(c, true) + "\n";
            return out;
        }
        case PaletteFormat::PaintNet: {
            if (palette.colors.size() > kPaintNetMaxColours)
                throw std::invalid_argument("paint.NET palettes hold at most " + std::to_string(kPaintNetMaxColours) +
                                            " colours; this one has " + std::to_string(palette.colors.size()));
            out = "; paint.net Palette File\n";
            if (const std::string name = oneLine(palette.name); !name.empty()) out += "; " + name + "\n";
            out += "; Colors: " + std::to_string(palette.colors.size()) + "\n";
            // Alpha is always written as FF, since colours here have none.
            for (const Color& c : palette.colors) out += "FF" + hexDigits(c, true) + "\n";
            return out;
        }
        case PaletteFormat::Jasc: {
            // Paint Shop Pro writes CRLF line ends.
            out = "JASC-PAL\r\n0100\r\n" + std::to_string(palette.colors.size()) + "\r\n";
            for (const Color& c : palette.colors)
                out += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\r\n";
            return out;
        }
        case PaletteFormat::Hex:
            // Lower-case digits with no '#', one colour per line.
            for (const Color& c : palette.colors) out += hexDigits(c, false) + "\n";
            return out;
        case PaletteFormat::Ase: break;
    }
    // Ase reaches here, because it is the only format with no case that returns.
    throw std::invalid_argument("Adobe .ase palettes can be imported but not written: use .gpl, .txt, .pal or .hex");
}

// Errors from detection and parsing are prefixed with the path. Errors from readFileBytes pass
// through unchanged.
PaletteFile readPaletteFile(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    try {
        return parsePaletteFile(bytes, detectPaletteFormat(bytes, path));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
}

void writePaletteFile(const std::string& path, const PaletteFile& palette) {
    const auto format = paletteFormatFromPath(path);
    // The format comes from the extension alone. A .ase path passes this check and then fails in
    // formatPaletteFile.
    if (!format)
        throw std::invalid_argument(path + ": name the palette file .gpl, .txt (paint.NET), .pal (JASC) or .hex");
    std::string text;
    try {
        // The whole text is built before anything is written, so a formatting error never touches
        // the file on disk.
        text = formatPaletteFile(palette, *format);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
    writeFileAtomic(path, text);
}

}  // namespace halvex
