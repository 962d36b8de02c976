/*
 * Keeps the values set on an item itself and looks up the others through its parents at each read,
 * so no inherited value is cached. A set that changes something notifies every Scope through one
 * shared bus, and a new parent anywhere above notifies the scopes watching that chain.
 */
#include "ui/scope.h"

namespace {
// Every scope that provides a value tells all readers through this object; readers re-read.
class ScopeBus : public QObject {
    Q_OBJECT
public:
    static ScopeBus &instance() {
        static ScopeBus bus;
        return bus;
    }
Q_SIGNALS:
    void provided();
};
} // namespace

Scope::Scope(QObject *parent) : QObject(parent), _item(qobject_cast<QQuickItem *>(parent)) {
    connect(&ScopeBus::instance(), &ScopeBus::provided, this, &Scope::changed);
    watchAncestors();
}

Scope *Scope::of(QQuickItem *item) { return qobject_cast<Scope *>(qmlAttachedPropertiesObject<Scope>(item, true)); }

void Scope::watchAncestors() {
    for (const auto &c : std::as_const(_ancestorConnections))
        disconnect(c);
    _ancestorConnections.clear();
    // A move anywhere up the tree can change the nearest provider.
    for (QQuickItem *i = _item; i; i = i->parentItem())
        _ancestorConnections.append(connect(i, &QQuickItem::parentChanged, this, [this] {
            // The chain above may now be a different one, so it is watched afresh before readers
            // are told.
            watchAncestors();
            Q_EMIT changed();
        }));
}

QVariant Scope::resolve(Key key, const QVariant &fallback) const {
    if (_own[key])
        return *_own[key];
    // The argument false keeps a mere lookup from creating scopes on ancestors that have none.
    for (QQuickItem *i = _item ? _item->parentItem() : nullptr; i; i = i->parentItem())
        if (auto *s = qobject_cast<Scope *>(qmlAttachedPropertiesObject<Scope>(i, false)); s && s->_own[key])
            return *s->_own[key];
    return fallback;
}

void Scope::set(Key key, const QVariant &value) {
    if (_own[key] && *_own[key] == value)
        return;
    _own[key] = value;
    Q_EMIT ScopeBus::instance().provided();
}

#include "scope.moc"
