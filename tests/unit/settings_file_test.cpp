// The settings file on disk: what it held is never lost to a rewrite when
// part of it could not be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/log.h"
#include "io/settings_qt.h"
#include "palettes/palettes.h"
#include "presets/presets.h"
#include "scratch.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

using test::slurp;
using test::spit;

class SettingsFile : public test::ScratchTest {
protected:
    fs::path file() const { return dir_ / "settings.ini"; }
    fs::path backup() const { return dir_ / "settings.ini.bak"; }
};

TEST_F(SettingsFile, UnreadableValuesAreBackedUpBeforeTheFirstWrite) {
    struct Case {
        const char* name;
        std::string contents;
        bool backedUp;
    };
    const Case cases[] = {
        {"presets not JSON", "[General]\nhalvex-presets={\"user-1\":\n", true},
        {"presets of the wrong type", "[General]\nhalvex-presets=42\n", true},
        {"a preset without settings", "[General]\nhalvex-presets=\"{\\\"user-1\\\":{\\\"name\\\":\\\"A\\\"}}\"\n", true},
        {"palettes not JSON", "[General]\nhalvex-custom-palettes=garbage\n", true},
        {"readable settings", "[General]\nhalvex-theme=dark\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(backup());
        spit(file(), c.contents);
        {
            auto store = openPersistentSettings(file().string());
            const HalvexPalettes palettes(*store);
            HalvexPresets presets(*store);
            EXPECT_TRUE(fs::exists(file()));
            EXPECT_FALSE(fs::exists(backup())) << "nothing is copied until something is written";
            presets.savePreset("New", PresetSettings{});
        }
        EXPECT_EQ(fs::exists(backup()), c.backedUp);
        if (c.backedUp) EXPECT_EQ(slurp(backup()), c.contents);
        auto reopened = openPersistentSettings(file().string());
        EXPECT_EQ(HalvexPresets(*reopened).getAll().size(), 22u) << "the new preset was written";
    }
}

TEST_F(SettingsFile, AFailedBackupRefusesTheWriteAndKeepsTheFile) {
    const std::string contents = "[General]\nhalvex-presets=not json\n";
    spit(file(), contents);
    fs::create_directories(backup() / "in-the-way");  // rename onto a non-empty folder fails
    auto store = openPersistentSettings(file().string());
    HalvexPresets presets(*store);
    LogCapture log;
    presets.savePreset("New", PresetSettings{});
    EXPECT_TRUE(log.contains("Failed to save presets: cannot keep a backup"));
    EXPECT_EQ(slurp(file()), contents);
    EXPECT_EQ(presets.getAll().size(), 22u) << "the preset is kept for this run";
}

}  // namespace
}  // namespace halvex
