#pragma once

// Value records: plain structs with value semantics and one field table, from which equality, hash,
// text form, JSON writing, tolerant JSON reading and copy-with-changes are derived.
//
// Declaring a record
// ------------------
//   struct Tun {
//       bool enable = false;                       // the default member initialisers are the
//       QString device = QStringLiteral("Kyv");    // record's defaults: Tun{} is the default record
//       TunStack stack = TunStack::mixed;
//       QList<QString> dnsHijack{QStringLiteral("any:53")};
//       std::optional<QString> globalUa;           // nullable without default: absent
//
//       OSTREL_RECORD(Tun,
//           OSTREL_FIELD(enable),
//           OSTREL_FIELD(device),
//           OSTREL_FIELD(stack),
//           OSTREL_FIELD(dnsHijack).key("dns-hijack"),
//           OSTREL_FIELD(globalUa).key("global-ua"))
//   };
//
// A record in a header shared by many units follows its struct with OSTREL_RECORD_EXTERN(Tun);
// and one source file of App holds OSTREL_RECORD_INSTANTIATE(Tun); (see below), so its generated
// code is compiled once.
//
// The table lists every field in declaration order; that order is the order of the text form and
// of the written JSON keys. Records stay aggregates, so they are built with designated
// initialisers: Tun{.enable = true, .device = QStringLiteral("utun")}; fields left out keep their
// defaults. Construction does not check required fields: give them. A generic record uses
// OSTREL_GENERIC_RECORD(SelectValue, T, OSTREL_FIELD(value)); its text form shows
// "SelectValue<List<int>>(value: [1, 2])".
//
// Field options (chained on OSTREL_FIELD; each returns a changed descriptor):
//   .key("mixed-port")  JSON key; the field name otherwise.
//   .required()         reading fails when the key is missing or null (a JsonTypeError, or for an
//                       enumeration field "A value must be provided. Supported values: ...").
//   .secret()           the text form shows "***" in place of the value.
//   .storedSecret()     QString or std::optional<QString> field written through the registered
//                       scrambler and read back through its unscramble hook; implies .secret().
//   .substitute(v)      enumeration field: a present text outside the table reads as v silently.
//   .read(fn)           fn(const Json &) -> T reads a present, non-null value instead of the codec
//                       (safe decoders, special key sets, lists made of object keys, ...).
//   .write(fn)          fn(const T &) -> Json writes the value instead of the codec.
//   .orElse(fn)         fn() -> T gives the value when the key is missing or null (a fresh id, ...);
//                       otherwise a missing field keeps the default record's value.
//   .writeOnly()        written to JSON, never read (the default record's value stays).
//   .noJson()           neither written nor read.
//
// Generated members of every record R:
//   a == b, a != b       exact same record type only (comparing with another record type, also a
//                        derived one, does not compile; recordSameValue() answers false).
//   qHash(r, seed)       consistent with ==; maps and sets hash regardless of order.
//   r.toString()         "R(field: value, ...)" (absent "null", enumerations "Enum.name", texts
//                        unquoted, lists "[a, b]", sets "{a, b}", maps "{k: v}", nested records).
//   r.toJson()           a Json object: every field in table order, absent values as null,
//                        enumerations by wire text, date-times ISO 8601, nested records as objects.
//   R::fromJson(json)    the tolerant reader: unknown keys ignored, missing == null, defaults kept,
//                        type errors raised as JsonTypeError with the path of the value.
//   r.copyWith(fn)       a changed copy: r.copyWith([](R &c) { c.port = 1; c.tun.enable = true; }).
//                        Nested records and collections are replaced or edited on the copy only.
//
// Records are immutable by convention: never change a record held by someone else; make a changed
// copy with copyWith (or copy and assign). Collections inside are implicitly shared, so copies are
// cheap and reading a record's list through a const record cannot change it.
//
// Field types: see value_codec.h (bool, integers, double, QString, enumerations, QDateTime,
// Duration, Json, std::optional, QList, OrderedSet, OrderedMap, nested records).

#include "models/value_codec.h"

#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

// Scrambling of stored secrets. The scrambler registers its two functions once at start (for
// example from a static initialiser of its own source file); until then both are the identity.
using SecretTransform = QString (*)(const QString &);
void registerSecretScrambler(SecretTransform scramble, SecretTransform unscramble);
QString scrambleStoredSecret(const QString &plain);
QString unscrambleStoredSecret(const QString &stored);

template <typename R, typename T>
struct RecordField {
    using Record = R;
    using Type = T;

    T R::*_member = nullptr;
    const char *_name = "";
    std::string _key;
    bool _required = false;
    bool _secret = false;
    bool _storedSecret = false;
    bool _read = true;
    bool _written = true;
    std::function<T(const Json &)> _reader;
    std::function<Json(const T &)> _writer;
    std::function<T()> _orElse;

    RecordField key(const char *jsonKey) const {
        RecordField copy = *this;
        copy._key = jsonKey;
        return copy;
    }
    RecordField required() const {
        RecordField copy = *this;
        copy._required = true;
        return copy;
    }
    RecordField secret() const {
        RecordField copy = *this;
        copy._secret = true;
        return copy;
    }
    RecordField storedSecret() const {
        static_assert(std::is_same_v<T, QString> || std::is_same_v<T, std::optional<QString>>,
                      "stored secrets are texts");
        RecordField copy = *this;
        copy._secret = true;
        copy._storedSecret = true;
        return copy;
    }
    template <AppEnum E>
        requires(std::is_same_v<T, E> || std::is_same_v<T, std::optional<E>>)
    RecordField substitute(E fallback) const {
        RecordField copy = *this;
        copy._reader = [fallback](const Json &json) -> T {
            if (!json.is_string())
                value_detail::throwType(enumTypeName<E>(), json);
            return enumTryFromWire<E>(value_detail::fromStd(json.template get_ref<const std::string &>()))
                .value_or(fallback);
        };
        return copy;
    }
    template <typename F>
    RecordField read(F reader) const {
        RecordField copy = *this;
        copy._reader = std::move(reader);
        return copy;
    }
    template <typename F>
    RecordField write(F writer) const {
        RecordField copy = *this;
        copy._writer = std::move(writer);
        return copy;
    }
    template <typename F>
    RecordField orElse(F whenMissing) const {
        RecordField copy = *this;
        copy._orElse = std::move(whenMissing);
        return copy;
    }
    RecordField writeOnly() const {
        RecordField copy = *this;
        copy._read = false;
        return copy;
    }
    RecordField noJson() const {
        RecordField copy = *this;
        copy._read = false;
        copy._written = false;
        return copy;
    }
};

template <typename R, typename T>
RecordField<R, T> recordField(T R::*member, const char *name) {
    RecordField<R, T> field;
    field._member = member;
    field._name = name;
    field._key = name;
    return field;
}

// Names the member through the field table's template parameter, so that the table (and the
// std::function of every option) is instantiated only where a record's generated code is.
#define OSTREL_FIELD(name) ::recordField(&RecordTableSelf_::name, #name)

#define OSTREL_RECORD(Name, ...)                                         \
    using RecordSelf = Name;                                             \
    static QString recordName() { return QStringLiteral(#Name); }        \
    OSTREL_RECORD_MEMBERS_(__VA_ARGS__)

#define OSTREL_GENERIC_RECORD(Name, Param, ...)                                                          \
    using RecordSelf = Name<Param>;                                                                      \
    static QString recordName() {                                                                        \
        return QStringLiteral(#Name) + QLatin1Char('<') + ValueCodec<Param>::typeName() + QLatin1Char('>'); \
    }                                                                                                    \
    OSTREL_RECORD_MEMBERS_(__VA_ARGS__)

#define OSTREL_RECORD_MEMBERS_(...)                                                                  \
    template <typename RecordTableSelf_ = RecordSelf>                                               \
    static const auto &recordFields() {                                                             \
        static const auto fields = std::make_tuple(__VA_ARGS__);                                    \
        return fields;                                                                              \
    }                                                                                               \
    template <typename L_, typename R_>                                                             \
        requires(std::is_same_v<L_, RecordSelf> && std::is_same_v<R_, RecordSelf>)                  \
    friend bool operator==(const L_ &a, const R_ &b) {                                              \
        return ::recordEquals(a, b);                                                                \
    }                                                                                               \
    template <typename S_>                                                                          \
        requires std::is_same_v<S_, RecordSelf>                                                     \
    friend size_t qHash(const S_ &record, size_t seed) {                                            \
        return ::recordHash(record, seed);                                                          \
    }                                                                                               \
    template <typename S_ = RecordSelf>                                                             \
    QString toString() const {                                                                      \
        return ::recordText(static_cast<const S_ &>(*this));                                        \
    }                                                                                               \
    template <typename S_ = RecordSelf>                                                             \
    Json toJson() const {                                                                           \
        return ::recordToJson(static_cast<const S_ &>(*this));                                      \
    }                                                                                               \
    template <typename S_ = RecordSelf>                                                             \
    static S_ fromJson(const Json &json) {                                                          \
        return ::recordFromJson<S_>(json);                                                          \
    }                                                                                               \
    template <typename F_>                                                                          \
    RecordSelf copyWith(F_ &&change) const {                                                        \
        RecordSelf copy = static_cast<const RecordSelf &>(*this);                                   \
        std::forward<F_>(change)(copy);                                                             \
        return copy;                                                                                \
    }

namespace record_detail {

template <typename T>
constexpr bool isText = std::is_same_v<T, QString> || std::is_same_v<T, std::optional<QString>>;

template <typename T>
T transformSecret(const T &value, SecretTransform transform) {
    if constexpr (std::is_same_v<T, QString>)
        return transform(value);
    else if constexpr (std::is_same_v<T, std::optional<QString>>)
        return value ? std::optional<QString>(transform(*value)) : std::nullopt;
    else
        return value;
}

template <typename T>
[[noreturn]] void throwMissing() {
    if constexpr (AppEnum<T>)
        throw enumMissingValueError<T>();
    else
        throw JsonTypeError(ValueCodec<T>::typeName(), QStringLiteral("null"));
}

template <typename R, typename T>
void readField(R &out, const RecordField<R, T> &field, const Json &object) {
    if (!field._read)
        return;
    const auto it = object.find(field._key);
    try {
        if (it == object.end() || it->is_null()) {
            if (field._required)
                throwMissing<T>();
            if (field._orElse)
                out.*(field._member) = field._orElse();
            return;
        }
        T value = field._reader ? field._reader(*it) : ValueCodec<T>::read(*it);
        if (field._storedSecret)
            value = transformSecret(value, &unscrambleStoredSecret);
        out.*(field._member) = std::move(value);
    } catch (JsonTypeError &error) {
        error.prependKey(value_detail::fromStd(field._key));
        throw;
    }
}

template <typename R, typename T>
void writeField(Json &object, const R &record, const RecordField<R, T> &field) {
    if (!field._written)
        return;
    const T &value = record.*(field._member);
    Json json;
    if (field._storedSecret)
        json = ValueCodec<T>::write(transformSecret(value, &scrambleStoredSecret));
    else
        json = field._writer ? field._writer(value) : ValueCodec<T>::write(value);
    object[field._key] = std::move(json);
}

void logDiscarded(const QString &label, const QString &error);

} // namespace record_detail

template <RecordType R>
bool recordEquals(const R &a, const R &b) {
    return std::apply(
        [&](const auto &...field) {
            return (ValueCodec<typename std::decay_t<decltype(field)>::Type>::equal(a.*(field._member),
                                                                                     b.*(field._member))
                    && ...);
        },
        R::recordFields());
}

// False for records of different types; otherwise their equality.
template <RecordType A, RecordType B>
bool recordSameValue(const A &a, const B &b) {
    if constexpr (std::is_same_v<A, B>)
        return recordEquals(a, b);
    else
        return false;
}

template <RecordType R>
size_t recordHash(const R &record, size_t seed = 0) {
    size_t h = value_detail::combine(seed, typeid(R).hash_code());
    std::apply(
        [&](const auto &...field) {
            ((h = value_detail::combine(
                  h, ValueCodec<typename std::decay_t<decltype(field)>::Type>::hash(record.*(field._member), 0))),
             ...);
        },
        R::recordFields());
    return h;
}

template <RecordType R>
QString recordText(const R &record) {
    QString out = R::recordName() + QLatin1Char('(');
    bool first = true;
    std::apply(
        [&](const auto &...field) {
            (
                [&] {
                    using T = typename std::decay_t<decltype(field)>::Type;
                    if (!first)
                        out += QStringLiteral(", ");
                    first = false;
                    out += QLatin1String(field._name) + QStringLiteral(": ");
                    if (field._secret)
                        out += QStringLiteral("***");
                    else
                        ValueCodec<T>::text(out, record.*(field._member));
                }(),
                ...);
        },
        R::recordFields());
    out += QLatin1Char(')');
    return out;
}

template <RecordType R>
Json recordToJson(const R &record) {
    Json out = Json::object();
    std::apply([&](const auto &...field) { (record_detail::writeField(out, record, field), ...); }, R::recordFields());
    return out;
}

template <RecordType R>
R recordFromJson(const Json &json) {
    if (!json.is_object())
        value_detail::throwType(R::recordName(), json);
    R out{};
    std::apply([&](const auto &...field) { (record_detail::readField(out, field, json), ...); }, R::recordFields());
    return out;
}

// The default record for null (an absent stored object), otherwise the reader.
template <RecordType R>
R recordFromJsonOrDefault(const Json &json) {
    return json.is_null() ? R{} : R::fromJson(json);
}

template <RecordType R>
struct ValueCodec<R> {
    static QString typeName() { return R::recordName(); }
    static bool equal(const R &a, const R &b) { return recordEquals(a, b); }
    static size_t hash(const R &v, size_t seed) { return recordHash(v, seed); }
    static void text(QString &out, const R &v) { out += recordText(v); }
    static Json write(const R &v) { return v.toJson(); }
    static R read(const Json &json) { return R::fromJson(json); }
};

// A record's equality, hash, text and JSON functions, compiled once in its model's source file:
// OSTREL_RECORD_EXTERN(R) after the struct in the header keeps every unit that includes it from
// instantiating them again, OSTREL_RECORD_INSTANTIATE(R) in one source file of App compiles them.
// A record with a field that is only ever written (no reader for its type) uses the _WRITE_ONLY
// pair, which leaves out R::fromJson. Records without the pair (local ones, generic ones)
// instantiate the functions where they are used.
#define OSTREL_RECORD_EXTERN_WRITE_ONLY(R)                        \
    extern template bool recordEquals<R>(const R &, const R &);   \
    extern template size_t recordHash<R>(const R &, size_t);      \
    extern template QString recordText<R>(const R &);             \
    extern template Json recordToJson<R>(const R &)

#define OSTREL_RECORD_EXTERN(R)          \
    OSTREL_RECORD_EXTERN_WRITE_ONLY(R);  \
    extern template R recordFromJson<R>(const Json &)

#define OSTREL_RECORD_INSTANTIATE_WRITE_ONLY(R)            \
    template bool recordEquals<R>(const R &, const R &);   \
    template size_t recordHash<R>(const R &, size_t);      \
    template QString recordText<R>(const R &);             \
    template Json recordToJson<R>(const R &)

#define OSTREL_RECORD_INSTANTIATE(R)          \
    OSTREL_RECORD_INSTANTIATE_WRITE_ONLY(R);  \
    template R recordFromJson<R>(const Json &)

// Runs decode; when it fails, logs "Discarded damaged <label> and restored defaults: <compact
// error>" at warning level and answers restore() instead. A failure of restore is not caught.
template <typename Decode, typename Restore>
std::invoke_result_t<Decode> decodeOrRestoreDefault(const QString &label, Decode &&decode, Restore &&restore) {
    try {
        return std::forward<Decode>(decode)();
    } catch (...) {
        record_detail::logDiscarded(label, compactError(std::current_exception()));
    }
    return std::forward<Restore>(restore)();
}
