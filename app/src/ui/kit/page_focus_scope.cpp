/*
 * Moves the keyboard focus by arrow key. keyPressEvent() passes a plain arrow to moveFocus(),
 * which asks directionalCandidate() for the best control inside this scope and falls back to the
 * window's focus chain when there is none. The candidates are gathered afresh on each key press,
 * so layout changes need no bookkeeping. A step that moves nothing leaves the event to the base
 * class.
 */
#include "ui/kit/page_focus_scope.h"

#include <QKeyEvent>
#include <QQuickWindow>

#include <limits>

namespace {

bool focusable(QQuickItem *item) {
    return item->isVisible() && item->isEnabled() && item->activeFocusOnTab() && item->width() > 0 && item->height() > 0;
}

void collect(QQuickItem *item, QList<QQuickItem *> &out) {
    for (QQuickItem *child : item->childItems()) {
        // A hidden or disabled item takes its whole subtree out of the search.
        if (!child->isVisible() || !child->isEnabled())
            continue;
        if (focusable(child))
            out.append(child);
        collect(child, out);
    }
}

} // namespace

PageFocusScope::PageFocusScope(QQuickItem *parent) : QQuickItem(parent) {
    setFlag(ItemIsFocusScope, true);
}

QQuickItem *PageFocusScope::directionalCandidate(QQuickItem *scope, QQuickItem *from, Qt::Key key) {
    if (!scope || !from)
        return nullptr;
    // Both rectangles are mapped to the scene, as the controls may have different parents and
    // their own coordinates could not be compared.
    const QRectF origin = from->mapRectToScene(QRectF(0, 0, from->width(), from->height()));
    QList<QQuickItem *> candidates;
    collect(scope, candidates);
    QQuickItem *best = nullptr;
    double bestScore = std::numeric_limits<double>::max();
    for (QQuickItem *c : std::as_const(candidates)) {
        // Items that contain the current one, or lie in it, overlap it and have no direction from
        // it.
        if (c == from || from->isAncestorOf(c) || c->isAncestorOf(from))
            continue;
        const QRectF r = c->mapRectToScene(QRectF(0, 0, c->width(), c->height()));
        double along = 0, aside = 0;
        switch (key) {
        case Qt::Key_Down:
            along = r.top() - origin.bottom();
            aside = std::abs(r.center().x() - origin.center().x());
            break;
        case Qt::Key_Up:
            along = origin.top() - r.bottom();
            aside = std::abs(r.center().x() - origin.center().x());
            break;
        case Qt::Key_Right:
            along = r.left() - origin.right();
            aside = std::abs(r.center().y() - origin.center().y());
            break;
        case Qt::Key_Left:
            along = origin.left() - r.right();
            aside = std::abs(r.center().y() - origin.center().y());
            break;
        default:
            return nullptr;
        }
        // Only what lies ahead (touching counts).
        if (along < -0.5)
            continue;
        // The lowest score wins, and on a tie the item collected first. A control 50 straight
        // below scores 50, while one 10 below but 30 to the side scores 10 + 2 * 30 = 70 and
        // loses.
        const double score = along + 2 * aside;
        if (score < bestScore) {
            bestScore = score;
            best = c;
        }
    }
    return best;
}

bool PageFocusScope::moveFocus(Qt::Key key) {
    QQuickItem *current = window() ? window()->activeFocusItem() : nullptr;
    if (!current || !isAncestorOf(current))
        return false;
    if (QQuickItem *next = directionalCandidate(this, current, key)) {
        next->forceActiveFocus(Qt::TabFocusReason);
        return true;
    }
    // Nothing that way inside the page: the enclosing scope's next or previous control.
    QQuickItem *outer = parentItem();
    while (outer && !outer->isFocusScope())
        outer = outer->parentItem();
    // Without an enclosing scope below the window's content item the focus stays, so an arrow does
    // not wrap around the whole window.
    if (!outer || !window() || outer == window()->contentItem())
        return false;
    const bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
    QQuickItem *next = current->nextItemInFocusChain(forward);
    if (!next || next == current)
        return false;
    next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void PageFocusScope::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (event->modifiers() == Qt::NoModifier && moveFocus(static_cast<Qt::Key>(event->key()))) {
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QQuickItem::keyPressEvent(event);
}
