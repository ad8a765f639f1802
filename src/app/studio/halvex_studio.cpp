/*
 * Builds and drives the studio dialog. A left column holds a preset drop-down and four tabs: the
 * classic tab has a matrix editor, a threshold-map editor and an effect list, and the other three
 * pages go to HalvexPatternDesigner. A right column holds a StudioPreview with apply, save and
 * export buttons. Edits record in pending_ which kind of preview is wanted and restart one
 * single-shot timer. When it fires, a custom dither from the classic editors or the designer's map
 * is rendered, normally on a one-thread pool, and a generation counter discards results that a
 * newer request has overtaken. init() must run after construction, since it builds the widgets
 * every other method uses.
 */
#include "app/studio/halvex_studio.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/studio/pattern_designer_tabs.h"
#include "app/studio/studio_preview.h"
#include "app/studio/studio_widgets.h"
#include "app/wheel_guard.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "export/save_dialog.h"
#include "presets/presets.h"

namespace halvex {

namespace {

// Opacity of the faded cells that the matrix cannot use.
constexpr double kDisabledCellOpacity = 0.3;
// Must be one of the threshold drop-down's sizes: the drop-down is set to it by findData so that
// it agrees with the first grid.
constexpr int kStartThresholdSize = 8;
constexpr int kStartMatrixSize = 3;
constexpr int kTabBarPadding = 2;
constexpr int kRowSpacing = 10;
const char* const kClassic = "classic";

struct TabInfo {
    const char* id;
    const char* label;
};
// The order here is the order of tabButtons_ and of tabStack_'s pages; selectTab relies on index i
// meaning the same tab in all three.
constexpr TabInfo kTabs[] = {{"classic", "Classic"}, {"paint", "Paint"}, {"shape", "Shape Lab"}, {"wave", "Wave Mixer"}};

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("kind", "heading");
    return label;
}

// Removes the cells at once (a size change never comes from a cell), so the
// new cells are the only ones with their names.
void clearLayout(QGridLayout* layout) {
    // takeAt(0) until it returns null empties the layout. Deleting each widget also ends its
    // connections and its opacity effect.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// A number cell of the matrix or threshold grid: fixed size, centred
// monospace number (the style sheet's "cell" rules), no stepper arrows.
QLineEdit* numberCell(QWidget* parent, const QString& id, const char* grid, int x, int y, int width, int height) {
    // cellEdited reads "grid", "cx" and "cy" back to find the cell's place in the data. The
    // callers add "max", which the arrow keys clamp to.
    auto* cell = new QLineEdit(parent);
    cell->setObjectName(id);
    cell->setProperty("kind", "cell");
    cell->setProperty("grid", grid);
    cell->setProperty("cx", x);
    cell->setProperty("cy", y);
    cell->setFixedSize(width, height);
    cell->setAlignment(Qt::AlignCenter);
    cell->setFrame(false);
    return cell;
}

std::vector<std::vector<double>> toRows(const std::vector<std::vector<int>>& cells) {
    std::vector<std::vector<double>> rows;
    // Copies each row through the vector range constructor; an empty matrix gives an empty result.
    for (const auto& row : cells) rows.emplace_back(row.begin(), row.end());
    return rows;
}

// Whole numbers that fit an int, as the editors hold them; none otherwise.
std::optional<std::vector<std::vector<int>>> wholeCells(const std::vector<std::vector<double>>& rows) {
    std::vector<std::vector<int>> out;
    for (const auto& row : rows) {
        std::vector<int> r;
        for (double v : row) {
            // 3.0 passes and 2.5 fails. NaN fails because it never equals its floor, and infinity
            // fails the 1e9 bound, which also keeps the cast inside int.
            if (v != std::floor(v) || std::fabs(v) > 1e9) return std::nullopt;
            r.push_back(static_cast<int>(v));
        }
        out.push_back(std::move(r));
    }
    return out;
}

bool isSquare(const std::vector<std::vector<double>>& rows) {
    // Every row must be as long as the row count: {{1,2},{3}} fails. An empty matrix passes, since
    // all_of over nothing is true.
    return std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.size() == rows.size(); });
}

}  // namespace

HalvexStudio::HalvexStudio(StudioHost& host, const HalvexPresets& presets, SaveDialog* saveDialog, QObject* parent)
    : QObject(parent), host_(host), presets_(presets), saveDialog_(saveDialog) {
    // One thread, so previews render one at a time in the order they were asked for.
    previewPool_.setMaxThreadCount(1);
    previewTimer_.setSingleShot(true);
    previewTimer_.setInterval(kPreviewDelayMs);
    // Both kinds of request share this timer, so whichever was scheduled last within the delay
    // decides what runs.
    connect(&previewTimer_, &QTimer::timeout, this, [this] {
        if (pending_ == PendingPreview::Custom) updateCustomPreview();
        else runTabPreview();
    });
}

HalvexStudio::~HalvexStudio() {
    // No preview outlives the studio: queued ones are dropped, a running one finishes.
    previewPool_.clear();
    previewPool_.waitForDone();
}

// ---- building --------------------------------------------------------------

void HalvexStudio::init() {
    // buildContent must come first: the grids, the effect layout and the tab pages it creates are
    // what the next calls fill.
    buildContent();
    initMatrixGrid(kStartMatrixSize);
    initThresholdGrid(kStartThresholdSize);
    rebuildEffectList();
    designer_ = new HalvexPatternDesigner(this);
    designer_->init();
    // The pages are found by the object names that buildContent gave them.
    designer_->setupPaintTab(content_->findChild<QWidget*>(QStringLiteral("studio-tab-paint")));
    designer_->setupShapeTab(content_->findChild<QWidget*>(QStringLiteral("studio-tab-shape")));
    designer_->setupWaveTab(content_->findChild<QWidget*>(QStringLiteral("studio-tab-wave")));
    // Designer edits go through the same debounced timer as cell edits.
    designer_->setOnChange([this] { schedulePreviewForActiveTab(); });
    // The wheel over a drop-down or slider the user has not chosen scrolls the
    // tab instead of changing it (the wave cards apply it to their own).
    passWheelUnlessFocused(content_);
    host_.frameDialog(content_);
}

// A tab's page in a scroll area of its own: each tab scrolls on its own, and
// only as far as its own content reaches.
QScrollArea* HalvexStudio::scrollingTab(QWidget* page) {
    auto* scroll = new QScrollArea;
    // The page must already have its name: "studio-tab-paint" becomes "studio-tab-paint-scroll".
    scroll->setObjectName(page->objectName() + QStringLiteral("-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar and a resizable widget, each page is held to the column's width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    return scroll;
}

void HalvexStudio::buildContent() {
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("studio-content"));
    auto* columns = new QHBoxLayout(content_);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(kColumnGap);

    // Left: the preset drop-down, the tab bar and the four tabs, 420 px wide.
    editorColumn_ = new QWidget(content_);
    editorColumn_->setObjectName(QStringLiteral("studio-editor"));
    editorColumn_->setFixedWidth(kEditorWidth);
    auto* leftColumn = new QVBoxLayout(editorColumn_);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(kRowSpacing);
    presetSelect_ = new QComboBox(editorColumn_);
    presetSelect_->setObjectName(QStringLiteral("studio-preset-select"));
    leftColumn->addWidget(labelledRow(QStringLiteral("Preset"), presetSelect_, editorColumn_));
    // activated fires only on a choice by the user, not on setCurrentIndex. The "Current Settings"
    // entry carries empty data, so choosing it applies nothing.
    connect(presetSelect_, &QComboBox::activated, this, [this] {
        const QString id = presetSelect_->currentData().toString();
        if (!id.isEmpty()) host_.applyPreset(id.toStdString());
    });

    // One strip of four equal tabs.
    auto* tabBar = new QWidget(editorColumn_);
    tabBar->setObjectName(QStringLiteral("studio-tab-bar"));
    tabBar->setAttribute(Qt::WA_StyledBackground);
    auto* tabRow = new QHBoxLayout(tabBar);
    tabRow->setContentsMargins(kTabBarPadding, kTabBarPadding, kTabBarPadding, kTabBarPadding);
    tabRow->setSpacing(kTabBarPadding);
    tabStack_ = new QStackedWidget(editorColumn_);
    tabStack_->setObjectName(QStringLiteral("studio-tabs"));
    for (const TabInfo& tab : kTabs) {
        auto* button = new QPushButton(QString::fromLatin1(tab.label), tabBar);
        button->setObjectName(QStringLiteral("studio-tab-btn-") + QLatin1String(tab.id));
        button->setProperty("kind", "tab");
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        // Equal widths whatever the labels: the row's stretch alone decides.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // string_view compares the characters, not the pointers, so only the classic button starts
        // checked.
        button->setChecked(tab.id == std::string_view(kClassic));
        tabRow->addWidget(button, 1);
        tabButtons_.push_back(button);
        const QString id = QString::fromLatin1(tab.id);
        connect(button, &QPushButton::clicked, this, [this, id] { selectTab(id); });
        // Only the classic page is built here; the other three start empty and are filled by the
        // designer in init().
        QWidget* page = tab.id == std::string_view(kClassic) ? buildClassicTab() : new QWidget;
        page->setObjectName(QStringLiteral("studio-tab-") + id);
        tabStack_->addWidget(scrollingTab(page));
    }
    leftColumn->addWidget(tabBar);
    leftColumn->addWidget(tabStack_, 1);
    columns->addWidget(editorColumn_);

    // Right: the preview above its buttons, taking the rest of the width.
    previewColumn_ = new QWidget(content_);
    previewColumn_->setObjectName(QStringLiteral("studio-preview-column"));
    auto* rightColumn = new QVBoxLayout(previewColumn_);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(kRowSpacing);
    preview_ = new StudioPreview(previewColumn_);
    rightColumn->addWidget(preview_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* apply = new QPushButton(QStringLiteral("Apply to Main"), previewColumn_);
    apply->setObjectName(QStringLiteral("btn-studio-apply"));
    apply->setProperty("kind", "primary");
    auto* save = new QPushButton(QStringLiteral("Save as Preset"), previewColumn_);
    save->setObjectName(QStringLiteral("btn-studio-save"));
    save->setProperty("kind", "secondary");
    auto* exportJsonButton = new QPushButton(QStringLiteral("Export JSON"), previewColumn_);
    exportJsonButton->setObjectName(QStringLiteral("btn-studio-export"));
    exportJsonButton->setProperty("kind", "secondary");
    exportJsonButton->setToolTip(QStringLiteral("Save the matrix or threshold map for halvex dither --matrix / --threshold-map"));
    for (QPushButton* b : {apply, save, exportJsonButton}) {
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b, 1);
    }
    rightColumn->addLayout(buttons);
    columns->addWidget(previewColumn_, 1);
    connect(apply, &QPushButton::clicked, this, &HalvexStudio::applyToMain);
    connect(save, &QPushButton::clicked, this, &HalvexStudio::saveAsPreset);
    connect(exportJsonButton, &QPushButton::clicked, this, &HalvexStudio::exportJson);
}

QWidget* HalvexStudio::buildClassicTab() {
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    column->addWidget(heading(QStringLiteral("Custom Error Diffusion Matrix"), panel));
    matrixSize_ = new QComboBox(panel);
    matrixSize_->setObjectName(QStringLiteral("studio-matrix-size"));
    // Each item's data is its size, which the size handler reads back with currentData.
    for (int n : kMatrixSizes) matrixSize_->addItem(QStringLiteral("%1x%1").arg(n), n);
    column->addWidget(labelledRow(QStringLiteral("Matrix Size"), matrixSize_, panel));
    matrixGrid_ = new QWidget(panel);
    matrixGrid_->setObjectName(QStringLiteral("studio-matrix-grid"));
    matrixLayout_ = new QGridLayout(matrixGrid_);
    matrixLayout_->setContentsMargins(0, 0, 0, 0);
    matrixLayout_->setSpacing(kMatrixCellGap);
    matrixLayout_->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(matrixGrid_, 0, Qt::AlignLeft);
    auto* divisorRow = new QHBoxLayout;
    divisorRow->setSpacing(0);
    divisorRow->addWidget(new QLabel(QStringLiteral("Divisor: "), panel));
    divisor_ = new QLabel(panel);
    divisor_->setObjectName(QStringLiteral("studio-divisor"));
    divisorRow->addWidget(divisor_);
    divisorRow->addStretch(1);
    column->addLayout(divisorRow);
    // currentIndexChanged also fires on programmatic changes, so restoreCustomDither blocks this
    // drop-down's signals while it sets the size.
    connect(matrixSize_, &QComboBox::currentIndexChanged, this, [this] {
        initMatrixGrid(matrixSize_->currentData().toInt());
        scheduleCustomPreview();
    });

    column->addSpacing(8);
    column->addWidget(heading(QStringLiteral("Custom Threshold Map"), panel));
    thresholdSize_ = new QComboBox(panel);
    thresholdSize_->setObjectName(QStringLiteral("studio-threshold-size"));
    for (int n : kThresholdSizes) thresholdSize_->addItem(QStringLiteral("%1x%1").arg(n), n);
    // This runs before the handler below is connected, so choosing the start size here rebuilds
    // nothing.
    thresholdSize_->setCurrentIndex(thresholdSize_->findData(kStartThresholdSize));
    column->addWidget(labelledRow(QStringLiteral("Map Size"), thresholdSize_, panel));
    thresholdGrid_ = new QWidget;
    thresholdGrid_->setObjectName(QStringLiteral("studio-threshold-grid"));
    thresholdLayout_ = new QGridLayout(thresholdGrid_);
    thresholdLayout_->setContentsMargins(0, 0, 0, 0);
    thresholdLayout_->setSpacing(kThresholdCellGap);
    thresholdLayout_->setSizeConstraint(QLayout::SetFixedSize);
    // A 16 × 16 map is wider than the column: it scrolls sideways on its own.
    column->addWidget(new SidewaysStrip(thresholdGrid_, panel));
    connect(thresholdSize_, &QComboBox::currentIndexChanged, this, [this] {
        initThresholdGrid(thresholdSize_->currentData().toInt());
        scheduleCustomPreview();
    });

    column->addSpacing(8);
    column->addWidget(heading(QStringLiteral("Effect Stack"), panel));
    effectList_ = new QWidget(panel);
    effectList_->setObjectName(QStringLiteral("studio-effect-stack"));
    effectList_->setAttribute(Qt::WA_StyledBackground);
    effectList_->setMinimumHeight(60);
    effectLayout_ = new QVBoxLayout(effectList_);
    effectLayout_->setContentsMargins(8, 8, 8, 8);
    effectLayout_->setSpacing(4);
    column->addWidget(effectList_);
    auto* effectButtons = new QHBoxLayout;
    effectButtons->setSpacing(6);
    auto* add = new QPushButton(QStringLiteral("Add Effect"), panel);
    add->setObjectName(QStringLiteral("btn-studio-add-effect"));
    auto* clear = new QPushButton(QStringLiteral("Clear All"), panel);
    clear->setObjectName(QStringLiteral("btn-studio-clear-effects"));
    effectButtons->addWidget(add);
    effectButtons->addWidget(clear);
    effectButtons->addStretch(1);
    column->addLayout(effectButtons);
    column->addStretch(1);
    connect(add, &QPushButton::clicked, this, [this] {
        // The new effect is the first algorithm of the engine's first category. Nothing is added
        // when the engine lists none.
        const DitherEngine engine;
        const std::vector<std::string> categories = engine.getCategories();
        if (categories.empty()) return;
        const std::vector<AlgorithmInfo> algorithms = engine.getAlgorithmsInCategory(categories.front());
        if (algorithms.empty()) return;
        effectStack_.push_back({"algorithm", categories.front(), algorithms.front().id, algorithms.front().name, 1.0});
        rebuildEffectList();
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        effectStack_.clear();
        rebuildEffectList();
    });
    return panel;
}

// ---- classic editors -----------------------------------------------------------

void HalvexStudio::initMatrixGrid(int size) {
    // A fresh matrix of that size, from initialStudioMatrix, replaces the current one.
    matrix_ = initialStudioMatrix(size);
    fillMatrixGrid();
}

void HalvexStudio::fillMatrixGrid() {
    clearLayout(matrixLayout_);
    const int size = static_cast<int>(matrix_.cells.size());
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            QLineEdit* cell = numberCell(matrixGrid_, QStringLiteral("studio-matrix-cell-%1-%2").arg(x).arg(y), "matrix",
                                         x, y, kMatrixCellWidth, kMatrixCellHeight);
            cell->setProperty("max", kMatrixCellMax);
            // The origin cell shows "*" and cannot be edited. Its value in matrix_.cells is left
            // as it is.
            const bool origin = x == matrix_.originX && y == matrix_.originY;
            if (origin) {
                cell->setText(QStringLiteral("*"));
                cell->setEnabled(false);
                cell->setProperty("origin", true);
            } else if (!isMatrixCellEditable(x, y, matrix_.originX, matrix_.originY)) {
                // The stored value is zeroed as well as the text, so the data holds 0 wherever the
                // grid shows a faded 0.
                matrix_.cells[y][x] = 0;
                cell->setText(QStringLiteral("0"));
                cell->setEnabled(false);
                auto* fade = new QGraphicsOpacityEffect(cell);
                fade->setOpacity(kDisabledCellOpacity);
                cell->setGraphicsEffect(fade);
            } else {
                cell->setText(QString::number(matrix_.cells[y][x]));
                // Only editable cells get the arrow-key filter and the edit handler.
                cell->installEventFilter(this);
                connect(cell, &QLineEdit::textEdited, this, [this, cell](const QString& text) { cellEdited(cell, text); });
            }
            matrixLayout_->addWidget(cell, y, x);
        }
    // Refreshed after the loop, once every unusable cell has been zeroed.
    updateDivisor();
}

void HalvexStudio::initThresholdGrid(int size) {
    thresholdData_ = bayerStartMap(size);
    fillThresholdGrid();
}

void HalvexStudio::fillThresholdGrid() {
    clearLayout(thresholdLayout_);
    const int size = static_cast<int>(thresholdData_.size());
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            QLineEdit* cell = numberCell(thresholdGrid_, QStringLiteral("studio-threshold-cell-%1-%2").arg(x).arg(y),
                                         "threshold", x, y, kThresholdCellWidth, kThresholdCellHeight);
            cell->setText(QString::number(thresholdData_[y][x]));
            // The highest value the arrow keys reach: an 8 × 8 map gives 63.
            cell->setProperty("max", size * size - 1);
            cell->installEventFilter(this);
            connect(cell, &QLineEdit::textEdited, this, [this, cell](const QString& text) { cellEdited(cell, text); });
            thresholdLayout_->addWidget(cell, y, x);
        }
}

void HalvexStudio::cellEdited(QLineEdit* cell, const QString& text) {
    const int x = cell->property("cx").toInt(), y = cell->property("cy").toInt();
    const int value = parseCellText(text.toStdString());
    if (cell->property("grid").toString() == QLatin1String("matrix")) {
        // A row index beyond the current data is ignored.
        if (y >= static_cast<int>(matrix_.cells.size())) return;
        matrix_.cells[y][x] = value;
        updateDivisor();
    } else {
        if (y >= static_cast<int>(thresholdData_.size())) return;
        thresholdData_[y][x] = value;
    }
    // Every edit restarts the timer, so typing several digits quickly yields one preview.
    scheduleCustomPreview();
}

bool HalvexStudio::eventFilter(QObject* watched, QEvent* event) {
    auto* cell = qobject_cast<QLineEdit*>(watched);
    if (cell && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const int current = parseCellText(cell->text().toStdString());
            // Up on "63" with max 63 stays 63, and Down on "0" stays 0.
            const int next = std::clamp(current + (key == Qt::Key_Up ? 1 : -1), 0, cell->property("max").toInt());
            cell->setText(QString::number(next));
            // setText does not emit textEdited, so the edit handler is called by hand. Returning
            // true keeps the key from reaching the line edit.
            cellEdited(cell, cell->text());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void HalvexStudio::updateDivisor() { divisor_->setText(QString::fromStdString(divisorText(matrix_))); }

StudioMatrixRecord HalvexStudio::getMatrixData() const {
    StudioMatrixRecord r;
    r.matrix = matrix_.cells;
    r.originX = matrix_.originX;
    r.originY = matrix_.originY;
    r.divisor = matrixDivisor(matrix_);
    // A divisor above zero means the matrix carries weights; otherwise the classic dither falls
    // back to the threshold map.
    r.hasWeights = r.divisor > 0;
    return r;
}

void HalvexStudio::rebuildEffectList() {
    while (QLayoutItem* item = effectLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The remove button that starts a rebuild is one of these widgets and is still inside
            // its clicked signal. It is hidden now and deleted later instead of at once.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (effectStack_.empty()) {
        auto* placeholder = new QLabel(QStringLiteral("No effects added yet. Add dither effects below."), effectList_);
        placeholder->setObjectName(QStringLiteral("studio-effect-placeholder"));
        placeholder->setProperty("kind", "hint");
        placeholder->setWordWrap(true);
        effectLayout_->addWidget(placeholder);
        return;
    }
    for (size_t i = 0; i < effectStack_.size(); ++i) {
        auto* row = new QWidget(effectList_);
        row->setObjectName(QStringLiteral("studio-effect-row"));
        row->setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 4, 4, 4);
        auto* name = new QLabel(QString::fromStdString(effectStack_[i].name), row);
        name->setObjectName(QStringLiteral("studio-effect-name"));
        auto* remove = new QPushButton(QStringLiteral("x"), row);
        remove->setObjectName(QStringLiteral("btn-studio-remove-effect"));
        remove->setCursor(Qt::PointingHandCursor);
        layout->addWidget(name, 1);
        layout->addWidget(remove);
        effectLayout_->addWidget(row);
        // The index is captured at build time; an index past the current stack is ignored.
        connect(remove, &QPushButton::clicked, this, [this, i] {
            if (i >= effectStack_.size()) return;
            effectStack_.erase(effectStack_.begin() + static_cast<std::ptrdiff_t>(i));
            rebuildEffectList();
        });
    }
}

// ---- tabs and previews -----------------------------------------------------------

void HalvexStudio::selectTab(const QString& tab) {
    for (size_t i = 0; i < tabButtons_.size(); ++i)
        tabButtons_[i]->setChecked(QLatin1String(kTabs[i].id) == tab);
    // Choosing the tab already shown changes no page and schedules no preview.
    if (tab == activeTab_) return;
    for (size_t i = 0; i < tabButtons_.size(); ++i)
        if (QLatin1String(kTabs[i].id) == tab) tabStack_->setCurrentIndex(static_cast<int>(i));
    activeTab_ = tab;
    if (designer_) designer_->setActiveTab(tab);
    schedulePreviewForActiveTab();
}

void HalvexStudio::scheduleCustomPreview() {
    pending_ = PendingPreview::Custom;
    previewTimer_.start();
}

void HalvexStudio::schedulePreviewForActiveTab() {
    pending_ = PendingPreview::ActiveTab;
    previewTimer_.start();
}

void HalvexStudio::runTabPreview() {
    // On the classic tab the classic editors decide the dither.
    if (activeTab_ == QLatin1String(kClassic)) {
        updateCustomPreview();
        return;
    }
    std::shared_ptr<const Image> source = host_.sourcePicture();
    if (!source || !designer_) return;
    const std::optional<RankMap> map = designer_->getThresholdMap();
    // Nothing is rendered while the designer has no map to give.
    if (!map) return;
    runPreviewJob(std::move(source), CustomDither{rankMapToRows(*map)}, "Studio pattern preview error: ");
}

void HalvexStudio::runPreviewJob(std::shared_ptr<const Image> source, CustomDither custom, const char* errorPrefix) {
    // latestPreview_ is a shared counter. Each request takes the next generation, and a job
    // renders only while its generation is still the latest.
    const uint64_t generation = ++*latestPreview_;
    // The panel's palette and matching as they are now: what "Apply to Main" would use.
    const StudioDitherSettings settings = host_.ditherSettings();
    // Without threading, the render runs here on the calling thread.
    if (!previewThreaded_) {
        try {
            renderToCanvas(std::make_shared<const Image>(
                applyCustomDither(*source, settings.palette, custom, settings.match)));
        } catch (const std::exception& e) {
            logLine(std::string(errorPrefix) + e.what());
        }
        return;
    }
    // Counts jobs whose answer has not yet come back to this thread.
    ++previewsInFlight_;
    previewPool_.start([this, source = std::move(source), custom = std::move(custom), settings, generation,
                        latest = latestPreview_, errorPrefix] {
        std::shared_ptr<const Image> picture;
        std::string error;
        // A newer request is already waiting: this one would only be replaced.
        if (latest->load() == generation) {
            try {
                picture = std::make_shared<const Image>(
                    applyCustomDither(*source, settings.palette, custom, settings.match));
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        // Back on the window's thread; the studio waits for its pool before it goes.
        QMetaObject::invokeMethod(
            this,
            [this, picture = std::move(picture), error = std::move(error), generation, errorPrefix] {
                // The count drops for every job, including skipped ones. Errors are logged even
                // when stale, but a picture is drawn only if no request followed: if 6 is asked
                // for while 5 renders, 5's picture is dropped.
                --previewsInFlight_;
                if (!error.empty()) logLine(std::string(errorPrefix) + error);
                else if (picture && latestPreview_->load() == generation) renderToCanvas(picture);
            },
            Qt::QueuedConnection);
    });
}

void HalvexStudio::drawNow(std::shared_ptr<const Image> picture) {
    // Raising the generation means any job still rendering will not overwrite this picture.
    ++*latestPreview_;
    renderToCanvas(std::move(picture));
}

void HalvexStudio::updateCustomPreview() {
    std::shared_ptr<const Image> source = host_.sourcePicture();
    if (!source) return;
    runPreviewJob(std::move(source), classicCustomDither(), "Studio preview error: ");
}

void HalvexStudio::renderToCanvas(std::shared_ptr<const Image> picture) {
    preview_->renderToCanvas(std::move(picture));
    // Lets updatePreview zoom to fit only on the first draw after resetView.
    drawnSinceReset_ = true;
}

void HalvexStudio::zoomFitPreview() {
    const std::shared_ptr<const Image> source = host_.sourcePicture();
    if (!source) return;
    preview_->zoomFit(source->width, source->height);
}

void HalvexStudio::updatePreview() {
    // The first draw after a reset fits the source's width and height into the view.
    if (!drawnSinceReset_) zoomFitPreview();
    if (activeTab_ != QLatin1String(kClassic)) {
        schedulePreviewForActiveTab();
        return;
    }
    // On the classic tab the host's shown picture is drawn directly, without rendering.
    if (std::shared_ptr<const Image> picture = host_.shownPicture()) drawNow(std::move(picture));
}

void HalvexStudio::resetView() {
    preview_->resetView();
    drawnSinceReset_ = false;
}

bool HalvexStudio::isVisible() const { return content_ && content_->isVisible(); }

// ---- actions ---------------------------------------------------------------------

CustomDither HalvexStudio::classicCustomDither() const {
    const StudioMatrixRecord m = getMatrixData();
    // A matrix with weights takes precedence over the threshold map.
    if (m.hasWeights) return CustomMatrixRecord{toRows(m.matrix), m.originX, m.originY, static_cast<double>(m.divisor)};
    return rankMapToRows(thresholdData_);
}

CustomDither HalvexStudio::currentCustomDither() const {
    // A designer tab's map is used when it gives one; otherwise the classic editors decide.
    if (activeTab_ != QLatin1String(kClassic) && designer_)
        if (const std::optional<RankMap> map = designer_->getThresholdMap()) return rankMapToRows(*map);
    return classicCustomDither();
}

void HalvexStudio::applyToMain() {
    // Applying needs a source picture; without one the click does nothing.
    if (!host_.sourcePicture()) return;
    host_.applyCustomDither(currentCustomDither());
}

void HalvexStudio::saveAsPreset() { host_.savePreset(currentCustomDither()); }

void HalvexStudio::exportJson() {
    if (!saveDialog_) return;
    const CustomDither custom = currentCustomDither();
    // Whether the dither is a matrix or a map picks the suggested file name.
    const bool matrix = std::holds_alternative<CustomMatrixRecord>(custom);
    try {
        const std::optional<std::string> path = saveDialog_->chooseSavePath(
            matrix ? "halvex-matrix.json" : "halvex-map.json", {SaveFilter{"JSON", {"json"}}});
        if (!path) return;
        writeFileAtomic(*path, customDitherToJson(custom) + "\n");
    } catch (const std::exception& e) {
        logLine(std::string("Studio export error: ") + e.what());
    }
}

void HalvexStudio::restoreCustomDither(const CustomDither& custom) {
    if (const auto* m = std::get_if<CustomMatrixRecord>(&custom)) {
        const int n = static_cast<int>(m->matrix.size());
        const auto cells = wholeCells(m->matrix);
        // Only a listed square size with whole cells and the origin at the top middle is taken: n
        // = 5 needs originX 2 and originY 0. Anything else returns and leaves the editors as they
        // were.
        const bool fits = std::find(std::begin(kMatrixSizes), std::end(kMatrixSizes), n) != std::end(kMatrixSizes) &&
                          isSquare(m->matrix) && cells && m->originX == n / 2 && m->originY == 0;
        if (!fits) return;
        {
            // Blocked so the size handler does not rebuild a default grid or schedule a preview.
            const QSignalBlocker block(matrixSize_);
            matrixSize_->setCurrentIndex(matrixSize_->findData(n));
        }
        // The origin comes from initialStudioMatrix and the cells from the preset. fillMatrixGrid
        // then zeroes any cell the grid cannot edit.
        matrix_ = initialStudioMatrix(n);
        matrix_.cells = *cells;
        fillMatrixGrid();
    } else {
        const ThresholdMapRecord& map = std::get<ThresholdMapRecord>(custom);
        const int n = static_cast<int>(map.size());
        const auto cells = wholeCells(map);
        const bool fits = std::find(std::begin(kThresholdSizes), std::end(kThresholdSizes), n) !=
                              std::end(kThresholdSizes) && isSquare(map) && cells;
        if (!fits) return;
        {
            const QSignalBlocker block(thresholdSize_);
            thresholdSize_->setCurrentIndex(thresholdSize_->findData(n));
        }
        thresholdData_ = *cells;
        fillThresholdGrid();
        // The map is what the studio uses only while the matrix has no weights.
        matrix_ = initialStudioMatrix(static_cast<int>(matrix_.cells.size()));
        // The matrix keeps its current size with every cell set to 0.
        for (auto& row : matrix_.cells) std::fill(row.begin(), row.end(), 0);
        fillMatrixGrid();
    }
    // Shows the classic tab; a preview is scheduled only when the tab actually changes.
    selectTab(QString::fromLatin1(kClassic));
}

// ---- the window's side -------------------------------------------------------------

void HalvexStudio::open() {
    // The presets are refreshed and the view is reset each time the dialog opens. The first
    // preview waits one event-loop turn and is skipped if the dialog has closed by then.
    host_.showDialog();
    populatePresets();
    resetView();
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) updatePreview();
    });
}

void HalvexStudio::mainResultChanged() {
    // Ignored while the dialog is hidden; open() brings the preview up to date.
    if (isVisible()) updatePreview();
}

void HalvexStudio::presetApplied(const Preset& preset) {
    if (preset.custom) restoreCustomDither(*preset.custom);
}

void HalvexStudio::populatePresets() {
    // The chosen preset's id is remembered across the refill. An id that no longer exists gives
    // findData -1, and max turns that into 0, the "Current Settings" entry.
    const QString remembered = presetSelect_->currentData().toString();
    const QSignalBlocker block(presetSelect_);
    presetSelect_->clear();
    presetSelect_->addItem(QStringLiteral("-- Current Settings --"), QString());
    for (const PresetListEntry& p : presets_.getAll())
        presetSelect_->addItem(QString::fromStdString(p.name) + (p.isBuiltIn ? QString() : QStringLiteral(" (custom)")),
                               QString::fromStdString(p.id));
    presetSelect_->setCurrentIndex(std::max(0, presetSelect_->findData(remembered)));
}

}  // namespace halvex
