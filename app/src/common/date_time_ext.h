#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Date and time texts shown by the views.
namespace DateTimeExtension {

// YYYY-MM-DD in the value's own time zone.
QString show(const QDateTime &dateTime);
// YYYY-MM-DD HH:MM:SS in the value's own time zone.
QString showFull(const QDateTime &dateTime);
// now: absent reads the application clock.
bool isBeforeNow(const QDateTime &dateTime, std::optional<QDateTime> now = std::nullopt);
} // namespace DateTimeExtension

// HH:MM:SS of a duration; hours are not wrapped at 24 and stop at "999:59:59"; absent gives "00:00:00".
QString getTimeText(std::optional<qint64> milliseconds);

// The last two characters of "0" followed by the number: 5 -> "05", 123 -> "23".
QString getDateStringLast2(qint64 value);
