#include "providers/actions/store_action.h"

#include "common/debouncer.h"
#include "common/file_ext.h"
#include "database/preferences.h"
#include "enum/enum.h"
#include "l10n/app_localizations.h"
#include "l10n/user_facing_error.h"
#include "providers/state/global_state.h"
#include "providers/state/settings.h"

QCoro::Task<> saveConfigToPreferences(Config config) {
    if (!co_await preferences().saveConfig(config))
        throw FileSystemException(QStringLiteral("The settings were not saved: ") + preferences().lastWriteError());
}

void StoreAction::savePreferencesDebounce() {
    debouncer().call(FunctionTag::savePreferences, [this, live = liveToken()]() -> QCoro::Task<> {
        if (!live.isLive())
            co_return;
        // The stored file keeps the settings of the last save that worked; the user is told that
        // this change was not kept (a full disk, a folder that cannot be written), and the
        // debouncer logs the failure.
        std::exception_ptr failure;
        try {
            co_await saveConfigToPreferences(container().read(configProvider));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            globalState().dialogs().showNotifier(userFacingErrorMessage(failure, currentAppLocalizations()),
                                                 MessageLevel::error);
            std::rethrow_exception(failure);
        }
    });
}

const Cell<std::monostate, StoreAction> storeActionProvider = actionCell<StoreAction>("storeActionProvider");
