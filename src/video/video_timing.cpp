// Frame-count and time arithmetic of video mode.
#include "video/video_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/numeric.h"

namespace halvex {

// A duration that is zero, negative or NaN fails `durationSeconds > 0`, and a non-positive fps is
// rejected too; both give one frame, so every clip has at least frame 0.
int videoFrameCount(double durationSeconds, int fps) {
    if (!(durationSeconds > 0) || fps <= 0) return 1;
    const double frames = std::floor(durationSeconds * fps);
    // A clip of a day at 30 fps is 2.6 million frames; anything beyond int is
    // nonsense metadata and is clamped rather than overflowed.
    constexpr double kMaxFrames = 1e9;
    // For example, 3.5 s at 24 fps gives floor(84.0) = 84 frames, while 0.02 s gives floor(0.48) =
    // 0, which the lower bound raises to 1. The upper bound keeps the value inside int before the
    // cast.
    return static_cast<int>(std::max(1.0, std::min(frames, kMaxFrames)));
}

double frameTime(int index, int fps) { return static_cast<double>(index) / fps; }

std::vector<int> thumbnailFrames(int totalFrames) {
    std::vector<int> frames;
    // At 300 frames every frame gets a thumbnail. At 301 the step becomes 24, giving frames 0, 24,
    // …, 288: 13 thumbnails.
    const int step = totalFrames > kMaxThumbnailPerFrame ? kNavigationFps : 1;
    for (int i = 0; i < totalFrames; i += step) frames.push_back(i);
    return frames;
}

int nearestThumbnail(const std::vector<int>& frames, int index) {
    if (frames.empty()) return -1;
    // First thumbnail at or after the index; the one before wins ties.
    const auto after = std::lower_bound(frames.begin(), frames.end(), index);
    // The index lies at or before the first thumbnail, so position 0 is nearest. Likewise, an
    // index past the last thumbnail takes the last one on the next line.
    if (after == frames.begin()) return 0;
    if (after == frames.end()) return static_cast<int>(frames.size()) - 1;
    const auto before = after - 1;
    // The strict `<` sends ties to the earlier thumbnail. With frames {0, 24} and index 12, both
    // distances are 12, so `before` wins and position 0 is returned.
    return static_cast<int>((*after - index < index - *before ? after : before) - frames.begin());
}

int thumbnailWidth(int width, int height) {
    if (height <= 0) return kThumbHeight;
    // The width follows the video's aspect ratio: 1920 × 1080 gives 1920 / 1080 × 76 ≈ 135.1,
    // which rounds to 135.
    return static_cast<int>(roundHalfUp(static_cast<double>(width) / height * kThumbHeight));
}

std::string frameTimeText(int index) {
    const double s = static_cast<double>(index) / kNavigationFps;
    const long long minutes = static_cast<long long>(std::floor(s / 60));
    // Frame 1560 is 65 s: minutes floor(65 / 60) = 1, seconds floor(65 mod 60) = 5, printed as
    // "1:05".
    const int seconds = static_cast<int>(std::floor(std::fmod(s, 60.0)));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02d", minutes, seconds);
    return text;
}

std::string clockText(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    // The tiny nudge stops a product that lands just below a whole hundredth through
    // floating-point error from losing that hundredth. 0.8667 s gives 86.67, floored to 86,
    // printed as "0:00.86".
    const long long hundredths = static_cast<long long>(std::floor(seconds * 100 + 1e-6));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

int framesBefore(double framesEnd, int fps) {
    if (!(framesEnd > 0) || fps <= 0) return 1;
    // Frame i exists while i / fps < framesEnd.
    const double frames = std::ceil(framesEnd * fps - 1e-9);
    return static_cast<int>(std::clamp(frames, 1.0, 1e9));
}

std::string cutShortText(const std::string& name, double framesEnd, double duration) {
    return name + ": the video's frames end at " + clockText(framesEnd) + ", before its stated length of " +
           clockText(duration);
}

std::string frameCounterText(int index, int total) {
    if (total <= 0) return "0 / 0";
    // The index is zero-based but shown one-based: index 0 of 10 reads "1 / 10".
    return std::to_string(index + 1) + " / " + std::to_string(total);
}

bool isRenderFps(int fps) {
    return std::find(std::begin(kRenderFpsChoices), std::end(kRenderFpsChoices), fps) != std::end(kRenderFpsChoices);
}

// Quality 8 gives 8,000,000 bits per second. The product is computed as long long.
long long renderBitRate(int quality) { return static_cast<long long>(quality) * 1000000LL; }

}  // namespace halvex
