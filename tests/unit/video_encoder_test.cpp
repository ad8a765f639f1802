// Encoded files read back with FFmpeg: codec, frame count, duration; GIF
// colours kept exactly; nothing left behind on failure or abandon.
#include <gtest/gtest.h>

#include <filesystem>

#include "scratch.h"
#include "video/video_decoder.h"
#include "video/video_encoder.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class VideoEncoderFiles : public test::ScratchTest {
protected:
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
};

// A square moving over a two-tone background: few colours, every frame different.
Image movingSquare(int w, int h, int k) {
    Image image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = image.pixel(x, y);
            const bool square = x >= k * 2 && x < k * 2 + 8 && y >= 4 && y < 12;
            const uint8_t v = square ? 250 : ((x / 4 + y / 4) % 2 ? 40 : 160);
            p[0] = v, p[1] = square ? 30 : v, p[2] = v, p[3] = 255;
        }
    return image;
}

TEST_F(VideoEncoderFiles, WritesEachContainerWithItsCodecAndTiming) {
    const struct {
        const char* name;
        const char* codec;
        int fps;
    } cases[] = {{"out.webm", "vp9", 12}, {"out.mp4", "h264", 30}, {"out.gif", "gif", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoContainer container{};
        ASSERT_TRUE(videoContainerForPath(c.name, container));
        VideoFileWriter writer(path(c.name), VideoEncoderOptions{64, 48, c.fps, 1000000, container});
        constexpr int kFrames = 15;
        for (int k = 0; k < kFrames; ++k) writer.addFrame(movingSquare(64, 48, k));
        writer.finish();
        const VideoFileInfo info = probeVideoFile(path(c.name));
        EXPECT_EQ(info.codec, c.codec);
        EXPECT_EQ(info.frames, kFrames);
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 48);
        EXPECT_NEAR(info.duration, static_cast<double>(kFrames) / c.fps, 1.0 / c.fps + 0.011);
        EXPECT_FALSE(info.hasAudio);
    }
    EXPECT_EQ(entries(), 4u);  // the three files and config/: no temporary file left
}

TEST_F(VideoEncoderFiles, ExtensionsPickTheContainer) {
    VideoContainer c{};
    EXPECT_TRUE(videoContainerForPath("a/B.WEBM", c));
    EXPECT_EQ(c, VideoContainer::WebM);
    EXPECT_TRUE(videoContainerForPath("x.Mp4", c));
    EXPECT_EQ(c, VideoContainer::Mp4);
    EXPECT_FALSE(videoContainerForPath("x.mkv", c));
    EXPECT_FALSE(videoContainerForPath("webm", c));
}

TEST_F(VideoEncoderFiles, GifKeepsAPaletteOfUpTo256ColoursExactly) {
    // 256 distinct colours in one frame, 3 in the next.
    Image rich(16, 16), poor = movingSquare(16, 16, 1);
    for (int i = 0; i < 256; ++i) {
        uint8_t* p = rich.data.data() + i * 4;
        p[0] = static_cast<uint8_t>(i), p[1] = static_cast<uint8_t>(255 - i), p[2] = static_cast<uint8_t>(i * 7), p[3] = 255;
    }
    {
        VideoFileWriter writer(path("exact.gif"), VideoEncoderOptions{16, 16, 10, 0, VideoContainer::Gif});
        writer.addFrame(rich);
        writer.addFrame(poor);
        writer.finish();
    }
    VideoDecoder decoder(path("exact.gif"));
    EXPECT_EQ(decoder.frameAt(0.0), rich);
    EXPECT_EQ(decoder.frameAt(0.1), poor);
}

TEST_F(VideoEncoderFiles, AGifFrameOfMoreThan256ColoursIsStillWritten) {
    Image many(32, 32);
    for (size_t i = 0; i < many.pixelCount(); ++i) {
        uint8_t* p = many.data.data() + i * 4;
        p[0] = static_cast<uint8_t>(i), p[1] = static_cast<uint8_t>(i / 4), p[2] = 9, p[3] = 255;
    }
    VideoFileWriter writer(path("many.gif"), VideoEncoderOptions{32, 32, 10, 0, VideoContainer::Gif});
    writer.addFrame(many);
    writer.finish();
    const Image back = VideoDecoder(path("many.gif")).frameAt(0);
    // 3-3-2 bits per pixel: every channel within a level of the original.
    for (size_t i = 0; i < back.data.size(); i += 4) {
        ASSERT_NEAR(back.data[i], many.data[i], 36);
        ASSERT_NEAR(back.data[i + 1], many.data[i + 1], 36);
        ASSERT_NEAR(back.data[i + 2], many.data[i + 2], 85);
    }
}

TEST_F(VideoEncoderFiles, AnAbandonedOrFailedWriteLeavesNothingAndKeepsTheOldFile) {
    test::spit(path("old.webm"), "previous contents");
    {
        VideoFileWriter writer(path("old.webm"), VideoEncoderOptions{64, 48, 24, 1000000, VideoContainer::WebM});
        writer.addFrame(movingSquare(64, 48, 0));
        // Cancelled: destroyed without finish().
    }
    EXPECT_EQ(test::slurp(path("old.webm")), "previous contents");
    // H.264 in 4:2:0 needs an even size: refused before anything is written.
    EXPECT_THROW(VideoFileWriter(path("odd.mp4"), VideoEncoderOptions{63, 48, 24, 1000000, VideoContainer::Mp4}),
                 VideoError);
    // A frame of the wrong size is refused.
    {
        VideoFileWriter writer(path("size.gif"), VideoEncoderOptions{64, 48, 24, 0, VideoContainer::Gif});
        EXPECT_THROW(writer.addFrame(movingSquare(32, 48, 0)), VideoError);
    }
    // No folder to write in.
    EXPECT_THROW(VideoFileWriter(path("no/such/dir/out.webm"), VideoEncoderOptions{64, 48, 24, 1, VideoContainer::WebM}),
                 VideoError);
    EXPECT_EQ(entries(), 2u);  // config/ and old.webm
}

}  // namespace
}  // namespace halvex
