#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class ChannelValue;

// A string-keyed map that keeps its insertion order (the order is carried by the codec).
// Equality ignores the order: two maps are equal when they hold the same keys with equal values.
class ChannelMap {
public:
    using Entry = std::pair<QString, ChannelValue>;

    ChannelMap() = default;
    ChannelMap(std::initializer_list<Entry> entries);

    // Sets the value of a key; a new key goes to the end, an existing one keeps its place.
    void insert(const QString &key, ChannelValue value);
    bool remove(const QString &key);
    bool contains(const QString &key) const;
    // The value of a key, or a null value when the key is absent.
    const ChannelValue &value(const QString &key) const;
    const ChannelValue *find(const QString &key) const;

    // Defined below ChannelValue: the entries' type is complete only there (clang insists).
    std::size_t size() const;
    bool isEmpty() const;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    friend bool operator==(const ChannelMap &a, const ChannelMap &b);

private:
    std::vector<Entry> _entries;
};

// One value that crosses a channel: null, Boolean, 64-bit integer, double, UTF-8 text, list or
// string-keyed map, nested to any depth. Integers and doubles are distinct kinds: 1 is not 1.0.
class ChannelValue {
public:
    using List = std::vector<ChannelValue>;
    enum class Type { Null, Bool, Int, Double, String, List, Map };

    ChannelValue() = default;
    ChannelValue(std::nullptr_t) {}
    ChannelValue(bool value) : _data(value) {}
    ChannelValue(int value) : _data(qint64(value)) {}
    ChannelValue(long value) : _data(qint64(value)) {}
    ChannelValue(qint64 value) : _data(value) {}
    ChannelValue(double value) : _data(value) {}
    ChannelValue(const char *utf8) : _data(QString::fromUtf8(utf8)) {}
    ChannelValue(const QString &value) : _data(value) {}
    ChannelValue(QString &&value) : _data(std::move(value)) {}
    ChannelValue(List value) : _data(std::move(value)) {}
    ChannelValue(ChannelMap value) : _data(std::move(value)) {}

    Type type() const { return static_cast<Type>(_data.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The value when it has that kind, otherwise absent (no conversion between kinds).
    std::optional<bool> asBool() const;
    std::optional<qint64> asInt() const;
    std::optional<double> asDouble() const;
    std::optional<QString> asString() const;
    const List *asList() const { return std::get_if<List>(&_data); }
    const ChannelMap *asMap() const { return std::get_if<ChannelMap>(&_data); }

    // A readable one-line form for logs and test failures (JSON-like; not a wire format).
    QString toDebugString() const;

    // Doubles compare by their bits (so -0.0 differs from 0.0), except that every NaN equals
    // every other NaN: equality means "the codec carried it unchanged".
    friend bool operator==(const ChannelValue &a, const ChannelValue &b);

private:
    std::variant<std::monostate, bool, qint64, double, QString, List, ChannelMap> _data;
};

inline std::size_t ChannelMap::size() const { return _entries.size(); }
inline bool ChannelMap::isEmpty() const { return _entries.empty(); }
inline std::vector<ChannelMap::Entry>::const_iterator ChannelMap::begin() const { return _entries.begin(); }
inline std::vector<ChannelMap::Entry>::const_iterator ChannelMap::end() const { return _entries.end(); }

inline bool operator!=(const ChannelValue &a, const ChannelValue &b) { return !(a == b); }
inline bool operator!=(const ChannelMap &a, const ChannelMap &b) { return !(a == b); }
