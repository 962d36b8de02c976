/*
 * Passes the localised text about a failed database write to one process-wide, replaceable
 * callback; while none is installed, the notice is dropped without an error.
 */
#include "providers/state/notices.h"

#include "l10n/app_localizations.h"

namespace {
std::function<void(const QString &, MessageLevel)> &sink() {
    static std::function<void(const QString &, MessageLevel)> installed;
    return installed;
}
} // namespace

void setStateNoticeSink(std::function<void(const QString &text, MessageLevel level)> s) {
    sink() = std::move(s);
}

void showDatabaseWriteFailedTip() {
    if (sink())
        sink()(currentAppLocalizations().databaseWriteFailedTip(), MessageLevel::error);
}
