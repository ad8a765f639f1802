// The filmstrip area under the preview in video mode: a control row (previous,
// play, next, the frame counter, the scrubber and the time) above a strip of
// thumbnails that scrolls sideways. Widgets only; HalvexVideo drives it.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QHBoxLayout;
class QVariantAnimation;

namespace halvex {

class ProgressTrack;

class Filmstrip : public QWidget {
    Q_OBJECT
public:
    explicit Filmstrip(QWidget* parent = nullptr);

    QPushButton* prevButton;   // btn-frame-prev
    QPushButton* playButton;   // btn-frame-play
    QPushButton* nextButton;   // btn-frame-next
    QLabel* counter;           // frame-counter
    QSlider* scrubber;         // frame-scrubber
    QLabel* time;              // frame-time
    // While a render runs with its dialog closed: "Rendering 42%" and a bar.
    QWidget* renderStatus;     // filmstrip-render
    ProgressTrack* renderTrack;
    QLabel* renderText;

    // Replaces the thumbnails with placeholders (#1A1A1E) for `frames`, each
    // `width` × 76 px with the tooltip "Frame i"; a click calls `onClick(i)`.
    void buildThumbnails(const std::vector<int>& frames, int width, std::function<void(int frame)> onClick);
    void clearThumbnails();
    // Keeps the first `count` thumbnails (a video cut short has no frames past them).
    void truncateThumbnails(int count);
    // The play button reads "Pause" while playing, "Play" otherwise; its
    // width does not change.
    void setPlaying(bool playing);
    // Shows the render's progress in the control row (hidden below 0).
    void setRenderProgress(int percent);
    // Draws a picture into thumbnail `position` (smooth scaling).
    void setThumbnail(int position, const QImage& picture);
    // Marks thumbnail `position` as the current one and scrolls smoothly so
    // that it is centred.
    void setActive(int position);
    int activePosition() const { return active_; }
    int thumbnailCount() const { return static_cast<int>(thumbs_.size()); }
    QLabel* thumbnail(int position) const { return thumbs_.at(position); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitStripHeight();

    QScrollArea* scroll_;
    QWidget* strip_;
    QHBoxLayout* stripLayout_;
    std::vector<QLabel*> thumbs_;
    int active_ = -1;
    QVariantAnimation* scrollAnimation_;
};

}  // namespace halvex
