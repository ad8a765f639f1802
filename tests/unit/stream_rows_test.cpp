// The row stream against the whole picture: every algorithm the registry says
// streams, and the pipeline around it, give the same bytes when the picture
// comes in bands of rows of any height as when it comes whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/error_diffusion.h"
#include "engine/stream_pipeline.h"
#include "engine/stream_two_pass.h"
#include "stream_test_util.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::kBlackWhite;
using test::kEga;
using test::params;
using test::streamed;

// Heights not divisible by the band sizes nor by any period (2, 4, 8, 64 and
// the sizes of line scale 1.4: 6 and 11), bands of one row, of a few rows and
// taller than the maps; widths below and above the maps' size.
const std::vector<std::pair<int, int>> kSizes = {{5, 131}, {67, 53}};
const std::vector<int> kBands = {1, 7, 64};

// The options of a read of the picture: a survey's findings when the
// algorithm reads it twice (the survey takes the rows in bands of `band`).
AlgorithmOptions surveyed(const AlgorithmRecord& record, AlgorithmOptions options, const Image& source, int band) {
    if (!record.survey) return options;
    const auto survey = record.survey(source.width);
    for (int y = 0; y < source.height; y += band)
        survey->push(source.pixel(0, y), std::min(band, source.height - y));
    survey->finish(options);
    return options;
}

// Line scales 1 (cells of 8, lines 4 apart, blocks of 8) and 1.4 (11, 6, 11):
// a band period taken from the wrong option, or a fixed one, shows. Bands of
// one row (a call per row: the slow part under the sanitizers) and the
// second line scale take the colour palette's plain matching only.
TEST(StreamRowsTest, EveryStreamingAlgorithmMatchesTheWholePicture) {
    struct Matching {
        const Palette* palette;
        MatchOptions match;
    };
    const std::vector<Matching> matchings = {
        {&kBlackWhite, {}}, {&kEga, {}}, {&kEga, {ColourMatch::Oklab, false}}, {&kEga, {ColourMatch::Srgb, true}}};
    int streaming = 0;
    for (const CategoryRecord& category : algorithmRegistry().categories())
        for (const AlgorithmRecord& record : category.algorithms) {
            if (record.streaming == StreamKind::Whole) continue;
            ++streaming;
            for (const Matching& m : matchings) {
                const PaletteLookup lookup(*m.palette, m.match);
                for (const double lineScale : {1.0, 1.4}) {
                    const bool plainColour = m.palette == &kEga && m.match.isDefault();
                    if (lineScale != 1 && !plainColour) continue;
                    AlgorithmOptions options = makeAlgorithmOptions(50, lineScale);
                    options.paletteLookup = &lookup;
                    for (const auto& [w, h] : kSizes) {
                        const Image source = test::noise(w, h, static_cast<uint32_t>(w * h));
                        const Image whole = record.fn(source, *m.palette, options);
                        for (int band : kBands) {
                            if (band == 1 && !plainColour) continue;
                            SCOPED_TRACE(category.id + "/" + record.id + " " + std::to_string(w) + "x" +
                                         std::to_string(h) + " in bands of " + std::to_string(band) +
                                         ", line scale " + std::to_string(lineScale) + ", palette of " +
                                         std::to_string(m.palette->size()) +
                                         (m.match.isDefault() ? "" : ", other matching"));
                            const AlgorithmOptions read = surveyed(record, options, source, band);
                            const auto rows = algorithmRows(record, w, *m.palette, read, band);
                            ASSERT_NE(rows, nullptr);
                            EXPECT_TRUE(streamed(*rows, source, band) == whole);
                        }
                    }
                }
            }
        }
    // Error diffusion's row scanners, the ordered maps, the four thresholds,
    // the pass-through, the halftone screens, four noises, eight patterns,
    // pixel art and engraving, and three creative members at the least.
    EXPECT_GE(streaming, 10 + 7 + 4 + 1 + 7 + 4 + 8 + 2 + 3);
}

// Members that place their pattern by the absolute row would repeat the
// top rows' in every band if they were not told where a band starts: a
// band of the lower half against the same rows of the whole picture.
TEST(StreamRowsTest, BandsFarDownThePictureSeeTheirOwnRows) {
    const Image source = test::noise(19, 300, 4);
    const AlgorithmOptions options = makeAlgorithmOptions(50, 1);
    for (const auto& [category, id] : {std::pair{"halftone", "dot-halftone"}, {"noise", "white-noise"},
                                       {"noise", "perlin"}, {"pattern", "hexagonal"}, {"pattern", "wave-sine"}}) {
        const AlgorithmRecord* record = algorithmRegistry().find(category, id);
        ASSERT_NE(record, nullptr) << id;
        const Image whole = record->fn(source, kEga, options);
        const auto rows = algorithmRows(*record, source.width, kEga, options, 150);
        EXPECT_TRUE(streamed(*rows, source, 150) == whole) << id;
        // And the lower half alone, as its own picture, is not the same.
        const Image lower(std::vector<uint8_t>(source.pixel(0, 150), source.pixel(0, 150) + source.width * 150 * 4),
                          source.width, 150);
        const Image lowerWhole(std::vector<uint8_t>(whole.pixel(0, 150), whole.pixel(0, 150) + source.width * 150 * 4),
                               source.width, 150);
        EXPECT_FALSE(record->fn(lower, kEga, options) == lowerWhole) << id;
    }
}

// Every member the row stream leaves whole, and a few of those it streams:
// what reads a neighbourhood, walks, simulates, draws from one generator in
// order or centres on the picture stays whole.
TEST(StreamRowsTest, StreamingFactsOfTheFamilies) {
    const struct {
        const char* category;
        const char* id;
        StreamKind streaming;
    } cases[] = {
        {"error-diffusion", "floyd-steinberg", StreamKind::Rows},
        {"error-diffusion", "stevenson-arce", StreamKind::Rows},
        {"error-diffusion", "minimized-avg-error", StreamKind::Rows},
        {"error-diffusion", "riemersma", StreamKind::Whole},
        {"ordered", "bayer-8x8", StreamKind::Bands},
        {"ordered", "void-and-cluster", StreamKind::Bands},
        {"halftone", "dot-halftone", StreamKind::Bands},
        {"halftone", "line-halftone", StreamKind::Bands},
        {"noise", "random", StreamKind::Whole},
        {"noise", "blue-noise", StreamKind::Bands},
        {"noise", "white-noise", StreamKind::Bands},
        {"pattern", "spiral", StreamKind::Whole},
        {"pattern", "hexagonal", StreamKind::Bands},
        {"artistic", "stipple", StreamKind::Whole},
        {"artistic", "pixel-art", StreamKind::Bands},
        {"artistic", "lichtenstein", StreamKind::Whole},
        {"artistic", "engraving", StreamKind::Bands},
        {"artistic", "pointillism", StreamKind::Whole},
        {"artistic", "sketch", StreamKind::Whole},
        {"artistic", "mosaic", StreamKind::Whole},
        {"artistic", "voronoi", StreamKind::Whole},
        {"threshold", "simple", StreamKind::Bands},
        {"threshold", "multi-level", StreamKind::Bands},
        {"threshold", "otsu", StreamKind::Bands},
        {"threshold", "adaptive", StreamKind::Rows},
        {"creative", "pixel-sort", StreamKind::Bands},
        {"creative", "diffusion-limited", StreamKind::Whole},
        {"creative", "reaction-diffusion", StreamKind::Whole},
        {"creative", "stipple", StreamKind::Whole},
        {"creative", "flow-field", StreamKind::Whole},
        {"creative", "ascii", StreamKind::Bands},
        {"creative", "edge-dither", StreamKind::Whole},
        {"creative", "posterize-dither", StreamKind::Bands},
        {"none", "passthrough", StreamKind::Bands},
    };
    for (const auto& c : cases) {
        const AlgorithmRecord* record = algorithmRegistry().find(c.category, c.id);
        ASSERT_NE(record, nullptr) << c.id;
        EXPECT_EQ(record->streaming, c.streaming) << c.id;
    }
    // Only Otsu reads the picture twice; pixel art's blocks and the ASCII
    // cells follow their size options.
    const AlgorithmOptions options = makeAlgorithmOptions(50, 1.4);
    EXPECT_NE(algorithmRegistry().find("threshold", "otsu")->survey, nullptr);
    EXPECT_EQ(algorithmRegistry().find("threshold", "simple")->survey, nullptr);
    EXPECT_EQ(algorithmRegistry().find("artistic", "pixel-art")->periodFor(options), 11);
    EXPECT_EQ(algorithmRegistry().find("creative", "ascii")->periodFor(options), 11);
    EXPECT_EQ(algorithmRegistry().find("creative", "posterize-dither")->periodFor(options), 4);
    EXPECT_EQ(algorithmRegistry().find("noise", "blue-noise")->periodFor(options), 64);
}

TEST(StreamRowsTest, RegistryRefusesStreamingFactsWithoutTheirMeans) {
    AlgorithmRegistry r;
    r.addCategory("c", "C");
    const AlgorithmFn fn = [](const Image& i, const Palette&, const AlgorithmOptions&) { return i; };
    EXPECT_THROW(r.add("c", {.id = "rows", .name = "rows", .description = "", .fn = fn, .streaming = StreamKind::Rows}), std::logic_error);
    EXPECT_THROW(r.add("c", {.id = "period", .name = "period", .description = "", .fn = fn, .streaming = StreamKind::Bands, .bandPeriod = 0}),
                 std::logic_error);
    const RowProcessorFactory rows = [](int, const Palette&, const AlgorithmOptions&) {
        return std::unique_ptr<RowProcessor>();
    };
    EXPECT_THROW(r.add("c", {.id = "unused", .name = "unused", .description = "", .fn = fn, .rows = rows}), std::logic_error);
    const RowSurveyFactory survey = [](int) { return std::unique_ptr<RowSurvey>(); };
    EXPECT_THROW(r.add("c", {.id = "survey", .name = "survey", .description = "", .fn = fn, .survey = survey}), std::logic_error);
    EXPECT_THROW(r.add("c", {.id = "sized", .name = "sized", .description = "", .fn = fn, .bandPeriodOf = [](const AlgorithmOptions&) { return 2; }}),
                 std::logic_error);
}

// A kernel of the user's own: no tap one pixel ahead (the scan without the
// carried value), a tap three rows down, and serpentine rows, so the result
// rows come three rows after their input and odd absolute rows run right to
// left whatever band they fall in.
TEST(StreamRowsTest, UserKernelReachingRowsAheadMatchesTheWholePicture) {
    const std::vector<DiffusionTap> kernel = {{2, 0, 3}, {-3, 1, 1}, {0, 3, 2}};
    for (const auto& [w, h] : kSizes) {
        const Image source = test::noise(w, h, 7);
        const Image whole = errorDiffuse(source, kEga, kernel, 7, true);
        for (int band : kBands) {
            const auto rows = errorDiffusionRows(w, kEga, kernel, 7, true);
            EXPECT_TRUE(streamed(*rows, source, band) == whole) << w << "x" << h << " in bands of " << band;
        }
    }
}

// The studio's own matrix (a tap two rows down, serpentine) and threshold
// map (3 x 3: bands aligned to thirds), in plain, perceptual and linear
// matching.
TEST(StreamRowsTest, CustomDithersMatchTheWholePicture) {
    const std::vector<CustomDither> customs = {
        CustomMatrixRecord{{{0, 0, 5}, {2, 4, 1}, {0, 3, 0}}, 1, 0, 15},
        ThresholdMapRecord{{0, 7, 3}, {6, 5, 2}, {4, 1, 8}},
    };
    const std::vector<MatchOptions> matches = {{}, {ColourMatch::Oklab, false}, {ColourMatch::Srgb, true}};
    for (size_t k = 0; k < customs.size(); ++k)
        for (const MatchOptions& match : matches)
            for (const auto& [w, h] : kSizes) {
                const Image source = test::noise(w, h, 11);
                const Image whole = applyCustomDither(source, kEga, customs[k], match);
                for (int band : kBands) {
                    const auto rows = customDitherRows(kEga, customs[k], match, w, band);
                    EXPECT_TRUE(streamed(*rows, source, band) == whole)
                        << (k == 0 ? "matrix " : "map ") << w << "x" << h << " in bands of " << band;
                }
            }
    // A bad record says so when the stream is made, as the whole run does.
    EXPECT_THROW(customDitherRows(kEga, CustomMatrixRecord{{{0, 0, 1}}, 1, 0, 0}, {}, 8, 8), std::invalid_argument);
    EXPECT_THROW(customDitherRows(kEga, ThresholdMapRecord{{0, 1}, {2}}, {}, 8, 8), std::invalid_argument);
}

TEST(StreamRowsTest, PipelineMatchesProcessInBandsOfItsOwnHeight) {
    std::vector<ProcessingParams> cases;
    cases.push_back(params("error-diffusion", "floyd-steinberg", kBlackWhite));
    {
        ProcessingParams p = params("error-diffusion", "jarvis-judice-ninke", kEga);
        p.contrast = 70, p.midtones = 40, p.highlights = 60, p.invert = true, p.blend = 65, p.linear = true;
        cases.push_back(p);
    }
    {
        ProcessingParams p = params("ordered", "bayer-8x8", kEga);
        p.blend = 30, p.threshold = 70, p.lineScale = 2, p.match = ColourMatch::Oklab;
        cases.push_back(p);
    }
    {
        ProcessingParams p = params("threshold", "simple", kBlackWhite);
        p.invert = true, p.threshold = 35;
        cases.push_back(p);
    }
    {
        ProcessingParams p = params("none", "passthrough", kBlackWhite);
        p.contrast = 80, p.linear = true, p.blend = 50;
        cases.push_back(p);
    }
    const DitherEngine engine;
    for (const ProcessingParams& p : cases)
        for (const auto& [w, h] : kSizes) {
            const Image source = test::noise(w, h, 3);
            const Image whole = engine.process(source, p);
            for (int band : kBands) {
                SCOPED_TRACE(p.algorithm + " " + std::to_string(w) + "x" + std::to_string(h) + " in bands of " +
                             std::to_string(band));
                ASSERT_FALSE(wholePictureSetting(p).has_value());
                const auto rows = pipelineRows(p, w, h, band);
                test::StreamTrace trace;
                EXPECT_TRUE(streamed(*rows, source, band, &trace) == whole);
                const std::vector<int>& counts = trace.sinkCounts;
                // Bands of the asked height, the last one what is left.
                ASSERT_FALSE(counts.empty());
                for (size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_EQ(counts[i], band);
                EXPECT_EQ(counts.back(), h % band == 0 ? band : h % band);
            }
        }
}

TEST(StreamRowsTest, WholePictureSettingNamesTheSetting) {
    const ProcessingParams fs = params("error-diffusion", "floyd-steinberg", kBlackWhite);
    const struct {
        const char* what;
        ProcessingParams params;
        std::optional<std::string> setting;
    } cases[] = {
        {"plain", fs, std::nullopt},
        {"tone and blend", [&] { auto p = fs; p.contrast = 20, p.invert = true, p.blend = 10; return p; }(),
         std::nullopt},
        // The blurs stream while their windows are narrow (radius 22 and
        // below: the panel's blur, smoothing and depth all are).
        {"blur", [&] { auto p = fs; p.blur = 10, p.smoothing = 100, p.depth = 10; return p; }(), std::nullopt},
        {"widest streaming blur", [&] { auto p = fs; p.blur = 22.4; return p; }(), std::nullopt},
        {"wide blur", [&] { auto p = fs; p.blur = 22.5; return p; }(), "Blur"},
        {"blur beyond its bound", [&] { auto p = fs; p.blur = 1e9; return p; }(), "Blur"},
        {"wide smoothing", [&] { auto p = fs; p.smoothing = 300; return p; }(), "Smoothing"},
        {"wide depth", [&] { auto p = fs; p.depth = 42; return p; }(), "Depth"},
        {"scale", [&] { auto p = fs; p.scale = 32; return p; }(), std::nullopt},
        {"riemersma", params("error-diffusion", "riemersma", kBlackWhite), "Riemersma"},
        {"otsu", params("threshold", "otsu", kBlackWhite), std::nullopt},
        {"adaptive", params("threshold", "adaptive", kBlackWhite), std::nullopt},
        {"random", params("noise", "random", kBlackWhite), "Random Noise"},
        {"spiral", params("pattern", "spiral", kBlackWhite), "Spiral"},
        {"mosaic", params("artistic", "mosaic", kBlackWhite), "Mosaic"},
        {"unknown", params("ordered", "bayer-3x3", kBlackWhite), "the algorithm ordered/bayer-3x3"},
    };
    for (const auto& c : cases) EXPECT_EQ(wholePictureSetting(c.params), c.setting) << c.what;
    EXPECT_THROW(pipelineRows(params("error-diffusion", "riemersma", kBlackWhite), 8, 8, 8), std::invalid_argument);
}

// Otsu reads the picture twice: the first read finds the level of the whole
// adjusted picture (tone steps, linear light), the second thresholds each
// band at it; bit for bit process()'s. Without the first read it says so.
TEST(StreamRowsTest, OtsuReadsThePictureTwice) {
    std::vector<ProcessingParams> cases;
    cases.push_back(params("threshold", "otsu", kBlackWhite));
    {
        ProcessingParams p = params("threshold", "otsu", kEga);
        p.contrast = 75, p.midtones = 35, p.invert = true, p.blend = 40, p.linear = true;
        cases.push_back(p);
    }
    // A picture whose halves differ: a band's own level is not the whole's.
    Image source = test::noise(67, 131, 8);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < source.width; ++x)
            for (int c = 0; c < 3; ++c) source.pixel(x, y)[c] /= 4;
    const DitherEngine engine;
    for (const ProcessingParams& p : cases) {
        const Image whole = engine.process(source, p);
        ASSERT_FALSE(wholePictureSetting(p).has_value());
        for (int band : {1, 7, 64}) {
            SCOPED_TRACE("bands of " + std::to_string(band) + ", palette of " + std::to_string(p.palette.size()));
            const auto survey = pipelineSurvey(p, source.width);
            ASSERT_NE(survey, nullptr);
            for (int y = 0; y < source.height; y += band)
                survey->push(source.pixel(0, y), std::min(band, source.height - y));
            const auto rows = pipelineRows(p, source.width, source.height, band, survey.get());
            EXPECT_TRUE(streamed(*rows, source, band) == whole);
        }
        EXPECT_THROW(pipelineRows(p, source.width, source.height, 8), std::invalid_argument);
    }
    // The bands alone, each at its own level, would not match.
    const ProcessingParams plain = params("threshold", "otsu", kBlackWhite);
    const AlgorithmRecord& otsu = *algorithmRegistry().find("threshold", "otsu");
    AlgorithmOptions own = makeAlgorithmOptions(50, 1);
    const auto alone = algorithmRows(otsu, source.width, kBlackWhite, own, 64);
    EXPECT_FALSE(streamed(*alone, source, 64) == engine.process(source, plain));
    // One read is enough for the others. The first read prepares rows with
    // the tone steps and linear light only: a step it does not take keeps
    // Otsu whole.
    EXPECT_EQ(pipelineSurvey(params("threshold", "simple", kBlackWhite), 8), nullptr);
    ProcessingParams blurred = plain;
    blurred.blur = 1;
    EXPECT_TRUE(wholePictureSetting(blurred).has_value());
    EXPECT_THROW(pipelineSurvey(blurred, 8), std::invalid_argument);
}

// The adaptive window reaches 7 rows each way: pictures shorter than it and
// just taller give every row at the end of the stream, bands of any size.
TEST(StreamRowsTest, AdaptiveThresholdOnPicturesAroundItsWindow) {
    const AlgorithmRecord& adaptive = *algorithmRegistry().find("threshold", "adaptive");
    const AlgorithmOptions options = makeAlgorithmOptions(50, 1);
    for (const auto& [w, h] : {std::pair{1, 1}, {20, 3}, {9, 8}, {20, 15}, {3, 16}, {20, 17}})
        for (int band : {1, 4, 5, 64}) {
            const Image source = test::noise(w, h, static_cast<uint32_t>(h));
            const auto rows = algorithmRows(adaptive, w, kEga, options, band);
            EXPECT_TRUE(streamed(*rows, source, band) == adaptive.fn(source, kEga, options))
                << w << "x" << h << " in bands of " << band;
        }
    EXPECT_THROW(algorithmRows(adaptive, 8, Palette{}, options, 8), std::invalid_argument);
}

}  // namespace
}  // namespace halvex
