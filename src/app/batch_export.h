// "Export folder…": the window's current settings and effects applied to
// every picture of a folder, written into another folder on worker threads.
//
// BatchExport plans the outputs with the command line's planner (so the same
// guards apply: no output may be one of the inputs, no two inputs may write
// the same name), then dithers each picture exactly as `halvex dither` does
// and writes it atomically. Progress and the end arrive on the window's
// thread as signals; Cancel stops before the next picture. BatchExportDialog
// is its dialog: the two folders, the format, a progress bar, Start, Cancel
// and the summary of failures; it may be closed while the export runs.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "app/modal_dialog.h"
#include "cli/dither_command.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace halvex {

struct BatchFailure {
    QString file;     // the input picture
    QString message;  // why it produced nothing
};

struct BatchSummary {
    int total = 0;    // pictures planned
    int written = 0;  // outputs written
    std::vector<BatchFailure> failures;
    QStringList skipped;  // files of the folder that are not pictures
    bool cancelled = false;
    QString planError;  // set when nothing could start (the guard refused, folder unreadable)
};

// One line per failure ("name: message"), led by a count, for the dialog.
QString describeSummary(const BatchSummary& summary);

class BatchExport : public QObject {
    Q_OBJECT
public:
    // `threads` 0: one per core.
    explicit BatchExport(int threads = 0, QObject* parent = nullptr);
    ~BatchExport() override;

    // Starts exporting every picture of `inputFolder` (not its subfolders)
    // into `outputFolder` (made when missing) as `format` ("png", "jpg" or
    // "webp") at `quality`. False when it cannot start (already running, or
    // the plan was refused): finished() then carries the reason at once.
    bool start(const QString& inputFolder, const QString& outputFolder, cli::ProcessingJob job, const QString& format,
               int quality = 92);
    // Stops before the next picture; pictures under way are finished.
    void cancel();
    bool isRunning() const { return running_; }

signals:
    void progress(int done, int total);
    void finished(const halvex::BatchSummary& summary);

private:
    struct Run;
    void onPictureDone(const std::shared_ptr<Run>& run);

    QThreadPool pool_;
    std::shared_ptr<Run> run_;
    bool running_ = false;
};

class BatchExportDialog : public ModalDialog {
    Q_OBJECT
public:
    // `currentJob` gives the window's settings and effects when Start is pressed.
    BatchExportDialog(QWidget* host, std::function<cli::ProcessingJob()> currentJob);

    BatchExport& exporter() { return exporter_; }
    QLineEdit* inputField() const { return input_; }
    QLineEdit* outputField() const { return output_; }

    // Starts with the fields' folders, as Start does.
    void startExport();

signals:
    void batchFinished(const halvex::BatchSummary& summary);

private:
    void setRunning(bool running);
    void chooseFolder(QLineEdit* field, const QString& title);

    std::function<cli::ProcessingJob()> currentJob_;
    BatchExport exporter_;
    QLineEdit* input_;
    QLineEdit* output_;
    QComboBox* format_;
    QProgressBar* progress_;
    QLabel* status_;
    QLabel* summary_;
    QPushButton* start_;
    QPushButton* cancel_;
    QElapsedTimer clock_;
    QTimer tick_;
};

}  // namespace halvex

Q_DECLARE_METATYPE(halvex::BatchSummary)
