// Shared inputs for the benchmarks: a 3840 × 2160 photo and the common palettes.
#pragma once

#include <string>

#include "engine/image.h"

namespace halvex::bench {

// The sample photo scaled to 3840 × 2160 (nearest neighbour), with a little
// deterministic noise so flat blocks do not flatter the matchers. Falls back
// to a synthetic gradient when the sample is missing.
const Image& photo4k();

// A picture from the shipped test samples, decoded; throws when unreadable.
Image loadSample(const std::string& name);

// The sample photo scaled to 3840 × 2160 (nearest neighbour), nothing added.
const Image& plainPhoto4k();

// A plain copy of the buffer: the yardstick every figure is compared with.
Image copyOf(const Image& image);

// CPU time of the calling thread, in seconds.
double threadSeconds();

// Median CPU time of 21 plain copies of `image` (copyOf) after three
// warm-up copies, in seconds.
double medianCopySeconds(const Image& image);

const Palette& paletteBlackWhite();
const Palette& paletteEga();

}  // namespace halvex::bench
