/*
 * Builds the one registry of algorithms: addCategory and add append to ordered vectors after
 * checking each record's facts agree, findCategory and find search them linearly, buildRegistry
 * creates every category before calling each family's register function, and algorithmRegistry
 * keeps the result as a static built on first use.
 */
#include "engine/registry.h"

#include <stdexcept>

#include "engine/families.h"

namespace halvex {

void AlgorithmRegistry::addCategory(std::string id, std::string name) {
    if (findCategory(id)) throw std::logic_error("Duplicate category: " + id);
    categories_.push_back({std::move(id), std::move(name), {}});
}

void AlgorithmRegistry::add(std::string_view categoryId, AlgorithmRecord record) {
    if (record.gpu.kind == GpuKind::Pass && record.gpu.shaderId.empty())
        throw std::logic_error("GPU pass without a shader id: " + record.id);
    // Rows and a row factory come together or not at all: Rows with a null `rows`, or Bands with a
    // factory set, both throw.
    if ((record.streaming == StreamKind::Rows) != (record.rows != nullptr))
        throw std::logic_error("Row streaming without a row processor, or one unused: " + record.id);
    if (record.bandPeriod < 1) throw std::logic_error("Band period below 1: " + record.id);
    if ((record.survey || record.bandPeriodOf) && record.streaming != StreamKind::Bands)
        throw std::logic_error("A survey or a band period of the options without bands: " + record.id);
    // Duplicate ids are checked only inside the target category, so two categories may each hold
    // an algorithm of the same id; find tells them apart by category.
    for (auto& c : categories_) {
        if (c.id != categoryId) continue;
        for (const auto& a : c.algorithms)
            if (a.id == record.id) throw std::logic_error("Duplicate algorithm: " + record.id);
        c.algorithms.push_back(std::move(record));
        return;
    }
    throw std::logic_error("Unknown category: " + std::string(categoryId));
}

const CategoryRecord* AlgorithmRegistry::findCategory(std::string_view id) const {
    for (const auto& c : categories_)
        if (c.id == id) return &c;
    return nullptr;
}

const AlgorithmRecord* AlgorithmRegistry::find(std::string_view categoryId, std::string_view algorithmId) const {
    const CategoryRecord* c = findCategory(categoryId);
    if (!c) return nullptr;
    for (const auto& a : c->algorithms)
        if (a.id == algorithmId) return &a;
    return nullptr;
}

namespace {

AlgorithmRegistry buildRegistry() {
    AlgorithmRegistry r;
    r.addCategory("none", "None (Passthrough)");
    r.addCategory("error-diffusion", "Error Diffusion");
    r.addCategory("ordered", "Ordered Dithering");
    r.addCategory("halftone", "Halftone");
    r.addCategory("noise", "Noise / Stochastic");
    r.addCategory("pattern", "Pattern");
    r.addCategory("artistic", "Artistic");
    r.addCategory("threshold", "Threshold");
    // Categories come first because add throws for an unknown category; this order and the
    // register order below are the order the registry keeps.
    r.addCategory("creative", "Creative / Experimental");

    registerPassthrough(r);
    registerErrorDiffusion(r);
    registerOrdered(r);
    registerHalftone(r);
    registerNoise(r);
    registerPattern(r);
    registerArtistic(r);
    registerThreshold(r);
    registerCreative(r);
    return r;
}

}  // namespace

const AlgorithmRegistry& algorithmRegistry() {
    // C++ runs this initialisation once even with concurrent first callers; if buildRegistry
    // throws, the next call tries again.
    static const AlgorithmRegistry registry = buildRegistry();
    return registry;
}

}  // namespace halvex
