#include "database/sql_converters.h"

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
    if (!text)
        return std::nullopt;
    return SubscriptionInfo::fromJson(sql_convert::parseJson(*text, "subscription info"));
}
