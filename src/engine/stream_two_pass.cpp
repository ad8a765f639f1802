/*
 * Builds the first read for algorithms that read the picture twice. Each band is prepared as
 * PipelineRows prepares it, with tone adjustments and then linear light, and is passed to the
 * record's own survey. The caller pushes every row of the picture, then hands the survey to
 * pipelineRows, whose constructor calls finish.
 */
#include "engine/stream_two_pass.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/colour_spaces.h"
#include "engine/registry.h"
#include "engine/stream_pipeline.h"
#include "engine/tone.h"

namespace halvex {
namespace {

// The steps before the algorithm that a first read applies to each band:
// process()'s tone adjustments, then linear light for an algorithm that
// matches colours. wholePictureSetting keeps the other steps out.
class PipelineSurvey final : public RowSurvey {
public:
    PipelineSurvey(const ProcessingParams& params, const AlgorithmRecord& record, int width)
        : tone_{params.contrast, params.midtones, params.highlights, params.invert},
          toneChanges_(params.invert || params.contrast != 50 || params.midtones != 50 || params.highlights != 50),
          linear_(params.linear && record.matchesColours),
          width_(width),
          survey_(record.survey(width)) {}

    void push(const uint8_t* rgba, int count) override {
        if (count <= 0) return;
        const size_t bytes = static_cast<size_t>(count) * width_ * 4;
        Image band(std::vector<uint8_t>(rgba, rgba + bytes), width_, count);
        // Tone comes before linear light, the order PipelineRows uses, so the survey sees the same
        // rows the algorithm will.
        if (toneChanges_) band = applyAdjustments(band, tone_);
        if (linear_) band = toLinearLight(band);
        survey_->push(band.data.data(), count);
    }

    // This writes what the survey gathered into the options the algorithm then runs with.
    void finish(AlgorithmOptions& options) override { survey_->finish(options); }

private:
    AdjustmentSettings tone_;
    bool toneChanges_, linear_;
    int width_;
    std::unique_ptr<RowSurvey> survey_;
};

}  // namespace

std::unique_ptr<RowSurvey> pipelineSurvey(const ProcessingParams& params, int width) {
    if (std::optional<std::string> setting = wholePictureSetting(params))
        throw std::invalid_argument(*setting + " needs the whole picture");
    // wholePictureSetting already rejected an unknown algorithm, so find returns a record here.
    const AlgorithmRecord& record = *algorithmRegistry().find(params.category, params.algorithm);
    if (!record.survey) return nullptr;
    return std::make_unique<PipelineSurvey>(params, record, width);
}

}  // namespace halvex
