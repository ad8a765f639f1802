// The library carries no Qt: the formats the program hands to Qt's image
// plugins (GIF, CMYK JPEG and the rarer ones) are refused with their own
// status, so that a caller can read them some other way.
#include "capi/library_errors.h"
#include "io/codec_formats.h"

namespace halvex::codec {

Image decodeWithQt(Bytes, const std::string& what) {
    throw capi::UnsupportedFormat("Cannot decode " + what +
                                  ": the library reads PNG, JPEG and WebP pictures (GIF and CMYK JPEG need the "
                                  "halvex program)");
}

std::optional<ImageSize> qtSize(Bytes) { return std::nullopt; }

}  // namespace halvex::codec
