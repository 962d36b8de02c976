/*
 * Lists the application's cells in one table that can be walked or searched by name, and makes the
 * container that holds their state. The helpers single() and family() turn a cell handle into an
 * entry, makeIndex() collects the entries, and cellIndex() keeps the finished list for the life of
 * the process. findCell() searches that list. Making a container doesn't consult the index:
 * createAppContainer() only joins two lists of seeds and passes them on.
 */
#include "providers/state/cell_index.h"
#include "providers/state/proxy_cards.h"

namespace {

// Makes the entry of a cell that has one node per container. The lifetime is what the caller
// passes, not something read from the handle, so a row in makeIndex() must be kept equal to the
// cell's definition. For example, coreHandlerProvider is defined with Lifetime::keepAlive and is
// listed with keep.
template <typename H>
CellIndexEntry single(const H &handle, Lifetime lifetime) {
    // The scoped flag does come from the handle. The lambda copies the handle, since the reference
    // parameter is gone by the time resolve is called, and it touches no container until then.
    return CellIndexEntry{handle.name(), lifetime, false, handle.scoped(),
                          [handle](Container &container) -> cell_detail::NodeBase & { return handle.resolve(container); }};
}

// Makes the entry of a family. There is no single node to return without an argument, so resolve
// stays empty; calling an empty std::function throws std::bad_function_call, so check the family
// flag before using resolve.
template <typename F>
CellIndexEntry family(const F &handle, Lifetime lifetime) {
    // The third value marks a family and the fourth says it isn't scoped; unlike in single(), that
    // second flag is fixed here.
    return CellIndexEntry{handle.name(), lifetime, true, false, {}};
}

constexpr Lifetime keep = Lifetime::keepAlive;
constexpr Lifetime autoDispose = Lifetime::autoDispose;

// The order of these rows is the order in which cellIndex() is walked. Nothing registers itself: a
// cell without a row here can't be found by findCell(). When a cell's lifetime changes in its
// definition, change its row too, for example from autoDispose to keep.
QList<CellIndexEntry> makeIndex() {
    return {
        single(coreHandlerProvider, keep),

        // runtime
        single(authorizedTunEnableProvider, keep),
        single(batteryOptimizationDisableProvider, keep),
        single(checkIpNumProvider, keep),
        single(coreStatusProvider, keep),
        single(currentPageLabelProvider, keep),
        single(currentSSIDProvider, keep),
        single(delayDataSourceProvider, keep),
        single(groupsProvider, keep),
        single(initProvider, keep),
        single(isMobileViewProvider, keep),
        family(isUpdatingProvider, autoDispose),
        family(itemsProvider, autoDispose),
        single(loadedLocaleProvider, keep),
        family(loadingProvider, keep),
        single(localIpProvider, keep),
        single(locationPermissionsProvider, keep),
        single(logsProvider, keep),
        single(networkDetectionProvider, keep),
        single(packagesProvider, keep),
        single(pendingDelayTestsProvider, keep),
        single(providersProvider, keep),
        family(queryProvider, autoDispose),
        single(requestsProvider, keep),
        single(runTimeProvider, keep),
        single(sideWidthProvider, keep),
        single(sortNumProvider, keep),
        single(systemBrightnessProvider, keep),
        single(systemUiOverlayStyleStateProvider, keep),
        single(totalTrafficProvider, keep),
        single(trafficsProvider, keep),
        single(updatingKeysProvider, keep),
        single(downloadsProvider, keep),
        single(versionProvider, keep),
        single(viewHeightProvider, keep),
        single(viewModeProvider, keep),
        single(viewSizeProvider, keep),
        single(viewWidthProvider, keep),
        single(updatingActionProvider, keep),

        // settings: all keep-alive, so no change made since start-up is lost to a rebuild
        single(appSettingProvider, keep),
        single(configProvider, keep),
        single(currentProfileIdProvider, keep),
        single(davSettingProvider, keep),
        single(excludeSSIDsProvider, keep),
        single(hotKeyActionsProvider, keep),
        single(networkSettingProvider, keep),
        single(overrideDnsProvider, keep),
        single(patchDravoConfigProvider, keep),
        single(proxiesStyleSettingProvider, keep),
        single(themeSettingProvider, keep),
        single(vpnSettingProvider, keep),
        single(windowSettingProvider, keep),

        // database-backed lists
        single(profilesProvider, keep),
        single(profilesStreamProvider, autoDispose),
        single(profilesWriteFenceProvider, keep),
        family(proxyGroupsCountProvider, autoDispose),
        family(proxyGroupsProvider, autoDispose),
        family(scriptProvider, autoDispose),
        single(scriptsProvider, autoDispose),

        // rule lists
        family(customRulesCountProvider, autoDispose),
        single(globalRulesProvider, autoDispose),
        family(profileAddedRulesProvider, autoDispose),
        family(profileCustomRulesProvider, autoDispose),
        family(profileDisabledRuleIdsProvider, autoDispose),

        // derived
        single(checkIpProvider, autoDispose),
        single(currentNavigationItemsStateProvider, autoDispose),
        single(currentProfileProvider, autoDispose),
        single(dashboardStateProvider, autoDispose),
        family(dravoConfigProvider, autoDispose),
        single(moreToolsSelectorStateProvider, autoDispose),
        single(navigationItemsStateProvider, autoDispose),
        single(navigationStateProvider, autoDispose),
        single(overlayTopOffsetProvider, autoDispose),
        family(overwriteTypeProvider, autoDispose),
        family(profileProvider, autoDispose),
        single(profilesStateProvider, autoDispose),
        family(setupStateProvider, autoDispose),
        single(shouldPatchSystemDnsProvider, autoDispose),
        single(suspendProvider, autoDispose),
        single(trayStateProvider, autoDispose),
        single(trayTitleStateProvider, autoDispose),
        single(updateParamsProvider, autoDispose),

        // custom override validity
        family(customOverwriteDateProvider, autoDispose),
        family(customOverwriteProxiesIsValidProvider, autoDispose),
        family(customOverwriteProxyProviderIsValidProvider, autoDispose),
        family(customOverwriteTargetIsValidProvider, autoDispose),
        family(customOverwriteUseIsValidProvider, autoDispose),
        family(invalidProxyGroupIdsProvider, autoDispose),
        single(proxyGroupProvider, autoDispose),
        single(ruleProvider, autoDispose),

        // proxy selection and delay tests
        single(proxiesActionProvider, keep),

        // proxies view state
        single(currentGroupsStateProvider, autoDispose),
        family(delayProvider, autoDispose),
        family(delayTestPendingProvider, autoDispose),
        family(filterGroupsStateProvider, autoDispose),
        family(groupCardsProvider, autoDispose),
        single(listCardsProvider, autoDispose),
        single(isStartProvider, autoDispose),
        single(needUpdateGroupsProvider, autoDispose),
        single(proxiesListStateProvider, autoDispose),
        single(proxiesTabControllerStateProvider, autoDispose),
        single(proxiesTabStateProvider, autoDispose),
        family(proxyDescProvider, autoDispose),
        family(proxyNameProvider, autoDispose),
        single(proxyStateProvider, autoDispose),
        family(realSelectedProxyStateProvider, autoDispose),
        family(realTestUrlProvider, autoDispose),
        single(selectedMapProvider, autoDispose),
        family(selectedProxyNameProvider, autoDispose),
        single(unfoldSetProvider, autoDispose),

        // actions
        single(setupActionProvider, keep),
        single(coreActionProvider, keep),
        single(profilesActionProvider, keep),
        single(systemActionProvider, keep),
        single(commonActionProvider, keep),
        single(geoResourceActionProvider, keep),
        single(storeActionProvider, keep),
        single(themeActionProvider, keep),

        // billing account
        single(whmcsServerUrlProvider, keep),
        single(whmcsClientFactoryProvider, keep),
        single(whmcsSampleEnabledProvider, keep),
        single(whmcsSessionProvider, keep),
        single(whmcsPlanSyncProvider, keep),
    };
}

} // namespace

// Returns the same list on each call, so references and pointers into it stay valid until the
// process shuts down.
const QList<CellIndexEntry> &cellIndex() {
    // Built on the first call rather than at load time, because the cell handles are globals of
    // other source files and the order in which those are constructed isn't fixed. For the same
    // reason, don't call this from the initializer of another global.
    static const QList<CellIndexEntry> index = makeIndex();
    return index;
}

// Compares names exactly, including case, and walks the list from the front, so with two equal
// names the earlier row would win. A family is found by its own name, without an argument. The
// pointer refers to the shared list and must not be deleted.
const CellIndexEntry *findCell(const QString &name) {
    for (const CellIndexEntry &entry : cellIndex()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// Both lists are taken by value, so a caller can move its seeds in and nothing needs copying.
std::unique_ptr<Container> createAppContainer(std::vector<Seed> appStateOverrides, std::vector<Seed> configOverrides) {
    std::vector<Seed> seeds = std::move(appStateOverrides);
    // Appends the settings seeds behind the runtime seeds by moving each element. With three
    // runtime seeds and two settings seeds, the result has the runtime seeds at positions 0 to 2
    // and the settings seeds at 3 and 4.
    seeds.insert(seeds.end(), std::make_move_iterator(configOverrides.begin()),
                 std::make_move_iterator(configOverrides.end()));
    return std::make_unique<Container>(std::move(seeds));
}

// Builds both seed lists and hands them to the overload above. C++ doesn't fix which of the two
// arguments is evaluated first, so neither builder may depend on the other having run.
std::unique_ptr<Container> createAppContainer(const AppState &state, const Config &config) {
    return createAppContainer(buildAppStateOverrides(state), buildConfigOverrides(config));
}
