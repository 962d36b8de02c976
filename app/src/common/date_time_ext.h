#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class AppLocalizations;

// Date and time texts shown by the views.
namespace DateTimeExtension {

// YYYY-MM-DD in the value's own time zone.
QString show(const QDateTime &dateTime);
// YYYY-MM-DD HH:MM:SS in the value's own time zone.
QString showFull(const QDateTime &dateTime);
// now: absent reads the application clock.
bool isBeforeNow(const QDateTime &dateTime, std::optional<QDateTime> now = std::nullopt);
// "Unknown" up to 1970, else the age in years (365 days), months (30 days), days, hours or
// minutes, else "Just now" (also for a time in the future), in the catalogue's language (the
// view's AppLocalizations::of, or currentAppLocalizations()). now: absent reads the application clock.
QString getLastUpdateTimeDesc(const QDateTime &dateTime, const AppLocalizations &texts,
                              std::optional<QDateTime> now = std::nullopt);

} // namespace DateTimeExtension

// HH:MM:SS of a duration; hours are not wrapped at 24 and stop at "999:59:59"; absent gives "00:00:00".
QString getTimeText(std::optional<qint64> milliseconds);

// The last two characters of "0" followed by the number: 5 -> "05", 123 -> "23".
QString getDateStringLast2(qint64 value);
