// Palette files: fixtures written the way other programs write them, round
// trips of every writable format, and bad files naming their line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "palettes/palette_files.h"
#include "scratch.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string fixture(const std::string& name) { return std::string(HALVEX_TEST_DATA_DIR) + "/palettes/" + name; }

// Copies the text byte for byte into the vector the parse and detect functions take; embedded NULs
// in the "s" literals survive.
std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The colours every sunset-four fixture must decode to, reused by the writer and disk tests.
const Palette kSunsetFour = {{25, 25, 50}, {190, 50, 50}, {250, 160, 50}, {255, 245, 170}};

struct FixtureCase {
    const char* file;
    PaletteFormat format;
    const char* name;
    Palette colors;
};

// Each fixture is checked twice: its format must be detected from bytes and file name, then a read
// by path must give the expected name and colours.
TEST(PaletteFiles, ReadsFilesAsOtherProgramsWriteThem) {
    const FixtureCase cases[] = {
        {"sunset-four.gpl", PaletteFormat::Gpl, "Sunset Four", kSunsetFour},
        {"sunset-four.txt", PaletteFormat::PaintNet, "", kSunsetFour},  // CRLF, comment header, lower-case digits
        {"sunset-four.pal", PaletteFormat::Jasc, "", kSunsetFour},
        {"sunset-four.hex", PaletteFormat::Hex, "", kSunsetFour},
        // RGB floats, Gray 0.5 (127.5 rounds up), CMYK cyan, LAB L=100 (white), inside a named group.
        {"mixed-models.ase", PaletteFormat::Ase, "Sunset Four",
         {{25, 25, 50}, {190, 50, 50}, {128, 128, 128}, {0, 255, 255}, {255, 255, 255}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = readFileBytes(fixture(c.file));
        EXPECT_EQ(detectPaletteFormat(bytes, c.file), c.format);
        const PaletteFile file = readPaletteFile(fixture(c.file));
        EXPECT_EQ(file.name, c.name);
        EXPECT_EQ(file.colors, c.colors);
    }
}

TEST(PaletteFiles, EveryWritableFormatRoundTrips) {
    Palette many;
    // 300 colours: red wraps modulo 256 (i = 37 gives 259, stored as 3), green counts down from
    // 255 and blue cycles 0, 127, 254.
    for (int i = 0; i < 300; ++i)
        many.push_back({static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i % 256), static_cast<uint8_t>(i % 3 * 127)});
    const Palette edges = {{0, 0, 0}, {255, 255, 255}, {1, 10, 100}, {254, 9, 99}, {0, 0, 0}};  // a repeat kept
    for (PaletteFormat format : {PaletteFormat::Gpl, PaletteFormat::PaintNet, PaletteFormat::Jasc, PaletteFormat::Hex}) {
        for (const Palette* colors : std::vector<const Palette*>{&edges, &many}) {
            // The 300-colour list is skipped only for PaintNet, whose writer refuses it; the test
            // below shows 96 accepted and 97 refused.
            if (format == PaletteFormat::PaintNet && colors->size() > kPaintNetMaxColours) continue;
            SCOPED_TRACE(std::string(paletteFormatExtension(format)) + " " + std::to_string(colors->size()));
            const PaletteFile written{"My Colours", *colors};
            const std::string text = formatPaletteFile(written, format);
            const PaletteFile read = parsePaletteFile(bytesOf(text), format);
            EXPECT_EQ(read.colors, *colors);
            // The written text, under a name with the format's own extension, must be detected as
            // that same format.
            EXPECT_EQ(detectPaletteFormat(bytesOf(text), std::string("x.") + std::string(paletteFormatExtension(format))),
                      format);
            // Only GPL is expected to bring the name back; other formats' names are not checked.
            if (format == PaletteFormat::Gpl) {
                EXPECT_EQ(read.name, "My Colours");
            }
        }
    }
}

TEST(PaletteFiles, WritersRefuseWhatTheFormatCannotHold) {
    Palette ninetySeven(97, Color{1, 2, 3});
    EXPECT_THROW(formatPaletteFile({"", ninetySeven}, PaletteFormat::PaintNet), std::invalid_argument);
    EXPECT_NO_THROW(formatPaletteFile({"", Palette(96, Color{1, 2, 3})}, PaletteFormat::PaintNet));
    // ASE is refused as an output format even for a valid palette.
    EXPECT_THROW(formatPaletteFile({"", kSunsetFour}, PaletteFormat::Ase), std::invalid_argument);
    EXPECT_THROW(formatPaletteFile({"", {}}, PaletteFormat::Hex), std::invalid_argument);
}

struct BadCase {
    PaletteFormat format;
    std::string text;
    const char* message;  // the error must contain this
};

TEST(PaletteFiles, BadFilesNameTheLine) {
    const BadCase cases[] = {
        {PaletteFormat::Gpl, "GIMP Paletteer\n0 0 0\n", "line 1:"},
        {PaletteFormat::Gpl, "GIMP Palette\nName: x\n0 0 0 Black\n12 300 4 Bad\n", "line 4:"},
        {PaletteFormat::Gpl, "GIMP Palette\n#\n\n0 0\n", "line 4:"},
        {PaletteFormat::Gpl, "GIMP Palette\n0 0 -1\n", "line 2:"},
        {PaletteFormat::Gpl, "GIMP Palette\n0x10 0 0\n", "line 2:"},
        {PaletteFormat::Gpl, "GIMP Palette\nName: empty\n# nothing\n", "no colours"},
        {PaletteFormat::PaintNet, "; paint.net\r\nFF000000\r\nFF0000\r\n", "line 3:"},
        {PaletteFormat::PaintNet, "FF00000G\n", "line 1:"},
        {PaletteFormat::PaintNet, "; only comments\n", "no colours"},
        {PaletteFormat::Jasc, "JASC-PAL\n0200\n1\n0 0 0\n", "line 2:"},
        {PaletteFormat::Jasc, "JASC-PAL\n0100\nfour\n0 0 0\n", "line 3:"},
        {PaletteFormat::Jasc, "JASC-PAL\n0100\n3\n0 0 0\n255 255 255\n", "announces 3 colours"},
        {PaletteFormat::Jasc, "JASC-PAL\n0100\n1\n0 0 0\n1 1 1\n", "line 5:"},
        {PaletteFormat::Jasc, "JASC-PAL\n0100\n2\n0 0 0\n1 1 256\n", "line 5:"},
        {PaletteFormat::Hex, "ffffff\n\n12345\n", "line 3:"},
        {PaletteFormat::Hex, "ffffff\nzzzzzz\n", "line 2:"},
        {PaletteFormat::Hex, "\n\n", "no colours"},
        {PaletteFormat::Ase, "ASEF\x00\x02\x00\x00\x00\x00\x00\x00"s, "version 2"},
        {PaletteFormat::Ase, "ASEX", "starts with 'ASEF'"},
        // One block announced, the file ends inside its header.
        {PaletteFormat::Ase, "ASEF\x00\x01\x00\x00\x00\x00\x00\x01\x00"s, "block 1:"},
    };
    // A case fails both when nothing is thrown and when the message lacks the expected text.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        try {
            parsePaletteFile(bytesOf(c.text), c.format);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Both byte strings announce one block and must fail inside it, so the error has to name block 1.
TEST(PaletteFiles, AseRejectsUnknownModelsAndTruncatedColours) {
    // ASEF 1.0, one colour block: no name (0 units), model "HSV ".
    const std::string unknownModel = "ASEF\x00\x01\x00\x00\x00\x00\x00\x01\x00\x01\x00\x00\x00\x06\x00\x00HSV "s;
    const std::string truncated = "ASEF\x00\x01\x00\x00\x00\x00\x00\x01\x00\x01\x00\x00\x00\x0A\x00\x00RGB \x3f\x80"s;
    for (const std::string& bytes : {unknownModel, truncated}) {
        try {
            parsePaletteFile(bytesOf(bytes), PaletteFormat::Ase);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("block 1:"), std::string::npos) << e.what();
        }
    }
}

// Detection tries the content signature before the extension; paletteFormatFromPath uses the
// extension alone, in any case.
TEST(PaletteFiles, FormatComesFromTheSignatureThenTheExtension) {
    EXPECT_EQ(paletteFormatFromPath("a/B.GPL"), PaletteFormat::Gpl);
    EXPECT_EQ(paletteFormatFromPath("x.Pal"), PaletteFormat::Jasc);
    // Only the last path component's extension counts, so a dot in a directory name gives no
    // format.
    EXPECT_EQ(paletteFormatFromPath("dir.gpl/file"), std::nullopt);
    EXPECT_EQ(paletteFormatFromPath("noext"), std::nullopt);
    // A GIMP palette saved as .txt is still read as one.
    EXPECT_EQ(detectPaletteFormat(bytesOf("GIMP Palette\n0 0 0\n"), "p.txt"), PaletteFormat::Gpl);
    // With no recognised signature and an extension no palette format uses, detection throws.
    EXPECT_THROW(detectPaletteFormat(bytesOf("000000\n"), "p.png"), std::invalid_argument);
    // A .pal name alone is not enough: content without the JASC-PAL header is refused.
    EXPECT_THROW(detectPaletteFormat(bytesOf("RIFF\x10\0\0\0PAL "), "p.pal"), std::invalid_argument);
}

// Ids keep lower-case ASCII letters and digits, turn each run of other characters into one hyphen
// and trim hyphens at the ends, so '  Sunset -- Four!' gives 'sunset-four'; when nothing is left,
// the id is 'palette'.
TEST(PaletteFiles, IdsFromNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"My Palette 2", "my-palette-2"}, {"  Sunset -- Four!", "sunset-four"}, {"ÄÖ", "palette"}, {"", "palette"},
        {"Game Boy (DMG)", "game-boy-dmg"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(paletteIdFromName(name), id) << name;
}

class PaletteFileIo : public test::ScratchTest {};

TEST_F(PaletteFileIo, WritesWholeFilesAndRefusesWithoutTouchingTheDisk) {
    const PaletteFile palette{"Sunset Four", kSunsetFour};
    // What is read back from disk must equal the PaletteFile written, name included.
    writePaletteFile(path("out.gpl"), palette);
    EXPECT_EQ(readPaletteFile(path("out.gpl")), palette);

    // keep.hex already holds one colour; a refused write over it must leave those bytes unchanged.
    test::spit(path("keep.hex"), "000000\n");
    EXPECT_THROW(writePaletteFile(path("keep.hex"), {"", {}}), std::invalid_argument);
    EXPECT_EQ(test::slurp(path("keep.hex")), "000000\n");
    // Neither an unwritable format nor an unknown extension may create the target file.
    EXPECT_THROW(writePaletteFile(path("out.ase"), palette), std::invalid_argument);
    EXPECT_THROW(writePaletteFile(path("out.png"), palette), std::invalid_argument);
    EXPECT_FALSE(fs::exists(path("out.ase")));
    EXPECT_FALSE(fs::exists(path("out.png")));

    test::spit(path("bad.gpl"), "GIMP Palette\n1 2\n");
    try {
        readPaletteFile(path("bad.gpl"));
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path("bad.gpl") + ": line 2:", 0), 0u) << e.what();
    }
    // A missing file gives runtime_error, distinct from the invalid_argument used for bad content.
    EXPECT_THROW(readPaletteFile(path("missing.gpl")), std::runtime_error);
}

}  // namespace
}  // namespace halvex
