/*
 * Checks the rounded shape first as geometry and then as painted pixels. The path tests compare
 * bounds and probe single points for several rectangles and radii; the paint test draws the shape
 * into an image and reads pixels at its centre, corner and edge.
 */
#include "ui/kit/superellipse.h"

#include <QImage>
#include <QPainter>
#include <QTest>

class SuperellipseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pathStaysInItsRectangle_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<double>("radius");
        QTest::newRow("thumb") << QRectF(10, 5, 102, 28) << 8.0;
        // Half the short side is 10, so a radius of 50 cannot be used as it is; the path must
        // still span the full 40 by 20.
        QTest::newRow("radius beyond half the short side") << QRectF(0, 0, 40, 20) << 50.0;
        QTest::newRow("square") << QRectF(0, 0, 50, 50) << 16.0;
    }
    void pathStaysInItsRectangle() {
        QFETCH(QRectF, rect);
        QFETCH(double, radius);
        const QPainterPath p = superellipse::path(rect, radius);
        const QRectF b = p.boundingRect();
        QVERIFY(std::abs(b.left() - rect.left()) < 1e-9 && std::abs(b.right() - rect.right()) < 1e-9);
        QVERIFY(std::abs(b.top() - rect.top()) < 1e-9 && std::abs(b.bottom() - rect.bottom()) < 1e-9);
        QVERIFY(p.contains(rect.center()));
        // The middle of every side is on the shape; the corners are cut.
        const double e = 0.01;
        // The probes sit 0.01 inside each side, as a point exactly on the outline could count as
        // either in or out.
        for (QPointF side : {QPointF(rect.center().x(), rect.top() + e), QPointF(rect.center().x(), rect.bottom() - e),
                             QPointF(rect.left() + e, rect.center().y()), QPointF(rect.right() - e, rect.center().y())})
            QVERIFY2(p.contains(side), qPrintable(QStringLiteral("%1,%2").arg(side.x()).arg(side.y())));
        // Each corner is moved 2% towards the centre. For the thumb, (10, 5) becomes (11.02,
        // 5.28), which must still be outside.
        for (QPointF corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()})
            QVERIFY(!p.contains(corner + (rect.center() - corner) * 0.02));
    }

    void zeroRadiusIsTheRectangle() {
        const QRectF r(0, 0, 30, 10);
        QCOMPARE(superellipse::path(r, 0).boundingRect(), r);
        // So close to the corner, even slight rounding would leave this point out.
        QVERIFY(superellipse::path(r, 0).contains(QPointF(0.01, 0.01)));
        QVERIFY(superellipse::path(QRectF(), 8).isEmpty());
    }

    // The thumb: a faint outline half a pixel outside the fill.
    void paintsFillOverFaintOutline() {
        SuperellipseShape shape;
        shape.setSize({61, 31});
        shape.setRadius(8);
        shape.setColor(Qt::white);
        shape.setOutlineColor(QColor(0, 0, 0, 10));
        shape.setOutlineWidth(0.5);
        // A new QImage holds undefined pixels, so it is cleared before the alpha checks can mean
        // something.
        QImage image(61, 31, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter painter(&image);
            shape.paint(&painter);
        }
        QCOMPARE(image.pixelColor(30, 15), QColor(Qt::white));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        // The outermost row at the middle of the top side holds the outline and half the fill.
        const QColor edge = image.pixelColor(30, 0);
        QVERIFY(edge.alpha() > 0 && edge != QColor(Qt::white));
    }
};

QTEST_MAIN(SuperellipseTest)
#include "superellipse_test.moc"
