// Reading real clips: sizes, durations, exact frames at a time, seeking,
// rotation, and files that are not (whole) videos.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "scratch.h"
#include "test_util.h"
#include "video_fixtures.h"
#include "video/video_decoder.h"
#include "video/video_encoder.h"
#include "video/video_frame_queue.h"
#include "video/video_timing.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::ScratchTest;

std::string clip(const std::string& name) { return std::string(HALVEX_TEST_DATA_DIR) + "/video/" + name; }

bool allOpaque(const Image& image) {
    for (size_t i = 3; i < image.data.size(); i += 4)
        if (image.data[i] != 255) return false;
    return true;
}

struct SampleCase {
    std::string path;
    int width, height;
    double duration;  // from the container
    int navigationFrames;
};

TEST(VideoDecoder, OpensTheSampleClips) {
    const SampleCase cases[] = {
        {clip("tree-3s.mp4"), 320, 240, 3.001, 72},
        {clip("tree-3s.mov"), 320, 240, 3.001, 72},
        {clip("megamind-2.5s.webm"), 720, 528, 2.51, 60},
        {std::string(HALVEX_SAMPLES_DIR) + "/tiny-anim.gif", 14, 25, -1, -1},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.path);
        VideoDecoder decoder(c.path);
        EXPECT_EQ(decoder.width(), c.width);
        EXPECT_EQ(decoder.height(), c.height);
        if (c.duration >= 0) {
            EXPECT_NEAR(decoder.duration(), c.duration, 1e-9);
            EXPECT_EQ(videoFrameCount(decoder.duration(), kNavigationFps), c.navigationFrames);
        }
        const Image first = decoder.frameAt(0);
        EXPECT_EQ(first.width, c.width);
        EXPECT_EQ(first.height, c.height);
        const Image later = decoder.frameAt(1.0);
        EXPECT_EQ(later.width, c.width);
        if (c.duration >= 0) {
            EXPECT_TRUE(allOpaque(first));
            EXPECT_NE(first, later);
        }
    }
}

TEST(VideoDecoder, SeekingGivesTheSameFramesAsReadingForward) {
    // Forward through the whole clip at 24 steps a second, then backwards on
    // a fresh decoder (a seek for every frame): the same pictures.
    VideoDecoder forward(clip("tree-3s.mp4"));
    const int total = videoFrameCount(forward.duration(), kNavigationFps);
    std::vector<Image> frames;
    for (int i = 0; i < total; ++i) frames.push_back(forward.frameAt(frameTime(i, kNavigationFps), 0.5 / 24));
    EXPECT_EQ(forward.seekCount(), 0);

    VideoDecoder backward(clip("tree-3s.mp4"));
    for (int i = total - 1; i >= 0; i -= 5) EXPECT_EQ(backward.frameAt(frameTime(i, kNavigationFps)), frames[i]) << i;
    EXPECT_GT(backward.seekCount(), 0);
    // A 15 fps source navigated at 24: consecutive steps sometimes show the same frame.
    int repeats = 0;
    for (int i = 1; i < total; ++i) repeats += frames[i] == frames[i - 1];
    EXPECT_GT(repeats, 0);
}

TEST(VideoDecoder, ReadsWithinToleranceDoNotMove) {
    VideoDecoder decoder(clip("tree-3s.mp4"));
    const Image first = decoder.frameAt(0, 0.5 / 24);
    EXPECT_EQ(decoder.frameAt(0.02, 0.5 / 24), first);  // 0.02 < 0.0208…: the current frame
    EXPECT_EQ(decoder.position(), 0.0);
    decoder.frameAt(1.0, 0.5 / 24);
    EXPECT_EQ(decoder.position(), 1.0);
    EXPECT_EQ(decoder.seekCount(), 0);  // forward within a second is decoded, not sought
}

class VideoDecoderFiles : public ScratchTest {};

// A GIF keeps its colours exactly, so each frame can be told by its grey.
std::string writeGreyRamp(const std::string& path, int frames, int fps) {
    VideoFileWriter writer(path, VideoEncoderOptions{8, 6, fps, 1000000, VideoContainer::Gif, {}});
    for (int k = 0; k < frames; ++k) {
        Image frame(8, 6);
        for (size_t i = 0; i < frame.data.size(); i += 4) {
            frame.data[i] = frame.data[i + 1] = frame.data[i + 2] = static_cast<uint8_t>(k * 20);
            frame.data[i + 3] = 255;
        }
        writer.addFrame(frame);
    }
    writer.finish();
    return path;
}

TEST_F(VideoDecoderFiles, FrameAtATimeIsTheLastFrameShownByThen) {
    VideoDecoder decoder(writeGreyRamp(path("ramp.gif"), 10, 10));  // frame k at k / 10 s
    const struct {
        double time;
        int frame;
    } cases[] = {{0.0, 0}, {0.25, 2}, {0.3, 3}, {0.29, 2}, {0.95, 9}, {5.0, 9}, {0.1, 1}, {0.0, 0}, {0.55, 5}};
    for (const auto& c : cases) EXPECT_EQ(decoder.frameAt(c.time).data[0], c.frame * 20) << c.time;
}

TEST_F(VideoDecoderFiles, AThirtyFpsClipIsNavigatedAt24StepsASecond) {
    {
        VideoFileWriter writer(path("thirty.webm"), VideoEncoderOptions{32, 24, 30, 1000000, VideoContainer::WebM, {}});
        for (int k = 0; k < 60; ++k) {
            Image frame(32, 24);
            for (size_t i = 0; i < frame.data.size(); i += 4)
                frame.data[i] = static_cast<uint8_t>(k * 4), frame.data[i + 3] = 255;
            writer.addFrame(frame);
        }
        writer.finish();
    }
    VideoDecoder decoder(path("thirty.webm"));
    EXPECT_NEAR(decoder.duration(), 2.0, 1e-9);
    const int total = videoFrameCount(decoder.duration(), kNavigationFps);
    EXPECT_EQ(total, 48);
    EXPECT_EQ(frameCounterText(0, total), "1 / 48");
    // Step i shows the source frame at i / 24 s: frame floor(i × 30 / 24).
    for (int i : {0, 1, 4, 5, 47}) EXPECT_NEAR(decoder.frameAt(frameTime(i, kNavigationFps)).data[0], i * 30 / 24 * 4, 3) << i;
}

TEST_F(VideoDecoderFiles, RequestsAreServedInOrderEachAtItsOwnTime) {
    VideoFrameQueue queue(std::make_unique<VideoDecoder>(writeGreyRamp(path("ramp.gif"), 10, 10)));
    std::vector<std::future<Image>> reads;
    const double times[] = {0.5, 0.1, 0.9, 0.1, 0.35};
    for (double t : times) reads.push_back(queue.request(t, 0.01));
    const int expected[] = {5, 1, 9, 1, 3};
    for (size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(reads[i].get().data[0], expected[i] * 20) << times[i];
    EXPECT_EQ(queue.served(), 5);
}

TEST_F(VideoDecoderFiles, FailuresNameTheFileAndTheReason) {
    // A clip cut short before its first frame, a text file, a missing file.
    {
        std::ifstream in(clip("tree-3s.mp4"), std::ios::binary);
        std::string bytes(3000, '\0');
        in.read(bytes.data(), 3000);
        test::spit(path("cut.mp4"), bytes);
    }
    test::spit(path("notes.mp4"), "this is not a video\n");
    for (const std::string& file : {path("cut.mp4"), path("notes.mp4"), path("missing.webm")}) {
        try {
            VideoDecoder decoder(file);
            ADD_FAILURE() << file << " opened";
        } catch (const VideoError& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
    }
    // Nothing was written beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(VideoDecoderFiles, ACutClipReadsWhatItHas) {
    std::ifstream in(clip("tree-3s.mp4"), std::ios::binary);
    std::string bytes(50000, '\0');
    in.read(bytes.data(), 50000);
    test::spit(path("half.mp4"), bytes);
    VideoDecoder decoder(path("half.mp4"));
    const Image last = decoder.frameAt(2.9);  // past the damage: the last frame that decoded
    EXPECT_EQ(last.width, 320);
    EXPECT_EQ(decoder.frameAt(2.95), last);
}

// Where the decodable frames end: known once a read meets the end of the
// stream; a whole file ends at its length, a cut one earlier, and only the
// cut one counts as cut short.
TEST_F(VideoDecoderFiles, TheEndOfTheFramesIsKnownOnceReached) {
    VideoDecoder whole(test::writeGreySteps(path("whole.webm"), 45, 15));
    EXPECT_FALSE(whole.framesEnd().has_value());
    whole.frameAt(2.99);
    ASSERT_TRUE(whole.framesEnd().has_value());
    EXPECT_NEAR(*whole.framesEnd(), 3.0, 0.002);  // the last frame at 44/15 s (in whole ms), shown for 1/15 s
    EXPECT_FALSE(cutShortEnd(whole.framesEnd(), whole.duration()).has_value());
    EXPECT_FALSE(isPastCutShortEnd(whole, 2.99));

    const std::string bytes = test::slurp(path("whole.webm"));
    test::spit(path("cut.webm"), bytes.substr(0, bytes.size() / 3));
    VideoDecoder cut(path("cut.webm"));
    const Image last = cut.frameAt(2.5);  // past the cut: the last frame there is
    ASSERT_TRUE(cut.framesEnd().has_value());
    const double end = *cut.framesEnd();
    EXPECT_LT(end, 2.0);
    EXPECT_EQ(cutShortEnd(cut.framesEnd(), cut.duration()), std::optional<double>(end));
    EXPECT_TRUE(isPastCutShortEnd(cut, end));
    EXPECT_FALSE(isPastCutShortEnd(cut, end - 1.0 / 15));
    // Seeking back and forth keeps the end and the frames.
    EXPECT_EQ(cut.frameAt(0.0).data[0], whole.frameAt(0.0).data[0]);
    EXPECT_EQ(cut.frameAt(2.9), last);
    EXPECT_EQ(cut.framesEnd(), std::optional<double>(end));
    // Within half a second of the stated length is no cut: a video track a
    // little shorter than its audio holds its last frame.
    EXPECT_FALSE(cutShortEnd(2.6, 3.0).has_value());
    EXPECT_EQ(cutShortEnd(2.4, 3.0), std::optional<double>(2.4));
    EXPECT_FALSE(cutShortEnd(std::nullopt, 3.0).has_value());
}

// A source that takes its time, and records the order it was asked in.
class SlowSource : public FrameSource {
public:
    explicit SlowSource(std::chrono::milliseconds perFrame) : perFrame_(perFrame) {}
    double duration() const override { return 10; }
    int width() const override { return 2; }
    int height() const override { return 2; }
    Image frameAt(double seconds, double) override {
        std::this_thread::sleep_for(perFrame_);
        std::lock_guard lock(mutex);
        order.push_back(seconds);
        Image frame(2, 2);
        frame.data[0] = static_cast<uint8_t>(seconds * 10);
        return frame;
    }
    std::optional<double> framesEnd() const override { return std::nullopt; }
    std::mutex mutex;
    std::vector<double> order;

private:
    std::chrono::milliseconds perFrame_;
};

// The preview's reads go before a render's, a render's before thumbnails';
// reads of the same urgency keep their order; waiting reads can be dropped
// by their tag.
TEST(VideoFrameQueue, MoreUrgentReadsGoFirstAndTaggedReadsCanBeDropped) {
    auto source = std::make_unique<SlowSource>(std::chrono::milliseconds(20));
    SlowSource* slow = source.get();
    VideoFrameQueue queue(std::move(source));
    // The first read holds the thread while the others queue behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue.request(0.0, 0, [&](Image, std::string) { released.wait(); }, 9, ReadUrgency::Normal);
    while (queue.served() < 1) std::this_thread::yield();  // the first read is in its callback
    std::vector<std::future<Image>> reads;
    reads.push_back(queue.request(0.1, 0, 1, ReadUrgency::Background));
    reads.push_back(queue.request(0.2, 0, 2, ReadUrgency::Normal));
    reads.push_back(queue.request(0.3, 0, 3, ReadUrgency::Interactive));
    reads.push_back(queue.request(0.4, 0, 1, ReadUrgency::Background));
    reads.push_back(queue.request(0.5, 0, 3, ReadUrgency::Interactive));
    std::atomic<int> tagged{0};
    for (int tag : {5, 6, 7}) queue.request(0.6 + tag / 10.0, 0, [&](Image, std::string) { ++tagged; }, 4, ReadUrgency::Interactive, tag);
    queue.cancelPending(4, [](int tag) { return tag != 6; });
    release.set_value();
    for (auto& r : reads) r.get();
    // The tagged read that stayed was queued after the other interactive ones.
    while (queue.served() < 7) std::this_thread::yield();
    std::lock_guard lock(slow->mutex);
    const std::vector<double> expected = {0.0, 0.3, 0.5, 1.2, 0.2, 0.1, 0.4};
    ASSERT_EQ(slow->order.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(slow->order[i], expected[i], 1e-9) << i;
    EXPECT_EQ(tagged.load(), 1);
}

TEST(VideoDecoder, AppliesTheDisplayRotation) {
    // The same stream, once plain and once with a display matrix of 90°
    // (counter-clockwise, as FFmpeg's players turn it).
    VideoDecoder plain(clip("testsrc-64x48.mp4"));
    VideoDecoder rotated(clip("rotated-90.mp4"));
    EXPECT_EQ(rotated.width(), 48);
    EXPECT_EQ(rotated.height(), 64);
    const Image a = plain.frameAt(0.5), b = rotated.frameAt(0.5);
    ASSERT_EQ(b.width, 48);
    // Pixel (x, y) of the plain frame lands at (y, w − 1 − x).
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            ASSERT_TRUE(std::equal(a.pixel(x, y), a.pixel(x, y) + 4, b.pixel(y, a.width - 1 - x))) << x << "," << y;
}

}  // namespace
}  // namespace halvex
