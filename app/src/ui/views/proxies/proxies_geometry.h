#pragma once

// Geometry of the proxies page: card and header heights from the measured line heights of the
// theme, the grid's column count, where a group's selected proxy sits in its grid, the scroll
// offset of each group header in the list layout and the jump that brings a header into view.
// Rows have fixed extents, so nothing here lays out a card.

#include "common/ordered_set.h"
#include "enum/enum.h"
#include "models/runtime.h"

#include <QList>
#include <QString>

#include <optional>

namespace proxies_geometry {

// Line heights of the body-medium, body-small, label-small and title-medium text styles.
struct TextHeights {
    double bodyMedium = 20;
    double bodySmall = 16;
    double labelSmall = 16;
    double titleMedium = 24;
};

// The theme's line heights at its current text scale.
TextHeights themeHeights();

double itemHeight(ProxyCardType type, const TextHeights &h);
double listHeaderHeight(const TextHeights &h);
// max(2, ceil((width - 32) / 250)), one less for loose, one more for tight.
int columns(double width, ProxiesLayout layout);
// The offset inside a grid of the row holding the proxy at index (the first row gives -8).
double selectedRowOffset(int columns, qsizetype index, double itemHeight);

// Each group with the scroll offset of its header in the list layout.
struct GroupOffsets {
    QList<Group> groups;
    QList<double> offsets;

    std::optional<Group> groupOf(const QString &name) const;
    // 0 when the group is not there.
    double offsetOf(const QString &name) const;
};

GroupOffsets groupOffsets(const QList<Group> &groups, const OrderedSet<QString> &unfolded, int columns,
                          double itemHeight, const TextHeights &h);

// Where to jump so a header at [top, top + headerHeight) is visible in a viewport at position
// with the given height; none when it already is.
std::optional<double> revealHeaderTarget(double position, double viewport, double top, double headerHeight);

} // namespace proxies_geometry

#include <QObject>
#include <QQmlEngine>

// The geometry for QML: line heights and the card and header heights of the current theme.
class ProxiesMetrics : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double bodyMedium READ bodyMedium NOTIFY changed)
    Q_PROPERTY(double bodySmall READ bodySmall NOTIFY changed)
    Q_PROPERTY(double labelSmall READ labelSmall NOTIFY changed)
    Q_PROPERTY(double titleMedium READ titleMedium NOTIFY changed)
    Q_PROPERTY(double listHeaderHeight READ listHeaderHeight NOTIFY changed)

public:
    explicit ProxiesMetrics(QObject *parent = nullptr);
    double bodyMedium() const { return proxies_geometry::themeHeights().bodyMedium; }
    double bodySmall() const { return proxies_geometry::themeHeights().bodySmall; }
    double labelSmall() const { return proxies_geometry::themeHeights().labelSmall; }
    double titleMedium() const { return proxies_geometry::themeHeights().titleMedium; }
    double listHeaderHeight() const { return proxies_geometry::listHeaderHeight(proxies_geometry::themeHeights()); }
    // The card height of a card type by name (expand, shrink, min).
    Q_INVOKABLE double itemHeight(const QString &cardType) const;
    Q_INVOKABLE int columns(double width, const QString &layout) const;

Q_SIGNALS:
    void changed();
};
