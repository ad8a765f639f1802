/*
 * Builds the controls of the three generator tabs inside panels the caller supplies, and keeps
 * each tab's parameters in members that the controls' signal handlers write. An edit updates that
 * state, redraws the tab's grey preview where it has one, and calls notify(), which runs the
 * single change callback if one was set. getThresholdMap picks the generator by the active tab
 * name, so nothing comes back until setActiveTab names "paint", "shape" or "wave". Painting and
 * the paint map both need setupPaintTab to have run first. Wave cards are rebuilt from waveLayers_
 * on every add, clear or remove, and each card's handlers find their layer by position.
 */
#include "app/studio/pattern_designer_tabs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/studio/studio_widgets.h"
#include "app/wheel_guard.h"

namespace halvex {

namespace {

// Top of the brush slider, which runs from 0 to this.
constexpr int kBrushMax = 255;
constexpr int kAngleMaxDegrees = 360;
constexpr int kElongationMin = 10;  // slider positions: hundredths
constexpr int kElongationMax = 300;
// Position 100 becomes an elongation of 1.0 in the handler; the range 10..300 maps to 0.1..3.0.
constexpr int kElongationStart = 100;
// Frequency and amplitude sliders hold tenths: position 25 stands for 2.5.
constexpr int kTenths = 10;

// Reuses the panel's vertical layout when it has one, so a tab's controls go after whatever the
// panel already holds; otherwise it creates one with no margins and 10 px spacing.
QVBoxLayout* columnOf(QWidget* panel) {
    if (auto* existing = qobject_cast<QVBoxLayout*>(panel->layout())) return existing;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    return column;
}

// Upper-cases only the first letter for display ("circle" shows as "Circle"); the combo items keep
// the raw name as their data, which the handlers read back.
QString capitalised(const char* name) {
    QString s = QString::fromLatin1(name);
    s[0] = s[0].toUpper();
    return s;
}

QString plain(int v) { return QString::number(v); }
// Formats a tenths position with one decimal: 25 shows as "2.5".
QString tenths(int v) { return QString::number(v / double(kTenths), 'f', 1); }

}  // namespace

HalvexPatternDesigner::HalvexPatternDesigner(QObject* parent) : QObject(parent) {}

void HalvexPatternDesigner::notify() {
    if (onChange_) onChange_();
}

std::optional<RankMap> HalvexPatternDesigner::getThresholdMap() const {
    // Names other than the three generator tabs, such as "classic", fall through to no map.
    if (activeTab_ == QLatin1String("paint")) {
        // Without this check the paint map would be made from an empty grid before the tab exists.
        if (!paintBuilt_) return std::nullopt;
        return paintToThresholdMap(paintGrid_);
    }
    if (activeTab_ == QLatin1String("shape")) return shapeToThresholdMap(shape_);
    if (activeTab_ == QLatin1String("wave")) return waveToThresholdMap(waveLayers_);
    return std::nullopt;
}

// ---- Paint -----------------------------------------------------------------

void HalvexPatternDesigner::newPaintGrid(int size) {
    // Resets every cell to 0, discarding the painting, and hands the surface a pointer to the
    // member grid, so the surface draws from the same storage that paintPoint writes.
    paintSize_ = size;
    paintGrid_.assign(size, std::vector<int>(size, 0));
    if (surface_) surface_->setGrid(&paintGrid_);
}

void HalvexPatternDesigner::setupPaintTab(QWidget* panel) {
    if (!panel) return;
    QVBoxLayout* column = columnOf(panel);
    auto* size = new QComboBox(panel);
    size->setObjectName(QStringLiteral("studio-paint-size"));
    // Each item shows "NxN" and carries N as its data, which the size handler reads back.
    for (int n : kPaintSizes) size->addItem(QStringLiteral("%1x%1").arg(n), n);
    size->setCurrentIndex(size->findData(kPaintDefaultSize));
    column->addWidget(labelledRow(QStringLiteral("Grid Size"), size, panel));

    auto* brush = new StudioSlider(QStringLiteral("studio-brush-value"), QStringLiteral("Brush Value"), 0, kBrushMax,
                                   kPaintDefaultBrush, plain, panel);
    column->addWidget(brush);
    auto* clear = new QPushButton(QStringLiteral("Clear"), panel);
    clear->setObjectName(QStringLiteral("btn-studio-paint-clear"));
    column->addWidget(clear, 0, Qt::AlignLeft);
    // The surface must exist before newPaintGrid below, or it would never receive the grid to
    // draw.
    surface_ = new PaintSurface(panel);
    column->addWidget(framed(surface_, panel), 0, Qt::AlignLeft);
    column->addStretch(1);

    paintBuilt_ = true;
    newPaintGrid(kPaintDefaultSize);
    brushValue_ = kPaintDefaultBrush;

    // Changing the size starts a blank grid at the new size.
    connect(size, &QComboBox::currentIndexChanged, this, [this, size] {
        newPaintGrid(size->currentData().toInt());
        notify();
    });
    // Only the value for later strokes changes, so the map is unchanged and no notify is needed.
    connect(brush, &StudioSlider::valueChanged, this, [this](int v) { brushValue_ = v; });
    // Clear keeps the current size and zeroes every cell.
    connect(clear, &QPushButton::clicked, this, [this] {
        newPaintGrid(paintSize_);
        notify();
    });
    connect(surface_, &PaintSurface::paintAt, this, &HalvexPatternDesigner::paintPoint);
}

void HalvexPatternDesigner::paintPoint(QPointF point) {
    if (!paintBuilt_) return;
    // Without a surface the default surface size stands in for its dimensions when mapping the
    // point.
    const double w = surface_ ? surface_->width() : kPaintSurfaceSize;
    const double h = surface_ ? surface_->height() : kPaintSurfaceSize;
    // The cell comes back as (column, row), or empty when the point falls outside the grid, in
    // which case nothing is painted or reported.
    const auto cell = paintCellAt(point.x(), point.y(), w, h, paintSize_);
    if (!cell) return;
    // The grid is indexed row first, hence second before first.
    paintGrid_[cell->second][cell->first] = brushValue_;
    if (surface_) surface_->update();
    notify();
}

// ---- Shape Lab ---------------------------------------------------------------

void HalvexPatternDesigner::setupShapeTab(QWidget* panel) {
    if (!panel) return;
    QVBoxLayout* column = columnOf(panel);
    auto* type = new QComboBox(panel);
    type->setObjectName(QStringLiteral("studio-shape-type"));
    for (const char* s : kShapeTypes) type->addItem(capitalised(s), QString::fromLatin1(s));
    column->addWidget(labelledRow(QStringLiteral("Shape"), type, panel));

    auto* cellSize = new StudioSlider(QStringLiteral("studio-shape-cell-size"), QStringLiteral("Cell Size"),
                                      kShapeMinCellSize, kShapeMaxCellSize, shape_.cellSize, plain, panel);
    column->addWidget(cellSize);

    // The dial is shown alongside the angle slider; redrawShape keeps it pointing at shape_.angle.
    dial_ = new AngleDial;
    auto* angle = new StudioSlider(QStringLiteral("studio-shape-angle"), QStringLiteral("Angle"), 0, kAngleMaxDegrees,
                                   0, [](int v) { return QStringLiteral("%1°").arg(v); }, panel, dial_);
    column->addWidget(angle);

    auto* elongation = new StudioSlider(QStringLiteral("studio-shape-elongation"), QStringLiteral("Elongation"),
                                        kElongationMin, kElongationMax, kElongationStart,
                                        [](int v) { return QString::number(v / 100.0, 'f', 1); }, panel);
    column->addWidget(elongation);
    shapePreview_ = new GreyPicture(kShapePreviewSize, panel);
    shapePreview_->setObjectName(QStringLiteral("studio-shape-preview"));
    column->addWidget(framed(shapePreview_, panel), 0, Qt::AlignLeft);
    column->addStretch(1);
    // The first draw runs before the handlers are connected, so building the tab reports no
    // change.
    redrawShape();

    connect(type, &QComboBox::currentIndexChanged, this, [this, type] {
        shape_.shape = type->currentData().toString().toStdString();
        redrawShape();
        notify();
    });
    connect(cellSize, &StudioSlider::valueChanged, this, [this](int v) {
        shape_.cellSize = v;
        redrawShape();
        notify();
    });
    connect(angle, &StudioSlider::valueChanged, this, [this](int degrees) {
        // Slider degrees become radians: 90 gives π/2, about 1.571.
        shape_.angle = degrees * std::numbers::pi / 180;
        redrawShape();
        notify();
    });
    connect(elongation, &StudioSlider::valueChanged, this, [this](int v) {
        // Hundredths become the factor: 150 gives 1.5.
        shape_.elongation = v / 100.0;
        redrawShape();
        notify();
    });
}

// Both pointers are null until setupShapeTab has run; the checks let this be called either way.
void HalvexPatternDesigner::redrawShape() {
    if (dial_) dial_->setAngle(shape_.angle);
    if (shapePreview_) shapePreview_->setPixels(shapePreview(shape_));
}

// ---- Wave Mixer --------------------------------------------------------------

void HalvexPatternDesigner::setupWaveTab(QWidget* panel) {
    if (!panel) return;
    QVBoxLayout* column = columnOf(panel);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add Layer"), panel);
    add->setObjectName(QStringLiteral("btn-studio-add-layer"));
    auto* clear = new QPushButton(QStringLiteral("Clear All"), panel);
    clear->setObjectName(QStringLiteral("btn-studio-clear-layers"));
    buttons->addWidget(add);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    column->addLayout(buttons);
    layerHolder_ = new QWidget(panel);
    layerHolder_->setObjectName(QStringLiteral("studio-wave-layers"));
    layerLayout_ = new QVBoxLayout(layerHolder_);
    layerLayout_->setContentsMargins(0, 0, 0, 0);
    layerLayout_->setSpacing(8);
    column->addWidget(layerHolder_);
    column->addStretch(1);
    connect(add, &QPushButton::clicked, this, &HalvexPatternDesigner::addLayer);
    connect(clear, &QPushButton::clicked, this, &HalvexPatternDesigner::clearLayers);
    // Setting up the tab replaces any layers with one default layer, without notifying.
    waveLayers_ = {WaveLayer{}};
    rebuildLayerCards();
}

void HalvexPatternDesigner::addLayer() {
    waveLayers_.push_back(WaveLayer{});
    rebuildLayerCards();
    notify();
}

void HalvexPatternDesigner::clearLayers() {
    waveLayers_.clear();
    rebuildLayerCards();
    notify();
}

void HalvexPatternDesigner::removeLayer(int index) {
    // An index outside the list is ignored, leaving layers and cards untouched.
    if (index < 0 || index >= static_cast<int>(waveLayers_.size())) return;
    waveLayers_.erase(waveLayers_.begin() + index);
    rebuildLayerCards();
    notify();
}

// All cards are rebuilt rather than patched, so titles ("Layer 1", "Layer 2", …) and the indices
// captured by handlers match positions again after a removal.
void HalvexPatternDesigner::rebuildLayerCards() {
    if (!layerLayout_) return;
    while (QLayoutItem* item = layerLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden at once because the deletion itself waits for the event loop.
            w->hide();
            w->deleteLater();  // a card's own remove button may be the caller
        }
        delete item;
    }
    for (int i = 0; i < static_cast<int>(waveLayers_.size()); ++i) layerLayout_->addWidget(makeLayerCard(i));
}

QWidget* HalvexPatternDesigner::makeLayerCard(int index) {
    // The reference is used only while building; later handlers look the layer up by index, since
    // the vector may reallocate.
    const WaveLayer& layer = waveLayers_[index];
    auto* card = new QWidget(layerHolder_);
    card->setObjectName(QStringLiteral("studio-wave-layer"));
    card->setProperty("kind", "card");
    card->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Layer %1").arg(index + 1), card);
    title->setObjectName(QStringLiteral("studio-wave-layer-title"));
    auto* remove = new QPushButton(QStringLiteral("x"), card);
    remove->setObjectName(QStringLiteral("btn-studio-remove-layer"));
    remove->setCursor(Qt::PointingHandCursor);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(remove);
    column->addLayout(header);

    auto* type = new QComboBox(card);
    type->setObjectName(QStringLiteral("studio-wave-type"));
    for (const char* t : kWaveTypes) type->addItem(capitalised(t), QString::fromLatin1(t));
    // A type not in the list gives -1 from findData; max selects the first entry instead.
    type->setCurrentIndex(std::max(0, type->findData(QString::fromStdString(layer.type))));
    column->addWidget(labelledRow(QStringLiteral("Type"), type, card));
    auto* blend = new QComboBox(card);
    blend->setObjectName(QStringLiteral("studio-wave-blend"));
    for (const char* b : kBlendModes) blend->addItem(capitalised(b), QString::fromLatin1(b));
    blend->setCurrentIndex(std::max(0, blend->findData(QString::fromStdString(layer.blendMode))));
    column->addWidget(labelledRow(QStringLiteral("Blend"), blend, card));

    auto* direction = new StudioSlider(QStringLiteral("studio-wave-direction"), QStringLiteral("Direction"), 0, 360,
                                       static_cast<int>(layer.direction), plain, card);
    auto* frequency = new StudioSlider(QStringLiteral("studio-wave-frequency"), QStringLiteral("Frequency"), 1, 100,
                                       static_cast<int>(std::lround(layer.frequency * kTenths)), tenths, card);
    auto* amplitude = new StudioSlider(QStringLiteral("studio-wave-amplitude"), QStringLiteral("Amplitude"), 0, 20,
                                       static_cast<int>(std::lround(layer.amplitude * kTenths)), tenths, card);
    auto* phase = new StudioSlider(QStringLiteral("studio-wave-phase"), QStringLiteral("Phase"), 0, 360,
                                   static_cast<int>(layer.phase), plain, card);
    for (StudioSlider* s : {direction, frequency, amplitude, phase}) column->addWidget(s);
    auto* preview = new GreyPicture(kWaveLayerPreviewSize, card);
    preview->setObjectName(QStringLiteral("studio-wave-preview"));
    preview->setPixels(waveLayerPreview(layer));
    column->addWidget(framed(preview, card), 0, Qt::AlignLeft);

    // Each control writes its key; all but the blend mode redraw the card's preview.
    const auto edit = [this, index, preview](auto write, bool redraw) {
        return [this, index, preview, write, redraw](auto value) {
            // A card waiting for deletion after its layer was removed may still fire; the check
            // stops it writing past the end of the list.
            if (index >= static_cast<int>(waveLayers_.size())) return;
            write(waveLayers_[index], value);
            if (redraw) preview->setPixels(waveLayerPreview(waveLayers_[index]));
            notify();
        };
    };
    connect(type, &QComboBox::currentIndexChanged, this,
            edit([type](WaveLayer& l, int) { l.type = type->currentData().toString().toStdString(); }, true));
    connect(blend, &QComboBox::currentIndexChanged, this,
            edit([blend](WaveLayer& l, int) { l.blendMode = blend->currentData().toString().toStdString(); }, false));
    connect(direction, &StudioSlider::valueChanged, this, edit([](WaveLayer& l, int v) { l.direction = v; }, true));
    connect(frequency, &StudioSlider::valueChanged, this,
            edit([](WaveLayer& l, int v) { l.frequency = v / double(kTenths); }, true));
    connect(amplitude, &StudioSlider::valueChanged, this,
            edit([](WaveLayer& l, int v) { l.amplitude = v / double(kTenths); }, true));
    connect(phase, &StudioSlider::valueChanged, this, edit([](WaveLayer& l, int v) { l.phase = v; }, true));
    // Removes by the index captured when the card was built, which rebuildLayerCards keeps in step
    // with positions.
    connect(remove, &QPushButton::clicked, this, [this, index] { removeLayer(index); });
    passWheelUnlessFocused(card);
    return card;
}

}  // namespace halvex
