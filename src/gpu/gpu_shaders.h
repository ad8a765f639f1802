// The GPU passes as data, one table keyed by shader id: the values of their
// parameters and the GLSL ES 3.00 text of their shaders. Which algorithm uses
// which pass is in its registry entry (AlgorithmRecord::gpu). Plain C++; the
// EGL side compiles and runs them.
#pragma once

#include <string>
#include <string_view>

#include "gpu/gpu_dither.h"

namespace halvex {

// Largest number of palette colours a pass compares against.
inline constexpr int kGpuMaxPaletteColors = 256;

// The shader id of the pass for (category, algorithm) as its registry entry
// names it, or an empty view when the pair has no pass (reaction-diffusion
// runs a simulation, not a pass). `bayer-16x16` shares the 8 × 8 pass.
std::string_view gpuShaderId(std::string_view category, std::string_view algorithm);

// The float parameters every pass receives (u_spread, u_lineScale, ...).
// Options that are missing or 0 take the pass defaults; an unknown id gets
// the shared parameters only.
struct GpuPassParams {
    float spread = 1;
    float lineScale = 1;
    float threshold = 0.5f;
    float cellSize = 8;
    float angle = 0;  // radians
    float seed = 0;
    float spacing = 0;
    float tightness = 0;
    float levels = 0;
};
GpuPassParams gpuPassParams(std::string_view shaderId, const GpuDitherOptions& options);

// Shader ids of the reaction-diffusion programs.
inline constexpr std::string_view kRdStepShader = "rd-step";
inline constexpr std::string_view kRdComposeShader = "rd-compose";

// The vertex shader shared by every program: the unit-square quad at
// attribute 0, its position handed on as the texture coordinate.
std::string_view gpuVertexShaderSource();
// The fragment shader of a pass or of rd-step / rd-compose; empty for an
// unknown id.
std::string gpuFragmentShaderSource(std::string_view shaderId);

}  // namespace halvex
