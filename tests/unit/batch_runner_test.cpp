// The batch runner shared by `halvex dither` and the window's "Export
// folder…": results as the ditherer makes them, the memory budget, failures
// and cancelling, and a failure outside a picture ending the run cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch_runner.h"
#include "common/atomic_file.h"
#include "engine/custom_dither.h"
#include "engine/engine.h"
#include "io/image_codec.h"
#include "scratch.h"
#include "test_util.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class BatchRunner : public test::ScratchTest {
protected:
    // `count` noise pictures in.png files; their outputs beside them as .png.
    std::vector<OutputJob> pictures(int count) {
        std::vector<OutputJob> list;
        for (int i = 0; i < count; ++i) {
            const std::string in = path("in" + std::to_string(i) + ".png");
            writeFileAtomic(in, encodeImage(test::noise(13 + i, 7, i + 1), ImageFormat::Png));
            list.push_back({in, path("out" + std::to_string(i) + ".png")});
        }
        return list;
    }
};

ProcessingJob ramp(const CustomDither& custom) {
    ProcessingJob job;
    job.params.palette = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}};
    job.custom = custom;
    return job;
}

// A custom dither is what every picture gets (the window's "Apply to Main"
// and the command line's --matrix): each result is applyCustomDither's, on
// one core per picture.
TEST_F(BatchRunner, EveryPictureGetsTheJobsCustomDither) {
    const CustomDither floyd = CustomMatrixRecord{{{0, 0, 7}, {3, 5, 1}}, 1, 0, 16};
    const ProcessingJob job = ramp(floyd);
    ASSERT_TRUE(runsSerially(job));
    const std::vector<OutputJob> list = pictures(5);
    BatchOptions options;
    options.threads = 3;
    const BatchResult result = runBatch(list, job, BatchOutput{}, options, {});
    EXPECT_EQ(result.written, 5u);
    EXPECT_EQ(result.failed, 0u);
    for (const OutputJob& p : list)
        EXPECT_EQ(decodeImageFile(p.output), applyCustomDither(decodeImageFile(p.input), job.params.palette, floyd))
            << p.input;
}

TEST_F(BatchRunner, AJobRunsSeriallyForACustomDitherOrASequentialOrUnknownAlgorithm) {
    ProcessingJob job;
    job.params.category = "ordered", job.params.algorithm = "bayer-4x4";
    EXPECT_FALSE(runsSerially(job));
    job.params.category = "error-diffusion", job.params.algorithm = "atkinson";
    EXPECT_TRUE(runsSerially(job));
    job.params.algorithm = "no-such-algorithm";
    EXPECT_TRUE(runsSerially(job));
    job = ramp(ThresholdMapRecord{{0, 2}, {3, 1}});
    job.params.category = "ordered", job.params.algorithm = "bayer-4x4";
    EXPECT_TRUE(runsSerially(job));
}

// A budget no picture fits in lets one picture run at a time, however many
// threads there are: started and written strictly alternate.
TEST_F(BatchRunner, PicturesInFlightStayWithinTheMemoryBudget) {
    const std::vector<OutputJob> list = pictures(6);
    BatchOptions options;
    options.threads = 4;
    options.memoryBytes = 1;
    std::string order;
    BatchEvents events;
    events.started = [&](const OutputJob&) { order += 's'; };
    events.wrote = [&](const OutputJob&) { order += 'w'; };
    const BatchResult result = runBatch(list, ramp(ThresholdMapRecord{{0}}), BatchOutput{}, options, events);
    EXPECT_EQ(result.written, 6u);
    EXPECT_EQ(order, "swswswswswsw");
}

TEST_F(BatchRunner, AFailedPictureLeavesNoOutputAndTheRunGoesOn) {
    std::vector<OutputJob> list = pictures(3);
    test::spit(list[1].input, "not a picture");
    std::vector<std::string> failed;
    BatchEvents events;
    events.failed = [&](const OutputJob& p, const std::string& message) { failed.push_back(p.input + ": " + message); };
    const BatchResult result = runBatch(list, ramp(ThresholdMapRecord{{0}}), BatchOutput{}, {}, events);
    EXPECT_EQ(result.written, 2u);
    EXPECT_EQ(result.failed, 1u);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind(list[1].input, 0), 0u) << failed[0];
    EXPECT_FALSE(fs::exists(list[1].output));
    EXPECT_TRUE(fs::exists(list[2].output));
}

// A handler that throws (a progress line that cannot be written) ends the
// run, not the process: no further picture starts, every thread ends, and the
// failure reaches the caller.
TEST_F(BatchRunner, AFailureOutsideAPictureStopsTheRunAndReachesTheCaller) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::vector<OutputJob> list = pictures(12);
        std::atomic<int> started{0};
        BatchEvents events;
        events.started = [&](const OutputJob&) { ++started; };
        events.wrote = [&](const OutputJob&) { throw std::runtime_error("progress line lost"); };
        BatchOptions options;
        options.threads = threads;
        EXPECT_THROW(
            {
                try {
                    runBatch(list, ramp(ThresholdMapRecord{{0}}), BatchOutput{}, options, events);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "progress line lost");
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_LE(started.load(), threads);  // each thread finished the picture it had, then stopped
    }
}

TEST_F(BatchRunner, ACancelledRunStartsNoFurtherPicture) {
    const std::vector<OutputJob> list = pictures(6);
    std::atomic<bool> cancel{false};
    BatchEvents events;
    events.wrote = [&](const OutputJob&) { cancel = true; };
    BatchOptions options;
    options.threads = 1;
    options.cancel = &cancel;
    const BatchResult result = runBatch(list, ramp(ThresholdMapRecord{{0}}), BatchOutput{}, options, events);
    EXPECT_EQ(result.written, 1u);
    EXPECT_EQ(result.notStarted, 5u);
    EXPECT_FALSE(fs::exists(list[1].output));
}

}  // namespace
}  // namespace halvex
