#include "ui/kit/keyed_list_model.h"

#include <QHash>
#include <QScopedValueRollback>
#include <QSet>

#include <algorithm>

namespace {

// Counts the original rows still waiting for their new place, by original index.
class Fenwick {
public:
    explicit Fenwick(int n) : _tree(n + 1, 0) {
        for (int i = 1; i <= n; ++i) {
            _tree[i] += 1;
            if (const int j = i + (i & -i); j <= n)
                _tree[j] += _tree[i];
        }
    }
    void remove(int index) {
        for (int i = index + 1; i < int(_tree.size()); i += i & -i)
            --_tree[i];
    }
    // How many waiting rows lie before index.
    int before(int index) const {
        int sum = 0;
        for (int i = index; i > 0; i -= i & -i)
            sum += _tree[i];
        return sum;
    }

private:
    std::vector<int> _tree;
};

} // namespace

KeyedListModel::KeyedListModel(QObject *parent) : QAbstractListModel(parent) {}

KeyedListModel::~KeyedListModel() = default;

void KeyedListModel::setKeyField(const QString &field) {
    if (_keyField == field)
        return;
    _keyField = field;
    Q_EMIT keyFieldChanged();
}

void KeyedListModel::setDuration(int ms) {
    const std::chrono::milliseconds d{std::max(0, ms)};
    if (_duration == d)
        return;
    _duration = d;
    Q_EMIT durationChanged();
}

QVariant KeyedListModel::keyOf(const QVariant &item) const { return item.toMap().value(_keyField); }

QString KeyedListModel::hashKey(const QVariant &key) { return key.toString(); }

int KeyedListModel::indexOfKey(const QVariant &key) const {
    for (qsizetype i = 0; i < _entries.size(); ++i)
        if (_entries[i].key == key)
            return int(i);
    return -1;
}

void KeyedListModel::setItems(const QVariantList &items) {
    if (!_seeded) {
        _seeded = true;
        beginResetModel();
        _entries.clear();
        _entries.reserve(items.size());
        for (const QVariant &item : items)
            _entries.append({keyOf(item), item});
        endResetModel();
        return;
    }

    const std::chrono::milliseconds deadline = appClock().elapsed() + _duration + grace;
    QList<QVariant> newKeys;
    newKeys.reserve(items.size());
    QHash<QString, int> newIndex;
    newIndex.reserve(items.size());
    for (const QVariant &item : items) {
        newKeys.append(keyOf(item));
        newIndex.insert(hashKey(newKeys.last()), int(newKeys.size()) - 1);
    }
    QHash<QString, int> oldIndex;
    oldIndex.reserve(_entries.size());
    for (qsizetype i = 0; i < _entries.size(); ++i)
        oldIndex.insert(hashKey(_entries[i].key), int(i));

    // The runs of removed rows, each remembered under the kept row that follows it. Every
    // target row carries its index in the current list (-1 for a new row).
    QHash<QString, QList<Target>> runsBefore;
    QList<Target> run;
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        const Entry &e = _entries[i];
        const QString k = hashKey(e.key);
        if (!newIndex.contains(k)) {
            Entry gone = e;
            if (!gone.removing) {
                gone.removing = true;
                gone.animating = true;
                gone.deadline = deadline;
            }
            run.append({int(i), gone});
        } else if (!run.isEmpty()) {
            runsBefore.insert(k, std::exchange(run, {}));
        }
    }

    QList<Target> target;
    target.reserve(_entries.size() + items.size());
    QSet<QString> placed;
    placed.reserve(items.size());
    for (qsizetype n = 0; n < items.size(); ++n) {
        const QString k = hashKey(newKeys[n]);
        // Keys are meant to be unique; a repeated one keeps its first row.
        if (placed.contains(k))
            continue;
        placed.insert(k);
        if (const auto removed = runsBefore.find(k); removed != runsBefore.end())
            target.append(*removed);
        const auto at = oldIndex.constFind(k);
        if (at == oldIndex.cend()) {
            target.append({-1, {newKeys[n], items[n], false, true, deadline}});
        } else {
            Entry kept = _entries[*at];
            kept.item = items[n];
            if (kept.removing) {
                kept.removing = false;
                kept.animating = true;
                kept.deadline = deadline;
            }
            target.append({*at, kept});
        }
    }
    target.append(run);

    // How many single steps (inserts and moves) the new order takes. A few are shown one by one,
    // so the views slide and grow those rows; past that the new order is one layout change,
    // which costs the views one pass instead of a pass per step.
    int steps = 0;
    {
        Fenwick waiting(int(_entries.size()));
        for (int i = 0; i < int(target.size()) && steps <= maxSteps; ++i) {
            const Target &t = target[i];
            if (t.from < 0 || i + waiting.before(t.from) != i)
                ++steps;
            if (t.from >= 0)
                waiting.remove(t.from);
        }
    }
    if (steps > maxSteps) {
        applyAsLayout(target);
        return;
    }

    // Bring the rows into the new order with moves and inserts only: every current row is part of
    // the new list (removed rows stay until they have collapsed). Rows not yet placed keep their
    // relative order after the placed prefix, so a row's current index is the prefix length plus
    // the waiting rows before it.
    Fenwick waiting(int(_entries.size()));
    int firstChanged = -1, lastChanged = -1;
    for (int i = 0; i < int(target.size()); ++i) {
        const Target &t = target[i];
        if (t.from < 0) {
            beginInsertRows({}, i, i);
            _entries.insert(i, t.entry);
            endInsertRows();
            continue;
        }
        const int at = i + waiting.before(t.from);
        waiting.remove(t.from);
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            _entries.move(at, i);
            endMoveRows();
        }
        Entry &e = _entries[i];
        if (e.item != t.entry.item || e.removing != t.entry.removing || e.animating != t.entry.animating) {
            e = t.entry;
            firstChanged = firstChanged < 0 ? i : firstChanged;
            lastChanged = i;
        } else {
            e.deadline = t.entry.deadline;
        }
    }
    if (firstChanged >= 0) {
        const QScopedValueRollback notifying(_notifying, true);
        Q_EMIT dataChanged(index(firstChanged), index(lastChanged));
    }
    ++_generation;
    Q_EMIT generationChanged();
    scheduleSweep();
}

void KeyedListModel::applyAsLayout(const QList<Target> &target) {
    // The new rows join at the end in one insert; then one layout change puts every row in place.
    const int oldCount = int(_entries.size());
    QList<Target> placed = target;
    QList<Entry> added;
    for (Target &t : placed)
        if (t.from < 0) {
            t.from = oldCount + int(added.size());
            added.append(t.entry);
        }
    if (!added.isEmpty()) {
        beginInsertRows({}, oldCount, oldCount + int(added.size()) - 1);
        _entries.append(added);
        endInsertRows();
    }
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRow(_entries.size(), 0);
    QList<Entry> next;
    next.reserve(placed.size());
    for (int i = 0; i < int(placed.size()); ++i) {
        newRow[placed[i].from] = i;
        next.append(placed[i].entry);
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before)
        after.append(index(newRow[i.row()]));
    changePersistentIndexList(before, after);
    _entries = std::move(next);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    if (!_entries.isEmpty()) {
        const QScopedValueRollback notifying(_notifying, true);
        Q_EMIT dataChanged(index(0), index(int(_entries.size()) - 1));
    }
    ++_generation;
    Q_EMIT generationChanged();
    scheduleSweep();
}

void KeyedListModel::settle(const QVariant &key) {
    if (_notifying) {
        QMetaObject::invokeMethod(this, [this, key] { settle(key); }, Qt::QueuedConnection);
        return;
    }
    const int at = indexOfKey(key);
    if (at >= 0)
        settleAt(at);
}

void KeyedListModel::settleAt(int row) {
    if (_entries[row].removing) {
        beginRemoveRows({}, row, row);
        _entries.removeAt(row);
        endRemoveRows();
    } else if (_entries[row].animating) {
        _entries[row].animating = false;
        const QScopedValueRollback notifying(_notifying, true);
        Q_EMIT dataChanged(index(row), index(row), {AnimatingRole});
    }
}

void KeyedListModel::scheduleSweep() {
    std::chrono::milliseconds next{-1};
    for (const Entry &e : std::as_const(_entries))
        if (e.animating && (next.count() < 0 || e.deadline < next))
            next = e.deadline;
    if (next.count() < 0) {
        _sweepTimer.cancel();
        _sweepAt = next;
        return;
    }
    if (_sweepTimer.active() && _sweepAt <= next)
        return;
    _sweepAt = next;
    const auto delay = std::max(std::chrono::milliseconds(0), next - appClock().elapsed());
    _sweepTimer = appClock().schedule(delay, [this] { sweep(); });
}

void KeyedListModel::sweep() {
    _sweepTimer.release();
    _sweepTimer = {};
    const std::chrono::milliseconds now = appClock().elapsed();
    // From the end, so the rows still to settle keep their indexes.
    for (int row = int(_entries.size()) - 1; row >= 0; --row)
        if (_entries[row].animating && _entries[row].deadline <= now)
            settleAt(row);
    scheduleSweep();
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
