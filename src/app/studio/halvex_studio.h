// HalvexStudio: the "Dither Studio" dialog's content. Its classic tab edits a
// custom error-diffusion matrix, a custom threshold map and an effect stack;
// the pattern designer fills the "Paint", "Shape Lab" and "Wave Mixer" tabs.
// The preview dithers the main preview's source picture with the panel's
// palette, colour matching and linear light through applyCustomDither, 150 ms
// after the last edit; "Apply to Main" makes the design the panel's dither;
// "Save as Preset" asks for the panel's save dialog and keeps the design with
// the preset; "Export JSON" writes the record `--matrix` / `--threshold-map`
// read.
//
// Layout: a fixed 420 px editor column (the preset drop-down, the tab bar and
// the tabs, each tab scrolling on its own) beside the preview column (the
// preview above its buttons), which never moves whatever the tabs hold.
//
// The studio knows the window only through StudioHost, which also frames its
// content as the large dialog "modal-studio".
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/studio/studio_host.h"
#include "engine/engine.h"
#include "engine/pattern_designer.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace halvex {

class HalvexPatternDesigner;
class HalvexPresets;
class SaveDialog;
class StudioPreview;
struct Preset;

// One entry of the effect stack.
struct StudioEffect {
    std::string type = "algorithm";
    std::string category;
    std::string algorithm;
    std::string name;
    double opacity = 1.0;
};

// getMatrixData(): a fresh copy of the matrix editor.
struct StudioMatrixRecord {
    std::vector<std::vector<int>> matrix;
    int originX = 0;
    int originY = 0;
    long long divisor = 0;  // the sum of every cell except the origin
    bool hasWeights = false;  // divisor > 0
};

class HalvexStudio : public QObject {
    Q_OBJECT
public:
    static constexpr int kPreviewDelayMs = 150;
    static constexpr int kEditorWidth = 420;
    static constexpr int kColumnGap = 16;
    static constexpr int kMatrixCellWidth = 40, kMatrixCellHeight = 32, kMatrixCellGap = 2;
    static constexpr int kThresholdCellWidth = 28, kThresholdCellHeight = 24, kThresholdCellGap = 1;

    // `saveDialog` asks where "Export JSON" writes (null: the button does nothing).
    HalvexStudio(StudioHost& host, const HalvexPresets& presets, SaveDialog* saveDialog, QObject* parent = nullptr);
    ~HalvexStudio() override;

    // Builds the content, the editors and the pattern designer's tabs, and
    // hands the content to the host's dialog frame.
    void init();

    // The header's "Studio" button: shows the dialog, refreshes the presets,
    // resets the view, and at the next frame draws the preview.
    void open();
    // After each finished main request: the classic tab shows the new result.
    void mainResultChanged();
    // A preset was chosen: one that holds a custom dither loads it into the
    // classic editors when it fits them.
    void presetApplied(const Preset& preset);

    void populatePresets();
    void resetView();
    void updatePreview();
    bool isVisible() const;
    void updateCustomPreview();
    void renderToCanvas(std::shared_ptr<const Image> picture);
    StudioMatrixRecord getMatrixData() const;
    RankMap getThresholdData() const { return thresholdData_; }
    const std::vector<StudioEffect>& effectStack() const { return effectStack_; }
    QString activeTab() const { return activeTab_; }

    void applyToMain();
    void saveAsPreset();
    // Asks for a path and writes the custom dither's JSON there (atomically).
    void exportJson();
    // What "Apply to Main" would use: on a generator tab its map, on the
    // classic tab classicCustomDither().
    CustomDither currentCustomDither() const;
    // The classic tab's dither: the matrix when it has weights, else the
    // threshold map.
    CustomDither classicCustomDither() const;
    // Loads a kept custom dither into the classic editors when it fits them
    // (a 3/5/7 matrix with the origin at the top middle, a 2/4/8/16 map) and
    // makes it the dither the studio applies.
    void restoreCustomDither(const CustomDither& custom);

    // The dialog's content and its two columns.
    QWidget* content() const { return content_; }
    QWidget* editorColumn() const { return editorColumn_; }
    QWidget* previewColumn() const { return previewColumn_; }
    StudioPreview* preview() const { return preview_; }
    HalvexPatternDesigner* designer() const { return designer_; }
    QTimer& previewTimer() { return previewTimer_; }
    // Previews dither on a background thread (the default) or on the
    // window's thread; either way the newest request wins and the pictures
    // are the same.
    void setPreviewThreaded(bool threaded) { previewThreaded_ = threaded; }
    // True while a background preview is queued or running.
    bool previewBusy() const { return previewsInFlight_ > 0; }

protected:
    // The number cells' stepper: Up and Down move a cell by one within its range.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class PendingPreview { Custom, ActiveTab };

    void buildContent();
    QWidget* buildClassicTab();
    QScrollArea* scrollingTab(QWidget* page);
    void initMatrixGrid(int size);
    void initThresholdGrid(int size);
    void fillMatrixGrid();
    void fillThresholdGrid();
    void cellEdited(QLineEdit* cell, const QString& text);
    void updateDivisor();
    void rebuildEffectList();
    void selectTab(const QString& tab);
    void scheduleCustomPreview();
    void schedulePreviewForActiveTab();
    void runTabPreview();
    void zoomFitPreview();
    // Dithers `source` with `custom` and the panel's palette, colour matching
    // and linear light, and draws the picture unless a newer preview was asked
    // for meanwhile; a failure is logged after `errorPrefix`.
    void runPreviewJob(std::shared_ptr<const Image> source, CustomDither custom, const char* errorPrefix);
    // Draws at once, superseding any preview still being computed.
    void drawNow(std::shared_ptr<const Image> picture);

    StudioHost& host_;
    const HalvexPresets& presets_;
    SaveDialog* saveDialog_ = nullptr;
    bool previewThreaded_ = true;
    QThreadPool previewPool_;  // one thread: previews run one at a time, in order
    std::shared_ptr<std::atomic<uint64_t>> latestPreview_ = std::make_shared<std::atomic<uint64_t>>(0);
    int previewsInFlight_ = 0;

    StudioMatrix matrix_;
    RankMap thresholdData_;
    std::vector<StudioEffect> effectStack_;
    QString activeTab_ = QStringLiteral("classic");
    QTimer previewTimer_;
    PendingPreview pending_ = PendingPreview::Custom;
    bool drawnSinceReset_ = false;

    QWidget* content_ = nullptr;
    QWidget* editorColumn_ = nullptr;
    QWidget* previewColumn_ = nullptr;
    QComboBox* presetSelect_ = nullptr;
    std::vector<QPushButton*> tabButtons_;
    QStackedWidget* tabStack_ = nullptr;
    QComboBox* matrixSize_ = nullptr;
    QWidget* matrixGrid_ = nullptr;
    QGridLayout* matrixLayout_ = nullptr;
    QLabel* divisor_ = nullptr;
    QComboBox* thresholdSize_ = nullptr;
    QWidget* thresholdGrid_ = nullptr;
    QGridLayout* thresholdLayout_ = nullptr;
    QWidget* effectList_ = nullptr;
    QVBoxLayout* effectLayout_ = nullptr;
    StudioPreview* preview_ = nullptr;
    HalvexPatternDesigner* designer_ = nullptr;
};

}  // namespace halvex
