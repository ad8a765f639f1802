// The command line with TIFF and with resolution: a 600 dpi scan stays 600 dpi
// through `halvex dither`, TIFF goes in and out, folders take .tif files.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/atomic_file.h"
#include "io/image_codec.h"
#include "scratch.h"
#include "test_util.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class CliTiff : public test::ScratchTest {};

TEST_F(CliTiff, A600DpiScanStays600DpiInEveryLosslessOutput) {
    const Image scan = test::noise(40, 30);
    writeFileAtomic(path("scan.png"), encodePicture(scan, ImageFormat::Png, EncodeOptions{92, resolutionDpi(600, 600), {}}));
    ASSERT_EQ(run("dither " + path("scan.png") + " -o " + path("a.png")).status, 0);
    ASSERT_EQ(run("dither " + path("scan.png") + " -o " + path("a.tif")).status, 0);
    ASSERT_EQ(run("dither " + path("a.tif") + " -o " + path("b.tiff") + " --export-scale 2").status, 0);
    const auto png = decodePictureFile(path("a.png")).resolution;
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, (Resolution{Resolution::Unit::Metre, 23622, 23622}));
    EXPECT_EQ(decodePictureFile(path("a.tif")).resolution, resolutionDpi(600, 600));
    const DecodedPicture doubled = decodePictureFile(path("b.tiff"));
    EXPECT_EQ(doubled.resolution, resolutionDpi(1200, 1200));  // twice the pixels, the same printed size
    EXPECT_EQ(doubled.image.width, 80);
    // The TIFF holds the same result as the PNG.
    EXPECT_TRUE(decodeImageFile(path("a.tif")) == decodeImageFile(path("a.png")));
}

TEST_F(CliTiff, FoldersFormatsAndTheList) {
    fs::create_directories(path("in"));
    fs::create_directories(path("out"));
    writeFileAtomic(path("in/one.tif"), encodeImage(test::noise(8, 6), ImageFormat::Tiff));
    writeFileAtomic(path("in/two.TIFF"), encodeImage(test::noise(5, 9), ImageFormat::Tiff));
    const test::RunResult r = run("dither " + path("in") + " -o " + path("out") + " --format tiff");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decodeImageFile(path("out/one.tiff")).width, 8);
    EXPECT_EQ(decodeImageFile(path("out/two.tiff")).height, 9);
    const test::RunResult list = run("list formats");
    ASSERT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("TIFF"), std::string::npos);
    EXPECT_NE(list.out.find(".tif .tiff"), std::string::npos);
    const test::RunResult help = run("dither --help");
    EXPECT_NE(help.out.find("tiff"), std::string::npos);
}

}  // namespace
}  // namespace halvex
