#pragma once

#include <QHash>
#include <QList>
#include <memory>
#include <optional>

// A list that keeps only its newest `maxLength` entries (0: no limit). `append` returns a new
// value over the same storage with a higher version, so a state cell sees every change as a new
// value in O(1): two lists are equal when they share storage and version, not by their entries.
// The storage also counts every entry ever added, so list models can insert the new rows at the
// end and drop the cut ones at the front without comparing entries.
template <typename T>
class FixedList {
public:
    explicit FixedList(int maxLength, QList<T> list = {}) : _maxLength(maxLength), _storage(std::make_shared<Storage>()) {
        _storage->entries = std::move(list);
        cut();
    }

    int maxLength() const { return _maxLength; }
    int version() const { return _version; }
    qsizetype size() const { return _storage->entries.size(); }
    bool isEmpty() const { return _storage->entries.isEmpty(); }
    // Entries ever added to the storage (the initial list included).
    qint64 addedCount() const { return _storage->added; }

    // Appends in place, cutting the oldest entries beyond maxLength.
    void add(T item) {
        _storage->entries.append(std::move(item));
        ++_storage->added;
        cut();
        _cached.reset();
    }

    // Adds, then answers a new list over the same storage with the version one higher.
    FixedList append(T item) {
        add(std::move(item));
        FixedList next(*this);
        next._version = _version + 1;
        next._cached.reset();
        return next;
    }

    // A read-only copy of the entries, oldest first, made once until the next change.
    const QList<T> &list() const {
        if (!_cached)
            _cached = _storage->entries;
        return *_cached;
    }

    // Empties the storage; the version stays.
    void clear() {
        _storage->entries.clear();
        _cached.reset();
    }

    // A new list with the same bound over a copy of the entries, version 0.
    FixedList copyWith() const { return FixedList(_maxLength, _storage->entries); }

    const T &operator[](qsizetype index) const { return _storage->entries.at(index); }

    bool operator==(const FixedList &other) const { return _storage == other._storage && _version == other._version; }
    // Whether both values are views of one storage (one list appended to over time).
    bool sameStorage(const FixedList &other) const { return _storage == other._storage; }
    bool operator!=(const FixedList &other) const { return !(*this == other); }

    friend size_t qHash(const FixedList &list, size_t seed = 0) {
        return qHashMulti(seed, static_cast<const void *>(list._storage.get()), list._version);
    }

private:
    struct Storage {
        QList<T> entries;
        qint64 added = 0;
    };

    void cut() {
        if (_maxLength > 0 && _storage->entries.size() > _maxLength)
            _storage->entries.remove(0, _storage->entries.size() - _maxLength);
        if (_storage->added < _storage->entries.size())
            _storage->added = _storage->entries.size();
    }

    int _maxLength;
    std::shared_ptr<Storage> _storage;
    int _version = 0;
    mutable std::optional<QList<T>> _cached;
};

// Keeps what a view already shows of a bounded list after the list dropped entries at its front:
// the shown entries before the delivered list's first one, then the whole delivered list, cut to
// `limit`. Entries are matched with ==, which for (shared) pointers is their identity.
template <typename T>
QList<T> retainTrimmedHead(const QList<T> &previous, const QList<T> &delivered, qsizetype limit) {
    if (previous.isEmpty() || delivered.isEmpty())
        return delivered;
    qsizetype at = previous.size();
    for (qsizetype i = 0; i < previous.size(); ++i) {
        if (previous[i] == delivered.first()) {
            at = i;
            break;
        }
    }
    if (at == 0)
        return delivered;
    QList<T> merged = previous.mid(0, at);
    merged += delivered;
    if (merged.size() > limit)
        merged.resize(limit);
    return merged;
}
