#include "common/date_time_ext.h"

#include "common/clock.h"
#include "l10n/app_localizations.h"

#include <cmath>
#include <limits>

namespace {
// Modulo with a non-negative result, as for times before the start.
double floorMod(double value, double modulus) {
    const double r = std::fmod(value, modulus);
    return r < 0 ? r + modulus : r;
}

int count(qint64 value) { return static_cast<int>(qMin<qint64>(value, std::numeric_limits<int>::max())); }
} // namespace

namespace DateTimeExtension {

QString show(const QDateTime &dateTime) { return dateTime.toString(QStringLiteral("yyyy-MM-dd")); }

QString showFull(const QDateTime &dateTime) { return dateTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

bool isBeforeNow(const QDateTime &dateTime, std::optional<QDateTime> now) {
    return dateTime < (now ? *now : appClock().now());
}

QString getLastUpdateTimeDesc(const QDateTime &dateTime, const AppLocalizations &texts, std::optional<QDateTime> now) {
    if (dateTime.date().year() <= 1970)
        return texts.unknown();
    // Whole units, truncated toward zero: a future time has a negative age and reads "just now".
    const qint64 ageMs = dateTime.msecsTo(now ? *now : appClock().now());
    const qint64 days = ageMs / 86400000;
    if (days >= 365)
        return texts.yearsAgo(count(days / 365));
    if (days >= 30)
        return texts.monthsAgo(count(days / 30));
    if (days >= 1)
        return texts.daysAgo(count(days));
    const qint64 hours = ageMs / 3600000;
    if (hours >= 1)
        return texts.hoursAgo(count(hours));
    const qint64 minutes = ageMs / 60000;
    if (minutes >= 1)
        return texts.minutesAgo(count(minutes));
    return texts.justNow();
}

} // namespace DateTimeExtension

QString getTimeText(std::optional<qint64> milliseconds) {
    if (!milliseconds)
        return QStringLiteral("00:00:00");
    const double seconds = double(*milliseconds) / 1000;
    const double hours = std::floor(seconds / 3600);
    if (hours > 999)
        return QStringLiteral("999:59:59");
    const auto minutes = static_cast<qint64>(std::floor(floorMod(seconds / 60, 60)));
    const auto rest = static_cast<qint64>(std::floor(floorMod(seconds, 60)));
    return QString::number(static_cast<qint64>(hours)).rightJustified(2, u'0') + u':' + getDateStringLast2(minutes) + u':'
        + getDateStringLast2(rest);
}

QString getDateStringLast2(qint64 value) {
    const QString text = QStringLiteral("0") + QString::number(value);
    return text.right(2);
}
