// Properties every per-pixel family member must have, run over a registry
// category: size kept, only palette colours, alpha and input untouched, one
// core and many cores giving the same picture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "common/parallel.h"
#include "engine/engine.h"
#include "test_util.h"

namespace halvex::test {

// The 16 colours of retro/ega.
inline Palette egaPalette() {
    return {{0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
            {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
            {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
            {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
}

// Every grey level 0..255: the nearest colour of a grey query is the query
// itself, so the output shows the biased value directly.
inline Palette allGreys() {
    Palette p;
    for (int v = 0; v < 256; ++v) p.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
    return p;
}

inline Palette blackWhite() { return {{0, 0, 0}, {255, 255, 255}}; }

// Runs a member the way the pipeline does: options for line scale 1 and the
// request's lookup (built here unless the options hold one for `palette`).
inline Image runMember(const std::string& category, const std::string& id, const Image& image,
                       const Palette& palette, AlgorithmOptions options = makeAlgorithmOptions(50, 1)) {
    DitherEngine engine;
    const AlgorithmRecord* rec = engine.getAlgorithm(category, id);
    if (!rec) throw std::runtime_error("no such algorithm: " + category + "/" + id);
    std::optional<PaletteLookup> lookup;
    if (!options.paletteLookup) options.paletteLookup = &lookup.emplace(palette);
    return rec->fn(image, palette, options);
}

// `nondeterministic` lists members whose output differs from run to run.
inline void expectFamilyProperties(const std::string& category, const std::set<std::string>& nondeterministic = {}) {
    DitherEngine engine;
    const auto members = engine.getAlgorithmsInCategory(category);
    ASSERT_FALSE(members.empty());
    const Image source = noise(45, 70, 7);  // odd sizes, varied alpha, enough rows for several bands
    for (const Palette& palette : {blackWhite(), egaPalette(), Palette{{10, 200, 30}}}) {
        std::set<uint32_t> allowed;
        for (const Color& c : palette) allowed.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        for (const auto& m : members) {
            SCOPED_TRACE(category + "/" + m.id + " with " + std::to_string(palette.size()) + " colours");
            const Image before = source;
            setParallelThreadLimit(4);
            const Image many = runMember(category, m.id, source, palette);
            setParallelThreadLimit(0);
            EXPECT_EQ(source, before) << "input modified";
            ASSERT_EQ(many.width, source.width);
            ASSERT_EQ(many.height, source.height);
            ASSERT_EQ(many.data.size(), source.data.size());
            bool alphaKept = true, paletteOnly = true;
            for (size_t i = 0; i < many.data.size(); i += 4) {
                alphaKept &= many.data[i + 3] == source.data[i + 3];
                paletteOnly &= allowed.count(uint32_t(many.data[i]) << 16 | uint32_t(many.data[i + 1]) << 8 |
                                             many.data[i + 2]) == 1;
            }
            EXPECT_TRUE(alphaKept);
            EXPECT_TRUE(paletteOnly);
            if (palette.size() == 1) {
                Image filled = source;
                for (size_t i = 0; i < filled.data.size(); i += 4) {
                    filled.data[i] = palette[0].r;
                    filled.data[i + 1] = palette[0].g;
                    filled.data[i + 2] = palette[0].b;
                }
                EXPECT_EQ(many, filled) << "one colour fills the picture";
            }
            if (nondeterministic.count(m.id)) continue;
            SingleThreadScope serial;
            EXPECT_EQ(runMember(category, m.id, source, palette), many) << "one core differs from many";
        }
    }
}

// Every member names the operation when handed an empty palette.
inline void expectEmptyPaletteRejected(const std::string& category) {
    DitherEngine engine;
    for (const auto& m : engine.getAlgorithmsInCategory(category)) {
        const AlgorithmRecord* rec = engine.getAlgorithm(category, m.id);
        try {
            rec->fn(solid(4, 4, 1, 2, 3), Palette{}, makeAlgorithmOptions(50, 1));
            ADD_FAILURE() << m.id << " accepted an empty palette";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(m.id), std::string::npos) << e.what();
        }
    }
}

}  // namespace halvex::test
