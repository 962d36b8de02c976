#pragma once

// The dashboard's two painted charts. Each is fed by a small model whose revision number goes up
// with every new data list; a chart starts its transition and repaints only when the revision
// changes (the owner publishes live figures at most once a second). LineChart draws a smoothed
// line over a fading fill, DonutChart a ring of coloured arcs. Neither draws axes or labels.

#include "common/clock.h"

#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QPolygonF>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <functional>

// Drives a progress value from 0 to 1, linearly over a duration, on the application clock (or an
// injected one). A duration of 0 or less lands on 1 at once.
class ChartProgress {
public:
    static constexpr std::chrono::milliseconds kFrame{16};
    explicit ChartProgress(std::function<void()> changed) : _changed(std::move(changed)) {}
    void setClock(Clock *clock) { _clock = clock; }
    void start(int durationMs);
    double value() const { return _value; }
    bool running() const { return _frame.active(); }

private:
    Clock &clock() const { return _clock ? *_clock : appClock(); }
    void step();
    std::function<void()> _changed;
    Clock *_clock = nullptr;
    double _value = 1;
    int _duration = 0;
    std::chrono::milliseconds _startedAt{0};
    TimerHandle _frame;
};

namespace line_chart {
// Every point scaled into 0 ... 1 on both axes (0 where all values of an axis are equal).
QList<QPointF> normalise(const QList<QPointF> &points);
// The new points moved from the old ones by index; points without an old partner stay as they are.
QList<QPointF> interpolate(const QList<QPointF> &from, const QList<QPointF> &to, double t);
// A smoothed line through normalised points in a box of width w and height h, higher values higher:
// quadratic curves through the midpoints, a straight end to the last point.
QPainterPath path(const QList<QPointF> &points, double w, double h);
} // namespace line_chart

class LineChartModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<QPointF> points READ points WRITE setPoints NOTIFY revisionChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    using QObject::QObject;
    const QList<QPointF> &points() const { return _points; }
    // Every call is a new list, even with equal values, and restarts the chart's transition.
    void setPoints(const QList<QPointF> &points);
    int revision() const { return _revision; }
Q_SIGNALS:
    void revisionChanged();

private:
    QList<QPointF> _points;
    int _revision = 0;
};

class LineChart : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LineChartModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
public:
    explicit LineChart(QQuickItem *parent = nullptr);
    void setClock(Clock *clock) { _progress.setClock(clock); }

    LineChartModel *model() const { return _model; }
    void setModel(LineChartModel *model);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    int duration() const { return _duration; }
    void setDuration(int ms);
    double progress() const { return _progress.value(); }
    // Number of repaints asked for; a repaint is asked only for a new revision, colour, size or progress.
    int updateRequests() const { return _updateRequests; }

    void paint(QPainter *painter) override;
    // Paints into any painter at the given size (used for pictures and measurements).
    void paintChart(QPainter *painter, QSizeF size);

Q_SIGNALS:
    void modelChanged();
    void colorChanged();
    void durationChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;

private:
    void takeRevision(bool animate);
    void requestRepaint();

    QPointer<LineChartModel> _model;
    QColor _color = Qt::black;
    int _duration = 0;
    int _seenRevision = -1;
    QList<QPointF> _previous;
    QList<QPointF> _current;
    QPainterPath _clip; // the card's shape in this item's coordinates, taken on the interface thread
    ChartProgress _progress;
    int _updateRequests = 0;
    // The built paths and gradient for the last size, colour, revision and progress.
    struct Cache {
        QSizeF size;
        int revision = -1;
        double progress = -1;
        QColor color;
        QPainterPath line;
        QPolygonF polyline;
        QPainterPath fill;
        QLinearGradient gradient;
    } _cache;
};

// One ring segment. The stored value is the shown quantity plus 1, so a quantity of 0 still gets
// a visible share.
struct DonutSegment {
    double value = 1;
    QColor color;
    static DonutSegment ofQuantity(double quantity, QColor color) { return {quantity + 1.0, color}; }
    bool operator==(const DonutSegment &) const = default;
};

namespace donut_chart {
// The segments between two lists on logarithmic levels (the new list when the lengths differ).
QList<DonutSegment> interpolate(const QList<DonutSegment> &from, const QList<DonutSegment> &to, double t);
struct Arc {
    QRectF rect;        // the square the arc runs on
    double startDeg;    // QPainter convention: degrees, counter-clockwise from three o'clock
    double sweepDeg;    // negative: clockwise
    QColor color;
    double width;
};
// The arcs of a ring of the given segments in a box, stroke width `stroke`.
QList<Arc> arcs(const QList<DonutSegment> &segments, QSizeF box, double stroke);
} // namespace donut_chart

class DonutChartModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    using QObject::QObject;
    const QList<DonutSegment> &segments() const { return _segments; }
    void setSegments(const QList<DonutSegment> &segments);
    // Quantities as shown (bytes and so on) with one colour each.
    Q_INVOKABLE void setQuantities(const QList<double> &quantities, const QList<QColor> &colors);
    int revision() const { return _revision; }
Q_SIGNALS:
    void revisionChanged();

private:
    QList<DonutSegment> _segments;
    int _revision = 0;
};

class DonutChart : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DonutChartModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(double textScaleFactor READ textScaleFactor WRITE setTextScaleFactor NOTIFY textScaleFactorChanged)
public:
    explicit DonutChart(QQuickItem *parent = nullptr);
    void setClock(Clock *clock) { _progress.setClock(clock); }

    DonutChartModel *model() const { return _model; }
    void setModel(DonutChartModel *model);
    int duration() const { return _duration; }
    void setDuration(int ms);
    double textScaleFactor() const { return _textScaleFactor; }
    void setTextScaleFactor(double f);
    double progress() const { return _progress.value(); }
    // What is on screen at the current progress.
    QList<DonutSegment> shownSegments();

    void paint(QPainter *painter) override;
    void paintChart(QPainter *painter, QSizeF size);

Q_SIGNALS:
    void modelChanged();
    void durationChanged();
    void textScaleFactorChanged();

private:
    void takeRevision(bool animate);

    QPointer<DonutChartModel> _model;
    int _duration = 300;
    double _textScaleFactor = 1.0;
    int _seenRevision = -1;
    QList<DonutSegment> _old;
    QList<DonutSegment> _new;
    ChartProgress _progress;
    double _cachedProgress = -1;
    QList<DonutSegment> _cached;
};
