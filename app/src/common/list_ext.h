#pragma once

#include <QList>
#include <QSet>
#include <functional>

// Small list, set and map operations shared by state cells and views.
namespace ListExt {

// Removes entries from the front until maxLength remain (0: no limit).
template <typename T>
void truncate(QList<T> &list, qsizetype maxLength) {
    if (maxLength != 0 && list.size() > maxLength)
        list.remove(0, list.size() - maxLength);
}

// A copy where the first entry passing the test is replaced by item; without one, item goes first.
template <typename T, typename Test>
QList<T> copyAndPut(const QList<T> &list, const T &item, Test test) {
    QList<T> copy = list;
    for (auto &entry : copy) {
        if (test(std::as_const(entry))) {
            entry = item;
            return copy;
        }
    }
    copy.prepend(item);
    return copy;
}

// A copy with the entry at oldIndex moved to newIndex (counted after the removal).
template <typename T>
QList<T> copyAndReorder(const QList<T> &list, qsizetype oldIndex, qsizetype newIndex) {
    QList<T> copy = list;
    T item = copy.takeAt(oldIndex);
    copy.insert(newIndex, std::move(item));
    return copy;
}

template <typename T>
T safeLast(const QList<T> &list, T fallback) {
    return list.isEmpty() ? std::move(fallback) : list.last();
}

// The elements with the separator between each two.
template <typename T>
QList<T> separated(const QList<T> &list, const T &separator) {
    QList<T> out;
    out.reserve(list.isEmpty() ? 0 : list.size() * 2 - 1);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out.append(separator);
        out.append(list[i]);
    }
    return out;
}

// Consecutive pieces of `size` elements; the last may be shorter.
template <typename T>
QList<QList<T>> chunks(const QList<T> &list, qsizetype size) {
    QList<QList<T>> out;
    if (size < 1)
        return out;
    for (qsizetype i = 0; i < list.size(); i += size)
        out.append(list.mid(i, size));
    return out;
}

// Exactly `length` elements: the list's first ones, then filler(i) for each missing position i.
template <typename T, typename Filler>
QList<T> fill(const QList<T> &list, qsizetype length, Filler filler) {
    QList<T> out = list.mid(0, length);
    for (qsizetype i = out.size(); i < length; ++i)
        out.append(filler(i));
    return out;
}

template <typename T>
void addOrRemove(QSet<T> &set, const T &value) {
    if (!set.remove(value))
        set.insert(value);
}

// The value stored under key, building and storing it first when missing. Works with maps whose
// mapped type is optional (a present key mapping to nothing is built again) or plain.
template <typename Map, typename Builder>
auto &updateCacheValue(Map &map, const typename Map::key_type &key, Builder builder) {
    auto it = map.find(key);
    if constexpr (requires(typename Map::mapped_type m) { m.has_value(); }) {
        if (it == map.end() || !it->has_value())
            it = map.insert(key, builder());
    } else {
        if (it == map.end())
            it = map.insert(key, builder());
    }
    return *it;
}

} // namespace ListExt
