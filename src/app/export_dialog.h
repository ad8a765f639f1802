// "Export Image": format, quality, scale and file name of an export, with the
// SVG cell note. Keeps its values for the whole run; the controller opens it
// (refreshed) and carries out "Download".
#pragma once

#include <functional>
#include <memory>

#include "app/modal_dialog.h"
#include "export/raster.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halvex {

struct Image;
class SliderRow;

class ExportDialog : public ModalDialog {
    Q_OBJECT
public:
    // The picture an export would take (the preview's final buffer), or null.
    using ImageSource = std::function<std::shared_ptr<const Image>()>;

    ExportDialog(QWidget* host, ImageSource image);

    // Shows or hides the quality and scale rows for the chosen format and,
    // for svg with a picture, writes the cell note for the current picture.
    void refresh();

    // The values "Download" hands over: format, the slider's quality, the
    // scale drop-down's factor and the field's text (possibly empty).
    ExportOptions options() const;

    QComboBox* formatBox() const { return format_; }
    QComboBox* scaleBox() const { return scale_; }
    SliderRow* qualityRow() const { return quality_; }
    QLineEdit* filenameField() const { return filename_; }
    QPushButton* downloadButton() const { return download_; }

signals:
    void downloadRequested();

private:
    ImageSource image_;
    QComboBox* format_;
    QWidget* note_;
    QLabel* noteText_;
    QWidget* qualityGroup_;
    SliderRow* quality_;
    QWidget* scaleGroup_;
    QComboBox* scale_;
    QLineEdit* filename_;
    QPushButton* download_;
};

}  // namespace halvex
