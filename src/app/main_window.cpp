/*
 * Builds the window's widget tree once in the constructor and keeps pointers to the pieces so
 * other modules can wire behaviour onto them. A vertical column holds the header above a
 * stretching row. In that row the canvas area takes all spare width, and the effects panel, resize
 * handle and side panel follow to its right at their own widths. The canvas container stacks the
 * view with three overlays, all placed in the same grid cell of a layout on the view.
 */
#include "app/main_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/canvas_toolbar.h"
#include "app/canvas_view.h"
#include "app/drop_zone.h"
#include "app/effects_panel.h"
#include "app/header_bar.h"
#include "app/notice_bar.h"
#include "app/processing_indicator.h"
#include "app/resize_handle.h"
#include "app/side_panel.h"
#include "app/window_actions.h"

namespace halvex {
namespace {
constexpr int kIndicatorInset = 12;  // from the container's top and right edges
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Halvex"));
    resize(kStartWidth, kStartHeight);
    setMinimumSize(kMinWidth, kMinHeight);
    // Created first: the header and the toolbar are built from these actions and need them to
    // exist when they are constructed.
    actions_ = new WindowActions(this);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new HeaderBar(*actions_, central);
    column->addWidget(header_);

    auto* mainRow = new QHBoxLayout;
    mainRow->setSpacing(0);
    column->addLayout(mainRow, 1);

    // Canvas area: the container (preview with its overlays) above the toolbar.
    auto* canvasArea = new QWidget(central);
    canvasArea->setObjectName(QStringLiteral("canvas-area"));
    canvasArea->setAttribute(Qt::WA_StyledBackground);
    auto* areaColumn = new QVBoxLayout(canvasArea);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    areaColumn->setSpacing(0);
    canvasContainer_ = new QWidget(canvasArea);
    canvasContainer_->setObjectName(QStringLiteral("canvas-container"));
    canvasContainer_->setAcceptDrops(true);
    auto* containerLayout = new QVBoxLayout(canvasContainer_);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    view_ = new CanvasView(canvasContainer_);
    containerLayout->addWidget(view_);

    // The overlays are children of the view, so wheel input over them still zooms.
    auto* overlay = new QGridLayout(view_);
    overlay->setContentsMargins(0, 0, 0, 0);
    dropZone_ = new DropZone(view_);
    // The drop zone and the two layouts below all go into cell (0, 0), so they lie on top of one
    // another across the whole view.
    overlay->addWidget(dropZone_, 0, 0);
    auto* indicatorCorner = new QVBoxLayout;
    // The 12-pixel top and right margins plus the trailing stretch pin the indicator to the view's
    // top-right corner.
    indicatorCorner->setContentsMargins(0, kIndicatorInset, kIndicatorInset, 0);
    indicator_ = new ProcessingIndicator(view_);
    indicatorCorner->addWidget(indicator_, 0, Qt::AlignTop | Qt::AlignRight);
    indicatorCorner->addStretch(1);
    overlay->addLayout(indicatorCorner, 0, 0);
    auto* noticeFoot = new QVBoxLayout;
    noticeFoot->setContentsMargins(kIndicatorInset, 0, kIndicatorInset, kIndicatorInset);
    // The leading stretch pushes the notice bar down to 12 pixels above the bottom edge, centred
    // across the view.
    noticeFoot->addStretch(1);
    notices_ = new NoticeBar(view_);
    noticeFoot->addWidget(notices_, 0, Qt::AlignHCenter);
    overlay->addLayout(noticeFoot, 0, 0);

    areaColumn->addWidget(canvasContainer_, 1);
    toolbar_ = new CanvasToolbar(*actions_, canvasArea);
    areaColumn->addWidget(toolbar_);
    mainRow->addWidget(canvasArea, 1);

    effectsPanel_ = new EffectsPanel(central);
    mainRow->addWidget(effectsPanel_);
    resizeHandle_ = new ResizeHandle(central);
    mainRow->addWidget(resizeHandle_);
    sidePanel_ = new SidePanel(central);
    mainRow->addWidget(sidePanel_);
}

}  // namespace halvex
