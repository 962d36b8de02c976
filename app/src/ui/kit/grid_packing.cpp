/*
 * Places children greedily, tracking the height each column has reached. For each child in turn
 * packGridSlots asks gridOrigin for the highest place wide enough, then raises the columns it
 * covers to the child's bottom plus spacing, so earlier children decide where later ones go.
 */
#include "ui/kit/grid_packing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

GridSlot gridOrigin(const QList<double> &h, int span) {
    // Heights 100, 0, 0, 50 with span 2 give column 1 at offset 0. A span wider than the list
    // would leave the infinite offset, which is why packGridSlots clamps the span first.
    GridSlot best;
    const int n = int(h.size());
    for (int i = 0; i < n; ++i) {
        const double y = h[i];
        // Only a candidate lower than the best so far by at least the tolerance is worth a scan.
        if (!(y <= best.mainAxisOffset && best.mainAxisOffset - y >= kGridLevelTolerance))
            continue;
        int run = 0;
        int runStart = 0;
        for (int j = 0; j < n; ++j) {
            if (n - j < span - run)
                break;
            if (h[j] < y || std::abs(h[j] - y) < kGridLevelTolerance) {
                if (++run >= span) {
                    best = {runStart, y};
                    break;
                }
            } else {
                run = 0;
                runStart = j + 1;
            }
        }
    }
    return best;
}

GridGeometry packGridSlots(double width, double crossAxisSpacing, double mainAxisSpacing,
                           const QList<int> &spans, int columnCount, const QList<double> &heights) {
    if (spans.size() != heights.size())
        throw std::invalid_argument("packGridSlots: one height per span is needed");
    GridGeometry g;
    if (spans.isEmpty()) {
        g.stride = columnCount >= 1 ? (width + crossAxisSpacing) / columnCount : 0;
        return g;
    }
    if (columnCount < 1)
        throw std::invalid_argument("packGridSlots: the column count must be at least 1");
    g.stride = (width + crossAxisSpacing) / columnCount;
    QList<double> columns(columnCount, 0.0);
    g.slots.reserve(spans.size());
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const int span = std::clamp(spans[i], 1, columnCount);
        const GridSlot slot = gridOrigin(columns, span);
        g.slots.append(slot);
        const double bottom = slot.mainAxisOffset + heights[i] + mainAxisSpacing;
        for (int c = slot.crossAxisIndex; c < slot.crossAxisIndex + span; ++c)
            columns[c] = bottom;
    }
    // A column that holds a child ends with a trailing gap, which is taken off here: one child of
    // height 40 with spacing 10 gives 50 - 10 = 40.
    g.mainAxisExtent = *std::max_element(columns.begin(), columns.end()) - mainAxisSpacing;
    return g;
}
