/*
 * Builds and runs the Dither Studio dialog, where the user designs a custom dither: the classic
 * tab edits an error-diffusion matrix and a threshold map, and three designer tabs produce a
 * threshold map from a pattern. Edits keep matrix_ and thresholdData_ in step with their grid
 * cells, then set pending_ and restart one single-shot timer; when it fires, either the classic
 * dither or the active tab's pattern is rendered on a one-thread pool. Each render carries a
 * generation number, and only the newest result is drawn in the side preview, on the window's
 * thread. The same dither can be applied to the main canvas, exported as JSON, passed to the
 * save-preset modal, or loaded back from a preset. init must run before attach and open, because
 * both use the dialog that init builds.
 */
#include "studio/halvex_studio.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/header_bar.h"
#include "app/main_window.h"
#include "app/modal_dialog.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "export/save_dialog.h"
#include "palettes/palettes.h"
#include "presets/presets.h"
#include "studio/pattern_designer_tabs.h"
#include "studio/studio_preview.h"
#include "studio/studio_widgets.h"

namespace halvex {

namespace {

// Fixed pixel widths of the number cells in the matrix grid and the threshold grid.
constexpr int kMatrixCellWidth = 40;
constexpr int kThresholdCellWidth = 28;
// Opacity of matrix cells that cannot be edited, so they read as inactive.
constexpr double kDisabledCellOpacity = 0.3;
constexpr int kStartThresholdSize = 8;
constexpr int kStartMatrixSize = 3;
// Id of the tab that holds the matrix and threshold editors. buildClassicTab builds only this tab,
// it is the one checked at start, and previews, apply and export treat it apart from the designer
// tabs.
const char* const kClassic = "classic";
// Number cells are narrow: no inner padding, so two- and three-digit values show.
const QString kCellStyle = QStringLiteral("padding: 2px 0px; font-size: 11px;");
// Marks the checked tab button with the highlight colour, because the checkable buttons stand in
// for a tab bar.
const QString kTabStyle = QStringLiteral("QPushButton:checked { border-color: palette(highlight); color: palette(highlight); }");

// Id and visible label of one studio tab.
struct TabInfo {
    const char* id;
    const char* label;
};
// The order matters: entry i matches tabButtons_[i] and page i of tabStack_, and selectTab finds a
// page by this index.
constexpr TabInfo kTabs[] = {{"classic", "Classic"}, {"paint", "Paint"}, {"shape", "Shape Lab"}, {"wave", "Wave Mixer"}};

// Bold label whose "kind" property is "heading", so the stylesheet can style it.
QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("kind", "heading");
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// Removes the cells at once (a size change never comes from a cell), so the
// new cells are the only ones with their names.
void clearLayout(QGridLayout* layout) {
    // takeAt(0) is repeated until the layout is empty. Deleting the null widget of a spacer item
    // does nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Widens the editor's int cells to doubles, as CustomMatrixRecord holds them, keeping the shape
// row by row.
std::vector<std::vector<double>> toRows(const std::vector<std::vector<int>>& cells) {
    std::vector<std::vector<double>> rows;
    for (const auto& row : cells) rows.emplace_back(row.begin(), row.end());
    return rows;
}

// Whole numbers that fit an int, as the editors hold them; none otherwise.
std::optional<std::vector<std::vector<int>>> wholeCells(const std::vector<std::vector<double>>& rows) {
    std::vector<std::vector<int>> out;
    for (const auto& row : rows) {
        std::vector<int> r;
        for (double v : row) {
            // Rejects fractions and anything above 1e9 in size, so the cast below cannot overflow.
            // For example 2.5 or 3e9 gives none; NaN fails the floor test and infinity fails the
            // size test.
            if (v != std::floor(v) || std::fabs(v) > 1e9) return std::nullopt;
            r.push_back(static_cast<int>(v));
        }
        out.push_back(std::move(r));
    }
    return out;
}

// True when each row is as long as the number of rows, e.g. three rows of three; [[1,2],[3]] is
// false. An empty matrix counts as square.
bool isSquare(const std::vector<std::vector<double>>& rows) {
    return std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.size() == rows.size(); });
}

}  // namespace

// The pool allows one thread, so previews run one at a time in request order. The single-shot
// timer is restarted by every edit, so a burst of edits renders only once, kPreviewDelayMs after
// the last one. On timeout, pending_ picks which preview runs.
HalvexStudio::HalvexStudio(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui, const HalvexPalettes& palettes,
                           const HalvexPresets& presets, QObject* parent)
    : QObject(parent), window_(window), canvas_(canvas), ui_(ui), palettes_(palettes), presets_(presets) {
    previewPool_.setMaxThreadCount(1);
    previewTimer_.setSingleShot(true);
    previewTimer_.setInterval(kPreviewDelayMs);
    connect(&previewTimer_, &QTimer::timeout, this, [this] {
        if (pending_ == PendingPreview::Custom) updateCustomPreview();
        else runTabPreview();
    });
}

HalvexStudio::~HalvexStudio() {
    // No preview outlives the studio: queued ones are dropped, a running one finishes.
    previewPool_.clear();
    // Waiting is required: a running job posts its result back to this object.
    previewPool_.waitForDone();
}

// ---- building --------------------------------------------------------------

void HalvexStudio::init() {
    // buildDialog must come first: it creates the grid and effect layouts that the next three
    // calls fill. It also sets the "studio-tab-<id>" page names that the designer's tabs are found
    // by.
    buildDialog();
    initMatrixGrid(kStartMatrixSize);
    initThresholdGrid(kStartThresholdSize);
    rebuildEffectList();
    designer_ = new HalvexPatternDesigner(this);
    designer_->init();
    designer_->setupPaintTab(dialog_->findChild<QWidget*>(QStringLiteral("studio-tab-paint")));
    designer_->setupShapeTab(dialog_->findChild<QWidget*>(QStringLiteral("studio-tab-shape")));
    designer_->setupWaveTab(dialog_->findChild<QWidget*>(QStringLiteral("studio-tab-wave")));
    // Any designer change previews the tab the user is on.
    designer_->setOnChange([this] { schedulePreviewForActiveTab(); });
}

void HalvexStudio::buildDialog() {
    // The dialog lives on the main window's modal host, and the two-column body takes all of its
    // stretch.
    dialog_ = new ModalDialog(QStringLiteral("modal-studio"), QStringLiteral("Dither Studio"), ModalDialog::Size::Large,
                              window_.modalHost());
    auto* body = new QWidget;
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(16);
    dialog_->bodyLayout()->addWidget(body, 1);

    // Left: the preset drop-down, the tab bar and the four panels.
    auto* left = new QWidget(body);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(10);
    presetSelect_ = new QComboBox(left);
    presetSelect_->setObjectName(QStringLiteral("studio-preset-select"));
    leftColumn->addWidget(labelledRow(QStringLiteral("Preset"), presetSelect_, left));
    // activated fires only on a user choice, not on the refills in populatePresets. The "Current
    // Settings" entry carries an empty id, so choosing it applies nothing.
    connect(presetSelect_, &QComboBox::activated, this, [this] {
        const QString id = presetSelect_->currentData().toString();
        if (!id.isEmpty()) ui_.applyPreset(id.toStdString());
    });

    auto* tabBar = new QHBoxLayout;
    tabBar->setSpacing(4);
    tabStack_ = new QStackedWidget(left);
    // Each tab gets a checkable button and a stack page. Only the classic page is built here; the
    // other pages start empty and are filled by the designer in init.
    for (const TabInfo& tab : kTabs) {
        auto* button = new QPushButton(QString::fromLatin1(tab.label), left);
        button->setObjectName(QStringLiteral("studio-tab-btn-") + QLatin1String(tab.id));
        button->setProperty("kind", "tab");
        button->setCheckable(true);
        button->setStyleSheet(kTabStyle);
        button->setChecked(tab.id == std::string_view(kClassic));
        tabBar->addWidget(button);
        tabButtons_.push_back(button);
        const QString id = QString::fromLatin1(tab.id);
        connect(button, &QPushButton::clicked, this, [this, id] { selectTab(id); });
        QWidget* panel = tab.id == std::string_view(kClassic) ? buildClassicTab() : new QWidget;
        panel->setObjectName(QStringLiteral("studio-tab-") + id);
        tabStack_->addWidget(panel);
    }
    tabBar->addStretch(1);
    leftColumn->addLayout(tabBar);
    leftColumn->addWidget(tabStack_, 1);
    columns->addWidget(left, 1);

    // Right: the preview and its buttons.
    auto* right = new QWidget(body);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    preview_ = new StudioPreview(right);
    rightColumn->addWidget(preview_, 1);
    auto* buttons = new QHBoxLayout;
    auto* apply = new QPushButton(QStringLiteral("Apply to Main"), right);
    apply->setObjectName(QStringLiteral("btn-studio-apply"));
    apply->setProperty("kind", "primary");
    auto* save = new QPushButton(QStringLiteral("Save as Preset"), right);
    save->setObjectName(QStringLiteral("btn-studio-save"));
    save->setProperty("kind", "secondary");
    auto* exportJsonButton = new QPushButton(QStringLiteral("Export JSON"), right);
    exportJsonButton->setObjectName(QStringLiteral("btn-studio-export"));
    exportJsonButton->setProperty("kind", "secondary");
    exportJsonButton->setToolTip(QStringLiteral("Save the matrix or threshold map for halvex dither --matrix / --threshold-map"));
    for (QPushButton* b : {apply, save, exportJsonButton}) buttons->addWidget(b);
    rightColumn->addLayout(buttons);
    columns->addWidget(right, 1);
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
    // Each item stores its size as item data, which the change handler reads back with
    // currentData.
    for (int n : kMatrixSizes) matrixSize_->addItem(QStringLiteral("%1x%1").arg(n), n);
    column->addWidget(labelledRow(QStringLiteral("Matrix Size"), matrixSize_, panel));
    matrixGrid_ = new QWidget(panel);
    matrixGrid_->setObjectName(QStringLiteral("studio-matrix-grid"));
    matrixLayout_ = new QGridLayout(matrixGrid_);
    matrixLayout_->setContentsMargins(0, 0, 0, 0);
    matrixLayout_->setSpacing(2);
    column->addWidget(matrixGrid_, 0, Qt::AlignLeft);
    auto* divisorRow = new QHBoxLayout;
    divisorRow->addWidget(new QLabel(QStringLiteral("Divisor: "), panel));
    divisor_ = new QLabel(panel);
    divisor_->setObjectName(QStringLiteral("studio-divisor"));
    divisorRow->addWidget(divisor_);
    divisorRow->addStretch(1);
    column->addLayout(divisorRow);
    // A size change replaces the grid with a fresh start matrix for that size, so earlier edits
    // are lost, and then schedules the classic preview.
    connect(matrixSize_, &QComboBox::currentIndexChanged, this, [this] {
        initMatrixGrid(matrixSize_->currentData().toInt());
        scheduleCustomPreview();
    });

    column->addWidget(heading(QStringLiteral("Custom Threshold Map"), panel));
    thresholdSize_ = new QComboBox(panel);
    thresholdSize_->setObjectName(QStringLiteral("studio-threshold-size"));
    for (int n : kThresholdSizes) thresholdSize_->addItem(QStringLiteral("%1x%1").arg(n), n);
    // Set before the change handler below is connected, so this preselection triggers no rebuild;
    // init builds the start map itself.
    thresholdSize_->setCurrentIndex(thresholdSize_->findData(kStartThresholdSize));
    column->addWidget(labelledRow(QStringLiteral("Map Size"), thresholdSize_, panel));
    thresholdGrid_ = new QWidget(panel);
    thresholdGrid_->setObjectName(QStringLiteral("studio-threshold-grid"));
    thresholdLayout_ = new QGridLayout(thresholdGrid_);
    thresholdLayout_->setContentsMargins(0, 0, 0, 0);
    thresholdLayout_->setSpacing(2);
    column->addWidget(thresholdGrid_, 0, Qt::AlignLeft);
    connect(thresholdSize_, &QComboBox::currentIndexChanged, this, [this] {
        initThresholdGrid(thresholdSize_->currentData().toInt());
        scheduleCustomPreview();
    });

    column->addWidget(heading(QStringLiteral("Effect Stack"), panel));
    effectList_ = new QWidget(panel);
    effectList_->setObjectName(QStringLiteral("studio-effect-stack"));
    effectLayout_ = new QVBoxLayout(effectList_);
    effectLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(effectList_);
    auto* effectButtons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add Effect"), panel);
    add->setObjectName(QStringLiteral("btn-studio-add-effect"));
    auto* clear = new QPushButton(QStringLiteral("Clear All"), panel);
    clear->setObjectName(QStringLiteral("btn-studio-clear-effects"));
    effectButtons->addWidget(add);
    effectButtons->addWidget(clear);
    effectButtons->addStretch(1);
    column->addLayout(effectButtons);
    column->addStretch(1);
    // Appends the first algorithm of the engine's first category, with 1.0 as its last field. It
    // changes nothing when there is no category or the first category lists no algorithm.
    connect(add, &QPushButton::clicked, this, [this] {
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
    // Replaces the whole matrix model with the start matrix for this size, then recreates the
    // cells from it.
    matrix_ = initialStudioMatrix(size);
    fillMatrixGrid();
}

void HalvexStudio::fillMatrixGrid() {
    // One line edit is made per cell, with x as column and y as row. Its properties grid, cx, cy
    // and max are read by cellEdited and eventFilter.
    clearLayout(matrixLayout_);
    const int size = static_cast<int>(matrix_.cells.size());
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            auto* cell = new QLineEdit(matrixGrid_);
            cell->setObjectName(QStringLiteral("studio-matrix-cell-%1-%2").arg(x).arg(y));
            cell->setFixedWidth(kMatrixCellWidth);
            cell->setAlignment(Qt::AlignCenter);
            cell->setStyleSheet(kCellStyle);
            cell->setProperty("grid", "matrix");
            cell->setProperty("cx", x);
            cell->setProperty("cy", y);
            cell->setProperty("max", kMatrixCellMax);
            const bool origin = x == matrix_.originX && y == matrix_.originY;
            // There are three kinds of cell: the origin shows "*" and is disabled; cells that
            // cannot be edited are forced to zero and faded; only the rest get arrow keys and edit
            // handling.
            if (origin) {
                cell->setText(QStringLiteral("*"));
                cell->setEnabled(false);
                cell->setProperty("kind", "origin");
                cell->setStyleSheet(kCellStyle +
                                    QStringLiteral("border: 1px solid palette(highlight); background: palette(midlight);"));
            } else if (!isMatrixCellEditable(x, y, matrix_.originX, matrix_.originY)) {
                // The zero is written into the model too, so a value loaded there plays no part in
                // the divisor or the dither.
                matrix_.cells[y][x] = 0;
                cell->setText(QStringLiteral("0"));
                cell->setEnabled(false);
                auto* fade = new QGraphicsOpacityEffect(cell);
                fade->setOpacity(kDisabledCellOpacity);
                cell->setGraphicsEffect(fade);
            } else {
                cell->setText(QString::number(matrix_.cells[y][x]));
                cell->installEventFilter(this);
                connect(cell, &QLineEdit::textEdited, this, [this, cell](const QString& text) { cellEdited(cell, text); });
            }
            matrixLayout_->addWidget(cell, y, x);
        }
    // Recomputed here because the loop above may have zeroed model cells.
    updateDivisor();
}

void HalvexStudio::initThresholdGrid(int size) {
    // Replaces the threshold model with the start map for this size, then recreates the cells.
    thresholdData_ = bayerStartMap(size);
    fillThresholdGrid();
}

void HalvexStudio::fillThresholdGrid() {
    clearLayout(thresholdLayout_);
    const int size = static_cast<int>(thresholdData_.size());
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            auto* cell = new QLineEdit(QString::number(thresholdData_[y][x]), thresholdGrid_);
            cell->setObjectName(QStringLiteral("studio-threshold-cell-%1-%2").arg(x).arg(y));
            cell->setFixedWidth(kThresholdCellWidth);
            cell->setAlignment(Qt::AlignCenter);
            cell->setStyleSheet(kCellStyle);
            cell->setProperty("grid", "threshold");
            cell->setProperty("cx", x);
            cell->setProperty("cy", y);
            // Highest value the arrow keys reach: an 8x8 map gives 63, a 4x4 map gives 15.
            cell->setProperty("max", size * size - 1);
            cell->installEventFilter(this);
            connect(cell, &QLineEdit::textEdited, this, [this, cell](const QString& text) { cellEdited(cell, text); });
            thresholdLayout_->addWidget(cell, y, x);
        }
}

// Writes a typed value into the model behind the cell. textEdited fires only on typing, so
// eventFilter calls this directly after it sets text. The row guard ignores a cell whose row lies
// beyond the current model.
void HalvexStudio::cellEdited(QLineEdit* cell, const QString& text) {
    const int x = cell->property("cx").toInt(), y = cell->property("cy").toInt();
    const int value = parseCellText(text.toStdString());
    if (cell->property("grid").toString() == QLatin1String("matrix")) {
        if (y >= static_cast<int>(matrix_.cells.size())) return;
        matrix_.cells[y][x] = value;
        updateDivisor();
    } else {
        if (y >= static_cast<int>(thresholdData_.size())) return;
        thresholdData_[y][x] = value;
    }
    scheduleCustomPreview();
}

// Up and Down step a cell's value by one, clamped to 0..max. With max 63, Up on 63 stays 63 and
// Down on 0 stays 0. Returning true consumes the key, so the line edit does not handle it as well.
bool HalvexStudio::eventFilter(QObject* watched, QEvent* event) {
    auto* cell = qobject_cast<QLineEdit*>(watched);
    if (cell && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const int current = parseCellText(cell->text().toStdString());
            const int next = std::clamp(current + (key == Qt::Key_Up ? 1 : -1), 0, cell->property("max").toInt());
            cell->setText(QString::number(next));
            cellEdited(cell, cell->text());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void HalvexStudio::updateDivisor() { divisor_->setText(QString::fromStdString(divisorText(matrix_))); }

// The divisor comes from the current cells. A positive divisor marks the matrix as having weights,
// and only then does the classic dither use the matrix instead of the threshold map.
StudioMatrixRecord HalvexStudio::getMatrixData() const {
    StudioMatrixRecord r;
    r.matrix = matrix_.cells;
    r.originX = matrix_.originX;
    r.originY = matrix_.originY;
    r.divisor = matrixDivisor(matrix_);
    r.hasWeights = r.divisor > 0;
    return r;
}

// Old rows are hidden and deleted later, not at once. A row's remove button calls this method from
// its own click handler, so deleting it at once would destroy the button while its signal is
// running.
void HalvexStudio::rebuildEffectList() {
    while (QLayoutItem* item = effectLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (effectStack_.empty()) {
        auto* placeholder = new QLabel(QStringLiteral("No effects added yet. Add dither effects below."), effectList_);
        placeholder->setObjectName(QStringLiteral("studio-effect-placeholder"));
        effectLayout_->addWidget(placeholder);
        return;
    }
    for (size_t i = 0; i < effectStack_.size(); ++i) {
        auto* row = new QWidget(effectList_);
        row->setObjectName(QStringLiteral("studio-effect-row"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(QString::fromStdString(effectStack_[i].name), row);
        name->setObjectName(QStringLiteral("studio-effect-name"));
        auto* remove = new QPushButton(QStringLiteral("x"), row);
        remove->setObjectName(QStringLiteral("btn-studio-remove-effect"));
        layout->addWidget(name, 1);
        layout->addWidget(remove);
        effectLayout_->addWidget(row);
        // Each button captures its row index. The list is rebuilt after every erase, so the
        // indices match again, and the guard skips an index past the end.
        connect(remove, &QPushButton::clicked, this, [this, i] {
            if (i >= effectStack_.size()) return;
            effectStack_.erase(effectStack_.begin() + static_cast<std::ptrdiff_t>(i));
            rebuildEffectList();
        });
    }
}

// ---- tabs and previews -----------------------------------------------------------

void HalvexStudio::selectTab(const QString& tab) {
    // All buttons are rechecked even when the tab is unchanged, because a click on a checkable
    // button unchecks it, and only the matching one should stay checked.
    for (size_t i = 0; i < tabButtons_.size(); ++i)
        tabButtons_[i]->setChecked(QLatin1String(kTabs[i].id) == tab);
    // Reselecting the current tab changes no page and schedules no preview.
    if (tab == activeTab_) return;
    for (size_t i = 0; i < tabButtons_.size(); ++i)
        if (QLatin1String(kTabs[i].id) == tab) tabStack_->setCurrentIndex(static_cast<int>(i));
    activeTab_ = tab;
    if (designer_) designer_->setActiveTab(tab);
    schedulePreviewForActiveTab();
}

// Both schedulers share one timer, so the last call decides. For example, a matrix edit followed
// by a tab switch within the delay runs only the active-tab preview.
void HalvexStudio::scheduleCustomPreview() {
    pending_ = PendingPreview::Custom;
    previewTimer_.start();
}

void HalvexStudio::schedulePreviewForActiveTab() {
    pending_ = PendingPreview::ActiveTab;
    previewTimer_.start();
}

// The palette is resolved from the main panel's current palette category and id, read anew on
// every call.
std::optional<Palette> HalvexStudio::panelPalette() const {
    const PresetSettings s = ui_.getSettings();
    return palettes_.getColors(s.paletteCategory, s.palette);
}

// The classic tab renders its own dither. A designer tab needs a source image and a threshold map
// from the designer; without either, nothing is drawn.
void HalvexStudio::runTabPreview() {
    if (activeTab_ == QLatin1String(kClassic)) {
        updateCustomPreview();
        return;
    }
    const std::shared_ptr<const Image> source = canvas_.getSourceImageData();
    if (!source || !designer_) return;
    const std::optional<RankMap> map = designer_->getThresholdMap();
    if (!map) return;
    runPreviewJob(source, CustomDither{rankMapToRows(*map)}, "Studio pattern preview error: ");
}

void HalvexStudio::runPreviewJob(std::shared_ptr<const Image> source, CustomDither custom, const char* errorPrefix) {
    // Each request raises the shared counter. The job copies the source, the palette and the
    // dither, so it reads no studio state on the pool thread.
    const uint64_t generation = ++*latestPreview_;
    auto job = [source = std::move(source), palette = *panelPalette(), custom = std::move(custom)] {
        return applyCustomDither(*source, palette, custom);
    };
    // Without threading, the preview renders at once on this thread, and an error is only logged.
    if (!previewThreaded_) {
        try {
            renderToCanvas(std::make_shared<const Image>(job()));
        } catch (const std::exception& e) {
            logLine(std::string(errorPrefix) + e.what());
        }
        return;
    }
    ++previewsInFlight_;
    // The job holds its own copy of the shared counter, so it compares generations without going
    // through this.
    previewPool_.start([this, job = std::move(job), generation, latest = latestPreview_, errorPrefix] {
        std::shared_ptr<const Image> picture;
        std::string error;
        // A newer request is already waiting: this one would only be replaced.
        if (latest->load() == generation) {
            try {
                picture = std::make_shared<const Image>(job());
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        // Back on the window's thread; the studio waits for its pool before it goes.
        QMetaObject::invokeMethod(
            this,
            [this, picture = std::move(picture), error = std::move(error), generation, errorPrefix] {
                --previewsInFlight_;
                if (!error.empty()) logLine(std::string(errorPrefix) + error);
                else if (picture && latestPreview_->load() == generation) renderToCanvas(picture);
            },
            Qt::QueuedConnection);
    });
}

// Raising the generation drops any preview still in flight, so it cannot overwrite this picture
// when it finishes.
void HalvexStudio::drawNow(std::shared_ptr<const Image> picture) {
    ++*latestPreview_;
    renderToCanvas(std::move(picture));
}

void HalvexStudio::updateCustomPreview() {
    std::shared_ptr<const Image> source = canvas_.getSourceImageData();
    if (!source) return;
    runPreviewJob(std::move(source), classicCustomDither(), "Studio preview error: ");
}

// Records that the preview has drawn since resetView, so updatePreview zooms to fit only before
// the first draw.
void HalvexStudio::renderToCanvas(std::shared_ptr<const Image> picture) {
    preview_->renderToCanvas(std::move(picture));
    drawnSinceReset_ = true;
}

void HalvexStudio::zoomFitPreview() {
    const std::shared_ptr<const Image> source = canvas_.getSourceImageData();
    if (!source) return;
    preview_->zoomFit(source->width, source->height);
}

// On the classic tab the preview shows the main canvas result as it is; designer tabs schedule
// their own pattern render instead.
void HalvexStudio::updatePreview() {
    if (!drawnSinceReset_) zoomFitPreview();
    if (activeTab_ != QLatin1String(kClassic)) {
        schedulePreviewForActiveTab();
        return;
    }
    if (std::shared_ptr<const Image> picture = canvas_.getResultImageData()) drawNow(std::move(picture));
}

void HalvexStudio::resetView() {
    preview_->resetView();
    drawnSinceReset_ = false;
}

bool HalvexStudio::isVisible() const { return dialog_ && dialog_->isVisible(); }

// ---- actions ---------------------------------------------------------------------

CustomDither HalvexStudio::classicCustomDither() const {
    const StudioMatrixRecord m = getMatrixData();
    if (m.hasWeights) return CustomMatrixRecord{toRows(m.matrix), m.originX, m.originY, static_cast<double>(m.divisor)};
    return rankMapToRows(thresholdData_);
}

// On a designer tab the designer's map wins. When the designer yields no map, or on the classic
// tab, the classic dither is used.
CustomDither HalvexStudio::currentCustomDither() const {
    if (activeTab_ != QLatin1String(kClassic) && designer_)
        if (const std::optional<RankMap> map = designer_->getThresholdMap()) return rankMapToRows(*map);
    return classicCustomDither();
}

// Runs on the window thread without debounce or generations. Nothing happens without a source
// image.
void HalvexStudio::applyToMain() {
    const std::shared_ptr<const Image> source = canvas_.getSourceImageData();
    if (!source) return;
    try {
        const Palette palette = *panelPalette();
        canvas_.setResultImageData(applyCustomDither(*source, palette, currentCustomDither()));
    } catch (const std::exception& e) {
        logLine(std::string("Studio apply error: ") + e.what());
    }
}

void HalvexStudio::saveAsPreset() {
    // Sends both editors' data and the dither that apply would use. attach routes this to the
    // save-preset modal.
    emit savePresetRequested({getMatrixData(), thresholdData_, effectStack_, currentCustomDither()});
}

// Does nothing until attach supplies a save dialog. The default file name follows the kind of
// dither, and the file is written atomically with a trailing newline.
void HalvexStudio::exportJson() {
    if (!saveDialog_) return;
    const CustomDither custom = currentCustomDither();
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

// Loads only records the editors can show. A matrix needs a listed size, square whole-number cells
// and its origin at (n/2, 0); for 5x5 that is originX 2. A map needs a listed size and square
// whole-number cells. Anything else returns before the tab switch and leaves the editors
// unchanged.
void HalvexStudio::restoreCustomDither(const CustomDither& custom) {
    if (const auto* m = std::get_if<CustomMatrixRecord>(&custom)) {
        const int n = static_cast<int>(m->matrix.size());
        const auto cells = wholeCells(m->matrix);
        const bool fits = std::find(std::begin(kMatrixSizes), std::end(kMatrixSizes), n) != std::end(kMatrixSizes) &&
                          isSquare(m->matrix) && cells && m->originX == n / 2 && m->originY == 0;
        if (!fits) return;
        {
            // The blocker keeps the size handler from replacing these cells with a start matrix
            // and scheduling a preview.
            const QSignalBlocker block(matrixSize_);
            matrixSize_->setCurrentIndex(matrixSize_->findData(n));
        }
        // The start matrix supplies the origin; its cells are then replaced, and fillMatrixGrid
        // zeroes any that cannot be edited.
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
        for (auto& row : matrix_.cells) std::fill(row.begin(), row.end(), 0);
        fillMatrixGrid();
    }
    // Switching to the classic tab also schedules a preview, unless it was already active.
    selectTab(QString::fromLatin1(kClassic));
}

// ---- wiring ------------------------------------------------------------------------

void HalvexStudio::open() {
    // After the modal is shown, the preset list is refilled and the view reset. The first preview
    // is deferred to the next event-loop turn and skipped if the dialog has closed by then.
    ui_.showModal(dialog_->objectName());
    populatePresets();
    resetView();
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) updatePreview();
    });
}

void HalvexStudio::populatePresets() {
    // Keeps the earlier choice when its id is still listed. findData returns -1 otherwise, and max
    // makes that index 0, "Current Settings". The blocker keeps the refill silent.
    const QString remembered = presetSelect_->currentData().toString();
    const QSignalBlocker block(presetSelect_);
    presetSelect_->clear();
    presetSelect_->addItem(QStringLiteral("-- Current Settings --"), QString());
    for (const PresetListEntry& p : presets_.getAll())
        presetSelect_->addItem(QString::fromStdString(p.name) + (p.isBuiltIn ? QString() : QStringLiteral(" (custom)")),
                               QString::fromStdString(p.id));
    presetSelect_->setCurrentIndex(std::max(0, presetSelect_->findData(remembered)));
}

void HalvexStudio::onPresetApplied(const Preset& preset) {
    // Also clears the value for presets without a custom dither, so an earlier preset's dither is
    // not shown after processing ends.
    presetCustomToShow_ = preset.custom;
    if (preset.custom) restoreCustomDither(*preset.custom);
}

void HalvexStudio::onProcessingEnd() {
    // A preset's custom dither replaces the result of its settings once they
    // have been processed (and nothing newer waits).
    if (presetCustomToShow_ && !canvas_.hasPendingRequest()) {
        const CustomDither custom = *presetCustomToShow_;
        // Cleared before use, so the preset's dither is applied once even if applying it fails.
        presetCustomToShow_.reset();
        if (const std::shared_ptr<const Image> source = canvas_.getSourceImageData()) {
            try {
                canvas_.setResultImageData(applyCustomDither(*source, *panelPalette(), custom));
            } catch (const std::exception& e) {
                logLine(std::string("Studio apply error: ") + e.what());
            }
        }
    }
    // Keeps an open studio preview in step with the new result.
    if (isVisible()) updatePreview();
}

// Needs init first, because the dialog it registers comes from buildDialog. With a null
// exportDialog, Export JSON does nothing.
void HalvexStudio::attach(HalvexApp& app, SaveDialog* exportDialog) {
    saveDialog_ = exportDialog;
    ui_.registerModal(dialog_);
    QPushButton* button = window_.header()->studioButton;
    button->show();
    connect(button, &QPushButton::clicked, this, &HalvexStudio::open);
    app.addProcessingEndHook([this] { onProcessingEnd(); });
    connect(this, &HalvexStudio::savePresetRequested, this, [this](const StudioSaveRequest& request) {
        // The custom dither is handed to the UI before the save modal opens, so the preset saved
        // there can carry it.
        ui_.setCustomDitherForSave(request.custom);
        ui_.showModal(QStringLiteral("modal-save-preset"));
    });
    ui_.setPresetAppliedHook([this](const Preset& preset) { onPresetApplied(preset); });
}

}  // namespace halvex
