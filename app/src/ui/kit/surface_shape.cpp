/*
 * Draws a rounded surface in two ways that share the same radii, fill and border. Under the
 * software renderer a render node paints it with QPainter, and paintShape uses that same code on a
 * given painter. Otherwise the outline becomes a polygon, which offset moves inwards and outwards,
 * and fan and band turn the results into coloured triangles with soft edges. updatePaintNode
 * chooses the way and copies the item's values into the node.
 */
#include "ui/kit/surface_shape.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QSGVertexColorMaterial>

#include <cmath>

namespace surface_shape {

// Turns the path into a polygon without repeated points. Each path element is taken as a corner,
// so the path has to consist of straight segments; control points of a curve would become corners
// too.
QPolygonF outline(const QRectF &rect, const CornerRadii &radii) {
    const QPainterPath path = roundedSuperellipse(rect, radii);
    QPolygonF points;
    points.reserve(path.elementCount());
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPointF p = path.elementAt(i);
        // A repeated point would make an edge of no length, which has no direction for offset to
        // use.
        if (points.isEmpty() || QLineF(points.last(), p).length() > 1e-6)
            points.append(p);
    }
    // The closing point equals the first; fan and band join the last point to the first
    // themselves.
    if (points.size() > 1 && QLineF(points.first(), points.last()).length() <= 1e-6)
        points.removeLast();
    return points;
}

// Moves each corner by d, outwards when positive, along the mean direction of its two edges. The
// number of points stays the same, which lets band pair two offsets of one outline by index.
QPolygonF offset(const QPolygonF &polygon, double d) {
    const qsizetype n = polygon.size();
    QPolygonF out(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF prev = polygon[(i + n - 1) % n];
        const QPointF here = polygon[i];
        const QPointF next = polygon[(i + 1) % n];
        // Outward normals of the two edges (the outline runs clockwise on screen).
        auto normal = [](QPointF a, QPointF b) {
            const QPointF e = b - a;
            const double len = std::hypot(e.x(), e.y());
            // With y pointing down, a top edge running right, (1, 0), gives (0, -1), which points
            // up and out.
            return len > 0 ? QPointF(e.y() / len, -e.x() / len) : QPointF();
        };
        QPointF nrm = normal(prev, here) + normal(here, next);
        const double len = std::hypot(nrm.x(), nrm.y());
        // Scaled to length 1, so a square corner moved by 0.5 goes about 0.35 along each axis.
        // Opposite normals cancel out and leave the point in place.
        nrm = len > 0 ? nrm / len : QPointF();
        out[i] = here + nrm * d;
    }
    return out;
}

} // namespace surface_shape

namespace {

// The software renderer paints the shape straight into the frame.
class SoftwareSurfaceNode : public QSGRenderNode {
public:
    explicit SoftwareSurfaceNode(QQuickWindow *window) : _window(window) {}

    void render(const RenderState *state) override {
        QSGRendererInterface *rif = _window->rendererInterface();
        auto *painter = static_cast<QPainter *>(rif->getResource(_window, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        painter->save();
        // Set before the transform, so the item's matrix does not move the clip region.
        if (const QRegion *clip = state->clipRegion(); clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->setOpacity(inheritedOpacity());
        paint(painter);
        painter->restore();
    }
    StateFlags changedStates() const override { return {}; }
    // Promises the renderer that painting stays within rect(), so the shape must not reach beyond
    // size.
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return QRectF(QPointF(), size); }

    void paint(QPainter *painter) const {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        const QRectF bounds(QPointF(), size);
        const QPainterPath outer = roundedSuperellipse(bounds, radii);
        if (borderWidth > 0 && border.alpha() > 0) {
            // The border is the ring inside the outline; the fill lies inside the ring, so a
            // translucent fill never shows the border through it.
            const double w = borderWidth;
            const QRectF innerRect = bounds.adjusted(w, w, -w, -w);
            // Each inner radius shrinks by the border width, so a radius of 12 with a border of 2
            // gives 10 and the ring keeps its width around the corner. Corners smaller than the
            // border become square.
            const CornerRadii innerRadii{std::max(0.0, radii.topLeft - w), std::max(0.0, radii.topRight - w),
                                         std::max(0.0, radii.bottomRight - w), std::max(0.0, radii.bottomLeft - w)};
            // A border that uses up the whole width or height leaves no inside: at 8 pixels high
            // and 4 wide the border fills the entire shape.
            const QPainterPath inner = innerRect.isEmpty() ? QPainterPath() : roundedSuperellipse(innerRect, innerRadii);
            painter->setBrush(border);
            painter->drawPath(outer.subtracted(inner));
            if (fill.alpha() > 0 && !inner.isEmpty()) {
                painter->setBrush(fill);
                painter->drawPath(inner);
            }
            return;
        }
        if (fill.alpha() > 0) {
            painter->setBrush(fill);
            painter->drawPath(outer);
        }
    }

    QQuickWindow *_window;
    QSizeF size;
    CornerRadii radii;
    QColor fill;
    QColor border;
    double borderWidth = 0;
};

QSGGeometry::ColoredPoint2D vertex(QPointF p, const QColor &c, double alphaScale = 1) {
    // The vertex colour material expects premultiplied colours, so each channel is multiplied by
    // the alpha: white at alpha 128 is stored as 128 in all four. A scale of 0 gives fully
    // transparent.
    const double a = c.alphaF() * alphaScale;
    QSGGeometry::ColoredPoint2D v;
    v.set(float(p.x()), float(p.y()), uchar(std::lround(c.redF() * a * 255)), uchar(std::lround(c.greenF() * a * 255)),
          uchar(std::lround(c.blueF() * a * 255)), uchar(std::lround(a * 255)));
    return v;
}

// Triangles of the band between two polygons of the same size, coloured from inner to outer.
void band(QList<QSGGeometry::ColoredPoint2D> &out, const QPolygonF &inner, const QColor &innerColor,
          const QPolygonF &outer, const QColor &outerColor, double outerAlpha = 1) {
    // Both polygons must have the same number of points, as only the inner one is counted. Each
    // pair of neighbours gives two triangles, and differing colours blend across the band.
    const qsizetype n = inner.size();
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype j = (i + 1) % n;
        const auto a = vertex(inner[i], innerColor), b = vertex(inner[j], innerColor);
        const auto c = vertex(outer[i], outerColor, outerAlpha), d = vertex(outer[j], outerColor, outerAlpha);
        out << a << c << b << b << c << d;
    }
}

// Triangles filling a convex polygon, fanned out from its centre.
void fan(QList<QSGGeometry::ColoredPoint2D> &out, const QPolygonF &polygon, const QColor &color) {
    const qsizetype n = polygon.size();
    if (n < 3)
        return;
    // Every triangle starts at this point, so the polygon must be convex around it or triangles
    // would cover area outside.
    const QPointF centre = polygon.boundingRect().center();
    for (qsizetype i = 0; i < n; ++i)
        out << vertex(centre, color) << vertex(polygon[i], color) << vertex(polygon[(i + 1) % n], color);
}

} // namespace

SurfaceShape::SurfaceShape(QQuickItem *parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    setAntialiasing(true);
}

CornerRadii SurfaceShape::radii() const {
    return CornerRadii::resolve(_radius, _topLeft, _topRight, _bottomRight, _bottomLeft);
}

QColor SurfaceShape::fillColor() const {
    if (_tintOpacity <= 0 || _tintColor.alpha() == 0)
        return _color;
    // The tint laid over the fill (source over).
    const double ta = _tintColor.alphaF() * _tintOpacity;
    // A white opaque fill under a black tint at 0.25 keeps alpha 1, and each channel becomes 0.75.
    const double fa = _color.alphaF();
    const double a = ta + fa * (1 - ta);
    if (a <= 0)
        return Qt::transparent;
    // QColor is not premultiplied, so the mixed channels are divided by the resulting alpha; the
    // check above keeps that from being zero.
    auto mix = [&](double t, double f) { return (t * ta + f * fa * (1 - ta)) / a; };
    QColor c;
    c.setRgbF(float(mix(_tintColor.redF(), _color.redF())), float(mix(_tintColor.greenF(), _color.greenF())),
              float(mix(_tintColor.blueF(), _color.blueF())), float(a));
    return c;
}

QPainterPath SurfaceShape::path() const { return roundedSuperellipse(QRectF(0, 0, width(), height()), radii()); }

QPainterPath SurfaceShape::clipPathIn(const QQuickItem *item) const {
    if (!item)
        return path();
    // Only the origin is mapped, so a scale or rotation between the two items is not carried into
    // the path.
    const QPointF at = mapToItem(item, QPointF(0, 0));
    return path().translated(at);
}

void SurfaceShape::paintShape(QPainter *painter) const {
    // The node has no window here, which works because paint, unlike render, never uses it.
    SoftwareSurfaceNode node(nullptr);
    node.size = size();
    node.radii = radii();
    node.fill = fillColor();
    node.border = _borderColor;
    node.borderWidth = _borderWidth;
    node.paint(painter);
}

void SurfaceShape::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A mere move leaves the shape as it is; the scene graph shifts the node by the item's
    // transform.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *SurfaceShape::updatePaintNode(QSGNode *old, UpdatePaintNodeData *) {
    if (width() <= 0 || height() <= 0 || !window()) {
        // The old node belongs to this function: whatever is not returned has to be deleted here.
        delete old;
        return nullptr;
    }
    const bool software = window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    if (software) {
        // The cast gives null for a missing node as well as for one of the other kind, and both
        // are replaced.
        auto *node = dynamic_cast<SoftwareSurfaceNode *>(old);
        if (!node) {
            delete old;
            node = new SoftwareSurfaceNode(window());
        }
        node->size = size();
        node->radii = radii();
        node->fill = fillColor();
        node->border = _borderColor;
        node->borderWidth = _borderWidth;
        node->markDirty(QSGNode::DirtyMaterial);
        return node;
    }

    auto *node = dynamic_cast<QSGGeometryNode *>(old);
    if (!node) {
        delete old;
        node = new QSGGeometryNode;
        // With these two flags the node deletes its geometry and material along with itself.
        node->setFlag(QSGNode::OwnsGeometry);
        node->setFlag(QSGNode::OwnsMaterial);
        node->setMaterial(new QSGVertexColorMaterial);
        auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
    }
    // Half a pixel of fringe on each edge fades out, the rest is solid.
    using namespace surface_shape;
    const QPolygonF edge = outline(QRectF(0, 0, width(), height()), radii());
    const QColor fill = fillColor();
    QList<QSGGeometry::ColoredPoint2D> v;
    // Enough for every case: each outline point gives 3 vertices in the fan and 6 in each of up to
    // three bands, 21 at most.
    v.reserve(edge.size() * 30);
    if (hasBorder()) {
        const double w = _borderWidth;
        // With a border of 2 the fill is solid up to 2.5 pixels from the edge, blends into the
        // border until 1.5, the border is solid until 0.5 and then fades out half a pixel beyond
        // the edge.
        const QPolygonF fillEdge = offset(edge, -(w + 0.5));
        fan(v, fillEdge, fill);
        band(v, fillEdge, fill, offset(edge, -(w - 0.5)), _borderColor);
        // At a width of 1 both sides of this band would coincide, so it is needed only for thicker
        // borders.
        if (w > 1)
            band(v, offset(edge, -(w - 0.5)), _borderColor, offset(edge, -0.5), _borderColor);
        band(v, offset(edge, -0.5), _borderColor, offset(edge, 0.5), _borderColor, 0);
    } else if (fill.alpha() > 0) {
        const QPolygonF inner = offset(edge, -0.5);
        fan(v, inner, fill);
        band(v, inner, fill, offset(edge, 0.5), fill, 0);
    }
    QSGGeometry *geometry = node->geometry();
    // The number of vertices changes with size, radii and border, so the storage is made anew
    // before the copy. With no border and a transparent fill it is empty and nothing is drawn.
    geometry->allocate(int(v.size()));
    std::copy(v.cbegin(), v.cend(), geometry->vertexDataAsColoredPoint2D());
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}
