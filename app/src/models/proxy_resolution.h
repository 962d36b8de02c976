#pragma once

// The proxies behind many entries at once, for views that show whole groups.

#include "models/proxy_groups.h"

#include <QStringList>

// computeRealSelectedProxyState for each of `proxyNames`, over one index of the groups.
QList<SelectedProxyState> computeRealSelectedProxyStates(const QStringList &proxyNames, const QList<Group> &groups,
                                                         const SelectedMap &selectedMap);
