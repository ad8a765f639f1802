// The PNG writer: rows in order, filtered by the vector kernels of
// png_kernels.h and deflated by libdeflate into one zlib stream when the
// file is finished. Only the filtered rows are held (for a dithered result,
// 1 to 8 bits a pixel), never the RGBA picture; a streamed writer (streamTo)
// holds a row and deflates it with zlib at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "io/picture_rows.h"

struct z_stream_s;

namespace halvex::codec {

// What a PNG stores: indexed (with the colours, RGBA, at most 256; their
// alphas become tRNS when any is below 255), RGB or RGBA, 8 bits a sample
// except indexed pictures, which take 1, 2, 4 or 8 bits.
struct PngLayout {
    enum class Kind { Indexed, Rgb, Rgba };
    Kind kind = Kind::Rgba;
    int width = 0, height = 0;
    std::vector<std::array<uint8_t, 4>> colours;  // Indexed only
    int depth() const;
    size_t rowBytes() const;  // stored bytes of a row
};

// libdeflate's level (1..12) and the row filter (0 None, 1 Sub, 2 Up,
// 4 Paeth). The defaults were measured on 3840 × 2160 results
// (bench/codec_bench.cpp).
struct PngTuning {
    int level, filter;
};
PngTuning defaultPngTuning(PngLayout::Kind kind);

class PngWriter final : public PictureRowWriter {
public:
    PngWriter(PngLayout layout, std::optional<Resolution> resolution, PngTuning tuning);
    ~PngWriter() override;

    // Receives the bytes of a streamed file, in order.
    using ByteSink = std::function<void(const uint8_t* bytes, size_t size)>;
    // Before the first row: the file goes to `out` as it is made instead of
    // being held: the chunks before the image data at once, the image data
    // deflated by zlib at `zlibLevel` (1..9) into IDAT chunks of 1 MiB as the
    // rows come, and the last chunks at finish(), which then returns nothing.
    // Memory stays that of a few rows whatever the height. What `out` throws
    // propagates.
    void streamTo(ByteSink out, int zlibLevel);
    // RGBA rows; an indexed layout looks every pixel's colour up (one that is
    // not among its colours is an error).
    void writeRows(const uint8_t* rgba, int count) override;
    // One row already in the stored form (packed indices, RGB or RGBA).
    void writeStoredRow(const uint8_t* row);
    std::vector<uint8_t> finish() override;

private:
    // The signature and the chunks before the image data.
    std::vector<uint8_t> head() const;
    // An indexed row of up to four colours into stored_.
    void packFewColours(const uint8_t* rgba);
    void deflateSome(const uint8_t* data, size_t size, bool last);
    void emitIdat();

    static constexpr size_t kStreamChunk = size_t{1} << 20;
    struct ZStreamEnd {
        void operator()(z_stream_s* z) const;
    };

    PngLayout layout_;
    std::optional<Resolution> resolution_;
    PngTuning tuning_;
    int bpp_ = 1, rows_ = 0;
    std::vector<uint8_t> filtered_;  // filter byte + row, for every row so far
    std::vector<uint8_t> prev_, stored_;
    // Colour (RGBA as a 32-bit key) to index, by open addressing.
    std::vector<uint32_t> keys_;
    std::vector<int16_t> slots_;
    bool fewDistinct_ = true;  // at most four colours, none twice: packFewColours
    // Streamed: the deflate stream, its output waiting for an IDAT chunk, and
    // where the file goes.
    std::unique_ptr<z_stream_s, ZStreamEnd> z_;
    std::vector<uint8_t> zOut_;
    size_t zUsed_ = 0;
    ByteSink sink_;
};

}  // namespace halvex::codec
