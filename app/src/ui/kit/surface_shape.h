#pragma once

// The shape of cards and grouped rows: a rounded superellipse with its own radius per corner,
// filled, with an optional border drawn inside its outline and a state layer (hover, press) tinted
// into the fill, so nothing of it reaches past the rounded corners. It is drawn as scene-graph
// geometry on the GPU (no texture per shape: a page draws dozens) and painted straight into the
// frame by the software renderer.
//
// Painted content of the shape's item (a chart running to the card's edges) clips itself to the
// shape: an item sets Scope.clipShape to the shape, and painted items below read clipPathIn().

#include "ui/kit/shapes.h"

#include <QColor>
#include <QPainterPath>
#include <QPolygonF>
#include <QQmlEngine>
#include <QQuickItem>

class SurfaceShape : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(double topLeftRadius MEMBER _topLeft WRITE setTopLeftRadius NOTIFY shapeChanged)
    Q_PROPERTY(double topRightRadius MEMBER _topRight WRITE setTopRightRadius NOTIFY shapeChanged)
    Q_PROPERTY(double bottomRightRadius MEMBER _bottomRight WRITE setBottomRightRadius NOTIFY shapeChanged)
    Q_PROPERTY(double bottomLeftRadius MEMBER _bottomLeft WRITE setBottomLeftRadius NOTIFY shapeChanged)
    Q_PROPERTY(QColor color MEMBER _color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(QColor borderColor MEMBER _borderColor WRITE setBorderColor NOTIFY shapeChanged)
    Q_PROPERTY(double borderWidth MEMBER _borderWidth WRITE setBorderWidth NOTIFY shapeChanged)
    // The state layer: this colour laid over the fill at tintOpacity (0: none).
    Q_PROPERTY(QColor tintColor MEMBER _tintColor WRITE setTintColor NOTIFY shapeChanged)
    Q_PROPERTY(double tintOpacity MEMBER _tintOpacity WRITE setTintOpacity NOTIFY shapeChanged)

public:
    explicit SurfaceShape(QQuickItem *parent = nullptr);

    double radius() const { return _radius; }
    void setRadius(double r) { change(_radius, r); }
    void setTopLeftRadius(double r) { change(_topLeft, r); }
    void setTopRightRadius(double r) { change(_topRight, r); }
    void setBottomRightRadius(double r) { change(_bottomRight, r); }
    void setBottomLeftRadius(double r) { change(_bottomLeft, r); }
    void setColor(const QColor &c) { change(_color, c); }
    void setBorderColor(const QColor &c) { change(_borderColor, c); }
    void setBorderWidth(double w) { change(_borderWidth, std::max(0.0, w)); }
    void setTintColor(const QColor &c) { change(_tintColor, c); }
    void setTintOpacity(double o) { change(_tintOpacity, std::clamp(o, 0.0, 1.0)); }

    CornerRadii radii() const;
    // The fill with the state layer laid over it.
    QColor fillColor() const;
    bool hasBorder() const { return _borderWidth > 0 && _borderColor.alpha() > 0; }
    // The outline in the item's own coordinates, and mapped into another item's.
    QPainterPath path() const;
    QPainterPath clipPathIn(const QQuickItem *item) const;
    // Paints the shape into any painter (the software renderer, pictures in tests).
    void paintShape(QPainter *painter) const;

Q_SIGNALS:
    void shapeChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    template <typename T>
    void change(T &field, const T &value) {
        if (field == value)
            return;
        field = value;
        Q_EMIT shapeChanged();
        update();
    }

    double _radius = 0;
    double _topLeft = -1, _topRight = -1, _bottomRight = -1, _bottomLeft = -1;
    QColor _color = Qt::transparent;
    QColor _borderColor = Qt::transparent;
    double _borderWidth = 0;
    QColor _tintColor = Qt::transparent;
    double _tintOpacity = 0;
};

namespace surface_shape {
// The outline's corner points, clockwise (the rounded superellipse as a polygon, not closed).
QPolygonF outline(const QRectF &rect, const CornerRadii &radii);
// Each point of a closed polygon moved by d along its outward normal (negative: inwards).
QPolygonF offset(const QPolygonF &polygon, double d);
} // namespace surface_shape
