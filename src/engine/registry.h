// The algorithm registry: the one place an algorithm is added. Categories and
// algorithms keep their registration order, which the drop-downs, the command
// line and the studio observe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/image.h"
#include "engine/options.h"

namespace halvex {

class DitherEngine;

// An algorithm: image, palette and options in; a new image of the same size out.
// Never writes into its input. May use the engine's per-instance caches.
using AlgorithmFn = Image (*)(DitherEngine& engine, const Image& image, const Palette& palette,
                              const AlgorithmOptions& options);

struct AlgorithmRecord {
    std::string id;
    std::string name;
    std::string description;
    AlgorithmFn fn = nullptr;
    bool sequential = false;     // inherently serial (error diffusion, simulations)
    bool hasGpuVersion = false;  // a fragment-shader version exists
};

struct CategoryRecord {
    std::string id;
    std::string name;
    std::vector<AlgorithmRecord> algorithms;
};

class AlgorithmRegistry {
public:
    void addCategory(std::string id, std::string name);
    // Appends to an existing category; throws std::logic_error on a duplicate or unknown category.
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
