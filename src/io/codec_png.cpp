// PNG through libspng: decoded straight into the engine's buffer, encoded row
// by row from it (no full-size temporary), at the smallest bit depth that
// holds the picture's colours.
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "io/codec_formats.h"

namespace halvex::codec {
namespace {

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

// 16-bit samples to 8 bits, x / 257 rounded to nearest (libpng's exact
// scaling), so 16-bit pictures read as they always have.
inline uint8_t to8(uint16_t x) { return static_cast<uint8_t>((x * 255u + 32895u) >> 16); }

}  // namespace

Image decodePng(Bytes file, const std::string& what) {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) failDecode(what, "out of memory");
    // Like libpng: a damaged critical chunk is an error, a damaged ancillary
    // chunk is dropped. Chunk sizes are bounded so a hostile file cannot make
    // the decoder hold gigabytes of metadata.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_set_chunk_limits(ctx.get(), 64u << 20, 256u << 20);
    spng_set_image_limits(ctx.get(), 1u << 24, 1u << 24);
    spng_set_png_buffer(ctx.get(), file.data, file.size);

    spng_ihdr ihdr{};
    if (int err = spng_get_ihdr(ctx.get(), &ihdr)) failDecode(what, spng_strerror(err));
    checkDecodeSize(what, ihdr.width, ihdr.height);
    // Deflate packs at most 1032 bytes into one, so a file too short to hold
    // its rows is cut short: say so before a gigabyte buffer is filled.
    const double rowBytes = (static_cast<double>(ihdr.width) * ihdr.bit_depth * (ihdr.color_type == 2 ? 3 : ihdr.color_type == 4 ? 2 : ihdr.color_type == 6 ? 4 : 1) + 7) / 8 + 1;
    if (static_cast<double>(file.size) * 1032 < rowBytes * ihdr.height) failDecode(what, "the file is cut short");
    Image out(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
    const size_t pixels = out.pixelCount();

    if (ihdr.bit_depth == 16) {
        std::vector<uint16_t> wide(pixels * 4);
        if (int err = spng_decode_image(ctx.get(), wide.data(), wide.size() * 2, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS))
            failDecode(what, spng_strerror(err));
        for (size_t i = 0; i < wide.size(); ++i) out.data[i] = to8(wide[i]);
    } else if (int err = spng_decode_image(ctx.get(), out.data.data(), out.data.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
        failDecode(what, spng_strerror(err));
    }
    // An eXIf orientation is not applied: PNG readers have not applied it,
    // and pictures read the same as they always have.
    return out;
}

std::optional<ImageSize> pngSize(Bytes head) {
    SpngContext ctx(spng_ctx_new(0));
    spng_ihdr ihdr{};
    if (!ctx || spng_set_png_buffer(ctx.get(), head.data, head.size) || spng_get_ihdr(ctx.get(), &ihdr)) return std::nullopt;
    return ImageSize{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
}

namespace {

// The picture's colours in order of first appearance and every pixel's index,
// when it has at most 256 distinct RGBA values.
struct IndexedPicture {
    std::vector<std::array<uint8_t, 4>> colours;
    std::vector<uint8_t> indices;
};

bool indexPicture(const Image& image, IndexedPicture& out) {
    // Open addressing over 1024 slots (at most 256 used): a probe is a hash
    // and a compare, several times faster than a node-based map per pixel.
    constexpr uint32_t kSlots = 1024;
    std::array<uint32_t, kSlots> keys{};
    std::array<int16_t, kSlots> slots;
    slots.fill(-1);
    out.indices.resize(image.pixelCount());
    uint32_t lastKey = 0;
    int lastIndex = -1;
    const uint8_t* p = image.data.data();
    for (size_t i = 0; i < out.indices.size(); ++i, p += 4) {
        uint32_t key;
        std::memcpy(&key, p, 4);
        if (key != lastKey || lastIndex < 0) {
            uint32_t slot = (key * 2654435761u) >> 22;
            while (slots[slot] >= 0 && keys[slot] != key) slot = (slot + 1) & (kSlots - 1);
            if (slots[slot] < 0) {
                if (out.colours.size() == 256) return false;
                keys[slot] = key;
                slots[slot] = static_cast<int16_t>(out.colours.size());
                out.colours.push_back({p[0], p[1], p[2], p[3]});
            }
            lastKey = key;
            lastIndex = slots[slot];
        }
        out.indices[i] = static_cast<uint8_t>(lastIndex);
    }
    return true;
}

int bitDepthFor(size_t colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

int appendToVector(spng_ctx*, void* user, void* data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + length);
    return 0;
}

}  // namespace

PngTuning defaultPngTuning(bool indexed) {
    // Measured on 3840 x 2160 results (bench/codec_bench.cpp): dithered rows
    // have little structure a predictor can use, so rows go unfiltered; level
    // 4 is within 4 % of level 6's size at a third of its time.
    if (indexed) return {4, 0 /* Z_DEFAULT_STRATEGY */, SPNG_FILTER_CHOICE_NONE};
    // Full colour: Paeth prediction with run-length matching is both the
    // smallest (5.5 MB against 6.4 MB for Sub+Paeth at level 2) and among the
    // fastest; longer matches buy little on a photo's residuals.
    return {1, 3 /* Z_RLE */, SPNG_FILTER_CHOICE_PAETH};
}

std::vector<uint8_t> encodePng(const Image& image, const PngTuning* override, const EncodeProgress& progress) {
    if (image.width <= 0 || image.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    IndexedPicture indexed;
    const bool isIndexed = indexPicture(image, indexed);
    bool opaque = true;
    if (isIndexed) {
        for (const auto& c : indexed.colours) opaque = opaque && c[3] == 255;
    } else {
        for (size_t i = 3; i < image.data.size() && opaque; i += 4) opaque = image.data[i] == 255;
    }

    SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw ImageCodecError("Cannot encode png: out of memory");
    std::vector<uint8_t> out;
    out.reserve(image.data.size() / 8 + 1024);
    spng_set_png_stream(ctx.get(), appendToVector, &out);

    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    auto check = [](int err) {
        if (err) throw ImageCodecError(std::string("Cannot encode png: ") + spng_strerror(err));
    };
    const PngTuning tuning = override ? *override : defaultPngTuning(isIndexed);
    if (isIndexed) {
        ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
        ihdr.bit_depth = static_cast<uint8_t>(bitDepthFor(indexed.colours.size()));
    } else {
        ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        ihdr.bit_depth = 8;
    }
    check(spng_set_ihdr(ctx.get(), &ihdr));
    if (isIndexed) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(indexed.colours.size());
        spng_trns trns{};
        for (size_t i = 0; i < indexed.colours.size(); ++i) {
            plte.entries[i] = {indexed.colours[i][0], indexed.colours[i][1], indexed.colours[i][2], 0};
            trns.type3_alpha[i] = indexed.colours[i][3];
        }
        check(spng_set_plte(ctx.get(), &plte));
        if (!opaque) {
            trns.n_type3_entries = plte.n_entries;
            check(spng_set_trns(ctx.get(), &trns));
        }
    }
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, tuning.level);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, tuning.strategy);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, tuning.filters);
    if (int err = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
        throw ImageCodecError(std::string("Cannot encode png: ") + spng_strerror(err));

    const int channels = opaque ? 3 : 4;
    const int depth = ihdr.bit_depth;
    const size_t rowBytes = isIndexed ? (static_cast<size_t>(image.width) * depth + 7) / 8
                                      : static_cast<size_t>(image.width) * channels;
    std::vector<uint8_t> row(rowBytes);
    const int reportEvery = std::max(1, image.height / 100);
    for (int y = 0; y < image.height; ++y) {
        if (progress && y % reportEvery == 0 && !progress(static_cast<double>(y) / image.height)) throw EncodeCancelled();
        if (isIndexed) {
            const uint8_t* idx = indexed.indices.data() + static_cast<size_t>(y) * image.width;
            if (depth == 8) {
                std::memcpy(row.data(), idx, rowBytes);
            } else {
                std::fill(row.begin(), row.end(), 0);
                const int perByte = 8 / depth;
                for (int x = 0; x < image.width; ++x)
                    row[x / perByte] |= static_cast<uint8_t>(idx[x] << (8 - depth * (x % perByte + 1)));
            }
        } else if (channels == 4) {
            std::memcpy(row.data(), image.pixel(0, y), rowBytes);
        } else {
            const uint8_t* p = image.pixel(0, y);
            uint8_t* o = row.data();
            for (int x = 0; x < image.width; ++x, p += 4, o += 3) o[0] = p[0], o[1] = p[1], o[2] = p[2];
        }
        const int err = spng_encode_row(ctx.get(), row.data(), rowBytes);
        if (err != 0 && !(err == SPNG_EOI && y == image.height - 1))
            throw ImageCodecError(std::string("Cannot encode png: ") + spng_strerror(err));
    }
    if (progress && !progress(1)) throw EncodeCancelled();
    return out;
}

}  // namespace halvex::codec
