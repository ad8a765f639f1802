// Video mode: the time from asking for a frame that is not cached (a step far
// from the decoder's position, so a seek and a decode forward from the key
// frame) until its processed result is cached and shown, on clips of 720p and
// 1080p with key frames every 2 s; and the frames shown per second while
// playing clips of 1080p and 4K (FFmpeg's testsrc2 at 30 fps when the ffmpeg
// program is there, else the generated gradient at 24 fps). Default panel
// settings (Floyd-Steinberg, black and white), GPU off. Arg: frame height.
// Run: QT_QPA_PLATFORM=offscreen HALVEX_GPU=off build/halvex_gui_bench --benchmark_filter=video
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/desktop_session.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/main_window.h"
#include "app/video/halvex_video.h"
#include "app/video/video_feature.h"
#include "io/settings_qt.h"
#include "video/video_encoder.h"

namespace halvex {
namespace {

constexpr int kClipSeconds = 6;
constexpr int kClipFps = 24;

void ensureApplication() {
    static int argc = 1;
    static char name[] = "halvex_gui_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// A moving gradient with texture, so that the encoder has work and every
// frame differs.
std::string writeClip(const QString& dir, int height) {
    const int width = height * 16 / 9;
    const std::string path = (dir + QStringLiteral("/clip-%1.mp4").arg(height)).toStdString();
    VideoFileWriter writer(path, VideoEncoderOptions{width, height, kClipFps, 8000000, VideoContainer::Mp4, {}});
    Image frame(width, height);
    for (int k = 0; k < kClipSeconds * kClipFps; ++k) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = frame.pixel(x, y);
                p[0] = static_cast<uint8_t>((x + k * 8) * 255 / width);
                p[1] = static_cast<uint8_t>(y * 255 / height);
                p[2] = static_cast<uint8_t>(((x ^ y) + k) & 255);
                p[3] = 255;
            }
        writer.addFrame(frame);
    }
    writer.finish();
    return path;
}

void waitFor(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void videoUncachedFrame(benchmark::State& state) {
    ensureApplication();
    QTemporaryDir dir;
    const std::string clip = writeClip(dir.path(), static_cast<int>(state.range(0)));
    DesktopSession session(openPersistentSettings(dir.filePath(QStringLiteral("settings.ini")).toStdString()));
    session.window().show();
    HalvexVideo& video = session.app().videoFeature()->video();
    session.app().loadFile(QString::fromStdString(clip));
    waitFor([&] { return video.isCached(0) && !session.canvas().isProcessing(); });
    // Far steps (about 2.5 s apart) so each needs a seek, never a cached frame.
    const int frames[] = {60, 5, 120, 30, 100, 10};
    size_t next = 0;
    for (auto _ : state) {
        const int index = frames[next++ % std::size(frames)];
        video.reprocessCurrentFrame();  // empties the cache
        waitFor([&] { return !session.canvas().isProcessing(); });
        QElapsedTimer timer;
        timer.start();
        video.goToFrame(index);
        waitFor([&] { return video.isCached(index); });
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}
// A clip from FFmpeg's test source (30 fps, H.264), or the generated one.
std::string testSourceClip(const QString& dir, int height) {
    const int width = height * 16 / 9;
    const std::string path = (dir + QStringLiteral("/testsrc-%1.mp4").arg(height)).toStdString();
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":rate=30 -t 6 -c:v libx264 -preset ultrafast -g 60 '" + path +
                                "' 2>/dev/null";
    if (std::system(command.c_str()) == 0) return path;
    return writeClip(dir, height);
}

// Frames per second while playing (8 ticks a second asked): how many frames
// reach the canvas (shown) and how many come back processed (cached).
void videoPlayback(benchmark::State& state) {
    ensureApplication();
    QTemporaryDir dir;
    const std::string clip = testSourceClip(dir.path(), static_cast<int>(state.range(0)));
    DesktopSession session(openPersistentSettings(dir.filePath(QStringLiteral("settings.ini")).toStdString()));
    session.window().show();
    HalvexVideo& video = session.app().videoFeature()->video();
    session.app().loadFile(QString::fromStdString(clip));
    waitFor([&] { return video.isCached(0) && !session.canvas().isProcessing(); });
    double shownPerSecond = 0, processedPerSecond = 0;
    for (auto _ : state) {
        video.goToFrame(0);
        waitFor([&] { return !session.canvas().isProcessing(); });
        video.reprocessCurrentFrame();
        waitFor([&] { return video.isCached(0) && !session.canvas().isProcessing(); });
        int shown = 0;
        auto counting = QObject::connect(&video, &HalvexVideo::frameShown, [&] { ++shown; });
        const int cachedBefore = video.cachedFrameCount();
        QElapsedTimer timer;
        timer.start();
        video.togglePlayback();
        waitFor([&] { return timer.elapsed() >= 4000 || !video.isPlaying(); });
        if (video.isPlaying()) video.togglePlayback();
        const double seconds = timer.nsecsElapsed() / 1e9;
        QObject::disconnect(counting);
        shownPerSecond = shown / seconds;
        processedPerSecond = (video.cachedFrameCount() - cachedBefore) / seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["shown_fps"] = shownPerSecond;
    state.counters["processed_fps"] = processedPerSecond;
}
BENCHMARK(videoPlayback)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

BENCHMARK(videoUncachedFrame)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

}  // namespace
}  // namespace halvex
