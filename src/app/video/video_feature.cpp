#include "app/video/video_feature.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/header_bar.h"
#include "app/keyboard_shortcuts.h"
#include "app/main_window.h"
#include "app/video/filmstrip.h"
#include "app/video/halvex_video.h"
#include "app/video/render_dialog.h"
#include "common/log.h"
#include "export/halvex_export.h"

namespace halvex {

VideoFeature::VideoFeature(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui, HalvexApp& app,
                           HalvexExport* exporter)
    : window_(window), canvas_(canvas), ui_(ui), exporter_(exporter) {
    // The filmstrip area sits between the preview's container and the canvas toolbar.
    QWidget* area = window_.findChild<QWidget*>(QStringLiteral("canvas-area"));
    filmstrip_ = new Filmstrip(area);
    if (auto* column = area ? qobject_cast<QVBoxLayout*>(area->layout()) : nullptr)
        column->insertWidget(column->indexOf(window_.canvasContainer()) + 1, filmstrip_);
    video_ = std::make_unique<HalvexVideo>(canvas_, *filmstrip_);
    video_->init({
        .onModeChanged =
            [this](bool active) {
                window_.header()->renderButton->setVisible(active);
                canvas_.resize();
            },
        .processingParams = [this] { return ui_.getProcessingParams(); },
    });

    dialog_ = new RenderDialog(window_.modalHost());
    ui_.registerModal(dialog_);
    connect(window_.header()->renderButton, &QPushButton::clicked, this, &VideoFeature::openRenderDialog);
    connect(dialog_, &RenderDialog::renderRequested, this, &VideoFeature::startRender);
    connect(dialog_, &RenderDialog::cancelRequested, video_.get(), &HalvexVideo::cancelRender);

    // The canvas names a frame handed to it "generated": the image
    // information shows the video's file name and size instead.
    connect(video_.get(), &HalvexVideo::frameShown, this, [this] {
        ui_.updateImageInfo(video_->fileName(), video_->videoWidth(), video_->videoHeight());
    });
    app.addProcessingEndHook([this] {
        if (video_->isActive()) video_->cacheCurrentFrame(canvas_.getResultImageData());
    });
    app.shortcuts().setVideoKeys([this](int key) { return video_->handleKey(key); });
}

VideoFeature::~VideoFeature() = default;

void VideoFeature::openRenderDialog() {
    if (video_->isActive()) ui_.showModal(dialog_->objectName());
}

void VideoFeature::startRender() {
    if (video_->isCurrentlyRendering() || !video_->isActive()) return;
    const VideoRenderOptions options{dialog_->fps(), dialog_->quality()};
    const std::string name = dialog_->fileName().toStdString();
    dialog_->startProgress();
    video_->renderVideo(
        options, [this](double fraction) { dialog_->setProgress(fraction); },
        [this, name](std::optional<std::vector<uint8_t>> file) {
            dialog_->endProgress();
            if (!file) {
                emit renderFinished(false);
                return;
            }
            bool saved = false;
            if (exporter_) {
                const SaveResult result = exporter_->saveBlobAs(*file, name + ".webm", {videoSaveFilter()});
                saved = result.completed();
                if (saved) ui_.hideModal(dialog_->objectName());
            }
            emit renderFinished(saved);
        });
}

}  // namespace halvex
