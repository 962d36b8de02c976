/*
 * Keeps a page's set of selected ids as a local mirror of a keyed container cell. With a container
 * attached, a write goes to the cell, and the listener copies the new set into the mirror and
 * signals it; without one, the mirror is written directly. The selectable flag hides the set from
 * readers and blocks toggling, but leaves the set itself as it was.
 */
#include "ui/views/overwrite/overwrite_editor_state.h"

#include "common/list_ext.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/runtime.h"

#include <algorithm>

OverwriteEditorSelection::OverwriteEditorSelection(QObject *parent) : QObject(parent) {}

OverwriteEditorSelection::OverwriteEditorSelection(Container &container, QObject *parent)
    : OverwriteEditorSelection(parent) {
    attach(container);
}

OverwriteEditorSelection::~OverwriteEditorSelection() = default;

void OverwriteEditorSelection::componentComplete() {
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

void OverwriteEditorSelection::attach(Container &container) {
    _container = &container;
    _feed = container.listen(
        itemsProvider(uniqueKey()),
        [this](const QSet<QString> *, const QSet<QString> &next) {
            _cell = next;
            Q_EMIT selectionChanged();
        },
        true);
}

void OverwriteEditorSelection::setSelectable(bool selectable) {
    if (_selectable == selectable)
        return;
    _selectable = selectable;
    Q_EMIT selectableChanged();
    // What readers see depends on this flag too: with {a, b} held, switching on turns an empty
    // selection into [a, b].
    Q_EMIT selectionChanged();
}

QStringList OverwriteEditorSelection::selection() const {
    if (!_selectable)
        return {};
    QStringList ids(_cell.begin(), _cell.end());
    // QSet iterates in no defined order, so sorting gives equal sets equal lists.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void OverwriteEditorSelection::write(const QSet<QString> &next) {
    if (_container) {
        _container->notifier(itemsProvider(uniqueKey())).setValue(next);
        return;
    }
    if (_cell == next)
        return;
    _cell = next;
    Q_EMIT selectionChanged();
}

void OverwriteEditorSelection::toggle(const QString &id) {
    if (!_selectable)
        return;
    QSet<QString> next = _cell;
    ListExt::addOrRemove(next, id);
    write(next);
}

void OverwriteEditorSelection::selectAll(const QStringList &ids) { write(QSet<QString>(ids.begin(), ids.end())); }

void OverwriteEditorSelection::clear() { write({}); }
