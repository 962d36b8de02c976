/*
 * Computes the extents and scroll positions of the proxies page as plain functions of line
 * heights, counts and widths. The ProxiesMetrics methods at the end give QML access by enum name
 * and read the theme on each call, with one signal for typography changes.
 */
#include "ui/views/proxies/proxies_geometry.h"

#include "ui/kit/theme.h"

#include <algorithm>
#include <cmath>

namespace proxies_geometry {

TextHeights themeHeights() {
    const Theme &theme = Theme::instance();
    return {.bodyMedium = theme.lineHeight(Theme::TypeRole::bodyMedium),
            .bodySmall = theme.lineHeight(Theme::TypeRole::bodySmall),
            .labelSmall = theme.lineHeight(Theme::TypeRole::labelSmall),
            .titleMedium = theme.lineHeight(Theme::TypeRole::titleMedium)};
}

// With the default heights the base is 40 + 16 + 16 + 8 + 4 = 84: expand gives 106, shrink 84 and
// min, with one body line less, 64.
double itemHeight(ProxyCardType type, const TextHeights &h) {
    const double base = 2 * h.bodyMedium + 16 + h.bodySmall + 8 + 4;
    switch (type) {
    case ProxyCardType::expand:
        return base + h.labelSmall + 6;
    case ProxyCardType::shrink:
        return base;
    case ProxyCardType::min:
        return base - h.bodyMedium;
    }
    return base;
}

double listHeaderHeight(const TextHeights &h) { return h.titleMedium + 20 + 4 + h.bodyMedium + 2; }

// A width of 800 gives 768 / 250, rounded up to 4: loose 3, standard 4, tight 5. The floor of 2
// applies before the layout shifts it, so loose never falls below 1.
int columns(double width, ProxiesLayout layout) {
    const int base = std::max(2, static_cast<int>(std::ceil(std::max(0.0, width - 32) / 250)));
    switch (layout) {
    case ProxiesLayout::loose:
        return base - 1;
    case ProxiesLayout::standard:
        return base;
    case ProxiesLayout::tight:
        return base + 1;
    }
    return base;
}

// For 3 columns, index 7 and height 84, two full rows lie above: 2 * 84 + 8 = 176.
double selectedRowOffset(int columns, qsizetype index, double itemHeight) {
    const qsizetype rows = index / std::max(1, columns);
    return static_cast<double>(rows) * itemHeight + static_cast<double>(rows - 1) * 8;
}

std::optional<Group> GroupOffsets::groupOf(const QString &name) const {
    for (const Group &group : groups)
        if (group.name == name)
            return group;
    return std::nullopt;
}

// The 0 for a missing group equals the first group's offset; groupOf() tells the two apart.
double GroupOffsets::offsetOf(const QString &name) const {
    for (qsizetype i = 0; i < groups.size() && i < offsets.size(); ++i)
        if (groups.at(i).name == name)
            return offsets.at(i);
    return 0;
}

// With default heights a header takes 70 + 8. If the first group is unfolded with 5 proxies in 2
// columns of height 84, it adds 3 rows of 92, so the second header sits at 78 + 276 = 354.
GroupOffsets groupOffsets(const QList<Group> &groups, const OrderedSet<QString> &unfolded, int columns,
                          double itemHeight, const TextHeights &h) {
    GroupOffsets result;
    result.groups = groups;
    double offset = 0;
    const int perRow = std::max(1, columns);
    for (const Group &group : groups) {
        result.offsets.append(offset);
        offset += listHeaderHeight(h) + 8;
        if (unfolded.contains(group.name)) {
            // Rounds up, so a partly filled last row counts in full; an empty group adds nothing.
            const auto rows = (group.all.size() + perRow - 1) / perRow;
            offset += static_cast<double>(rows) * (itemHeight + 8);
        }
    }
    return result;
}

// With position 100, viewport 400 and header height 70, a top of 50 jumps to 50, and a top of 600
// jumps to 670 - 400 + 24 = 294, which leaves 24 below the header.
std::optional<double> revealHeaderTarget(double position, double viewport, double top, double headerHeight) {
    const double bottom = top + headerHeight;
    if (top >= position && bottom <= position + viewport)
        return std::nullopt;
    if (bottom <= position)
        return top;
    if (top >= position + viewport)
        return bottom - viewport + 24;
    // The header is cut by an edge; the nearer edge decides. A top of 460 in the same viewport is
    // 40 from the lower edge, so the target is 154.
    return std::abs(bottom - position) < std::abs(position + viewport - top) ? top : bottom - viewport + 24;
}

} // namespace proxies_geometry

ProxiesMetrics::ProxiesMetrics(QObject *parent) : QObject(parent) {
    connect(&Theme::instance(), &Theme::typographyChanged, this, &ProxiesMetrics::changed);
}

// An unknown name falls back to expand, as columns() falls back to standard.
double ProxiesMetrics::itemHeight(const QString &cardType) const {
    const qsizetype index = enumNames<ProxyCardType>().indexOf(cardType);
    const ProxyCardType type = index < 0 ? ProxyCardType::expand : enumValues<ProxyCardType>().at(index);
    return proxies_geometry::itemHeight(type, proxies_geometry::themeHeights());
}

int ProxiesMetrics::columns(double width, const QString &layout) const {
    const qsizetype index = enumNames<ProxiesLayout>().indexOf(layout);
    return proxies_geometry::columns(width, index < 0 ? ProxiesLayout::standard : enumValues<ProxiesLayout>().at(index));
}
