// The palette tools: matching controls, extraction dialog, palette files.
#include "app/palette_tools.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/drop_zone.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/main_window.h"
#include "app/palette_swatches.h"
#include "app/side_panel.h"
#include "common/log.h"
#include "palettes/palette_extract.h"
#include "palettes/palette_files.h"
#include "palettes/palettes.h"

namespace halvex {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QPushButton* toolButton(QWidget* parent, const char* id, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(id));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel* errorLabel(QWidget* parent, const char* id) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(id));
    l->setWordWrap(true);
    // Style sheets colour it through "kind"; it stays hidden until text is set and shown.
    l->setProperty("kind", "error");
    l->hide();
    return l;
}

// Import accepts five extensions or any file, while export offers four formats.
constexpr const char* kOpenFilter = "Palettes (*.gpl *.txt *.pal *.hex *.ase);;All files (*)";
constexpr const char* kSaveFilter =
    "GIMP palette (*.gpl);;paint.NET palette (*.txt);;JASC palette (*.pal);;Hex list (*.hex)";

// An id of `custom` not yet taken: the name's id, else with -2, -3, ...
std::string freeCustomId(const HalvexPalettes& palettes, const std::string& name) {
    const std::string base = paletteIdFromName(name);
    std::string id = base;
    // Tries the base id, then base-2, base-3 and so on, until no custom palette has it. For
    // example, if base and base-2 are taken, it returns base-3.
    for (int n = 2; palettes.getPalette(kCustomCategory, id); ++n) id = base + "-" + std::to_string(n);
    return id;
}

}  // namespace

// --- PaletteTools ------------------------------------------------------------

PaletteTools::PaletteTools(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("palette-tools"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* matchRow = new QVBoxLayout;
    matchRow->setSpacing(4);
    matchRow->addWidget(new QLabel(QStringLiteral("Colour matching"), this));
    match = new QComboBox(this);
    match->setObjectName(QStringLiteral("palette-match"));
    // Each item's data is the name from colourMatchName; setMatching looks items up by it with
    // findData, and currentMatch parses it back.
    match->addItem(QStringLiteral("sRGB distance"), QString::fromLatin1(colourMatchName(ColourMatch::Srgb).data()));
    match->addItem(QStringLiteral("OkLab"), QString::fromLatin1(colourMatchName(ColourMatch::Oklab).data()));
    match->addItem(QStringLiteral("CIEDE2000"), QString::fromLatin1(colourMatchName(ColourMatch::Ciede2000).data()));
    match->setToolTip(QStringLiteral("How each colour is compared with the palette's colours"));
    matchRow->addWidget(match);
    column->addLayout(matchRow);

    linear = new QCheckBox(QStringLiteral("Linear light"), this);
    linear->setObjectName(QStringLiteral("toggle-linear"));
    linear->setCursor(Qt::PointingHandCursor);
    linear->setToolTip(QStringLiteral("Match and diffuse in linear light, so dithered areas keep the brightness "
                                      "of the picture"));
    column->addWidget(linear);

    extract = toolButton(this, "btn-palette-extract", QStringLiteral("Extract from picture"));
    column->addWidget(extract);
    auto* files = new QHBoxLayout;
    files->setSpacing(6);
    importPalette = toolButton(this, "btn-palette-import", QStringLiteral("Import palette…"));
    exportPalette = toolButton(this, "btn-palette-export", QStringLiteral("Export palette…"));
    files->addWidget(importPalette);
    files->addWidget(exportPalette);
    column->addLayout(files);
    status = errorLabel(this, "palette-tools-status");
    column->addWidget(status);

    // Both handlers emit the combo and the checkbox together, so a receiver always gets the full
    // matching choice.
    connect(match, &QComboBox::currentIndexChanged, this, [this] { emit matchingChanged(currentMatch(), linear->isChecked()); });
    connect(linear, &QCheckBox::toggled, this, [this](bool on) { emit matchingChanged(currentMatch(), on); });
}

void PaletteTools::setMatching(ColourMatch m, bool on) {
    // The blockers keep currentIndexChanged and toggled from firing while the code sets the
    // values, so setMatching emits no matchingChanged. They are released at the end of the scope.
    const QSignalBlocker blockMatch(match);
    const QSignalBlocker blockLinear(linear);
    // findData gives −1 for an unknown name, which leaves the combo with no item selected.
    match->setCurrentIndex(match->findData(QString::fromLatin1(colourMatchName(m).data())));
    linear->setChecked(on);
}

ColourMatch PaletteTools::currentMatch() const {
    // An unparsable value, such as the empty data when nothing is selected, falls back to sRGB.
    return parseColourMatch(match->currentData().toString().toStdString()).value_or(ColourMatch::Srgb);
}

// --- PaletteExtractDialog ----------------------------------------------------

PaletteExtractDialog::PaletteExtractDialog(QWidget* host)
    : ModalDialog(QStringLiteral("modal-palette-extract"), QStringLiteral("Extract from picture"), Size::Normal, host) {
    bodyLayout()->setSpacing(6);
    bodyLayout()->addWidget(new QLabel(QStringLiteral("Colours")));
    // Created without a parent; adding it to the body layout reparents it into the dialog.
    count_ = new QSpinBox;
    count_->setObjectName(QStringLiteral("palette-extract-count"));
    count_->setRange(kMinExtractColours, kMaxExtractColours);
    count_->setValue(kDefaultColours);
    bodyLayout()->addWidget(count_);
    swatches_ = new PaletteSwatches;
    swatches_->setObjectName(QStringLiteral("palette-extract-swatches"));
    bodyLayout()->addWidget(swatches_);
    bodyLayout()->addWidget(new QLabel(QStringLiteral("Palette Name")));
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("palette-extract-name"));
    name_->setPlaceholderText(QStringLiteral("My Palette"));
    bodyLayout()->addWidget(name_);
    status_ = errorLabel(nullptr, "palette-extract-status");
    bodyLayout()->addWidget(status_);
    save_ = addFooterButton(QStringLiteral("btn-do-palette-extract"), QStringLiteral("Save"), QStringLiteral("primary"));
    // Each count change extracts again at once from the stored source, so the swatches always
    // match the spin box.
    connect(count_, &QSpinBox::valueChanged, this, [this] { extractNow(); });
    connect(save_, &QPushButton::clicked, this, [this] { requestSave(); });
    // Return in the name field does the same as Save.
    connect(name_, &QLineEdit::returnPressed, this, [this] { requestSave(); });
}

void PaletteExtractDialog::setSource(std::shared_ptr<const Image> source) {
    source_ = std::move(source);
    extractNow();
}

const Palette& PaletteExtractDialog::colors() const { return swatches_->colors(); }

void PaletteExtractDialog::extractNow() {
    status_->hide();
    // With a null source, the swatches are emptied and the message is shown. Empty colours also
    // make requestSave ignore Save.
    if (!source_) {
        swatches_->setColors({});
        status_->setText(QStringLiteral("Open a picture first"));
        status_->show();
        refitBox();
        return;
    }
    try {
        // extractPalette may throw. On failure the swatches are emptied and the error is shown in
        // the dialog and logged.
        swatches_->setColors(extractPalette(*source_, count_->value()));
    } catch (const std::exception& e) {
        swatches_->setColors({});
        status_->setText(QString::fromStdString(e.what()));
        status_->show();
        logLine(std::string("Palette extraction failed: ") + e.what());
    }
    // The swatch rows and the status line change the content height, so the box is fitted again.
    refitBox();
}

void PaletteExtractDialog::requestSave() {
    const QString name = name_->text().trimmed();
    // Ignores Save without emitting when the trimmed name is empty or there are no colours.
    if (name.isEmpty() || colors().empty()) return;
    emit saveRequested(name, colors());
}

// --- PaletteToolsController --------------------------------------------------

PaletteToolsController::PaletteToolsController(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui,
                                               HalvexPalettes& palettes)
    : QObject(&window),
      window_(window),
      canvas_(canvas),
      ui_(ui),
      palettes_(palettes),
      tools_(*window.sidePanel()->paletteTools),
      dialog_(new PaletteExtractDialog(window.modalHost())) {
    // Registered so HalvexUI can show and hide it by its object name.
    ui_.registerModal(dialog_);
    // The default chooser uses Qt's file dialogs; setFileChooser replaces it.
    chooseFile_ = [this](bool save, const QString& suggested) {
        return save ? QFileDialog::getSaveFileName(&window_, QStringLiteral("Export palette"), suggested,
                                                   QString::fromLatin1(kSaveFilter))
                    : QFileDialog::getOpenFileName(&window_, QStringLiteral("Import palette"), QString(),
                                                   QString::fromLatin1(kOpenFilter));
    };
    connect(tools_.extract, &QPushButton::clicked, this, [this] {
        // Takes the canvas's source each time the dialog opens, so the extraction always runs on
        // the picture loaded now.
        dialog_->setSource(canvas_.getSourceImageData());
        ui_.showModal(dialog_->objectName());
        dialog_->nameField()->setFocus();
    });
    connect(dialog_, &PaletteExtractDialog::saveRequested, this, [this](const QString& name, const Palette& colors) {
        saveCustom(name, colors);
        // After a save, the dialog closes and the name is cleared; the colour count is kept for
        // the next opening.
        ui_.hideModal(dialog_->objectName());
        dialog_->nameField()->clear();
    });
    connect(tools_.importPalette, &QPushButton::clicked, this, [this] {
        const QString path = chooseFile_(false, QString());
        if (!path.isEmpty()) importFile(path);
    });
    connect(tools_.exportPalette, &QPushButton::clicked, this, [this] {
        // Proposes the current palette's settings value with ".gpl" added.
        QString path = chooseFile_(true, qs(ui_.getSettings().palette) + QStringLiteral(".gpl"));
        if (path.isEmpty()) return;
        // A name with no extension gets ".gpl", so the writer has a format. For example, "mine"
        // becomes "mine.gpl".
        if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".gpl");
        exportFile(path);
    });
    // Before the window's own drop handling, which takes pictures and videos.
    qApp->installEventFilter(this);
}

void PaletteToolsController::showStatus(const QString& text) {
    tools_.status->setText(text);
    // Empty text hides the label, which clears an earlier failure.
    tools_.status->setVisible(!text.isEmpty());
}

void PaletteToolsController::saveCustom(const QString& name, const Palette& colors) {
    const std::string display = name.trimmed().toStdString();
    // A fresh id means an existing custom palette is never overwritten, though two may share a
    // display name.
    const std::string id = freeCustomId(palettes_, display);
    palettes_.addCustomPalette(id, display, colors);
    ui_.selectPalette(kCustomCategory, id);
}

bool PaletteToolsController::importFile(const QString& path) {
    try {
        const PaletteFile file = readPaletteFile(path.toStdString());
        // Uses the file's own name, else the file name without its last extension. For example,
        // "/x/retro.v2.gpl" gives "retro.v2".
        saveCustom(file.name.empty() ? QFileInfo(path).completeBaseName() : qs(file.name), file.colors);
        showStatus(QString());
        return true;
    } catch (const std::exception& e) {
        logLine(std::string("Palette import failed: ") + e.what());
        // The failure is logged and shown under the tools with the reader's message.
        showStatus(QStringLiteral("Not imported: ") + QString::fromStdString(e.what()));
        return false;
    }
}

bool PaletteToolsController::exportFile(const QString& path) {
    try {
        const PresetSettings s = ui_.getSettings();
        const PaletteEntry* entry = palettes_.getPalette(s.paletteCategory, s.palette);
        // Uses the catalog entry's display name when the selected palette is found, else the
        // settings value itself.
        const std::string name = entry ? entry->name : s.palette;
        // The colours written are the ones in the current processing parameters, not a fresh read
        // from the catalog.
        writePaletteFile(path.toStdString(), {name, ui_.getProcessingParams().palette});
        showStatus(QString());
        return true;
    } catch (const std::exception& e) {
        logLine(std::string("Palette export failed: ") + e.what());
        showStatus(QStringLiteral("Not exported: ") + QString::fromStdString(e.what()));
        return false;
    }
}

bool PaletteToolsController::eventFilter(QObject* watched, QEvent* event) {
    // Only drops on the canvas container are examined; every other event passes on unchanged.
    if (event->type() != QEvent::Drop || watched != window_.canvasContainer()) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QList<QUrl> urls = drop->mimeData()->urls();
    // Only the first URL counts. A non-local URL, or a file whose extension is not a palette
    // format, is left to the window, so pictures and videos still open there.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return false;
    const QString path = urls.first().toLocalFile();
    if (!paletteFormatFromPath(path.toStdString())) return false;
    drop->acceptProposedAction();
    // Clears the drop highlight. The drop zone is hidden only when a picture is loaded, so an
    // empty canvas keeps its prompt.
    window_.dropZone()->setHighlighted(false);
    if (canvas_.hasImage()) window_.dropZone()->setVisible(false);
    importFile(path);
    // Returning true consumes the drop, so the window does not also try to open the palette as a
    // picture.
    return true;
}

}  // namespace halvex
