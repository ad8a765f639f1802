// "Export folder…": the window's current settings and effects applied to
// every picture of a folder, written into another folder on worker threads.
//
// BatchExport plans the outputs with the batch planner (so the command
// line's guards apply: no output may be one of the inputs, no two inputs may
// write the same name), then runs the batch runner of `halvex dither` on a
// thread of its own: each picture dithered exactly as the command line does,
// written atomically, as many at once as the cores and the memory budget
// allow. Progress and the end arrive on the window's thread as signals;
// Cancel stops before the next picture. BatchExportDialog is its dialog: the
// two folders, the format, a progress bar, Start, Cancel and the summary of
// failures; it may be closed while the export runs.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/modal_dialog.h"
#include "batch/processing_job.h"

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
    // `threads`: pictures at once at the most; 0: one per core.
    explicit BatchExport(int threads = 0, QObject* parent = nullptr);
    // Cancels a run under way and waits for the pictures in progress.
    ~BatchExport() override;

    // Starts exporting every picture of `inputFolder` (not its subfolders)
    // into `outputFolder` (made when missing) as `format` ("png", "jpg" or
    // "webp") at `quality`, with the job's settings, effects and custom
    // dither. False when it cannot start (already running, or the plan was
    // refused): finished() then carries the reason at once.
    bool start(const QString& inputFolder, const QString& outputFolder, ProcessingJob job, const QString& format,
               int quality = 92);
    // Stops before the next picture; pictures under way are finished.
    void cancel();
    bool isRunning() const { return running_; }

signals:
    void progress(int done, int total);
    void finished(const halvex::BatchSummary& summary);

private:
    // On the window's thread: one picture finished (written, or failed), and the run's end.
    void pictureDone(const std::optional<BatchFailure>& failure);
    void runEnded(const QString& error);

    int threads_;
    bool running_ = false;
    int done_ = 0;
    BatchSummary summary_;  // of the run under way
    std::atomic<bool> cancelled_{false};
    std::jthread runner_;   // last: it ends (and joins) first
};

class BatchExportDialog : public ModalDialog {
    Q_OBJECT
public:
    // `currentJob` gives the window's settings and effects when Start is pressed.
    BatchExportDialog(QWidget* host, std::function<ProcessingJob()> currentJob);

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

    std::function<ProcessingJob()> currentJob_;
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
