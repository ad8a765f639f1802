// EXIF orientation: reading the tag and turning the picture upright.
#include <cstring>

#include "io/codec_formats.h"

namespace halvex::codec {

// Reads only the first IFD: the byte order comes from "II" or "MM", then the magic 42, then
// 12-byte entries are searched for tag 0x0112 stored as a SHORT (type 3). Any failed check gives
// 1.
int exifOrientation(Bytes exif) {
    const uint8_t* p = exif.data;
    size_t n = exif.size;
    if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) p += 6, n -= 6;
    if (n < 8) return 1;
    const bool little = p[0] == 'I' && p[1] == 'I';
    if (!little && !(p[0] == 'M' && p[1] == 'M')) return 1;
    auto u16 = [&](size_t at) -> unsigned {
        return little ? p[at] | (p[at + 1] << 8) : (p[at] << 8) | p[at + 1];
    };
    auto u32 = [&](size_t at) -> size_t {
        return little ? size_t(p[at]) | size_t(p[at + 1]) << 8 | size_t(p[at + 2]) << 16 | size_t(p[at + 3]) << 24
                      : size_t(p[at]) << 24 | size_t(p[at + 1]) << 16 | size_t(p[at + 2]) << 8 | size_t(p[at + 3]);
    };
    if (u16(2) != 42) return 1;
    const size_t ifd = u32(4);
    // The check is written as n - ifd rather than ifd + 2 > n, so a huge offset cannot overflow.
    // It ensures the 2-byte entry count is in range.
    if (ifd > n || n - ifd < 2) return 1;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        const size_t at = ifd + 2 + size_t(i) * 12;
        // An entry that runs past the block ends the search, so no read goes out of range.
        if (at + 12 > n) break;
        if (u16(at) == 0x0112 && u16(at + 2) == 3) {
            // A SHORT value sits in the first two bytes of the entry's 4-byte value field, at
            // offset 8.
            const unsigned value = u16(at + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

Image applyExifOrientation(Image image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const int w = image.width, h = image.height;
    // Orientations 5 to 8 swap the sides, so a 4 x 2 picture comes out 2 x 4.
    const bool swaps = orientation >= 5;
    Image out(swaps ? h : w, swaps ? w : h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = image.pixel(0, y);
        for (int x = 0; x < w; ++x, src += 4) {
            int ox = x, oy = y;
            switch (orientation) {
                case 2: ox = w - 1 - x; break;                  // mirrored
                case 3: ox = w - 1 - x, oy = h - 1 - y; break;  // upside down
                case 4: oy = h - 1 - y; break;                  // mirrored upside down
                case 5: ox = y, oy = x; break;                  // transposed
                // For example, with w = 4 and h = 2, source (0,0) lands at (1,0), the top-right of
                // the 2-wide result.
                case 6: ox = h - 1 - y, oy = x; break;          // turned a quarter clockwise to view
                case 7: ox = h - 1 - y, oy = w - 1 - x; break;  // transversed
                case 8: ox = y, oy = w - 1 - x; break;          // turned a quarter anticlockwise to view
            }
            std::memcpy(out.pixel(ox, oy), src, 4);
        }
    }
    return out;
}

}  // namespace halvex::codec
