/*
 * Builds the export modal: format and scale drop-downs whose item data carry the values handed on,
 * a quality slider, a file name field and an SVG note. refresh runs on every format change. It
 * hides the rows that format does not use and, for SVG, fills the note from the current picture
 * through the image callback. options reads the controls back, and downloadRequested leaves the
 * export itself to whoever listens.
 */
#include "app/export_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <span>

#include "app/slider_row.h"
#include "engine/image.h"
#include "export/halvex_export.h"

namespace halvex {
namespace {

// value is stored as the drop-down's item data and comes back through options(); label is the text
// the user sees.
struct Entry {
    const char* value;
    const char* label;
};
constexpr Entry kFormats[] = {{"png", "PNG"}, {"jpg", "JPEG"}, {"webp", "WebP"}, {"tiff", "TIFF"}, {"svg", "SVG (Vector)"}};
// options() parses these values with toInt, e.g. "4" gives scale 4.
constexpr Entry kScales[] = {{"1", "1x (Original)"}, {"2", "2x"}, {"4", "4x"}};

// Created without a parent; adding it to a layout reparents it.
QComboBox* dropDown(const char* id, std::span<const Entry> entries) {
    auto* box = new QComboBox;
    box->setObjectName(QLatin1String(id));
    box->setCursor(Qt::PointingHandCursor);
    for (const Entry& e : entries) box->addItem(QString::fromUtf8(e.label), QLatin1String(e.value));
    return box;
}

// A label above a control, as one row that can be hidden whole.
QWidget* labelled(const QString& label, QWidget* control, const char* id = nullptr) {
    auto* row = new QWidget;
    if (id) row->setObjectName(QLatin1String(id));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new QLabel(label, row));
    column->addWidget(control);
    return row;
}

}  // namespace

ExportDialog::ExportDialog(QWidget* host, ImageSource image)
    : ModalDialog(QStringLiteral("modal-export"), QStringLiteral("Export Image"), Size::Normal, host),
      image_(std::move(image)) {
    QVBoxLayout* body = bodyLayout();

    format_ = dropDown("export-format", kFormats);
    body->addWidget(labelled(QStringLiteral("Format"), format_));

    // The note stays hidden until refresh finds SVG selected and a picture with pixels.
    auto* note = new QFrame;
    note->setObjectName(QStringLiteral("export-svg-warning"));
    note->setProperty("kind", "note");
    auto* noteLayout = new QVBoxLayout(note);
    noteLayout->setContentsMargins(10, 8, 10, 8);
    noteText_ = new QLabel(note);
    noteText_->setObjectName(QStringLiteral("export-svg-warning-text"));
    noteText_->setWordWrap(true);
    noteLayout->addWidget(noteText_);
    note_ = note;
    note_->hide();
    body->addWidget(note_);

    quality_ = new SliderRow(QStringLiteral("export-quality"), QStringLiteral("val-export-quality"),
                             QStringLiteral("Quality"), 1, 100, 1, kDefaultExportQuality);
    // The slider row itself is the group that refresh hides, while scale's drop-down is wrapped in
    // a labelled row.
    qualityGroup_ = quality_;
    qualityGroup_->setObjectName(QStringLiteral("export-quality-group"));
    body->addWidget(qualityGroup_);

    scale_ = dropDown("export-scale", kScales);
    scaleGroup_ = labelled(QStringLiteral("Scale"), scale_, "export-scale-group");
    body->addWidget(scaleGroup_);

    filename_ = new QLineEdit(QString::fromUtf8(kDefaultExportName));
    filename_->setObjectName(QStringLiteral("export-filename"));
    filename_->setPlaceholderText(QStringLiteral("filename"));
    body->addWidget(labelled(QStringLiteral("Filename"), filename_));
    body->addStretch(1);

    download_ = addFooterButton(QStringLiteral("btn-do-export"), QStringLiteral("Download"), QStringLiteral("primary"));
    connect(download_, &QPushButton::clicked, this, &ExportDialog::downloadRequested);
    connect(format_, &QComboBox::currentIndexChanged, this, &ExportDialog::refresh);
    // Runs once here so the rows match the initial format, which is the first entry, png.
    refresh();
}

void ExportDialog::refresh() {
    const QString format = format_->currentData().toString();
    const bool svg = format == QLatin1String("svg");
    // Lossless formats have no quality.
    qualityGroup_->setVisible(!svg && format != QLatin1String("png") && format != QLatin1String("tiff"));
    scaleGroup_->setVisible(!svg);
    // The image callback is called only for SVG and only when it is set. A null picture, or one
    // with zero pixels, hides the note.
    const std::shared_ptr<const Image> picture = svg && image_ ? image_() : nullptr;
    if (picture && picture->pixelCount() > 0) {
        noteText_->setText(QString::fromStdString(localizedSvgNote(HalvexExport::getSVGInfo(*picture))));
        note_->show();
    } else {
        note_->hide();
    }
    if (isVisible()) refitBox();
}

ExportOptions ExportDialog::options() const {
    ExportOptions o;
    o.format = format_->currentData().toString().toStdString();
    // The slider's double value is truncated to an int within its 1..100 range.
    o.quality = static_cast<int>(quality_->value());
    o.scale = scale_->currentData().toString().toInt();
    o.filename = filename_->text().toStdString();
    return o;
}

}  // namespace halvex
