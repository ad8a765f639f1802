// The render pipeline: frames in order whatever order they are dithered in,
// a bounded number in flight, cancel and failures ending every stage.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "video/render_pipeline.h"

namespace halvex {
namespace {

// Builds a 1×1 image whose first byte carries the frame index, so any stage can tell which frame
// it holds and the writer can check it against the index it is given.
Image tagged(int index) {
    Image image(1, 1);
    image.data[0] = static_cast<uint8_t>(index);
    return image;
}

// Each thread count is tried. With more than one thread, frame 0 is held back until frame 1 has
// been dithered, so frames finish out of order and the writer must still see 0 to 19 in turn. With
// one thread the hold is skipped, because frame 0 would block the only thread and frame 1 could
// never run.
TEST(VideoRender, FramesAreWrittenInOrderEvenWhenDitheredOutOfOrder) {
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        // With several threads, frame 0 waits until frame 1 has been dithered.
        std::mutex m;
        std::condition_variable cv;
        bool oneDone = false;
        RenderStages stages;
        stages.readFrame = [](int i) { return tagged(i); };
        stages.makeDitherer = [&] {
            return std::function<Image(const Image&)>([&, threads](const Image& in) {
                Image out = in;
                // Byte 1 marks that the frame really went through the ditherer; the writer expects
                // it set on every frame.
                out.data[1] = 1;
                if (threads > 1) {
                    std::unique_lock lock(m);
                    // The predicate covers both a spurious wakeup and frame 1 having finished
                    // before frame 0 starts waiting.
                    if (in.data[0] == 0) cv.wait(lock, [&] { return oneDone; });
                    if (in.data[0] == 1) oneDone = true, cv.notify_all();
                }
                return out;
            });
        };
        std::vector<int> written;
        stages.writeFrame = [&](const Image& frame, int index) {
            EXPECT_EQ(frame.data[0], index);
            EXPECT_EQ(frame.data[1], 1);
            written.push_back(index);
        };
        std::vector<std::pair<int, int>> progress;
        RenderControl control;
        control.ditherThreads = threads;
        // Progress is expected once per written frame, so 20 calls that run from (1, 20) to (20,
        // 20).
        control.progress = [&](int done, int total) { progress.emplace_back(done, total); };
        EXPECT_EQ(runRenderPipeline(20, stages, control), RenderOutcome::Completed);
        ASSERT_EQ(written.size(), 20u);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(written[i], i);
        ASSERT_EQ(progress.size(), 20u);
        EXPECT_EQ(progress.front(), std::make_pair(1, 20));
        EXPECT_EQ(progress.back(), std::make_pair(20, 20));
    }
}

TEST(VideoRender, NoMoreThanTheBoundIsInFlight) {
    std::atomic<int> read{0}, written{0}, worst{0};
    RenderStages stages;
    // The count of frames read, this one included, minus the count written is the number in flight
    // at this moment; worst keeps the largest seen.
    stages.readFrame = [&](int i) {
        const int inFlight = ++read - written;
        worst = std::max(worst.load(), inFlight);
        return tagged(i);
    };
    stages.makeDitherer = [] { return std::function<Image(const Image&)>([](const Image& in) { return in; }); };
    stages.writeFrame = [&](const Image&, int) { ++written; };
    RenderControl control;
    // Two dither threads could race ahead of the writer, but reads must never get more than three
    // frames ahead of it.
    control.maxFramesInFlight = 3;
    control.ditherThreads = 2;
    EXPECT_EQ(runRenderPipeline(50, stages, control), RenderOutcome::Completed);
    EXPECT_EQ(written, 50);
    EXPECT_LE(worst, 3);
}

TEST(VideoRender, CancelStopsAfterTheFramesInProgress) {
    std::atomic<bool> cancel{false};
    int written = 0;
    RenderStages stages;
    stages.readFrame = [](int i) { return tagged(i); };
    stages.makeDitherer = [] { return std::function<Image(const Image&)>([](const Image& in) { return in; }); };
    // Cancel is raised while frame 4 is written. Exactly 5 of the 200 frames must be written, so
    // frames already read past 4 are dropped.
    stages.writeFrame = [&](const Image&, int index) {
        written = index + 1;
        if (index == 4) cancel = true;
    };
    RenderControl control;
    control.cancel = &cancel;
    EXPECT_EQ(runRenderPipeline(200, stages, control), RenderOutcome::Cancelled);
    EXPECT_EQ(written, 5);
}

// A source whose frames run out (a cut file): the frames before the first
// missing one are written, in order, and the render says it ended early.
TEST(VideoRender, ASourceThatRunsOutEndsTheRenderAfterItsLastFrame) {
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        std::vector<int> written;
        RenderStages stages;
        // From frame 13 on the source has nothing, as a cut file would. Frames 0 to 12 are
        // written, and the outcome is Ended, not Completed or a failure.
        stages.readFrame = [](int i) -> std::optional<Image> {
            if (i >= 13) return std::nullopt;
            return tagged(i);
        };
        stages.makeDitherer = [] { return std::function<Image(const Image&)>([](const Image& in) { return in; }); };
        stages.writeFrame = [&](const Image& frame, int index) {
            EXPECT_EQ(frame.data[0], index);
            written.push_back(index);
        };
        RenderControl control;
        control.ditherThreads = threads;
        EXPECT_EQ(runRenderPipeline(72, stages, control), RenderOutcome::Ended);
        ASSERT_EQ(written.size(), 13u);
        EXPECT_EQ(written.back(), 12);
    }
}

// Each case throws in one stage at a chosen frame. The pipeline must rethrow that same exception,
// and the writer must not have got past the failing frame.
TEST(VideoRender, TheFirstFailureOfAnyStageIsRethrownAfterEveryThreadEnds) {
    const struct {
        const char* stage;
        int failAt;
    } cases[] = {{"read", 3}, {"dither", 5}, {"write", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        const std::string stage = c.stage;
        int written = 0;
        RenderStages stages;
        stages.readFrame = [&](int i) {
            if (stage == "read" && i == c.failAt) throw std::runtime_error("read failed");
            return tagged(i);
        };
        stages.makeDitherer = [&] {
            return std::function<Image(const Image&)>([&](const Image& in) {
                if (stage == "dither" && in.data[0] == c.failAt) throw std::runtime_error("dither failed");
                return in;
            });
        };
        stages.writeFrame = [&](const Image&, int index) {
            if (stage == "write" && index == c.failAt) throw std::runtime_error("write failed");
            written = index + 1;
        };
        try {
            runRenderPipeline(100, stages, RenderControl{});
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), stage + " failed");
        }
        // For example, a write failing at frame 7 leaves written at 7 (frames 0 to 6). A read
        // failing at 3 allows at most frames 0 to 2 through.
        EXPECT_LE(written, c.failAt);
    }
}

}  // namespace
}  // namespace halvex
