#include "providers/actions/store_action.h"

#include "common/debouncer.h"
#include "common/state_error.h"
#include "database/preferences.h"
#include "enum/enum.h"
#include "providers/state/settings.h"

QCoro::Task<> saveConfigToPreferences(Config config) {
    if (!co_await preferences().saveConfig(config))
        throw StateError(QStringLiteral("the settings were not written to the preference store"));
}

void StoreAction::savePreferencesDebounce() {
    debouncer().call(FunctionTag::savePreferences, [this, live = liveToken()]() -> QCoro::Task<> {
        if (!live.isLive())
            co_return;
        co_await saveConfigToPreferences(container().read(configProvider));
    });
}

const Cell<std::monostate, StoreAction> storeActionProvider = actionCell<StoreAction>("storeActionProvider");
