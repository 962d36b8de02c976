#pragma once

// Conversions between stored column values and application values. A nullable column passes NULL
// through in both directions; JSON that does not decode, or decodes to the wrong shape, fails the
// read that meets it.

#include "common/json.h"
#include "common/ordered_map.h"
#include "common/ordered_set.h"
#include "database/sql_connection.h"
#include "common/enum_meta.h"
#include "models/profile.h"
#include "models/value_codec.h"

#include <QDateTime>

namespace sql_convert {

Json parseJson(const QString &text, const char *what);
QString dumpJson(const Json &json);

// Booleans: 1 for true, 0 for false.
inline SqlValue fromBool(bool value) { return sqlBool(value); }
inline SqlValue fromOptBool(const std::optional<bool> &value) { return value ? sqlBool(*value) : sqlNull(); }
inline SqlValue fromOptText(const std::optional<QString> &value) { return value ? SqlValue(*value) : sqlNull(); }
inline SqlValue fromOptInt(const std::optional<qint64> &value) { return value ? SqlValue(*value) : sqlNull(); }
inline std::optional<bool> optBool(const SqlRow &row, int column) {
    if (row.isNull(column))
        return std::nullopt;
    return row.integer(column) != 0;
}

// Date-times: whole seconds since the epoch; read back as local date-times.
inline SqlValue fromDateTime(const QDateTime &value) { return value.toSecsSinceEpoch(); }
inline QDateTime toDateTime(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds); }

// Enumerations by name; an unknown stored name fails the read.
template <AppEnum E>
SqlValue fromEnum(E value) {
    return enumName(value);
}
template <AppEnum E>
E toEnum(const QString &text) {
    return enumFromName<E>(text);
}

} // namespace sql_convert

// JSON array of strings <-> list in stored order.
struct StringListConverter {
    static QString toSql(const QList<QString> &value);
    static QList<QString> fromSql(const QString &text);
};

// JSON array of strings <-> insertion-ordered set.
struct StringSetConverter {
    static QString toSql(const OrderedSet<QString> &value);
    static OrderedSet<QString> fromSql(const QString &text);
};

// JSON object of strings <-> insertion-ordered map.
struct StringMapConverter {
    static QString toSql(const OrderedMap<QString, QString> &value);
    static OrderedMap<QString, QString> fromSql(const QString &text);
};

// The record's JSON object; absent is NULL.
struct SubscriptionInfoConverter {
    static SqlValue toSql(const std::optional<SubscriptionInfo> &value);
    static std::optional<SubscriptionInfo> fromSql(const std::optional<QString> &text);
};

// Tolerant reading of one stored row, named like "profile 41" in its warnings. A damaged field
// falls back to its default with the warning "Discarded damaged <row> <column> and restored
// defaults: <error>", so one bad cell never makes the other rows unreadable. The warnings reach
// the log from the event loop (SqlWorker::warn).
class TolerantRow {
public:
    TolerantRow(const SqlRow &row, QString name) : _row(row), _name(std::move(name)) {}

    const SqlRow &row() const { return _row; }
    const QString &name() const { return _name; }

    // decode(), or fallback() after the warning when decode throws.
    template <typename Decode, typename Fallback>
    auto field(const char *column, Decode &&decode, Fallback &&fallback) const -> std::invoke_result_t<Decode> {
        try {
            return std::forward<Decode>(decode)();
        } catch (...) {
            discard(column, std::current_exception());
        }
        return std::forward<Fallback>(fallback)();
    }
    // A stored whole number; absent for NULL, and for a value that is not a number (with the warning).
    std::optional<qint64> optInteger(int index, const char *column) const;

    void discard(const char *column, const std::exception_ptr &error) const;

private:
    const SqlRow &_row;
    QString _name;
};

namespace sql_convert {
// The whole number in a column: NULL gives absent; a fraction is cut to its integer part; text, a
// blob or a number beyond 64 bits fails with a FormatException.
std::optional<qint64> storedInteger(const SqlRow &row, int column);
} // namespace sql_convert
