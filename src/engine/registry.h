// The algorithm registry: the one place an algorithm is added. Categories and
// algorithms keep their registration order, which the drop-downs, the command
// line and the studio observe.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image.h"
#include "engine/options.h"
#include "engine/row_stream.h"

namespace halvex {

// An algorithm: image, palette and options in; a new image of the same size
// out. Never writes into its input, keeps no state between calls.
using AlgorithmFn = Image (*)(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// The row processor of an algorithm that streams row by row, for pictures
// `width` pixels wide. The options' palette lookup (when given) and the
// palette must outlive it.
using RowProcessorFactory = std::unique_ptr<RowProcessor> (*)(int width, const Palette& palette,
                                                              const AlgorithmOptions& options);

// The first read of an algorithm that reads a picture twice, for pictures
// `width` pixels wide.
using RowSurveyFactory = std::unique_ptr<RowSurvey> (*)(int width);

// What runs an algorithm on the GPU path.
enum class GpuKind {
    None,               // the processor only
    Pass,               // one fragment-shader pass, named by its shader id
    ReactionDiffusion,  // the Gray-Scott simulation on the GPU
};

struct GpuVersion {
    GpuKind kind = GpuKind::None;
    std::string_view shaderId;  // kind Pass: the pass's shader id (algorithms may share a pass)
};

// The GPU version of an algorithm drawn by the fragment pass `shaderId`; the
// GPU module holds that pass's shader text and parameters under the same id.
constexpr GpuVersion gpuPass(std::string_view shaderId) { return {GpuKind::Pass, shaderId}; }
inline constexpr GpuVersion kGpuReactionDiffusion{GpuKind::ReactionDiffusion, {}};

// One entry, written with designated initialisers; fields left out take the
// defaults below.
struct AlgorithmRecord {
    std::string id;
    std::string name;
    std::string description;
    AlgorithmFn fn = nullptr;
    // Inherently serial (error diffusion, simulations, painting in order): the
    // algorithm runs on one core whatever parallelRows offers, so a batch
    // gains from several pictures at once rather than from bands of one.
    bool sequential = false;
    GpuVersion gpu{};
    // Writes colours chosen through the palette lookup. False for an
    // algorithm that passes the picture through: it never sees linear light.
    bool matchesColours = true;
    // How the algorithm runs on a picture that arrives in bands of rows:
    // Rows through `rows` (results bit-identical to fn's on the whole
    // picture); Bands through fn itself on bands whose first row is a
    // multiple of the band period, with the options' firstRow set to it: the
    // height of the maps or cells it tiles from the top row (`bandPeriod`, or
    // `bandPeriodOf` the options when a size option sets it), 1 for a rule
    // of the pixel and its absolute position; Whole not at all. Bands with a
    // `survey` read the picture twice: the survey takes every row first and
    // sets what the bands need in their options.
    StreamKind streaming = StreamKind::Whole;
    int bandPeriod = 1;
    int (*bandPeriodOf)(const AlgorithmOptions& options) = nullptr;
    RowProcessorFactory rows = nullptr;
    RowSurveyFactory survey = nullptr;

    bool hasGpuVersion() const { return gpu.kind != GpuKind::None; }
    // The band period for these options (at least 1).
    int periodFor(const AlgorithmOptions& options) const {
        return bandPeriodOf ? std::max(1, bandPeriodOf(options)) : bandPeriod;
    }
};

struct CategoryRecord {
    std::string id;
    std::string name;
    std::vector<AlgorithmRecord> algorithms;
};

class AlgorithmRegistry {
public:
    void addCategory(std::string id, std::string name);
    // Appends to an existing category; throws std::logic_error on a duplicate
    // id, an unknown category, a GPU pass without a shader id, or streaming
    // facts without what they need (a row processor, a band period of 1 or
    // more, bands for a survey).
    void add(std::string_view categoryId, AlgorithmRecord record);

    const std::vector<CategoryRecord>& categories() const { return categories_; }
    const CategoryRecord* findCategory(std::string_view id) const;
    const AlgorithmRecord* find(std::string_view categoryId, std::string_view algorithmId) const;

private:
    std::vector<CategoryRecord> categories_;
};

// The registry, built once on first use and immutable afterwards.
const AlgorithmRegistry& algorithmRegistry();

}  // namespace halvex
