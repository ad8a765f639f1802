// The whole algorithm registry in one table: category, id, display name,
// description and whether a fragment-shader version exists, row for row in
// registry order. The drop-downs, the command line's list and the GPU path all
// read these records, so a wrong word or flag here is visible to the user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"

namespace halvex {
namespace {

// One expected registry record. The strings are plain C strings so that the whole table can be a
// constant aggregate. The category is compared with a std::string below, so that check compares
// text, not pointers.
struct RegistryRow {
    const char* category;
    const char* id;
    const char* name;
    const char* description;
    bool gpu;  // has a shader version: the 25 per-pixel passes and the GPU reaction-diffusion
};

// The pass-through and the 59 dithering algorithms, in registry order.
const std::vector<RegistryRow>& expectedRows() {
    // This is a function-local static, so it is built once on the first call and then shared. The
    // rows must follow registry order exactly, because the test walks them with a single index
    // across all categories. A new algorithm needs its row inserted at its registry position, not
    // appended at the end. "stipple" appears under both artistic and creative, so an id is unique
    // only within its category.
    static const std::vector<RegistryRow> rows = {
        {"none", "passthrough", "No Dithering",
         "Passes through the image without dithering. Useful for applying only adjustments or post-processing "
         "effects.",
         false},
        {"error-diffusion", "floyd-steinberg", "Floyd-Steinberg",
         "Classic error diffusion. Distributes quantization error to neighboring pixels using a 2x3 matrix.", false},
        {"error-diffusion", "jarvis-judice-ninke", "Jarvis-Judice-Ninke",
         "Wider error diffusion using a 3x5 matrix. Smoother than Floyd-Steinberg but slower.", false},
        {"error-diffusion", "stucki", "Stucki",
         "Similar to Jarvis but with different weights. Good balance of speed and quality.", false},
        {"error-diffusion", "burkes", "Burkes",
         "Simplified Stucki. Only diffuses to 2 rows. Faster with similar quality.", false},
        {"error-diffusion", "sierra", "Sierra (Full)",
         "Sierra full filter. 3-row error diffusion.", false},
        {"error-diffusion", "sierra-two-row", "Sierra Two-Row",
         "Sierra lite, 2-row variant. Faster than full Sierra.", false},
        {"error-diffusion", "sierra-lite", "Sierra Lite",
         "Minimal Sierra variant. Very fast, lightweight dithering.", false},
        {"error-diffusion", "atkinson", "Atkinson",
         "Used in early Macintosh. Diffuses only 6/8 of error, creating higher contrast.", false},
        {"error-diffusion", "stevenson-arce", "Stevenson-Arce",
         "Hexagonal grid error diffusion. Works on a shifted grid for more uniform results.", false},
        {"error-diffusion", "riemersma", "Riemersma",
         "Hilbert-curve error diffusion. Walks a space-filling curve, diffusing error along the path.", false},
        {"error-diffusion", "minimized-avg-error", "Minimized Average Error",
         "Error diffusion minimizing average error across a wide 5x3 neighborhood.", false},
        {"ordered", "bayer-2x2", "Bayer 2x2",
         "Ordered dithering with a 2x2 Bayer matrix.", true},
        {"ordered", "bayer-4x4", "Bayer 4x4",
         "Ordered dithering with a 4x4 Bayer matrix. Classic retro look.", true},
        {"ordered", "bayer-8x8", "Bayer 8x8",
         "Ordered dithering with an 8x8 Bayer matrix. Smoother gradients.", true},
        {"ordered", "bayer-16x16", "Bayer 16x16",
         "Ordered dithering with a 16x16 Bayer matrix. Very smooth.", true},
        {"ordered", "clustered-dot-4x4", "Clustered Dot 4x4",
         "Clustered-dot ordered dithering. Creates dot-like patterns.", false},
        {"ordered", "clustered-dot-8x8", "Clustered Dot 8x8",
         "Larger clustered-dot pattern. More halftone-like.", false},
        {"ordered", "void-and-cluster", "Void and Cluster",
         "Blue-noise ordered dithering using a void-and-cluster threshold map. Very uniform, no visible pattern.",
         false},
        {"halftone", "dot-halftone", "Dot Halftone",
         "Classic circular dot halftone pattern, like newspaper printing.", true},
        {"halftone", "line-halftone", "Line Halftone",
         "Halftone using horizontal lines of varying thickness.", true},
        {"halftone", "diamond-halftone", "Diamond Halftone",
         "Halftone using diamond shapes instead of circles.", true},
        {"halftone", "cross-halftone", "Cross Halftone",
         "Halftone using plus/cross shapes.", true},
        {"halftone", "ellipse-halftone", "Ellipse Halftone",
         "Halftone using elliptical dots for a more print-like look.", false},
        {"halftone", "square-halftone", "Square Halftone",
         "Halftone using square shapes. Chebyshev distance creates sharp grid.", true},
        {"halftone", "star-halftone", "Star Halftone",
         "Halftone with 6-point star shapes using angular modulation.", true},
        {"noise", "random", "Random Noise",
         "Simple random threshold dithering. Fast but noisy.", true},
        {"noise", "blue-noise", "Blue Noise",
         "Void-and-cluster blue noise dithering. Visually pleasing, no obvious pattern.", false},
        {"noise", "white-noise", "White Noise",
         "White noise dithering with deterministic seed. Reproducible random pattern.", true},
        {"noise", "interleaved-gradient", "Interleaved Gradient Noise",
         "IGN. Low-discrepancy noise that looks great for dithering.", true},
        {"noise", "perlin", "Perlin Noise",
         "Classic 2D Perlin noise as dithering threshold. Organic, cloud-like patterns.", true},
        {"pattern", "checkerboard", "Checkerboard",
         "Simple 2x2 checkerboard pattern dithering.", true},
        {"pattern", "horizontal-lines", "Horizontal Lines",
         "Dithering with horizontal line patterns of varying density.", true},
        {"pattern", "vertical-lines", "Vertical Lines",
         "Dithering with vertical line patterns.", true},
        {"pattern", "crosshatch", "Crosshatch",
         "Cross-hatching pattern. Combines horizontal and vertical lines.", true},
        {"pattern", "diagonal-lines", "Diagonal Lines",
         "Dithering with 45-degree diagonal lines.", true},
        {"pattern", "spiral", "Spiral",
         "Dithering following a spiral pattern from center.", true},
        {"pattern", "hexagonal", "Hexagonal",
         "Hexagonal grid tiling dither. Distance from hex cell center as threshold.", true},
        {"pattern", "brick", "Brick",
         "Offset rectangular brick grid pattern dithering.", true},
        {"pattern", "wave-sine", "Wave Sine",
         "Sine wave threshold pattern. Creates undulating wave dithering.", true},
        {"artistic", "stipple", "Stippling",
         "Weighted Voronoi stippling effect. Places dots based on darkness.", false},
        {"artistic", "pixel-art", "Pixel Art",
         "Downscale with palette quantization for a pixel art effect.", false},
        {"artistic", "lichtenstein", "Lichtenstein (Pop Art)",
         "Bold pop-art style with large halftone dots and high contrast.", false},
        {"artistic", "engraving", "Engraving",
         "Simulates line engraving with varying line weight.", false},
        {"artistic", "pointillism", "Pointillism",
         "Impressionist pointillism effect with colored dots.", false},
        {"artistic", "sketch", "Sketch",
         "Pencil stroke simulation. Combines edge direction with noise for directional strokes.", false},
        {"artistic", "mosaic", "Mosaic",
         "Voronoi cell mosaic. Averages color within each cell for stained-glass look.", false},
        {"artistic", "voronoi", "Voronoi",
         "Voronoi diagram with palette colors. Abstract geometric cell pattern.", false},
        {"threshold", "simple", "Simple Threshold",
         "Binary threshold. Pixels above threshold become white, below become black.", true},
        {"threshold", "adaptive", "Adaptive Threshold",
         "Local adaptive threshold. Threshold varies based on local neighborhood.", false},
        {"threshold", "multi-level", "Multi-Level Threshold",
         "Threshold with multiple levels, creating a posterization effect.", true},
        {"threshold", "otsu", "Otsu Threshold",
         "Automatic threshold using Otsu method. Finds optimal threshold by maximizing inter-class variance.", false},
        {"creative", "pixel-sort", "Pixel Sort",
         "Glitch art pixel sorting. Sorts pixel rows by luminance within threshold bands.", false},
        {"creative", "diffusion-limited", "DLA Clustering",
         "DLA clustering. Simulates particle aggregation for organic branching structures.", false},
        {"creative", "reaction-diffusion", "Reaction-Diffusion",
         "Gray-Scott reaction-diffusion. Creates organic Turing patterns.", true},
        {"creative", "stipple", "Voronoi Stippling",
         "Weighted Voronoi stippling. Places dots proportional to image darkness.", false},
        {"creative", "flow-field", "Flow Field",
         "Flow field lines. Follows gradient direction for organic line art.", false},
        {"creative", "ascii", "ASCII Art",
         "ASCII art rendering. Maps brightness to character density.", false},
        {"creative", "edge-dither", "Edge-Aware Dither",
         "Edge-aware dithering. Preserves edges with hard quantization, dithers flat areas.", false},
        {"creative", "posterize-dither", "Posterize Dither",
         "Posterize with dithered transitions. Reduces colors with smooth dither blending between bands.", false},
    };
    // Returns a reference to the static vector, so each call reuses the same rows without
    // rebuilding them.
    return rows;
}

// Categories are walked in getCategories() order, and each category's algorithms in
// getAlgorithmsInCategory() order, taking one expected row per algorithm. The test therefore
// checks order as well as content. Each row is checked against both the listing (AlgorithmInfo)
// and the lookup by category and id (AlgorithmRecord), so neither view can drift from the table.
TEST(RegistryTable, EveryRowInOrder) {
    DitherEngine engine;
    const std::vector<RegistryRow>& rows = expectedRows();
    // This checks the table's own size before the walk. Adding or removing an algorithm means
    // changing this count as well as the rows.
    ASSERT_EQ(rows.size(), 60u);
    // Shared across the nested loops: it counts every algorithm seen in every category, not the
    // position within one category.
    size_t i = 0;
    for (const std::string& category : engine.getCategories()) {
        for (const AlgorithmInfo& a : engine.getAlgorithmsInCategory(category)) {
            // The bound check comes before indexing, so an engine that lists more algorithms than
            // there are rows stops here. Without it, the next line would read past the vector's
            // end. The message names the first unexpected algorithm.
            ASSERT_LT(i, rows.size()) << "extra algorithm " << category << "/" << a.id;
            // The index advances whether or not the row matches. One misplaced algorithm therefore
            // shifts every later comparison, and the first failure is the one that points at the
            // real difference.
            const RegistryRow& row = rows[i++];
            // Every failure below is labelled with the expected category and id rather than the
            // engine's, since the engine's may be the wrong ones.
            SCOPED_TRACE(std::string(row.category) + "/" + row.id);
            EXPECT_EQ(category, row.category);
            EXPECT_EQ(a.id, row.id);
            EXPECT_EQ(a.name, row.name);
            EXPECT_EQ(a.description, row.description);
            // The lookup uses the row's category and id, not the listed ones. This checks that the
            // expected pair resolves, and the category is what tells the two "stipple" records
            // apart.
            const AlgorithmRecord* record = engine.getAlgorithm(row.category, row.id);
            // A failed lookup ends the test here, so the null record is never dereferenced in the
            // checks that follow.
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->id, row.id);
            EXPECT_EQ(record->name, row.name);
            EXPECT_EQ(record->description, row.description);
            // Every record must carry a function to run, the pass-through included.
            EXPECT_NE(record->fn, nullptr);
            // The shader flag comes from hasGpuVersion(), not from a stored field. Both a missing
            // shader and an unexpected one show up as a mismatch.
            EXPECT_EQ(record->hasGpuVersion(), row.gpu);
        }
    }
    // This catches a registry that ends early. If the engine listed 59 algorithms, every per-row
    // check would pass, i would stop at 59 and only this check would fail.
    EXPECT_EQ(i, rows.size()) << "algorithms missing from the registry";
}

}  // namespace
}  // namespace halvex
