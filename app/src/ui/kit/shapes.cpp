/*
 * Builds rounded outlines as fine polylines and paints the shapes based on them.
 * roundedSuperellipse is the common base: the border painter, the filled shape with its shadow and
 * the inset search all use it, so what is measured follows the same curve as what is drawn. An
 * input border is described by a style value; inputBorderGap works out the stretch of its top edge
 * to leave open, and paintInputBorder clips that stretch away before stroking the outline.
 */
#include "ui/kit/shapes.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Each corner is a quarter superellipse |x|^4 + |y|^4 = 1 stretched over 1.28 radii of each side,
// so the curve meets the sides without a visible kink.
constexpr double kExponent = 4.0;
constexpr double kExtent = 1.28;
// Straight segments per corner, giving 13 points each; more makes the curve smoother and the path
// longer.
constexpr int kSteps = 12;

double lerp(double a, double b, double t) { return a + (b - a) * t; }

} // namespace

QPainterPath roundedSuperellipse(const QRectF &rect, const CornerRadii &radii) {
    QPainterPath path;
    if (rect.isEmpty())
        return path;
    // Corner extents clockwise from the top right; shrunk together until neighbours fit each side.
    double ext[4] = {std::max(0.0, radii.topRight) * kExtent, std::max(0.0, radii.bottomRight) * kExtent,
                     std::max(0.0, radii.bottomLeft) * kExtent, std::max(0.0, radii.topLeft) * kExtent};
    double scale = 1;
    // A single factor shrinks all four corners, so their proportions stay. For a 100 by 40
    // rectangle with radii of 20, each extent is 25.6; two need 51.2 of the 40 high side, so the
    // scale becomes 0.78125 and each extent 20.
    auto fit = [&](double x, double y, double side) {
        if (x + y > side)
            scale = std::min(scale, side / (x + y));
    };
    fit(ext[3], ext[0], rect.width());
    fit(ext[2], ext[1], rect.width());
    fit(ext[0], ext[1], rect.height());
    fit(ext[3], ext[2], rect.height());
    for (double &e : ext)
        e *= scale;
    if (ext[0] <= 0 && ext[1] <= 0 && ext[2] <= 0 && ext[3] <= 0) {
        path.addRect(rect);
        return path;
    }
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    const QPointF centres[] = {{r - ext[0], t + ext[0]}, {r - ext[1], b - ext[1]}, {l + ext[2], b - ext[2]},
                               {l + ext[3], t + ext[3]}};
    // With exponent 4 this is a square root that keeps the sign: the fourth powers of the results
    // are cos² and sin², which add up to 1. At 45 degrees it gives 0.84 where a circle has 0.71,
    // hence the fuller corner.
    auto signedPow = [](double v) { return std::copysign(std::pow(std::abs(v), 2 / kExponent), v); };
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i <= kSteps; ++i) {
            // Corner 0 runs from -90 degrees, the top as y points down, to 0 at the right, and the
            // others follow clockwise in the order of ext and centres. The straight sides come
            // from the line joining one corner's last point to the next one's first. A corner with
            // extent 0 puts its points on one spot and stays sharp.
            const double angle = -std::numbers::pi / 2 + (c + double(i) / kSteps) * std::numbers::pi / 2;
            const QPointF p(centres[c].x() + ext[c] * signedPow(std::cos(angle)),
                            centres[c].y() + ext[c] * signedPow(std::sin(angle)));
            if (c == 0 && i == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
    }
    path.closeSubpath();
    return path;
}

InputBorderStyle InputBorderStyle::scaled(double t) const {
    return {.color = color, .width = width * t, .radii = radii.scaled(t), .gapPadding = gapPadding * t};
}

InputBorderStyle InputBorderStyle::lerp(const InputBorderStyle &a, const InputBorderStyle &b, double t) {
    // The leading :: is needed: inside this class the plain name finds the static member, not the
    // helper for numbers.
    const auto mix = [t](double x, double y) { return ::lerp(x, y, t); };
    QColor c;
    c.setRgbF(static_cast<float>(mix(a.color.redF(), b.color.redF())),
              static_cast<float>(mix(a.color.greenF(), b.color.greenF())),
              static_cast<float>(mix(a.color.blueF(), b.color.blueF())),
              static_cast<float>(mix(a.color.alphaF(), b.color.alphaF())));
    // gapPadding is not blended; it is b's from the start, even at t = 0.
    return {.color = c,
            .width = mix(a.width, b.width),
            .radii = {mix(a.radii.topLeft, b.radii.topLeft), mix(a.radii.topRight, b.radii.topRight),
                      mix(a.radii.bottomRight, b.radii.bottomRight), mix(a.radii.bottomLeft, b.radii.bottomLeft)},
            .gapPadding = b.gapPadding};
}

// gapStart counts from the left of the rectangle inset by half the stroke, and in right-to-left
// layout it marks the gap's right end. An empty result means an unbroken border.
QRectF inputBorderGap(const InputBorderStyle &style, const QRectF &rect, double gapStart, double gapExtent,
                      double gapPercentage, bool rightToLeft) {
    const double half = style.width / 2;
    const QRectF inner = rect.adjusted(half, half, -half, -half);
    if (gapStart < 0 || gapExtent <= 0 || gapPercentage == 0)
        return {};
    const double extent = lerp(0, gapExtent + 2 * style.gapPadding, gapPercentage);
    // With gapExtent 40, padding 4 and percentage 1 the extent is 48. Left to right, a gapStart of
    // 12 opens 8 to 56; right to left, a gapStart of 100 opens 56 to 104. A smaller percentage
    // keeps the 8 or the 104 fixed and moves the other end.
    const double start = rightToLeft ? gapStart + style.gapPadding - extent : gapStart - style.gapPadding;
    // A negative start is moved to 0 without shortening the gap.
    const double left = inner.left() + std::max(start, 0.0);
    // The gap reaches down past the taller top corner, so the curve is cleared too where the gap
    // runs into it.
    const double cornerHeight = std::max(style.radii.topLeft, style.radii.topRight);
    return QRectF(QPointF(left, inner.top() - style.width),
                  QPointF(left + extent, inner.top() + cornerHeight + style.width));
}

void paintInputBorder(QPainter &painter, const InputBorderStyle &style, const QRectF &rect, double gapStart,
                      double gapExtent, double gapPercentage, bool rightToLeft) {
    // A stroke is centred on its path, so insetting by half the width keeps its outer edge on
    // rect.
    const double half = style.width / 2;
    const QRectF inner = rect.adjusted(half, half, -half, -half);
    QPen pen(style.color, style.width);
    pen.setJoinStyle(Qt::RoundJoin);
    // The clip set below must not leak into the caller's later drawing; restore undoes it with the
    // pen and the brush.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF gap = inputBorderGap(style, rect, gapStart, gapExtent, gapPercentage, rightToLeft);
    if (!gap.isEmpty()) {
        // Everything but the gap: a big rectangle minus the gap's.
        QPainterPath clip;
        clip.addRect(rect.adjusted(-style.width, -style.width, style.width, style.width));
        QPainterPath hole;
        hole.addRect(gap);
        painter.setClipPath(clip.subtracted(hole));
    }
    painter.drawPath(roundedSuperellipse(inner, style.radii));
    painter.restore();
}

CornerShape::CornerShape(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

CornerRadii CornerShape::radii() const {
    return CornerRadii::resolve(_radius, _topLeft, _topRight, _bottomRight, _bottomLeft);
}

// Gives how far content between top and bottom must stay from both sides to lie inside the
// outline. The largest inset over the sampled rows and both sides counts; a band that misses the
// item gives 0.
double CornerShape::insetAt(double top, double bottom) const {
    const double w = width(), h = height();
    if (w <= 0 || h <= 0)
        return 0;
    const QPainterPath outline = roundedSuperellipse(QRectF(0, 0, w, h), radii());
    double inset = 0;
    // Rows sampled inside the band, off the item's own edges.
    for (double y = std::max(0.0, top) + 0.25; y < std::min(h, bottom); y += 0.5) {
        // The first point of the row inside the shape from each side (the outline bulges outwards
        // along a row, so a halving search finds it).
        for (const bool left : {true, false}) {
            double out = 0, in = w / 2;
            // If even the middle of the row lies outside, nothing fits there, and half the width
            // is returned at once.
            if (!outline.contains(QPointF(left ? in : w - in, y)))
                return w / 2;
            // in always lies inside the outline, so taking it errs towards more inset, never less.
            // For a width of 100 the search halves 50 eight times, to 0.195, and so even a
            // straight side comes out as 1 after rounding up.
            while (in - out > 0.25) {
                const double mid = (in + out) / 2;
                (outline.contains(QPointF(left ? mid : w - mid, y)) ? in : out) = mid;
            }
            inset = std::max(inset, in);
        }
    }
    return std::ceil(inset);
}

void RoundedShape::paint(QPainter *painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    const double e = _elevation;
    // The shape gives up e on every side as room for the shadow, because drawing is confined to
    // the item's own rectangle.
    const QRectF shape = QRectF(0, 0, width(), height()).adjusted(e, e, -e, -e);
    if (e > 0 && !shape.isEmpty()) {
        // Layers of faint shadow, each a little larger and lower, summing to a soft edge.
        const int layers = std::clamp(static_cast<int>(std::ceil(e)), 1, 12);
        painter->setPen(Qt::NoPen);
        for (int k = layers; k >= 1; --k) {
            // For an elevation of 8 there are 8 layers of alpha 7. The largest grows by 6 and
            // sinks by 2, so it ends 8 below the shape, exactly at the item's edge, but only 4
            // above it.
            const double grow = e * 0.75 * k / layers;
            const QRectF r = shape.adjusted(-grow, -grow + e * 0.25, grow, grow + e * 0.25)
                                 .intersected(QRectF(0, 0, width(), height()));
            painter->setBrush(QColor(0, 0, 0, std::max(1, 60 / layers)));
            // The radii grow with the layer, so its corners keep following the shape's.
            const CornerRadii c = radii();
            painter->drawPath(roundedSuperellipse(
                r, {c.topLeft + grow, c.topRight + grow, c.bottomRight + grow, c.bottomLeft + grow}));
        }
    }
    // The inset depends on the width alone: a border with a transparent colour is not stroked but
    // still shrinks the fill.
    const double half = _borderWidth / 2;
    const QRectF area = shape.adjusted(half, half, -half, -half);
    painter->setBrush(_color);
    if (_borderWidth > 0 && _borderColor.alpha() > 0)
        painter->setPen(QPen(_borderColor, _borderWidth));
    else
        painter->setPen(Qt::NoPen);
    painter->drawPath(roundedSuperellipse(area, radii()));
}

InputBorder::InputBorder(QQuickItem *parent) : CornerShape(parent) { setRadius(16); }

InputBorderStyle InputBorder::style() const {
    return {.color = _color, .width = _width, .radii = radii(), .gapPadding = _gapPadding};
}

void InputBorder::paint(QPainter *painter) {
    paintInputBorder(*painter, style(), QRectF(0, 0, width(), height()), _gapStart, _gapExtent, _gapPercentage,
                     _rightToLeft);
}
