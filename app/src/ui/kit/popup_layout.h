#pragma once

// Placement of popups anchored to the item that opened them, the widths of the nested levels of a
// popup menu, and the eased progress of their animations.

#include <QEasingCurve>
#include <QMarginsF>
#include <QObject>
#include <QQmlEngine>
#include <QRectF>
#include <QVariantMap>

namespace popup_layout {

// Margin kept to every window edge, on top of the view padding.
inline constexpr double kEdgeInset = 16;

// The popup's rectangle in a window of the available size: its size limited to the window minus
// the insets, its right edge on the anchor's right edge and its top 8 above the anchor's top,
// pushed inside the insets.
QRectF place(const QRectF &anchor, const QSizeF &popup, const QSizeF &available, const QMarginsF &viewPadding = {});

// One open level of a popup menu.
struct MenuLevel {
    double top = 0;
    double startWidth = 160;
    double minWidth = 160;
    double maxWidth = 280;
    friend bool operator==(const MenuLevel &, const MenuLevel &) = default;
};
// The level opened from a row at stepTop of width stepWidth - 16 below the previous level.
MenuLevel nextLevel(const MenuLevel &previous, double stepTop, double stepWidth);

// A cubic Bézier easing curve (x1, y1, x2, y2) at t, over only the interval [from, to] of t.
double eased(double x1, double y1, double x2, double y2, double t, double from = 0, double to = 1);

} // namespace popup_layout

class PopupLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit PopupLayout(QObject *parent) : QObject(parent) {}
    static PopupLayout *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE QRectF place(const QRectF &anchor, const QSizeF &popup, const QSizeF &available) const {
        return popup_layout::place(anchor, popup, available);
    }
    // The root level: {top, startWidth, minWidth, maxWidth}.
    Q_INVOKABLE QVariantMap rootLevel() const;
    Q_INVOKABLE QVariantMap nextLevel(const QVariantMap &previous, double stepTop, double stepWidth) const;
    // bezier: [x1, y1, x2, y2].
    Q_INVOKABLE double eased(const QVariantList &bezier, double t, double from = 0, double to = 1) const;
};
