/*
 * Builds the path by giving all four corners the same radius, and paints the item as up to two
 * filled shapes. Each setter ignores an unchanged value, otherwise it schedules a repaint and
 * emits the shared shapeChanged.
 */
#include "ui/kit/superellipse.h"

#include "ui/kit/shapes.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace superellipse {

QPainterPath path(const QRectF &rect, double radius) { return roundedSuperellipse(rect, CornerRadii::all(radius)); }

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
    // The outline is no stroke but a larger shape showing around a smaller one: at width 0.5 a 100
    // by 40 item gets a 99 by 39 inner shape. Both use the same radius, and a translucent colour
    // lets the outline show through.
    const QRectF inner = _outlineColor.alpha() > 0 ? box.adjusted(_outlineWidth, _outlineWidth, -_outlineWidth, -_outlineWidth) : box;
    painter->fillPath(superellipse::path(inner, _radius), _color);
}
