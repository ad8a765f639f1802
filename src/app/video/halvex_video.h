// HalvexVideo: video mode. A loaded video's current frame takes the place of
// the still source picture; the filmstrip steps, scrubs and plays through it
// at 24 steps per second of video; processed frames are cached (50, evicted
// in the order they were stored); a render dithers the whole video on a
// worker of its own into a WebM file. Lives on the window's thread and never
// waits there: files open, frames are read (video/video_frame_queue.h) and
// renders run on threads of their own, and what they leave behind when video
// mode ends finishes on its own (common/detached.h).
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/image.h"
#include "engine/options.h"

namespace halvex {

class Filmstrip;
class FrameSource;
class HalvexCanvas;
class Mailbox;
class VideoFrameQueue;

struct VideoRenderOptions {
    int fps = 24;      // 12, 15, 24 or 30
    int quality = 8;   // Mbit/s
};

// How a render from the window ended.
struct VideoRenderResult {
    // The WebM file's bytes; nothing when cancelled or failed.
    std::optional<std::vector<uint8_t>> file;
    std::string error;          // why it failed (empty when cancelled or written)
    int framesWritten = 0;
    int framesAsked = 0;        // frames the render was to write
    std::string cutShort;       // the warning of a source whose frames ended early
};

class HalvexVideo : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::function<void(bool active)> onModeChanged;
        // The control panel's processing parameters, read at each frame.
        std::function<ProcessingParams()> processingParams;
    };
    // Opens a video's frames (VideoDecoder by default; tests substitute theirs).
    using SourceOpener = std::function<std::unique_ptr<FrameSource>(const std::string& path)>;
    // The end of loadVideo: the failure ("Failed to load video: <reason>") or nothing.
    using LoadDone = std::function<void(const std::optional<std::string>& error)>;
    using RenderDone = std::function<void(VideoRenderResult result)>;
    using RenderProgress = std::function<void(double fraction)>;

    HalvexVideo(HalvexCanvas& canvas, Filmstrip& filmstrip, QObject* parent = nullptr);
    ~HalvexVideo() override;

    void init(Options options);
    void setSourceOpener(SourceOpener opener) { opener_ = std::move(opener); }

    // Opens the file away from the window's thread, then (on the window's
    // thread) leaves the current video and enters video mode with this one,
    // and calls `done`. A failure changes nothing. A load still opening is
    // dropped, its `done` never called, when another load starts or video
    // mode is left (a still picture was loaded meanwhile).
    void loadVideo(const QString& path, LoadDone done);
    bool isOpening() const { return opening_ > 0; }

    void goToFrame(int index);
    void nextFrame();
    void prevFrame();
    void togglePlayback();
    // The unprocessed pixels of the frame shown last (null before the first arrives).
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
    // The frame whose pixels reached the canvas last (-1 before any).
    int shownFrameIndex() const { return shownFrameIndex_; }
    int totalFrames() const { return totalFrames_; }
    double duration() const { return duration_; }
    // The loaded file's name (without folders); empty outside video mode.
    QString fileName() const { return fileName_; }
    int videoWidth() const { return width_; }
    int videoHeight() const { return height_; }
    int cachedFrameCount() const { return static_cast<int>(cache_.size()); }
    bool isCached(int index) const { return cache_.count(index) > 0; }
    // The processed frame stored for `index` (null when none is).
    std::shared_ptr<const Image> cachedFrame(int index) const {
        const auto it = cache_.find(index);
        return it == cache_.end() ? nullptr : it->second;
    }
    // The cached indices in storing order (oldest first).
    const std::deque<int>& cacheOrder() const { return cacheOrder_; }
    // Frames read ahead while playing, not yet shown (tests).
    int readAheadCount() const { return static_cast<int>(readAhead_.size()); }
    // A key of video mode (Left, Right, Space, Home, End); true when it acted.
    bool handleKey(int key);

signals:
    // A frame's pixels reached the canvas (from the cache or for processing).
    void frameShown(int index);
    void thumbnailsFilled();
    // The file's frames end before its stated length: the warning to show.
    void cutShort(const QString& warning);

private:
    struct Load;
    struct Request {
        int index;
        unsigned generation;  // the settings it was processed with
    };

    void enter(const QString& path, std::shared_ptr<VideoFrameQueue> queue);
    void updateFrameDisplay();
    void dropStaleReads();
    void requestFrame(int index);
    void topUpReadAhead();
    void onFrameRead(int session, int index, unsigned long long order, Image frame, const std::string& error);
    void showFrame(int index, unsigned long long order, Image frame);
    void noteRequest(int index);
    void checkCutShort();
    void fillNextThumbnail(int session, size_t position);
    void playbackTick();
    void stopPlayback();
    void endRender();

    HalvexCanvas& canvas_;
    Filmstrip& filmstrip_;
    Options options_;
    SourceOpener opener_;
    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<VideoFrameQueue> queue_;
    bool isVideoMode_ = false;
    int opening_ = 0;          // loads still opening their file
    unsigned loadTicket_ = 0;  // the newest load; older ones give way to it
    double duration_ = 0;
    QString fileName_;
    int width_ = 0, height_ = 0;
    int totalFrames_ = 0;
    int currentFrameIndex_ = 0;
    int shownFrameIndex_ = -1;
    bool firstFrameShown_ = false;
    bool cutShortSeen_ = false;
    int session_ = 0;  // bumped on every load and exit: late replies of an old video are dropped
    std::shared_ptr<const Image> currentFrame_;
    std::vector<int> thumbnailFrames_;

    // Preview reads: each has an order number; a read that finishes is shown
    // unless something asked for later is already on screen.
    unsigned long long readOrder_ = 0;
    unsigned long long shownOrder_ = 0;
    std::set<int> readsWaiting_;        // frames asked of the queue, not yet back
    std::map<int, Image> readAhead_;    // frames read ahead while playing

    // Settings generation: bumped by every reprocess, so that a result of
    // older settings is never stored.
    unsigned generation_ = 0;
    // Which frame the canvas's request in flight and its pending one hold.
    std::optional<Request> inFlight_, pending_;
    // Results that are not a new processing result: the last one cached, one
    // shown from the cache, and the one shown when the request in flight
    // started (still there when it failed).
    std::shared_ptr<const Image> lastCachedResult_, shownFromCache_, inFlightBaseline_;
    std::map<int, std::shared_ptr<const Image>> cache_;
    std::deque<int> cacheOrder_;

    bool playing_ = false;
    QTimer playTimer_;

    bool isRendering_ = false;
    unsigned renderTicket_ = 0;                   // the render running now
    std::shared_ptr<std::atomic<bool>> cancelRender_;
    RenderDone renderDone_;
};

}  // namespace halvex
