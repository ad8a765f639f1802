// The pass-through algorithm: a copy of its input.
#include "engine/families.h"
#include "engine/registry.h"

namespace halvex {
namespace {

// Returns a copy of the input: the palette and options are unused, so no colour matching happens.
Image passthrough(const Image& image, const Palette&, const AlgorithmOptions&) { return image; }

}  // namespace

void registerPassthrough(AlgorithmRegistry& r) {
    // matchesColours is false because the output keeps the input's own colours, not palette
    // colours.
    r.add("none", {.id = "passthrough",
                   .name = "No Dithering",
                   .description = "Passes through the image without dithering. Useful for applying only "
                                  "adjustments or post-processing effects.",
                   .fn = passthrough,
                   .matchesColours = false,
                   .streaming = StreamKind::Bands});
}

}  // namespace halvex
