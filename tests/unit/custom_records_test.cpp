// The JSON records behind --matrix and --threshold-map.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/custom_dither.h"

namespace halvex {
namespace {

using Rows = std::vector<std::vector<double>>;

// Parses a full record and checks that every field comes back as given. The extra "note" member
// parses without an error, so members the record does not use are passed over rather than
// rejected.
TEST(CustomRecords, MatrixRecord) {
    const CustomMatrixRecord r =
        parseCustomMatrix(R"({"matrix": [[0, 0, 7], [3, 5, 1]], "originX": 1, "originY": 0, "divisor": 16, "note": 1})");
    // Integers written in the JSON come back as doubles, so whole weights compare equal to the
    // listed values.
    EXPECT_EQ(r.matrix, (Rows{{0, 0, 7}, {3, 5, 1}}));
    EXPECT_EQ(r.originX, 1);
    EXPECT_EQ(r.originY, 0);
    EXPECT_EQ(r.divisor, 16);
    // Rows may differ in length; fractional weights; a divisor that is not the sum.
    const CustomMatrixRecord ragged =
        parseCustomMatrix(R"({"matrix": [[0, 0.5], [1, 2, 3]], "originX": 0, "originY": 0, "divisor": 100})");
    EXPECT_EQ(ragged.matrix, (Rows{{0, 0.5}, {1, 2, 3}}));
    EXPECT_EQ(ragged.divisor, 100);
}

// The origin is column 1 of row 0, which holds the 9. That cell is left out of the sum, giving 0 +
// 7 + 3 + 5 + 1 = 16. The 9 would make it 25, so the test shows that the weight at the origin
// itself never counts.
TEST(CustomRecords, AbsentDivisorIsTheSumOfTheNonOriginCells) {
    EXPECT_EQ(parseCustomMatrix(R"({"matrix": [[0, 9, 7], [3, 5, 1]], "originX": 1, "originY": 0})").divisor, 16);
    // No weight after the origin: any divisor, even 0, is accepted (it is never used).
    EXPECT_EQ(parseCustomMatrix(R"({"matrix": [[4, 0]], "originX": 1, "originY": 0, "divisor": 0})").divisor, 0);
}

// Each bad record must throw std::invalid_argument with a one-line message that starts with
// "Custom matrix: " and contains the listed fragment. In the last case the divisor is derived:
// with the origin at (0, 0), the other cells give 7 + (-7) + 0 = 0. That fails with the same
// message as an explicit divisor of 0.
TEST(CustomRecords, BadMatrixRecordsAreRejectedWithAMessage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "not valid JSON"},
        {"[[0, 7]]", "expected an object"},
        {R"({"originX": 0, "originY": 0, "divisor": 1})", "missing \"matrix\""},
        {R"({"matrix": [], "originX": 0, "originY": 0, "divisor": 1})", "is empty"},
        {R"({"matrix": [[0, 1], []], "originX": 0, "originY": 0, "divisor": 1})", "row 1 is empty"},
        {R"({"matrix": [0, 1], "originX": 0, "originY": 0, "divisor": 1})", "row 0 is not an array"},
        {R"({"matrix": [[0, "7"]], "originX": 0, "originY": 0, "divisor": 1})", "row 0, column 1 is not a number"},
        {R"({"matrix": [[0, true]], "originX": 0, "originY": 0, "divisor": 1})", "is not a number"},
        {R"({"matrix": [[0, null]], "originX": 0, "originY": 0, "divisor": 1})", "is not a number"},
        {R"({"matrix": [[0, 7]], "originY": 0, "divisor": 1})", "missing \"originX\""},
        {R"({"matrix": [[0, 7]], "originX": -1, "originY": 0, "divisor": 1})", "\"originX\" must be a whole number"},
        {R"({"matrix": [[0, 7]], "originX": 0.5, "originY": 0, "divisor": 1})", "\"originX\" must be a whole number"},
        {R"({"matrix": [[0, 7]], "originX": 2, "originY": 0, "divisor": 1})", "is not a cell of the matrix"},
        {R"({"matrix": [[0, 7]], "originX": 0, "originY": 1, "divisor": 1})", "is not a cell of the matrix"},
        {R"({"matrix": [[0, 7]], "originX": 0, "originY": 0, "divisor": "16"})", "\"divisor\" is not a number"},
        {R"({"matrix": [[0, 7]], "originX": 0, "originY": 0, "divisor": 0})", "divisor must be greater than 0"},
        {R"({"matrix": [[0, 7]], "originX": 0, "originY": 0, "divisor": -16})", "divisor must be greater than 0"},
        {R"({"matrix": [[0, 7], [-7, 0]], "originX": 0, "originY": 0})", "divisor must be greater than 0"},
    };
    // Only std::invalid_argument is caught, so any other exception escapes and fails the test. A
    // record that parses without throwing is reported through ADD_FAILURE together with its text.
    for (const auto& [text, message] : cases) {
        try {
            parseCustomMatrix(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            // rfind with a start position of 0 returns 0 only when the message begins with the
            // prefix.
            EXPECT_EQ(what.rfind("Custom matrix: ", 0), 0u) << what;
            EXPECT_NE(what.find(message), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// A threshold map can be given as a bare array of rows or as an object with a "map" member. A
// "size" member next to it is accepted, and a single 1 × 1 cell is a valid map.
TEST(CustomRecords, ThresholdMapAsBareRowsOrMapMember) {
    EXPECT_EQ(parseThresholdMap("[[0, 2], [3, 1]]"), (Rows{{0, 2}, {3, 1}}));
    EXPECT_EQ(parseThresholdMap(R"({"map": [[0, 2], [3, 1]], "size": 2})"), (Rows{{0, 2}, {3, 1}}));
    EXPECT_EQ(parseThresholdMap("[[5]]"), (Rows{{5}}));
}

// "[[0, 1]]" fails because it has one row of two columns, so it is not square. A top-level number
// or an object without "map" gets the "expected an array of rows" wording. Unlike the matrix
// cases, these messages are not checked for line breaks.
TEST(CustomRecords, BadThresholdMapsAreRejectedWithAMessage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "not valid JSON"},
        {"[]", "is empty"},
        {"[[]]", "row 0 is empty"},
        {"[[0, 1], [2]]", "must be square"},
        {"[[0, 1]]", "must be square"},
        {"[[0, 1], [2, \"x\"]]", "row 1, column 1 is not a number"},
        {R"({"rows": [[0]]})", "expected an array of rows or an object with a \"map\" member"},
        {"7", "expected an array of rows"},
        {R"({"map": 3})", "must be an array of rows"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parseThresholdMap(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("Threshold map: ", 0), 0u) << what;
            EXPECT_NE(what.find(message), std::string::npos) << what;
        }
    }
}

// One file holding only a "map" member loads as a threshold map but is rejected as a custom
// matrix. A missing file also shows up as std::invalid_argument rather than as another error type.
TEST(CustomRecords, Files) {
    const auto dir = std::filesystem::temp_directory_path() / "halvex-custom-records-test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "map.json").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << "{\"map\": [[1, 0], [0, 1]]}";
    EXPECT_EQ(loadThresholdMapFile(path), (Rows{{1, 0}, {0, 1}}));
    EXPECT_THROW(loadCustomMatrixFile(path), std::invalid_argument);  // no "matrix" member
    EXPECT_THROW(loadThresholdMapFile((dir / "absent.json").string()), std::invalid_argument);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace halvex
