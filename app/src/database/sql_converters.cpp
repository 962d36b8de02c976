/*
 * Converts stored columns to application values and back, mostly through JSON text. Collections
 * pass through a ValueCodec and the shared parse and dump helpers, so malformed text surfaces as a
 * FormatException. Whole numbers are read by their actual stored type, and the tolerant row reader
 * turns a failure in one column into a warning and a default.
 */
#include "database/sql_converters.h"

#include "database/sql_worker.h"

#include <cmath>

// Catches syntax errors only; the shape of the parsed value is left to the caller. The exception
// carries at most the first 200 characters of the text.
Json sql_convert::parseJson(const QString &text, const char *what) {
    try {
        return Json::parse(text.toStdString());
    } catch (const Json::exception &error) {
        throw FormatException(QStringLiteral("stored %1 is not JSON: %2").arg(QLatin1String(what), QString::fromUtf8(error.what())),
                              text.left(200));
    }
}

QString sql_convert::dumpJson(const Json &json) { return QString::fromStdString(json.dump()); }

QString StringListConverter::toSql(const QList<QString> &value) {
    return sql_convert::dumpJson(ValueCodec<QList<QString>>::write(value));
}

QList<QString> StringListConverter::fromSql(const QString &text) {
    return ValueCodec<QList<QString>>::read(sql_convert::parseJson(text, "list"));
}

QString StringSetConverter::toSql(const OrderedSet<QString> &value) {
    return sql_convert::dumpJson(ValueCodec<OrderedSet<QString>>::write(value));
}

OrderedSet<QString> StringSetConverter::fromSql(const QString &text) {
    return ValueCodec<OrderedSet<QString>>::read(sql_convert::parseJson(text, "set"));
}

QString StringMapConverter::toSql(const OrderedMap<QString, QString> &value) {
    return sql_convert::dumpJson(ValueCodec<OrderedMap<QString, QString>>::write(value));
}

OrderedMap<QString, QString> StringMapConverter::fromSql(const QString &text) {
    return ValueCodec<OrderedMap<QString, QString>>::read(sql_convert::parseJson(text, "map"));
}

SqlValue SubscriptionInfoConverter::toSql(const std::optional<SubscriptionInfo> &value) {
    return value ? SqlValue(sql_convert::dumpJson(value->toJson())) : sqlNull();
}

std::optional<SubscriptionInfo> SubscriptionInfoConverter::fromSql(const std::optional<QString> &text) {
    // Only NULL counts as absent; text that is present has to parse.
    if (!text)
        return std::nullopt;
    return SubscriptionInfo::fromJson(sql_convert::parseJson(*text, "subscription info"));
}

std::optional<qint64> sql_convert::storedInteger(const SqlRow &row, int column) {
    const SqlValue value = row.value(column);
    if (std::holds_alternative<std::nullptr_t>(value))
        return std::nullopt;
    if (const auto *integer = std::get_if<qint64>(&value))
        return *integer;
    if (const auto *real = std::get_if<double>(&value)) {
        // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3.
        const double truncated = std::trunc(*real);
        // The lower bound, -2^63, fits a qint64 but 2^63 does not, hence the strict upper
        // comparison. Casting a value outside this range would be undefined.
        if (truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)
            return static_cast<qint64>(truncated);
    }
    throw FormatException(QStringLiteral("stored value is not a whole number"), sqlValueText(value).left(40));
}

std::optional<qint64> TolerantRow::optInteger(int index, const char *column) const {
    // NULL comes back as absent without a warning, since storedInteger() does not throw for it.
    return field(column, [&] { return sql_convert::storedInteger(_row, index); }, [] { return std::optional<qint64>(); });
}

void TolerantRow::discard(const char *column, const std::exception_ptr &error) const {
    // One arg() call fills all three places together, so a "%1" inside the error text is not taken
    // for a placeholder.
    SqlWorker::warn(QStringLiteral("Discarded damaged %1 %2 and restored defaults: %3")
                        .arg(_name, QLatin1String(column), compactError(error)));
}
