/*
 * Builds the halvex(1) manual page as man(7) roff text in a single string. The fixed sections are
 * literal roff. The dither and render option sections are generated from ditherOptions() and
 * renderOptions(), and the palette and pattern sections reuse those commands' usage text.
 * Generated text goes through the escaping helpers before it joins the page. Option lines become
 * .TP tagged paragraphs, and a nameless option line marks where the numeric settings are listed.
 * Nothing is cached, so each call rebuilds the whole page.
 */
#include "cli/manual.h"

#include <sstream>

#include "cli/dither_command.h"
#include "cli/render_command.h"
#include "cli/palette_command.h"
#include "cli/pattern_command.h"
#include "presets/numeric_settings.h"

namespace halvex::cli {
namespace {

// A fragment for roff: backslashes as \e, hyphens as \- (so they copy as
// ASCII hyphens).
std::string escaped(std::string_view text) {
    // In roff a backslash starts an escape, so it is written as the \e escape to print as itself.
    // A plain '-' may be typeset as a hyphen or dash, while \- stays a minus. Example: "--gpu"
    // becomes "\-\-gpu".
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

// A paragraph of help text: each line escaped, unindented (the usage text
// indents continuation lines for a terminal), and protected when it would
// start with a control character.
std::string paragraph(std::string_view text) {
    std::string out;
    // getline stops at the end of input, so a trailing newline does not add an empty line at the
    // end.
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find_first_not_of(' ');
        // Leading spaces are dropped before escaping. A line of only spaces becomes an empty line,
        // so blank lines in the usage text stay blank.
        line = first == std::string::npos ? "" : escaped(line.substr(first));
        // roff reads a line that starts with '.' or an apostrophe as a request. The zero-width \&
        // in front makes it ordinary text. The check runs on the already escaped line.
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
        out += line + "\n";
    }
    return out;
}

std::string optionItem(const OptionLine& o) {
    // The first line of the .TP paragraph is its tag: bold short name, bold long name, then the
    // italic value name. The help text follows as the indented body. The short name and the value
    // name are left out when they are null.
    std::string head = ".TP\n";
    if (o.shortName) head += "\\fB" + escaped(o.shortName) + "\\fR, ";
    head += "\\fB" + escaped(o.name) + "\\fR";
    if (o.valueName) head += " \\fI" + escaped(o.valueName) + "\\fR";
    return head + "\n" + paragraph(o.help);
}

std::string numericItem(const NumericSetting& s) {
    std::ostringstream text;
    // The value name is N for settings that take whole numbers and X otherwise. The body is the
    // hint, then the range and the start value as the stream formats them. Example: hint "Scale"
    // with min 1, max 8 and start 2 gives "Scale, 1 to 8 (default 2)."
    text << ".TP\n\\fB" << escaped(s.flag()) << "\\fR \\fI" << (s.wholeNumbers() ? "N" : "X") << "\\fR\n"
         << escaped(s.hint) << ", " << s.min << " to " << s.max << " (default " << s.start() << ").\n";
    return text.str();
}

// The items of a command's option lines, the numeric settings at their place.
std::string optionItems(const std::vector<OptionLine>& lines) {
    std::string items;
    for (const OptionLine& o : lines) {
        // A line with a name is an ordinary option. A line without one marks the place of the
        // whole block of numeric settings, which is expanded there in numericSettings() order.
        if (o.name) items += optionItem(o);
        else
            for (const NumericSetting& s : numericSettings()) items += numericItem(s);
    }
    return items;
}

}  // namespace

std::string manualPage() {
    // HALVEX_VERSION is joined to the neighbouring literals by string concatenation, so it must
    // expand to a string literal. The empty second argument of .TH leaves the date blank.
    std::string page = ".TH HALVEX 1 \"\" \"halvex " HALVEX_VERSION "\" \"User Commands\"\n"
                       ".SH NAME\n"
                       "halvex \\- dither pictures and videos\n"
                       ".SH SYNOPSIS\n"
                       ".B halvex\n"
                       ".br\n"
                       ".B halvex dither\n"
                       "\\fIINPUT\\fR... \\fB\\-o\\fR \\fIOUTPUT\\fR [\\fIoptions\\fR]\n"
                       ".br\n"
                       ".B halvex render\n"
                       "\\fIVIDEO\\fR \\fB\\-o\\fR \\fIOUTPUT\\fR [\\fIoptions\\fR]\n"
                       ".br\n"
                       ".B halvex list\n"
                       "categories|algorithms|palettes|presets|formats|gpu [\\fB\\-\\-json\\fR]\n"
                       ".br\n"
                       ".B halvex palette\n"
                       "extract|convert|import [\\fIoptions\\fR]\n"
                       ".br\n"
                       ".B halvex pattern\n"
                       "shape|wave|paint [\\fIoptions\\fR]\n"
                       ".br\n"
                       ".B halvex help\n"
                       "[\\fICOMMAND\\fR]\n"
                       ".br\n"
                       ".B halvex completion\n"
                       "bash|zsh|fish\n"
                       ".SH DESCRIPTION\n"
                       "Without arguments \\fBhalvex\\fR opens its window. The subcommands run without a display.\n"
                       "\\fBdither\\fR dithers pictures (PNG, JPEG, WebP, TIFF, GIF; \\fB\\-\\fR reads standard input;\n"
                       "a folder takes the pictures inside it) into PNG, JPEG, WebP, TIFF or SVG files.\n"
                       "Settings are layered: the defaults, then \\fB\\-\\-preset\\fR, then \\fB\\-\\-params\\fR,\n"
                       "then single flags. An output that is the same file as an input is refused before any work\n"
                       "starts.\n"
                       ".SH DITHER OPTIONS\n";
    // Each option line of the dither table becomes a tagged paragraph, so options added to
    // ditherOptions() appear here without editing this function.
    page += optionItems(optionLines(ditherOptions()));
    // The palette and pattern usage text goes in as plain paragraphs, and paragraph() removes its
    // terminal indentation.
    page += ".SH PALETTE\n" + paragraph(paletteUsage());
    page += ".SH PATTERN\n" + paragraph(patternUsage());
    page += ".SH RENDER OPTIONS\n"
            "\\fBrender\\fR dithers every frame of a video as \\fBdither\\fR would and writes a WebM (VP9), MP4 (H.264),\n"
            "animated GIF or PNG sequence; effects apply only when asked for. Ctrl\\-C removes the partial output\n"
            "and exits with status 130. A video whose frames end more than half a second before its stated length\n"
            "gives the frames it has, a warning with the time they end, and status 1.\n";
    page += optionItems(optionLines(renderOptions()));
    page += ".SH GLOBAL OPTIONS\n"
            ".TP\n\\fB\\-\\-gpu\\fR \\fIauto\\fR|\\fIon\\fR|\\fIoff\\fR\n"
            "GPU mode for this run (also the HALVEX_GPU environment variable): auto uses a hardware GPU only,\n"
            "on uses any OpenGL ES 3.0 renderer, off never.\n"
            ".TP\n\\fB\\-\\-help\\fR, \\fB\\-\\-version\\fR\n"
            "The usage of every command; the version and the GPU renderer.\n"
            ".SH FILES\n"
            ".TP\n\\fI~/.config/halvex/settings.ini\\fR\n"
            "Theme, panel width, your palettes and presets ($XDG_CONFIG_HOME/halvex or $HALVEX_CONFIG_DIR when set),\n"
            "shared by the window and the command line.\n"
            ".TP\n\\fI~/.local/state/halvex/halvex.log\\fR\n"
            "The diagnostic log ($XDG_STATE_HOME/halvex or $HALVEX_STATE_DIR when set).\n"
            ".SH EXIT STATUS\n"
            "0 on success, 1 when something failed (or a video was cut short), 2 for a malformed command line,\n"
            "130 when a render was interrupted.\n"
            ".SH EXAMPLES\n"
            ".nf\n"
            "halvex dither photo.jpg \\-o out.png\n"
            "halvex dither shots/ \\-r \\-\\-preset newspaper \\-o dithered/ \\-\\-format png\n"
            "convert in.tif png:\\- | halvex dither \\- \\-\\-palette retro/gameboy \\-o \\- \\-\\-format png > out.png\n"
            "source <(halvex completion bash)\n"
            ".fi\n";
    return page;
}

}  // namespace halvex::cli
