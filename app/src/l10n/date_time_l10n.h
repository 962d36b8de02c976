#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class AppLocalizations;

// Date and time texts in the catalogue's language.
namespace DateTimeExtension {

// "Unknown" up to 1970, else the age in years (365 days), months (30 days), days, hours or
// minutes, else "Just now" (also for a time in the future), in the catalogue's language (the
// view's AppLocalizations::of, or currentAppLocalizations()). now: absent reads the application clock.
QString getLastUpdateTimeDesc(const QDateTime &dateTime, const AppLocalizations &texts,
                              std::optional<QDateTime> now = std::nullopt);

} // namespace DateTimeExtension
