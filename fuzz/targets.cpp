#include "fuzz/targets.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "presets/params_json.h"
#include "common/settings_store.h"
#include "effects/effects.h"
#include "effects/effects_json.h"
#include "engine/custom_dither.h"
#include "engine/engine.h"
#include "engine/registry.h"
#include "export/svg.h"
#include "fuzz/fuzz_input.h"
#include "io/codec_formats.h"
#include "io/image_codec.h"
#include "palettes/palette_files.h"
#include "palettes/palettes.h"
#include "presets/numeric_settings.h"
#include "presets/presets.h"
#include "video/video_decoder.h"

namespace halvex::fuzz {
namespace {

using ordered_json = nlohmann::ordered_json;

// Expected failures are exceptions carrying a message; anything else (a
// crash, a sanitizer report, a hang) is what the fuzzer is looking for.
template <class Fn>
void expectingErrors(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception&) {
    }
}

// A small picture: size from the input, pixels from a few colours so that
// runs and ties are common.
Image tinyPicture(FuzzInput& in, int maxSide) {
    const int w = in.range(1, maxSide), h = in.range(1, maxSide);
    Image image(w, h);
    std::array<uint8_t, 4> colours[4];
    for (auto& c : colours)
        for (uint8_t& v : c) v = in.byte();
    for (size_t i = 0; i < image.pixelCount(); ++i) {
        const auto& c = colours[in.byte() % 4];
        std::copy(c.begin(), c.end(), image.data.begin() + static_cast<ptrdiff_t>(i) * 4);
    }
    return image;
}

// Decoding: the picture decoder behind every file the window and the command
// line open. Each format's target keeps its signature in front so that the
// fuzzer works inside that format's decoder.
template <size_t N>
void decodeWithSignature(const uint8_t* data, size_t size, const char (&signature)[N]) {
    constexpr size_t kLength = N - 1;
    std::vector<uint8_t> bytes(data, data + size);
    if (size < kLength || !std::equal(signature, signature + kLength, data, [](char a, uint8_t b) {
            return static_cast<uint8_t>(a) == b;
        }))
        bytes.insert(bytes.begin(), signature, signature + kLength);
    expectingErrors([&] {
        const Image image = decodeImageBytes(bytes);
        if (image.data.size() != image.pixelCount() * 4) std::terminate();
    });
}

void decodePng(const uint8_t* d, size_t n) { decodeWithSignature(d, n, "\x89PNG\r\n\x1a\n"); }
void decodeJpeg(const uint8_t* d, size_t n) { decodeWithSignature(d, n, "\xff\xd8\xff"); }
void decodeGif(const uint8_t* d, size_t n) { decodeWithSignature(d, n, "GIF8"); }
void decodeWebp(const uint8_t* d, size_t n) {
    // RIFF, four size bytes, WEBP: the size bytes are left to the fuzzer.
    std::vector<uint8_t> bytes(d, d + n);
    static constexpr uint8_t kRiff[] = {'R', 'I', 'F', 'F'}, kWebp[] = {'W', 'E', 'B', 'P'};
    if (n < 12 || !std::equal(kRiff, kRiff + 4, d) || !std::equal(kWebp, kWebp + 4, d + 8)) {
        std::vector<uint8_t> framed = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
        const uint32_t riffSize = static_cast<uint32_t>(n + 4);
        for (int i = 0; i < 4; ++i) framed[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
        framed.insert(framed.end(), bytes.begin(), bytes.end());
        bytes = std::move(framed);
    }
    expectingErrors([&] { decodeImageBytes(bytes); });
}

// TIFF: classic or BigTIFF, either byte order; anything else gets a
// little-endian classic header in front.
void decodeTiff(const uint8_t* d, size_t n) {
    std::vector<uint8_t> bytes(d, d + n);
    const bool tiff = n >= 4 && ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
                                 (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43)));
    if (!tiff) bytes.insert(bytes.begin(), {'I', 'I', 42, 0});
    expectingErrors([&] {
        const DecodedPicture picture = decodePictureBytes(bytes);
        if (picture.image.data.size() != picture.image.pixelCount() * 4) std::terminate();
    });
}

// The fast PNG reader against libspng: whatever the fast reader accepts,
// libspng must read to the same pixels and resolution.
void pngFastPath(const uint8_t* d, size_t n) {
    std::vector<uint8_t> bytes(d, d + n);
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n < 8 || !std::equal(kSignature, kSignature + 8, d)) bytes.insert(bytes.begin(), kSignature, kSignature + 8);
    const codec::Bytes file{bytes.data(), bytes.size()};
    std::optional<DecodedPicture> fast;
    try {
        fast = codec::decodePngFast(file, "fuzz");
    } catch (const ImageCodecError&) {
        return;  // refused up front (size), as the whole decode refuses it
    }
    if (!fast) return;
    DecodedPicture reference;
    try {
        reference = codec::decodePngWithSpng(file, "fuzz");
    } catch (const ImageCodecError&) {
        std::terminate();  // the fast reader took a file libspng refuses
    }
    if (!(reference.image == fast->image) || reference.resolution != fast->resolution) std::terminate();
}

std::string_view asText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The processing parameters record of `halvex dither --params`.
void paramsJson(const uint8_t* data, size_t size) {
    expectingErrors([&] { parseParamsRecord(ordered_json::parse(asText(data, size))); });
}

// The effect parameters record, then the chain it describes on a small
// picture: any record the parser accepts must be safe to run.
void effectsJson(const uint8_t* data, size_t size) {
    expectingErrors([&] {
        FuzzInput in(data, size);
        Image image = tinyPicture(in, 12);
        EffectParams params = effectParamsFromJson(ordered_json::parse(in.rest()));
        params.enabled = true;
        const Image out = HalvexEffects::applyChain(image, params);
        if (out.width != image.width || out.height != image.height) std::terminate();
    });
}

// The studio's records as files: a matrix or a threshold map, run on a small
// picture when accepted.
void customRecords(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const bool matrix = in.flag();
    const Image image = tinyPicture(in, 10);
    const Palette palette = {{0, 0, 0}, {255, 255, 255}, {200, 30, 30}};
    DitherEngine engine;
    expectingErrors([&] {
        if (matrix) {
            const CustomMatrixRecord r = parseCustomMatrix(in.rest());
            engine.processCustomMatrix(image, palette, r.matrix, r.originX, r.originY, r.divisor);
        } else {
            engine.processCustomThreshold(image, palette, parseThresholdMap(in.rest()));
        }
    });
}

// The user's palettes and presets as the settings store hands them over:
// the text before the first NUL is the palettes' record, the rest the
// presets'. Everything loaded must resolve into processing parameters.
void settingsStore(const uint8_t* data, size_t size) {
    const std::string_view text = asText(data, size);
    const size_t split = text.find('\0');
    MemorySettingsStore store;
    store.set(kCustomPalettesKey, std::string(text.substr(0, split)));
    if (split != std::string_view::npos) store.set(kPresetsKey, std::string(text.substr(split + 1)));
    expectingErrors([&] {
        const HalvexPalettes palettes(store);
        HalvexPresets presets(store, [] { return int64_t{1700000000000}; });
        for (const auto& [id, entry] : palettes.getPalettesInCategory(kCustomCategory))
            if (entry.colors.empty()) std::terminate();
        for (const PresetListEntry& entry : presets.getAll()) {
            const auto preset = presets.get(entry.id);
            if (!preset) std::terminate();
            const ProcessingParams p = toProcessingParams(preset->settings, palettes);
            if (p.palette.empty()) std::terminate();
        }
        presets.savePreset("fuzz", PresetSettings{});
        HalvexPresets reloaded(store);
        if (reloaded.getAll().size() != presets.getAll().size()) std::terminate();
    });
}

// The SVG builder on small pictures with long runs and odd cell sizes.
void svgBuilder(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const Image image = tinyPicture(in, 40);
    expectingErrors([&] {
        const SvgInfo info = getSVGInfo(image);
        const std::string svg = buildSvgDocument(image, info);
        if (svg.rfind("</svg>") == std::string::npos) std::terminate();
    });
}

// One `process` call: any algorithm, a palette of 1 to 16 colours, every
// numeric setting anywhere in its range (edges included), on a tiny picture.
void processCall(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const AlgorithmRegistry& registry = algorithmRegistry();
    const auto& categories = registry.categories();
    const CategoryRecord& category = categories[in.range(0, static_cast<int>(categories.size()) - 1)];
    if (category.algorithms.empty()) return;
    const AlgorithmRecord& algorithm =
        category.algorithms[in.range(0, static_cast<int>(category.algorithms.size()) - 1)];
    ProcessingParams params;
    params.category = category.id;
    params.algorithm = algorithm.id;
    const int colours = in.range(1, 16);
    for (int i = 0; i < colours; ++i) params.palette.push_back({in.byte(), in.byte(), in.byte()});
    for (const NumericSetting& s : numericSettings()) params.*s.param = in.number(s.min, s.max);
    params.invert = in.flag();
    const Image image = tinyPicture(in, 24);
    DitherEngine engine;
    expectingErrors([&] {
        const Image out = engine.process(image, params);
        if (out.width != image.width || out.height != image.height || out.data.size() != image.data.size())
            std::terminate();
    });
}

// The video opener: whatever libavformat makes of the bytes, opened as a file
// as the window and `halvex render` open it, then a frame from the middle
// (a seek) and one from the end.
void videoOpen(const uint8_t* d, size_t n) {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/halvex-fuzz-video-" + std::to_string(::getpid());
    }();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (n > 0) std::fwrite(d, 1, n, f);
        std::fclose(f);
    } else {
        return;
    }
    expectingErrors([&] {
        VideoDecoder video(path);
        const double duration = std::min(video.duration(), 60.0);
        for (double t : {duration / 2, duration}) {
            const Image frame = video.frameAt(t);
            if (frame.data.size() != frame.pixelCount() * 4) std::terminate();
        }
    });
    std::remove(path.c_str());
}

// A palette file in the format the first byte picks. Whatever the reader
// accepts must have colours, and survive a round trip through every format
// that can hold it.
void paletteFile(const uint8_t* data, size_t size) {
    constexpr PaletteFormat kFormats[] = {PaletteFormat::Gpl, PaletteFormat::PaintNet, PaletteFormat::Jasc,
                                          PaletteFormat::Hex, PaletteFormat::Ase};
    FuzzInput in(data, size);
    const PaletteFormat format = kFormats[in.byte() % std::size(kFormats)];
    const std::string_view text = in.rest();
    PaletteFile file;
    try {
        file = parsePaletteFile({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, format);
    } catch (const std::invalid_argument&) {
        return;
    }
    if (file.colors.empty()) std::terminate();
    for (PaletteFormat out : {PaletteFormat::Gpl, PaletteFormat::PaintNet, PaletteFormat::Jasc, PaletteFormat::Hex}) {
        if (out == PaletteFormat::PaintNet && file.colors.size() > kPaintNetMaxColours) continue;
        const std::string written = formatPaletteFile(file, out);
        const PaletteFile back =
            parsePaletteFile({reinterpret_cast<const uint8_t*>(written.data()), written.size()}, out);
        if (back.colors != file.colors) std::terminate();
    }
}

constexpr Target kTargets[] = {
    {"decode-png", decodePng},
    {"decode-jpeg", decodeJpeg},
    {"decode-webp", decodeWebp},
    {"decode-gif", decodeGif},
    {"decode-tiff", decodeTiff},
    {"png-fast", pngFastPath},
    {"params-json", paramsJson},
    {"effects-json", effectsJson},
    {"custom-records", customRecords},
    {"settings-store", settingsStore},
    {"svg-builder", svgBuilder},
    {"process", processCall},
    {"video-open", videoOpen},
    {"palette-file", paletteFile},
};

}  // namespace

std::span<const Target> targets() { return kTargets; }

const Target* findTarget(std::string_view name) {
    for (const Target& t : kTargets)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace halvex::fuzz
