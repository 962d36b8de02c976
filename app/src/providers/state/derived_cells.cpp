/*
 * Computes the state that the tray, dashboard, navigation and core setup read, out of settings,
 * runtime and database-backed cells. The cells hold nothing of their own: they watch their inputs,
 * often through a selector that picks a few fields, and build a fresh value when these change.
 * Navigation works as a chain, where the full item list is filtered by width and the page index is
 * then found in the filtered list. Setup state is the asynchronous one: it gathers watched values
 * first and then reads rules, script or groups once from the database.
 */
#include "providers/state/derived_cells.h"

#include "common/list_ext.h"
#include "providers/state/data_access.h"
#include "providers/state/proxies_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

namespace {
constexpr double kHeaderHeight = 28;
constexpr double kOverlayTop = 56;
} // namespace

// ---- system ----

const Cell<bool> shouldPatchSystemDnsProvider =
    derivedCell<bool>("shouldPatchSystemDnsProvider", Lifetime::autoDispose, [](Ref &ref) {
        // With the setting off, the build ends here and the three inputs below aren't watched, so
        // their changes don't matter until it is turned on.
        if (!ref.watch(networkSettingProvider, [](const NetworkProps &n) { return n.autoSetSystemDns; }))
            return false;
        // The conditions are read into locals before they are combined. Watching them inside the
        // && would stop at the first false one and leave the later cells unwatched.
        const bool running = ref.watch(runTimeProvider, [](const std::optional<qint64> &t) { return t.has_value(); });
        const bool tun = ref.watch(patchDravoConfigProvider, [](const PatchDravoConfig &p) { return p.tun.enable; });
        const bool authorized = ref.watch(authorizedTunEnableProvider) == TunAuthorizationState::authorized;
        return running && tun && authorized;
    });

const Cell<bool> suspendProvider = derivedCell<bool>("suspendProvider", Lifetime::autoDispose, [](Ref &ref) {
    const std::optional<QString> &ssid = ref.watch(currentSSIDProvider);
    // Without a network name the result is false, and the excluded list isn't looked at.
    return ssid.has_value() && ref.watch(excludeSSIDsProvider).contains(*ssid);
});

const Cell<UpdateParams> updateParamsProvider =
    derivedCell<UpdateParams>("updateParamsProvider", Lifetime::autoDispose, [](Ref &ref) {
        const RouteMode routeMode = ref.watch(networkSettingProvider, [](const NetworkProps &n) { return n.routeMode; });
        const AuthenticationProps authentication =
            ref.watch(networkSettingProvider, [](const NetworkProps &n) { return n.authentication; });
        // Route mode and authentication are watched first and captured by value, because the
        // selector needs them to turn the patch into finished parameters. The selector returns the
        // whole UpdateParams, so this cell depends on that result and not on each field of the
        // patch.
        return ref.watch(patchDravoConfigProvider, [routeMode, authentication](const PatchDravoConfig &patch) {
            UpdateParams params;
            // The tun settings sent on depend on the route mode as well as on the patch, so a
            // change of either one alone can alter them.
            params.tun = TunExt::getRealTun(patch.tun, routeMode);
            params.mixedPort = patch.mixedPort;
            params.allowLan = true;
            params.findProcessMode = patch.findProcessMode;
            params.mode = patch.mode;
            params.logLevel = patch.logLevel;
            params.ipv6 = patch.ipv6;
            params.tcpConcurrent = patch.tcpConcurrent;
            params.externalController = patch.externalController;
            params.unifiedDelay = patch.unifiedDelay;
            params.authentication = AuthenticationPropsExt::credentials(authentication);
            params.geoAutoUpdate = patch.geoAutoUpdate;
            params.geoUpdateInterval = patch.geoUpdateInterval;
            return params;
        });
    });

const Cell<TrayState> trayStateProvider = derivedCell<TrayState>("trayStateProvider", Lifetime::autoDispose, [](Ref &ref) {
    TrayState state;
    // Only whether a run time is set counts, so a running clock that changes the number doesn't
    // change isStart.
    state.isStart = ref.watch(runTimeProvider, [](const std::optional<qint64> &t) { return t.has_value(); });
    state.systemProxy = ref.watch(networkSettingProvider, [](const NetworkProps &n) { return n.systemProxy; });
    // One watch fills three fields by position, so the tie and the tuple must keep the same order:
    // the port comes from mixedPort, then mode, then the tun flag.
    std::tie(state.port, state.mode, state.tunEnable) = ref.watch(patchDravoConfigProvider, [](const PatchDravoConfig &p) {
        return std::make_tuple(p.mixedPort, p.mode, p.tun.enable);
    });
    std::tie(state.autoLaunch, state.showTrayTitle) = ref.watch(appSettingProvider, [](const AppSettingProps &s) {
        return std::make_tuple(s.autoLaunch, s.showTrayTitle);
    });
    state.groups = ref.watch(currentGroupsStateProvider).value;
    state.selectedMap = ref.watch(selectedMapProvider);
    return state;
});

const Cell<TrayTitleState> trayTitleStateProvider =
    derivedCell<TrayTitleState>("trayTitleStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        TrayTitleState state;
        state.showTrayTitle = ref.watch(appSettingProvider, [](const AppSettingProps &s) { return s.showTrayTitle; });
        state.traffic = ref.watch(trafficsProvider, [](const FixedList<Traffic> &traffics) {
            // Takes the last entry; an empty list gives a default Traffic, since size - 1 would be
            // -1.
            return traffics.isEmpty() ? Traffic{} : traffics[traffics.size() - 1];
        });
        return state;
    });

const Cell<DashboardState> dashboardStateProvider =
    derivedCell<DashboardState>("dashboardStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        return ref.watch(appSettingProvider, [](const AppSettingProps &s) { return DashboardState{s.dashboardWidgets}; });
    });

const Cell<std::tuple<int, bool, bool>> checkIpProvider =
    derivedCell<std::tuple<int, bool, bool>>("checkIpProvider", Lifetime::autoDispose, [](Ref &ref) {
        const bool init = ref.watch(initProvider);
        const int counter = ref.watch(checkIpNumProvider);
        const bool shown = ref.watch(dashboardStateProvider, [](const DashboardState &d) {
            return d.dashboardWidgets.contains(DashboardWidget::networkDetection);
        });
        // Readers unpack this by position: counter, shown, init. The two flags have the same type,
        // so swapping them would still compile. The counter is part of the value, so a new count
        // alone makes a new tuple even with both flags unchanged.
        return std::make_tuple(counter, shown, init);
    });

// ---- navigation ----

const Cell<double> overlayTopOffsetProvider =
    derivedCell<double>("overlayTopOffsetProvider", Lifetime::autoDispose, [](Ref &ref) {
        const bool mobile = ref.watch(isMobileViewProvider);
        const int version = ref.watch(versionProvider);
        // Watched for the dependency alone; the size doesn't enter the result.
        ref.watch(viewSizeProvider);
        // The header is added only for a mobile view with a version above 10: that gives 56 + 28 =
        // 84. Mobile with version 10, or a desktop view with any version, gives 56.
        return kOverlayTop + (version <= 10 || !mobile ? 0 : kHeaderHeight);
    });

const Cell<NavigationItemsState> navigationItemsStateProvider =
    derivedCell<NavigationItemsState>("navigationItemsStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        const bool openLogs = ref.watch(appSettingProvider).openLogs;
        const bool hasProfiles = ref.watch(profilesProvider, [](const QList<Profile> &p) { return !p.isEmpty(); });
        const bool hasGroups = ref.watch(currentGroupsStateProvider, [](const GroupsState &g) { return !g.value.isEmpty(); });
        const bool init = ref.watch(initProvider);
        // Before init the presence of profiles decides the items, afterwards the presence of
        // groups. Having profiles but no groups therefore passes true before init and false after
        // it. Both are watched in either case.
        return NavigationItemsState{globalState().navigationPort().getItems(openLogs, init ? hasGroups : hasProfiles)};
    });

const Cell<NavigationItemsState> currentNavigationItemsStateProvider = derivedCell<NavigationItemsState>(
    "currentNavigationItemsStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        // The limit is inclusive: a width of 600 is mobile, 601 is desktop.
        const double width = ref.watch(viewWidthProvider);
        // A width that is not a number counts as desktop.
        const NavigationItemMode mode = width <= 600 ? NavigationItemMode::mobile : NavigationItemMode::desktop;
        NavigationItemsState state;
        // Filters without sorting, so the items keep the order of the full list.
        for (const NavigationItem &item : ref.watch(navigationItemsStateProvider).value)
            if (item.modes.contains(mode))
                state.value.append(item);
        return state;
    });

const Cell<NavigationState> navigationStateProvider =
    derivedCell<NavigationState>("navigationStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        NavigationState state;
        state.pageLabel = ref.watch(currentPageLabelProvider);
        // currentIndex below counts in this filtered list, so it must not be used on the full one.
        state.navigationItems = ref.watch(currentNavigationItemsStateProvider).value;
        state.viewMode = ref.watch(viewModeProvider);
        state.locale = ref.watch(appSettingProvider, [](const AppSettingProps &s) { return s.locale; });
        // Searches from the end, so the last match wins: labels A, B, A with page A give index 2.
        // When the page isn't among the items, for instance because the width filtered it out,
        // currentIndex keeps its default.
        for (qsizetype i = state.navigationItems.size() - 1; i >= 0; --i) {
            if (state.navigationItems[i].label == state.pageLabel) {
                state.currentIndex = int(i);
                break;
            }
        }
        return state;
    });

const Cell<MoreToolsSelectorState> moreToolsSelectorStateProvider = derivedCell<MoreToolsSelectorState>(
    "moreToolsSelectorStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        const bool mobile = ref.watch(viewModeProvider) == ViewMode::mobile;
        // Starts from the unfiltered list, because an item kept only for the "more" page would be
        // missing from the list filtered by width.
        const auto items = ref.watch(navigationItemsStateProvider, [mobile](const NavigationItemsState &all) {
            SelectValue<QList<NavigationItem>> more;
            // An item marked desktop and more is listed only in the mobile view, as the desktop
            // navigation already shows it. An item marked more but not desktop is listed in every
            // view.
            for (const NavigationItem &item : all.value)
                if (item.modes.contains(NavigationItemMode::more)
                    && (!item.modes.contains(NavigationItemMode::desktop) || mobile))
                    more.value.append(item);
            return more;
        });
        return MoreToolsSelectorState{items.value};
    });

// ---- profiles ----

const Cell<ProfilesState> profilesStateProvider =
    derivedCell<ProfilesState>("profilesStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        return ProfilesState{ref.watch(profilesProvider), ref.watch(currentProfileIdProvider)};
    });

const Cell<std::optional<Profile>> currentProfileProvider =
    derivedCell<std::optional<Profile>>("currentProfileProvider", Lifetime::autoDispose, [](Ref &ref) {
        const std::optional<qint64> id = ref.watch(currentProfileIdProvider);
        // The id is captured by the selector, so this cell follows the chosen profile and not the
        // whole list.
        return ref.watch(profilesProvider, [id](const QList<Profile> &profiles) { return ProfilesExt::getProfile(profiles, id); });
    });

namespace {

// Fills in the part of the state that needs the database; only the fields for the overwrite type
// are read, the others keep their defaults. state.profileId must be set, because it is
// dereferenced without a test. These are one-time reads, so a later change to the rules or groups
// doesn't by itself run this again.
QCoro::Task<SetupState> readSetupState(Ref ref, SetupState state, std::optional<qint64> scriptId) {
    // Taken before the first wait, so it stands for the build that asked for this state.
    const LiveToken token = ref.buildToken();
    Database &database = ref.read(dataAccessProvider)->database();
    const qint64 id = *state.profileId;
    switch (state.overwriteType) {
    case OverwriteType::standard: {
        QCoro::Task<QList<Rule>> added = database.rulesDao().queryAddedRules(id).get();
        state.addedRules = co_await std::move(added);
        break;
    }
    case OverwriteType::script:
        // A profile set to script without a script id keeps an empty script, and nothing is read.
        if (scriptId) {
            QCoro::Task<std::optional<Script>> script = database.scriptsDao().get(*scriptId).get();
            state.script = co_await std::move(script);
        }
        break;
    case OverwriteType::custom: {
        QCoro::Task<QList<Rule>> rules = database.rulesDao().queryProfileCustomRules(id).get();
        state.rules = co_await std::move(rules);
        // If the build was replaced during the first read, the second is skipped. The state
        // returned then has rules but no groups, and belongs to a build that is no longer live.
        if (!token.isLive())
            co_return state;
        QCoro::Task<QList<ProxyGroup>> groups = database.proxyGroupsDao().query(id).get();
        state.proxyGroups = co_await std::move(groups);
        break;
    }
    }
    co_return state;
}

} // namespace

const Family<AsyncValue<SetupState>, void, std::optional<qint64>> setupStateProvider =
    asyncFamily<SetupState, std::optional<qint64>>(
        "setupStateProvider", Lifetime::autoDispose,
        [](Ref &ref, const std::optional<qint64> &id) -> AsyncBuild<SetupState> {
            const std::optional<Profile> &profile = ref.watch(profileProvider(id));
            SetupState state;
            state.profileId = id;
            if (profile && profile->lastUpdateDate)
                state.profileLastUpdateDate = profile->lastUpdateDate->toMSecsSinceEpoch();
            // An unknown profile is treated as standard, so with an id set its added rules are
            // still queried.
            state.overwriteType = profile ? profile->overwriteType : OverwriteType::standard;
            state.dns = ref.watch(patchDravoConfigProvider, [](const PatchDravoConfig &p) { return p.dns; });
            state.overrideDns = ref.watch(overrideDnsProvider);
            // The match target is filled in only for the standard type, so editing it under
            // another type leaves this state equal.
            if (state.overwriteType == OverwriteType::standard && profile)
                state.matchTarget = profile->matchTarget;
            // Without an id the state is complete and returned directly; this also keeps the
            // precondition of readSetupState.
            if (!id)
                return state;
            return readSetupState(ref, std::move(state), profile ? profile->scriptId : std::nullopt);
        });

OSTREL_RECORD_INSTANTIATE(NavigationItemsState);
OSTREL_RECORD_INSTANTIATE(NavigationState);
OSTREL_RECORD_INSTANTIATE(MoreToolsSelectorState);
