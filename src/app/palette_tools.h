// The palette section's own tools: how colours are compared ("Colour
// matching", linear light), a palette extracted from the picture, and palette
// files imported and exported (also by dropping a file on the window).
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/modal_dialog.h"
#include "engine/colour_spaces.h"
#include "engine/image.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace halvex {

class HalvexCanvas;
class HalvexPalettes;
class HalvexUI;
class MainWindow;
class PaletteSwatches;

// The controls, below the palette swatches. HalvexUI binds the matching
// controls to its settings record; PaletteToolsController the buttons.
class PaletteTools : public QWidget {
    Q_OBJECT
public:
    explicit PaletteTools(QWidget* parent = nullptr);

    QComboBox* match;            // "palette-match": sRGB distance, OkLab, CIEDE2000
    QCheckBox* linear;           // "toggle-linear"
    QPushButton* extract;        // "btn-palette-extract"
    QPushButton* importPalette;  // "btn-palette-import"
    QPushButton* exportPalette;  // "btn-palette-export"
    QLabel* status;              // "palette-tools-status": the last import or export failure

    // Shows a matching choice; emits nothing.
    void setMatching(ColourMatch match, bool linear);
    ColourMatch currentMatch() const;

signals:
    // The user changed the colour matching or the linear light switch.
    void matchingChanged(ColourMatch match, bool linear);
};

// "Extract from picture": the number of colours, the extracted swatches and
// the name to save them under.
class PaletteExtractDialog : public ModalDialog {
    Q_OBJECT
public:
    static constexpr int kDefaultColours = 16;

    explicit PaletteExtractDialog(QWidget* host);

    // The picture to extract from; extracts at once with the current count.
    void setSource(std::shared_ptr<const Image> source);

    QSpinBox* countField() const { return count_; }
    QLineEdit* nameField() const { return name_; }
    QPushButton* saveButton() const { return save_; }
    PaletteSwatches* swatches() const { return swatches_; }
    QLabel* statusLabel() const { return status_; }
    const Palette& colors() const;

signals:
    // "Save" with a non-empty trimmed name and colours to save.
    void saveRequested(const QString& name, const Palette& colors);

private:
    void extractNow();
    void requestSave();

    std::shared_ptr<const Image> source_;
    QSpinBox* count_;
    PaletteSwatches* swatches_;
    QLineEdit* name_;
    QLabel* status_;
    QPushButton* save_;
};

// The tools' behaviour: extraction from the canvas's source, import and
// export of palette files, palette files dropped on the canvas. Saved and
// imported palettes go to the catalog's `custom` category and are selected.
// A child of the window.
class PaletteToolsController : public QObject {
    Q_OBJECT
public:
    // Asks for a file to open (save false) or to save under (save true,
    // `suggested` is the proposed name); an empty string for none.
    using FileChooser = std::function<QString(bool save, const QString& suggested)>;

    PaletteToolsController(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui, HalvexPalettes& palettes);

    // Stores the palette file as a custom palette named after it (its own
    // name, else the file name) and selects it. On a bad file nothing is
    // stored, the reason (with the line) is shown and logged; returns false.
    bool importFile(const QString& path);
    // Writes the panel's current palette in the format of the extension.
    bool exportFile(const QString& path);
    // Stores colours under a name as a custom palette and selects it.
    void saveCustom(const QString& name, const Palette& colors);

    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    PaletteExtractDialog* extractDialog() const { return dialog_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStatus(const QString& text);

    MainWindow& window_;
    HalvexCanvas& canvas_;
    HalvexUI& ui_;
    HalvexPalettes& palettes_;
    PaletteTools& tools_;
    PaletteExtractDialog* dialog_;
    FileChooser chooseFile_;
};

}  // namespace halvex
