/*
 * Filters the events of the window this item sits in, and uses a press, a touch begin or a wheel
 * turn only to find the flickables under the pointer. A flickable found this way is followed from
 * then on through its contentY signal, each change being compared with the last position stored
 * for it. All followed lists drive the same flag.
 */
#include "ui/kit/user_scroll_listener.h"

#include <QEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QTouchEvent>
#include <QWheelEvent>

UserScrollListener::UserScrollListener(QQuickItem *parent) : QQuickItem(parent) {}

UserScrollListener::~UserScrollListener() {
    if (_window)
        _window->removeEventFilter(this);
}

void UserScrollListener::itemChange(ItemChange change, const ItemChangeData &value) {
    if (change == ItemSceneChange) {
        // The filter leaves the old window before _window is overwritten, as afterwards nothing
        // here would still point to that window.
        if (_window)
            _window->removeEventFilter(this);
        _window = value.window;
        if (_window)
            _window->installEventFilter(this);
    }
    QQuickItem::itemChange(change, value);
}

bool UserScrollListener::eventFilter(QObject *watched, QEvent *event) {
    if (watched != _window)
        return false;
    QPointF scenePos;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::Wheel: {
        const auto *pointer = static_cast<QSinglePointEvent *>(event);
        if (event->type() == QEvent::TouchBegin) {
            const auto *touch = static_cast<QTouchEvent *>(event);
            if (touch->points().isEmpty())
                return false;
            scenePos = touch->points().constFirst().scenePosition();
        } else {
            scenePos = pointer->scenePosition();
        }
        break;
    }
    default:
        return false;
    }
    if (isVisible() && contains(mapFromScene(scenePos)))
        trackAt(this, scenePos);
    // Answering false passes the event on, so the lists below still scroll.
    return false;
}

void UserScrollListener::trackAt(QQuickItem *item, const QPointF &scenePos) {
    // The lists under the pointer, at any depth below this listener.
    for (QQuickItem *child : item->childItems()) {
        if (!child->isVisible() || !child->contains(child->mapFromScene(scenePos)))
            continue;
        // Matched by class name because QQuickFlickable is a private Qt class; ListView and
        // GridView derive from it. The walk continues inside a match, so nested lists are followed
        // too.
        if (child->inherits("QQuickFlickable"))
            track(child);
        trackAt(child, scenePos);
    }
}

void UserScrollListener::track(QQuickItem *flickable) {
    if (_lastY.contains(flickable))
        return;
    _lastY.insert(flickable, flickable->property("contentY").toDouble());
    connect(flickable, SIGNAL(contentYChanged()), this, SLOT(onContentYChanged()));
    // The pointer is only a key here. Removing it keeps a new item at the same address from
    // passing as already followed.
    connect(flickable, &QObject::destroyed, this, [this, flickable] { _lastY.remove(flickable); });
}

void UserScrollListener::onContentYChanged() {
    if (auto *flickable = qobject_cast<QQuickItem *>(sender()))
        contentMoved(flickable);
}

void UserScrollListener::contentMoved(QQuickItem *flickable) {
    const double y = flickable->property("contentY").toDouble();
    const double last = _lastY.value(flickable, y);
    // Stored even when the move does not count: after a jump from 0 to 500, a drag to 480 compares
    // with 500 and sets extended.
    _lastY[flickable] = y;
    // Only movement the user drives: a drag, the flick after it, or a wheel turn.
    if (!flickable->property("moving").toBool() || y == last)
        return;
    setExtended(y < last);
}

void UserScrollListener::setExtended(bool extended) {
    if (extended == _extended)
        return;
    _extended = extended;
    Q_EMIT extendedChanged();
}
