/*
 * Reads JSON values into Qt text, integers, booleans and string lists, and writes JSON out as
 * bytes. The readers test the kind of a value before they get it, so an unexpected kind ends in a
 * fallback, a false, a status or a skipped item. jsonInt and jsonTextList build on jsonIntRead and
 * jsonScalarText, which hold the conversion rules.
 */
#include "json_util.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

QByteArray jsonBytes(const Json &value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

void appendJsonString(QByteArray &out, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char ch : utf8) {
        // Bytes of multi-byte UTF-8 are 0x80 and up and pass through unchanged; as a signed char
        // they would be negative and wrongly pass the 0x20 test below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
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
        // Values above the signed 64-bit maximum are held as unsigned and would turn negative if
        // read as qint64.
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

IntRead jsonIntRead(const Json &value, qint64 &out) {
    // is_number_integer() is true for unsigned values too, so they must be caught first to be
    // checked against the signed maximum.
    if (value.is_number_unsigned()) {
        const quint64 u = value.get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return IntRead::OutOfRange;
        out = qint64(u);
        return IntRead::Ok;
    }
    if (value.is_number_integer()) {
        out = value.get<qint64>();
        return IntRead::Ok;
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (std::isnan(d))
            return IntRead::NotANumber;
        // -2^63 is exact; 2^63 itself is already out of range (and so is infinity).
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return IntRead::OutOfRange;
        // The range check has to come before this cast, since converting a double that does not
        // fit is undefined. Truncation goes toward zero: -2.9 gives -2.
        out = qint64(d);
        return IntRead::Ok;
    }
    if (value.is_string()) {
        const QString text = toQ(value.get<std::string>()).trimmed();
        bool ok = false;
        // A failed conversion stores 0 in out, so callers must look at the status first.
        out = text.toLongLong(&ok);
        if (ok)
            return IntRead::Ok;
        static const QRegularExpression whole(QStringLiteral("^[-+]?[0-9]+$"));
        // Plain digits that did not convert are too large: "99999999999999999999" is OutOfRange,
        // while "3.9" and an empty text are NotANumber.
        return whole.match(text).hasMatch() ? IntRead::OutOfRange : IntRead::NotANumber;
    }
    return IntRead::NotANumber;
}

bool jsonInt(const Json &value, qint64 &out) { return jsonIntRead(value, out) == IntRead::Ok; }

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
    // Numbers end here as well: 1 and 0 give the fallback.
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
        // A single scalar counts as a list of one. An empty string gives an empty list here,
        // whereas empty strings inside an array are kept.
        QString text;
        if (jsonScalarText(value, text) && !text.isEmpty())
            out << text;
    }
    return out;
}
