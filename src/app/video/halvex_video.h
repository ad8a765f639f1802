// HalvexVideo: video mode. A loaded video's current frame takes the place of
// the still source picture; the filmstrip steps, scrubs and plays through it
// at 24 steps per second of video; processed frames are cached (50, evicted
// in the order they were stored); a render dithers the whole video on a
// worker of its own into a WebM file. Lives on the window's thread; frames
// are read through one decoder queue (video/video_frame_queue.h).
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/image.h"
#include "engine/options.h"

namespace halvex {

class Filmstrip;
class HalvexCanvas;
class VideoFrameQueue;

struct VideoRenderOptions {
    int fps = 24;      // 12, 15, 24 or 30
    int quality = 8;   // Mbit/s
};

class HalvexVideo : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::function<void(bool active)> onModeChanged;
        // The control panel's processing parameters, read at each frame.
        std::function<ProcessingParams()> processingParams;
    };
    // The render's end: the WebM file's bytes, or nothing (cancelled, failed).
    using RenderDone = std::function<void(std::optional<std::vector<uint8_t>> file)>;
    using RenderProgress = std::function<void(double fraction)>;

    HalvexVideo(HalvexCanvas& canvas, Filmstrip& filmstrip, QObject* parent = nullptr);
    ~HalvexVideo() override;

    void init(Options options);

    // Opens the file and enters video mode (leaving the current video first).
    // Returns the failure ("Failed to load video: <reason>") or nothing.
    std::optional<std::string> loadVideo(const QString& path);

    void goToFrame(int index);
    void nextFrame();
    void prevFrame();
    void togglePlayback();
    // The unprocessed pixels of the current frame (null before the first arrives).
    std::shared_ptr<const Image> getCurrentFrameData() const { return currentFrame_; }
    void reprocessCurrentFrame();
    // Stores the canvas's final result under the frame it was computed from.
    void cacheCurrentFrame(std::shared_ptr<const Image> result);
    // Renders the whole video; `done` runs on the window's thread.
    void renderVideo(VideoRenderOptions options, RenderProgress progress, RenderDone done);
    void cancelRender();
    void exitVideoMode();

    bool isActive() const { return isVideoMode_; }
    bool isCurrentlyRendering() const { return isRendering_; }
    bool isPlaying() const { return playing_; }
    int currentFrameIndex() const { return currentFrameIndex_; }
    int totalFrames() const { return totalFrames_; }
    double duration() const { return duration_; }
    // The loaded file's name (without folders); empty outside video mode.
    QString fileName() const { return fileName_; }
    int videoWidth() const { return width_; }
    int videoHeight() const { return height_; }
    int cachedFrameCount() const { return static_cast<int>(cache_.size()); }
    bool isCached(int index) const { return cache_.count(index) > 0; }
    // The cached indices in storing order (oldest first).
    const std::deque<int>& cacheOrder() const { return cacheOrder_; }
    // A key of video mode (Left, Right, Space, Home, End); true when it acted.
    bool handleKey(int key);

signals:
    // A frame's pixels reached the canvas (from the cache or for processing).
    void frameShown(int index);
    void thumbnailsFilled();

private:
    void updateFrameDisplay();
    void requestFrame(int index);
    void onFrameExtracted(int session, int index, Image frame);
    void noteRequest(int index);
    void fillNextThumbnail(int session, size_t position);
    void playbackTick();
    void stopPlayback();

    HalvexCanvas& canvas_;
    Filmstrip& filmstrip_;
    Options options_;
    std::unique_ptr<VideoFrameQueue> queue_;
    bool isVideoMode_ = false;
    double duration_ = 0;
    QString fileName_;
    int width_ = 0, height_ = 0;
    int totalFrames_ = 0;
    int currentFrameIndex_ = 0;
    bool firstFrameShown_ = false;
    int session_ = 0;  // bumped on every load and exit: late replies of an old video are dropped
    int latestRequested_ = -1;
    std::shared_ptr<const Image> currentFrame_;
    std::vector<int> thumbnailFrames_;

    // Which frame the canvas's request in flight and its pending one hold.
    std::optional<int> inFlightIndex_, pendingIndex_;
    // Results that are not a new processing result: the last one cached, one
    // shown from the cache, and the one shown when the request in flight
    // started (still there when it failed).
    std::shared_ptr<const Image> lastCachedResult_, shownFromCache_, inFlightBaseline_;
    std::map<int, std::shared_ptr<const Image>> cache_;
    std::deque<int> cacheOrder_;

    bool playing_ = false;
    QTimer playTimer_;

    bool isRendering_ = false;
    std::atomic<bool> cancelRender_{false};
    std::thread renderThread_;
};

}  // namespace halvex
