/*
 * Wires video mode into the window. The constructor builds the filmstrip under the canvas
 * container, the HalvexVideo module and the render dialog, then connects the header's render
 * button, the dialog's requests, the video's signals, a processing-end hook and the video keys. A
 * render goes openRenderDialog, startRender, the renderVideo callbacks, then renderEnded, which
 * keeps the bytes in lastRender_ and calls saveLastRender. That asks for a target on the window's
 * thread, writes the file off it, and posts saveDone back through the mailbox. lastRender_ holds
 * the bytes until a save completes, and saving_ stops a second save from starting while one runs.
 */
#include "app/video/video_feature.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/header_bar.h"
#include "app/keyboard_shortcuts.h"
#include "app/mailbox.h"
#include "app/main_window.h"
#include "app/notice_bar.h"
#include "app/progress_track.h"
#include "app/video/filmstrip.h"
#include "app/video/halvex_video.h"
#include "app/video/render_dialog.h"
#include "common/detached.h"
#include "common/log.h"
#include "export/halvex_export.h"

namespace halvex {

VideoFeature::VideoFeature(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui, HalvexApp& app,
                           HalvexExport* exporter)
    : window_(window), canvas_(canvas), ui_(ui), exporter_(exporter), mailbox_(std::make_shared<Mailbox>(this)) {
    // The filmstrip area sits between the preview's container and the canvas toolbar.
    QWidget* area = window_.findChild<QWidget*>(QStringLiteral("canvas-area"));
    filmstrip_ = new Filmstrip(area);
    // The filmstrip is placed right after the canvas container: indexOf gives the container's
    // index in the column, and +1 puts the filmstrip below it (container at 2, filmstrip at 3).
    // With no area, or a layout that is not a vertical box, the filmstrip is created but never
    // inserted.
    if (auto* column = area ? qobject_cast<QVBoxLayout*>(area->layout()) : nullptr)
        column->insertWidget(column->indexOf(window_.canvasContainer()) + 1, filmstrip_);
    // The video module holds the canvas and the filmstrip by reference, so the filmstrip must
    // exist before this line.
    video_ = std::make_unique<HalvexVideo>(canvas_, *filmstrip_);

    dialog_ = new RenderDialog(window_.modalHost());
    // Once registered, the dialog is shown and hidden by its object name.
    ui_.registerModal(dialog_);
    video_->init({
        .onModeChanged =
            [this](bool active) {
                // The render button is visible only in video mode.
                window_.header()->renderButton->setVisible(active);
                // A still picture ends video mode: the render dialog has nothing to render.
                if (!active) ui_.hideModal(dialog_->objectName());
                canvas_.resize();
            },
        .processingParams = [this] { return ui_.getProcessingParams(); },
    });
    connect(window_.header()->renderButton, &QPushButton::clicked, this, &VideoFeature::openRenderDialog);
    connect(dialog_, &RenderDialog::renderRequested, this, &VideoFeature::startRender);
    // Cancelling goes straight to the video module, without passing through this class.
    connect(dialog_, &RenderDialog::cancelRequested, video_.get(), &HalvexVideo::cancelRender);
    connect(video_.get(), &HalvexVideo::cutShort, this, [this](const QString& warning) {
        window_.notices()->showNotice(warning, NoticeBar::Kind::Warning);
    });

    // The canvas names a frame handed to it "generated": the image
    // information shows the video's file name and size instead.
    connect(video_.get(), &HalvexVideo::frameShown, this, [this] {
        ui_.updateImageInfo(video_->fileName(), video_->videoWidth(), video_->videoHeight());
    });
    app.addProcessingEndHook([this] {
        // Outside video mode the processed result is not handed on.
        if (video_->isActive()) video_->cacheCurrentFrame(canvas_.getResultImageData());
    });
    app.shortcuts().setVideoKeys([this](int key) { return video_->handleKey(key); });
}

VideoFeature::~VideoFeature() { mailbox_->close(); }

void VideoFeature::openRenderDialog() {
    if (!video_->isActive()) return;
    dialog_->setVideo(video_->duration());
    ui_.showModal(dialog_->objectName());
}

void VideoFeature::startRender() {
    // This also guards against a request that arrives after video mode has ended, or while a
    // render is already running.
    if (video_->isCurrentlyRendering() || !video_->isActive()) return;
    const VideoRenderOptions options{dialog_->fps(), dialog_->quality()};
    dialog_->startProgress();
    filmstrip_->setRenderProgress(0);
    video_->renderVideo(
        options,
        [this](double fraction) {
            dialog_->setProgress(fraction);
            // The filmstrip reads back the dialog bar's integer value after setProgress, so both
            // show the same number.
            filmstrip_->setRenderProgress(static_cast<int>(dialog_->progressBar->value()));
        },
        [this](VideoRenderResult result) { renderEnded(std::move(result)); });
}

void VideoFeature::renderEnded(VideoRenderResult result) {
    dialog_->endProgress();
    // -1 is passed only once the render is over, after the 0 set at its start.
    filmstrip_->setRenderProgress(-1);
    // If 120 of 150 asked frames were written, the notice reads "<reason>. The render holds the
    // 120 frames it has of 150."
    if (!result.cutShort.empty())
        window_.notices()->showNotice(QStringLiteral("%1. The render holds the %2 frames it has of %3.")
                                          .arg(QString::fromStdString(result.cutShort))
                                          .arg(result.framesWritten)
                                          .arg(result.framesAsked),
                                      NoticeBar::Kind::Warning);
    if (!result.file) {
        // With no file and an empty error, no error notice is shown; only renderFinished(false) is
        // emitted.
        if (!result.error.empty())
            window_.notices()->showNotice(QStringLiteral("The render failed: %1").arg(QString::fromStdString(result.error)),
                                          NoticeBar::Kind::Error);
        emit renderFinished(false);
        return;
    }
    // Shared and const, so a detached save can hold the same bytes even if lastRender_ is later
    // reset.
    lastRender_ = std::make_shared<const std::vector<uint8_t>>(std::move(*result.file));
    saveLastRender();
}

void VideoFeature::saveLastRender() {
    // Returns without emitting anything when there is nothing to save or a save is already
    // running.
    if (!lastRender_ || saving_) return;
    if (!exporter_) {
        // The bytes stay in lastRender_, so hasUnsavedRender is still true.
        emit renderFinished(false);
        return;
    }
    // A dialog name of "clip" gives "clip.webm".
    const std::string name = dialog_->fileName().toStdString() + ".webm";
    const HalvexExport::SaveTarget target = exporter_->askSavePath(name, {videoSaveFilter()});
    if (target.kind == HalvexExport::SaveTarget::Kind::Cancelled) {
        // The dialog stays open and the render is kept for another try.
        window_.notices()->showNotice(QStringLiteral("The render was not saved."), NoticeBar::Kind::Info,
                                      QStringLiteral("Save…"), [this] { saveLastRender(); });
        emit renderFinished(false);
        return;
    }
    // Writing a large file (and the download folder's fallback) runs off the window's thread.
    saving_ = true;
    // A copy of the exporter (its download folder), so the write needs nothing of the window.
    runDetached([this, mailbox = mailbox_, exporter = *exporter_, bytes = lastRender_, target, name] {
        // The bytes come from the captured shared pointer, not from lastRender_, so the write does
        // not touch the object's state.
        const SaveResult result = exporter.writeSaveFile(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), target, name);
        // Posts through the mailbox rather than calling saveDone from this thread.
        mailbox->post([this, result] {
            saveDone(result.completed(), QString::fromStdString(result.path), QString::fromStdString(result.error),
                     result.status == SaveStatus::Downloaded);
        });
    });
}

void VideoFeature::saveDone(bool saved, const QString& path, const QString& error, bool downloaded) {
    // Cleared first, so the notice's "Save elsewhere…" action can start a new save.
    saving_ = false;
    if (!saved) {
        logLine("Failed to save the render: " + path.toStdString() + ": " + error.toStdString());
        window_.notices()->showNotice(
            QStringLiteral("The render could not be saved (%1: %2). It is kept until you save it.").arg(path, error),
            NoticeBar::Kind::Error, QStringLiteral("Save elsewhere…"), [this] { saveLastRender(); });
        emit renderFinished(false);
        return;
    }
    // The bytes are dropped only here, after a completed save; a failed save keeps them.
    lastRender_.reset();
    // The dialog closes only on success.
    ui_.hideModal(dialog_->objectName());
    window_.notices()->showNotice(downloaded ? QStringLiteral("The render was saved in the download folder: %1").arg(path)
                                             : QStringLiteral("Saved %1").arg(path));
    emit renderFinished(true);
}

}  // namespace halvex
