// Clips made for video tests: each frame a flat grey of its own, so that a
// frame read back can be told by its value.
#pragma once

#include <string>

#include "engine/image.h"
#include "video/video_encoder.h"

namespace halvex::test {

// `frames` frames at `fps` of 64 × 48 flat grey, frame k at grey 5k (k < 52),
// in the container the extension names (.webm, .mp4, .gif).
inline std::string writeGreySteps(const std::string& path, int frames, int fps) {
    VideoEncoderOptions options;
    options.width = 64;
    options.height = 48;
    options.fps = fps;
    options.bitRate = 2000000;
    videoContainerForPath(path, options.container);
    VideoFileWriter writer(path, options);
    for (int k = 0; k < frames; ++k) {
        Image frame(64, 48);
        for (size_t i = 0; i < frame.data.size(); i += 4) {
            frame.data[i] = frame.data[i + 1] = frame.data[i + 2] = static_cast<uint8_t>(k * 5);
            frame.data[i + 3] = 255;
        }
        writer.addFrame(frame);
    }
    writer.finish();
    return path;
}

}  // namespace halvex::test
