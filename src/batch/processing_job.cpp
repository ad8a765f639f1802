/*
 * Answers two questions about a ProcessingJob before a run: whether it runs on one core, and which
 * setting, if any, needs the whole picture. PictureDitherer then carries out the job on each
 * picture, trying the custom dither first, then its GPU session, then DitherEngine, and applies
 * the effects to whichever result comes back.
 */
#include "batch/processing_job.h"

#include <utility>

#include "engine/engine.h"
#include "engine/registry.h"
#include "engine/stream_pipeline.h"

namespace halvex {

bool runsSerially(const ProcessingJob& job) {
    if (job.custom) return true;
    const AlgorithmRecord* record = algorithmRegistry().find(job.params.category, job.params.algorithm);
    // An algorithm the registry does not find is treated as sequential.
    return !record || record->sequential;
}

std::optional<std::string> wholePictureSetting(const ProcessingJob& job) {
    // A custom dither reads the picture as decoded: the parameters' steps do
    // not apply.
    if (!job.custom)
        if (std::optional<std::string> setting = wholePictureSetting(job.params)) return setting;
    if (job.effects)
        if (std::optional<std::string_view> effect = HalvexEffects::wholePictureEffect(*job.effects))
            return std::string(*effect);
    return std::nullopt;
}

PictureDitherer::PictureDitherer(ProcessingJob job) : job_(std::move(job)) {}

Image PictureDitherer::operator()(const Image& source) {
    Image result;
    if (job_.custom)
        result = applyCustomDither(source, job_.params.palette, *job_.custom, {job_.params.match, job_.params.linear});
    else if (std::optional<Image> onGpu = gpu_.tryProcess(source, job_.params)) result = std::move(*onGpu);
    else result = DitherEngine().process(source, job_.params);
    // The effects run after whichever of the three ditherers produced the result.
    if (job_.effects) result = HalvexEffects::apply(std::move(result), *job_.effects);
    return result;
}

}  // namespace halvex
