/*
 * Reduces a timestamp to one age phrase by testing units from the largest down and returning at
 * the first that holds a whole unit.
 */
#include "l10n/date_time_l10n.h"

#include "common/clock.h"
#include "l10n/app_localizations.h"

#include <limits>

namespace {
// Clamps only the upper end; the callers pass values of at least 1.
int count(qint64 value) { return static_cast<int>(qMin<qint64>(value, std::numeric_limits<int>::max())); }
} // namespace

namespace DateTimeExtension {

QString getLastUpdateTimeDesc(const QDateTime &dateTime, const AppLocalizations &texts, std::optional<QDateTime> now) {
    // An invalid date has year 0 and so ends here too.
    if (dateTime.date().year() <= 1970)
        return texts.unknown();
    // Whole units, truncated toward zero: a future time has a negative age and reads "just now".
    const qint64 ageMs = dateTime.msecsTo(now ? *now : appClock().now());
    const qint64 days = ageMs / 86400000;
    // 400 days give 400 / 365 = 1 year; 364 days fail this test and give 364 / 30 = 12 months.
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
