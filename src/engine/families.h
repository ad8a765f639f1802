// Each algorithm family registers its members, in registry order. Adding a
// family means one declaration here and one call in registry.cpp.
#pragma once

namespace halvex {

class AlgorithmRegistry;

void registerPassthrough(AlgorithmRegistry& registry);
void registerErrorDiffusion(AlgorithmRegistry& registry);
void registerOrdered(AlgorithmRegistry& registry);
void registerHalftone(AlgorithmRegistry& registry);
void registerNoise(AlgorithmRegistry& registry);
void registerPattern(AlgorithmRegistry& registry);
void registerThreshold(AlgorithmRegistry& registry);
void registerCreative(AlgorithmRegistry& registry);

}  // namespace halvex
