// The command line's outputs through the built binary: built-in presets give
// what their settings give when spelled out, and --quality reaches the JPEG
// and WebP encoders with the default the help announces.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "io/image_codec.h"
#include "scratch.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::sample;
using test::slurp;

Image decoded(const std::string& bytes) { return decodeImageBytes(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

class CliOutput : public test::ScratchTest {
protected:
    // Dithers the cat photo with `options` into `name`; returns the file's bytes.
    std::string dither(const std::string& options, const std::string& name) {
        const RunResult r = run("dither '" + sample("chelsea.png") + "' " + options + " -o '" + path(name) + "'");
        EXPECT_EQ(r.status, 0) << options << ": " << r.err;
        return slurp(path(name));
    }
};

// Each built-in preset against its settings written out by hand. "Glitch
// Sort" names a palette its category does not hold and falls back to the
// category's first palette, black and white.
TEST_F(CliOutput, PresetGivesWhatItsSettingsGive) {
    struct Case {
        const char* preset;
        std::string presetExtra;  // flags given after --preset
        std::string params;        // a --params record ("" for none)
        std::string flags;         // single flags
    };
    const std::vector<Case> cases = {
        {"retro-gameboy", "", "", "--category ordered --algorithm bayer-4x4 --palette retro/gameboy --scale 2 --contrast 55"},
        {"vintage-photo", "", "",
         "--category error-diffusion --algorithm atkinson --palette themed/sepia --smoothing 10 --contrast 60 "
         "--midtones 45 --highlights 55 --blur 1"},
        {"blueprint", "", "",
         "--category pattern --algorithm crosshatch --palette themed/monochrome-blue --contrast 55 --depth 2 --invert"},
        {"glitch-sort", "", "", "--category creative --algorithm pixel-sort --palette default/bw --contrast 60 --threshold 30"},
        {"woodcut", "", R"({"category":"halftone","algorithm":"line-halftone","palette":[[0,0,0],[255,255,255]],)"
                        R"("lineScale":1.2,"contrast":75,"midtones":40,"depth":4})", ""},
        {"comic-book", "",
         R"({"category":"halftone","algorithm":"dot-halftone","palette":[[0,0,0],[85,85,85],[170,170,170],[255,255,255]],)"
         R"("lineScale":1.5,"contrast":70,"depth":3})",
         ""},
        // Layering: a single flag after the preset overrides the preset's value.
        {"vintage-photo", "--contrast 50", "",
         "--category error-diffusion --algorithm atkinson --palette themed/sepia --smoothing 10 --contrast 50 "
         "--midtones 45 --highlights 55 --blur 1"},
    };
    const Image plain = decoded(dither("", "default.png"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + c.presetExtra);
        const std::string tag = std::to_string(n++);
        std::string spelled = c.flags;
        if (!c.params.empty()) {
            writeFileAtomic(path("params" + tag + ".json"), std::string_view(c.params));
            spelled = "--params '" + path("params" + tag + ".json") + "' " + spelled;
        }
        const Image fromPreset =
            decoded(dither("--preset " + std::string(c.preset) + " " + c.presetExtra, "preset" + tag + ".png"));
        const Image fromSettings = decoded(dither(spelled, "spelled" + tag + ".png"));
        EXPECT_EQ(fromPreset.width, 451);
        EXPECT_EQ(fromPreset.height, 300);
        EXPECT_TRUE(fromPreset == fromSettings);
        EXPECT_FALSE(fromPreset == plain) << "the preset changed nothing";
    }
}

// The default quality is the one the help text names, and the quality
// reaches both lossy encoders.
TEST_F(CliOutput, QualityReachesJpegAndWebpWithTheAnnouncedDefault) {
    const RunResult help = run("--help");
    ASSERT_EQ(help.status, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(help.out, m, std::regex(R"(--quality N[^\n]*\(default (\d+)\))"))) << help.out;
    const std::string announced = m[1];
    EXPECT_EQ(announced, "92");

    for (const char* ext : {"jpg", "webp"}) {
        SCOPED_TRACE(ext);
        const std::string e = ext;
        const std::string byDefault = dither("--no-dither", "default." + e);
        const std::string named = dither("--no-dither --quality " + announced, "named." + e);
        const std::string low = dither("--no-dither --quality 20", "low." + e);
        const std::string high = dither("--no-dither --quality 95", "high." + e);
        ASSERT_FALSE(byDefault.empty());
        EXPECT_EQ(byDefault, named) << "the default is not quality " << announced;
        EXPECT_NE(low, high);
        EXPECT_LT(low.size(), high.size()) << "quality 20 should give the smaller file of a photo";
        EXPECT_NE(byDefault, low);
        // Every quality still decodes to the whole picture.
        const Image back = decoded(low);
        EXPECT_EQ(back.width, 451);
        EXPECT_EQ(back.height, 300);
    }
    // PNG is lossless: the quality does not change it.
    EXPECT_EQ(dither("--no-dither --quality 20", "low.png"), dither("--no-dither", "plain.png"));
}

TEST_F(CliOutput, QualityOutsideOneToHundredIsAUsageError) {
    for (const char* q : {"0", "101", "50.5", "-3", "high"}) {
        const RunResult r =
            run("dither '" + sample("chelsea.png") + "' --quality " + q + " -o '" + path("out.jpg") + "'");
        EXPECT_EQ(r.status, 2) << q << ": " << r.err;
        EXPECT_NE(r.err.find("--quality"), std::string::npos) << q << ": " << r.err;
        EXPECT_FALSE(fs::exists(path("out.jpg"))) << q;
    }
}

}  // namespace
}  // namespace halvex
