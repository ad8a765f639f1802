// The render of a video: frames are read, dithered and written by stages
// that run at the same time on threads of their own, joined by bounded
// queues; frames reach the writer in order.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "engine/image.h"

namespace halvex {

struct RenderStages {
    // Reads frame i (called for i = 0 … count − 1 in order, on the reading
    // thread); nothing when the source's frames have ended before it (a file cut
    // short), which ends the render after the frames before it.
    std::function<std::optional<Image>(int index)> readFrame;
    // Makes the dithering function of one dithering thread, on that thread
    // (each thread has its own ditherer, with its GPU session).
    std::function<std::function<Image(const Image&)>()> makeDitherer;
    // Writes frame i (called in order, on the calling thread).
    std::function<void(const Image& frame, int index)> writeFrame;
};

struct RenderControl {
    // Set from anywhere to stop the render after the frames in progress.
    const std::atomic<bool>* cancel = nullptr;
    // Called on the calling thread after each frame is written: (done, total).
    std::function<void(int done, int total)> progress;
    // Threads that dither at once (results are the same for any number).
    int ditherThreads = 1;
    // Frames read but not yet written, at most (bounds memory: each is a
    // full-size RGBA buffer).
    int maxFramesInFlight = 4;
};

// Completed: every frame was written. Cancelled: the cancel flag was seen
// before the last frame was written. Ended: the source's frames ended first;
// every frame before the first missing one was written.
enum class RenderOutcome { Completed, Cancelled, Ended };

// Runs the stages over frames 0 … frameCount − 1. The first failure of any
// stage (or of starting a thread) stops the others and is rethrown here,
// after every thread has ended.
RenderOutcome runRenderPipeline(int frameCount, const RenderStages& stages, const RenderControl& control);

}  // namespace halvex
