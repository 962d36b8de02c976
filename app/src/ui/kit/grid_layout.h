#pragma once

// The column grid of the dashboard as QML items: `Grid` packs its children with packGridSlots,
// each child spanning whole columns (a `GridItem` says how many, any other child takes one) and
// keeping its own height. It does not scroll: its implicit height is what the packing needs, and
// when it is given a different height it clips its children to its own rectangle.

#include <QQuickItem>

class GridItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int crossAxisCellCount READ crossAxisCellCount WRITE setCrossAxisCellCount NOTIFY crossAxisCellCountChanged)

public:
    explicit GridItem(QQuickItem *parent = nullptr);
    int crossAxisCellCount() const { return _cells; }
    // Values below 1 count as 1 in the layout; values above the column count span the whole row.
    void setCrossAxisCellCount(int cells);

Q_SIGNALS:
    void crossAxisCellCountChanged();

protected:
    // The content takes the item's width; the item takes the content's height.
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void fitContent();
    int _cells = 1;
};

class PackedGrid : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Grid)
    Q_PROPERTY(int crossAxisCount READ crossAxisCount WRITE setCrossAxisCount NOTIFY crossAxisCountChanged)
    Q_PROPERTY(double mainAxisSpacing READ mainAxisSpacing WRITE setMainAxisSpacing NOTIFY mainAxisSpacingChanged)
    Q_PROPERTY(double crossAxisSpacing READ crossAxisSpacing WRITE setCrossAxisSpacing NOTIFY crossAxisSpacingChanged)
    Q_PROPERTY(bool hasOverflow READ hasOverflow NOTIFY hasOverflowChanged)
    // Counts the layouts done, so a caller can see that an unchanged value caused none.
    Q_PROPERTY(int layoutCount READ layoutCount NOTIFY laidOut)

public:
    explicit PackedGrid(QQuickItem *parent = nullptr);
    int crossAxisCount() const { return _count; }
    void setCrossAxisCount(int count);
    double mainAxisSpacing() const { return _mainSpacing; }
    void setMainAxisSpacing(double v);
    double crossAxisSpacing() const { return _crossSpacing; }
    void setCrossAxisSpacing(double v);
    bool hasOverflow() const { return _overflow; }
    int layoutCount() const { return _layouts; }
    // The children that take part in the layout, in list order (generators such as Repeater do not).
    QList<QQuickItem *> gridChildren() const;
    // Lays out at once instead of at the next polish.
    Q_INVOKABLE void layoutNow();

Q_SIGNALS:
    void crossAxisCountChanged();
    void mainAxisSpacingChanged();
    void crossAxisSpacingChanged();
    void hasOverflowChanged();
    void laidOut();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void relayout() { polish(); }
    void updateOverflow();
    int _count = 1;
    double _mainSpacing = 0;
    double _crossSpacing = 0;
    double _extent = 0;
    bool _overflow = false;
    int _layouts = 0;
};
