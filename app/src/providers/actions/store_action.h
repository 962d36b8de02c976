#pragma once

// The debounced save of the whole settings tree, and the one store call every save goes through.

#include "models/config.h"
#include "providers/cells.h"

#include <qcoro/qcorotask.h>

class StoreAction : public Action {
public:
    // Schedules a save: calls within 600 ms of each other give one save, with the settings of the
    // moment the window ends. A failed save is logged by the debouncer and shown as an error notice.
    void savePreferencesDebounce();
};
extern const Cell<std::monostate, StoreAction> storeActionProvider;

// Stores the settings object in the process-wide preference store; fails when it is not written.
QCoro::Task<> saveConfigToPreferences(Config config);
