// HalvexApp: the switchboard. Initialises the preview canvas and the control
// panel with the callbacks through which they report to each other, and
// wires what belongs to no single module: file import (picker and drag and
// drop), the generated gradient source, the header tools, the export dialog,
// the theme and the keyboard. Owns the source mode.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "export/halvex_export.h"

class QAction;
class QFileDialog;
class QTimer;

namespace halvex {

class AppSettings;
class BatchExportDialog;
class CompareMode;
class RecentFiles;
class ExportDialog;
class ExportProgressDialog;
class HalvexCanvas;
class HalvexUI;
class KeyboardShortcuts;
class SaveErrorDialog;
class VideoFeature;
class MainWindow;
struct Image;
struct ImageInfo;

class HalvexApp : public QObject {
    Q_OBJECT
public:
    HalvexApp(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui, AppSettings& settings, QObject* parent = nullptr);
    ~HalvexApp() override;

    // Brings the export feature (the "Export" button, Ctrl+E and the export
    // dialog); call before init().
    void attachExport(HalvexExport& exporter) { exporter_ = &exporter; }

    void init();

    // "none", "gradient", "image" or "video".
    QString sourceMode() const { return sourceMode_; }

    // Loads a picture; its continuation runs on the window's thread. A failure
    // is logged as "Failed to load file: ...", shown over the preview as
    // "Cannot open NAME: REASON", and changes nothing else.
    void loadFile(const QString& path);
    // A decoded picture (pasted) becomes the source, named `name` in the image information.
    void loadPicture(const Image& picture, const QString& name);
    void activateGradientMode();
    void openFilePicker();

    QString theme() const { return theme_; }
    void applyTheme(const QString& theme);
    void toggleTheme();

    // Seams for the features that join later (studio, export, video): each
    // runs after every finished request, in the order added.
    void addProcessingEndHook(std::function<void()> hook);
    KeyboardShortcuts& shortcuts() { return *shortcuts_; }

    // With a picture loaded: refreshes and shows the export dialog.
    void openExportDialog();
    // The export dialog, once wired (null without the export feature).
    ExportDialog* exportDialog() const { return exportDialog_; }
    // Tells the user when an exported file could not be saved anywhere.
    SaveErrorDialog* saveErrorDialog() const { return saveErrorDialog_; }
    // Shown while an export encodes for longer than kExportProgressAfterMs.
    ExportProgressDialog* exportProgress() const { return exportProgress_; }
    static constexpr int kExportProgressAfterMs = 500;
    static constexpr int kExportProgressTickMs = 100;
    // Whether an export is encoding (between "Download" and its save dialog).
    bool isExporting() const;
    // Stops every export still encoding; nothing of them is saved.
    void cancelExports();

    // Video mode: the filmstrip, the video module and the render dialog.
    VideoFeature* videoFeature() const { return video_.get(); }

    // Ctrl+V: a picture file or picture data from the clipboard becomes the source.
    void pasteFromClipboard();
    // Ctrl+C: the shown result (or the source before one exists) goes to the clipboard.
    void copyResultToClipboard();
    RecentFiles& recentFiles() { return *recent_; }
    CompareMode& compare() { return *compare_; }
    // "Export folder…" and its dialog.
    void openBatchExport();
    BatchExportDialog* batchExportDialog() const { return batchDialog_; }
    // "Export folder…" in the menu beside Import (id "menu-export-folder").
    QAction* exportFolderAction() const { return exportFolder_; }

    // Media type of a file as the platform reports it (from its name).
    static QString mediaTypeOf(const QString& path);
    // The file picker's name filter: every accepted media type.
    static QString pickerFilter();

signals:
    // Emitted when a load finished (ok) or failed; tests wait on it.
    void fileLoadFinished(bool ok);
    // Emitted when an export started by "Download" has ended; `completed` is
    // false when it was cancelled or nothing could be written.
    void exportFinished(bool completed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wireFileImport();
    void wireExportDialog();
    // One export from "Download" until its file is ready to save. The encoder
    // thread writes the share done and reads the cancel flag.
    struct ExportJob {
        QString fileName;
        bool reportsShare = true;  // PNG and WebP tell how far they are
        std::atomic<int> permille{0};
        std::atomic<bool> cancelled{false};
    };
    void startExport();
    void updateExportProgress();
    void finishExport(const std::shared_ptr<ExportJob>& job, std::optional<ExportFile> file);
    void wireHeaderTools();
    void wireZoom();
    // Enables the commands that need a picture once one is loaded.
    void updateCommandStates();
    void wireGradientButtons();
    void wireTheme();
    void wireKeyboard();
    void wireFocus();
    void wireDesktop();
    void onImageLoaded(const ImageInfo& info);
    void loadSucceeded(const QString& path);
    void loadFailed(const QString& path, const std::string& error);
    void onSourceChanged();
    void setDropZoneVisible(bool visible);

    MainWindow& window_;
    HalvexCanvas& canvas_;
    HalvexUI& ui_;
    AppSettings& settings_;
    bool isInitialized_ = false;
    QString sourceMode_ = QStringLiteral("none");
    int lastSourceWidth_ = 0, lastSourceHeight_ = 0;
    QString theme_ = QStringLiteral("dark");
    std::vector<std::function<void()>> processingEndHooks_;
    std::unique_ptr<KeyboardShortcuts> shortcuts_;
    QFileDialog* picker_ = nullptr;
    HalvexExport* exporter_ = nullptr;
    QThreadPool encoders_;  // each export encodes on its own task
    ExportDialog* exportDialog_ = nullptr;
    SaveErrorDialog* saveErrorDialog_ = nullptr;
    ExportProgressDialog* exportProgress_ = nullptr;
    QTimer* progressDelay_ = nullptr;
    QTimer* progressTick_ = nullptr;
    std::vector<std::shared_ptr<ExportJob>> exportJobs_;  // oldest first
    std::unique_ptr<RecentFiles> recent_;
    std::unique_ptr<CompareMode> compare_;
    BatchExportDialog* batchDialog_ = nullptr;
    QAction* exportFolder_ = nullptr;
    std::unique_ptr<VideoFeature> video_;
};

}  // namespace halvex
