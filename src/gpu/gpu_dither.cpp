// The GPU module factory. This build offers no GPU implementation yet, so
// workers run every request on the processor.
#include "gpu/gpu_dither.h"

namespace halvex {

std::unique_ptr<GpuDither> createGpuDither() { return std::make_unique<NullGpu>(); }

}  // namespace halvex
