// SVG export: cell detection, the cell grid record, the exact document text,
// the note texts, and nearest-neighbour enlargement.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "export/raster.h"
#include "export/svg.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::noise;
using test::solid;

// The root element the 5 x 3 documents open with.
constexpr const char* kRoot5x3 =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"3\" viewBox=\"0 0 5 3\" "
    "shape-rendering=\"crispEdges\">\n";

void paint(Image& img, int x, int y, uint32_t rgb, uint8_t alpha = 255) {
    // Splits 0xRRGGBB into its bytes: 0xab0cff gives 171, 12, 255. Casting to uint8_t keeps only
    // the low 24 bits.
    setPixel(img.data, img.width, x, y, Rgba{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), alpha});
}

// An image from rows of colour letters, one pixel each.
Image fromRows(const std::vector<std::string>& rows, const std::map<char, uint32_t>& colors) {
    // Width comes from the first row, so every row must be just as long; colors.at throws on an
    // unknown letter.
    Image img(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) paint(img, x, y, colors.at(rows[y][x]));
    return img;
}

// Blocks of `size` pixels, each filled with its own colour.
Image blocks(int cols, int rows, int size) {
    Image img(cols * size, rows * size);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) paint(img, x, y, 0x102030u * (1 + (y / size) * cols + x / size));
    return img;
}

// The document written the slow, obvious way: list every cell's colour,
// group cells by colour in order of first appearance, merge runs per group.
std::string referenceDocument(const Image& img, const SvgInfo& info) {
    // Colours in order of first appearance, which sets the order of the groups.
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::pair<int, int>>> cells;
    for (int r = 0; r < info.rows; ++r)
        for (int c = 0; c < info.cols; ++c) {
            // A cell is sampled only at its top-left pixel, scaled by the cell size.
            const uint8_t* p = img.pixel(c * info.cellSize, r * info.cellSize);
            char hex[8];
            // "#rrggbb" in lowercase is 7 characters plus the terminator, which fits the 8-byte
            // buffer.
            std::snprintf(hex, sizeof hex, "#%02x%02x%02x", p[0], p[1], p[2]);
            if (!cells.count(hex)) order.push_back(hex);
            cells[hex].push_back({r, c});
        }
    std::string background = order[0];
    for (const auto& color : order)
        if (cells[color].size() > cells[background].size()) background = color;
    std::ostringstream out;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << img.width << "\" height=\"" << img.height
        << "\" viewBox=\"0 0 " << img.width << " " << img.height << "\" shape-rendering=\"crispEdges\">\n";
    out << "<rect width=\"" << img.width << "\" height=\"" << img.height << "\" fill=\"" << background << "\"/>\n";
    const int cs = info.cellSize;
    for (const auto& color : order) {
        if (color == background) continue;
        out << "<g fill=\"" << color << "\">\n";
        const auto& list = cells[color];
        // Entries come in row-major order. A run grows only while the next entry is in the same
        // row and the next column, so a run never crosses a row end.
        for (size_t i = 0; i < list.size();) {
            size_t j = i;
            while (j + 1 < list.size() && list[j + 1].first == list[i].first && list[j + 1].second == list[j].second + 1)
                ++j;
            // Cell coordinates and run lengths are multiplied by the cell size: a run from column
            // 3 of length 2 at size 2 becomes x=6, width=4.
            out << "<rect x=\"" << list[i].second * cs << "\" y=\"" << list[i].first * cs << "\" width=\""
                << (list[j].second - list[i].second + 1) * cs << "\" height=\"" << cs << "\"/>\n";
            i = j + 1;
        }
        out << "</g>\n";
    }
    // No newline follows the closing tag.
    out << "</svg>";
    return out.str();
}

TEST(SvgExport, AllBlackFourByFourIsOnlyTheBackground) {
    const Image img = solid(4, 4, 0, 0, 0);
    // A single-colour 4 x 4 image is one 4-pixel cell.
    EXPECT_EQ(getSVGInfo(img), (SvgInfo{4, 1, 1, 1}));
    EXPECT_EQ(buildSvgDocument(img),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\" viewBox=\"0 0 4 4\" "
              "shape-rendering=\"crispEdges\">\n"
              "<rect width=\"4\" height=\"4\" fill=\"#000000\"/>\n"
              "</svg>");
}

TEST(SvgExport, CellSizeDetection) {
    struct Case {
        const char* what;
        Image image;
        SvgInfo expected;
    };
    // 33 x 33: only 11 and 3 divide it; 11-pixel blocks are found at 11,
    // 3-pixel blocks fail at 11 and are found at 3.
    Image threes = blocks(11, 11, 3);
    // 320 x 320 of one colour with one odd pixel: at size 32 only the even
    // blocks of the 100 are sampled (step 2), so a pixel in block 1 is never
    // seen; one in block 2 is, and at size 20 (256 blocks, step 5) block 3 is
    // not sampled again.
    Image unseenAt32 = solid(320, 320, 255, 255, 255);
    // At size 32, x=40 falls in block column 1 (pixels 32 to 63).
    paint(unseenAt32, 40, 5, 0);
    Image unseenAt20 = solid(320, 320, 255, 255, 255);
    // x=70 falls in block column 2 at size 32 (pixels 64 to 95) and in block column 3 at size 20
    // (pixels 60 to 79).
    paint(unseenAt20, 70, 5, 0);
    // Alpha takes no part in uniformity.
    Image alphaOnly = solid(2, 2, 9, 9, 9);
    // This pixel differs only in alpha, yet the image is still one 2-pixel cell.
    paint(alphaOnly, 1, 1, 0x090909, 0);
    // 48 / 32 is not whole, so 32 is skipped; an empty image gives cell size 1 with no cells.
    const Case cases[] = {
        {"64x48 of 16-pixel blocks (32 does not divide 48)", blocks(4, 3, 16), {16, 4, 3, 12}},
        {"33x33 of 11-pixel blocks", blocks(3, 3, 11), {11, 3, 3, 9}},
        {"33x33 of 3-pixel blocks", threes, {3, 11, 11, 121}},
        {"noise", noise(64, 64), {1, 64, 64, 4096}},
        {"one row", solid(7, 1, 1, 2, 3), {1, 7, 1, 7}},
        {"unsampled block at 32", unseenAt32, {32, 10, 10, 100}},
        {"sampled block at 32, unsampled at 20", unseenAt20, {20, 16, 16, 256}},
        {"alpha ignored", alphaOnly, {2, 1, 1, 1}},
        {"empty", Image(), {1, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(getSVGInfo(c.image), c.expected) << c.what;
}

TEST(SvgExport, RunsMergeWithinARowAndBreakAtTheRowEnd) {
    // B first, A most frequent (the background). B's cells at columns 0, 1,
    // 3, 4 of row 0 give two rectangles; the end of row 1 and the start of
    // row 2 do not join. C appears after A and gets its own group.
    const std::map<char, uint32_t> colors{{'A', 0xab0cff}, {'B', 0x000000}, {'C', 0x10fe01}};
    // A has 8 of the 15 cells, B has 6 and C has 1.
    const Image img = fromRows({"BBABB", "AAAAB", "BACAA"}, colors);
    const std::string expected = std::string(kRoot5x3) +
                                 "<rect width=\"5\" height=\"3\" fill=\"#ab0cff\"/>\n"
                                 "<g fill=\"#000000\">\n"
                                 "<rect x=\"0\" y=\"0\" width=\"2\" height=\"1\"/>\n"
                                 "<rect x=\"3\" y=\"0\" width=\"2\" height=\"1\"/>\n"
                                 "<rect x=\"4\" y=\"1\" width=\"1\" height=\"1\"/>\n"
                                 "<rect x=\"0\" y=\"2\" width=\"1\" height=\"1\"/>\n"
                                 "</g>\n"
                                 "<g fill=\"#10fe01\">\n"
                                 "<rect x=\"2\" y=\"2\" width=\"1\" height=\"1\"/>\n"
                                 "</g>\n"
                                 "</svg>";
    // No larger cell size fits 5 x 3 with these colours.
    EXPECT_EQ(getSVGInfo(img).cellSize, 1);
    EXPECT_EQ(buildSvgDocument(img), expected);

    // The same picture in 2-pixel cells: every coordinate and size doubles.
    const Image doubled = scaleNearest(img, 2);
    const std::string doc = buildSvgDocument(doubled);
    // The cell grid is unchanged; only the cell size doubles.
    EXPECT_EQ(getSVGInfo(doubled), (SvgInfo{2, 5, 3, 15}));
    EXPECT_NE(doc.find("<rect width=\"10\" height=\"6\" fill=\"#ab0cff\"/>\n"), std::string::npos);
    // B's second run in row 0 (x=3, width 2) becomes x=6, width 4, height 2. The cell at (4, 1)
    // becomes x=8, y=2.
    EXPECT_NE(doc.find("<rect x=\"6\" y=\"0\" width=\"4\" height=\"2\"/>\n<rect x=\"8\" y=\"2\" width=\"2\" height=\"2\"/>\n"),
              std::string::npos);
}

TEST(SvgExport, EqualCountsPickTheFirstColour) {
    const std::map<char, uint32_t> colors{{'R', 0xff0000}, {'U', 0x0000ff}};
    const char* root =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"1\" viewBox=\"0 0 2 1\" "
        "shape-rendering=\"crispEdges\">\n";
    // Each colour covers one cell, and whichever appears first becomes the background.
    EXPECT_EQ(buildSvgDocument(fromRows({"RU"}, colors)),
              std::string(root) +
                  "<rect width=\"2\" height=\"1\" fill=\"#ff0000\"/>\n<g fill=\"#0000ff\">\n"
                  "<rect x=\"1\" y=\"0\" width=\"1\" height=\"1\"/>\n</g>\n</svg>");
    EXPECT_EQ(buildSvgDocument(fromRows({"UR"}, colors)),
              std::string(root) +
                  "<rect width=\"2\" height=\"1\" fill=\"#0000ff\"/>\n<g fill=\"#ff0000\">\n"
                  "<rect x=\"1\" y=\"0\" width=\"1\" height=\"1\"/>\n</g>\n</svg>");
}

TEST(SvgExport, OnlyTopLeftPixelAndNoAlphaDecideACellColour) {
    // 320 x 320 detected as 32-pixel cells although block 1 holds another
    // pixel: the cell is drawn in its top-left colour, opaque.
    Image img = solid(320, 320, 255, 255, 255, 0);
    // (40, 5) is inside the cell whose top-left is (32, 0), so it is never drawn.
    paint(img, 40, 5, 0);
    EXPECT_EQ(buildSvgDocument(img),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"320\" viewBox=\"0 0 320 320\" "
              "shape-rendering=\"crispEdges\">\n<rect width=\"320\" height=\"320\" fill=\"#ffffff\"/>\n</svg>");
}

TEST(SvgExport, MatchesTheObviousConstructionOnRandomPictures) {
    // Few colours (long runs) and many colours (one group per cell, the
    // colour table growing many times).
    struct Case {
        int w, h, cell;
        // 0x010101 keeps one bit per channel, so at most 8 colours and long runs; 0xffffff keeps
        // the full colour.
        uint32_t colorMask;
    };
    for (const Case& c : {Case{97, 61, 1, 0x010101}, Case{120, 90, 3, 0x030303}, Case{64, 64, 4, 0xffffff},
                          Case{211, 173, 1, 0xffffff}}) {
        // The width serves as the noise seed, so each case gets different pixels.
        const Image base = noise(c.w, c.h, static_cast<uint32_t>(c.w));
        Image img(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = base.pixel(x, y);
                paint(img, x, y, ((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]) & c.colorMask);
            }
        const Image cells = scaleNearest(img, c.cell);
        const SvgInfo info = getSVGInfo(cells);
        // Stops this case before comparing if the cells were not detected at the scale applied,
        // since the reference would then use another grid.
        ASSERT_EQ(info.cellSize, c.cell) << c.w << "x" << c.h;
        EXPECT_EQ(buildSvgDocument(cells), referenceDocument(cells, info)) << c.w << "x" << c.h;
    }
}

TEST(SvgExport, BadInputIsRefused) {
    // getSVGInfo accepts an empty image, but building a document from one throws.
    EXPECT_THROW(buildSvgDocument(Image()), std::invalid_argument);
    Image shortBuffer(4, 4);
    // 8 bytes hold 2 of the 16 pixels.
    shortBuffer.data.resize(8);
    EXPECT_THROW(buildSvgDocument(shortBuffer), std::invalid_argument);
    EXPECT_THROW(getSVGInfo(shortBuffer), std::invalid_argument);
    // 3-pixel cells in a 2 x 2 grid span 6 pixels, which does not fit a 4 x 4 image.
    EXPECT_THROW(buildSvgDocument(solid(4, 4, 0, 0, 0), SvgInfo{3, 2, 2, 4}), std::invalid_argument);
}

TEST(SvgExport, NoteTextsAroundTheLargeLimit) {
    const SvgInfo atLimit = getSVGInfo(noise(250, 200));
    const SvgInfo aboveLimit = getSVGInfo(noise(50001, 1));
    // 250 * 200 = 50000 exactly, and 50001 is one more, so "large" means above 50000.
    ASSERT_EQ(atLimit.cellCount, 50000);
    ASSERT_EQ(aboveLimit.cellCount, 50001);
    EXPECT_FALSE(isLargeSvg(atLimit));
    EXPECT_TRUE(isLargeSvg(aboveLimit));
    // The count arrives as text already grouped; columns and rows are printed ungrouped, as "50001
    // x 1" shows.
    EXPECT_EQ(svgNoteText(atLimit, groupDigits(atLimit.cellCount)), "250 x 200 cells, 50,000 rects. Cell size: 1px.");
    EXPECT_EQ(svgNoteText(aboveLimit, groupDigits(aboveLimit.cellCount)),
              "Large image: 50001 x 1 cells (50,001 rects). Cell size: 1px. The SVG file may be very large. "
              "Consider increasing the Scale setting to reduce cell count.");
    EXPECT_EQ(svgNoteText(SvgInfo{16, 4, 3, 12}, "12"), "4 x 3 cells, 12 rects. Cell size: 16px.");

    const std::pair<long long, const char*> grouping[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {120000, "120,000"}, {1234567, "1,234,567"}, {-4500, "-4,500"}};
    for (const auto& [n, text] : grouping) EXPECT_EQ(groupDigits(n), text);
    // The second argument replaces the comma as the group separator.
    EXPECT_EQ(groupDigits(120000, "."), "120.000");
}

TEST(RasterExport, NearestNeighbourEnlargement) {
    const Image src = noise(10, 5);
    for (int factor : {1, 2, 4}) {
        const Image out = scaleNearest(src, factor);
        ASSERT_EQ(out.width, 10 * factor);
        ASSERT_EQ(out.height, 5 * factor);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                ASSERT_EQ(getPixel(out.data, out.width, x, y), getPixel(src.data, src.width, x / factor, y / factor))
                    << factor << ": " << x << "," << y;
    }
    // Factors 0 and 17 are refused.
    EXPECT_THROW(scaleNearest(src, 0), std::invalid_argument);
    EXPECT_THROW(scaleNearest(src, 17), std::invalid_argument);
    // An empty image enlarges to an empty image instead of throwing.
    EXPECT_EQ(scaleNearest(Image(), 4).pixelCount(), 0u);
}

TEST(RasterExport, NamesFiltersAndDataUris) {
    EXPECT_EQ(rasterExtension("png"), "png");
    EXPECT_EQ(rasterExtension("jpg"), "jpg");
    EXPECT_EQ(rasterExtension("webp"), "webp");
    // An unknown format falls back to png.
    EXPECT_EQ(rasterExtension("gif"), "png");
    EXPECT_EQ(rasterSaveFilter("png"), (SaveFilter{"PNG Image", {"png"}}));
    EXPECT_EQ(rasterSaveFilter("jpg"), (SaveFilter{"JPG Image", {"jpg"}}));
    EXPECT_EQ(rasterSaveFilter("webp"), (SaveFilter{"WEBP Image", {"webp"}}));
    EXPECT_EQ(svgSaveFilter(), (SaveFilter{"SVG Image", {"svg"}}));
    EXPECT_EQ(videoSaveFilter(), (SaveFilter{"WebM Video", {"webm"}}));
    EXPECT_EQ(suggestedFileName("shot", "jpg"), "shot.jpg");
    EXPECT_EQ(suggestedFileName("shot.png", "png"), "shot.png.png");
    EXPECT_EQ(suggestedFileName("", "webp"), "halvex-export.webp");
    // Each filter becomes "Name (*.ext ...)", with filters joined by ";;" as in Qt file-dialog
    // filter strings; no filters give an empty string.
    EXPECT_EQ(saveFilterText({rasterSaveFilter("png"), {"Both", {"a", "b"}}}), "PNG Image (*.png);;Both (*.a *.b)");
    EXPECT_EQ(saveFilterText({}), "");

    // RFC 4648 test vectors.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), encoded);
    // The URI is "data:", the MIME type, ";base64," and the encoded bytes; jpg maps to image/jpeg.
    EXPECT_EQ(dataUrl(mimeTypeForExtension("jpg"), {0xff, 0xd8}), "data:image/jpeg;base64,/9g=");
    EXPECT_EQ(mimeTypeForExtension("webp"), "image/webp");
    EXPECT_EQ(mimeTypeForExtension("png"), "image/png");
}

}  // namespace
}  // namespace halvex
