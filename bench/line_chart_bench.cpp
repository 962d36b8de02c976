// Repainting the line chart with 3,600 points (an hour of per-second speed samples) into an image,
// against the same points drawn as a bare antialiased polyline with QPainter into an image of the
// same size. The chart draws the smoothed line and its gradient fill; "unchanged" repaints an
// already built chart, "new data" publishes a new list before every repaint.

#include "ui/kit/charts.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

constexpr int pointCount = 3600;
const QSize imageSize(600, 200);

QList<QPointF> samples(int seed) {
    QList<QPointF> points;
    points.reserve(pointCount);
    for (int i = 0; i < pointCount; ++i)
        points.append({double(i), 500 + 400 * std::sin((i + seed) / 40.0) + 80 * std::sin((i + seed) * 1.7)});
    return points;
}

QImage freshImage() {
    QImage image(imageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void barePolyline(benchmark::State &state) {
    const QList<QPointF> points = samples(0);
    QImage image = freshImage();
    // The same scaling into the top 70 % the chart uses.
    QList<QPointF> mapped;
    for (const QPointF &p : line_chart::normalise(points))
        mapped.append({p.x() * imageSize.width(), (1 - p.y()) * 0.7 * imageSize.height()});
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::red, 2));
        painter.drawPolyline(mapped.constData(), int(mapped.size()));
    }
}
BENCHMARK(barePolyline)->Unit(benchmark::kMicrosecond);

void chartRepaint(benchmark::State &state, bool newData) {
    LineChartModel model;
    model.setPoints(samples(0));
    LineChart chart;
    chart.setColor(Qt::red);
    chart.setModel(&model);
    QImage image = freshImage();
    const QList<QPointF> lists[2] = {samples(1), samples(2)};
    int turn = 0;
    for (auto _ : state) {
        if (newData)
            model.setPoints(lists[++turn % 2]);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        chart.paintChart(&painter, imageSize);
    }
}
BENCHMARK_CAPTURE(chartRepaint, unchanged, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(chartRepaint, new_data, true)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
