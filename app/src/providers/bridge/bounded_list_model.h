#pragma once

#include <QAbstractListModel>

#include <functional>
#include <optional>
#include <vector>

// How the list models read a bounded list (the log lines, requests and traffic samples): entries
// oldest first, the number of appends made on its backing storage, and whether two values share that
// storage. Every entry must arrive through an append that raises the version by one.
template <typename L>
struct BoundedListAccess {
    static int size(const L &list) { return int(list.size()); }
    static decltype(auto) at(const L &list, int index) { return list[index]; }
    static quint64 version(const L &list) { return quint64(list.version()); }
    static bool sameStorage(const L &a, const L &b) { return a.sameStorage(b); }
};

// What a view showing `shownCount` rows of `shown` must do to show `next`: drop rows at the front
// and insert rows at the end, or start over when next has other storage.
struct BoundedListChange {
    int dropped = 0;
    int inserted = 0;
    bool reset = false;
    bool operator==(const BoundedListChange &) const = default;
};

template <typename L>
BoundedListChange boundedListChange(const L *shown, int shownCount, const L &next) {
    using Access = BoundedListAccess<L>;
    if (!shown || !Access::sameStorage(*shown, next) || Access::version(next) < Access::version(*shown))
        return {0, 0, true};
    const qint64 appended = qint64(Access::version(next) - Access::version(*shown));
    const int size = Access::size(next);
    const qint64 dropped = shownCount + appended - size;
    if (dropped < 0)
        return {0, 0, true};
    const int droppedRows = int(std::min<qint64>(dropped, shownCount));
    return {droppedRows, size - (shownCount - droppedRows), false};
}

class BoundedListModelBase : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    using QAbstractListModel::QAbstractListModel;
    int count() const { return rowCount(); }

Q_SIGNALS:
    void countChanged();
};

// A list model over a bounded list: an append becomes rows inserted at the end and, once the list is
// full, rows removed at the front; nothing is copied.
template <typename L>
class BoundedListModel : public BoundedListModelBase {
public:
    using Access = BoundedListAccess<L>;
    using Entry = std::decay_t<decltype(Access::at(std::declval<const L &>(), 0))>;
    struct Role {
        QByteArray name;
        std::function<QVariant(const Entry &)> read;
    };

    explicit BoundedListModel(std::vector<Role> roles, QObject *parent = nullptr)
        : BoundedListModelBase(parent), _roles(std::move(roles)) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : _count; }
    QVariant data(const QModelIndex &index, int role) const override {
        const int at = role - Qt::UserRole - 1;
        const int row = index.row() - _shift;
        if (!_list || !index.isValid() || index.row() >= _count || row < 0 || at < 0 || at >= int(_roles.size()))
            return {};
        return _roles[std::size_t(at)].read(Access::at(*_list, row));
    }
    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        for (std::size_t i = 0; i < _roles.size(); ++i)
            names.insert(Qt::UserRole + 1 + int(i), _roles[i].name);
        return names;
    }

    void setList(const L &next) {
        const BoundedListChange change = boundedListChange(_list ? &*_list : nullptr, _count, next);
        const int countBefore = _count;
        if (change.reset) {
            beginResetModel();
            _list = next;
            _count = Access::size(next);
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
    std::optional<L> _list;
    int _count = 0;
    int _shift = 0;
};
