#pragma once

// The proxies page's view of the core's proxies: the groups in the core's order with their members
// as records, sorted as the user chose; and the proxy a selection really ends at through nested
// groups, with its delay.

#include "models/runtime.h"
#include "models/view_state.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// Group name -> the member the user selected.
using SelectedMap = OrderedMap<QString, QString>;

// Builds the groups in a background worker.
QCoro::Task<QList<Group>> toGroupsTask(ComputeGroupsState state);

// The groups of the core's report: entries named in `all` whose type is a group type, each with
// its members that the report knows, sorted by computeSort.
QList<Group> buildGroups(const ComputeGroupsState &state);

// Each group with its members sorted: unchanged (none), by name (UTF-16 code units) or by the delay
// of the proxy each member's selection ends at (measured first, then untested, then failed).
// Members that compare equal keep their order.
QList<Group> computeSort(const QList<Group> &groups, ProxiesSortType sortType, const DelayMap &delayMap,
                         const SelectedMap &selectedMap, const QString &defaultTestUrl);

// The delay of the proxy that `proxyName` resolves to, measured with the innermost group's test
// URL or else `testUrl`; 0 when never measured.
DelayState computeProxyDelayState(const DelayMap &delayMap, const QList<Group> &groups,
                                  const SelectedMap &selectedMap, const QString &proxyName,
                                  const QString &testUrl);

// The proxy behind `proxyName`, following the current selections through nested groups.
SelectedProxyState computeRealSelectedProxyState(const QString &proxyName, const QList<Group> &groups,
                                                 const SelectedMap &selectedMap);

// Follows the selections from `state` down to a plain proxy. A non-empty name always comes back
// with `group` true. Selections that form a cycle stop at the first group met again.
SelectedProxyState getRealSelectedProxyState(const SelectedProxyState &state, const QList<Group> &groups,
                                             const SelectedMap &selectedMap);

// The key of a pending delay test: the test URL, U+0000, the proxy name.
QString delayTestKey(const QString &testUrl, const QString &proxyName);
