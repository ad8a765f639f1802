// Frame counts, thumbnails and time texts of video mode.
#include <gtest/gtest.h>

#include "video/video_timing.h"

namespace halvex {
namespace {

struct CountCase {
    double duration;
    int fps;
    int frames;
};

TEST(VideoTiming, FrameCountIsFloorOfDurationTimesFpsAtLeastOne) {
    const CountCase cases[] = {
        {0.0, 24, 1},          // no duration at all
        {1.0 / 48, 24, 1},     // shorter than one frame
        {1.0 / 24, 24, 1},     // exactly one frame
        {10.5, 24, 252},       // frames 0 … 251
        {12.5, 24, 300},       // the largest clip with a thumbnail per frame
        {12.55, 24, 301},      // one more: a thumbnail per second
        {2.0, 24, 48},         // a 30 fps clip of 2 s is navigated at 24
        {2.5, 12, 30},         // render at 12 fps
        {2.5, 30, 75},         // render at 30 fps
        {3.001, 24, 72},       // tree-3s.mp4's container duration
        {-1.0, 24, 1},         // nonsense metadata
    };
    for (const CountCase& c : cases)
        EXPECT_EQ(videoFrameCount(c.duration, c.fps), c.frames) << c.duration << " s at " << c.fps;
}

TEST(VideoTiming, ThumbnailsEveryFrameUpTo300ThenEverySecond) {
    EXPECT_EQ(thumbnailFrames(videoFrameCount(10.5, 24)).size(), 252u);
    EXPECT_EQ(thumbnailFrames(300).size(), 300u);
    EXPECT_EQ(thumbnailFrames(1), std::vector<int>{0});
    const std::vector<int> sparse = thumbnailFrames(videoFrameCount(12.55, 24));
    ASSERT_EQ(sparse.size(), 13u);
    for (size_t i = 0; i < sparse.size(); ++i) EXPECT_EQ(sparse[i], static_cast<int>(i) * 24);
    EXPECT_EQ(sparse.back(), 288);
}

TEST(VideoTiming, NearestThumbnailPrefersTheEarlierOnATie) {
    const std::vector<int> frames = thumbnailFrames(301);  // 0, 24, …, 288
    const struct {
        int index;
        int thumbnail;
    } cases[] = {{0, 0}, {11, 0}, {12, 0}, {13, 1}, {24, 1}, {300, 12}, {288, 12}, {276, 11}};
    for (const auto& c : cases) EXPECT_EQ(nearestThumbnail(frames, c.index), c.thumbnail) << c.index;
    EXPECT_EQ(nearestThumbnail({}, 3), -1);
    EXPECT_EQ(nearestThumbnail(thumbnailFrames(10), 7), 7);
}

TEST(VideoTiming, TimeAndCounterTexts) {
    const struct {
        int index;
        const char* text;
    } times[] = {{0, "0:00"}, {23, "0:00"}, {24, "0:01"}, {1439, "0:59"}, {1440, "1:00"}, {1560, "1:05"},
                 {24 * 600, "10:00"}};
    for (const auto& c : times) EXPECT_EQ(frameTimeText(c.index), c.text) << c.index;
    EXPECT_EQ(frameCounterText(0, 0), "0 / 0");
    EXPECT_EQ(frameCounterText(0, 48), "1 / 48");
    EXPECT_EQ(frameCounterText(251, 252), "252 / 252");
}

TEST(VideoTiming, ThumbnailWidthRoundsHalvesUp) {
    EXPECT_EQ(thumbnailWidth(320, 240), 101);  // 101.33
    EXPECT_EQ(thumbnailWidth(1920, 1080), 135);  // 135.11
    EXPECT_EQ(thumbnailWidth(720, 528), 104);  // 103.64
    EXPECT_EQ(thumbnailWidth(3, 152), 2);  // 1.5 rounds up
    EXPECT_EQ(thumbnailWidth(76, 76), 76);
}

TEST(VideoTiming, RenderChoices) {
    for (int fps : {12, 15, 24, 30}) EXPECT_TRUE(isRenderFps(fps)) << fps;
    for (int fps : {0, 1, 25, 60}) EXPECT_FALSE(isRenderFps(fps)) << fps;
    EXPECT_EQ(renderBitRate(8), 8000000);
    EXPECT_EQ(renderBitRate(20), 20000000);
    EXPECT_EQ(kPlaybackTickMs, 125);
    EXPECT_EQ(frameTime(30, 12), 2.5);
}

// The end of a cut-short file's frames: the frames before it at a rate, and
// the warning's time text.
TEST(VideoTiming, FramesBeforeAnEndAndClockText) {
    const struct {
        double end;
        int fps;
        int frames;
    } cases[] = {
        {13.0 / 15, 24, 21},  // 13 frames of a 15 fps clip: 0.8667 s; frame 20 at 0.833 s, frame 21 at 0.875 s
        {13.0 / 15, 15, 13},  // at its own rate: exactly its frames
        {0.5, 24, 12},        // frame 12 would start at the end itself
        {0.01, 24, 1},        // always one
        {0.0, 24, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(framesBefore(c.end, c.fps), c.frames) << c.end << " at " << c.fps;
    EXPECT_EQ(clockText(13.0 / 15), "0:00.86");
    EXPECT_EQ(clockText(65), "1:05.00");
    EXPECT_EQ(clockText(0), "0:00.00");
    EXPECT_EQ(clockText(-3), "0:00.00");
    EXPECT_EQ(cutShortText("cut.webm", 13.0 / 15, 3.0),
              "cut.webm: the video's frames end at 0:00.86, before its stated length of 0:03.00");
}

}  // namespace
}  // namespace halvex
