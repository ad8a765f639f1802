// The host window "Halvex": the header above a row of the canvas area (preview,
// overlays, toolbar), the effects panel, the resize handle and the control
// panel. Assembles the areas only; the modules bind their behaviour.
#pragma once

#include <QMainWindow>

namespace halvex {

class CanvasToolbar;
class CanvasView;
class DropZone;
class EffectsPanel;
class HeaderBar;
class NoticeBar;
class ProcessingIndicator;
class ResizeHandle;
class SidePanel;
class WindowActions;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kStartWidth = 1200;
    static constexpr int kStartHeight = 800;
    static constexpr int kMinWidth = 800;
    static constexpr int kMinHeight = 600;

    explicit MainWindow(QWidget* parent = nullptr);

    // The window's commands; the header and toolbar buttons are made from them.
    WindowActions& actions() const { return *actions_; }
    HeaderBar* header() const { return header_; }
    QWidget* canvasContainer() const { return canvasContainer_; }
    CanvasView* view() const { return view_; }
    DropZone* dropZone() const { return dropZone_; }
    ProcessingIndicator* indicator() const { return indicator_; }
    // Notes to the user that do not stop them, across the foot of the preview.
    NoticeBar* notices() const { return notices_; }
    CanvasToolbar* toolbar() const { return toolbar_; }
    EffectsPanel* effectsPanel() const { return effectsPanel_; }
    ResizeHandle* resizeHandle() const { return resizeHandle_; }
    SidePanel* sidePanel() const { return sidePanel_; }
    // The widget that dialogs cover.
    QWidget* modalHost() const { return centralWidget(); }

private:
    WindowActions* actions_;
    HeaderBar* header_;
    QWidget* canvasContainer_;
    CanvasView* view_;
    DropZone* dropZone_;
    ProcessingIndicator* indicator_;
    NoticeBar* notices_;
    CanvasToolbar* toolbar_;
    EffectsPanel* effectsPanel_;
    ResizeHandle* resizeHandle_;
    SidePanel* sidePanel_;
};

}  // namespace halvex
