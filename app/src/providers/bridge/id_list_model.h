/*
 * Turns the difference between the rows shown and a new list into Qt model signals. With unique
 * ids, setItems runs four passes in a fixed order: it removes rows whose id is gone, tries to
 * explain the rest as one moved row, moves or inserts what still differs from the front, and
 * finally replaces rows whose contents changed. The last pass compares by row index, so it must
 * come after the order is settled. Repeated ids in the new list reset the model instead.
 */
#pragma once

#include "providers/bridge/counted_list_model.h"
#include "providers/bridge/qml_values.h"

#include <QHash>

#include <functional>
#include <vector>

// A list model over a database list whose records carry 64-bit ids. A new list is applied as row
// removes, moves and inserts found by id, and changed rows report dataChanged, so delegates
// (and a drag in progress) survive reordering. The role "id" gives the id as text.
template <typename T>
class RecordListModel : public CountedListModel {
public:
    struct Role {
        QByteArray name;
        std::function<QVariant(const T &)> read;
    };

    RecordListModel(std::function<qint64(const T &)> idOf, std::vector<Role> roles, QObject *parent = nullptr)
        : CountedListModel(parent), _idOf(std::move(idOf)), _roles(std::move(roles)) {}

    int rowCount(const QModelIndex &parent = {}) const override {
        return parent.isValid() ? 0 : int(_items.size());
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || index.row() >= int(_items.size()))
            return {};
        const T &item = _items[std::size_t(index.row())];
        if (role == idRole)
            return idToQml(_idOf(item));
        // The id takes idRole itself, so entry 0 of _roles answers to idRole + 1; roleNames uses
        // the same numbering.
        const int at = role - idRole - 1;
        if (at < 0 || at >= int(_roles.size()))
            return {};
        return _roles[std::size_t(at)].read(item);
    }
    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names{{idRole, QByteArrayLiteral("id")}};
        for (std::size_t i = 0; i < _roles.size(); ++i)
            names.insert(idRole + 1 + int(i), _roles[i].name);
        return names;
    }

    const std::vector<T> &items() const { return _items; }

    // Shows the new list, moving rows rather than resetting.
    template <typename List>
    void setItems(const List &list) {
        std::vector<T> next(std::begin(list), std::end(list));
        const int countBefore = int(_items.size());
        // A repeated id overwrites its entry: ids 5, 7, 5 leave 2 entries for 3 rows, which the
        // size check below detects.
        QHash<qint64, int> position;
        for (int i = 0; i < int(next.size()); ++i)
            position.insert(_idOf(next[std::size_t(i)]), i);
        if (position.size() != int(next.size())) {
            // Repeated ids cannot be matched row by row.
            beginResetModel();
            _items = std::move(next);
            endResetModel();
        } else {
            removeGone(position);
            moveSingleRow(next);
            moveAndInsert(next);
            refreshChanged(next);
        }
        // Compared once after all passes, so a removal and an insert that cancel out do not signal
        // a count change.
        if (int(_items.size()) != countBefore)
            Q_EMIT countChanged();
    }

private:
    static constexpr int idRole = Qt::UserRole + 1;

    qint64 idAt(int row) const { return _idOf(_items[std::size_t(row)]); }

    void removeGone(const QHash<qint64, int> &position) {
        // Walks from the end so that erasing a run does not shift the rows still to be checked.
        // Neighbouring gone rows share one signal.
        for (int last = int(_items.size()) - 1; last >= 0;) {
            if (position.contains(idAt(last))) {
                --last;
                continue;
            }
            int first = last;
            while (first > 0 && !position.contains(idAt(first - 1)))
                --first;
            beginRemoveRows({}, first, last);
            _items.erase(_items.begin() + first, _items.begin() + last + 1);
            endRemoveRows();
            last = first - 1;
        }
    }

    // The usual drag and drop: one row moved, the same rows otherwise. One move signal.
    void moveSingleRow(const std::vector<T> &next) {
        if (_items.size() != next.size())
            return;
        // Trims matching rows from both ends; a single move must then span exactly first to last.
        int first = 0;
        int last = int(next.size()) - 1;
        while (first <= last && idAt(first) == _idOf(next[std::size_t(first)]))
            ++first;
        while (last > first && idAt(last) == _idOf(next[std::size_t(last)]))
            --last;
        if (first >= last)
            return;
        auto same = [&](int row, int nextRow) { return idAt(row) == _idOf(next[std::size_t(nextRow)]); };
        // Old ids 1 2 3 4 and new ids 2 3 1 4 give first 0 and last 2: old row 0 is new row 2, and
        // the rows between shift up by one.
        bool down = same(first, last);
        for (int i = first; down && i < last; ++i)
            down = same(i + 1, i);
        if (down) {
            // Qt takes the destination as the row to insert in front of, counted before the move,
            // hence last + 1.
            beginMoveRows({}, first, first, {}, last + 1);
            std::rotate(_items.begin() + first, _items.begin() + first + 1, _items.begin() + last + 1);
            endMoveRows();
            return;
        }
        // The mirror case: from 1 2 3 to 3 1 2, the last row goes to first and the others shift
        // down by one.
        bool up = same(last, first);
        for (int i = first + 1; up && i <= last; ++i)
            up = same(i - 1, i);
        if (up) {
            beginMoveRows({}, last, last, {}, first);
            std::rotate(_items.begin() + first, _items.begin() + last, _items.begin() + last + 1);
            endMoveRows();
        }
    }

    void moveAndInsert(const std::vector<T> &next) {
        for (int i = 0; i < int(next.size()); ++i) {
            const qint64 wanted = _idOf(next[std::size_t(i)]);
            if (i < int(_items.size()) && idAt(i) == wanted)
                continue;
            // Rows before i already carry the wanted ids, so the search starts below i. An id not
            // found there is new and gets inserted.
            int from = -1;
            for (int j = i + 1; j < int(_items.size()); ++j)
                if (idAt(j) == wanted) {
                    from = j;
                    break;
                }
            if (from >= 0) {
                beginMoveRows({}, from, from, {}, i);
                // Brings the row up to i and shifts those between down by one, matching the
                // announced move.
                std::rotate(_items.begin() + i, _items.begin() + from, _items.begin() + from + 1);
                endMoveRows();
            } else {
                beginInsertRows({}, i, i);
                _items.insert(_items.begin() + i, next[std::size_t(i)]);
                endInsertRows();
            }
        }
    }

    void refreshChanged(const std::vector<T> &next) {
        for (int i = 0; i < int(next.size()); ++i) {
            if (_items[std::size_t(i)] == next[std::size_t(i)])
                continue;
            // Neighbouring changed rows share one signal: with rows 2, 3 and 5 changed, it is
            // emitted for 2 to 3 and then for 5.
            int last = i;
            while (last + 1 < int(next.size()) && !(_items[std::size_t(last + 1)] == next[std::size_t(last + 1)]))
                ++last;
            for (int j = i; j <= last; ++j)
                _items[std::size_t(j)] = next[std::size_t(j)];
            Q_EMIT dataChanged(index(i), index(last));
            i = last;
        }
    }

    std::function<qint64(const T &)> _idOf;
    std::vector<Role> _roles;
    std::vector<T> _items;
};
