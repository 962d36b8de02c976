#pragma once

// Packing of the column grid: every child spans whole columns and keeps its own height; children
// go, in list order, to the highest free place where enough adjacent columns are free. The grid
// and the editable grid both place their items with packGridSlots.

#include <QList>
#include <limits>

struct GridSlot {
    int crossAxisIndex = 0;
    double mainAxisOffset = std::numeric_limits<double>::infinity();
    bool operator==(const GridSlot &) const = default;
};

struct GridGeometry {
    double stride = 0;
    QList<GridSlot> slots;
    double mainAxisExtent = 0;
};

// Heights closer than this count as level.
inline constexpr double kGridLevelTolerance = 1e-10;

// The leftmost run of span columns at the lowest column height where all of them are at or above it.
GridSlot gridOrigin(const QList<double> &columnHeights, int span);

// Throws std::invalid_argument when columnCount < 1 and there is at least one child, or when
// spans and heights differ in length.
GridGeometry packGridSlots(double width, double crossAxisSpacing, double mainAxisSpacing,
                           const QList<int> &spans, int columnCount, const QList<double> &heights);
