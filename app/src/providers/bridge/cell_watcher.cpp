/*
 * Decides when a watcher subscribes: completion, a new scope and changed arguments all end in
 * argumentsChanged, which finds the container and calls the subclass's subscribe or unsubscribe.
 */
#include "providers/bridge/cell_watcher.h"

#include "providers/bridge/qml_bridge.h"

CellWatcher::CellWatcher(QObject *parent) : QObject(parent) {}

CellWatcher::~CellWatcher() = default;

void CellWatcher::componentComplete() {
    _complete = true;
    argumentsChanged();
}

void CellWatcher::setScope(QObject *scope) {
    if (_scope == scope)
        return;
    _scope = scope;
    Q_EMIT scopeChanged();
    argumentsChanged();
}

Container *CellWatcher::container() const {
    // A scope that is null, destroyed or not a StateScope falls back to the engine's container.
    if (auto *scope = qobject_cast<StateScope *>(_scope.data()))
        return &scope->container();
    return stateContainerOf(this);
}

void CellWatcher::argumentsChanged() {
    if (!_complete)
        return;
    Container *target = container();
    if (!target) {
        unsubscribe();
        setActive(false);
        return;
    }
    // Runs even when already active, because the arguments may differ.
    subscribe(*target);
    setActive(true);
}

void CellWatcher::setActive(bool active) {
    if (_active == active)
        return;
    _active = active;
    Q_EMIT activeChanged();
}
