// HalvexPatternDesigner: the studio's three generator tabs ("Paint", "Shape
// Lab", "Wave Mixer"). Builds their controls inside the panels the studio
// hands it, keeps their state for the program's life, reports every change
// through one callback, and gives the active tab's threshold map (made by the
// engine's generators, engine/pattern_designer.h).
#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "engine/pattern_designer.h"

class QComboBox;
class QVBoxLayout;
class QWidget;

namespace halvex {

class AngleDial;
class GreyPicture;
class PaintSurface;
class StudioSlider;

class HalvexPatternDesigner : public QObject {
    Q_OBJECT
public:
    explicit HalvexPatternDesigner(QObject* parent = nullptr);

    void init() {}
    // Build the tab's controls at the end of `panel`; a null panel is ignored.
    void setupPaintTab(QWidget* panel);
    void setupShapeTab(QWidget* panel);
    void setupWaveTab(QWidget* panel);
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    void setActiveTab(const QString& tab) { activeTab_ = tab; }
    QString getActiveTab() const { return activeTab_; }

    // By the active tab: the painted, shape or wave map; none on "classic"
    // (and for "paint" before its tab was built).
    std::optional<RankMap> getThresholdMap() const;

    // State, as the controls last set it.
    const std::vector<std::vector<int>>& paintGrid() const { return paintGrid_; }
    int paintSize() const { return paintSize_; }
    int brushValue() const { return brushValue_; }
    const ShapeParams& shape() const { return shape_; }
    const std::vector<WaveLayer>& waveLayers() const { return waveLayers_; }

    // Paints the cell under a point of the paint surface (surface pixels).
    void paintPoint(QPointF point);
    // Layer list edits, as the buttons do them.
    void addLayer();
    void clearLayers();
    void removeLayer(int index);

private:
    void notify();
    void newPaintGrid(int size);
    void redrawShape();
    void rebuildLayerCards();
    QWidget* makeLayerCard(int index);

    std::function<void()> onChange_;
    QString activeTab_ = QStringLiteral("classic");

    bool paintBuilt_ = false;
    std::vector<std::vector<int>> paintGrid_;
    int paintSize_ = kPaintDefaultSize;
    int brushValue_ = kPaintDefaultBrush;
    PaintSurface* surface_ = nullptr;

    ShapeParams shape_;
    GreyPicture* shapePreview_ = nullptr;
    AngleDial* dial_ = nullptr;

    std::vector<WaveLayer> waveLayers_;
    QWidget* layerHolder_ = nullptr;
    QVBoxLayout* layerLayout_ = nullptr;
};

}  // namespace halvex
