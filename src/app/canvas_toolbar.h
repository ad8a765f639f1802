// The strip under the preview: zoom buttons (made from the window's zoom
// actions), the zoom readout and the image information.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace halvex {

class WindowActions;

class CanvasToolbar : public QWidget {
    Q_OBJECT
public:
    explicit CanvasToolbar(const WindowActions& actions, QWidget* parent = nullptr);

    QPushButton* zoomIn;
    QPushButton* zoomOut;
    QPushButton* zoomReset;
    QPushButton* zoomFit;
    QLabel* zoomLevel;
    QLabel* imageInfo;
};

}  // namespace halvex
