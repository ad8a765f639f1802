// PNG: read by the fast reader (png_reader.h) or, for what it leaves, by
// libspng straight into the engine's buffer; written at the smallest bit
// depth that holds the picture's colours.
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "io/codec_formats.h"
#include "io/png_reader.h"
#include "io/png_writer.h"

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

namespace {

SpngContext readerContext(Bytes file) {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) return ctx;
    // Like libpng: a damaged critical chunk is an error, a damaged ancillary
    // chunk is dropped. Chunk sizes are bounded so a hostile file cannot make
    // the decoder hold gigabytes of metadata. (PngRowReader reads the chunks
    // before the image data with the same settings.)
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_set_chunk_limits(ctx.get(), 64u << 20, 256u << 20);
    spng_set_image_limits(ctx.get(), 1u << 24, 1u << 24);
    spng_set_png_buffer(ctx.get(), file.data, file.size);
    return ctx;
}

// Refuses what no decoder should start on: a size above the supported ones,
// or a file too short to hold its rows.
void checkPngHeader(Bytes file, const spng_ihdr& ihdr, const std::string& what) {
    checkDecodeSize(what, ihdr.width, ihdr.height);
    // Deflate packs at most 1032 bytes into one, so a file too short to hold
    // its rows is cut short: say so before a gigabyte buffer is filled.
    const int channels = ihdr.color_type == 2 ? 3 : ihdr.color_type == 4 ? 2 : ihdr.color_type == 6 ? 4 : 1;
    const double rowBytes = (static_cast<double>(ihdr.width) * ihdr.bit_depth * channels + 7) / 8 + 1;
    if (static_cast<double>(file.size) * 1032 < rowBytes * ihdr.height) failDecode(what, "the file is cut short");
}

}  // namespace

DecodedPicture decodePngWithSpng(Bytes file, const std::string& what) {
    SpngContext ctx = readerContext(file);
    if (!ctx) failDecode(what, "out of memory");
    spng_ihdr ihdr{};
    if (int err = spng_get_ihdr(ctx.get(), &ihdr)) failDecode(what, spng_strerror(err));
    checkPngHeader(file, ihdr, what);
    // pHYs comes before the image data: asked for after it, libspng would
    // read on to IEND and drop it for damage there.
    std::optional<Resolution> resolution;
    spng_phys phys{};
    if (spng_get_phys(ctx.get(), &phys) == 0 && phys.ppu_x > 0 && phys.ppu_y > 0)
        resolution = Resolution{phys.unit_specifier == 1 ? Resolution::Unit::Metre : Resolution::Unit::None,
                                static_cast<double>(phys.ppu_x), static_cast<double>(phys.ppu_y)};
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
    DecodedPicture picture{std::move(out), resolution};
    // An eXIf orientation is not applied: PNG readers have not applied it,
    // and pictures read the same as they always have.
    return picture;
}

std::optional<DecodedPicture> decodePngFast(Bytes file, const std::string& what) {
    std::unique_ptr<PngRowReader> reader = PngRowReader::open(file, what);
    if (!reader) return std::nullopt;
    try {
        Image out(reader->width(), reader->height());
        reader->readRows(out.data.data(), out.height);
        if (reader->endsCleanly()) return DecodedPicture{std::move(out), reader->resolution()};
    } catch (const ImageCodecError&) {
        // libspng decides: it may read a file this reader finds damaged.
    }
    return std::nullopt;
}

DecodedPicture decodePng(Bytes file, const std::string& what) {
    {
        SpngContext ctx = readerContext(file);
        if (!ctx) failDecode(what, "out of memory");
        spng_ihdr ihdr{};
        if (int err = spng_get_ihdr(ctx.get(), &ihdr)) failDecode(what, spng_strerror(err));
        checkPngHeader(file, ihdr, what);
    }
    if (std::optional<DecodedPicture> fast = decodePngFast(file, what)) return std::move(*fast);
    return decodePngWithSpng(file, what);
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

}  // namespace

std::vector<uint8_t> encodePng(const Image& image, const std::optional<Resolution>& resolution, const PngTuning* override,
                               const EncodeProgress& progress) {
    if (image.width <= 0 || image.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    IndexedPicture indexed;
    const bool isIndexed = indexPicture(image, indexed);
    bool opaque = true;
    if (!isIndexed)
        for (size_t i = 3; i < image.data.size() && opaque; i += 4) opaque = image.data[i] == 255;

    PngLayout layout;
    layout.width = image.width;
    layout.height = image.height;
    layout.kind = isIndexed ? PngLayout::Kind::Indexed : opaque ? PngLayout::Kind::Rgb : PngLayout::Kind::Rgba;
    if (isIndexed) layout.colours = std::move(indexed.colours);
    PngWriter writer(layout, resolution, override ? *override : defaultPngTuning(layout.kind));
    // The rows are told as they are filtered; the deflate of the whole comes
    // at the end, and then 1.
    const int reportEvery = std::max(1, image.height / 100);
    const auto report = [&](int y) {
        if (progress && y % reportEvery == 0 && !progress(static_cast<double>(y) / image.height)) throw EncodeCancelled();
    };
    const int depth = layout.depth();
    std::vector<uint8_t> row(isIndexed ? layout.rowBytes() : 0);
    for (int y = 0; y < image.height; ++y) {
        report(y);
        if (!isIndexed) {
            writer.writeRows(image.pixel(0, y), 1);
            continue;
        }
        // Indices are known already: pack them at the layout's depth.
        const uint8_t* idx = indexed.indices.data() + static_cast<size_t>(y) * image.width;
        if (depth == 8) {
            writer.writeStoredRow(idx);
            continue;
        }
        std::fill(row.begin(), row.end(), 0);
        const int perByte = 8 / depth;
        for (int x = 0; x < image.width; ++x)
            row[x / perByte] |= static_cast<uint8_t>(idx[x] << (8 - depth * (x % perByte + 1)));
        writer.writeStoredRow(row.data());
    }
    std::vector<uint8_t> out = writer.finish();
    if (progress && !progress(1)) throw EncodeCancelled();
    return out;
}

}  // namespace halvex::codec
