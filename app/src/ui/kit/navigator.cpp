/*
 * Keeps the list of open routes and decides what one back step does, while the host item shows and
 * hides them through its openRoute and closeRoute functions. The push and show methods go through
 * open(), which lists a handle before it calls the host; close() takes the handle off the list
 * again and finishes it with a result. pop(), closeRouteOf(), popToFirst() and back() pick a route
 * and hand it to close(). C++ callers can await the outcome with routeResult().
 */
#include "ui/kit/navigator.h"

#include "common/common_print.h"
#include "ui/kit/scope.h"
#include "ui/kit/theme.h"

#include <QQmlEngine>

#include <qcoro/qcorosignal.h>

void RouteHandle::setItem(QQuickItem *item) {
    if (_item == item)
        return;
    _item = item;
    Q_EMIT itemChanged();
}

void RouteHandle::setRoot(QQuickItem *root) {
    if (_root == root)
        return;
    _root = root;
    // The root property falls back to the item while no root is set, so both properties share this
    // signal.
    Q_EMIT itemChanged();
}

bool RouteHandle::holds(const QQuickItem *item) const {
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (i == _item || (_root && i == _root))
            return true;
    return false;
}

void RouteHandle::finish(const QVariant &result) {
    if (_done)
        return;
    // The flag and the result are set before the signal, so a slot that calls finish() again
    // returns at once and one that reads result() sees the new value.
    _done = true;
    _result = result;
    Q_EMIT finished(result);
}

void BackDispatcher::setCanPop(bool canPop) {
    if (_canPop == canPop)
        return;
    _canPop = canPop;
    Q_EMIT canPopChanged();
}

void BackDispatcher::push(const QJSValue &layer) {
    if (layer.isCallable())
        _layers.append(layer);
}

void BackDispatcher::remove(const QJSValue &layer) {
    // Functions compare by identity here, so the caller must pass the same function object it
    // pushed; an equal-looking new closure removes nothing. A layer pushed twice goes in one call.
    _layers.removeIf([&](const QJSValue &l) { return l.strictlyEquals(layer); });
}

bool BackDispatcher::dispatch() {
    for (qsizetype i = _layers.size() - 1; i >= 0; --i) {
        QJSValue layer = _layers[i]; // a layer may remove itself while it runs
        // A layer that returns nothing counts as false, and the step goes on to the next older
        // one.
        if (layer.call().toBool())
            return true;
    }
    return false;
}

Navigator &Navigator::instance() {
    static Navigator *navigator = new Navigator(nullptr);
    return *navigator;
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *) {
    Navigator *n = &instance();
    // Without this the QML engine could take the shared instance for its own and delete it while
    // C++ still uses it.
    QJSEngine::setObjectOwnership(n, QJSEngine::CppOwnership);
    return n;
}

void Navigator::setHost(QQuickItem *host) {
    if (_host == host)
        return;
    // Routes of a host that goes away close as dismissed.
    const auto routes = std::exchange(_routes, {});
    // The list is already empty here, so a slot that closes one of these handles finds it unlisted
    // and cannot change the list under the loop.
    for (const auto &r : routes)
        if (r)
            r->finish();
    _host = host;
    Q_EMIT hostChanged();
    Q_EMIT routesChanged();
}

RouteHandle *Navigator::open(const QString &kind, const QVariant &component, const QVariantMap &props,
                             const QVariantMap &options) {
    auto *handle = new RouteHandle(kind, this);
    QJSEngine::setObjectOwnership(handle, QJSEngine::CppOwnership);
    // The queued deletion keeps a handle alive until the event loop runs again, so open() can
    // return one that has already finished and its caller can still read done() and result().
    connect(handle, &RouteHandle::finished, handle, &QObject::deleteLater, Qt::QueuedConnection);
    if (!_host) {
        commonPrint().log(QStringLiteral("navigation without a root view: ") + kind, LogLevel::warning);
        handle->finish();
        return handle;
    }
    _routes.append(handle);
    QVariant item;
    // Functions written in QML take and return QVariant, so each argument is wrapped. The handle
    // is already listed, which lets a close() made during this call find it. If the call fails,
    // item stays invalid and the route is dropped below.
    QMetaObject::invokeMethod(_host, "openRoute", Q_RETURN_ARG(QVariant, item), Q_ARG(QVariant, kind),
                              Q_ARG(QVariant, component), Q_ARG(QVariant, props),
                              Q_ARG(QVariant, QVariant::fromValue<QObject *>(handle)), Q_ARG(QVariant, options));
    handle->setItem(qobject_cast<QQuickItem *>(item.value<QObject *>()));
    if (!handle->item()) {
        _routes.removeAll(handle);
        handle->finish();
    }
    Q_EMIT routesChanged();
    return handle;
}

// Walks from the newest route down and remembers whether a dialog was passed. With a page, a
// dialog and a popup opened in that order, an item in the page gives true and an item in the popup
// gives false.
bool Navigator::coversWithDialog(const QQuickItem *item) const {
    bool dialogAbove = false;
    for (auto it = _routes.crbegin(); it != _routes.crend(); ++it) {
        const RouteHandle *route = it->data();
        if (!route || !route->item())
            continue;
        if (route->item() == item || route->item()->isAncestorOf(item))
            return dialogAbove;
        dialogAbove = dialogAbove || route->kind() == QLatin1String("dialog");
    }
    // An item in no route, such as one on the first page, lies below them all, so one open dialog
    // is enough.
    return dialogAbove;
}

RouteHandle *Navigator::push(const QVariant &component, const QVariantMap &props, const QVariantMap &options) {
    return open(QStringLiteral("page"), component, props, options);
}
RouteHandle *Navigator::showSheet(const QVariant &component, const QVariantMap &props, const QVariantMap &options) {
    return open(QStringLiteral("sheet"), component, props, options);
}
RouteHandle *Navigator::showExtend(const QVariant &component, const QVariantMap &props, const QVariantMap &options) {
    // The view mode is read when the extend opens: a narrow window gets a page.
    if (options.value(QStringLiteral("forcePage")).toBool() || Theme::instance().isMobile()) {
        QVariantMap page = options;
        page.insert(QStringLiteral("sheetType"), QStringLiteral("page"));
        return open(QStringLiteral("page"), component, props, page);
    }
    return open(QStringLiteral("extend"), component, props, options);
}
RouteHandle *Navigator::showDialog(const QVariant &component, const QVariantMap &props) {
    return open(QStringLiteral("dialog"), component, props);
}

RouteHandle *Navigator::showPopup(const QVariant &component, QQuickItem *anchor, const QVariantMap &props,
                                  const QPointF &offset) {
    // The host takes the anchor with the content's properties.
    const QVariantMap route{{QStringLiteral("anchor"), QVariant::fromValue<QObject *>(anchor)},
                            {QStringLiteral("offset"), offset},
                            {QStringLiteral("props"), props}};
    return open(QStringLiteral("popup"), component, route);
}

void Navigator::close(RouteHandle *handle, const QVariant &result) {
    if (!handle || !_routes.contains(handle))
        return;
    // The handle leaves the list before the host is called, so a closeRoute that calls close()
    // again for it stops at the check above.
    _routes.removeAll(handle);
    if (_host)
        QMetaObject::invokeMethod(_host, "closeRoute", Q_ARG(QVariant, QVariant::fromValue<QObject *>(handle)));
    handle->finish(result);
    Q_EMIT routesChanged();
}

void Navigator::pop(const QVariant &result) {
    if (RouteHandle *t = top())
        close(t, result);
}

void Navigator::closeRouteOf(QQuickItem *from, const QVariant &result) {
    for (qsizetype i = _routes.size() - 1; i >= 0; --i)
        if (RouteHandle *r = _routes[i]; r && from && r->holds(from)) {
            close(r, result);
            return;
        }
    pop(result);
}

void Navigator::safeNestedPop(QQuickItem *from, const QVariant &result) {
    if (from) {
        QJSValue nestedPop = Scope::of(from)->nestedPop();
        if (nestedPop.isCallable()) {
            // The result has to become a script value of the item's own engine; without an engine
            // the function gets undefined. Its return value is not read, and closeRouteOf() is
            // skipped.
            QJSEngine *engine = qjsEngine(from);
            nestedPop.call({engine ? engine->toScriptValue(result) : QJSValue()});
            return;
        }
    }
    closeRouteOf(from, result);
}

void Navigator::popToFirst() {
    while (!_routes.isEmpty()) {
        // The last entry is read afresh on each pass because close() runs slots that may change
        // the list. Cleared pointers are dropped so the loop can end.
        if (RouteHandle *t = _routes.last().data())
            close(t);
        else
            _routes.removeLast();
    }
    Q_EMIT routesChanged();
}

QQuickItem *Navigator::currentPage() const {
    if (!_host)
        return nullptr;
    return qvariant_cast<QQuickItem *>(_host->property("currentPage"));
}

bool Navigator::backHandledBy(QQuickItem *item) {
    // The false argument looks up an existing dispatcher without creating one, so an item that
    // never used the attached type does not handle the step.
    auto *dispatcher = item ? qobject_cast<BackDispatcher *>(qmlAttachedPropertiesObject<BackDispatcher>(item, false))
                            : nullptr;
    if (!dispatcher)
        return false;
    if (dispatcher->dispatch())
        return true;
    if (!dispatcher->canPop()) {
        Q_EMIT dispatcher->popVetoed();
        // A veto counts as handled, which keeps back() from closing the route.
        return true;
    }
    return false;
}

bool Navigator::back() {
    RouteHandle *t = top();
    if (t && t->kind() != QStringLiteral("page")) {
        if (!backHandledBy(t->item()))
            close(t);
        return true;
    }
    // The host is asked for its page because the first page has no route, yet its layers and veto
    // must still count. With one page and a sheet above it, the first step goes to the sheet, the
    // second to the page, and a third returns false unless the first page handles it.
    if (backHandledBy(currentPage()))
        return true;
    if (t) {
        close(t);
        return true;
    }
    return false;
}

QCoro::Task<QVariant> routeResult(QPointer<RouteHandle> handle) {
    if (!handle)
        co_return QVariant();
    // A finished handle does not emit again, so waiting for its signal would never end.
    if (handle->done())
        co_return handle->result();
    const auto result = co_await qCoro(handle.data(), &RouteHandle::finished);
    co_return result;
}
