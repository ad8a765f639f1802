// Video mode in the window: creates the filmstrip area (under the preview),
// the HalvexVideo module and the render dialog, and wires the header's
// "Render" button, the video keys, the frame cache after each processed
// frame, and saving a rendered WebM through the export's save operation.
// HalvexApp owns one and asks it to load videos and to reprocess frames.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>

namespace halvex {

class Filmstrip;
class HalvexApp;
class HalvexCanvas;
class HalvexExport;
class HalvexUI;
class HalvexVideo;
class MainWindow;
class RenderDialog;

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

signals:
    // A render started from the dialog ended: saved is true when the file was
    // written (or handed to the download folder).
    void renderFinished(bool saved);

private:
    void startRender();

    MainWindow& window_;
    HalvexCanvas& canvas_;
    HalvexUI& ui_;
    HalvexExport* exporter_;
    Filmstrip* filmstrip_;
    RenderDialog* dialog_;
    std::unique_ptr<HalvexVideo> video_;
};

}  // namespace halvex
