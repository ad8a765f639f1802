// What a run applies to every picture (the command line's `dither` and
// `render`, the window's "Export folder…"), and the ditherer each of its
// threads uses.
#pragma once

#include <optional>
#include <string>

#include "effects/effects.h"
#include "engine/custom_dither.h"
#include "engine/image.h"
#include "engine/options.h"
#include "gpu/gpu_session.h"

namespace halvex {

// The processing parameters, the effects when asked for, and a custom dither
// (the command line's --matrix / --threshold-map or a preset's, the studio's
// "Apply to Main"), which then dithers the picture as decoded with the
// parameters' palette.
struct ProcessingJob {
    ProcessingParams params;
    std::optional<EffectParams> effects;
    std::optional<CustomDither> custom;
};

// Whether the job dithers a picture on one core whatever parallelRows offers:
// a custom dither (error diffusion or a map run by the caller's thread), an
// algorithm the registry marks sequential, or one it does not know. Such a
// job gains from several pictures at once rather than from bands of one.
bool runsSerially(const ProcessingJob& job);

// Nothing when the job runs on a picture as a row stream (the processor
// pipeline's, never the GPU's); otherwise the setting that needs the whole
// picture, in the window's words: "Blur", the algorithm's name, the effect
// that reads other rows ("Barrel Distort"). A custom dither streams.
std::optional<std::string> wholePictureSetting(const ProcessingJob& job);

// Dithers pictures as the job says, effects included: the custom dither, else
// the GPU when the algorithm has a GPU version and one is usable, else the
// processor pipeline. One per thread: it holds the thread's GPU session.
class PictureDitherer {
public:
    explicit PictureDitherer(ProcessingJob job);
    PictureDitherer(const PictureDitherer&) = delete;
    PictureDitherer& operator=(const PictureDitherer&) = delete;

    // Throws what the dithering throws (an empty palette, a bad custom
    // dither); the effects never fail.
    Image operator()(const Image& source);

private:
    ProcessingJob job_;
    GpuSession gpu_;
};

}  // namespace halvex
