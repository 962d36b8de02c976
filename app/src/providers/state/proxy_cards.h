#pragma once

// What the proxies page's grids show on each card, one cell per grid: a delay result or a pick
// recomputes the grid's values, and the models tell the views of the rows whose values changed.

#include "providers/state/proxies_state.h"

#include <QHash>

// What a proxy card shows of one member of a group: the same values as selectedProxyNameProvider,
// proxyNameProvider, delayProvider, delayTestPendingProvider and proxyDescProvider give for it.
struct ProxyCardValues {
    bool selected = false;
    // The group's stored pick, on a group whose member the core picks.
    bool pinned = false;
    std::optional<qint64> delay;
    bool pending = false;
    QString desc;

    bool operator==(const ProxyCardValues &) const = default;
};
using GroupCards = QHash<QString, ProxyCardValues>;

// Keyed by group name: the card values of its members by member name; empty when no group has
// that name.
extern const Family<GroupCards, void, QString> groupCardsProvider;
// The card values of the list layout's unfolded groups, by group name.
extern const Cell<QHash<QString, GroupCards>> listCardsProvider;
