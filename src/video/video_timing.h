// Frame-count and time arithmetic of video mode: how many frames a clip has at
// a frame rate, which frames get a filmstrip thumbnail, and the time text.
#pragma once

#include <string>
#include <vector>

namespace halvex {

// Frame rate at which the window navigates any video, whatever the file's own
// rate: frame i stands for time i / 24 s.
inline constexpr int kNavigationFps = 24;
// Above this many frames the filmstrip holds one thumbnail per second of video.
inline constexpr int kMaxThumbnailPerFrame = 300;
// Height of a filmstrip thumbnail in pixels.
inline constexpr int kThumbHeight = 76;
// Frames the window keeps processed (full-size RGBA buffers).
inline constexpr int kMaxCachedFrames = 50;
// Preview playback: 8 frames per second, a tick every 125 ms.
inline constexpr int kPreviewFps = 8;
inline constexpr int kPlaybackTickMs = 1000 / kPreviewFps;
// Frame rates a render may use, and its default.
inline constexpr int kRenderFpsChoices[] = {12, 15, 24, 30};
inline constexpr int kDefaultRenderFps = 24;
// Render quality: the target bit rate in Mbit/s.
inline constexpr int kMinRenderQuality = 1;
inline constexpr int kMaxRenderQuality = 20;
inline constexpr int kDefaultRenderQuality = 8;

// max(1, floor(duration × fps)): the frames of a clip of `durationSeconds`
// at `fps`, frames 0 … count − 1. A clip shorter than one frame has one.
int videoFrameCount(double durationSeconds, int fps);

// Time of frame `index` at `fps`, in seconds: index / fps.
double frameTime(int index, int fps);

// The frames that get a filmstrip thumbnail: every frame when there are at
// most 300, else frames 0, 24, 48, … (one per second of video).
std::vector<int> thumbnailFrames(int totalFrames);

// Position in `frames` (ascending) of the thumbnail nearest to `index`; on a
// tie the earlier one. -1 when `frames` is empty.
int nearestThumbnail(const std::vector<int>& frames, int index);

// Thumbnail width for a video of width × height: (width / height) × 76,
// rounded with halves up.
int thumbnailWidth(int width, int height);

// "m:ss" of frame `index` at 24 frames per second: "0:00" for frame 0,
// "1:05" for frame 1560.
std::string frameTimeText(int index);

// "m:ss.cc" of a time in seconds, hundredths truncated: "0:00.86" for
// 0.8667 s, "1:05.00" for 65 s.
std::string clockText(double seconds);

// The frames at `fps` that lie before `framesEnd` seconds (frame i at i / fps):
// the frames a cut-short source still has. At least one.
int framesBefore(double framesEnd, int fps);

// The warning for a source whose frames end before its stated length:
// "<name>: the video's frames end at 0:00.86, before its stated length of 0:03.00".
std::string cutShortText(const std::string& name, double framesEnd, double duration);

// "index + 1 / total", or "0 / 0" when total is 0.
std::string frameCounterText(int index, int total);

// Whether `fps` is one of the render frame rates (12, 15, 24, 30).
bool isRenderFps(int fps);

// The target bit rate of a render at `quality` Mbit/s: quality × 1,000,000.
long long renderBitRate(int quality);

}  // namespace halvex
