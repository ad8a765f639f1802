// The PNG writer (see png_writer.h).
#include "io/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "io/png_kernels.h"

namespace halvex::codec {
namespace {

// Appends v most significant byte first, as PNG stores lengths and CRCs.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// Appends a chunk: length, type, data, CRC of type and data.
void putChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    put32(out, static_cast<uint32_t>(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    // The CRC starts at `start`, the first byte of the type, so it covers the type and the data
    // but not the length.
    put32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// At most 256 keys in 1024 slots keeps the table at most a quarter full, so probe runs stay short.
constexpr uint32_t kSlots = 1024;  // open addressing over 1024 slots, at most 256 used
// Multiplicative hash: the top 10 bits of the 32-bit product give a slot from 0 to 1023.
uint32_t slotOf(uint32_t key) { return (key * 2654435761u) >> 22; }

[[noreturn]] void failEncode(const std::string& reason) { throw ImageCodecError("Cannot encode png: " + reason); }

}  // namespace

int PngLayout::depth() const {
    if (kind != Kind::Indexed) return 8;
    const size_t n = colours.size();
    // The smallest depth whose index range fits the palette: 3 colours give 2 bits, 17 give 8.
    return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
}

size_t PngLayout::rowBytes() const {
    const size_t w = static_cast<size_t>(width);
    switch (kind) {
        // For example, 10 pixels at 2 bits take (20 + 7) / 8 = 3 bytes.
        case Kind::Indexed: return (w * depth() + 7) / 8;
        case Kind::Rgb: return w * 3;
        case Kind::Rgba: return w * 4;
    }
    return 0;
}

PngTuning defaultPngTuning(PngLayout::Kind kind) {
    // Dithered rows have little structure a predictor can use, so indexed
    // rows go unfiltered (Up and Sub made 3840 x 2160 results 9 to 60 %
    // larger). libdeflate's level 7 is the lowest that stays below zlib level
    // 7 (ImageMagick's) on ordered dithers, whose repeats level 6 misses
    // (403 against 386 kB for Bayer 8 x 8 to EGA). On error diffusion it is
    // faster than zlib level 4 (the libspng writer before it); on ordered
    // dithers it takes about twice zlib level 4's time (zlib level 4 stops
    // short on the repeats: 461 kB), still less than zlib level 7's.
    // Full colour: Paeth prediction, and the fastest level (a photo's
    // residuals gain little from longer matches: level 4 is 5 % smaller at
    // twice the time).
    if (kind == PngLayout::Kind::Indexed) return {7, 0};
    return {1, 4};
}

// Validates the layout, sizes the row buffers and, for indexed pictures, builds the
// colour-to-index hash table used by writeRows.
PngWriter::PngWriter(PngLayout layout, std::optional<Resolution> resolution, PngTuning tuning)
    : layout_(std::move(layout)), resolution_(resolution), tuning_(tuning) {
    if (layout_.width <= 0 || layout_.height <= 0) failEncode("the picture has no pixels");
    if (layout_.kind == PngLayout::Kind::Indexed && (layout_.colours.empty() || layout_.colours.size() > 256))
        failEncode("an indexed picture needs 1 to 256 colours");
    // Indexed pictures step 1 byte even below 8 bits, following PNG's rule that the filter step is
    // at least one byte.
    bpp_ = layout_.kind == PngLayout::Kind::Rgb ? 3 : layout_.kind == PngLayout::Kind::Rgba ? 4 : 1;
    const size_t rowBytes = layout_.rowBytes();
    // prev_ starts as zeros, the row PNG's filters assume above the first row.
    prev_.assign(rowBytes, 0);
    stored_.resize(rowBytes);
    if (layout_.kind == PngLayout::Kind::Indexed) {
        keys_.assign(kSlots, 0);
        slots_.assign(kSlots, -1);
        for (size_t i = 0; i < layout_.colours.size(); ++i) {
            uint32_t key;
            std::memcpy(&key, layout_.colours[i].data(), 4);
            uint32_t slot = slotOf(key);
            while (slots_[slot] >= 0 && keys_[slot] != key) slot = (slot + 1) & (kSlots - 1);
            // A repeated colour keeps its first index and turns off the few-colour path. That path
            // adds the match flags and assumes at most one key matches.
            if (slots_[slot] < 0) keys_[slot] = key, slots_[slot] = static_cast<int16_t>(i);
            else fewDistinct_ = false;
        }
        // Only palettes of at most four colours, none repeated, use packFewColours.
        fewDistinct_ = fewDistinct_ && layout_.colours.size() <= 4;
    }
}

// Filters one stored row. After streamTo (z_ set), the row is deflated at once. Otherwise every
// filtered row is appended to filtered_, and finish compresses them in one call.
void PngWriter::writeStoredRow(const uint8_t* row) {
    if (rows_ >= layout_.height) failEncode("more rows than the picture's height");
    const size_t rowBytes = layout_.rowBytes();
    if (z_) {
        // One filtered row at a time, deflated at once.
        filtered_.resize(1 + rowBytes);
        filtered_[0] = static_cast<uint8_t>(tuning_.filter);
        pngKernels::filterRow(tuning_.filter, row, prev_.data(), filtered_.data() + 1, rowBytes, bpp_);
        // Filter None never reads prev_, so its copy is skipped.
        if (tuning_.filter != 0) std::memcpy(prev_.data(), row, rowBytes);
        ++rows_;
        deflateSome(filtered_.data(), filtered_.size(), false);
        return;
    }
    // The whole picture's filtered size, (rowBytes + 1) * height, is reserved once to avoid
    // repeated growth.
    if (rows_ == 0) filtered_.reserve((rowBytes + 1) * static_cast<size_t>(layout_.height));
    const size_t at = filtered_.size();
    filtered_.resize(at + 1 + rowBytes);
    filtered_[at] = static_cast<uint8_t>(tuning_.filter);
    pngKernels::filterRow(tuning_.filter, row, prev_.data(), filtered_.data() + at + 1, rowBytes, bpp_);
    if (tuning_.filter != 0) std::memcpy(prev_.data(), row, rowBytes);
    ++rows_;
}

void PngWriter::writeRows(const uint8_t* rgba, int count) {
    const size_t w = static_cast<size_t>(layout_.width);
    for (int r = 0; r < count; ++r, rgba += w * 4) {
        switch (layout_.kind) {
            // RGBA rows are written straight from the input without copying.
            case PngLayout::Kind::Rgba: writeStoredRow(rgba); continue;
            case PngLayout::Kind::Rgb:
                // RGB keeps the first three bytes of each 4-byte input pixel.
                for (size_t x = 0; x < w; ++x) std::memcpy(stored_.data() + x * 3, rgba + x * 4, 3);
                break;
            case PngLayout::Kind::Indexed: {
                const int depth = layout_.depth();
                const int perByte = 8 / depth;
                // Cleared first because the hash path ORs each pixel's bits into its byte.
                std::fill(stored_.begin(), stored_.end(), 0);
                if (fewDistinct_) {
                    packFewColours(rgba);
                    break;
                }
                for (size_t x = 0; x < w; ++x) {
                    uint32_t key;
                    std::memcpy(&key, rgba + x * 4, 4);
                    uint32_t slot = slotOf(key);
                    while (slots_[slot] >= 0 && keys_[slot] != key) slot = (slot + 1) & (kSlots - 1);
                    if (slots_[slot] < 0) failEncode("a colour is not in the picture's palette");
                    // At depth 2, pixel 5 lands in byte 5 / 4 = 1 with shift 8 - 2 * 2 = 4.
                    stored_[x / perByte] |= static_cast<uint8_t>(slots_[slot] << (8 - depth * (x % perByte + 1)));
                }
                break;
            }
        }
        writeStoredRow(stored_.data());
    }
}

// Each match flag is 0 or 1. The index is m1 + 2 * m2 + 3 * m3, and colour 0 contributes nothing.
// valid[] stops an unused slot from matching a pixel whose four bytes are zero. missing gathers
// any pixel that matches no colour, and the error is raised after the whole row.
void PngWriter::packFewColours(const uint8_t* rgba) {
    // Up to four colours: every key compared at once, without a branch on
    // the picture (dithered rows change colour about every other pixel).
    const size_t n = layout_.colours.size();
    uint32_t keys[4] = {};
    uint32_t valid[4] = {};
    for (size_t i = 0; i < n; ++i) std::memcpy(&keys[i], layout_.colours[i].data(), 4), valid[i] = 1;
    const int depth = layout_.depth();
    const int perByte = 8 / depth;
    const size_t w = static_cast<size_t>(layout_.width);
    uint32_t missing = 0;
    for (size_t x = 0; x < w; x += perByte) {
        // The last group may be partial; its unused low bits stay zero.
        const size_t end = std::min(w, x + perByte);
        uint32_t byte = 0;
        for (size_t i = x; i < end; ++i) {
            uint32_t key;
            std::memcpy(&key, rgba + i * 4, 4);
            const uint32_t m0 = (key == keys[0]) & valid[0], m1 = (key == keys[1]) & valid[1];
            const uint32_t m2 = (key == keys[2]) & valid[2], m3 = (key == keys[3]) & valid[3];
            missing |= 1u ^ (m0 | m1 | m2 | m3);
            byte |= (m1 | (m2 * 2) | (m3 * 3)) << (8 - depth * (i - x + 1));
        }
        stored_[x / perByte] = static_cast<uint8_t>(byte);
    }
    if (missing) failEncode("a colour is not in the picture's palette");
}

// Builds the signature, then IHDR, then optional pHYs, then PLTE and tRNS for indexed pictures.
// IHDR's compression, filter and interlace fields are all 0.
std::vector<uint8_t> PngWriter::head() const {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, static_cast<uint32_t>(layout_.width));
    put32(ihdr, static_cast<uint32_t>(layout_.height));
    const uint8_t colourType = layout_.kind == PngLayout::Kind::Indexed ? 3 : layout_.kind == PngLayout::Kind::Rgb ? 2 : 6;
    ihdr.insert(ihdr.end(), {static_cast<uint8_t>(layout_.depth()), colourType, 0, 0, 0});
    putChunk(out, "IHDR", ihdr.data(), ihdr.size());
    if (resolution_ && resolution_->x > 0 && resolution_->y > 0) {
        // pHYs holds whole pixels per metre (or an aspect ratio).
        std::vector<uint8_t> phys;
        const bool metric = resolution_->unit != Resolution::Unit::None;
        // Converts the density to pixels per metre: 300 per inch times 1 / 0.0254 rounds to 11811.
        // A unitless ratio is written as given, with unit byte 0.
        const double perUnit = !metric ? 1.0
                               : resolution_->unit == Resolution::Unit::Inch     ? 1 / 0.0254
                               : resolution_->unit == Resolution::Unit::Centimetre ? 100.0
                                                                                   : 1.0;
        const double x = std::round(resolution_->x * perUnit), y = std::round(resolution_->y * perUnit);
        // Densities that round below 1 or above 2^31 - 1 leave pHYs out.
        if (x >= 1 && y >= 1 && x <= 0x7FFFFFFF && y <= 0x7FFFFFFF) {
            put32(phys, static_cast<uint32_t>(x));
            put32(phys, static_cast<uint32_t>(y));
            phys.push_back(metric ? 1 : 0);
            putChunk(out, "pHYs", phys.data(), phys.size());
        }
    }
    if (layout_.kind == PngLayout::Kind::Indexed) {
        std::vector<uint8_t> plte, trns;
        bool opaque = true;
        for (const auto& c : layout_.colours) {
            plte.insert(plte.end(), c.begin(), c.begin() + 3);
            trns.push_back(c[3]);
            opaque = opaque && c[3] == 255;
        }
        putChunk(out, "PLTE", plte.data(), plte.size());
        // tRNS is written only when some palette entry has alpha below 255, and it then lists
        // every entry.
        if (!opaque) putChunk(out, "tRNS", trns.data(), trns.size());
    }
    return out;
}

// In streaming mode the deflate stream is finished, the last IDAT and IEND go to the sink, and an
// empty vector is returned. Otherwise the buffered rows are compressed here, and the whole file is
// returned.
std::vector<uint8_t> PngWriter::finish() {
    if (rows_ != layout_.height) failEncode("the picture ended before its last row");
    if (z_) {
        deflateSome(nullptr, 0, true);
        emitIdat();
        std::vector<uint8_t> end;
        putChunk(end, "IEND", nullptr, 0);
        sink_(end.data(), end.size());
        return {};
    }
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(tuning_.level));
    if (!compressor) failEncode("out of memory");
    // The buffer is sized to libdeflate's bound, so compression cannot run out of room.
    std::vector<uint8_t> z(libdeflate_zlib_compress_bound(compressor.get(), filtered_.size()));
    const size_t zSize = libdeflate_zlib_compress(compressor.get(), filtered_.data(), filtered_.size(), z.data(), z.size());
    if (zSize == 0) failEncode("deflate failed");
    filtered_ = {};  // the rows are in z now

    std::vector<uint8_t> out = head();
    out.reserve(out.size() + zSize + 1024);
    // IDAT chunks of at most 1 GiB (a chunk holds up to 2^31 - 1 bytes).
    constexpr size_t kIdatMax = size_t{1} << 30;
    // Splits the stream into IDAT chunks of at most 1 GiB: 2.5 GiB of data becomes chunks of 1, 1
    // and 0.5 GiB.
    for (size_t at = 0; at < zSize || at == 0; at += kIdatMax) putChunk(out, "IDAT", z.data() + at, std::min(kIdatMax, zSize - at));
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

// deflateEnd releases zlib's internal state before the z_stream itself is freed.
void PngWriter::ZStreamEnd::operator()(z_stream_s* z) const {
    deflateEnd(z);
    delete z;
}

PngWriter::~PngWriter() = default;

// Must be called before any row. The head goes to the sink at once; after that, each full
// kStreamChunk-byte output buffer becomes one IDAT chunk.
void PngWriter::streamTo(ByteSink out, int zlibLevel) {
    if (rows_ > 0 || z_) failEncode("streaming asked for after the first row");
    std::unique_ptr<z_stream_s, ZStreamEnd> z(new z_stream_s{});
    if (deflateInit(z.get(), zlibLevel) != Z_OK) {
        // The stream was never initialised, so it is released and deleted without ZStreamEnd
        // calling deflateEnd on it.
        delete z.release();
        failEncode("deflate could not start");
    }
    z_ = std::move(z);
    sink_ = std::move(out);
    filtered_ = {};
    zOut_.resize(kStreamChunk);
    zUsed_ = 0;
    const std::vector<uint8_t> first = head();
    sink_(first.data(), first.size());
}

// Emits every full output buffer as an IDAT chunk.
void PngWriter::deflateSome(const uint8_t* data, size_t size, bool last) {
    z_->next_in = const_cast<Bytef*>(data);
    z_->avail_in = static_cast<uInt>(size);
    for (;;) {
        z_->next_out = zOut_.data() + zUsed_;
        z_->avail_out = static_cast<uInt>(zOut_.size() - zUsed_);
        const int status = deflate(z_.get(), last ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) failEncode("deflate failed");
        zUsed_ = zOut_.size() - z_->avail_out;
        if (zUsed_ == zOut_.size()) emitIdat();
        // Without `last`, the loop stops once all input is taken and output room remains. With
        // `last`, it runs until deflate reports the stream's end.
        if (last ? status == Z_STREAM_END : z_->avail_in == 0 && z_->avail_out > 0) break;
    }
}

void PngWriter::emitIdat() {
    // An empty buffer writes no chunk.
    if (zUsed_ == 0) return;
    std::vector<uint8_t> chunk;
    chunk.reserve(zUsed_ + 12);
    putChunk(chunk, "IDAT", zOut_.data(), zUsed_);
    zUsed_ = 0;
    sink_(chunk.data(), chunk.size());
}

}  // namespace halvex::codec
