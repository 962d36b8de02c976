#pragma once

#include "models/core_messages.h"
#include "models/view_state.h"
#include "providers/state/global_state.h"
#include "providers/state/profile_cells.h"

// Values derived from the runtime and settings cells: what the running core is sent, whether the
// system DNS is taken over, whether the application is suspended, the tray title, the public-IP
// re-check trigger, the dashboard and overlay layout, and the profile-derived states.

struct NavigationItemsState {
    QList<NavigationItem> value;

    OSTREL_RECORD(NavigationItemsState, OSTREL_FIELD(value))
};
OSTREL_RECORD_EXTERN(NavigationItemsState);

struct NavigationState {
    PageLabel pageLabel = PageLabel::dashboard;
    QList<NavigationItem> navigationItems;
    ViewMode viewMode = ViewMode::mobile;
    std::optional<QString> locale;
    int currentIndex = 0;

    OSTREL_RECORD(NavigationState,
                  OSTREL_FIELD(pageLabel),
                  OSTREL_FIELD(navigationItems),
                  OSTREL_FIELD(viewMode),
                  OSTREL_FIELD(locale),
                  OSTREL_FIELD(currentIndex))
};
OSTREL_RECORD_EXTERN(NavigationState);

struct MoreToolsSelectorState {
    QList<NavigationItem> navigationItems;

    OSTREL_RECORD(MoreToolsSelectorState, OSTREL_FIELD(navigationItems))
};
OSTREL_RECORD_EXTERN(MoreToolsSelectorState);

extern const Cell<bool> shouldPatchSystemDnsProvider;
extern const Cell<bool> suspendProvider;
extern const Cell<UpdateParams> updateParamsProvider;
extern const Cell<TrayState> trayStateProvider;
extern const Cell<TrayTitleState> trayTitleStateProvider;
// (check counter, dashboard shows the network detection widget, start-up finished).
extern const Cell<std::tuple<int, bool, bool>> checkIpProvider;
extern const Cell<double> overlayTopOffsetProvider;
extern const Cell<DashboardState> dashboardStateProvider;

// Every navigation item the navigation port offers (none without a bound port); the proxies item
// follows the loaded groups once start-up finished, the stored profiles before.
extern const Cell<NavigationItemsState> navigationItemsStateProvider;
// The items for the current width: mobile up to 600, desktop above.
extern const Cell<NavigationItemsState> currentNavigationItemsStateProvider;
extern const Cell<NavigationState> navigationStateProvider;
// The items of the more-tools list for the view mode.
extern const Cell<MoreToolsSelectorState> moreToolsSelectorStateProvider;

extern const Cell<ProfilesState> profilesStateProvider;
extern const Cell<std::optional<Profile>> currentProfileProvider;
// The inputs of a profile apply, read once from the database: built afresh for every apply.
extern const Family<AsyncValue<SetupState>, void, std::optional<qint64>> setupStateProvider;
