#pragma once

// The index of the application's cells and the one function that makes the process container.
// Including this header gives every cell of the application state.

#include "models/config.h"
#include "models/view_state.h"
#include "providers/actions/common_action.h"
#include "providers/actions/core_action.h"
#include "providers/actions/geo_resource_action.h"
#include "providers/actions/profiles_action.h"
#include "providers/actions/setup_action.h"
#include "providers/actions/store_action.h"
#include "providers/actions/system_action.h"
#include "providers/actions/theme_action.h"
#include "providers/container.h"
#include "providers/core_handler.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/database_cells.h"
#include "providers/state/derived_cells.h"
#include "providers/state/profile_cells.h"
#include "providers/state/proxies_action.h"
#include "providers/state/proxies_state.h"
#include "providers/state/rule_cells.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "providers/state/whmcs_session.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One cell of the index: its name, its lifetime and, for a single cell, how to reach its node in a
// container (families have one node per argument).
struct CellIndexEntry {
    QString name;
    Lifetime lifetime = Lifetime::keepAlive;
    bool family = false;
    bool scoped = false; // read only inside a nested scope that seeds it
    std::function<cell_detail::NodeBase &(Container &)> resolve;
};

// Every cell of the application state under its name, in the order of the index.
const QList<CellIndexEntry> &cellIndex();
// The entry of that name, or null.
const CellIndexEntry *findCell(const QString &name);

// The process container: the runtime seeds (buildAppStateOverrides) followed by the settings seeds
// (buildConfigOverrides). Start-up makes it once and stores it in GlobalState; tests make their own.
std::unique_ptr<Container> createAppContainer(std::vector<Seed> appStateOverrides, std::vector<Seed> configOverrides);
std::unique_ptr<Container> createAppContainer(const AppState &state, const Config &config);
