/*
 * Builds the Render Video dialog: a frame-rate box, a quality slider with its value label, a
 * file-name field, a note, a progress area that starts hidden, and a Render footer button. Render
 * and Cancel clicks only emit renderRequested and cancelRequested, so whoever listens starts or
 * stops the render. The summary is rebuilt from the stored duration when setVideo runs or the rate
 * changes. While a render runs, outside code drives startProgress, setProgress and endProgress in
 * that order.
 */
#include "app/video/render_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/progress_track.h"
#include "engine/numeric.h"
#include "video/video_timing.h"

namespace halvex {
namespace {

// Both the field's starting text and the name fileName returns when the field is left empty.
const QString kDefaultFileName = QStringLiteral("halvex-video");

// Creates a label tagged with the "field-label" role property and owned by `parent`.
QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setProperty("role", QStringLiteral("field-label"));
    return l;
}

}  // namespace

RenderDialog::RenderDialog(QWidget* host)
    : ModalDialog(QStringLiteral("modal-video-render"), QStringLiteral("Render Video"), Size::Normal, host) {
    QWidget* body = this;
    summaryText = new QLabel(body);
    summaryText->setObjectName(QStringLiteral("render-summary"));
    summaryText->setWordWrap(true);
    bodyLayout()->addWidget(summaryText);
    bodyLayout()->addWidget(fieldLabel(QStringLiteral("Frame Rate"), body));
    fpsBox = new QComboBox(body);
    fpsBox->setObjectName(QStringLiteral("render-fps"));
    // Each item keeps its rate as item data, which fps() reads back; the default is then selected
    // by looking up that data.
    for (int fps : kRenderFpsChoices) fpsBox->addItem(QStringLiteral("%1 fps").arg(fps), fps);
    fpsBox->setCurrentIndex(fpsBox->findData(kDefaultRenderFps));
    bodyLayout()->addWidget(fpsBox);

    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(fieldLabel(QStringLiteral("Quality (Mbps)"), body), 1);
    qualityValue = new QLabel(QString::number(kDefaultRenderQuality), body);
    qualityValue->setObjectName(QStringLiteral("val-render-quality"));
    qualityRow->addWidget(qualityValue);
    bodyLayout()->addLayout(qualityRow);
    qualitySlider = new QSlider(Qt::Horizontal, body);
    qualitySlider->setObjectName(QStringLiteral("render-quality"));
    qualitySlider->setRange(kMinRenderQuality, kMaxRenderQuality);
    qualitySlider->setValue(kDefaultRenderQuality);
    // Keeps the number beside the slider in step with the slider's value.
    connect(qualitySlider, &QSlider::valueChanged, this, [this](int v) { qualityValue->setText(QString::number(v)); });
    bodyLayout()->addWidget(qualitySlider);

    bodyLayout()->addWidget(fieldLabel(QStringLiteral("Filename"), body));
    fileNameEdit = new QLineEdit(kDefaultFileName, body);
    fileNameEdit->setObjectName(QStringLiteral("render-filename"));
    bodyLayout()->addWidget(fileNameEdit);
    noteText = new QLabel(QStringLiteral("Effects are left out: each frame is dithered with the panel's settings."), body);
    noteText->setObjectName(QStringLiteral("render-note"));
    noteText->setProperty("kind", QStringLiteral("hint"));
    noteText->setWordWrap(true);
    bodyLayout()->addWidget(noteText);

    progressArea = new QWidget(body);
    progressArea->setObjectName(QStringLiteral("render-progress-area"));
    auto* progressColumn = new QVBoxLayout(progressArea);
    progressColumn->setContentsMargins(0, 8, 0, 0);
    progressBar = new ProgressTrack(progressArea);
    progressBar->setObjectName(QStringLiteral("render-progress-bar"));
    progressText = new QLabel(QStringLiteral("0%"), progressArea);
    progressText->setObjectName(QStringLiteral("render-progress-text"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"), progressArea);
    cancelButton->setObjectName(QStringLiteral("btn-render-cancel"));
    progressColumn->addWidget(progressBar);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressText, 1);
    progressRow->addWidget(cancelButton);
    progressColumn->addLayout(progressRow);
    // Stays hidden until startProgress, so an idle dialog shows only the settings.
    progressArea->hide();
    bodyLayout()->addWidget(progressArea);
    connect(cancelButton, &QPushButton::clicked, this, &RenderDialog::cancelRequested);

    connect(fpsBox, &QComboBox::currentIndexChanged, this, &RenderDialog::updateSummary);
    // The first summary uses a duration of 0 until setVideo supplies the real one.
    updateSummary();

    renderButton = addFooterButton(QStringLiteral("btn-do-render"), QStringLiteral("Render"), QStringLiteral("primary"));
    connect(renderButton, &QPushButton::clicked, this, &RenderDialog::renderRequested);
}

int RenderDialog::fps() const { return fpsBox->currentData().toInt(); }
int RenderDialog::quality() const { return qualitySlider->value(); }

QString RenderDialog::fileName() const {
    const QString name = fileNameEdit->text();
    // Only a wholly empty field falls back to the default; text made of spaces is returned as
    // typed.
    return name.isEmpty() ? kDefaultFileName : name;
}

void RenderDialog::setVideo(double duration) {
    duration_ = duration;
    updateSummary();
}

QString RenderDialog::summary() const { return summaryText->text(); }

void RenderDialog::updateSummary() {
    const int frames = videoFrameCount(duration_, fps());
    // The length comes from the whole frames, not from the duration itself; for example, 240
    // frames at 24 fps gives 10 seconds, which clockText formats.
    const double seconds = static_cast<double>(frames) / fps();
    summaryText->setText(QStringLiteral("A WebM video (VP9) of %1 frames, %2 at %3 fps.")
                             .arg(frames)
                             .arg(QString::fromStdString(clockText(seconds)))
                             .arg(fps()));
}

void RenderDialog::startProgress() {
    progressBar->reset(0);
    progressText->setText(QStringLiteral("0%"));
    progressArea->show();
    renderButton->setEnabled(false);
    // Disabling Render stops a second render from being asked for while one runs; refitBox lets
    // the box grow to show the progress area.
    refitBox();
}

void RenderDialog::setProgress(double fraction) {
    // The fraction becomes a whole percent with halves rounded up; for example, 0.125 gives 12.5
    // and then 13.
    const int p = static_cast<int>(roundHalfUp(fraction * 100));
    progressBar->setValue(p);
    progressText->setText(QStringLiteral("%1%").arg(p));
}

void RenderDialog::endProgress() {
    progressArea->hide();
    renderButton->setEnabled(true);
    // Resizes the box again now that the progress area is gone.
    refitBox();
}

}  // namespace halvex
