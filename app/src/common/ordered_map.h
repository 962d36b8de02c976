#pragma once

#include <QHash>
#include <QList>

#include <initializer_list>
#include <utility>

// A map that keeps its keys in insertion order (configuration maps, selections and key order of
// written JSON depend on it). Replacing the value of a key keeps the key's position. Equality
// compares the key/value pairs regardless of order. Copies are cheap (implicitly shared).
template <typename K, typename V>
class OrderedMap {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using const_iterator = typename QList<value_type>::const_iterator;
    using iterator = const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> entries) {
        for (const auto &entry : entries)
            insert(entry.first, entry.second);
    }

    qsizetype size() const { return _entries.size(); }
    bool isEmpty() const { return _entries.isEmpty(); }
    bool contains(const K &key) const { return _index.contains(key); }

    // The value of the key, or the fallback when the key is missing.
    V value(const K &key, const V &fallback = V()) const {
        const auto it = _index.constFind(key);
        return it == _index.constEnd() ? fallback : _entries.at(*it).second;
    }
    // The stored value, or null when the key is missing.
    const V *find(const K &key) const {
        const auto it = _index.constFind(key);
        return it == _index.constEnd() ? nullptr : &_entries.at(*it).second;
    }

    // Adds the key at the end, or replaces its value in place.
    void insert(const K &key, V value) {
        const auto it = _index.constFind(key);
        if (it != _index.constEnd()) {
            _entries[*it].second = std::move(value);
            return;
        }
        _index.insert(key, _entries.size());
        _entries.append(value_type(key, std::move(value)));
    }

    bool remove(const K &key) {
        const auto it = _index.constFind(key);
        if (it == _index.constEnd())
            return false;
        _entries.removeAt(*it);
        reindex();
        return true;
    }

    void clear() {
        _entries.clear();
        _index.clear();
    }

    QList<K> keys() const {
        QList<K> out;
        out.reserve(_entries.size());
        for (const auto &entry : _entries)
            out.append(entry.first);
        return out;
    }
    QList<V> values() const {
        QList<V> out;
        out.reserve(_entries.size());
        for (const auto &entry : _entries)
            out.append(entry.second);
        return out;
    }
    const QList<value_type> &entries() const { return _entries; }

    const_iterator begin() const { return _entries.cbegin(); }
    const_iterator end() const { return _entries.cend(); }
    const_iterator cbegin() const { return _entries.cbegin(); }
    const_iterator cend() const { return _entries.cend(); }

    friend bool operator==(const OrderedMap &a, const OrderedMap &b) {
        if (a.size() != b.size())
            return false;
        for (const auto &entry : a._entries) {
            const V *other = b.find(entry.first);
            if (!other || !(*other == entry.second))
                return false;
        }
        return true;
    }

private:
    void reindex() {
        _index.clear();
        for (qsizetype i = 0; i < _entries.size(); ++i)
            _index.insert(_entries.at(i).first, i);
    }

    QList<value_type> _entries;
    QHash<K, qsizetype> _index;
};
