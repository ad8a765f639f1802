// What the library's own pieces throw besides the engine's exceptions.
#pragma once

#include "io/image_codec.h"

namespace halvex::capi {

// A picture the library's decoders do not read (the program reads it through Qt).
struct UnsupportedFormat : ImageCodecError {
    using ImageCodecError::ImageCodecError;
};

}  // namespace halvex::capi
