/*
 * Builds the outline of a rectangle with superellipse corners and paints it as a Qt Quick item.
 * path() traces the corners as short straight lines; SuperellipseShape holds the radius, colours
 * and outline width, and its setters request a repaint and emit shapeChanged when a value differs.
 * paint() fills the whole shape with the outline colour, then covers its middle with the inner
 * fill, which leaves a ring.
 */
#include "ui/superellipse.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace superellipse {

namespace {
// Corners are quarter superellipses |x|^n + |y|^n = 1 stretched over 1.28 radii of each side, so
// the curve meets the sides with no visible kink.
constexpr double kExponent = 4.0;
constexpr double kExtent = 1.28;
constexpr int kSteps = 12;
} // namespace

QPainterPath path(const QRectF &rect, double radius) {
    QPainterPath out;
    if (rect.isEmpty())
        return out;
    // A corner takes at most half the shorter side, so corners never overlap: radius 20 gives 25.6
    // in a 100 by 60 box but 20 in a 100 by 40 box.
    const double a = std::clamp(radius * kExtent, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (a <= 0) {
        out.addRect(rect);
        return out;
    }
    // Clockwise on screen (y down) from the top of the top-right corner; each corner is a quarter
    // superellipse around its own centre.
    const QPointF centres[] = {{rect.right() - a, rect.top() + a}, {rect.right() - a, rect.bottom() - a},
                               {rect.left() + a, rect.bottom() - a}, {rect.left() + a, rect.top() + a}};
    // The root is taken of the magnitude and the sign put back, because a fractional power of a
    // negative number is NaN.
    auto signedPow = [](double v) { return std::copysign(std::pow(std::abs(v), 2 / kExponent), v); };
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i <= kSteps; ++i) {
            // The angle runs from -90 degrees (c = 0, i = 0) to 270 (c = 3, i = 12). The line from
            // one corner's last point to the next corner's first draws the straight side.
            const double t = -std::numbers::pi / 2 + (c + double(i) / kSteps) * std::numbers::pi / 2;
            const QPointF p(centres[c].x() + a * signedPow(std::cos(t)), centres[c].y() + a * signedPow(std::sin(t)));
            if (c == 0 && i == 0)
                out.moveTo(p);
            else
                out.lineTo(p);
        }
    }
    out.closeSubpath();
    return out;
}

} // namespace superellipse

SuperellipseShape::SuperellipseShape(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void SuperellipseShape::setRadius(double r) {
    if (_radius == r)
        return;
    _radius = r;
    update();
    Q_EMIT shapeChanged();
}

void SuperellipseShape::setColor(const QColor &c) {
    if (_color == c)
        return;
    _color = c;
    update();
    Q_EMIT shapeChanged();
}

void SuperellipseShape::setOutlineColor(const QColor &c) {
    if (_outlineColor == c)
        return;
    _outlineColor = c;
    update();
    Q_EMIT shapeChanged();
}

void SuperellipseShape::setOutlineWidth(double w) {
    if (_outlineWidth == w)
        return;
    _outlineWidth = w;
    update();
    Q_EMIT shapeChanged();
}

void SuperellipseShape::paint(QPainter *painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, width(), height());
    if (_outlineColor.alpha() > 0 && _outlineWidth > 0)
        painter->fillPath(superellipse::path(box, _radius), _outlineColor);
    // An outline too wide for the box leaves an empty inner rectangle, for which path() returns
    // nothing to fill.
    const QRectF inner = _outlineColor.alpha() > 0 ? box.adjusted(_outlineWidth, _outlineWidth, -_outlineWidth, -_outlineWidth) : box;
    painter->fillPath(superellipse::path(inner, _radius), _color);
}
