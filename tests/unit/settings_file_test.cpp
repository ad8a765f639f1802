// The settings file on disk: what it held is never lost to a rewrite when
// part of it could not be read, and the library's Qt-free reader reads what
// QSettings writes there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/log.h"
#include "common/settings_ini.h"
#include "io/settings_qt.h"
#include "palettes/palettes.h"
#include "presets/presets.h"
#include "scratch.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

using test::slurp;
using test::spit;

// The settings file and its backup live in the per-test scratch folder. ScratchTest empties that
// folder in SetUp, so each test starts with neither file present.
class SettingsFile : public test::ScratchTest {
protected:
    fs::path file() const { return dir_ / "settings.ini"; }
    // The backup sits beside the settings file under the same name plus ".bak". The tests use its
    // existence and bytes to tell whether the original text was kept.
    fs::path backup() const { return dir_ / "settings.ini.bak"; }
};

// Each case writes the file by hand, opens it through the palette and preset readers, and saves
// one preset. A backup must appear exactly when some value could not be read, and it must then
// hold the file's original bytes.
TEST_F(SettingsFile, UnreadableValuesAreBackedUpBeforeTheFirstWrite) {
    struct Case {
        const char* name;
        std::string contents;
        bool backedUp;
    };
    // The first four cases each break a single key the readers parse: presets that are not JSON, a
    // number in place of presets, a preset with no settings, and palettes that are not JSON. The
    // last case holds only a readable key, so no backup is expected for it.
    const Case cases[] = {
        {"presets not JSON", "[General]\nhalvex-presets={\"user-1\":\n", true},
        {"presets of the wrong type", "[General]\nhalvex-presets=42\n", true},
        {"a preset without settings", "[General]\nhalvex-presets=\"{\\\"user-1\\\":{\\\"name\\\":\\\"A\\\"}}\"\n", true},
        {"palettes not JSON", "[General]\nhalvex-custom-palettes=garbage\n", true},
        {"readable settings", "[General]\nhalvex-theme=dark\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one scratch folder, so the previous case's backup is removed first.
        // Otherwise the existence check after the save would see a stale file.
        fs::remove(backup());
        spit(file(), c.contents);
        {
            // The braces scope the store and both readers, which are closed at the brace before
            // the backup is checked and the file is reopened.
            auto store = openPersistentSettings(file().string());
            // Building the readers is what reads the file. The two checks that follow show that
            // reading, even of unreadable values, copies nothing.
            const HalvexPalettes palettes(*store);
            HalvexPresets presets(*store);
            EXPECT_TRUE(fs::exists(file()));
            EXPECT_FALSE(fs::exists(backup())) << "nothing is copied until something is written";
            // This is the first write. In the unreadable cases it is what must take the backup
            // before the file changes.
            presets.savePreset("New", PresetSettings{});
        }
        EXPECT_EQ(fs::exists(backup()), c.backedUp);
        if (c.backedUp) {
            // The backup must hold the file's original bytes exactly, not a rewritten form of
            // them.
            EXPECT_EQ(slurp(backup()), c.contents);
        }
        // A new store reads the file back from disk, so the count below reflects what was actually
        // written, not what was kept in memory.
        auto reopened = openPersistentSettings(file().string());
        EXPECT_EQ(HalvexPresets(*reopened).getAll().size(), 22u) << "the new preset was written";
    }
}

// When the backup cannot be made, the save is refused. The refusal is logged, the file keeps its
// bytes, and the new preset lives only in memory for this run.
TEST_F(SettingsFile, AFailedBackupRefusesTheWriteAndKeepsTheFile) {
    const std::string contents = "[General]\nhalvex-presets=not json\n";
    spit(file(), contents);
    fs::create_directories(backup() / "in-the-way");  // rename onto a non-empty folder fails
    auto store = openPersistentSettings(file().string());
    HalvexPresets presets(*store);
    LogCapture log;
    presets.savePreset("New", PresetSettings{});
    EXPECT_TRUE(log.contains("Failed to save presets: cannot keep a backup"));
    // Identical bytes mean that nothing was written over the unreadable presets.
    EXPECT_EQ(slurp(file()), contents);
    EXPECT_EQ(presets.getAll().size(), 22u) << "the preset is kept for this run";
}

// Each text is written through the Qt-backed store between a key set before it and one set after
// it. It is then read back with readIniText from the raw file. Its encoding must therefore end
// where its entry ends, and the earlier key must still read back as "dark".
TEST_F(SettingsFile, TheQtFreeReaderReadsWhatQSettingsWrote) {
    // The texts cover what writing has to quote or escape: JSON quotes and backslashes, commas and
    // semicolons, leading and trailing spaces, a leading @, control characters, non-ASCII UTF-8,
    // backslash sequences meant literally, the empty string, and a 10001-character run of x's, a
    // quote and commas.
    const std::string texts[] = {
        R"({"mine":{"name":"Qu\"ote \\back","colors":[[0,0,0]]}})",
        "plain",
        "commas, semicolons; equals=",
        "  spaces around  ",
        "@starts with an at",
        "tab\tnew line\nreturn\rbell\a control\x01\x1f delete\x7f end",
        "\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xf0\x9f\x8e\xa8 and a 1",  // Ünïcødé 🎨
        "\\x41 is not an escape here, nor \\n",
        "",
        std::string(5000, 'x') + "\"" + std::string(5000, ','),
    };
    for (const std::string& text : texts) {
        // The trace keeps only the first 40 characters so that the long text does not flood the
        // failure output.
        SCOPED_TRACE(text.substr(0, 40));
        // Each text is written into a new file, so nothing is left over from the previous one.
        fs::remove(file());
        {
            // The store is closed at the brace, before the file's bytes are read.
            auto store = openPersistentSettings(file().string());
            store->set("halvex-theme", "dark");
            store->set(kCustomPalettesKey, text);
            store->set("zz-after", "x");
        }
        EXPECT_EQ(readIniText(slurp(file()), kCustomPalettesKey), text);
        EXPECT_EQ(readIniText(slurp(file()), "halvex-theme"), "dark");
    }
}

// The expected value is what the Qt-free reader must give for key "k", where nullopt means it
// yields no text. When a value is expected and askQt is set, QSettings reading the same file must
// give the same value.
TEST_F(SettingsFile, TheQtFreeReaderReadsHandWrittenFilesAsQSettingsDoes) {
    struct Case {
        const char* ini;
        std::optional<std::string> value;  // of the key "k"
        bool askQt = true;                 // and QSettings reads the same text
    };
    const Case cases[] = {
        {"[General]\nk=v\n", "v"},
        {"k=v\n", "v"},                                        // before any section: [General]
        {"[Other]\nk=v\n", std::nullopt},                      // a group's key is another key
        {"[General]\nkk=v\n", std::nullopt},
        {"[General]\nk=a\n[Other]\nk=b\n[General]\nk=c\n", "c"},  // the last one read
        {"; a comment\r\n[General]\r\n  k = v  \r\n", "v"},
        {"[General]\nk=a,b\n", std::nullopt},                  // a list is not text
        {"[General]\nk=\"a,b\" ; a note\n", "a,b"},
        {"[General]\nk=\"a\" \"b\"\n", "ab"},                // spaces after a quote are skipped
        {"[General]\nk=\"a \"  \n", "a "},
        {"[General]\nk=a  b ; c\n", "a  b"},
        {"[General]\nk=\"one\\\ntwo\"\n", "onetwo"},            // a backslash joins the next line
        {"[General]\nk=end\\\\\nx=y\n", "end\\"},               // an escaped backslash does not
        {"[General]\nk=\\x41\\x20\\xe9\\xd83d\\xde00\\101\n", "A \xc3\xa9\xf0\x9f\x98\x80" "A"},
        {"[General]\nk=\\xd83d alone\n", "\xef\xbf\xbd alone", false},  // Qt keeps the lone half
        {"[General]\n%6B=escaped key\n", "escaped key"},
        {"[%General]\nk=a group named General\n", std::nullopt},
        {"[General]\nk=@@at\n", "@at"},
        {"[General]\nk=@ByteArray(x)\n", std::nullopt},
        {"[General]\nk=\n", ""},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readIniText(c.ini, "k"), c.value) << c.ini;
        // Absent-key cases and the case with askQt false are checked against the Qt-free reader
        // only. The loop never asks QSettings about them.
        if (!c.value || !c.askQt) continue;
        // The file is overwritten for each case, so QSettings sees only that case's text.
        spit(file(), c.ini);
        EXPECT_EQ(openPersistentSettings(file().string())->get("k"), c.value) << "QSettings reads " << c.ini;
    }
}

}  // namespace
}  // namespace halvex
