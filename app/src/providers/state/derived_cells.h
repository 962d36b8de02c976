#pragma once

#include "models/core_messages.h"
#include "models/view_state.h"
#include "providers/state/profile_cells.h"

// Values derived from the runtime and settings cells: what the running core is sent, whether the
// system DNS is taken over, whether the application is suspended, the tray title, the public-IP
// re-check trigger, the dashboard and overlay layout, and the profile-derived states.

extern const Cell<bool> shouldPatchSystemDnsProvider;
extern const Cell<bool> suspendProvider;
extern const Cell<UpdateParams> updateParamsProvider;
extern const Cell<TrayTitleState> trayTitleStateProvider;
// (check counter, dashboard shows the network detection widget, start-up finished).
extern const Cell<std::tuple<int, bool, bool>> checkIpProvider;
extern const Cell<double> overlayTopOffsetProvider;
extern const Cell<DashboardState> dashboardStateProvider;

extern const Cell<ProfilesState> profilesStateProvider;
extern const Cell<std::optional<Profile>> currentProfileProvider;
// The inputs of a profile apply, read once from the database: built afresh for every apply.
extern const Family<AsyncValue<SetupState>, void, std::optional<qint64>> setupStateProvider;
