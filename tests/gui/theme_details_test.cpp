// The look's details that a style sheet alone cannot give or that are easy to
// get slightly wrong: field padding, the SVG note's translucent colours, the
// pressed button's shrink, hover fades and the slider thumb's growth. Checked
// on the drawn pixels of the window.
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>

#include "app/export_dialog.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/theme.h"
#include "app/theme_motion.h"
#include "app/thumb_slider.h"
#include "gui_test_util.h"

namespace halvex {
namespace {

struct LookRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);

    LookRig() { QVERIFY(QTest::qWaitForWindowExposed(&w())); }
    MainWindow& w() { return session->window(); }
    QWidget* widget(const char* id) { return w().findChild<QWidget*>(QLatin1String(id)); }

    // The widget as the window shows it, parents' backgrounds included.
    QImage shot(QWidget* widget) {
        return w().grab(QRect(widget->mapTo(&w(), QPoint(0, 0)), widget->size())).toImage();
    }
};

// `over` at `alpha` (0..1) composed over `under`, per channel.
QColor over(const QColor& under, const QColor& over, double alpha) {
    const auto mix = [alpha](int u, int o) { return static_cast<int>(std::lround(u + (o - u) * alpha)); };
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// How much of a pixel the colour `ink` covers over `paper`, read from the
// channel where the two differ most.
double coverage(QRgb pixel, const QColor& paper, const QColor& ink) {
    const QColor p(pixel);
    const int channels[3][3] = {{p.red(), paper.red(), ink.red()},
                                {p.green(), paper.green(), ink.green()},
                                {p.blue(), paper.blue(), ink.blue()}};
    int best = 0;
    for (int c = 1; c < 3; ++c)
        if (std::abs(channels[c][2] - channels[c][1]) > std::abs(channels[best][2] - channels[best][1])) best = c;
    const auto& ch = channels[best];
    return std::clamp(double(ch[0] - ch[1]) / double(ch[2] - ch[1]), 0.0, 1.0);
}

// The first column from the left whose middle pixel is no longer the panel's background.
int firstDrawnColumn(const QImage& image, const QColor& background) {
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x)
        if (distance(image.pixelColor(x, y), background) > 8) return x;
    return -1;
}

}  // namespace

class ThemeDetailsTest : public QObject {
    Q_OBJECT
private slots:
    // Drop-downs and text fields keep 6 px above and below their text and
    // 8 px beside it, inside a 1 px border.
    void fieldsPadSixByEight_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("drop-down") << QStringLiteral("style-category");
        QTest::newRow("text field") << QStringLiteral("source-width");
        QTest::newRow("dialog field") << QStringLiteral("export-filename");
    }
    void fieldsPadSixByEight() {
        QFETCH(QString, id);
        LookRig rig;
        QWidget* field = rig.w().findChild<QWidget*>(id);
        QVERIFY(field);
        field->ensurePolished();
        QRect contents;
        if (auto* box = qobject_cast<QComboBox*>(field)) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.editable = false;
            contents = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        } else {
            QStyleOptionFrame option;
            option.initFrom(field);
            option.lineWidth = 1;
            contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
        }
        constexpr int kBorder = 1;
        QCOMPARE(contents.top() - field->rect().top(), kBorder + 6);
        QCOMPARE(field->rect().bottom() - contents.bottom(), kBorder + 6);
        QCOMPARE(contents.left() - field->rect().left(), kBorder + 8);
    }

    // The SVG note: warning text on the warning colour at 10 %, inside a
    // border of the warning colour at 30 %.
    void svgNoteUsesTheWarningColourAtTenAndThirtyPercent_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("light") << QStringLiteral("light");
    }
    void svgNoteUsesTheWarningColourAtTenAndThirtyPercent() {
        QFETCH(QString, theme);
        LookRig rig;
        rig.session->app().applyTheme(theme);
        rig.session->canvas().loadImageData(guitest::solidImage(8, 8, 10, 20, 30));
        rig.session->app().openExportDialog();
        ExportDialog* dialog = rig.session->app().exportDialog();
        dialog->formatBox()->setCurrentIndex(dialog->formatBox()->findData(QStringLiteral("svg")));
        QWidget* note = rig.widget("export-svg-warning");
        QVERIFY(note->isVisible());
        const Theme t = themeFromName(theme);
        const QColor panel = themeColor(t, QStringLiteral("bg-secondary"));
        const QColor warning = themeColor(t, QStringLiteral("warning"));
        const QColor fill = over(panel, warning, 0.10);
        const int middle = note->height() / 2;
        // The dialog fades in; its colours settle within the deadline.
        QTRY_VERIFY2(distance(rig.shot(note).pixelColor(4, middle), fill) <= 2,
                     qPrintable(rig.shot(note).pixelColor(4, middle).name() + QStringLiteral(" vs ") + fill.name()));
        // The border's pixel holds the 30 % border over the panel, with at
        // most the 10 % fill beneath it (1 - 0.9 × 0.7 = 0.37 in all).
        // Waited for as well: the fill can settle a frame before the border.
        auto border = [&] { return coverage(rig.shot(note).pixel(0, middle), panel, warning); };
        QTRY_VERIFY2(border() >= 0.29 && border() <= 0.38, qPrintable(QString::number(border())));
    }

    // A pressed button draws at 97 % of its size around its centre.
    void pressedButtonShrinks() {
        LookRig rig;
        auto* button = qobject_cast<QPushButton*>(rig.widget("btn-reset-all"));
        const QColor panel = themeColor(Theme::Dark, QStringLiteral("bg-secondary"));
        const QImage rest = rig.shot(button);
        QCOMPARE(firstDrawnColumn(rest, panel), 0);
        button->setDown(true);
        const QImage pressed = rig.shot(button);
        const double inset = button->width() * (1 - ThemeMotion::kPressedScale) / 2;
        QVERIFY2(std::abs(firstDrawnColumn(pressed, panel) - inset) <= 1,
                 qPrintable(QStringLiteral("left edge at %1, expected about %2").arg(firstDrawnColumn(pressed, panel)).arg(inset)));
        button->setDown(false);
        QCOMPARE(firstDrawnColumn(rig.shot(button), panel), 0);
    }

    // Hovering fades a button's colours over the theme's transition: the
    // wide panel buttons take the normal 200 ms, the others the fast 120 ms.
    void hoverFadesOverTheTransition_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("ms");
        QTest::newRow("Import") << QStringLiteral("btn-import") << ThemeMotion::kFastMs;
        QTest::newRow("Effects Layer") << QStringLiteral("btn-toggle-effects") << ThemeMotion::kNormalMs;
    }
    void hoverFadesOverTheTransition() {
        QFETCH(QString, id);
        QFETCH(int, ms);
        LookRig rig;
        auto* button = qobject_cast<QPushButton*>(rig.w().findChild<QWidget*>(id));
        QCOMPARE(ThemeMotion::fadeMs(*button), ms);
        const QColor plain = themeColor(Theme::Dark, QStringLiteral("bg-tertiary"));
        const QColor hovered = themeColor(Theme::Dark, QStringLiteral("bg-hover"));
        const QPoint sample(button->width() / 2, 3);  // above the text, inside the border
        QTest::mouseMove(&rig.w(), QPoint(2, rig.w().height() / 2));
        QTRY_COMPARE(rig.shot(button).pixelColor(sample), plain);

        QElapsedTimer clock;
        clock.start();
        QTest::mouseMove(button, button->rect().center());
        QVERIFY(button->underMouse());
        const QColor first = rig.shot(button).pixelColor(sample);
        QVERIFY2(distance(first, plain) < distance(first, hovered), qPrintable(first.name()));
        QTRY_COMPARE(rig.shot(button).pixelColor(sample), hovered);
        QVERIFY2(clock.elapsed() >= ms * 8 / 10, qPrintable(QString::number(clock.elapsed())));

        QTest::mouseMove(&rig.w(), QPoint(2, rig.w().height() / 2));
        QTRY_COMPARE(rig.shot(button).pixelColor(sample), plain);
    }

    // The thumb grows from 14 px to 120 % while the pointer is over it, and
    // shrinks back when it leaves.
    void sliderThumbGrowsOnHover() {
        LookRig rig;
        auto* slider = qobject_cast<ThumbSlider*>(rig.widget("slider-scale"));  // in view at the panel's top
        QVERIFY(slider);
        const QColor panel = themeColor(Theme::Dark, QStringLiteral("bg-secondary"));
        const QColor accent = themeColor(Theme::Dark, QStringLiteral("accent"));
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = option.sliderValue = slider->value();
        option.orientation = Qt::Horizontal;
        const QRect thumb = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        // The thumb's diameter: the accent's coverage summed down its middle column.
        const auto diameter = [&] {
            const QImage image = rig.shot(slider);
            double sum = 0;
            for (int y = 0; y < image.height(); ++y) sum += coverage(image.pixel(thumb.center().x(), y), panel, accent);
            return sum;
        };
        QVERIFY2(std::abs(diameter() - 14) < 0.4, qPrintable(QString::number(diameter())));

        QTest::mouseMove(slider, thumb.center());
        QTRY_COMPARE(slider->thumbScale(), ThumbSlider::kHoverScale);
        QVERIFY2(std::abs(diameter() - 16.8) < 0.4, qPrintable(QString::number(diameter())));

        QTest::mouseMove(slider, QPoint(slider->width() - 2, slider->height() / 2));  // still over the slider, off the thumb
        QTRY_COMPARE(slider->thumbScale(), 1.0);
        QVERIFY2(std::abs(diameter() - 14) < 0.4, qPrintable(QString::number(diameter())));
    }
};

HALVEX_GUI_TEST(ThemeDetailsTest);

}  // namespace halvex

#include "theme_details_test.moc"
