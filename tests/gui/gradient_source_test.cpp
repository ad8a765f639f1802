// The gradient generator's sizes, end points and saturation.
#include <QObject>
#include <QTest>

#include "app/gradient_source.h"
#include "gui_test_util.h"

namespace halvex {

// Each slot builds a SourceParams, calls generateSource and reads bytes back through Image::pixel;
// indexes 0, 1 and 2 are compared against the red, green and blue hex pairs of the colour strings.
class GradientSourceTest : public QObject {
    Q_OBJECT
private slots:
    // The rows expect 0 to fall back to 512, widths above 4096 to clamp to 4096, negative widths
    // to clamp to 1, and in-range widths such as 33 to pass through unchanged.
    void sizes_data() {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero gives 512") << 0 << 512;
        QTest::newRow("5000 gives 4096") << 5000 << 4096;
        QTest::newRow("negative gives 1") << -7 << 1;
        QTest::newRow("in range kept") << 33 << 33;
    }
    // The height of 2 is in range and must come back unchanged, so only the width rule is tested;
    // the solid type keeps gradient arithmetic out of the result.
    void sizes() {
        QFETCH(int, requested);
        QFETCH(int, expected);
        SourceParams p;
        p.sourceType = "solid";
        p.sourceWidth = requested;
        p.sourceHeight = 2;
        const Image img = generateSource(p);
        QCOMPARE(img.width, expected);
        QCOMPARE(img.height, 2);
    }

    // Green matching red at column 1 shows every colour channel is interpolated alike, and index 3
    // staying 255 shows the gradient leaves alpha opaque.
    void linearTwoByOneRoundsHalfUp() {
        SourceParams p;  // linear, #000000 -> #ffffff, angle 0
        p.sourceWidth = 2;
        p.sourceHeight = 1;
        const Image img = generateSource(p);
        // t = 0 in column 0; t = 0.5 in column 1 gives 127.5, rounded up to 128.
        QCOMPARE(int(img.pixel(0, 0)[0]), 0);
        QCOMPARE(int(img.pixel(1, 0)[0]), 128);
        QCOMPARE(int(img.pixel(1, 0)[1]), 128);
        QCOMPARE(int(img.pixel(1, 0)[3]), 255);
    }

    // One image checks clamping at the near corner; a second render of the same parameters at 90
    // degrees checks that the angle turns the gradient.
    void linearAt45DegreesSaturates() {
        SourceParams p;
        p.sourceAngle = 45;
        p.sourceWidth = 8;
        p.sourceHeight = 8;
        p.sourceColorStart = "#102030";
        p.sourceColorEnd = "#f0e0d0";
        const Image img = generateSource(p);
        // Top-left: t = 0.5 - 0.5·√2, clamped to 0: the start colour exactly.
        QCOMPARE(int(img.pixel(0, 0)[0]), 0x10);
        QCOMPARE(int(img.pixel(0, 0)[1]), 0x20);
        QCOMPARE(int(img.pixel(0, 0)[2]), 0x30);
        // At 90 degrees the gradient runs top to bottom: every row is one colour.
        p.sourceAngle = 90;
        const Image vertical = generateSource(p);
        // Only row 5 and only the red byte are compared, each column against column 0.
        for (int x = 1; x < 8; ++x) QCOMPARE(int(vertical.pixel(x, 5)[0]), int(vertical.pixel(0, 5)[0]));
    }

    // The default colours run from black to white, so a red byte of 255 means t reached the end
    // colour; 0.4375 is 15/16 − 0.5.
    void linearAt45BottomRightIsEndColour() {
        SourceParams p;
        p.sourceAngle = 45;
        p.sourceWidth = 16;
        p.sourceHeight = 16;
        const Image img = generateSource(p);
        // (15, 15): nx = ny = 0.4375, t = 0.875·cos 45° + 0.5 ≈ 1.12, clamped to 1.
        QCOMPARE(int(img.pixel(15, 15)[0]), 255);
    }

    // The expected values put t = 0 at (width/2, height/2) and t = 1 at the top-left corner, so
    // both ends come back unrounded as the two colours.
    void radialCornerAndCentre() {
        SourceParams p;
        p.sourceType = "radial-gradient";
        p.sourceWidth = 10;
        p.sourceHeight = 6;
        p.sourceColorStart = "#204060";
        p.sourceColorEnd = "#a0c0e0";
        const Image img = generateSource(p);
        const uint8_t* corner = img.pixel(0, 0);  // t = 1 exactly
        QCOMPARE(int(corner[0]), 0xa0);
        QCOMPARE(int(corner[1]), 0xc0);
        QCOMPARE(int(corner[2]), 0xe0);
        const uint8_t* centre = img.pixel(5, 3);  // t = 0
        QCOMPARE(int(centre[0]), 0x20);
        QCOMPARE(int(centre[1]), 0x40);
        QCOMPARE(int(centre[2]), 0x60);
    }

    void solidAndFallbacks() {
        SourceParams p;
        p.sourceType = "solid";
        // The mixed-case hex digits show that parsing accepts both upper and lower case.
        p.sourceColor = "#12ab9F";
        p.sourceWidth = 3;
        p.sourceHeight = 3;
        Image img = generateSource(p);
        QCOMPARE(int(img.pixel(2, 2)[0]), 0x12);
        QCOMPARE(int(img.pixel(2, 2)[1]), 0xab);
        QCOMPARE(int(img.pixel(2, 2)[2]), 0x9f);
        p.sourceColor.clear();  // empty colour text: #808080
        img = generateSource(p);
        QCOMPARE(int(img.pixel(0, 0)[0]), 0x80);
    }

    // Every byte of the data must be zero, alpha included, so nothing is drawn for a type the
    // generator does not know.
    void unknownTypeIsTransparentBlack() {
        SourceParams p;
        p.sourceType = "checkerboard";
        p.sourceWidth = 4;
        p.sourceHeight = 4;
        const Image img = generateSource(p);
        for (uint8_t byte : img.data) QCOMPARE(int(byte), 0);
    }
};

// The macro appends a factory for this class to the shared registry during static initialisation,
// and the runner instantiates each registered class.
HALVEX_GUI_TEST(GradientSourceTest);

}  // namespace halvex

#include "gradient_source_test.moc"
