// Palette files in the formats people share palettes in: GIMP .gpl, paint.NET
// .txt, JASC .pal, plain .hex lists (read and write) and Adobe .ase swatch
// exchange files (read only). Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/image.h"

namespace halvex {

enum class PaletteFormat { Gpl, PaintNet, Jasc, Hex, Ase };

// A palette as a file holds it: its name (empty when the file has none) and
// its colours in file order.
struct PaletteFile {
    std::string name;
    Palette colors;
    bool operator==(const PaletteFile&) const = default;
};

// Files with more colours than this are refused (no format in use comes near).
inline constexpr size_t kMaxPaletteFileColours = 65536;
// paint.NET reads at most this many colours from a palette file.
inline constexpr size_t kPaintNetMaxColours = 96;

// The format named by a file's extension (.gpl, .txt, .pal, .hex, .ase, any
// case), or none.
std::optional<PaletteFormat> paletteFormatFromPath(std::string_view path);

// "gpl", "txt", "pal", "hex", "ase".
std::string_view paletteFormatExtension(PaletteFormat format);

// The format of a file's contents: its signature ("GIMP Palette", "JASC-PAL",
// "ASEF") when it has one, else the extension of `path`. Throws
// std::invalid_argument when neither tells.
PaletteFormat detectPaletteFormat(std::span<const uint8_t> bytes, std::string_view path);

// Parses a palette file. Throws std::invalid_argument with one message that
// names the line ("line 4: ...") or, for .ase, the block, for anything the
// format does not allow, and for a file without colours.
PaletteFile parsePaletteFile(std::span<const uint8_t> bytes, PaletteFormat format);

// The file text of a palette. Throws std::invalid_argument for .ase (import
// only), for an empty palette, and for more than kPaintNetMaxColours colours
// in paint.NET's format (paint.NET would drop the rest).
std::string formatPaletteFile(const PaletteFile& palette, PaletteFormat format);

// Reads and parses a file, its format detected as above. Throws
// std::runtime_error when it cannot be read and std::invalid_argument when it
// is not a palette; both messages start with the path.
PaletteFile readPaletteFile(const std::string& path);

// A palette id made from a display name: lower-case letters and digits, any
// other run of characters as one hyphen ("My Palette 2" -> "my-palette-2");
// "palette" when nothing is left.
std::string paletteIdFromName(std::string_view name);

// Writes a palette file in the format of its extension, whole or not at all.
// Throws std::invalid_argument for an extension that names no writable
// format, std::runtime_error when the file cannot be written.
void writePaletteFile(const std::string& path, const PaletteFile& palette);

}  // namespace halvex
