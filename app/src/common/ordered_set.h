#pragma once

#include <QList>
#include <QSet>

#include <initializer_list>

// A set that keeps its elements in insertion order (the first occurrence wins); written JSON and
// shown lists follow that order. Equality ignores the order. Copies are cheap (implicitly shared).
template <typename T>
class OrderedSet {
public:
    using value_type = T;
    using const_iterator = typename QList<T>::const_iterator;
    using iterator = const_iterator;

    OrderedSet() = default;
    OrderedSet(std::initializer_list<T> items) {
        for (const auto &item : items)
            insert(item);
    }
    template <typename Range>
    static OrderedSet fromRange(const Range &range) {
        OrderedSet out;
        for (const auto &item : range)
            out.insert(item);
        return out;
    }

    qsizetype size() const { return _items.size(); }
    bool isEmpty() const { return _items.isEmpty(); }
    bool contains(const T &item) const { return _members.contains(item); }

    // Adds the item at the end unless it is already there; answers whether it was added.
    bool insert(const T &item) {
        if (_members.contains(item))
            return false;
        _members.insert(item);
        _items.append(item);
        return true;
    }

    bool remove(const T &item) {
        if (!_members.remove(item))
            return false;
        _items.removeOne(item);
        return true;
    }

    void clear() {
        _items.clear();
        _members.clear();
    }

    const QList<T> &toList() const { return _items; }

    const_iterator begin() const { return _items.cbegin(); }
    const_iterator end() const { return _items.cend(); }
    const_iterator cbegin() const { return _items.cbegin(); }
    const_iterator cend() const { return _items.cend(); }

    friend bool operator==(const OrderedSet &a, const OrderedSet &b) { return a._members == b._members; }

private:
    QList<T> _items;
    QSet<T> _members;
};
