#pragma once

// A page's own copy of a bounded list (log lines, finished requests) that follows the list or,
// while paused, keeps what it shows and appends below it, and the list model of the rows that
// pass the page's filter. Every entry carries a sequence number (its place in the stream of
// appended entries), so a new copy of the bounded list becomes rows dropped at the front and rows
// inserted at the end: the model never resets for an update, only when the filter changes.

#include "common/fixed_list.h"
#include "providers/bridge/counted_list_model.h"

#include <functional>
#include <limits>
#include <optional>
#include <vector>

template <typename T>
struct Stamped {
    qint64 seq = 0;
    T value;
};

// The rows shown: sequence numbers rise from the first row to the last.
template <typename T>
class StampedListModel : public CountedListModel {
public:
    struct Role {
        QByteArray name;
        std::function<QVariant(const T &)> read;
    };

    explicit StampedListModel(std::vector<Role> roles, QObject *parent = nullptr)
        : CountedListModel(parent), _roles(std::move(roles)) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        const int at = role - Qt::UserRole - 1;
        if (!index.isValid() || index.row() >= int(_rows.size()) || at < 0 || at >= int(_roles.size()))
            return {};
        return _roles[std::size_t(at)].read(_rows[index.row()].value);
    }
    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        for (std::size_t i = 0; i < _roles.size(); ++i)
            names.insert(Qt::UserRole + 1 + int(i), _roles[i].name);
        return names;
    }
    const QList<Stamped<T>> &rows() const { return _rows; }

    // Shows next: as front removals and end insertions when next continues the shown rows (the
    // same filter), else as a reset. The rows are the model's own storage: an update copies only
    // the new rows, and never the whole list, which the caller goes on appending to.
    void apply(const QList<Stamped<T>> &next, bool reset) {
        const int before = int(_rows.size());
        if (!reset && !continues(next))
            reset = true;
        if (reset) {
            beginResetModel();
            _rows = QList<Stamped<T>>(next.cbegin(), next.cend());
            endResetModel();
        } else {
            int dropped = 0;
            const std::optional<qint64> first = next.isEmpty() ? std::nullopt : std::optional(next.first().seq);
            while (dropped < before && (!first || _rows.at(dropped).seq < *first))
                ++dropped;
            if (dropped > 0) {
                beginRemoveRows({}, 0, dropped - 1);
                _rows.remove(0, dropped);
                endRemoveRows();
            }
            const int kept = int(_rows.size());
            if (next.size() > kept) {
                beginInsertRows({}, kept, int(next.size()) - 1);
                _rows.append(QList<Stamped<T>>(next.cbegin() + kept, next.cend()));
                endInsertRows();
            }
        }
        if (int(_rows.size()) != before)
            Q_EMIT countChanged();
    }

private:
    // Whether next is the shown rows less some at the front plus some at the end.
    bool continues(const QList<Stamped<T>> &next) const {
        if (_rows.isEmpty() || next.isEmpty())
            return true;
        qsizetype at = 0;
        while (at < _rows.size() && _rows.at(at).seq < next.first().seq)
            ++at;
        const qsizetype overlap = _rows.size() - at;
        if (overlap == 0)
            return next.first().seq > _rows.constLast().seq;
        return overlap <= next.size() && _rows.at(at).seq == next.first().seq
            && _rows.constLast().seq == next.at(overlap - 1).seq;
    }

    std::vector<Role> _roles;
    QList<Stamped<T>> _rows;
};

// The entries a page keeps of a bounded list, and the shown ones among them. Without a filter the
// shown entries are the entries themselves (no second list); a new copy of the bounded list
// appends only its new entries and drops the cut ones from the front, so following a list of
// thousands costs what arrived, not what is kept.
template <typename T>
class LiveList {
public:
    using Filter = std::function<bool(const T &)>;

    explicit LiveList(int pausedLimit) : _pausedLimit(pausedLimit) {}

    bool following() const { return _following; }
    const QList<Stamped<T>> &entries() const { return _entries; }
    const QList<Stamped<T>> &shown() const { return _filter ? _shown : _entries; }

    // A new copy of the bounded list: followed, it replaces the entries; paused, the entries that
    // come before its first one stay and its newer entries are appended, up to the paused limit.
    // An empty list empties the page.
    void set(const FixedList<T> &list) {
        restamp(list);
        const qint64 first = firstSeq(list);
        if (list.isEmpty()) {
            _entries.clear();
        } else if (_following) {
            qsizetype drop = 0;
            while (drop < _entries.size() && _entries.at(drop).seq < first)
                ++drop;
            _entries.remove(0, drop);
        }
        const qsizetype from = _entries.isEmpty() ? 0 : qsizetype(std::max<qint64>(0, _entries.constLast().seq - first + 1));
        const qsizetype limit = _following ? std::numeric_limits<qsizetype>::max() : _pausedLimit;
        const qsizetype appendedFrom = _entries.size();
        for (qsizetype i = from; i < list.size() && _entries.size() < limit; ++i)
            _entries.append(Stamped<T>{first + i, list[i]});
        refilter(appendedFrom);
    }
    void pause() { _following = false; }
    // Follows again from the given list.
    void resume(const FixedList<T> &list) {
        _following = true;
        set(list);
    }
    // A new filter (none: every entry): the shown entries are computed again.
    void setFilter(Filter filter) {
        _filter = std::move(filter);
        _shown.clear();
        if (!_filter)
            return;
        for (const Stamped<T> &entry : std::as_const(_entries))
            if (_filter(entry.value))
                _shown.append(entry);
    }

private:
    static qint64 addedBefore(const FixedList<T> &list) { return list.addedCount() - list.size(); }
    qint64 firstSeq(const FixedList<T> &list) const { return _epoch + addedBefore(list); }

    // Another storage (the list was replaced) continues the numbering after every number used.
    void restamp(const FixedList<T> &list) {
        if (_storage && _storage->sameStorage(list)) {
            _storage = list;
        } else {
            if (_storage)
                _epoch = _nextSeq - addedBefore(list);
            _storage = list;
        }
        if (!list.isEmpty())
            _nextSeq = std::max(_nextSeq, firstSeq(list) + list.size());
    }

    // The shown entries of a filter after the entries changed: those before the first kept entry
    // drop out, the matching ones among the entries from appendedFrom on are added.
    void refilter(qsizetype appendedFrom) {
        if (!_filter)
            return;
        if (_entries.isEmpty()) {
            _shown.clear();
            return;
        }
        qsizetype drop = 0;
        while (drop < _shown.size() && _shown.at(drop).seq < _entries.constFirst().seq)
            ++drop;
        _shown.remove(0, drop);
        for (qsizetype i = appendedFrom; i < _entries.size(); ++i)
            if (_filter(_entries.at(i).value))
                _shown.append(_entries.at(i));
    }

    int _pausedLimit;
    bool _following = true;
    QList<Stamped<T>> _entries;
    QList<Stamped<T>> _shown; // with a filter only
    Filter _filter;
    std::optional<FixedList<T>> _storage;
    qint64 _epoch = 0;
    qint64 _nextSeq = 0;
};
