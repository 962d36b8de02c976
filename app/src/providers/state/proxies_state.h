#pragma once

// What the proxies page, the tray menu, the system-proxy manager and the delay tests read of the
// groups the core reported: the groups to show for the outbound mode, the search-filtered groups,
// the list and tab layouts, the current profile's selections, the real proxy behind a selection,
// one proxy's delay and pending mark, its one-line description, the running flag, the system-proxy
// inputs and the trigger for re-reading the groups. All derived and auto-dispose.

#include "models/proxy_groups.h"
#include "models/view_state.h"
#include "providers/state/derived_cells.h"

#include <optional>
#include <tuple>
#include <utility>

// The proxy is running.
extern const Cell<bool> isStartProvider;
// The groups to show for the outbound mode, with every `now` blanked (a switch of the core's pick
// alone does not change what is listed).
extern const Cell<GroupsState> currentGroupsStateProvider;
// Keyed by the search text: the groups keeping only the members whose name contains it.
extern const Family<GroupsState, void, QString> filterGroupsStateProvider;
extern const Cell<ProxiesListState> proxiesListStateProvider;
extern const Cell<ProxiesTabState> proxiesTabStateProvider;
extern const Cell<ProxiesTabControllerState> proxiesTabControllerStateProvider;
// The current profile's selections, group name to proxy name; empty without a current profile.
extern const Cell<SelectedMap> selectedMapProvider;
// The current profile's unfolded groups; empty without a current profile.
extern const Cell<OrderedSet<QString>> unfoldSetProvider;
// Keyed by group name: the stored selection, or none.
extern const Family<std::optional<QString>, void, QString> proxyNameProvider;
// Keyed by group name: the member shown as selected, or none when no group has that name.
extern const Family<std::optional<QString>, void, QString> selectedProxyNameProvider;
// Keyed by a proxy or group name: the proxy its selections lead to, with the test URL of the last
// group entered.
extern const Family<SelectedProxyState, void, QString> realSelectedProxyStateProvider;
// Keyed by a test URL: that URL trimmed when not blank, else the test URL setting, else "".
extern const Family<QString, void, std::optional<QString>> realTestUrlProvider;

// The key of delayProvider and delayTestPendingProvider: a proxy name and an optional test URL.
using DelayCellKey = std::pair<QString, std::optional<QString>>;
// The delay of the proxy an entry leads to, measured with the URL of its last group (or the
// default URL); none when no result is stored.
extern const Family<std::optional<qint64>, void, DelayCellKey> delayProvider;
// Whether a delay test of the proxy an entry leads to is in flight.
extern const Family<bool, void, DelayCellKey> delayTestPendingProvider;
// Keyed by a list entry: its type, and for a group entry the proxy it leads to in parentheses.
extern const Family<QString, void, Proxy> proxyDescProvider;
extern const Cell<ProxyState> proxyStateProvider;
// (the proxies page is shown, the sort counter, the sort type): a change asks for fresh groups.
extern const Cell<std::tuple<bool, int, ProxiesSortType>> needUpdateGroupsProvider;

namespace proxies_state_detail {
// The member a group shows as selected given the stored selection: for groups whose member the
// core picks (URLTest, Fallback) the core's pick when it has one, else the stored selection; for
// the others the stored selection when there is one, else the core's pick.
QString shownSelection(const Group &group, const QString &stored);
} // namespace proxies_state_detail
