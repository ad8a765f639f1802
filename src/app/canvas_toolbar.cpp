/*
 * Builds the fixed-height strip above the canvas: four 28-pixel zoom buttons bound to the window's
 * actions, a monospace zoom readout placed between zoom-in and zoom-out, a thin separator, and an
 * image-info label that takes the remaining width. The constructor starts zoomLevel at "100%" and
 * leaves imageInfo empty.
 */
#include "app/canvas_toolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/window_actions.h"

namespace halvex {
namespace {
constexpr int kToolbarHeight = 36;

QPushButton* iconButton(QWidget* parent, const char* id, QAction* action) {
    // The buttons come from WindowActions::makeButton with the "icon" kind, then get a fixed
    // square size here.
    QPushButton* b = WindowActions::makeButton(action, id, "icon", parent);
    b->setFixedSize(28, 28);
    return b;
}

// Works on a copy of the label's font, so only its family, hint and 11-pixel size change.
QFont monospace(QFont f) {
    f.setFamily(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(11);
    return f;
}
}  // namespace

CanvasToolbar::CanvasToolbar(const WindowActions& actions, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("canvas-toolbar"));
    // Needed so a style sheet can paint the background of this plain QWidget subclass.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kToolbarHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 1, 12, 0);
    row->setSpacing(6);

    zoomIn = iconButton(this, "btn-zoom-in", actions.zoomIn);
    zoomOut = iconButton(this, "btn-zoom-out", actions.zoomOut);
    zoomReset = iconButton(this, "btn-zoom-reset", actions.zoomReset);
    zoomFit = iconButton(this, "btn-zoom-fit", actions.zoomFit);

    zoomLevel = new QLabel(QStringLiteral("100%"), this);
    zoomLevel->setObjectName(QStringLiteral("zoom-level"));
    zoomLevel->setFont(monospace(zoomLevel->font()));
    // Keeps the readout at least 40 pixels wide as its text changes.
    zoomLevel->setMinimumWidth(40);
    zoomLevel->setAlignment(Qt::AlignCenter);

    auto* separator = new QWidget(this);
    separator->setObjectName(QStringLiteral("toolbar-separator"));
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setFixedSize(1, 16);

    imageInfo = new QLabel(this);
    imageInfo->setObjectName(QStringLiteral("image-info"));
    imageInfo->setFont(monospace(imageInfo->font()));

    row->addWidget(zoomIn);
    row->addWidget(zoomLevel);
    row->addWidget(zoomOut);
    row->addWidget(zoomReset);
    row->addWidget(zoomFit);
    row->addWidget(separator);
    // Stretch 1 gives the info label all the leftover width, pushing nothing after it.
    row->addWidget(imageInfo, 1);
}

}  // namespace halvex
