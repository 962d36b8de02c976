#pragma once

#include "models/record.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <optional>

// Values crossing into QML. Records become maps made from their field tables. 64-bit ids exceed
// what a JavaScript number holds exactly, so they cross as decimal text: ids are the integer fields
// named "id" or ending in "Id" (lists of them: ending in "Ids"). Enumerations cross by value name,
// absent values as null.

inline QString idToQml(qint64 id) {
    return QString::number(id);
}
inline QString idToQml(const std::optional<qint64> &id) {
    return id ? QString::number(*id) : QString();
}
// The id in a text from QML; absent for anything that is not a whole decimal number.
inline std::optional<qint64> idFromQml(const QString &text) {
    bool ok = false;
    const qint64 id = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

template <RecordType R>
QVariantMap recordToQml(const R &record);

namespace qml_values_detail {

inline bool isIdName(const char *name) {
    const QLatin1StringView text(name);
    return text == QLatin1StringView("id") || text.endsWith(QLatin1StringView("Id"))
        || text.endsWith(QLatin1StringView("Ids"));
}

} // namespace qml_values_detail

template <typename T>
QVariant toQml(const T &value, bool asId = false) {
    if constexpr (RecordType<T>) {
        return recordToQml(value);
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, QString>
                         || std::is_same_v<T, QDateTime> || std::is_same_v<T, QSizeF>) {
        return QVariant::fromValue(value);
    } else if constexpr (std::is_integral_v<T>) {
        return asId ? QVariant(idToQml(qint64(value))) : QVariant::fromValue(value);
    } else if constexpr (AppEnum<T>) {
        return enumName(value);
    } else if constexpr (std::is_same_v<T, Duration>) {
        return QVariant::fromValue(qint64(std::chrono::duration_cast<std::chrono::milliseconds>(value).count()));
    } else if constexpr (std::is_same_v<T, Json>) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(Json::array({value}).dump())).array().at(0).toVariant();
    } else if constexpr (requires { typename T::value_type; value.has_value(); }) {
        return value ? toQml(*value, asId) : QVariant::fromValue(nullptr);
    } else if constexpr (requires { typename T::key_type; value.begin()->first; }) {
        QVariantMap map;
        for (const auto &[key, entry] : value) {
            if constexpr (AppEnum<std::decay_t<decltype(key)>>)
                map.insert(enumName(key), toQml(entry));
            else if constexpr (std::is_same_v<std::decay_t<decltype(key)>, QString>)
                map.insert(key, toQml(entry));
            else
                map.insert(QString::number(key), toQml(entry));
        }
        return map;
    } else {
        QVariantList list;
        for (const auto &entry : value)
            list.append(toQml(entry, asId));
        return list;
    }
}

template <RecordType R>
QVariantMap recordToQml(const R &record) {
    QVariantMap map;
    std::apply(
        [&](const auto &...fields) {
            ((map.insert(QString::fromLatin1(fields._name),
                         toQml(record.*(fields._member), qml_values_detail::isIdName(fields._name)))),
             ...);
        },
        R::recordFields());
    return map;
}
