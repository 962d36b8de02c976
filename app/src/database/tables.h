#pragma once

// The six tables of "database.sqlite" (schema version 3), in creation order. Each definition names
// its columns (in declaration order, which is a fresh table's column order) by an enumeration whose
// values index the table's value sets.

#include "database/sql_layer.h"

struct ProfilesTable {
    enum Column {
        id, label, currentGroupName, url, lastUpdateDate, overwriteType, scriptId, matchTarget,
        autoUpdateDurationMillis, subscriptionInfo, autoUpdate, selectedMap, unfoldSet, order
    };
    static constexpr int columnCount = 14;
    static const TableDef &def();
};
using ProfilesCompanion = Companion<ProfilesTable>;

struct ScriptsTable {
    enum Column { id, label, lastUpdateTime };
    static constexpr int columnCount = 3;
    static const TableDef &def();
};
using ScriptsCompanion = Companion<ScriptsTable>;

struct Rules {
    enum Column { id, ruleAction, content, ruleTarget, ruleProvider, subRule, noResolve, src };
    static constexpr int columnCount = 8;
    static const TableDef &def();
};
using RulesCompanion = Companion<Rules>;

struct ProfileRuleLinks {
    enum Column { id, profileId, ruleId, scene, order };
    static constexpr int columnCount = 5;
    static const TableDef &def();
};
using ProfileRuleLinksCompanion = Companion<ProfileRuleLinks>;

struct ProxyGroupsTable {
    enum Column {
        id, profileId, name, type, proxies, use, url, interval, timeout, maxFailedTimes, lazy, disableUDP, filter,
        excludeFilter, excludeType, expectedStatus, includeAll, includeAllProxies, includeAllProviders, hidden, icon,
        order
    };
    static constexpr int columnCount = 22;
    static const TableDef &def();
};
using ProxyGroupsCompanion = Companion<ProxyGroupsTable>;

struct IconRecords {
    enum Column { url, lastAccessed };
    static constexpr int columnCount = 2;
    static const TableDef &def();
};
using IconRecordsCompanion = Companion<IconRecords>;

namespace DatabaseSchema {

inline constexpr int schemaVersion = 3;

// The table definitions in creation order.
QList<const TableDef *> tables();
// The index statements, in creation order.
const QStringList &indexStatements();

// Brings a freshly opened connection to schema version 3: creates the schema in an empty file,
// upgrades versions 1 and 2 (each step in its own transaction, with its version mark), then
// switches foreign-key enforcement on. A failing step fails the opening and leaves the file at the
// last completed version.
void open(SqlConnection &connection);

// The primary key of a rule link: the present parts among the profile id, the rule id and the
// scene name, joined by "_" ("12_34_added"; a link without profile and scene is "34").
QString linkKey(std::optional<qint64> profileId, qint64 ruleId, const std::optional<QString> &scene);

// Upgrade steps, exposed for tests.
void createAll(SqlConnection &connection);
void upgradeToVersion2(SqlConnection &connection);
void upgradeToVersion3(SqlConnection &connection);
// Gives every rule link a fresh ordering key: per scene, the greatest old key gets the smallest new.
void resetOrders(SqlConnection &connection);

} // namespace DatabaseSchema
