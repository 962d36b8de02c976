/*
 * Picks, at compile time and by field type, a struct of static functions under the same six names:
 * typeName, equal, hash, text, write and read. The codecs for optionals and containers pass their
 * elements to the codec of the inner type, so a list of maps of optionals is handled by recursion.
 * No state is kept between calls. Values that equal accepts must hash alike for the same seed, so
 * the two have to be changed together. A JsonTypeError thrown deep inside gathers an index or key
 * at each list and map it passes on its way out.
 */
#pragma once

// How each value type of a record field is compared, hashed, shown in the text form, written to
// JSON and read from JSON. Records (record.h) derive their operations from these codecs.
//
// Supported field types:
//   bool; integers (int, qint64, ...); double; QString; enumerations declared with OSTREL_ENUM;
//   QDateTime (ISO 8601 text); Duration (std::chrono::microseconds, an integer of microseconds);
//   Json (any JSON value); std::optional<T>; QList<T>; OrderedSet<T>; OrderedMap<K, V> with QString,
//   enumeration or integer keys; nested records.
//
// Reading rules: a value of the wrong JSON type throws JsonTypeError; integer types accept any
// number, read integers exactly and truncate fractions toward zero; enumerations are read by wire
// text (an unknown text throws InvalidArgumentError with the supported texts); sets keep the first
// occurrence of an element; maps and sets compare regardless of order.

#include "common/errors.h"
#include "common/json.h"
#include "common/ordered_map.h"
#include "common/ordered_set.h"
#include "common/enum_meta.h"

#include <QDateTime>
#include <QSizeF>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <chrono>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

using Duration = std::chrono::microseconds;

// The primary template has no body, so a field of an unsupported type stops the build instead of
// falling back to some default behaviour.
template <typename T>
struct ValueCodec; // specialised per supported type below

// A type declared with OSTREL_RECORD (record.h). Asks for the record's own alias, not its field
// table, so that checking the concept does not instantiate the table.
template <typename T>
concept RecordType = requires {
    typename T::RecordSelf;
    { T::recordName() } -> std::convertible_to<QString>;
};

namespace value_detail {

// Order matters: only the seed is shifted, so swapping the arguments generally changes the result.
// Unsigned arithmetic wraps without harm. A zero value still leaves a mark: combine(0, 0) is
// 0x9e3779b97f4a7c15 and combine(0, 1) is one more.
inline size_t combine(size_t seed, size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// "string", "number", "object", ...: the JSON type of a value, for type errors.
QString jsonTypeName(const Json &value);

// Because this does not return, the readers below can call it in a bare if and go straight on to
// the typed access.
[[noreturn]] void throwType(const QString &expected, const Json &actual);

// JSON strings are UTF-8. Passing the length keeps embedded NUL characters, where a plain C string
// would end at the first one.
inline QString fromStd(const std::string &text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string toStd(const QString &text) { return text.toStdString(); }

// The text of a double: integral values keep a ".0" ("1.0"), others the shortest exact form.
QString doubleText(double value);

// Reads any JSON number as a 64-bit integer: integers exactly, fractions truncated toward zero.
qint64 readInteger(const Json &value, const char *expected);

QDateTime parseDateTime(const QString &text); // throws FormatException
// The form written to JSON; dateTimeText below serves the text form of a record instead, so a
// change to one does not alter the other.
QString dateTimeIso(const QDateTime &value);
QString dateTimeText(const QDateTime &value);
QString durationText(Duration value);

// Goes together with jsonHash: two values found equal here must give the same hash for the same
// seed, since the Json codec offers both.
bool jsonEqual(const Json &a, const Json &b);
size_t jsonHash(const Json &value, size_t seed);

} // namespace value_detail

template <>
struct ValueCodec<bool> {
    static QString typeName() { return QStringLiteral("bool"); }
    static bool equal(bool a, bool b) { return a == b; }
    static size_t hash(bool v, size_t seed) { return qHash(v, seed); }
    // text appends to the caller's string instead of returning a new one, so nested values of a
    // container are built up in one buffer.
    static void text(QString &out, bool v) { out += v ? QStringLiteral("true") : QStringLiteral("false"); }
    static Json write(bool v) { return v; }
    static bool read(const Json &json) {
        // The numbers 0 and 1 are rejected too. Checking first means the failure is a
        // JsonTypeError, which the list and map readers can extend with its position, and not the
        // JSON library's own exception.
        if (!json.is_boolean())
            value_detail::throwType(QStringLiteral("bool"), json);
        return json.get<bool>();
    }
};

// bool also satisfies std::integral, so it is excluded here and keeps its own codec with true and
// false.
template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct ValueCodec<T> {
    static QString typeName() { return QStringLiteral("int"); }
    static bool equal(T a, T b) { return a == b; }
    // Widening first gives the same number the same hash whether the field is an int or a qint64.
    static size_t hash(T v, size_t seed) { return qHash(static_cast<qint64>(v), seed); }
    static void text(QString &out, T v) { out += QString::number(v); }
    static Json write(T v) { return v; }
    static T read(const Json &json) {
        // A quint64 can exceed the qint64 range that readInteger returns, so unsigned JSON numbers
        // are taken directly. Negative numbers and fractions still go through the steps below.
        if constexpr (std::same_as<T, quint64>) {
            if (json.is_number_unsigned())
                return json.get<quint64>();
        }
        const qint64 v = value_detail::readInteger(json, "int");
        if constexpr (!std::same_as<T, qint64>) {
            // Rejects a value the target cannot hold instead of letting the cast wrap it:
            // 3000000000 does not fit a 32-bit int, and -1 does not fit a quint64. A fraction has
            // already been cut by now, so 2.9 arrives as 2.
            if (!std::in_range<T>(v))
                throw JsonTypeError(QStringLiteral("int in range"), QStringLiteral("number %1").arg(v));
        }
        return static_cast<T>(v);
    }
};

template <>
struct ValueCodec<double> {
    static QString typeName() { return QStringLiteral("double"); }
    // Plain comparison without tolerance: 0.1 + 0.2 differs from 0.3, and NaN differs even from
    // itself.
    static bool equal(double a, double b) { return a == b; }
    static size_t hash(double v, size_t seed) { return qHash(v, seed); }
    static void text(QString &out, double v) { out += value_detail::doubleText(v); }
    static Json write(double v) { return v; }
    static double read(const Json &json) {
        // Integers count as numbers, so 3 is read as 3.0.
        if (!json.is_number())
            value_detail::throwType(QStringLiteral("double"), json);
        return json.get<double>();
    }
};

template <>
struct ValueCodec<QString> {
    static QString typeName() { return QStringLiteral("String"); }
    static bool equal(const QString &a, const QString &b) { return a == b; }
    static size_t hash(const QString &v, size_t seed) { return qHash(v, seed); }
    static void text(QString &out, const QString &v) { out += v; }
    static Json write(const QString &v) { return value_detail::toStd(v); }
    static QString read(const Json &json) {
        if (!json.is_string())
            value_detail::throwType(QStringLiteral("String"), json);
        return value_detail::fromStd(json.get_ref<const std::string &>());
    }
};

template <AppEnum E>
struct ValueCodec<E> {
    static QString typeName() { return enumTypeName<E>(); }
    static bool equal(E a, E b) { return a == b; }
    // Hashing uses the enumerator's index, while JSON carries the wire text and the text form uses
    // enumText. Changing a wire text therefore affects stored data but not hashes.
    static size_t hash(E v, size_t seed) { return qHash(enumIndex(v), seed); }
    static void text(QString &out, E v) { out += enumText(v); }
    static Json write(E v) { return value_detail::toStd(enumWire(v)); }
    static E read(const Json &json) {
        if (!json.is_string())
            value_detail::throwType(enumTypeName<E>(), json);
        return enumFromWire<E>(value_detail::fromStd(json.get_ref<const std::string &>()));
    }
};

template <>
struct ValueCodec<QDateTime> {
    static QString typeName() { return QStringLiteral("DateTime"); }
    // QDateTime compares moments, not notation: 12:00 UTC equals 14:00 at offset +02:00, although
    // their texts differ.
    static bool equal(const QDateTime &a, const QDateTime &b) { return a == b; }
    static size_t hash(const QDateTime &v, size_t seed) { return qHash(v, seed); }
    static void text(QString &out, const QDateTime &v) { out += value_detail::dateTimeText(v); }
    static Json write(const QDateTime &v) { return value_detail::toStd(value_detail::dateTimeIso(v)); }
    static QDateTime read(const Json &json) {
        if (!json.is_string())
            value_detail::throwType(QStringLiteral("DateTime text"), json);
        return value_detail::parseDateTime(value_detail::fromStd(json.get_ref<const std::string &>()));
    }
};

template <>
struct ValueCodec<Duration> {
    static QString typeName() { return QStringLiteral("Duration"); }
    static bool equal(Duration a, Duration b) { return a == b; }
    static size_t hash(Duration v, size_t seed) { return qHash(static_cast<qint64>(v.count()), seed); }
    static void text(QString &out, Duration v) { out += value_detail::durationText(v); }
    // The count is in microseconds, so one and a half seconds is written as 1500000.
    static Json write(Duration v) { return static_cast<qint64>(v.count()); }
    static Duration read(const Json &json) { return Duration(value_detail::readInteger(json, "Duration")); }
};

template <>
struct ValueCodec<QSizeF> {
    static QString typeName() { return QStringLiteral("Size"); }
    // The sides are compared directly because QSizeF's own operator is fuzzy; nearly equal sizes
    // would then count as equal yet hash differently.
    static bool equal(const QSizeF &a, const QSizeF &b) {
        return a.width() == b.width() && a.height() == b.height();
    }
    static size_t hash(const QSizeF &v, size_t seed) {
        // The height is folded in second, so 800 by 600 and 600 by 800 generally get different
        // hashes.
        return value_detail::combine(qHash(v.width(), seed), qHash(v.height(), 0));
    }
    static void text(QString &out, const QSizeF &v) {
        out += QStringLiteral("Size(") + value_detail::doubleText(v.width()) + QStringLiteral(", ")
            + value_detail::doubleText(v.height()) + QLatin1Char(')');
    }
    static Json write(const QSizeF &v) { return Json{{"width", v.width()}, {"height", v.height()}}; }
    static QSizeF read(const Json &json) {
        if (!json.is_object())
            value_detail::throwType(typeName(), json);
        // The error names the key along with the problem: {"width": 800} fails with "height
        // missing", and a text under "width" with "width string".
        const auto part = [&](const char *key) {
            const auto it = json.find(key);
            if (it == json.end() || !it->is_number())
                throw JsonTypeError(QStringLiteral("double"), QStringLiteral("%1 %2").arg(QLatin1String(key),
                    it == json.end() ? QStringLiteral("missing") : value_detail::jsonTypeName(*it)));
            return it->get<double>();
        };
        // C++ leaves the order of the two calls open, so when both sides are bad either one may be
        // reported.
        return QSizeF(part("width"), part("height"));
    }
};

template <>
struct ValueCodec<Json> {
    static QString typeName() { return QStringLiteral("dynamic"); }
    static bool equal(const Json &a, const Json &b) { return value_detail::jsonEqual(a, b); }
    static size_t hash(const Json &v, size_t seed) { return value_detail::jsonHash(v, seed); }
    // dump gives compact JSON, so a string appears here in quotes, unlike in a QString field.
    static void text(QString &out, const Json &v) { out += value_detail::fromStd(v.dump()); }
    static Json write(const Json &v) { return v; }
    static Json read(const Json &json) { return json; }
};

template <typename T>
struct ValueCodec<std::optional<T>> {
    using Inner = ValueCodec<T>;
    static QString typeName() { return Inner::typeName() + QLatin1Char('?'); }
    static bool equal(const std::optional<T> &a, const std::optional<T> &b) {
        if (a.has_value() != b.has_value())
            return false;
        // Both are present or both absent at this point; two absent values are equal, and only
        // present ones may be dereferenced.
        return !a || Inner::equal(*a, *b);
    }
    static size_t hash(const std::optional<T> &v, size_t seed) {
        // Presence is mixed into the seed, so an absent value and a present 0 or empty text start
        // from different seeds.
        return v ? Inner::hash(*v, value_detail::combine(seed, 1)) : value_detail::combine(seed, 0);
    }
    static void text(QString &out, const std::optional<T> &v) {
        if (v)
            Inner::text(out, *v);
        else
            out += QStringLiteral("null");
    }
    static Json write(const std::optional<T> &v) { return v ? Inner::write(*v) : Json(nullptr); }
    static std::optional<T> read(const Json &json) {
        // Null is taken here before the inner codec sees it, so an optional Json never comes out
        // of read holding a JSON null, and a null inside an optional QString raises no type error.
        if (json.is_null())
            return std::nullopt;
        return Inner::read(json);
    }
};

template <typename T>
struct ValueCodec<QList<T>> {
    using Inner = ValueCodec<T>;
    static QString typeName() { return QStringLiteral("List<") + Inner::typeName() + QLatin1Char('>'); }
    static bool equal(const QList<T> &a, const QList<T> &b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (!Inner::equal(a.at(i), b.at(i)))
                return false;
        return true;
    }
    static size_t hash(const QList<T> &v, size_t seed) {
        // Starting from the size and folding the elements in one by one makes position count: [1,
        // 2] and [2, 1] generally differ, in line with equal.
        size_t h = value_detail::combine(seed, static_cast<size_t>(v.size()));
        for (const T &item : v)
            h = value_detail::combine(h, Inner::hash(item, 0));
        return h;
    }
    static void text(QString &out, const QList<T> &v) {
        out += QLatin1Char('[');
        for (qsizetype i = 0; i < v.size(); ++i) {
            if (i > 0)
                out += QStringLiteral(", ");
            Inner::text(out, v.at(i));
        }
        out += QLatin1Char(']');
    }
    static Json write(const QList<T> &v) {
        // Starting as an array matters for an empty list: a default Json is null, which read would
        // reject.
        Json out = Json::array();
        for (const T &item : v)
            out.push_back(Inner::write(item));
        return out;
    }
    static QList<T> read(const Json &json) {
        if (!json.is_array())
            value_detail::throwType(typeName(), json);
        QList<T> out;
        out.reserve(static_cast<qsizetype>(json.size()));
        qsizetype index = 0;
        for (const Json &item : json) {
            // Catching by reference and rethrowing with a bare throw keeps the same error object,
            // so positions pile up from the inside out: for [[1, "x"]] read as lists of int, the
            // inner list prepends 1 and the outer one 0. Exceptions that are not a JsonTypeError
            // pass through without a position.
            try {
                out.append(Inner::read(item));
            } catch (JsonTypeError &error) {
                error.prependIndex(index);
                throw;
            }
            ++index;
        }
        return out;
    }
};

template <typename T>
struct ValueCodec<OrderedSet<T>> {
    using Inner = ValueCodec<T>;
    static QString typeName() { return QStringLiteral("Set<") + Inner::typeName() + QLatin1Char('>'); }
    // Uses the set's own operator, so elements are compared by their type's equality and not
    // through Inner::equal; the two must agree with Inner::hash.
    static bool equal(const OrderedSet<T> &a, const OrderedSet<T> &b) { return a == b; }
    static size_t hash(const OrderedSet<T> &v, size_t seed) {
        size_t sum = 0; // order-independent
        for (const T &item : v)
            sum += Inner::hash(item, 0);
        // Adding gives the same total in any order: element hashes 5 and 9 make 14 either way. The
        // size and seed are mixed in afterwards, outside the sum.
        return value_detail::combine(value_detail::combine(seed, static_cast<size_t>(v.size())), sum);
    }
    static void text(QString &out, const OrderedSet<T> &v) {
        out += QLatin1Char('{');
        bool first = true;
        for (const T &item : v) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            Inner::text(out, item);
        }
        out += QLatin1Char('}');
    }
    static Json write(const OrderedSet<T> &v) {
        Json out = Json::array();
        for (const T &item : v)
            out.push_back(Inner::write(item));
        return out;
    }
    static OrderedSet<T> read(const Json &json) {
        OrderedSet<T> out;
        // Reading through the list codec gives element errors their index in the JSON array,
        // repeated elements counted. A value that is not an array is reported with the list's type
        // name.
        for (const T &item : ValueCodec<QList<T>>::read(json))
            out.insert(item);
        return out;
    }
};

// Keys of JSON objects read into maps.
template <typename K>
struct KeyCodec;

// JSON object keys are always strings, so keys need their own conversion: ValueCodec would write
// an integer as a JSON number, which cannot be a key.
template <>
struct KeyCodec<QString> {
    static QString read(const std::string &key) { return value_detail::fromStd(key); }
    static std::string write(const QString &key) { return value_detail::toStd(key); }
};

template <AppEnum E>
struct KeyCodec<E> {
    // An unknown key text fails just as an unknown enumeration value does, so one unknown key ends
    // the reading of the whole map.
    static E read(const std::string &key) { return enumFromWire<E>(value_detail::fromStd(key)); }
    static std::string write(E key) { return value_detail::toStd(enumWire(key)); }
};

// With bool left out there is no codec for it, so reading or writing a map keyed by bool does not
// compile.
template <typename K>
    requires(std::integral<K> && !std::same_as<K, bool>)
struct KeyCodec<K> {
    static K read(const std::string &key) {
        bool ok = false;
        const qint64 v = value_detail::fromStd(key).toLongLong(&ok);
        // The whole key has to be a decimal integer: "12" is accepted, while "12x", "1.5" and an
        // empty key are refused.
        if (!ok)
            throw JsonTypeError(QStringLiteral("integer key"), QStringLiteral("\"%1\"").arg(value_detail::fromStd(key)));
        return static_cast<K>(v);
    }
    static std::string write(K key) { return std::to_string(key); }
};

template <typename K, typename V>
struct ValueCodec<OrderedMap<K, V>> {
    using Key = ValueCodec<K>;
    using Inner = ValueCodec<V>;
    static QString typeName() {
        return QStringLiteral("Map<") + Key::typeName() + QStringLiteral(", ") + Inner::typeName() + QLatin1Char('>');
    }
    static bool equal(const OrderedMap<K, V> &a, const OrderedMap<K, V> &b) {
        // The loop walks only a, so without the size check {x: 1} would pass as equal to {x: 1, y:
        // 2}. With equal sizes and unique keys, finding every key of a in b is enough.
        if (a.size() != b.size())
            return false;
        for (const auto &entry : a) {
            const V *other = b.find(entry.first);
            if (!other || !Inner::equal(entry.second, *other))
                return false;
        }
        return true;
    }
    static size_t hash(const OrderedMap<K, V> &v, size_t seed) {
        size_t sum = 0; // order-independent
        // Key and value are combined before adding, which ties them together: {x: 1, y: 2} and {x:
        // 2, y: 1} generally differ, while the order of entries has no effect.
        for (const auto &entry : v)
            sum += value_detail::combine(Key::hash(entry.first, 0), Inner::hash(entry.second, 0));
        return value_detail::combine(value_detail::combine(seed, static_cast<size_t>(v.size())), sum);
    }
    static void text(QString &out, const OrderedMap<K, V> &v) {
        out += QLatin1Char('{');
        bool first = true;
        for (const auto &entry : v) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            Key::text(out, entry.first);
            out += QStringLiteral(": ");
            Inner::text(out, entry.second);
        }
        out += QLatin1Char('}');
    }
    static Json write(const OrderedMap<K, V> &v) {
        // An empty map must become {} and not null, or read would refuse it.
        Json out = Json::object();
        for (const auto &entry : v)
            out[KeyCodec<K>::write(entry.first)] = Inner::write(entry.second);
        return out;
    }
    static OrderedMap<K, V> read(const Json &json) {
        if (!json.is_object())
            value_detail::throwType(typeName(), json);
        OrderedMap<K, V> out;
        for (auto it = json.begin(); it != json.end(); ++it) {
            try {
                // Key and value are both converted inside the try, so a malformed integer key is
                // reported with its place in the path, just like a bad value.
                out.insert(KeyCodec<K>::read(it.key()), Inner::read(it.value()));
            } catch (JsonTypeError &error) {
                error.prependKey(value_detail::fromStd(it.key()));
                throw;
            }
        }
        return out;
    }
};
