#pragma once

#include "common/fixed_list.h"
#include "providers/bridge/counted_list_model.h"

#include <functional>
#include <optional>
#include <vector>

// What a view showing `shownCount` rows of a bounded list must do to show `next`: drop rows at the
// front and insert rows at the end, or start over when next is another list (a cleared copy).
// shownAdded is the list's addedCount() when those rows were shown.
struct BoundedListChange {
    int dropped = 0;
    int inserted = 0;
    bool reset = false;
    bool operator==(const BoundedListChange &) const = default;
};

template <typename T>
BoundedListChange boundedListChange(const FixedList<T> *shown, int shownCount, qint64 shownAdded,
                                    const FixedList<T> &next) {
    if (!shown || !shown->sameStorage(next))
        return {0, 0, true};
    const qint64 added = next.addedCount() - shownAdded;
    const int size = int(next.size());
    const qint64 dropped = shownCount + added - size;
    if (added < 0 || dropped < 0)
        return {0, 0, true};
    const int droppedRows = int(std::min<qint64>(dropped, shownCount));
    return {droppedRows, size - (shownCount - droppedRows), false};
}

// A list model over a bounded list (log lines, requests, traffic samples): an append becomes rows
// inserted at the end and, once the list is full, rows removed at the front; nothing is copied.
template <typename T>
class BoundedListModel : public CountedListModel {
public:
    struct Role {
        QByteArray name;
        std::function<QVariant(const T &)> read;
    };

    explicit BoundedListModel(std::vector<Role> roles, QObject *parent = nullptr)
        : CountedListModel(parent), _roles(std::move(roles)) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : _count; }
    QVariant data(const QModelIndex &index, int role) const override {
        const int at = role - Qt::UserRole - 1;
        const int row = index.row() - _shift;
        if (!_list || !index.isValid() || index.row() >= _count || row < 0 || at < 0 || at >= int(_roles.size()))
            return {};
        return _roles[std::size_t(at)].read((*_list)[row]);
    }
    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        for (std::size_t i = 0; i < _roles.size(); ++i)
            names.insert(Qt::UserRole + 1 + int(i), _roles[i].name);
        return names;
    }

    void setList(const FixedList<T> &next) {
        const BoundedListChange change = boundedListChange(_list ? &*_list : nullptr, _count, _added, next);
        const int countBefore = _count;
        _added = next.addedCount();
        if (change.reset) {
            beginResetModel();
            _list = next;
            _count = int(next.size());
            endResetModel();
        } else {
            // The storage has already dropped its oldest rows and holds the new ones: until the
            // removal is announced, shown row r is storage entry r - dropped.
            _list = next;
            if (change.dropped > 0) {
                _shift = change.dropped;
                beginRemoveRows({}, 0, change.dropped - 1);
                _count -= change.dropped;
                _shift = 0;
                endRemoveRows();
            }
            if (change.inserted > 0) {
                beginInsertRows({}, _count, _count + change.inserted - 1);
                _count += change.inserted;
                endInsertRows();
            }
        }
        if (_count != countBefore)
            Q_EMIT countChanged();
    }

private:
    std::vector<Role> _roles;
    std::optional<FixedList<T>> _list;
    qint64 _added = 0;
    int _count = 0;
    int _shift = 0;
};
