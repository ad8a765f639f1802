// Video mode in the window: creates the filmstrip area (under the preview),
// the HalvexVideo module and the render dialog, and wires the header's
// "Render" button, the video keys, the frame cache after each processed
// frame, and saving a rendered WebM through the export's save operation
// (the dialog on the window's thread, the writing off it). A render that
// could not be saved is kept and offered again; what went wrong is shown in
// the window's notes. HalvexApp owns one and asks it to load videos and to
// reprocess frames.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

class Filmstrip;
class HalvexApp;
class HalvexCanvas;
class HalvexExport;
class HalvexUI;
class HalvexVideo;
class Mailbox;
class MainWindow;
class RenderDialog;
struct VideoRenderResult;

class VideoFeature : public QObject {
    Q_OBJECT
public:
    // `exporter` saves rendered files (null: they go nowhere).
    VideoFeature(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui, HalvexApp& app, HalvexExport* exporter);
    ~VideoFeature() override;

    HalvexVideo& video() { return *video_; }
    Filmstrip& filmstrip() { return *filmstrip_; }
    RenderDialog& renderDialog() { return *dialog_; }

    // Opens the render dialog (video mode only).
    void openRenderDialog();
    // Offers the last finished render through the save dialog again.
    void saveLastRender();
    bool hasUnsavedRender() const { return lastRender_ != nullptr; }

signals:
    // A render started from the dialog ended: saved is true when the file was
    // written (or handed to the download folder).
    void renderFinished(bool saved);

private:
    void startRender();
    void renderEnded(VideoRenderResult result);
    void saveDone(bool saved, const QString& path, const QString& error, bool downloaded);

    MainWindow& window_;
    HalvexCanvas& canvas_;
    HalvexUI& ui_;
    HalvexExport* exporter_;
    std::shared_ptr<Mailbox> mailbox_;  // answers of saves running off the window's thread
    Filmstrip* filmstrip_;
    RenderDialog* dialog_;
    std::unique_ptr<HalvexVideo> video_;
    // The bytes of a finished render not saved yet, kept until saved.
    std::shared_ptr<const std::vector<uint8_t>> lastRender_;
    bool saving_ = false;
};

}  // namespace halvex
