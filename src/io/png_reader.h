// The fast PNG reader: non-interlaced pictures of 1 to 8 bits per sample
// (every colour type), inflated by ISA-L's igzip as rows are asked for and
// unfiltered by the vector kernels of png_kernels.h. libspng reads the
// chunks before the image data (so the palette, transparency and resolution
// are exactly what libspng takes from them) and decodes everything this
// reader leaves: interlaced and 16-bit pictures, and any file whose image
// data is not clean.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "io/codec_formats.h"
#include "io/picture_rows.h"

struct inflate_state;

namespace halvex::codec {

class PngRowReader final : public PictureRowReader {
public:
    // A reader over the file's bytes (kept by the caller), or nothing when the
    // picture is outside this reader's reach (libspng decodes it) or its
    // chunks before the image data are not readable. Throws ImageCodecError
    // for sizes above the supported ones (checkReaderSize: larger when the
    // rows are `streamed`, never held whole).
    static std::unique_ptr<PngRowReader> open(Bytes file, const std::string& what, bool streamed = false);
    ~PngRowReader() override;

    void readRows(uint8_t* rgba, int count) override;
    bool opaque() const override { return opaque_; }
    size_t bytesDone() const override { return chunkAt_; }
    // After the last row: true when the image data ended as a clean file's
    // does (the deflate stream and its checksum end with the last IDAT chunk,
    // whose CRC holds). libspng is more lenient after the last row; a
    // whole-picture read hands anything else to it.
    bool endsCleanly();

private:
    PngRowReader(Bytes file, std::string what);
    [[noreturn]] void fail(const std::string& reason) const;
    // Inflates up to `bytes` into `out`; returns how many came.
    size_t inflate(uint8_t* out, size_t bytes);
    bool nextIdat();
    void expandRow(const uint8_t* row, uint8_t* rgba) const;

    Bytes file_;
    std::string what_;
    int depth_ = 8, colourType_ = 0, bpp_ = 1;
    size_t rowBytes_ = 0;                 // stored bytes of one row, without the filter byte
    std::array<uint32_t, 256> palette_{};  // RGBA of each index (libspng's table: black, opaque, past the PLTE)
    std::vector<uint32_t> byteTable_;      // below 8 bits: the RGBA pixels of each stored byte value
    bool hasKey_ = false;                  // tRNS of a grey or RGB picture
    bool opaque_ = false;
    std::array<uint16_t, 3> key_{};
    size_t chunkAt_ = 0;      // the current IDAT chunk (its length field)
    size_t declaredEnd_ = 0;  // the end of its data, as declared
    size_t chunkEnd_ = 0;     // the same, within the file
    size_t next_ = 0;         // the next unread byte of it
    std::unique_ptr<inflate_state> inflater_;
    bool streamEnded_ = false;
    // Inflated rows waiting (filter byte + stored bytes each), and the
    // previous and current unfiltered rows with the kernels' slack.
    std::vector<uint8_t> batch_, prev_, current_;
    size_t batchRows_ = 0, batchAt_ = 0, batchCount_ = 0;
    int rowsRead_ = 0;
};

}  // namespace halvex::codec
