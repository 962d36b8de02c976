#pragma once

// The rounded superellipse: a rectangle whose corners blend into the straight sides with a
// continuous curve instead of a circular arc. SuperellipseShape paints one, with an optional faint
// outline grown by half a pixel around it (the segmented tab bar's thumb, lifted grid items).

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>

namespace superellipse {
// The closed outline of a rounded superellipse in rect with the given corner radius.
QPainterPath path(const QRectF &rect, double radius);
} // namespace superellipse

class SuperellipseShape : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
    // Painted first, filling the shape grown by outlineWidth on every side; transparent: none.
    Q_PROPERTY(QColor outlineColor READ outlineColor WRITE setOutlineColor NOTIFY shapeChanged)
    Q_PROPERTY(double outlineWidth READ outlineWidth WRITE setOutlineWidth NOTIFY shapeChanged)

public:
    explicit SuperellipseShape(QQuickItem *parent = nullptr);
    double radius() const { return _radius; }
    void setRadius(double r);
    QColor color() const { return _color; }
    void setColor(const QColor &c);
    QColor outlineColor() const { return _outlineColor; }
    void setOutlineColor(const QColor &c);
    double outlineWidth() const { return _outlineWidth; }
    void setOutlineWidth(double w);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void shapeChanged();

private:
    double _radius = 8;
    QColor _color = Qt::white;
    QColor _outlineColor = Qt::transparent;
    double _outlineWidth = 0.5;
};
