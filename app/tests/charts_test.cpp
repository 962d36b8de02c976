#include "common/clock.h"
#include "ui/kit/charts.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

namespace {
QImage render(const std::function<void(QPainter *, QSizeF)> &paint, QSize size = {100, 100}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(&p, size);
    return image;
}

bool isEmpty(const QImage &image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}
} // namespace

class ChartsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalisesAndBuildsThePath() {
        // Equal values on an axis normalise to 0; order is kept.
        QCOMPARE(line_chart::normalise({{10, 5}, {30, 5}, {20, 5}}),
                 (QList<QPointF>{{0, 0}, {1, 0}, {0.5, 0}}));
        QVERIFY(line_chart::normalise({}).isEmpty());
        QVERIFY(line_chart::path({}, 100, 10).isEmpty());

        // Quadratic to the midpoint of each interior point and the next, then straight to the last.
        const QPainterPath p = line_chart::path({{0, 0}, {0.5, 1}, {1, 0}}, 100, 10);
        QCOMPARE(p.elementCount(), 5); // move, one curve (three elements), line
        QCOMPARE(QPointF(p.elementAt(0)), QPointF(0, 10));
        QCOMPARE(QPointF(p.elementAt(3)), QPointF(75, 5));
        QCOMPARE(QPointF(p.elementAt(4)), QPointF(100, 10));
        // One point: a degenerate path on the spot (Qt drops the zero-length line).
        const QPainterPath one = line_chart::path({{0, 0}}, 100, 10);
        QCOMPARE(one.currentPosition(), QPointF(0, 10));
        QCOMPARE(one.boundingRect().size(), QSizeF(0, 0));
    }

    void paintsLineAndFill() {
        LineChartModel model;
        LineChart chart;
        chart.setColor(Qt::red);
        chart.setModel(&model);
        QVERIFY(isEmpty(render([&](QPainter *p, QSizeF s) { chart.paintChart(p, s); })));

        // Two points: a straight line from the bottom of the top 70 % at the left to the top right.
        model.setPoints({{0, 0}, {1, 1}});
        QImage img = render([&](QPainter *p, QSizeF s) { chart.paintChart(p, s); });
        const QRgb onLine = qUnpremultiply(img.pixel(50, 35));
        QVERIFY2(qRed(onLine) > 250 && qGreen(onLine) < 5 && qAlpha(onLine) > 200,
                 qPrintable(QString::number(img.pixel(50, 35), 16)));
        QCOMPARE(qAlpha(img.pixel(20, 5)), 0);        // above the line
        const int fill = qAlpha(img.pixel(80, 95));   // below: the faded fill
        QVERIFY2(fill > 10 && fill < 110, qPrintable(QString::number(fill)));

        // All values equal: flat at 0.7 of the height.
        model.setPoints({{0, 3}, {1, 3}, {2, 3}});
        img = render([&](QPainter *p, QSizeF s) { chart.paintChart(p, s); });
        QVERIFY(qAlpha(img.pixel(50, 70)) > 200);
        QCOMPARE(qAlpha(img.pixel(50, 60)), 0);
        QVERIFY(qAlpha(img.pixel(50, 85)) > 0);
    }

    void transitionsByRevision() {
        FakeClock clock;
        LineChartModel model;
        model.setPoints({{0, 0}, {1, 1}});
        LineChart chart;
        chart.setClock(&clock);
        chart.setDuration(1000);
        chart.setModel(&model);
        QCOMPARE(chart.progress(), 1.0);

        const int before = chart.updateRequests();
        chart.setColor(chart.color()); // unchanged: nothing to repaint
        QCOMPARE(chart.updateRequests(), before);

        // A longer list: old points move by index, the extra point is at its final place at once.
        model.setPoints({{0, 1}, {1, 0}, {2, 1}});
        QCOMPARE(chart.progress(), 0.0);
        clock.advance(500ms);
        QVERIFY(std::abs(chart.progress() - 0.5) < 0.02);
        QVERIFY(chart.updateRequests() > before);
        const auto mid = line_chart::interpolate({{0, 0}, {1, 1}}, {{0, 1}, {0.5, 0}, {1, 1}}, 0.5);
        QCOMPARE(mid, (QList<QPointF>{{0, 0.5}, {0.75, 0.5}, {1, 1}}));
        clock.advance(600ms);
        QCOMPARE(chart.progress(), 1.0);
        const int settled = chart.updateRequests();
        clock.advance(5s);
        QCOMPARE(chart.updateRequests(), settled); // nothing repaints while the data stands still
    }

    void donutArcs() {
        // Two zero quantities: stored 1 and 1, two equal halves, the first right of the top.
        const auto halves = donut_chart::arcs({DonutSegment::ofQuantity(0, Qt::red), DonutSegment::ofQuantity(0, Qt::blue)},
                                              {100, 100}, 10);
        QCOMPARE(halves.size(), 2);
        const double gapDeg = 2 * std::asin(10.0 / 90) * 1.2 * 180 / std::numbers::pi;
        QCOMPARE(halves[0].rect, QRectF(5, 5, 90, 90));
        QVERIFY(std::abs(halves[0].startDeg - (90 - gapDeg / 2)) < 1e-9);
        QVERIFY(std::abs(halves[0].sweepDeg - -(180 - gapDeg)) < 1e-9);
        QVERIFY(std::abs(halves[1].startDeg - (-90 - gapDeg / 2)) < 1e-9);

        // A zero quantity beside a large one still gets its share of the sweep.
        const auto tiny = donut_chart::arcs({DonutSegment::ofQuantity(0, Qt::red), DonutSegment::ofQuantity(999, Qt::blue)},
                                            {100, 100}, 10);
        QCOMPARE(tiny.size(), 2);
        QVERIFY(std::abs(tiny[0].sweepDeg - -(360 - 2 * gapDeg) / 1001) < 1e-9);

        // Nothing to draw: no segments, or a ring no wider than its stroke.
        QVERIFY(donut_chart::arcs({}, {100, 100}, 10).isEmpty());
        QVERIFY(donut_chart::arcs({DonutSegment{1, Qt::red}}, {16, 16}, 10).isEmpty());
    }

    void paintsDonut() {
        DonutChartModel model;
        DonutChart chart;
        chart.setModel(&model);
        QVERIFY(isEmpty(render([&](QPainter *p, QSizeF s) { chart.paintChart(p, s); })));
        chart.setDuration(0);
        model.setQuantities({0, 0}, {Qt::red, Qt::blue});
        const QImage img = render([&](QPainter *p, QSizeF s) { chart.paintChart(p, s); });
        QCOMPARE(img.pixel(95, 50), qRgb(255, 0, 0)); // right half: first segment
        QCOMPARE(img.pixel(5, 50), qRgb(0, 0, 255));  // left half: second
        QCOMPARE(qAlpha(img.pixel(50, 50)), 0);       // hollow centre
    }

    void donutTransitions() {
        // Levels interpolate linearly: geometric in the stored values.
        const auto mid = donut_chart::interpolate({{1, Qt::red}, {100, Qt::red}}, {{100, Qt::blue}, {1, Qt::blue}}, 0.5);
        QVERIFY(std::abs(mid[0].value - 10) < 1e-9 && std::abs(mid[1].value - 10) < 1e-9);
        QCOMPARE(mid[0].color, QColor(Qt::blue));
        // Below 0.1 the level is 0.
        QCOMPARE(donut_chart::interpolate({{0.05, Qt::red}}, {{0.05, Qt::red}}, 0.5)[0].value, 0.0);

        FakeClock clock;
        DonutChartModel model;
        model.setSegments({{1, Qt::red}, {1, Qt::blue}});
        DonutChart chart;
        chart.setClock(&clock);
        chart.setModel(&model);
        model.setSegments({{100, Qt::red}, {1, Qt::blue}});
        clock.advance(150ms);
        const double t = chart.progress();
        QVERIFY(t > 0.3 && t < 0.7);
        QVERIFY(std::abs(chart.shownSegments()[0].value - std::pow(100.0, t)) < 1e-9);
        // Updated mid-way: the next transition starts from the previous target (100), not from 10.
        model.setSegments({{1, Qt::red}, {1, Qt::blue}});
        QCOMPARE(chart.shownSegments()[0].value, 100.0);
        // A changed segment count shows the new list at once.
        model.setSegments({{5, Qt::red}});
        QCOMPARE(chart.shownSegments(), (QList<DonutSegment>{{5, Qt::red}}));
    }
};

QTEST_MAIN(ChartsTest)
#include "charts_test.moc"
