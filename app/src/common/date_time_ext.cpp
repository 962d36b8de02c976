/*
 * Turns dates and durations into display text and compares dates with a given or the current time,
 * a duration's hours, minutes and seconds each being derived from the same total and padded to two
 * digits.
 */
#include "common/date_time_ext.h"

#include "common/clock.h"

#include <cmath>

namespace {
// Modulo with a non-negative result, as for times before the start.
double floorMod(double value, double modulus) {
    const double r = std::fmod(value, modulus);
    return r < 0 ? r + modulus : r;
}
} // namespace

namespace DateTimeExtension {

QString show(const QDateTime &dateTime) { return dateTime.toString(QStringLiteral("yyyy-MM-dd")); }

QString showFull(const QDateTime &dateTime) { return dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

bool isBeforeNow(const QDateTime &dateTime, std::optional<QDateTime> now) {
    return dateTime < (now ? *now : appClock().now());
}

} // namespace DateTimeExtension

QString getTimeText(std::optional<qint64> milliseconds) {
    if (!milliseconds)
        return QStringLiteral("00:00:00");
    const double seconds = double(*milliseconds) / 1000;
    const double hours = std::floor(seconds / 3600);
    // Only whole hours are tested, so "999:59:59" can still be a computed result, while 1000 hours
    // gives the fixed text.
    if (hours > 999)
        return QStringLiteral("999:59:59");
    // 3725000 ms is 3725 s: 1 hour, 62.08 mod 60 gives 2 minutes and 3725 mod 60 gives 5 seconds,
    // hence "01:02:05".
    const auto minutes = static_cast<qint64>(std::floor(floorMod(seconds / 60, 60)));
    const auto rest = static_cast<qint64>(std::floor(floorMod(seconds, 60)));
    return QString::number(static_cast<qint64>(hours)).rightJustified(2, u'0') + u':' + getDateStringLast2(minutes) + u':'
        + getDateStringLast2(rest);
}

QString getDateStringLast2(qint64 value) {
    const QString text = QStringLiteral("0") + QString::number(value);
    return text.right(2);
}
