/*
 * Exports a folder of pictures and shows the run in a dialog. BatchExport checks the folders and
 * plans the outputs on the caller's thread, then hands the plan to a worker jthread that runs
 * runBatch. Each picture's result is posted back as a queued call, so done_ and summary_ change
 * only on this object's thread, and runEnded emits the final summary. The dialog collects the
 * folders and format, starts the exporter, sends Cancel straight to it, refreshes a progress line
 * every half second and shows describeSummary's text when finished arrives.
 */
#include "app/batch_export.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "batch/batch_runner.h"
#include "batch/output_plan.h"

namespace halvex {

QString describeSummary(const BatchSummary& s) {
    // A plan error replaces the whole report; counts, skips and failures are not shown with it.
    if (!s.planError.isEmpty()) return QStringLiteral("Nothing exported: %1").arg(s.planError);
    QString text = s.cancelled ? QStringLiteral("Cancelled: %1 of %2 pictures exported.")
                               : QStringLiteral("%1 of %2 pictures exported.");
    // Example: written 3, total 5, not cancelled gives "3 of 5 pictures exported."
    text = text.arg(s.written).arg(s.total);
    if (!s.skipped.isEmpty())
        text += (s.skipped.size() == 1 ? QStringLiteral(" 1 other file skipped.")
                                       : QStringLiteral(" %1 other files skipped.").arg(s.skipped.size()));
    if (!s.failures.empty()) {
        text += QStringLiteral("\n%1 failed:").arg(s.failures.size());
        for (const BatchFailure& f : s.failures)
            text += QStringLiteral("\n%1: %2").arg(QFileInfo(f.file).fileName(), f.message);
    }
    return text;
}

BatchExport::BatchExport(int threads, QObject* parent) : QObject(parent), threads_(threads) {}

BatchExport::~BatchExport() {
    cancel();
    // runner_ joins here; what it posted to this object is dropped with it.
}

// Only sets the atomic flag that the worker reads through options.cancel, so it can be called from
// the window's thread while the run goes on.
void BatchExport::cancel() { cancelled_ = true; }

bool BatchExport::start(const QString& inputFolder, const QString& outputFolder, ProcessingJob job,
                        const QString& format, int quality) {
    // A second start while one runs returns false and emits nothing.
    if (running_) return false;
    std::vector<OutputJob> pictures;
    BatchSummary summary;
    try {
        // Folder problems are thrown as OutputPlanError so the one catch below reports them like
        // the planner's own refusals.
        if (!QFileInfo(inputFolder).isDir()) throw OutputPlanError(inputFolder.toStdString() + ": not a folder");
        if (!QDir().mkpath(outputFolder))
            throw OutputPlanError(outputFolder.toStdString() + ": the folder cannot be made");
        std::vector<std::string> skipped;
        pictures = planOutputs({inputFolder.toStdString()}, outputFolder.toStdString(),
                               PlanOptions{format.toStdString(), false, false, {}}, &skipped);
        for (const std::string& s : skipped) summary.skipped << QString::fromStdString(s);
    } catch (const std::exception& e) {
        // A fresh summary with total 0; finished is emitted before start returns.
        BatchSummary refused;
        refused.planError = QString::fromStdString(e.what());
        emit finished(refused);
        return false;
    }
    summary.total = static_cast<int>(pictures.size());
    // Reset before the thread starts, because the queued pictureDone and runEnded calls build on
    // these members.
    summary_ = summary;
    done_ = 0;
    cancelled_ = false;
    running_ = true;
    // Lets the dialog set the bar's range before the first picture finishes.
    emit progress(0, summary.total);
    // running_ was false, so the last run's runEnded has already arrived and this join only waits
    // for that thread to exit.
    if (runner_.joinable()) runner_.join();  // the last run has ended: only its thread is left
    // Everything the run reports is handed to the window's thread.
    runner_ = std::jthread([this, pictures = std::move(pictures), job = std::move(job), quality] {
        BatchEvents events;
        // Called on the runner's threads; the queued call runs pictureDone on this object's thread
        // instead.
        events.wrote = [this](const OutputJob&) {
            QMetaObject::invokeMethod(this, [this] { pictureDone({}); }, Qt::QueuedConnection);
        };
        events.failed = [this](const OutputJob& picture, const std::string& message) {
            // Built here and copied into the queued lambda, so nothing on the worker's stack is
            // used after it returns.
            BatchFailure failure{QString::fromStdString(picture.input), QString::fromStdString(message)};
            QMetaObject::invokeMethod(this, [this, failure] { pictureDone(failure); }, Qt::QueuedConnection);
        };
        BatchOptions options;
        options.threads = threads_;
        options.cancel = &cancelled_;
        QString error;
        try {
            runBatch(pictures, job, BatchOutput{quality, 1, {}}, options, events);
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        // Posted once runBatch has returned or thrown; runEnded clears running_, which lets the
        // next start proceed.
        QMetaObject::invokeMethod(this, [this, error] { runEnded(error); }, Qt::QueuedConnection);
    });
    return true;
}

void BatchExport::pictureDone(const std::optional<BatchFailure>& failure) {
    // Counts failed pictures as well as written ones, so done_ can reach total even when some
    // fail.
    ++done_;
    if (failure)
        summary_.failures.push_back(*failure);
    else
        ++summary_.written;
    emit progress(done_, summary_.total);
}

void BatchExport::runEnded(const QString& error) {
    running_ = false;
    BatchSummary summary = summary_;
    // A cancel that comes after every planned picture has reported is not shown as cancelled; with
    // total 5 and done 5 the flag stays false.
    summary.cancelled = cancelled_ && done_ < summary.total;
    if (!error.isEmpty()) summary.failures.push_back({QString(), error});
    // Pictures finish in thread order, so failures are sorted by path; the empty-file run error
    // sorts first.
    std::sort(summary.failures.begin(), summary.failures.end(),
              [](const BatchFailure& a, const BatchFailure& b) { return a.file < b.file; });
    emit finished(summary);
}

// --- dialog -------------------------------------------------------------------

namespace {

// value is kept as the item's data and passed as the export format; label is the text shown.
constexpr struct {
    const char* value;
    const char* label;
} kFormats[] = {{"png", "PNG"}, {"jpg", "JPEG"}, {"webp", "WebP"}, {"tiff", "TIFF"}};

QString clockText(qint64 ms) {
    const qint64 s = ms / 1000;
    // Example: 75300 ms gives 75 s, shown as "1:15"; 9000 ms gives "0:09".
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

BatchExportDialog::BatchExportDialog(QWidget* host, std::function<ProcessingJob()> currentJob)
    : ModalDialog(QStringLiteral("modal-batch-export"), QStringLiteral("Export Folder"), Size::Normal, host),
      currentJob_(std::move(currentJob)) {
    QVBoxLayout* body = bodyLayout();
    auto* hint = new QLabel(QStringLiteral("Applies the current settings and effects to every picture of a folder."));
    hint->setWordWrap(true);
    body->addWidget(hint);

    // field is a reference to the member pointer, so each call fills input_ or output_.
    const auto folderRow = [&](const QString& label, const char* id, const char* browseId, QLineEdit*& field) {
        auto* title = new QLabel(label);
        field = new QLineEdit;
        field->setObjectName(QLatin1String(id));
        field->setAccessibleName(label);
        title->setBuddy(field);
        auto* browse = new QPushButton(QStringLiteral("Browse\u2026"));
        browse->setObjectName(QLatin1String(browseId));
        browse->setProperty("kind", "secondary");
        browse->setAccessibleName(label + QStringLiteral(" browse"));
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(field, 1);
        row->addWidget(browse);
        body->addWidget(title);
        body->addLayout(row);
        QLineEdit* target = field;
        // The browse handler opens the folder chooser for this row's field, titled with the row's
        // label.
        connect(browse, &QPushButton::clicked, this, [this, target, label] { chooseFolder(target, label); });
    };
    folderRow(QStringLiteral("Pictures from"), "batch-input", "batch-input-browse", input_);
    folderRow(QStringLiteral("Save into"), "batch-output", "batch-output-browse", output_);

    auto* formatLabel = new QLabel(QStringLiteral("Format"));
    format_ = new QComboBox;
    format_->setObjectName(QStringLiteral("batch-format"));
    format_->setAccessibleName(QStringLiteral("Format"));
    for (const auto& f : kFormats) format_->addItem(QLatin1String(f.label), QLatin1String(f.value));
    formatLabel->setBuddy(format_);
    body->addWidget(formatLabel);
    body->addWidget(format_);

    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("batch-progress"));
    progress_->setAccessibleName(QStringLiteral("Export progress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("batch-status"));
    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("batch-summary"));
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(progress_);
    body->addWidget(status_);
    body->addWidget(summary_);
    // Hidden until the first run; setRunning then shows them and keeps them shown after the run
    // ends.
    progress_->hide();
    status_->hide();
    summary_->hide();

    cancel_ = addFooterButton(QStringLiteral("batch-cancel"), QStringLiteral("Cancel"), QStringLiteral("secondary"));
    start_ = addFooterButton(QStringLiteral("batch-start"), QStringLiteral("Start"), QStringLiteral("primary"));
    cancel_->setEnabled(false);
    connect(start_, &QPushButton::clicked, this, &BatchExportDialog::startExport);
    connect(cancel_, &QPushButton::clicked, &exporter_, &BatchExport::cancel);

    tick_.setInterval(500);
    const auto showStatus = [this](int done, int total) {
        // A maximum of at least 1 keeps an empty folder (total 0) from turning the bar into a busy
        // indicator.
        progress_->setRange(0, std::max(1, total));
        progress_->setValue(done);
        status_->setText(QStringLiteral("%1 of %2 \u00B7 %3").arg(done).arg(total).arg(clockText(clock_.elapsed())));
    };
    // Reuses the bar's own value and maximum, so a tick only refreshes the elapsed time.
    connect(&tick_, &QTimer::timeout, this, [this, showStatus] { showStatus(progress_->value(), progress_->maximum()); });
    connect(&exporter_, &BatchExport::progress, this, showStatus);
    // Also reached during start when the plan is refused, since finished is emitted synchronously
    // then.
    connect(&exporter_, &BatchExport::finished, this, [this](const BatchSummary& summary) {
        setRunning(false);
        summary_->setText(describeSummary(summary));
        summary_->show();
        refitBox();
        emit batchFinished(summary);
    });
}

void BatchExportDialog::chooseFolder(QLineEdit* field, const QString& title) {
    const QString folder = QFileDialog::getExistingDirectory(this, title, field->text());
    // A cancelled chooser returns an empty string, which leaves the field unchanged.
    if (!folder.isEmpty()) field->setText(folder);
}

void BatchExportDialog::startExport() {
    if (exporter_.isRunning()) return;
    summary_->hide();
    // Started before the check so the elapsed time counts from the press.
    clock_.start();
    const QString in = QDir::fromNativeSeparators(input_->text().trimmed());
    const QString out = QDir::fromNativeSeparators(output_->text().trimmed());
    if (in.isEmpty() || out.isEmpty()) {
        summary_->setText(QStringLiteral("Choose the folder of pictures and the folder to save into."));
        summary_->show();
        refitBox();
        return;
    }
    // Must come before start: a refused start emits finished inside start, and its handler's
    // setRunning(false) has to win over this call.
    setRunning(true);
    // The job is taken at the press, so later changes in the window do not affect this run;
    // quality is left at start's default of 92.
    exporter_.start(in, out, currentJob_(), format_->currentData().toString());
}

void BatchExportDialog::setRunning(bool running) {
    start_->setEnabled(!running);
    cancel_->setEnabled(running);
    input_->setEnabled(!running);
    output_->setEnabled(!running);
    format_->setEnabled(!running);
    // Once shown, the bar and status stay visible after the run so the last count remains
    // readable.
    progress_->setVisible(running || progress_->isVisible());
    status_->setVisible(running || status_->isVisible());
    if (running) tick_.start();
    else tick_.stop();
    refitBox();
}

}  // namespace halvex
