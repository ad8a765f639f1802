#include "app/halvex_app.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "app/accessibility.h"
#include "app/app_settings.h"
#include "app/batch_export.h"
#include "app/clipboard.h"
#include "app/compare.h"
#include "app/recent_files.h"
#include "app/canvas_view.h"
#include "app/dialog_focus.h"
#include "app/drop_zone.h"
#include "app/export_dialog.h"
#include "app/export_progress.h"
#include "app/gradient_source.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/header_bar.h"
#include "app/header_icons.h"
#include "app/keyboard_shortcuts.h"
#include "app/main_window.h"
#include "app/notice_bar.h"
#include "app/processing_indicator.h"
#include "app/save_error_dialog.h"
#include "app/side_panel.h"
#include "app/theme.h"
#include "app/theme_motion.h"
#include "app/video/halvex_video.h"
#include "app/video/video_feature.h"
#include "app/window_actions.h"
#include "common/log.h"
#include "export/halvex_export.h"

namespace halvex {
namespace {

// The media types the picker and the drop accept.
const QStringList kAcceptedTypes = {QStringLiteral("image/png"),  QStringLiteral("image/jpeg"),
                                    QStringLiteral("image/webp"), QStringLiteral("image/tiff"),
                                    QStringLiteral("image/gif"),
                                    QStringLiteral("video/mp4"),  QStringLiteral("video/webm"),
                                    QStringLiteral("video/quicktime")};

}  // namespace

HalvexApp::HalvexApp(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui, AppSettings& settings, QObject* parent)
    : QObject(parent), window_(window), canvas_(canvas), ui_(ui), settings_(settings) {
    // Two exports started in quick succession encode side by side.
    encoders_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

HalvexApp::~HalvexApp() {
    // An export still encoding posts its file to this object: let it finish first.
    encoders_.waitForDone();
}

QString HalvexApp::mediaTypeOf(const QString& path) {
    return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
}

QString HalvexApp::pickerFilter() {
    QStringList patterns;
    const QMimeDatabase db;
    for (const QString& type : kAcceptedTypes)
        for (const QString& glob : db.mimeTypeForName(type).globPatterns())
            if (!patterns.contains(glob)) patterns << glob;
    return QStringLiteral("Images and videos (%1)").arg(patterns.join(QLatin1Char(' ')));
}

void HalvexApp::init() {
    if (isInitialized_) return;
    isInitialized_ = true;

    canvas_.init({
        .onProcessingStart = [this] { window_.indicator()->show(); },
        .onProcessingEnd =
            [this] {
                window_.indicator()->hide();
                for (const auto& hook : processingEndHooks_) hook();
            },
        .onImageLoaded = [this](const ImageInfo& info) { onImageLoaded(info); },
        .onZoomChanged = [this](double zoom) { ui_.updateZoomDisplay(zoom); },
    });
    ui_.init({
        .onSettingsChanged =
            [this](const ProcessingParams& params) {
                // Every request from now on runs the panel's custom dither, if any.
                canvas_.setCustomDither(ui_.activeCustomDither());
                // In video mode the current frame is processed again (the cache holds old settings).
                if (video_ && video_->video().isActive()) video_->video().reprocessCurrentFrame();
                else if (canvas_.hasImage()) canvas_.processImage(params);
            },
        .onSourceChanged = [this](const SourceParams&) { onSourceChanged(); },
        .onEffectsChanged =
            [this](const EffectParams& params) {
                canvas_.setEffectParams(params);
                if (video_ && video_->video().isActive()) video_->video().reprocessCurrentFrame();
            },
    });
    wireZoom();
    wireFileImport();
    window_.actions().exportImage->setVisible(exporter_ != nullptr);
    if (exporter_) wireExportDialog();
    wireHeaderTools();
    wireGradientButtons();
    wireTheme();
    wireKeyboard();
    video_ = std::make_unique<VideoFeature>(window_, canvas_, ui_, *this, exporter_);
    wireFocus();
    wireDesktop();
    setDropZoneVisible(true);
    updateCommandStates();
    nameControls(&window_);  // every control built by now carries its label for screen readers
}

void HalvexApp::updateCommandStates() {
    const WindowActions& a = window_.actions();
    for (QAction* needsPicture : {a.exportImage, a.flipH, a.flipV, a.rotate, a.resetSource, a.copyImage})
        needsPicture->setEnabled(canvas_.hasImage());
    window_.header()->compareButton->setEnabled(canvas_.hasImage());
}

void HalvexApp::addProcessingEndHook(std::function<void()> hook) { processingEndHooks_.push_back(std::move(hook)); }

void HalvexApp::onImageLoaded(const ImageInfo& info) {
    setDropZoneVisible(false);
    updateCommandStates();
    ui_.updateImageInfo(info.name, info.width, info.height);
    canvas_.processImage(ui_.getProcessingParams());
}

void HalvexApp::setDropZoneVisible(bool visible) { window_.dropZone()->setVisible(visible); }

// --- file import ------------------------------------------------------------

void HalvexApp::wireFileImport() {
    picker_ = new QFileDialog(&window_);
    picker_->setObjectName(QStringLiteral("file-input"));
    picker_->setFileMode(QFileDialog::ExistingFile);
    picker_->setAcceptMode(QFileDialog::AcceptOpen);
    picker_->setNameFilter(pickerFilter());
    connect(picker_, &QFileDialog::fileSelected, this, [this](const QString& path) {
        picker_->selectFile(QString());  // choosing the same file again is reported again
        loadFile(path);
    });
    QAction* open = window_.actions().open;
    connect(open, &QAction::triggered, this, &HalvexApp::openFilePicker);
    WindowActions::bindButton(window_.sidePanel()->uploadImage, open);
    connect(window_.dropZone(), &DropZone::clicked, open, &QAction::trigger);
    window_.canvasContainer()->installEventFilter(this);
}

void HalvexApp::openFilePicker() { picker_->open(); }

void HalvexApp::loadFile(const QString& path) {
    if (video_ && mediaTypeOf(path).startsWith(QLatin1String("video/"))) {
        // The file opens off the window's thread, with the busy indicator.
        window_.indicator()->show();
        video_->video().loadVideo(path, [this, path](const std::optional<std::string>& error) {
            if (!canvas_.isProcessing()) window_.indicator()->hide();
            if (error) {
                loadFailed(path, *error);
                return;
            }
            sourceMode_ = QStringLiteral("video");
            ui_.showSourceImageMode(QStringLiteral("Video: %1").arg(video_->video().fileName()));
            loadSucceeded(path);
        });
        return;
    }
    canvas_.loadImage(path, [this, path](const std::optional<std::string>& error) {
        if (error) {
            loadFailed(path, *error);
            return;
        }
        if (video_) video_->video().exitVideoMode();  // a still picture leaves video mode
        sourceMode_ = QStringLiteral("image");
        ui_.showSourceImageMode();
        loadSucceeded(path);
    });
}

void HalvexApp::loadSucceeded(const QString& path) {
    window_.notices()->dismiss();  // an earlier failure is no longer news
    if (recent_) recent_->add(path);
    emit fileLoadFinished(true);
}

// The log keeps the whole error; the user is told in the window, without a
// dialog to dismiss: the file's name and why it did not open.
void HalvexApp::loadFailed(const QString& path, const std::string& error) {
    logLine("Failed to load file: " + error);
    window_.notices()->showNotice(openFailureNotice(path, QString::fromStdString(error)), NoticeBar::Kind::Error);
    emit fileLoadFinished(false);
}

bool HalvexApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_.canvasContainer()) return false;
    DropZone* zone = window_.dropZone();
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!drag->mimeData()->hasUrls()) return false;
        drag->acceptProposedAction();
        zone->setHighlighted(true);
        setDropZoneVisible(true);
        return true;
    }
    case QEvent::DragLeave:
        zone->setHighlighted(false);
        if (canvas_.hasImage()) setDropZoneVisible(false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        drop->acceptProposedAction();
        zone->setHighlighted(false);
        if (canvas_.hasImage()) setDropZoneVisible(false);
        const QList<QUrl> urls = drop->mimeData()->urls();
        if (urls.isEmpty() || !urls.first().isLocalFile()) return true;
        const QString path = urls.first().toLocalFile();
        const QString type = mediaTypeOf(path);
        if (type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("video/"))) loadFile(path);
        return true;
    }
    default:
        return false;
    }
}

void HalvexApp::loadPicture(const Image& picture, const QString& name) {
    if (video_) video_->video().exitVideoMode();  // a still picture leaves video mode
    sourceMode_ = QStringLiteral("image");
    canvas_.loadImageData(picture);  // reports the load as "generated"; the name follows
    ui_.updateImageInfo(name, picture.width, picture.height);
    ui_.showSourceImageMode();
}

// --- desktop: recent files, clipboard, compare, export of a folder -------------

void HalvexApp::wireDesktop() {
    HeaderBar* header = window_.header();
    exportFolder_ = new QAction(QStringLiteral("Export folder\u2026"), this);
    exportFolder_->setObjectName(QStringLiteral("menu-export-folder"));
    exportFolder_->setToolTip(QStringLiteral("Apply the current settings to every picture of a folder"));
    connect(exportFolder_, &QAction::triggered, this, &HalvexApp::openBatchExport);
    recent_ = std::make_unique<RecentFiles>(settings_.store());
    header->recentButton->setMenu(recent_->makeMenu(
        header->recentButton, [this](const QString& path) { loadFile(path); }, {exportFolder_}));

    const WindowActions& a = window_.actions();
    connect(a.paste, &QAction::triggered, this, &HalvexApp::pasteFromClipboard);
    connect(a.copyImage, &QAction::triggered, this, &HalvexApp::copyResultToClipboard);
    compare_ = std::make_unique<CompareMode>(window_, canvas_, header->compareButton);

    batchDialog_ = new BatchExportDialog(window_.modalHost(), [this] {
        ProcessingJob job;
        job.params = ui_.getProcessingParams();
        const EffectParams effects = ui_.getEffectParams();
        if (HalvexEffects::hasActiveEffects(effects)) job.effects = effects;
        job.custom = ui_.activeCustomDither();
        return job;
    });
    ui_.registerModal(batchDialog_);
    // The dialog may be closed while a folder is exported: the menu item keeps the count.
    BatchExport& batch = batchDialog_->exporter();
    connect(&batch, &BatchExport::progress, exportFolder_, [this](int done, int total) {
        exportFolder_->setText(QStringLiteral("Exporting %1/%2\u2026").arg(done).arg(total));
    });
    connect(&batch, &BatchExport::finished, exportFolder_,
            [this] { exportFolder_->setText(QStringLiteral("Export folder\u2026")); });
}

void HalvexApp::openBatchExport() { ui_.showModal(batchDialog_->objectName()); }

void HalvexApp::pasteFromClipboard() {
    const std::optional<PastedSource> pasted = clipboardSource();
    if (!pasted) return;
    if (const QString* file = std::get_if<QString>(&*pasted)) loadFile(*file);
    else loadPicture(std::get<Image>(*pasted), QStringLiteral("pasted"));
}

void HalvexApp::copyResultToClipboard() {
    if (const std::shared_ptr<const Image> shown = canvas_.getResultImageData()) copyToClipboard(*shown);
}

// --- export dialog --------------------------------------------------------------

void HalvexApp::wireExportDialog() {
    exportDialog_ = new ExportDialog(window_.modalHost(), [this] { return canvas_.getResultImageData(); });
    ui_.registerModal(exportDialog_);
    saveErrorDialog_ = new SaveErrorDialog(window_.modalHost());
    ui_.registerModal(saveErrorDialog_);
    exportProgress_ = new ExportProgressDialog(window_.modalHost());
    ui_.registerModal(exportProgress_);
    connect(exportProgress_, &ExportProgressDialog::cancelRequested, this, &HalvexApp::cancelExports);
    progressDelay_ = new QTimer(this);
    progressDelay_->setSingleShot(true);
    progressDelay_->setInterval(kExportProgressAfterMs);
    connect(progressDelay_, &QTimer::timeout, this, [this] {
        if (exportJobs_.empty()) return;
        updateExportProgress();
        ui_.showModal(exportProgress_->objectName());
        progressTick_->start();
    });
    progressTick_ = new QTimer(this);
    progressTick_->setInterval(kExportProgressTickMs);
    connect(progressTick_, &QTimer::timeout, this, &HalvexApp::updateExportProgress);
    window_.header()->exportButton->show();
    connect(window_.actions().exportImage, &QAction::triggered, this, &HalvexApp::openExportDialog);
    connect(exportDialog_, &ExportDialog::downloadRequested, this, &HalvexApp::startExport);
}

void HalvexApp::openExportDialog() {
    if (!exportDialog_ || !canvas_.hasImage()) return;
    exportDialog_->refresh();
    ui_.showModal(exportDialog_->objectName());
}

// Scaling and encoding a large picture takes long: it runs on an encoder
// thread, and the save dialog opens on the window's thread once the file is
// ready. The modal closes at once. Until the save dialog opens, key presses
// are held back (typed ahead of the dialog, they would act on the window);
// after half a second the progress dialog shows how far the encoding is, and
// closing it cancels the export.
void HalvexApp::startExport() {
    std::shared_ptr<const Image> picture = canvas_.getResultImageData();
    if (!picture) return;
    const ExportOptions options = exportDialog_->options();
    ui_.hideModal(exportDialog_->objectName());
    auto job = std::make_shared<ExportJob>();
    job->fileName = QString::fromStdString(
        suggestedFileName(options.filename.empty() ? kDefaultExportName : options.filename,
                          options.format == "svg" ? "svg" : rasterExtension(options.format)));
    job->reportsShare = options.format != "svg" && options.format != "jpg";
    exportJobs_.push_back(job);
    if (exportJobs_.size() == 1) progressDelay_->start();
    encoders_.start([this, picture = std::move(picture), options, job] {
        std::optional<ExportFile> file = HalvexExport::encodeExport(*picture, options, [job](double done) {
            job->permille.store(static_cast<int>(done * 1000));
            return !job->cancelled.load();
        });
        QMetaObject::invokeMethod(
            this, [this, job, file = std::move(file)]() mutable { finishExport(job, std::move(file)); },
            Qt::QueuedConnection);
    });
}

bool HalvexApp::isExporting() const { return !exportJobs_.empty(); }

// The progress dialog follows the oldest export still encoding.
void HalvexApp::updateExportProgress() {
    if (exportJobs_.empty()) return;
    const ExportJob& job = *exportJobs_.front();
    exportProgress_->setFileName(job.fileName);
    exportProgress_->setPercent(job.reportsShare ? job.permille.load() / 10 : -1);
}

void HalvexApp::cancelExports() {
    for (const auto& job : exportJobs_) job->cancelled.store(true);
}

void HalvexApp::finishExport(const std::shared_ptr<ExportJob>& job, std::optional<ExportFile> file) {
    exportJobs_.erase(std::remove(exportJobs_.begin(), exportJobs_.end(), job), exportJobs_.end());
    if (exportJobs_.empty()) {
        progressDelay_->stop();
        progressTick_->stop();
        exportProgress_->finish();
    }
    if (!file || job->cancelled.load()) {
        emit exportFinished(false);
        return;
    }
    const SaveResult result = exporter_->saveFile(*file);
    if (result.status == SaveStatus::Failed) {
        // Neither the chosen file nor the download fallback could be written:
        // a log line alone would leave the user thinking the file exists.
        saveErrorDialog_->setFailure(QString::fromStdString(result.path), QString::fromStdString(result.error));
        ui_.showModal(saveErrorDialog_->objectName());
    }
    emit exportFinished(result.completed());
}

// --- header tools -------------------------------------------------------------

void HalvexApp::wireHeaderTools() {
    const WindowActions& a = window_.actions();
    // Each tool acts on a loaded picture only, then processes it again.
    const auto tool = [this](QAction* action, std::function<void()> transform) {
        connect(action, &QAction::triggered, this, [this, transform = std::move(transform)] {
            if (!canvas_.hasImage()) return;
            transform();
            canvas_.processImage(ui_.getProcessingParams());
        });
    };
    tool(a.resetSource, [this] { canvas_.resetToOriginal(); });
    tool(a.flipH, [this] { canvas_.flipHorizontal(); });
    tool(a.flipV, [this] { canvas_.flipVertical(); });
    tool(a.rotate, [this] { canvas_.rotateCW(); });
}

void HalvexApp::wireZoom() {
    const WindowActions& a = window_.actions();
    connect(a.zoomIn, &QAction::triggered, &canvas_, &HalvexCanvas::zoomIn);
    connect(a.zoomOut, &QAction::triggered, &canvas_, &HalvexCanvas::zoomOut);
    connect(a.zoomReset, &QAction::triggered, &canvas_, &HalvexCanvas::zoomReset);
    connect(a.zoomFit, &QAction::triggered, &canvas_, &HalvexCanvas::zoomFit);
}

// --- gradient source ------------------------------------------------------------

void HalvexApp::wireGradientButtons() {
    connect(window_.dropZone(), &DropZone::createClicked, this, &HalvexApp::activateGradientMode);
    connect(window_.sidePanel()->generateGradient, &QPushButton::clicked, this, &HalvexApp::activateGradientMode);
    connect(window_.sidePanel()->switchGradient, &QPushButton::clicked, this, &HalvexApp::activateGradientMode);
}

void HalvexApp::activateGradientMode() {
    if (video_) video_->video().exitVideoMode();
    sourceMode_ = QStringLiteral("gradient");
    const Image picture = generateSource(ui_.getSourceParams());
    lastSourceWidth_ = picture.width;
    lastSourceHeight_ = picture.height;
    canvas_.loadImageData(picture);
    ui_.showSourceGradientMode();
}

void HalvexApp::onSourceChanged() {
    if (sourceMode_ != QLatin1String("gradient")) return;
    const Image picture = generateSource(ui_.getSourceParams());
    if (picture.width != lastSourceWidth_ || picture.height != lastSourceHeight_) {
        lastSourceWidth_ = picture.width;
        lastSourceHeight_ = picture.height;
        canvas_.loadImageData(picture);
        return;
    }
    canvas_.updateSourceData(picture);
    canvas_.processImage(ui_.getProcessingParams());
}

// --- theme and keyboard -----------------------------------------------------------

void HalvexApp::wireTheme() {
    new ThemeMotion(window_, this);
    applyTheme(settings_.theme());
    connect(window_.actions().toggleTheme, &QAction::triggered, this, &HalvexApp::toggleTheme);
}

void HalvexApp::applyTheme(const QString& theme) {
    theme_ = theme;
    const Theme t = themeFromName(theme);
    setActiveTheme(t);
    QApplication::setPalette(themePalette(t));
    qApp->setStyleSheet(buildStyleSheet(t));
    QAction* toggle = window_.actions().toggleTheme;
    const QString tip = t == Theme::Dark ? QStringLiteral("Switch to light mode") : QStringLiteral("Switch to dark mode");
    toggle->setText(tip);
    toggle->setToolTip(tip);
    // The header's icon buttons: a sun or a moon, and the compare circle, in this theme's colours.
    HeaderBar* header = window_.header();
    header->themeToggle->setIcon(themeToggleIcon(t));
    header->themeToggle->setToolTip(tip);
    header->themeToggle->setAccessibleName(tip);
    header->compareButton->setIcon(compareIcon(t));
    canvas_.updateThemeColor();
}

void HalvexApp::toggleTheme() {
    const QString next = theme_ == QLatin1String("dark") ? QStringLiteral("light") : QStringLiteral("dark");
    settings_.setTheme(next);
    applyTheme(next);
}

void HalvexApp::wireFocus() {
    new DialogFocus(window_, *window_.view(), this);  // the keys come back when a dialog closes

    // A focused widget that hides (a button that hides itself, like "Generate
    // Gradient", or a closing dialog's field) makes Qt pass the focus to the
    // next widget in the tab chain, often a value control that would then
    // swallow the keys. The focus goes to the preview instead.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (!old || old->isVisible() || old->window() != &window_ || !window_.isVisible()) return;
        if (now && now->window() != &window_) return;
        if (now != window_.view()) window_.view()->setFocus(Qt::OtherFocusReason);
    });
}

void HalvexApp::wireKeyboard() {
    connect(window_.actions().closeDialogs, &QAction::triggered, this, [this] {
        if (isExporting()) cancelExports();  // Escape stops an export before its progress shows too
        ui_.hideAllModals();
        window_.notices()->dismiss();
    });
    shortcuts_ = std::make_unique<KeyboardShortcuts>(window_, window_.actions());
    // Keys typed while an export encodes would act on the window before its
    // save dialog opens; the progress dialog's own buttons still take them.
    shortcuts_->setHold([this] {
        return isExporting() && !(exportProgress_ && exportProgress_->isAncestorOf(QApplication::focusWidget()));
    });
}

}  // namespace halvex
