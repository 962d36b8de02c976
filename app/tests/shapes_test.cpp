#include "ui/kit/shapes.h"
#include "ui/kit/surface_shape.h"

#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// Paints an item (no window) into a transparent image of its size.
QImage paintItem(QQuickPaintedItem &item, int w, int h) {
    item.setSize(QSizeF(w, h));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

bool inked(const QImage &image, int x, int y) { return qAlpha(image.pixel(x, y)) > 64; }

} // namespace

class ShapesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The label gap of the top edge: where the cut starts and how wide it is.
    void inputBorderGap_data() {
        QTest::addColumn<double>("gapStart");
        QTest::addColumn<double>("gapExtent");
        QTest::addColumn<double>("percentage");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<double>("left");  // from inner.left
        QTest::addColumn<double>("width"); // 0: no gap
        QTest::newRow("full ltr") << 12.0 << 40.0 << 1.0 << false << 8.0 << 48.0;
        QTest::newRow("half open") << 12.0 << 40.0 << 0.5 << false << 8.0 << 24.0;
        QTest::newRow("rtl") << 60.0 << 40.0 << 1.0 << true << 16.0 << 48.0;
        QTest::newRow("start before the edge clamps") << 2.0 << 40.0 << 1.0 << false << 0.0 << 48.0;
        QTest::newRow("closed") << 12.0 << 40.0 << 0.0 << false << 0.0 << 0.0;
        QTest::newRow("no label") << -1.0 << 40.0 << 1.0 << false << 0.0 << 0.0;
        QTest::newRow("empty label") << 12.0 << 0.0 << 1.0 << false << 0.0 << 0.0;
    }
    void inputBorderGap() {
        QFETCH(double, gapStart);
        QFETCH(double, gapExtent);
        QFETCH(double, percentage);
        QFETCH(bool, rtl);
        QFETCH(double, left);
        QFETCH(double, width);
        const InputBorderStyle style{.width = 2};
        const QRectF rect(10, 10, 200, 56);
        const QRectF gap = ::inputBorderGap(style, rect, gapStart, gapExtent, percentage, rtl);
        QCOMPARE(gap.width(), width);
        if (width > 0) {
            QCOMPARE(gap.left(), 11.0 + left); // inner.left = 10 + half the side
            QCOMPARE(gap.top(), 11.0 - 2);
            QCOMPARE(gap.bottom(), 11.0 + 16 + 2);
        }
    }

    // Painted: the closed outline runs along the whole top edge; the open one leaves the gap blank
    // and keeps the rest.
    void inputBorderPaintsItsGap() {
        InputBorder border;
        border.setBorderWidth(2);
        border.setColor(Qt::black);
        const QImage closed = paintItem(border, 200, 56);
        for (int x : {20, 30, 50, 100, 180})
            QVERIFY2(inked(closed, x, 1), qPrintable(QString::number(x)));
        QVERIFY(!inked(closed, 100, 28)); // the inside is not filled
        QVERIFY(inked(closed, 1, 28) && inked(closed, 198, 28) && inked(closed, 100, 54));

        border.setGapStart(12);
        border.setGapExtent(40);
        border.setGapPercentage(1);
        const QImage open = paintItem(border, 200, 56);
        // The cut runs from 9 (inner.left 1 + 12 - 4) for 48 px.
        for (int x : {22, 40, 56})
            for (int y : {0, 1, 2})
                QVERIFY2(!inked(open, x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        QVERIFY(inked(open, 60, 1) && inked(open, 100, 1));
        QVERIFY(inked(open, 1, 28) && inked(open, 100, 54));
    }

    // Per-corner radii: a rounded corner leaves its tip blank, a square one fills it; radii too big
    // for the box shrink instead of crossing.
    void roundedShapeCorners() {
        RoundedShape shape;
        shape.setColor(Qt::red);
        shape.setRadius(0);
        shape.setTopLeftRadius(12);
        shape.setTopRightRadius(12); // the vertical(top 12, bottom 0) shape
        const QImage img = paintItem(shape, 100, 60);
        QVERIFY(!inked(img, 0, 0) && !inked(img, 99, 0));
        QVERIFY(inked(img, 0, 59) && inked(img, 99, 59));
        QVERIFY(inked(img, 50, 30) && inked(img, 50, 0));
        QCOMPARE(shape.radii(), CornerRadii::vertical(12, 0));

        shape.setRadius(1000); // a stadium: still closed and filled in the middle
        shape.setTopLeftRadius(-1);
        shape.setTopRightRadius(-1);
        const QImage pill = paintItem(shape, 100, 40);
        QVERIFY(inked(pill, 50, 20) && inked(pill, 50, 1) && inked(pill, 2, 20));
        QVERIFY(!inked(pill, 0, 0) && !inked(pill, 99, 39));
        const QRectF bounds = roundedSuperellipse(QRectF(0, 0, 100, 40), CornerRadii::all(1000)).boundingRect();
        QCOMPARE(bounds, QRectF(0, 0, 100, 40));
    }

    // An elevated shape keeps its margin for the shadow: below the shape it is darkened, the
    // shape itself is inset by the elevation.
    void elevationShadow() {
        RoundedShape shape;
        shape.setColor(Qt::white);
        shape.setRadius(8);
        const QImage flat = paintItem(shape, 100, 60);
        QCOMPARE(qAlpha(flat.pixel(50, 59)), 255);
        shape.setElevation(12);
        const QImage raised = paintItem(shape, 100, 60);
        QCOMPARE(raised.pixel(50, 30), qRgba(255, 255, 255, 255));
        const int below = qAlpha(raised.pixel(50, 52));
        QVERIFY2(below > 0 && below < 200, qPrintable(QString::number(below)));
        QVERIFY(qAlpha(raised.pixel(50, 52)) > qAlpha(raised.pixel(50, 1))); // it falls downwards
    }

    // The card shape: the state layer tints the fill inside the outline, the border is a ring
    // inside it that a translucent fill does not cover, the corners stay empty; the geometry the
    // GPU draws is the same outline, moved along its normals for the edges.
    void surfaceShape() {
        SurfaceShape shape;
        shape.setSize(QSizeF(100, 60));
        shape.setRadius(16);
        shape.setColor(QColor(0, 0, 255));
        shape.setTintColor(Qt::white);
        shape.setTintOpacity(0.5);
        QCOMPARE(shape.fillColor(), QColor::fromRgbF(0.5, 0.5, 1.0));
        shape.setBorderColor(Qt::red);
        shape.setBorderWidth(2);
        QImage image(100, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        shape.paintShape(&painter);
        painter.end();
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(99, 59)), 0);
        QCOMPARE(image.pixel(50, 0), qRgba(255, 0, 0, 255));
        QCOMPARE(image.pixel(50, 30), QColor::fromRgbF(0.5, 0.5, 1.0).rgba());

        const QPolygonF edge = surface_shape::outline(QRectF(0, 0, 100, 60), CornerRadii::all(16));
        QVERIFY(edge.size() > 8);
        QCOMPARE(edge.boundingRect(), QRectF(0, 0, 100, 60));
        const QRectF out = surface_shape::offset(edge, 0.5).boundingRect();
        const QRectF in = surface_shape::offset(edge, -2).boundingRect();
        QVERIFY(qAbs(out.left() + 0.5) < 0.01 && qAbs(out.bottom() - 60.5) < 0.01);
        QVERIFY(qAbs(in.left() - 2) < 0.01 && qAbs(in.top() - 2) < 0.01);
    }

    void borderStyleScaleAndLerp() {
        const InputBorderStyle a{.color = Qt::black, .width = 1, .radii = CornerRadii::all(16), .gapPadding = 4};
        const InputBorderStyle b{.color = Qt::white, .width = 3, .radii = CornerRadii::top(), .gapPadding = 8};
        const InputBorderStyle half = a.scaled(0.5);
        QCOMPARE(half.width, 0.5);
        QCOMPARE(half.radii, CornerRadii::all(8));
        QCOMPARE(half.gapPadding, 2.0);
        const InputBorderStyle mid = InputBorderStyle::lerp(a, b, 0.5);
        QCOMPARE(mid.width, 2.0);
        QCOMPARE(mid.radii, (CornerRadii{22, 22, 8, 8}));
        QCOMPARE(mid.gapPadding, 8.0); // taken from the other border
        QCOMPARE(InputBorderStyle::lerp(a, b, 0), (InputBorderStyle{.color = Qt::black, .width = 1, .gapPadding = 8}));
    }
};

QTEST_MAIN(ShapesTest)
#include "shapes_test.moc"
