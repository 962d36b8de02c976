/*
 * Implements lookup, equality and debug text for channel values and their ordered map. The map is
 * a vector of pairs searched from the front; insert keeps each key unique, and removal and
 * equality rely on that. Values are compared by kind first and then by content, recursing through
 * lists and maps.
 */
#include "channel/channel_value.h"

#include <QStringList>
#include <cmath>
#include <cstring>

namespace {

// One shared null, so that ChannelMap::value can return a reference even for an absent key.
const ChannelValue &nullValue() {
    static const ChannelValue value;
    return value;
}

bool sameDouble(double a, double b) {
    // NaNs are settled first because two of them may differ in their bits.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    quint64 x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Escapes quotes, backslashes and newlines; other control characters pass through unchanged.
QString quoted(const QString &text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace

// Goes through insert, so a repeated key collapses: a=1, b=2, a=3 gives a=3, b=2.
ChannelMap::ChannelMap(std::initializer_list<Entry> entries) {
    for (const auto &entry : entries)
        insert(entry.first, entry.second);
}

void ChannelMap::insert(const QString &key, ChannelValue value) {
    for (auto &entry : _entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    // Growing the vector may move the entries, so pointers from find and references from value
    // must not be kept across this.
    _entries.emplace_back(key, std::move(value));
}

bool ChannelMap::remove(const QString &key) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (it->first == key) {
            _entries.erase(it);
            return true;
        }
    }
    return false;
}

bool ChannelMap::contains(const QString &key) const { return find(key) != nullptr; }

// Null means the key is absent, which value() cannot tell from a key that holds a null value.
const ChannelValue *ChannelMap::find(const QString &key) const {
    for (const auto &entry : _entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

const ChannelValue &ChannelMap::value(const QString &key) const {
    const ChannelValue *found = find(key);
    return found ? *found : nullValue();
}

// With equal sizes and unique keys, checking one direction is enough.
bool operator==(const ChannelMap &a, const ChannelMap &b) {
    if (a.size() != b.size())
        return false;
    for (const auto &[key, value] : a) {
        const ChannelValue *other = b.find(key);
        if (!other || *other != value)
            return false;
    }
    return true;
}

// The optional tells the kind, not the value: a stored false still gives an optional that tests
// true.
std::optional<bool> ChannelValue::asBool() const {
    if (const bool *v = std::get_if<bool>(&_data))
        return *v;
    return std::nullopt;
}

std::optional<qint64> ChannelValue::asInt() const {
    if (const qint64 *v = std::get_if<qint64>(&_data))
        return *v;
    return std::nullopt;
}

std::optional<double> ChannelValue::asDouble() const {
    if (const double *v = std::get_if<double>(&_data))
        return *v;
    return std::nullopt;
}

std::optional<QString> ChannelValue::asString() const {
    if (const QString *v = std::get_if<QString>(&_data))
        return *v;
    return std::nullopt;
}

// The kind comes from the variant's index, so each std::get below matches, provided Type and the
// variant list their kinds in the same order.
QString ChannelValue::toDebugString() const {
    switch (type()) {
    case Type::Null:
        return QStringLiteral("null");
    case Type::Bool:
        return std::get<bool>(_data) ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Int:
        return QString::number(std::get<qint64>(_data));
    case Type::Double: {
        const double d = std::get<double>(_data);
        // Seventeen significant digits tell any two finite doubles apart; 0.1 prints as
        // 0.10000000000000001.
        QString text = QString::number(d, 'g', 17);
        // Keep doubles recognisable: 1.0 prints as "1.0", not "1".
        if (std::isfinite(d) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    case Type::String:
        return quoted(std::get<QString>(_data));
    case Type::List: {
        QStringList items;
        for (const auto &item : std::get<List>(_data))
            items << item.toDebugString();
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Type::Map: {
        QStringList items;
        // Printed in insertion order, so two equal maps can give different texts.
        for (const auto &[key, value] : std::get<ChannelMap>(_data))
            items << quoted(key) + QStringLiteral(": ") + value.toDebugString();
        return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return {};
}

bool operator==(const ChannelValue &a, const ChannelValue &b) {
    // Makes 1 and 1.0 unequal, and guarantees that the std::get below finds a double.
    if (a._data.index() != b._data.index())
        return false;
    if (const double *x = std::get_if<double>(&a._data))
        return sameDouble(*x, std::get<double>(b._data));
    // Lists and maps come back to this operator for their items, so nested doubles follow the same
    // rule.
    return a._data == b._data;
}
