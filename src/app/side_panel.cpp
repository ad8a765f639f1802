/*
 * Builds the control panel: a vertically scrolling area holding a padded column of titled
 * sections. Each section is a styled widget made by addSection, and controls go into the layout it
 * returns. The constructor only creates and arranges widgets, setting object names and "kind"
 * properties and storing them in public members; it connects no signals. Sliders for numeric
 * settings come from the shared settings table through addNumberSliders, which records each one
 * against its setting in numberSliders. Of the three source states, only the empty one starts
 * visible.
 */
#include "app/side_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/color_picker_button.h"
#include "app/palette_swatches.h"
#include "app/palette_tools.h"
#include "app/slider_row.h"
#include "app/toggle_switch.h"
#include "app/wheel_guard.h"
#include "presets/numeric_settings.h"

namespace halvex {
namespace {

constexpr int kPanelPadding = 12;
constexpr int kSectionSpace = 16;

// Each button gets its object name from id, a "kind" property that defaults to "secondary", and a
// pointing-hand cursor.
QPushButton* button(QWidget* parent, const char* id, const QString& text, const char* kind = "secondary") {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(id));
    b->setProperty("kind", kind);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QComboBox* dropDown(QWidget* parent, const char* id) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(id));
    c->setCursor(Qt::PointingHandCursor);
    return c;
}

// A label above a control.
QWidget* labelled(QWidget* parent, const QString& label, QWidget* control) {
    // The control is reparented into the row. Controls created with another parent, or with none
    // such as the colour buttons, end up owned by the row.
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new QLabel(label, row));
    control->setParent(row);
    column->addWidget(control);
    return row;
}

SliderRow* slider(QWidget* parent, const char* id, const char* readout, const QString& label, double min, double max,
                  double step, double start) {
    return new SliderRow(QLatin1String(id), QLatin1String(readout), label, min, max, step, start, parent);
}

}  // namespace

// Each call walks the whole settings table and keeps only the rows for this section, so sliders
// follow table order. Across the three calls in the constructor, numberSliders fills in the order
// Adjustments, Tone, Effects.
void SidePanel::addNumberSliders(QVBoxLayout* into, PanelSection section) {
    for (const NumericSetting& n : numericSettings()) {
        if (n.section != section) continue;
        // The slider's parent is the widget that owns the section's layout, which is the section
        // widget made by addSection.
        auto* row = new SliderRow(QString::fromStdString(n.sliderId()), QString::fromStdString(n.readoutId()),
                                  QString::fromUtf8(n.label.data(), static_cast<qsizetype>(n.label.size())), n.min,
                                  n.max, n.step, n.start(), into->parentWidget());
        into->addWidget(row);
        // Each entry pairs the address of the table entry with its slider, so callers can go from
        // a slider to its setting's range and ids.
        numberSliders.emplace_back(&n, row);
    }
}

// Returns the section's inner column, so callers add controls below the title. With last set, the
// section has no bottom margin and its kind is "section-last" instead of "section".
QVBoxLayout* SidePanel::addSection(QVBoxLayout* into, const QString& title, QWidget* titleExtra, bool last) {
    auto* section = new QWidget(this);
    section->setProperty("kind", last ? "section-last" : "section");
    section->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(section);
    // The 16 px bottom margin adds to the 16 px column spacing between sections, except after the
    // last one.
    column->setContentsMargins(0, 0, 0, last ? 0 : kSectionSpace);
    column->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    // The title is upper-cased and given 0.5 px of extra letter spacing.
    auto* titleLabel = new QLabel(title.toUpper(), section);
    titleLabel->setProperty("kind", "title");
    QFont f = titleLabel->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    titleLabel->setFont(f);
    titleRow->addWidget(titleLabel);
    titleRow->addStretch(1);
    // The extra widget comes after the stretch, so it sits at the right end of the title row.
    if (titleExtra) titleRow->addWidget(titleExtra);
    column->addLayout(titleRow);
    into->addWidget(section);
    return column;
}

SidePanel::SidePanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("control-panel"));
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 0, 0, 0);  // room for the 1 px left border
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // With the horizontal bar off and the widget resizable, the content follows the panel's width
    // and scrolls only vertically.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("control-panel-content"));
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
    column->setSpacing(kSectionSpace);

    // Source: exactly one of its three states is shown.
    {
        QVBoxLayout* s = addSection(column, QStringLiteral("Source"));
        sourceEmpty = new QWidget(content);
        auto* emptyColumn = new QVBoxLayout(sourceEmpty);
        emptyColumn->setContentsMargins(0, 0, 0, 0);
        generateGradient = button(sourceEmpty, "btn-generate-gradient", QStringLiteral("Generate Gradient"));
        emptyColumn->addWidget(generateGradient);
        s->addWidget(sourceEmpty);

        sourcePicture = new QWidget(content);
        auto* pictureColumn = new QVBoxLayout(sourcePicture);
        pictureColumn->setContentsMargins(0, 0, 0, 0);
        pictureColumn->setSpacing(8);
        sourcePictureLabel = new QLabel(QStringLiteral("Uploaded image"), sourcePicture);
        sourcePictureLabel->setObjectName(QStringLiteral("source-picture-label"));
        sourcePictureLabel->setWordWrap(true);
        pictureColumn->addWidget(sourcePictureLabel);
        switchGradient = button(sourcePicture, "btn-switch-gradient", QStringLiteral("Switch to Gradient"));
        pictureColumn->addWidget(switchGradient);
        s->addWidget(sourcePicture);

        sourceGradient = new QWidget(content);
        auto* g = new QVBoxLayout(sourceGradient);
        g->setContentsMargins(0, 0, 0, 0);
        g->setSpacing(10);
        sourceType = dropDown(sourceGradient, "source-type");
        sourceType->addItem(QStringLiteral("Solid Color"), QStringLiteral("solid"));
        sourceType->addItem(QStringLiteral("Linear Gradient"), QStringLiteral("linear-gradient"));
        sourceType->addItem(QStringLiteral("Radial Gradient"), QStringLiteral("radial-gradient"));
        g->addWidget(labelled(sourceGradient, QStringLiteral("Type"), sourceType));

        auto* sizeRow = new QHBoxLayout;
        sizeRow->setSpacing(6);
        // Both size fields start at "512" as plain text; no validator is set here.
        sourceWidth = new QLineEdit(QStringLiteral("512"), sourceGradient);
        sourceWidth->setObjectName(QStringLiteral("source-width"));
        sourceHeight = new QLineEdit(QStringLiteral("512"), sourceGradient);
        sourceHeight->setObjectName(QStringLiteral("source-height"));
        sizeRow->addWidget(labelled(sourceGradient, QStringLiteral("Width"), sourceWidth));
        sizeRow->addWidget(labelled(sourceGradient, QStringLiteral("Height"), sourceHeight));
        g->addLayout(sizeRow);

        // The colour buttons are created without a parent; labelled() below gives each its row.
        sourceColor = new ColorPickerButton(QStringLiteral("source-color"));
        sourceColorStart = new ColorPickerButton(QStringLiteral("source-color-start"));
        sourceColorEnd = new ColorPickerButton(QStringLiteral("source-color-end"));
        // The rows are kept as well as the buttons, so a caller can show only the colour rows that
        // fit the chosen source type.
        sourceColorRow = labelled(sourceGradient, QStringLiteral("Color"), sourceColor);
        sourceColorStartRow = labelled(sourceGradient, QStringLiteral("Start Color"), sourceColorStart);
        sourceColorEndRow = labelled(sourceGradient, QStringLiteral("End Color"), sourceColorEnd);
        g->addWidget(sourceColorRow);
        g->addWidget(sourceColorStartRow);
        g->addWidget(sourceColorEndRow);
        // The angle runs from 0 to 360 in steps of 1 and starts at 0.
        sourceAngle = slider(sourceGradient, "source-angle", "val-source-angle", QStringLiteral("Angle"), 0, 360, 1, 0);
        g->addWidget(sourceAngle);
        uploadImage = button(sourceGradient, "btn-upload-image", QStringLiteral("Upload Image"));
        g->addWidget(uploadImage);
        s->addWidget(sourceGradient);
        // Hiding the picture and gradient states leaves the empty state as the only one shown at
        // start.
        sourcePicture->hide();
        sourceGradient->hide();
    }

    // Style, with the dither switch at the right of its title.
    {
        ditherToggle = new ToggleSwitch(content);
        ditherToggle->setObjectName(QStringLiteral("toggle-dither"));
        ditherToggle->setToolTip(QStringLiteral("Enable dithering"));
        // The toggle is built and switched on before addSection, because it must exist to be
        // placed in the Style title row.
        ditherToggle->setChecked(true);
        QVBoxLayout* s = addSection(column, QStringLiteral("Style"), ditherToggle);
        styleCategory = dropDown(content, "style-category");
        styleAlgorithm = dropDown(content, "style-algorithm");
        s->addWidget(labelled(content, QStringLiteral("Category"), styleCategory));
        s->addWidget(labelled(content, QStringLiteral("Algorithm"), styleAlgorithm));
    }

    // Presets.
    {
        QVBoxLayout* s = addSection(column, QStringLiteral("Presets"));
        presetSelect = dropDown(content, "preset-select");
        s->addWidget(presetSelect);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        savePreset = button(content, "btn-save-preset", QStringLiteral("Save Preset"));
        resetAll = button(content, "btn-reset-all", QStringLiteral("Reset All"));
        row->addWidget(savePreset);
        row->addWidget(resetAll);
        s->addLayout(row);
    }

    // The Effects Layer button: label left, ON/OFF right.
    {
        // Built by hand rather than with addSection because it has no title. The "section" kind
        // and the same bottom margin make it space like the other sections.
        auto* holder = new QWidget(content);
        holder->setProperty("kind", "section");
        holder->setAttribute(Qt::WA_StyledBackground);
        auto* h = new QVBoxLayout(holder);
        h->setContentsMargins(0, 0, 0, kSectionSpace);
        toggleEffects = button(holder, "btn-toggle-effects", QStringLiteral("Effects Layer"));
        // "open" starts false, matching the "OFF" text of the indicator.
        toggleEffects->setProperty("open", false);
        // A layout inside the button places the indicator at the button's right, after a stretch,
        // with 12 px side margins.
        auto* inner = new QHBoxLayout(toggleEffects);
        inner->setContentsMargins(12, 0, 12, 0);
        inner->addStretch(1);
        effectsIndicator = new QLabel(QStringLiteral("OFF"), toggleEffects);
        effectsIndicator->setObjectName(QStringLiteral("effects-indicator"));
        // The label ignores the mouse, so clicks on it still reach the button underneath.
        effectsIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(effectsIndicator);
        h->addWidget(toggleEffects);
        column->addWidget(holder);
    }

    // Adjustments.
    {
        QVBoxLayout* s = addSection(column, QStringLiteral("Adjustments"));
        addNumberSliders(s, PanelSection::Adjustments);
    }

    // Palette.
    {
        QVBoxLayout* s = addSection(column, QStringLiteral("Palette"));
        paletteCategory = dropDown(content, "palette-category");
        paletteSelect = dropDown(content, "palette-select");
        s->addWidget(labelled(content, QStringLiteral("Category"), paletteCategory));
        s->addWidget(labelled(content, QStringLiteral("Palette"), paletteSelect));
        swatches = new PaletteSwatches(content);
        s->addWidget(swatches);
        paletteTools = new PaletteTools(content);
        s->addWidget(paletteTools);
    }

    // Tone.
    {
        QVBoxLayout* s = addSection(column, QStringLiteral("Tone"));
        invert = new QCheckBox(QStringLiteral("Invert"), content);
        invert->setObjectName(QStringLiteral("toggle-invert"));
        invert->setCursor(Qt::PointingHandCursor);
        s->addWidget(invert);
        // The Invert checkbox comes before the Tone sliders, so it sits directly under the title.
        addNumberSliders(s, PanelSection::Tone);
    }

    // Effects (blur and depth of the pipeline, not the effects layer).
    {
        // Passing last = true drops the bottom margin, since no section follows.
        QVBoxLayout* s = addSection(column, QStringLiteral("Effects"), nullptr, true);
        addNumberSliders(s, PanelSection::Effects);
    }
    // The stretch keeps the sections packed at the top when the content is shorter than the
    // visible area.
    column->addStretch(1);
    passWheelUnlessFocused(content);
}

}  // namespace halvex
