/*
 * Does the arithmetic for anchored popups: where they go, how wide each nested menu level is and
 * how far an animation has come. The free functions work on plain values, and PopupLayout wraps
 * them for QML, passing a level as a map and a curve as a list of four numbers.
 */
#include "ui/kit/popup_layout.h"

#include <algorithm>

namespace popup_layout {

QRectF place(const QRectF &anchor, const QSizeF &popup, const QSizeF &available, const QMarginsF &viewPadding) {
    const double left = viewPadding.left() + kEdgeInset, right = viewPadding.right() + kEdgeInset;
    const double top = viewPadding.top() + kEdgeInset, bottom = viewPadding.bottom() + kEdgeInset;
    const double w = std::min(popup.width(), std::max(0.0, available.width() - left - right));
    const double h = std::min(popup.height(), std::max(0.0, available.height() - top - bottom));
    // For a 200 wide popup, an anchor ending at 300 and a window 400 wide without padding, x is
    // 300 - 200 = 100, within 16 to 184. The inner max keeps the upper bound from falling below
    // the lower one, which std::clamp requires.
    const double x = std::clamp(anchor.right() - w, left, std::max(left, available.width() - right - w));
    const double y = std::clamp(anchor.top() - 8, top, std::max(top, available.height() - bottom - h));
    return QRectF(x, y, w, h);
}

MenuLevel nextLevel(const MenuLevel &previous, double stepTop, double stepWidth) {
    MenuLevel level;
    level.top = std::max(0.0, stepTop - 8);
    // Levels never start narrower than the previous minimum. From the root level, a row 160 wide
    // at 40 gives top 32, startWidth 160, minWidth 179.2 and maxWidth 280.
    level.startWidth = std::max(stepWidth, previous.minWidth);
    level.minWidth = 1.12 * level.startWidth;
    level.maxWidth = std::max(level.minWidth, 280.0);
    return level;
}

double eased(double x1, double y1, double x2, double y2, double t, double from, double to) {
    // With from 0.2 and to 0.6, a t of 0.4 gives 0.5. An empty or reversed interval becomes a jump
    // at to, which avoids dividing by zero.
    const double local = to > from ? std::clamp((t - from) / (to - from), 0.0, 1.0) : (t >= to ? 1.0 : 0.0);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve.valueForProgress(local);
}

} // namespace popup_layout

namespace {
QVariantMap toMap(const popup_layout::MenuLevel &l) {
    return {{QStringLiteral("top"), l.top},
            {QStringLiteral("startWidth"), l.startWidth},
            {QStringLiteral("minWidth"), l.minWidth},
            {QStringLiteral("maxWidth"), l.maxWidth}};
}
} // namespace

PopupLayout *PopupLayout::create(QQmlEngine *, QJSEngine *) { return new PopupLayout(nullptr); }

QVariantMap PopupLayout::rootLevel() const { return toMap({}); }

QVariantMap PopupLayout::nextLevel(const QVariantMap &previous, double stepTop, double stepWidth) const {
    popup_layout::MenuLevel prev;
    prev.minWidth = previous.value(QStringLiteral("minWidth"), 160).toDouble();
    return toMap(popup_layout::nextLevel(prev, stepTop, stepWidth));
}

double PopupLayout::eased(const QVariantList &bezier, double t, double from, double to) const {
    // A list of another length gives t back unchanged, with from and to ignored.
    if (bezier.size() != 4)
        return t;
    return popup_layout::eased(bezier[0].toDouble(), bezier[1].toDouble(), bezier[2].toDouble(), bezier[3].toDouble(), t,
                               from, to);
}
