// The numeric settings table drives the panel, presets, the parameters record
// and the command line; every row must be reachable through each of them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "cli/dither_command.h"
#include "presets/params_json.h"
#include "presets/numeric_settings.h"

namespace halvex {
namespace {

// Every row must pass the same round trips. Key and id are unique, min < max and the step is
// positive. The start value is the pipeline default. Key and flag lookups find the row. The CLI
// flag and the params record each bind one number to it. Empty presets restore the start value.
TEST(NumericSettings, EveryRowIsReachableEverywhere) {
    std::set<std::string> keys, ids;
    const ProcessingParams pipelineDefaults;
    for (const NumericSetting& s : numericSettings()) {
        SCOPED_TRACE(std::string(s.key));
        EXPECT_TRUE(keys.insert(std::string(s.key)).second);
        EXPECT_TRUE(ids.insert(std::string(s.id)).second);
        EXPECT_LT(s.min, s.max);
        EXPECT_GT(s.step, 0);
        // The panel starts where the pipeline's own defaults are.
        EXPECT_EQ(s.start(), pipelineDefaults.*s.param);
        EXPECT_GE(s.start(), s.min);
        EXPECT_LE(s.start(), s.max);

        EXPECT_EQ(findNumericSetting(s.key), &s);
        EXPECT_EQ(findNumericSettingByFlag(s.flag()), &s);

        const cli::DitherArgs args = cli::parseDitherArgs({"in.png", s.flag(), "3", "-o", "out.png"});
        // Exactly one number must be parsed for this flag.
        ASSERT_EQ(args.processing.numbers.size(), 1u);
        EXPECT_EQ(args.processing.numbers[0].first, &s);

        // s.max is the top of the range, so it must be accepted.
        const ParamsOverlay overlay = parseParamsRecord({{std::string(s.key), s.max}});
        ASSERT_EQ(overlay.numbers.size(), 1u);
        EXPECT_EQ(overlay.numbers[0].first, &s);
        // One past the maximum must throw, so the record checks the range and does not clamp.
        EXPECT_THROW(parseParamsRecord({{std::string(s.key), s.max + 1}}), std::invalid_argument);

        ProcessingParams p;
        // The value −1 is set first, so the check below shows the copy wrote the field rather than
        // leaving it alone.
        p.*s.param = -1;
        copyNumericSettings(PresetSettings{}, p);
        EXPECT_EQ(p.*s.param, s.start());
    }
    // There are ten rows, and the inserts above show their keys are distinct.
    EXPECT_EQ(keys.size(), 10u);
    EXPECT_EQ(findNumericSettingByFlag("--"), nullptr);
    // A bare "--" and a name without dashes must not match any flag.
    EXPECT_EQ(findNumericSettingByFlag("scale"), nullptr);
}

TEST(NumericSettings, RangeErrorsNameTheRange) {
    const NumericSetting& lineScale = *findNumericSetting("lineScale");
    EXPECT_NO_THROW(checkSettingRange(lineScale, 0.2, "--line-scale"));
    try {
        checkSettingRange(lineScale, 0.1, "--line-scale");
        FAIL() << "0.1 accepted";
    } catch (const std::invalid_argument& e) {
        // The message gives the flag, the range as 0.2 and 8 with no trailing zeros, and the bad
        // value.
        EXPECT_STREQ(e.what(), "--line-scale must be between 0.2 and 8 (got 0.1)");
    }
    // NaN fails every comparison, yet it must still be rejected.
    EXPECT_THROW(checkSettingRange(lineScale, std::nan(""), "x"), std::invalid_argument);
}

}  // namespace
}  // namespace halvex
