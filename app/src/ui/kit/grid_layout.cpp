/*
 * Sizes grid items from their content and places a grid's children in packed columns. Property,
 * child and size changes request a polish, so several of them end in one layoutNow, which sets
 * widths, reads the resulting heights and lets packGridSlots choose the places. The extent it
 * returns becomes the implicit height and is compared with the real height to decide clipping.
 * Width flows down from grid to item to content and height flows back up, so widths must be set
 * before heights are read.
 */
#include "ui/kit/grid_layout.h"

#include "ui/kit/grid_packing.h"

#include <QQmlInfo>
#include <cmath>
#include <stdexcept>

// ---- GridItem ----

GridItem::GridItem(QQuickItem *parent) : QQuickItem(parent) {}

void GridItem::setCrossAxisCellCount(int cells) {
    if (_cells == cells)
        return;
    _cells = cells;
    // The grid listens to this signal and lays itself out again.
    Q_EMIT crossAxisCellCountChanged();
}

void GridItem::itemChange(ItemChange change, const ItemChangeData &data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemChildAddedChange) {
        connect(data.item, &QQuickItem::heightChanged, this, &GridItem::fitContent);
        fitContent();
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        fitContent();
    }
}

void GridItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        fitContent();
}

void GridItem::fitContent() {
    double h = 0;
    for (QQuickItem *child : childItems()) {
        // Setting the width first lets content that wraps settle its height before the next line
        // reads it.
        child->setWidth(width());
        h = std::max(h, child->y() + child->height());
    }
    setImplicitHeight(h);
}

// ---- Grid ----

PackedGrid::PackedGrid(QQuickItem *parent) : QQuickItem(parent) {}

void PackedGrid::setCrossAxisCount(int count) {
    if (_count == count)
        return;
    _count = count;
    relayout();
    Q_EMIT crossAxisCountChanged();
}

void PackedGrid::setMainAxisSpacing(double v) {
    if (_mainSpacing == v)
        return;
    _mainSpacing = v;
    relayout();
    Q_EMIT mainAxisSpacingChanged();
}

void PackedGrid::setCrossAxisSpacing(double v) {
    if (_crossSpacing == v)
        return;
    _crossSpacing = v;
    relayout();
    Q_EMIT crossAxisSpacingChanged();
}

QList<QQuickItem *> PackedGrid::gridChildren() const {
    QList<QQuickItem *> out;
    // QQuickRepeater has no public header in Qt, so it is matched by class name. Hidden children
    // are kept and take a slot.
    for (QQuickItem *child : childItems())
        if (!child->inherits("QQuickRepeater"))
            out.append(child);
    return out;
}

void PackedGrid::itemChange(ItemChange change, const ItemChangeData &data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemChildAddedChange) {
        QQuickItem *child = data.item;
        connect(child, &QQuickItem::heightChanged, this, &PackedGrid::relayout);
        if (auto *item = qobject_cast<GridItem *>(child))
            connect(item, &GridItem::crossAxisCellCountChanged, this, &PackedGrid::relayout);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        relayout();
    }
}

void PackedGrid::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Only the width affects the packing; a new height merely changes whether the packed children
    // fit.
    if (newGeometry.width() != oldGeometry.width())
        relayout();
    if (newGeometry.height() != oldGeometry.height())
        updateOverflow();
}

void PackedGrid::updatePolish() { layoutNow(); }

void PackedGrid::layoutNow() {
    const QList<QQuickItem *> children = gridChildren();
    const double w = width();
    QList<int> spans;
    QList<double> heights;
    // An unusable column count leaves the children where they were. With no children the code goes
    // on and reports an extent of 0.
    if (!children.isEmpty() && _count < 1) {
        qmlWarning(this) << "Grid needs at least one column";
        return;
    }
    // A stride is one column plus its gap, with one spacing added for the gap that the last column
    // lacks. Width 310, spacing 10 and 4 columns give 80, so a child of two cells is 2 * 80 - 10 =
    // 150 wide.
    const double stride = _count >= 1 ? (w + _crossSpacing) / _count : 0;
    for (QQuickItem *child : children) {
        const auto *item = qobject_cast<GridItem *>(child);
        const int cells = std::clamp(item ? item->crossAxisCellCount() : 1, 1, std::max(_count, 1));
        child->setWidth(cells * stride - _crossSpacing);
        spans.append(cells);
        heights.append(child->height());
    }
    GridGeometry geometry;
    try {
        geometry = packGridSlots(w, _crossSpacing, _mainSpacing, spans, _count, heights);
    } catch (const std::invalid_argument &e) {
        qmlWarning(this) << e.what();
        return;
    }
    for (qsizetype i = 0; i < children.size(); ++i)
        children[i]->setPosition({geometry.slots[i].crossAxisIndex * geometry.stride, geometry.slots[i].mainAxisOffset});
    // The extent is stored before the implicit height is set, because that can change the height
    // and enter updateOverflow through geometryChange.
    _extent = geometry.mainAxisExtent;
    setImplicitHeight(_extent);
    ++_layouts;
    updateOverflow();
    Q_EMIT laidOut();
}

void PackedGrid::updateOverflow() {
    // Before the first layout there is no extent to compare with. Taller and shorter heights both
    // count, and the tolerance absorbs rounding.
    const bool overflow = std::abs(height() - _extent) > 1e-9 && _layouts > 0;
    // Children that do not fit are clipped to the grid's own rectangle.
    setClip(overflow);
    if (overflow != _overflow) {
        _overflow = overflow;
        Q_EMIT hasOverflowChanged();
    }
}
