/*
 * Turns lists of points or ring segments into painted charts that move from the old data to the
 * new. A model raises its revision and signals; the chart's takeRevision() keeps the former
 * target, stores the new one and starts a ChartProgress, whose callback asks for a repaint at each
 * step. Painting blends the two lists at the current progress and reuses cached results while
 * their inputs stay the same. The geometry sits in free functions that hold no state.
 */
#include "ui/kit/charts.h"

#include "common/num_ext.h"
#include "ui/kit/scope.h"
#include "ui/kit/surface_shape.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

// ---- progress ----

void ChartProgress::start(int durationMs) {
    // A transition still running is dropped first, so its next frame cannot step the new one.
    _frame.cancel();
    _duration = durationMs;
    // Landing on 1 here also keeps a zero duration out of the division in step().
    if (durationMs <= 0) {
        _value = 1;
        _changed();
        return;
    }
    _value = 0;
    _startedAt = clock().elapsed();
    _changed();
    _frame = clock().schedule(kFrame, [this] { step(); });
}

void ChartProgress::step() {
    _frame.release();
    const auto elapsed = clock().elapsed() - _startedAt;
    // Progress follows the time passed, not the number of frames, so a late frame skips ahead
    // instead of stretching the transition. With a duration of 300, 150 ms give 0.5; 310 ms are
    // capped to 1, and no further frame is scheduled.
    _value = std::min(1.0, double(elapsed.count()) / _duration);
    _changed();
    if (_value < 1)
        _frame = clock().schedule(kFrame, [this] { step(); });
}

// ---- line chart ----

namespace line_chart {

QList<QPointF> normalise(const QList<QPointF> &points) {
    // The extremes are dereferenced below, which an empty list would not allow.
    if (points.isEmpty())
        return {};
    auto [minX, maxX] = std::minmax_element(points.begin(), points.end(),
                                            [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    auto [minY, maxY] = std::minmax_element(points.begin(), points.end(),
                                            [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
    const double x0 = minX->x(), dx = maxX->x() - x0, y0 = minY->y(), dy = maxY->y() - y0;
    // Equal values on an axis give a span of 0 and so 0 / 0, which is NaN and becomes 0. Otherwise
    // the values 5, 10 and 20 become 0, 1/3 and 1.
    auto scale = [](double v, double span) {
        const double r = v / span;
        return std::isnan(r) ? 0.0 : r;
    };
    QList<QPointF> out;
    out.reserve(points.size());
    for (const QPointF &p : points)
        out.append({scale(p.x() - x0, dx), scale(p.y() - y0, dy)});
    return out;
}

QList<QPointF> interpolate(const QList<QPointF> &from, const QList<QPointF> &to, double t) {
    if (t >= 1)
        return to;
    // Starting from a copy of the target fixes the length: surplus old points vanish at once, and
    // new points without a partner appear at their final place.
    QList<QPointF> out = to;
    const qsizetype common = std::min(from.size(), to.size());
    for (qsizetype i = 0; i < common; ++i)
        out[i] = from[i] + (to[i] - from[i]) * t;
    return out;
}

QPainterPath path(const QList<QPointF> &p, double w, double h) {
    QPainterPath out;
    if (p.isEmpty())
        return out;
    // Painter y grows downwards, hence the flip: in a box of 100 by 50 the point (0.5, 1) lands on
    // (50, 0).
    auto at = [w, h](double x, double y) { return QPointF(x * w, (1 - y) * h); };
    out.reserve(int(p.size()) + 1);
    out.moveTo(at(p[0].x(), p[0].y()));
    // Each inner point is only a control point, and the curve ends halfway to the next one, so
    // neighbouring curves meet without a corner. Three points give one curve and a straight end;
    // two give just the straight line.
    for (qsizetype i = 1; i + 1 < p.size(); ++i)
        out.quadTo(at(p[i].x(), p[i].y()),
                   at((p[i].x() + p[i + 1].x()) / 2, (p[i].y() + p[i + 1].y()) / 2));
    out.lineTo(at(p.last().x(), p.last().y()));
    return out;
}

} // namespace line_chart

void LineChartModel::setPoints(const QList<QPointF> &points) {
    _points = points;
    ++_revision;
    Q_EMIT revisionChanged();
}

LineChart::LineChart(QQuickItem *parent)
    : QQuickPaintedItem(parent), _progress([this] { requestRepaint(); }) {
    setAntialiasing(true);
}

void LineChart::setModel(LineChartModel *model) {
    if (_model == model)
        return;
    // Without this the former model's revisions would go on starting transitions here.
    if (_model)
        disconnect(_model, nullptr, this, nullptr);
    _model = model;
    if (_model)
        connect(_model, &LineChartModel::revisionChanged, this, [this] { takeRevision(true); });
    takeRevision(false);
    Q_EMIT modelChanged();
}

void LineChart::takeRevision(bool animate) {
    // Models count from 0, so -1 stands for no model and matches none of them.
    const int revision = _model ? _model->revision() : -1;
    if (animate && revision == _seenRevision)
        return;
    _seenRevision = revision;
    const QList<QPointF> fresh = line_chart::normalise(_model ? _model->points() : QList<QPointF>{});
    // A revision that arrives in the middle of a transition starts from the former target, not
    // from the points on screen. Without animation both lists are equal, so whatever the progress
    // is, the blend shows the new points.
    _previous = animate ? _current : fresh;
    _current = fresh;
    // Two models can carry the same revision number; clearing the cached one forces a rebuild
    // after a change of model too.
    _cache.revision = -1;
    if (animate)
        _progress.start(_duration);
    else
        requestRepaint();
}

void LineChart::setColor(const QColor &color) {
    if (_color == color)
        return;
    _color = color;
    requestRepaint();
    Q_EMIT colorChanged();
}

// Takes effect with the next transition; a running one keeps the duration it was started with.
void LineChart::setDuration(int ms) {
    if (_duration == ms)
        return;
    _duration = ms;
    Q_EMIT durationChanged();
}

void LineChart::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        requestRepaint();
}

// polish() leads to updatePolish(), which takes the clip afresh, and update() to the painting. The
// counter counts requests, not paints.
void LineChart::requestRepaint() {
    ++_updateRequests;
    polish();
    update();
}

// The fill runs to the card's edges: keep it inside the card's rounded corners. The shape is read
// here, on the interface thread once the frame's layout has settled: paint() may run on the render
// thread, where neither the scope nor the shape may be touched.
void LineChart::updatePolish() {
    const auto *shape = qobject_cast<const SurfaceShape *>(Scope::of(this)->clipShape());
    const QPainterPath clip = shape ? shape->clipPathIn(this) : QPainterPath();
    if (clip != _clip) {
        _clip = clip;
        // Plain update() on purpose: requestRepaint() would ask for another polish from within
        // this one.
        update();
    }
}

void LineChart::paint(QPainter *painter) {
    // An empty path means there is no shape to follow; set as a clip it would hide the whole
    // drawing.
    if (!_clip.isEmpty())
        painter->setClipPath(_clip);
    paintChart(painter, size());
}

void LineChart::paintChart(QPainter *painter, QSizeF size) {
    if (_current.isEmpty())
        return;
    const double w = size.width(), h = size.height();
    const double t = _progress.value();
    if (_cache.revision != _seenRevision || _cache.progress != t || _cache.size != size) {
        // The line keeps to the top 70 % of the box; the fill runs 4 pixels past its bottom.
        // The curves are flattened once here: stroking a path of thousands of tiny quadratic
        // curves costs the painter far more than stroking the same shape as a polyline.
        _cache.line = line_chart::path(line_chart::interpolate(_previous, _current, t), w, 0.7 * h);
        const QList<QPolygonF> flat = _cache.line.toSubpathPolygons();
        _cache.polyline = flat.isEmpty() ? QPolygonF() : flat.first();
        _cache.fill = QPainterPath();
        _cache.fill.addPolygon(_cache.polyline);
        _cache.fill.lineTo(w, h + 4);
        _cache.fill.lineTo(0, h + 4);
        _cache.fill.closeSubpath();
        // The size is left out here, because the gradient check below still has to see the old
        // one.
        _cache.revision = _seenRevision;
        _cache.progress = t;
    }
    // The gradient depends only on height and colour, so the frames of a transition rebuild the
    // paths but not this.
    if (_cache.size != size || _cache.color != _color) {
        QColor top = _color, bottom = _color;
        top.setAlphaF(0.38f);
        bottom.setAlphaF(0.10f);
        _cache.gradient = QLinearGradient(0, 0, 0, h + 4);
        _cache.gradient.setColorAt(0, top);
        _cache.gradient.setColorAt(1, bottom);
        _cache.size = size;
        _cache.color = _color;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(_cache.fill, _cache.gradient);
    painter->setPen(QPen(_color, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawPolyline(_cache.polyline);
}

// ---- donut chart ----

namespace donut_chart {

namespace {
// Logarithmic level, shifted so that 0.1 is 0, 1 is 1, 10 is 2 and 100 is 3. Anything smaller
// counts as 0, which keeps levels from going negative.
double level(double stored) { return stored >= 0.1 ? std::log10(stored) + 1 : 0; }
} // namespace

// Blends levels instead of values, so small and large segments move at a comparable pace: from 1
// to 100 at t = 0.5 the level is halfway between 1 and 3, which gives 10. Colours are the new ones
// from the first frame.
QList<DonutSegment> interpolate(const QList<DonutSegment> &from, const QList<DonutSegment> &to, double t) {
    if (to.isEmpty() || from.size() != to.size() || t >= 1)
        return to;
    QList<DonutSegment> out;
    out.reserve(to.size());
    for (qsizetype i = 0; i < to.size(); ++i) {
        const double a = level(from[i].value), b = level(to[i].value);
        const double l = a + (b - a) * t;
        out.append({l > 0 ? std::pow(10.0, l - 1) : 0.0, to[i].color});
    }
    return out;
}

QList<Arc> arcs(const QList<DonutSegment> &segments, QSizeF box, double stroke) {
    QList<Arc> out;
    double total = 0;
    for (const DonutSegment &s : segments)
        total += s.value;
    // Written as a negation so that a NaN total is turned away as well.
    if (segments.isEmpty() || !(total > 0))
        return out;
    const QPointF c(box.width() / 2, box.height() / 2);
    const double r = std::min(box.width(), box.height()) / 2;
    // Diameter of the stroke's centre line, set so that the outer edge touches the box: a box of
    // 100 with a stroke of 10 gives 90.
    const double d = 2 * (r - stroke / 2);
    // A ring no wider than its stroke has no room for gaps: nothing sensible to draw.
    if (!(r > stroke))
        return out;
    // The asin term is the angle whose chord equals the stroke width, at which the round caps of
    // two arcs would just touch; the factor 1.2 leaves a slit between them. With stroke 10 and
    // diameter 90 the gap is about 0.267 rad, or 15.3 degrees. The check above keeps the asin
    // argument below 1.
    const double gap = 2 * std::asin(stroke / d) * 1.2;
    const double available = 2 * std::numbers::pi - double(segments.size()) * gap;
    // Begins half a gap past twelve o'clock, so that the first gap is centred on the top.
    double start = -std::numbers::pi / 2 + gap / 2;
    const QRectF square(c.x() - d / 2, c.y() - d / 2, d, d);
    constexpr double toDeg = 180 / std::numbers::pi;
    for (const DonutSegment &s : segments) {
        const double sweep = s.value / total * available;
        // Also catches more gaps than the ring can hold: in the example above 24 segments leave a
        // negative rest, and no arc is returned.
        if (!(sweep > 0))
            continue;
        // Screen angles run clockwise; QPainter's run counter-clockwise.
        out.append({square, -start * toDeg, -sweep * toDeg, s.color, stroke});
        start += sweep + gap;
    }
    return out;
}

} // namespace donut_chart

void DonutChartModel::setSegments(const QList<DonutSegment> &segments) {
    _segments = segments;
    ++_revision;
    Q_EMIT revisionChanged();
}

void DonutChartModel::setQuantities(const QList<double> &quantities, const QList<QColor> &colors) {
    QList<DonutSegment> segments;
    // A quantity without a colour gets an invalid QColor. The list is handed over whole, so one
    // call makes one revision.
    for (qsizetype i = 0; i < quantities.size(); ++i)
        segments.append(DonutSegment::ofQuantity(quantities[i], i < colors.size() ? colors[i] : QColor()));
    setSegments(segments);
}

DonutChart::DonutChart(QQuickItem *parent) : QQuickPaintedItem(parent), _progress([this] { update(); }) {
    setAntialiasing(true);
}

void DonutChart::setModel(DonutChartModel *model) {
    if (_model == model)
        return;
    if (_model)
        disconnect(_model, nullptr, this, nullptr);
    _model = model;
    if (_model)
        connect(_model, &DonutChartModel::revisionChanged, this, [this] { takeRevision(true); });
    takeRevision(false);
    Q_EMIT modelChanged();
}

void DonutChart::takeRevision(bool animate) {
    const int revision = _model ? _model->revision() : -1;
    if (animate && revision == _seenRevision)
        return;
    _seenRevision = revision;
    const QList<DonutSegment> fresh = _model ? _model->segments() : QList<DonutSegment>{};
    // A transition starts from the previous target, not from what is on screen.
    _old = animate ? _new : fresh;
    _new = fresh;
    // Progress is never negative, so this forces a fresh blend even if the progress value itself
    // stays the same.
    _cachedProgress = -1;
    if (animate)
        _progress.start(_duration);
    else
        update();
}

void DonutChart::setDuration(int ms) {
    if (_duration == ms)
        return;
    _duration = ms;
    Q_EMIT durationChanged();
}

void DonutChart::setTextScaleFactor(double f) {
    if (_textScaleFactor == f)
        return;
    _textScaleFactor = f;
    // The factor only changes the stroke width, so the cached segments stay valid.
    update();
    Q_EMIT textScaleFactorChanged();
}

QList<DonutSegment> DonutChart::shownSegments() {
    const double t = _progress.value();
    // An exact comparison is enough, as the cached value is a copy of an earlier progress.
    if (_cachedProgress != t) {
        _cached = donut_chart::interpolate(_old, _new, t);
        _cachedProgress = t;
    }
    return _cached;
}

void DonutChart::paint(QPainter *painter) { paintChart(painter, size()); }

void DonutChart::paintChart(QPainter *painter, QSizeF size) {
    const auto arcs = donut_chart::arcs(shownSegments(), size, NumExt::ap(10, _textScaleFactor));
    painter->setRenderHint(QPainter::Antialiasing);
    for (const donut_chart::Arc &a : arcs) {
        QPainterPath p;
        // Moves to the arc's start first; arcTo() alone would join it to the path's origin with a
        // line.
        p.arcMoveTo(a.rect, a.startDeg);
        p.arcTo(a.rect, a.startDeg, a.sweepDeg);
        painter->strokePath(p, QPen(a.color, a.width, Qt::SolidLine, Qt::RoundCap));
    }
}
