// Pictures a band of rows at a time: readers that yield rows in order, top to
// bottom, and writers that take them in order, so a picture need not be held
// whole. The whole-picture calls of image_codec.h are built on them where a
// format has one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "io/image_codec.h"

namespace halvex::codec {

class PictureRowReader {
public:
    virtual ~PictureRowReader() = default;
    int width() const { return width_; }
    int height() const { return height_; }
    const std::optional<Resolution>& resolution() const { return resolution_; }
    // The next `count` rows as RGBA into `rgba` (count × width × 4 bytes).
    // Throws ImageCodecError for damaged data or when asked past the last row.
    virtual void readRows(uint8_t* rgba, int count) = 0;
    // True when the file says every pixel is opaque (no alpha channel, no
    // transparent colour); false when it may not be.
    virtual bool opaque() const { return false; }
    // Bytes at the start of the file the reader will not read again (0 when
    // it does not know): a caller reading a mapped file may let them go.
    virtual size_t bytesDone() const { return 0; }

protected:
    int width_ = 0, height_ = 0;
    std::optional<Resolution> resolution_;
};

class PictureRowWriter {
public:
    virtual ~PictureRowWriter() = default;
    // The next `count` rows of RGBA (count × width × 4 bytes).
    virtual void writeRows(const uint8_t* rgba, int count) = 0;
    // After the last row: the whole file. Throws ImageCodecError.
    virtual std::vector<uint8_t> finish() = 0;
};

}  // namespace halvex::codec
