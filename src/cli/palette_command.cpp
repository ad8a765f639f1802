// `halvex palette`: extract a palette from a picture, convert palette files,
// import a palette file as a custom palette of the catalog.
#include "cli/palette_command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "cli/arguments.h"
#include "common/atomic_file.h"
#include "io/image_codec.h"
#include "io/settings_qt.h"
#include "palettes/palette_extract.h"
#include "palettes/palette_files.h"
#include "palettes/palettes.h"

namespace halvex::cli {
namespace {

namespace fs = std::filesystem;

// Wraps readWholeNumber so that a non-numeric or out-of-range value becomes a UsageError naming
// the flag and its bounds. runPalette turns that into exit status 2.
int wholeNumber(const std::string& flag, const std::string& text, int lo, int hi) {
    const std::optional<int> v = readWholeNumber(text, lo, hi);
    if (!v)
        throw UsageError(flag + " must be a whole number between " + std::to_string(lo) + " and " +
                         std::to_string(hi) + ", got '" + text + "'");
    return *v;
}

// A palette's JSON: the colours as [[r,g,b],...], as a parameters record holds them.
std::string paletteJson(const Palette& palette) {
    // Each colour becomes a three-element array, followed by a final newline. Example: black and
    // white give [[0,0,0],[255,255,255]].
    nlohmann::json colors = nlohmann::json::array();
    for (const Color& c : palette) colors.push_back({c.r, c.g, c.b});
    return colors.dump() + "\n";
}

enum class TextFormat { Hex, Gpl, Json, PaintNet, Jasc };

// Maps both a --format value and an extension without its dot to a format. In extract, "txt" and
// "pal" can only be reached through the output's extension, because --format refuses them there.
std::optional<TextFormat> formatByName(std::string_view name) {
    if (name == "hex") return TextFormat::Hex;
    if (name == "gpl") return TextFormat::Gpl;
    if (name == "json") return TextFormat::Json;
    if (name == "txt") return TextFormat::PaintNet;
    if (name == "pal") return TextFormat::Jasc;
    return std::nullopt;
}

std::string formatText(const PaletteFile& palette, TextFormat format) {
    switch (format) {
        // JSON keeps only the colours, so the palette's name is lost in this format.
        case TextFormat::Json: return paletteJson(palette.colors);
        case TextFormat::Hex: return formatPaletteFile(palette, PaletteFormat::Hex);
        case TextFormat::Gpl: return formatPaletteFile(palette, PaletteFormat::Gpl);
        case TextFormat::PaintNet: return formatPaletteFile(palette, PaletteFormat::PaintNet);
        case TextFormat::Jasc: return formatPaletteFile(palette, PaletteFormat::Jasc);
    }
    // Reached only by an enum value outside the listed cases, and gives empty text.
    return {};
}

// The format of an output path: its extension (.json as well as the palette
// file extensions).
std::optional<TextFormat> formatOfPath(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The extension is lowercased so that out.GPL and out.gpl pick the same format. substr(1)
    // drops the leading dot before the lookup.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext.empty() ? std::nullopt : formatByName(ext.substr(1));
}

void emit(const std::string& text, const std::optional<std::string>& output) {
    // No output and "-" both mean standard output. A named file is written through
    // writeFileAtomic.
    if (!output || *output == "-") std::cout << text;
    else writeFileAtomic(*output, text);
}

// The file's own name, else its file name without the extension.
std::string nameFor(const PaletteFile& file, const std::string& path) {
    return file.name.empty() ? fs::path(path).stem().string() : file.name;
}

int extract(const std::vector<std::string>& args) {
    std::optional<std::string> image, output, formatName;
    std::optional<int> count;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this flag's value and advances i so the loop skips it. A flag
        // at the end of the list is a usage error.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "-n" || a == "--colors") count = wholeNumber(a, value(), kMinExtractColours, kMaxExtractColours);
        else if (a == "--format") formatName = value();
        else if (a == "-o" || a == "--output") output = value();
        else if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option " + a + " (see: halvex palette --help)");
        else if (image) throw UsageError("palette extract takes one picture");
        else image = a;
    }
    if (!image) throw UsageError("palette extract needs a picture");
    if (!count) throw UsageError("palette extract needs the number of colours: -n N (2..256)");
    // The format comes from --format (hex, gpl or json only), else from the extension of an -o
    // file, else hex for standard output. Example: -o colours.PAL picks JASC, while --format pal
    // is refused.
    TextFormat format = TextFormat::Hex;
    if (formatName) {
        const auto f = formatByName(*formatName);
        if (!f || *f == TextFormat::PaintNet || *f == TextFormat::Jasc)
            throw UsageError("--format takes hex, gpl or json, got '" + *formatName + "'");
        format = *f;
    } else if (output && *output != "-") {
        const auto f = formatOfPath(*output);
        if (!f) throw UsageError("name the output .hex, .gpl, .json, .txt or .pal, or give --format");
        format = *f;
    }
    // The picture is decoded and reduced to count colours. Its file stem becomes the name for the
    // formats that store one.
    const Palette palette = extractPalette(decodeImageFile(*image), *count);
    emit(formatText({fs::path(*image).stem().string(), palette}, format), output);
    return 0;
}

int convert(const std::vector<std::string>& args) {
    // No options are recognised here. The input format is left to readPaletteFile, and the output
    // format comes from the output's extension.
    if (args.size() != 2) throw UsageError("palette convert takes an input and an output file");
    const PaletteFile file = readPaletteFile(args[0]);
    const auto format = formatOfPath(args[1]);
    // .ase is not one of the writable text formats, so it gets its own message rather than the
    // generic one.
    if (!format && paletteFormatFromPath(args[1]) == PaletteFormat::Ase)
        throw UsageError("Adobe .ase palettes can be imported but not written: use .gpl, .txt, .pal, .hex or .json");
    if (!format) throw UsageError("name the output .gpl, .txt (paint.NET), .pal (JASC), .hex or .json");
    PaletteFile named = file;
    // The formats that store a name get the file's own name, or the input's file stem when it has
    // none.
    named.name = nameFor(file, args[0]);
    std::string text;
    // Formatting happens before writing, so a palette the output format cannot hold leaves no
    // file. The error is prefixed with the output path and ends as status 1.
    try {
        text = formatText(named, *format);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(args[1] + ": " + e.what());
    }
    writeFileAtomic(args[1], text);
    return 0;
}

int import(const std::vector<std::string>& args) {
    std::optional<std::string> file, name;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--name") {
            if (i + 1 >= args.size()) throw UsageError("--name needs a value");
            name = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a + " (see: halvex palette --help)");
        } else if (file) {
            throw UsageError("palette import takes one file");
        } else {
            file = a;
        }
    }
    if (!file) throw UsageError("palette import needs a palette file");
    const PaletteFile read = readPaletteFile(*file);
    // --name wins over the file's own name, which wins over the file stem. The id is then derived
    // from this display name.
    const std::string display = name ? *name : nameFor(read, *file);
    // The palette is stored in the persistent settings through HalvexPalettes. The printed
    // CATEGORY/ID is the form --palette custom/ID takes.
    auto store = openPersistentSettings();
    HalvexPalettes palettes(*store);
    const std::string id = paletteIdFromName(display);
    palettes.addCustomPalette(id, display, read.colors);
    std::cout << kCustomCategory << "/" << id << "\n";
    return 0;
}

}  // namespace

std::pair<std::string, int> parsePaletteFrom(const std::string& text) {
    // Splits at the last colon so a picture path that contains colons stays whole. Example:
    // "C:/pics/a.png:16" gives "C:/pics/a.png" and 16. A colon at position 0 would leave no
    // picture, so it is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("--palette-from takes IMAGE:N, got '" + text + "'");
    const std::string count = text.substr(colon + 1);
    try {
        return {text.substr(0, colon), wholeNumber("the N of --palette-from IMAGE:N", count, kMinExtractColours,
                                                   kMaxExtractColours)};
    } catch (const UsageError& e) {
        // Rethrown as std::invalid_argument so callers get the exception type the header promises
        // rather than a usage error.
        throw std::invalid_argument(e.what());
    }
}

std::string paletteUsage() {
    return "Usage: halvex palette extract IMAGE -n N [--format hex|gpl|json] [-o FILE]\n"
           "       halvex palette convert IN OUT\n"
           "       halvex palette import FILE [--name NAME]\n\n"
           "  extract               the N (2..256) colours that best represent a picture, dark to\n"
           "                        light, printed (or written to -o FILE, format from its\n"
           "                        extension) as hex lines, a GIMP palette or JSON [[r,g,b],...]\n"
           "  convert               a palette file in another format: reads .gpl, .txt (paint.NET),\n"
           "                        .pal (JASC), .hex and .ase (Adobe); writes all but .ase, and .json\n"
           "  import                stores a palette file as a custom palette (the window's and\n"
           "                        --palette custom/ID's); prints its CATEGORY/ID\n";
}

int runPalette(const std::vector<std::string>& args) {
    // --help asks for help anywhere in the arguments, but -h only as the first argument. An empty
    // argument list is a usage error with status 2 instead.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" ||
        std::find(args.begin(), args.end(), "--help") != args.end()) {
        if (args.empty()) {
            std::cerr << "halvex: palette needs extract, convert or import (see: halvex palette --help)\n";
            return 2;
        }
        std::cout << paletteUsage();
        return 0;
    }
    // The subcommand is args[0], and each handler sees only the arguments after it.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (args[0] == "extract") return extract(rest);
        if (args[0] == "convert") return convert(rest);
        if (args[0] == "import") return import(rest);
        throw UsageError("unknown palette command '" + args[0] + "' (see: halvex palette --help)");
    } catch (const UsageError& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace halvex::cli
