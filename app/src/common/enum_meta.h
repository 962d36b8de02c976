#pragma once

#include "common/errors.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

// Machinery shared by every enumeration of the application.
//
// Declare an enumeration with OSTREL_ENUM(Name, value1, value2, ...): it defines `enum class Name`
// with the values in declaration order and records their names. A value's wire text (how JSON and
// the core spell it) is its name unless OSTREL_ENUM_WIRE(Name, "text1", "text2", ...) gives one
// text per value. Both macros must be used at global scope.
//
//   enumName(v)         "fakeIp"               enumIndex(v)     2
//   enumText(v)         "DnsMode.fakeIp"       enumWire(v)      "fake-ip"
//   enumValues<E>()     every value, in order  enumNames<E>(), enumWires<E>()
//   enumFromWire<E>(t)  parses a wire text; an unknown text throws InvalidArgumentError with
//                       "`t` is not one of the supported values: normal, fake-ip, ..."
//   enumFromName<E>(t)  the same for names (the database stores names)
//   enumTryFromWire/enumTryFromName  absent instead of the error
//   enumMissingValueError<E>()  "A value must be provided. Supported values: ..."

template <typename E>
struct EnumMeta; // specialised by OSTREL_ENUM

template <typename E>
struct EnumWire; // specialised by OSTREL_ENUM_WIRE

template <typename E>
concept AppEnum = std::is_enum_v<E> && requires {
    EnumMeta<E>::typeName;
    EnumMeta<E>::names;
};

namespace enum_detail {

constexpr std::size_t countNames(std::string_view list) {
    std::size_t count = 1;
    for (char c : list)
        if (c == ',')
            ++count;
    return count;
}

constexpr bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

template <std::size_t N>
constexpr std::array<std::string_view, N> splitNames(std::string_view list) {
    std::array<std::string_view, N> out{};
    std::size_t index = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i != list.size() && list[i] != ',')
            continue;
        std::string_view part = list.substr(start, i - start);
        while (!part.empty() && isBlank(part.front()))
            part.remove_prefix(1);
        while (!part.empty() && isBlank(part.back()))
            part.remove_suffix(1);
        out[index++] = part;
        start = i + 1;
    }
    return out;
}

inline QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename E>
struct Tables {
    QList<E> values;
    QStringList names;
    QStringList wires;
    QString typeName;
};

template <AppEnum E>
const Tables<E> &tables() {
    static const Tables<E> t = [] {
        Tables<E> out;
        out.typeName = toQString(EnumMeta<E>::typeName);
        const auto &names = EnumMeta<E>::names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            out.values.append(static_cast<E>(i));
            out.names.append(toQString(names[i]));
        }
        if constexpr (requires { EnumWire<E>::texts; }) {
            static_assert(EnumWire<E>::texts.size() == EnumMeta<E>::names.size(),
                          "one wire text per enumeration value");
            for (const auto &wire : EnumWire<E>::texts)
                out.wires.append(toQString(wire));
        } else {
            out.wires = out.names;
        }
        return out;
    }();
    return t;
}

QString unsupportedValueMessage(const QString &text, const QStringList &supported);
QString missingValueMessage(const QStringList &supported);

} // namespace enum_detail

#define OSTREL_ENUM(Name, ...)                                                                                    \
    enum class Name { __VA_ARGS__ };                                                                              \
    template <>                                                                                                   \
    struct EnumMeta<Name> {                                                                                       \
        static constexpr std::string_view typeName = #Name;                                                       \
        static constexpr std::string_view rawNames = #__VA_ARGS__;                                                \
        static constexpr std::size_t count = ::enum_detail::countNames(rawNames);                                 \
        static constexpr std::array<std::string_view, count> names = ::enum_detail::splitNames<count>(rawNames); \
    };

#define OSTREL_ENUM_WIRE(Name, ...)                                                                   \
    template <>                                                                                       \
    struct EnumWire<Name> {                                                                           \
        static constexpr std::array<std::string_view, EnumMeta<Name>::count> texts{__VA_ARGS__};      \
    };

template <AppEnum E>
constexpr int enumIndex(E value) {
    return static_cast<int>(value);
}

template <AppEnum E>
constexpr int enumCount() {
    return static_cast<int>(EnumMeta<E>::count);
}

template <AppEnum E>
const QString &enumTypeName() {
    return enum_detail::tables<E>().typeName;
}

template <AppEnum E>
const QList<E> &enumValues() {
    return enum_detail::tables<E>().values;
}

template <AppEnum E>
const QStringList &enumNames() {
    return enum_detail::tables<E>().names;
}

template <AppEnum E>
const QStringList &enumWires() {
    return enum_detail::tables<E>().wires;
}

template <AppEnum E>
const QString &enumName(E value) {
    return enum_detail::tables<E>().names.at(enumIndex(value));
}

template <AppEnum E>
const QString &enumWire(E value) {
    return enum_detail::tables<E>().wires.at(enumIndex(value));
}

// "<Enumeration>.<name>"
template <AppEnum E>
QString enumText(E value) {
    return enumTypeName<E>() + QLatin1Char('.') + enumName(value);
}

template <AppEnum E>
std::optional<E> enumTryFromWire(const QString &text) {
    const qsizetype index = enumWires<E>().indexOf(text);
    return index < 0 ? std::nullopt : std::optional<E>(static_cast<E>(index));
}

template <AppEnum E>
std::optional<E> enumTryFromName(const QString &text) {
    const qsizetype index = enumNames<E>().indexOf(text);
    return index < 0 ? std::nullopt : std::optional<E>(static_cast<E>(index));
}

template <AppEnum E>
E enumFromWire(const QString &text) {
    if (const auto value = enumTryFromWire<E>(text))
        return *value;
    throw InvalidArgumentError(enum_detail::unsupportedValueMessage(text, enumWires<E>()));
}

template <AppEnum E>
E enumFromName(const QString &text) {
    if (const auto value = enumTryFromName<E>(text))
        return *value;
    throw InvalidArgumentError(enum_detail::unsupportedValueMessage(text, enumNames<E>()));
}

// The error of a required enumeration value that is missing.
template <AppEnum E>
InvalidArgumentError enumMissingValueError() {
    return InvalidArgumentError(enum_detail::missingValueMessage(enumWires<E>()));
}

// Lets enumerations be keys of QHash, QSet and the ordered collections.
template <AppEnum E>
constexpr size_t qHash(E value, size_t seed) noexcept {
    return ::qHash(static_cast<int>(value), seed);
}
