// HalvexExport with a stand-in save dialog: what each export offers the
// dialog, what ends up on disk, cancelling, the download fallback and its
// free names, data URIs and the locale-grouped SVG note.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLocale>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/log.h"
#include "export/halvex_export.h"
#include "io/image_codec.h"
#include "test_util.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::noise;

// Answers with a fixed path, cancels (nullopt), or throws; remembers the request.
class StubDialog : public SaveDialog {
public:
    // The path handed back to the exporter; nullopt plays the part of the user cancelling.
    std::optional<std::string> answer;
    // When set, chooseSavePath throws instead of answering.
    bool fail = false;
    // Counts requests, so tests can check that the dialog was never opened.
    int calls = 0;
    // The file name the exporter offered on the last request.
    std::string suggested;
    // The filters offered on the last request.
    std::vector<SaveFilter> filters;

    // The request is recorded before any throw, so a test can still inspect what was offered even
    // when the dialog fails.
    std::optional<std::string> chooseSavePath(const std::string& name, const std::vector<SaveFilter>& f) override {
        ++calls;
        suggested = name;
        filters = f;
        // DialogOrWriteFailureWarnsAndDownloads looks for this exact text in the fallback warning.
        if (fail) throw std::runtime_error("portal unavailable");
        return answer;
    }
};

class ExportSave : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name go into the folder name, so concurrent runs and
        // separate tests never share a directory. remove_all then clears anything an earlier
        // aborted run left behind.
        root = fs::temp_directory_path() /
               ("halvex-export-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        // Only "chosen" is created, so tests can check whether the exporter created Downloads
        // itself.
        fs::create_directories(root / "chosen");
        downloads = root / "Downloads";  // created on first download
        // The exporter receives the address of the `dialog` member. Because `exporter` is declared
        // after `dialog`, it is destroyed first.
        exporter = std::make_unique<HalvexExport>(&dialog, downloads.string());
    }
    // Removes the whole per-test tree, downloads included.
    void TearDown() override { fs::remove_all(root); }

    std::string readText(const fs::path& p) {
        const std::vector<uint8_t> bytes = readFileBytes(p.string());
        return std::string(bytes.begin(), bytes.end());
    }
    // Counts only regular files, and returns 0 for a missing folder. The tests use it to show that
    // no temporary file remains beside the result.
    size_t fileCount(const fs::path& dir) {
        size_t n = 0;
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
        return n;
    }

    fs::path root, downloads;
    StubDialog dialog;
    std::unique_ptr<HalvexExport> exporter;
};

TEST_F(ExportSave, EachFormatOffersItsNameAndFilterAndWritesADecodableFile) {
    struct Case {
        ExportOptions options;
        std::string suggested;
        SaveFilter filter;
        int width, height;
    };
    const Image src = noise(10, 5);
    // The third option field works as the scale: 10 x 5 at 4 gives 40 x 20. The rows also show
    // three rules. bmp falls back to the PNG name and filter. The extension is appended even when
    // the name already ends in ".png". An empty name becomes "halvex-export".
    const Case cases[] = {
        {{"png", 92, 4, "halvex-export"}, "halvex-export.png", {"PNG Image", {"png"}}, 40, 20},
        {{"jpg", 80, 2, "photo"}, "photo.jpg", {"JPG Image", {"jpg"}}, 20, 10},
        {{"webp", 50, 1, "photo"}, "photo.webp", {"WEBP Image", {"webp"}}, 10, 5},
        {{"tiff", 92, 2, "scan"}, "scan.tiff", {"TIFF Image", {"tiff"}}, 20, 10},
        {{"bmp", 92, 1, "shot.png"}, "shot.png.png", {"PNG Image", {"png"}}, 10, 5},
        {{"png", 92, 1, ""}, "halvex-export.png", {"PNG Image", {"png"}}, 10, 5},
        {{"svg", 92, 4, "vector"}, "vector.svg", {"SVG Image", {"svg"}}, 0, 0},
    };
    for (const Case& c : cases) {
        const fs::path target = root / "chosen" / c.suggested;
        dialog.answer = target.string();
        const SaveResult result = exporter->exportAs(src, c.options);
        EXPECT_EQ(result.status, SaveStatus::Written) << c.suggested;
        EXPECT_EQ(result.path, target.string());
        EXPECT_EQ(dialog.suggested, c.suggested);
        EXPECT_EQ(dialog.filters, std::vector<SaveFilter>{c.filter});
        // The SVG is compared with the document built from the unscaled source, so its scale of 4
        // does not change the text.
        if (c.options.format == "svg") {
            EXPECT_EQ(readText(target), buildSvgDocument(src));
            continue;
        }
        // Decodes the written file and checks that its size is the source size times the scale.
        const Image back = decodeImageFile(target.string());
        EXPECT_EQ(back.width, c.width) << c.suggested;
        EXPECT_EQ(back.height, c.height) << c.suggested;
    }
}

TEST_F(ExportSave, PngAtFourTimesIsExactBlocksWithAlpha) {
    const Image src = noise(10, 5);  // random alpha too
    dialog.answer = (root / "chosen" / "x.png").string();
    // completed() is true for a written file.
    ASSERT_TRUE(exporter->exportImage(src, {"png", 92, 4, "x"}).completed());
    // A byte-for-byte comparison with a 4x nearest-neighbour enlargement, alpha included, so the
    // encoder must keep every block and every alpha value exactly.
    EXPECT_EQ(decodeImageFile(*dialog.answer), scaleNearest(src, 4));
}

TEST_F(ExportSave, CancellingWritesNothing) {
    dialog.answer = std::nullopt;
    // LogCapture collects the log lines written while it is alive.
    LogCapture log;
    const SaveResult result = exporter->exportImage(noise(4, 4), {});
    EXPECT_EQ(result.status, SaveStatus::Cancelled);
    EXPECT_FALSE(result.completed());
    EXPECT_EQ(dialog.calls, 1);
    // A cancel writes nothing to the chosen folder, does not create Downloads, and logs nothing:
    // it is not handled as a failure.
    EXPECT_EQ(fileCount(root / "chosen"), 0u);
    EXPECT_FALSE(fs::exists(downloads));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ExportSave, DialogOrWriteFailureWarnsAndDownloads) {
    const std::string bytes = "payload";
    {
        // The dialog throws, so the blob must go to Downloads under the name it was given.
        dialog.fail = true;
        LogCapture log;
        const SaveResult r = exporter->saveBlobAs(bytes, "a.svg", {svgSaveFilter()});
        EXPECT_EQ(r.status, SaveStatus::Downloaded);
        EXPECT_TRUE(r.completed());
        EXPECT_EQ(r.path, (downloads / "a.svg").string());
        EXPECT_EQ(readText(r.path), bytes);
        // The warning carries the text of the exception the dialog threw.
        EXPECT_TRUE(log.contains("Native save failed, using download fallback: portal unavailable"));
    }
    {
        // A path in a missing folder: the write fails and leaves nothing there.
        dialog.fail = false;
        // The parent folder does not exist. The write fails, and the exporter must not create that
        // folder.
        dialog.answer = (root / "missing" / "b.svg").string();
        LogCapture log;
        const SaveResult r = exporter->saveBlobAs(bytes, "b.svg", {svgSaveFilter()});
        EXPECT_EQ(r.status, SaveStatus::Downloaded);
        EXPECT_EQ(readText(downloads / "b.svg"), bytes);
        EXPECT_TRUE(log.contains("Native save failed, using download fallback"));
        EXPECT_FALSE(fs::exists(root / "missing"));
    }
    {
        // Replacing a file with a directory's name fails; the directory stays.
        fs::create_directories(root / "chosen" / "dir.svg");
        // A directory already stands at the chosen path, so the write fails there.
        dialog.answer = (root / "chosen" / "dir.svg").string();
        const SaveResult r = exporter->saveBlobAs(bytes, "c.svg", {svgSaveFilter()});
        EXPECT_EQ(r.status, SaveStatus::Downloaded);
        // The fallback leaves the existing directory in place rather than replacing it.
        EXPECT_TRUE(fs::is_directory(root / "chosen" / "dir.svg"));
    }
}

TEST_F(ExportSave, ReplacingAnExistingFileWritesItWhole) {
    const fs::path target = root / "chosen" / "old.png";
    // Creates a real file at the target first, so the export has to replace it.
    writeFileAtomic(target.string(), std::string_view("old contents"));
    dialog.answer = target.string();
    const Image src = noise(3, 3);
    ASSERT_EQ(exporter->exportImage(src, {"png", 92, 1, "old"}).status, SaveStatus::Written);
    EXPECT_EQ(decodeImageFile(target.string()), src);
    // Only the target file remains; a leftover temporary would make the count 2.
    EXPECT_EQ(fileCount(root / "chosen"), 1u);  // no temporary left behind
}

TEST_F(ExportSave, WithoutADialogEverySaveIsADownload) {
    // With no dialog, every save goes straight to the download folder.
    HalvexExport noHost(nullptr, downloads.string());
    LogCapture log;
    const SaveResult r = noHost.exportSVG(test::solid(4, 4, 0, 0, 0), {});
    EXPECT_EQ(r.status, SaveStatus::Downloaded);
    EXPECT_EQ(r.path, (downloads / "halvex-export.svg").string());
    // Going to Downloads for lack of a dialog is not logged as a failure.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ExportSave, DownloadsNeverOverwrite) {
    // Each pair is the requested name and the path expected. The counter goes before the last
    // extension, so "x.png.png" becomes "x.png (1).png". A name with no extension gets the counter
    // at the end: "notes (1)".
    const std::pair<std::string, std::string> sequence[] = {
        {"a.png", "a.png"}, {"a.png", "a (1).png"}, {"a.png", "a (2).png"},
        {"notes", "notes"}, {"notes", "notes (1)"},  {"x.png.png", "x.png (1).png"}};
    fs::create_directories(downloads);
    // A file already in Downloads must be skipped and kept, never overwritten.
    writeFileAtomic((downloads / "x.png.png").string(), std::string_view("keep"));
    int i = 0;
    for (const auto& [name, expected] : sequence) {
        // Each download gets distinct bytes, which shows that it landed in its own file.
        const std::string bytes = "file " + std::to_string(i++);
        const SaveResult r = exporter->downloadBlob(bytes, name);
        ASSERT_EQ(r.status, SaveStatus::Downloaded) << name;
        EXPECT_EQ(r.path, (downloads / expected).string());
        EXPECT_EQ(readText(r.path), bytes);
    }
    EXPECT_EQ(readText(downloads / "a.png"), "file 0");
    EXPECT_EQ(readText(downloads / "x.png.png"), "keep");
    EXPECT_EQ(fileCount(downloads), 7u);  // six downloads and the file kept; no temporaries

    // A name cannot leave the folder.
    const SaveResult escaped = exporter->downloadBlob("x", "../evil.png");
    // The separator in the name is replaced: "../evil.png" is stored as ".._evil.png" inside
    // Downloads.
    EXPECT_EQ(escaped.path, (downloads / ".._evil.png").string());
    EXPECT_FALSE(fs::exists(root / "evil.png"));
}

TEST_F(ExportSave, DownloadFailureIsNotReportedAsSuccess) {
    writeFileAtomic((root / "file").string(), std::string_view("x"));
    // The download folder would sit under an existing file, so it cannot be created.
    HalvexExport broken(nullptr, (root / "file" / "sub").string());  // a folder under a file
    LogCapture log;
    const SaveResult r = broken.downloadBlob("bytes", "a.png");
    EXPECT_EQ(r.status, SaveStatus::Failed);
    EXPECT_FALSE(r.completed());
    EXPECT_TRUE(log.contains("Download fallback failed"));
    // The result names the file and the reason, for the window to tell the user.
    EXPECT_EQ(r.path, (root / "file" / "sub" / "a.png").string());
    // The error names the folder that could not be created, not the file.
    EXPECT_EQ(r.error, "cannot create " + (root / "file" / "sub").string());
}

TEST_F(ExportSave, NothingWithoutAPictureAndEncoderFailureIsLogged) {
    LogCapture log;
    // An empty image stops at NoImage before any dialog, and logs nothing.
    EXPECT_EQ(exporter->exportImage(Image(), {}).status, SaveStatus::NoImage);
    EXPECT_EQ(exporter->exportSVG(Image(), {}).status, SaveStatus::NoImage);
    EXPECT_EQ(dialog.calls, 0);
    EXPECT_TRUE(log.lines().empty());

    Image broken(8, 8);
    // An 8 x 8 RGBA image needs 256 bytes; this buffer holds 16.
    broken.data.resize(16);  // claims 8 x 8, holds 4 pixels
    const SaveResult r = exporter->exportImage(broken, {});
    EXPECT_EQ(r.status, SaveStatus::Failed);
    // Encoding happens before the dialog, so a failed encode never asks for a path.
    EXPECT_EQ(dialog.calls, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to create export blob"});
}

TEST(ExportDataUrl, EncodesThePictureAtItsOwnSize) {
    const Image src = noise(6, 4);
    // With no format given, the result is PNG, exactly the prefix plus the base64 of encodeImage's
    // bytes.
    const std::string png = HalvexExport::toDataURL(src);
    const std::vector<uint8_t> pngBytes = encodeImage(src, ImageFormat::Png);
    EXPECT_EQ(png, "data:image/png;base64," + base64Encode(pngBytes.data(), pngBytes.size()));
    // rfind(prefix, 0) == 0 is a starts-with test; only the start of the JPEG and WebP URIs is
    // compared.
    EXPECT_EQ(HalvexExport::toDataURL(src, "jpg").rfind("data:image/jpeg;base64,/9j/", 0), 0u);
    EXPECT_EQ(HalvexExport::toDataURL(src, "webp").rfind("data:image/webp;base64,UklGR", 0), 0u);
    // An empty image gives an empty string rather than a URI.
    EXPECT_EQ(HalvexExport::toDataURL(Image()), "");
}

TEST(ExportNote, GroupsTheCountAsTheLocaleDoes) {
    // A default-constructed QLocale copies the current default, which is restored at the end so
    // later tests see the original locale. EXPECT failures do not skip that restore.
    const QLocale saved;
    // Fields in order: cell size, columns, rows, cell count.
    const SvgInfo large{1, 400, 300, 120000};
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 120000 cells is over the large limit, so the long note appears; the US locale groups with
    // commas.
    EXPECT_EQ(localizedSvgNote(large),
              "Large image: 400 x 300 cells (120,000 rects). Cell size: 1px. The SVG file may be very large. "
              "Consider increasing the Scale setting to reduce cell count.");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // 20000 is under the limit, so the short note appears; German groups with dots.
    EXPECT_EQ(localizedSvgNote(SvgInfo{2, 200, 100, 20000}), "200 x 100 cells, 20.000 rects. Cell size: 2px.");
    QLocale::setDefault(saved);
}

}  // namespace
}  // namespace halvex
