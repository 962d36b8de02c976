#include "json_util.h"

#include <cmath>

QByteArray jsonBytes(const Json &value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString jsonText(const Json &value, const QString &fallback) {
    return value.is_string() ? toQ(value.get<std::string>()) : fallback;
}

bool jsonScalarText(const Json &value, QString &out) {
    if (value.is_string()) {
        out = toQ(value.get<std::string>());
        return true;
    }
    if (value.is_number_integer()) {
        out = value.is_number_unsigned() ? QString::number(value.get<quint64>())
                                         : QString::number(value.get<qint64>());
        return true;
    }
    if (value.is_number_float()) {
        out = QString::number(value.get<double>());
        return true;
    }
    if (value.is_boolean()) {
        out = value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    }
    return false;
}

bool jsonInt(const Json &value, qint64 &out) {
    if (value.is_number_integer()) {
        out = value.is_number_unsigned() ? qint64(value.get<quint64>()) : value.get<qint64>();
        return true;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            return false;
        out = qint64(std::trunc(d));
        return true;
    }
    if (value.is_string()) {
        bool ok = false;
        out = toQ(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok;
    }
    return false;
}

bool jsonBool(const Json &value, bool fallback) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string()) {
        const QString s = toQ(value.get<std::string>()).trimmed().toLower();
        if (s == QLatin1String("true"))
            return true;
        if (s == QLatin1String("false"))
            return false;
    }
    return fallback;
}

QStringList jsonTextList(const Json &value) {
    QStringList out;
    if (value.is_array()) {
        for (const Json &item : value) {
            QString text;
            if (jsonScalarText(item, text))
                out << text;
        }
    } else {
        QString text;
        if (jsonScalarText(value, text) && !text.isEmpty())
            out << text;
    }
    return out;
}
