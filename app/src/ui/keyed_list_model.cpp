/*
 * Turns whole lists of items into row inserts, moves and removals for the views. After the first
 * list, setItems builds the wanted order in target, vanished rows included, edits _entries row by
 * row until it agrees, then announces the data and a new generation. Rows leave through settle,
 * once their animation has ended. Lookups take the first row with a key, so keys should be unique.
 */
#include "ui/keyed_list_model.h"

#include <QScopedValueRollback>
#include <QSet>

void KeyedListModel::setKeyField(const QString &field) {
    if (_keyField == field)
        return;
    _keyField = field;
    Q_EMIT keyFieldChanged();
}

QVariant KeyedListModel::keyOf(const QVariant &item) const { return item.toMap().value(_keyField); }

int KeyedListModel::indexOfKey(const QVariant &key) const {
    for (qsizetype i = 0; i < _entries.size(); ++i)
        if (_entries[i].key == key)
            return int(i);
    return -1;
}

void KeyedListModel::setItems(const QVariantList &items) {
    // An empty first list counts as the first too, so the rows of the next one are flagged as
    // appearing.
    if (!_seeded) {
        _seeded = true;
        beginResetModel();
        _entries.clear();
        for (const QVariant &item : items)
            _entries.append({keyOf(item), item});
        endResetModel();
        return;
    }

    // The runs of removed rows, each remembered under the kept row that follows it.
    QVariantList newKeys;
    for (const QVariant &item : items)
        newKeys.append(keyOf(item));
    auto isNew = [&](const QVariant &key) { return newKeys.contains(key); };
    // Going from A, b, c, D, e to A, D stores b and c under D; e has no kept row after it, so it
    // stays in run and is appended to the end of target.
    QList<std::pair<QVariant, QList<Entry>>> runsBefore;
    QList<Entry> run;
    for (const Entry &e : std::as_const(_entries)) {
        if (!isNew(e.key)) {
            Entry gone = e;
            if (!gone.removing) {
                gone.removing = true;
                gone.animating = true;
            }
            run.append(gone);
        } else if (!run.isEmpty()) {
            runsBefore.append({e.key, std::exchange(run, {})});
        }
    }

    QList<Entry> target;
    for (const QVariant &item : items) {
        const QVariant key = keyOf(item);
        // A run goes wherever the row that follows it goes, so it stays in front of that row after
        // a move.
        for (const auto &[k, removed] : std::as_const(runsBefore))
            if (k == key)
                target.append(removed);
        const int at = indexOfKey(key);
        if (at < 0) {
            target.append({key, item, false, true});
        } else {
            Entry kept = _entries[at];
            kept.item = item;
            if (kept.removing) {
                kept.removing = false;
                kept.animating = true;
            }
            target.append(kept);
        }
    }
    target.append(run);

    // Bring the rows into the new order with moves and inserts only: every current row is part of
    // the new list (removed rows stay until they have collapsed).
    for (int i = 0; i < int(target.size()); ++i) {
        // Rows before i already agree with target. Turning A, B, C into C, A, B moves row 2 to 0,
        // after which A and B are found in place; a key not found (-1) is an insert.
        const int at = indexOfKey(target[i].key);
        if (at == i) {
        } else if (at > i) {
            beginMoveRows({}, at, at, {}, i);
            _entries.move(at, i);
            endMoveRows();
        } else {
            beginInsertRows({}, i, i);
            _entries.insert(i, target[i]);
            endInsertRows();
            continue;
        }
        // Item and flags change without a signal here; the dataChanged after the loop covers all
        // rows.
        _entries[i] = target[i];
    }
    if (!_entries.isEmpty()) {
        const QScopedValueRollback notifying(_notifying, true);
        Q_EMIT dataChanged(index(0), index(int(_entries.size()) - 1));
    }
    ++_generation;
    Q_EMIT generationChanged();
}

void KeyedListModel::settle(const QVariant &key) {
    if (_notifying) {
        // The key is looked up again when the queued call runs, as rows may have shifted or gone
        // by then.
        QMetaObject::invokeMethod(this, [this, key] { settle(key); }, Qt::QueuedConnection);
        return;
    }
    const int at = indexOfKey(key);
    if (at < 0)
        return;
    // The row's present flag decides: one that came back while collapsing is no longer removing
    // and stays.
    if (_entries[at].removing) {
        beginRemoveRows({}, at, at);
        _entries.removeAt(at);
        endRemoveRows();
    } else if (_entries[at].animating) {
        _entries[at].animating = false;
        const QScopedValueRollback notifying(_notifying, true);
        Q_EMIT dataChanged(index(at), index(at), {AnimatingRole});
    }
}

int KeyedListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant KeyedListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _entries.size())
        return {};
    const Entry &e = _entries[index.row()];
    switch (role) {
    case ItemRole:
        return e.item;
    case KeyRole:
        return e.key;
    case RemovingRole:
        return e.removing;
    case AnimatingRole:
        return e.animating;
    default:
        return {};
    }
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
    return {{ItemRole, "item"}, {KeyRole, "key"}, {RemovingRole, "removing"}, {AnimatingRole, "animating"}};
}
