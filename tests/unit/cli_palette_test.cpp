// The command line's palettes: `halvex palette extract|convert|import` and
// dither's --palette-file, --palette-from, --match and --linear, run through
// the built binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "common/atomic_file.h"
#include "io/image_codec.h"
#include "palettes/palette_files.h"
#include "scratch.h"

namespace halvex {
namespace {

using test::RunResult;
using test::slurp;
using test::spit;
namespace fs = std::filesystem;

// Five distinct colours: the stripes of fiveColourPicture, and the set that extraction from that
// picture must recover.
const Palette kFive = {{20, 20, 20}, {200, 30, 40}, {30, 140, 60}, {40, 60, 200}, {250, 250, 240}};

// Palette files shipped with the test data, in its palettes folder.
std::string fixture(const std::string& name) { return std::string(HALVEX_TEST_DATA_DIR) + "/palettes/" + name; }

using ColourSet = std::set<std::tuple<int, int, int>>;

// Walks the RGBA bytes four at a time and keeps red, green and blue only, so alpha is ignored and
// repeated colours collapse into one entry.
ColourSet coloursOf(const Image& img) {
    ColourSet s;
    for (size_t i = 0; i < img.data.size(); i += 4) s.insert({img.data[i], img.data[i + 1], img.data[i + 2]});
    return s;
}

// Same tuple form as coloursOf, so a picture's colours and a palette compare as sets regardless of
// order or duplicates.
ColourSet setOf(const Palette& p) {
    ColourSet s;
    for (const Color& c : p) s.insert({c.r, c.g, c.b});
    return s;
}

class CliPalette : public test::ScratchTest {
protected:
    // A picture of exactly the five colours, in stripes of unequal widths.
    std::string fiveColourPicture() {
        Image img(20, 4);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                // Column x picks the colour: 0-1 the first, 2-4 the second, 5-8 the third, 9-13
                // the fourth, 14-19 the fifth; widths 2, 3, 4, 5 and 6 give each colour a
                // different pixel count.
                const Color& c = kFive[x < 2 ? 0 : x < 5 ? 1 : x < 9 ? 2 : x < 14 ? 3 : 4];
                uint8_t* p = img.pixel(x, y);
                // Alpha 255 keeps every pixel opaque.
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
            }
        const std::string file = path("five.png");
        // PNG is lossless, so the file holds exactly the five colours.
        writeFileAtomic(file, encodeImage(img, ImageFormat::Png));
        return file;
    }
};

TEST_F(CliPalette, ExtractPrintsTheColoursInEachFormat) {
    const std::string picture = fiveColourPicture();
    // -n 5 equals the number of colours present, and hex output is one bare rrggbb per line.
    const RunResult hex = run("palette extract '" + picture + "' -n 5");
    ASSERT_EQ(hex.status, 0) << hex.err;
    // Dark to light (BT.601 luminance 20, 70.0, 82.0, 98.0, 248.9).
    EXPECT_EQ(hex.out, "141414\n283cc8\nc81e28\n1e8c3c\nfafaf0\n");

    // Asking for 8 from a five-colour picture still yields the set kFive when read back; the GPL
    // name is five, the stem of the picture's file name.
    const RunResult gpl = run("palette extract '" + picture + "' -n 8 --format gpl");
    ASSERT_EQ(gpl.status, 0) << gpl.err;
    EXPECT_EQ(parsePaletteFile(std::vector<uint8_t>(gpl.out.begin(), gpl.out.end()), PaletteFormat::Gpl).name, "five");
    EXPECT_EQ(setOf(parsePaletteFile(std::vector<uint8_t>(gpl.out.begin(), gpl.out.end()), PaletteFormat::Gpl).colors),
              setOf(kFive));

    const RunResult json = run("palette extract '" + picture + "' -n 5 --format json");
    ASSERT_EQ(json.status, 0) << json.err;
    // nlohmann::json compares arrays element by element in order, so the JSON output must keep the
    // same dark-to-light order as the hex output.
    EXPECT_EQ(nlohmann::json::parse(json.out),
              nlohmann::json::parse("[[20,20,20],[40,60,200],[200,30,40],[30,140,60],[250,250,240]]"));

    // With -o the palette goes to the file and nothing is printed on stdout.
    const RunResult toFile = run("palette extract '" + picture + "' -n 5 -o '" + path("p.pal") + "'");
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_TRUE(toFile.out.empty());
    EXPECT_EQ(readPaletteFile(path("p.pal")).colors.size(), 5u);
}

// Usage errors exit 2 and failures reading files exit 1; each case checks the status and a
// fragment of the message.
TEST_F(CliPalette, BadCommandLinesAndFilesFailClearly) {
    const std::string picture = fiveColourPicture();
    spit(path("bad.gpl"), "GIMP Palette\n0 0 0\n1 2\n");
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"palette extract '" + picture + "' -n 1", 2, "between 2 and 256"},
        {"palette extract '" + picture + "' -n 257", 2, "between 2 and 256"},
        {"palette extract '" + picture + "'", 2, "-n N"},
        {"palette extract '" + picture + "' -n 4 --format ase", 2, "--format"},
        {"palette extract '" + path("missing.png") + "' -n 4", 1, "missing.png"},
        {"palette frobnicate", 2, "unknown palette command"},
        {"palette convert '" + path("bad.gpl") + "' '" + path("out.hex") + "'", 1, "bad.gpl: line 3:"},
        {"palette convert '" + fixture("sunset-four.gpl") + "' '" + path("out.ase") + "'", 2, "imported but not written"},
        {"palette convert '" + fixture("sunset-four.gpl") + "' '" + path("out.png") + "'", 2, "name the output"},
        {"palette import '" + path("bad.gpl") + "'", 1, "line 3:"},
        {"dither '" + picture + "' --match lab -o '" + path("o.png") + "'", 2, "srgb, oklab or ciede2000"},
        {"dither '" + picture + "' --palette-from '" + picture + "' -o '" + path("o.png") + "'", 2, "IMAGE:N"},
        {"dither '" + picture + "' --palette-from '" + picture + ":300' -o '" + path("o.png") + "'", 2, "2 and 256"},
        {"dither '" + picture + "' --palette default/bw --palette-file x.gpl -o '" + path("o.png") + "'", 2,
         "give one of"},
        {"dither '" + picture + "' --palette-file '" + path("bad.gpl") + "' -o '" + path("o.png") + "'", 1, "line 3:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Nothing was written, and no custom palette was stored.
    for (const char* name : {"out.hex", "out.ase", "out.png", "o.png"}) EXPECT_FALSE(fs::exists(path(name))) << name;
    // No custom palette appears in the list, so the failed import stored nothing in the catalogue.
    EXPECT_EQ(run("list palettes").out.find("custom/"), std::string::npos);
}

// Converts one .ase fixture into each output format by its extension and reads all but the JSON
// one back; the colours must survive every round trip.
TEST_F(CliPalette, ConvertKeepsColoursAndName) {
    for (const char* out : {"a.gpl", "a.txt", "a.pal", "a.hex", "a.json"}) {
        SCOPED_TRACE(out);
        const RunResult r = run("palette convert '" + fixture("mixed-models.ase") + "' '" + path(out) + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::string(out) == "a.json") continue;
        const PaletteFile file = readPaletteFile(path(out));
        EXPECT_EQ(file.colors, (Palette{{25, 25, 50}, {190, 50, 50}, {128, 128, 128}, {0, 255, 255}, {255, 255, 255}}));
        // Only the .gpl output is checked for the palette's name.
        if (std::string(out) == "a.gpl") {
            EXPECT_EQ(file.name, "Sunset Four");
        }
    }
}

// A 16-colour palette from a photo, written as .gpl, imported, and used to
// dither in OkLab and linear light: only its colours come out, and the
// imported palette and the file give the same picture.
TEST_F(CliPalette, ExtractExportImportDither) {
    const std::string photo = test::sample("chelsea.png");
    // 16 colours from the photo go to a .gpl file, which is read back as the reference palette.
    ASSERT_EQ(run("palette extract '" + photo + "' -n 16 -o '" + path("chelsea.gpl") + "'").status, 0);
    const Palette palette = readPaletteFile(path("chelsea.gpl")).colors;
    ASSERT_EQ(palette.size(), 16u);
    const RunResult imported = run("palette import '" + path("chelsea.gpl") + "' --name 'Chelsea 16'");
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Import prints the new catalogue id: the --name Chelsea 16 becomes custom/chelsea-16.
    EXPECT_EQ(imported.out, "custom/chelsea-16\n");

    // The same palette reached three ways, by catalogue id, from the .gpl file and by extraction
    // from the input with IMAGE:N, must give byte-identical PNGs, so extraction must repeat
    // exactly and import must keep the colours.
    const RunResult viaCatalog = run("dither '" + photo + "' --palette custom/chelsea-16 --match oklab --linear -o '" +
                                     path("a.png") + "'");
    ASSERT_EQ(viaCatalog.status, 0) << viaCatalog.err;
    const RunResult viaFile = run("dither '" + photo + "' --palette-file '" + path("chelsea.gpl") +
                                  "' --match oklab --linear -o '" + path("b.png") + "'");
    ASSERT_EQ(viaFile.status, 0) << viaFile.err;
    const RunResult fromInput = run("dither '" + photo + "' --palette-from '" + photo +
                                    ":16' --match oklab --linear -o '" + path("c.png") + "'");
    ASSERT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_EQ(slurp(path("a.png")), slurp(path("b.png")));
    EXPECT_EQ(slurp(path("a.png")), slurp(path("c.png")));
    const Image out = decodeImageFile(path("a.png"));
    // Every colour in the result belongs to the extracted palette.
    for (const auto& c : coloursOf(out)) EXPECT_TRUE(setOf(palette).count(c));
    // Plain sRGB matching gives another picture.
    ASSERT_EQ(run("dither '" + photo + "' --palette custom/chelsea-16 -o '" + path("d.png") + "'").status, 0);
    EXPECT_NE(slurp(path("a.png")), slurp(path("d.png")));
}

// Three runs on the five-colour picture: a params record carrying match and linear, the same two
// given as flags, and neither; the first two must match and the third must differ, so the settings
// take effect.
TEST_F(CliPalette, ParamsRecordCarriesMatchAndLinear) {
    const std::string picture = fiveColourPicture();
    spit(path("p.json"), R"({"category":"error-diffusion","algorithm":"floyd-steinberg","match":"ciede2000","linear":true})");
    ASSERT_EQ(run("dither '" + picture + "' --params '" + path("p.json") + "' --palette retro/ega -o '" + path("a.png") + "'").status, 0);
    ASSERT_EQ(run("dither '" + picture + "' --match ciede2000 --linear --palette retro/ega -o '" + path("b.png") + "'").status, 0);
    ASSERT_EQ(run("dither '" + picture + "' --palette retro/ega -o '" + path("c.png") + "'").status, 0);
    EXPECT_EQ(slurp(path("a.png")), slurp(path("b.png")));
    EXPECT_NE(slurp(path("a.png")), slurp(path("c.png")));
    // An invalid match value inside a record is a failure reading the file, exit 1, and the
    // message quotes the key.
    spit(path("bad.json"), R"({"match":"lab"})");
    const RunResult bad = run("dither '" + picture + "' --params '" + path("bad.json") + "' -o '" + path("d.png") + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("'match'"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace halvex
