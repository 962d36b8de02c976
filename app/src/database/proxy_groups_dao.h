#pragma once

// Data access of the profiles' custom proxy groups ("proxy_groups") and of the icon address
// history ("icon_records").

#include "common/clock.h"
#include "database/tables.h"
#include "models/dravo_config.h"

class Database;

// A "proxy_groups" row.
struct RawProxyGroup {
    qint64 id = 0;
    std::optional<qint64> profileId;
    QString name;
    GroupType type = GroupType::Selector;
    std::optional<QList<QString>> proxies;
    std::optional<QList<QString>> use;
    std::optional<QString> url;
    std::optional<qint64> interval;
    std::optional<qint64> timeout;
    std::optional<qint64> maxFailedTimes;
    std::optional<bool> lazy;
    std::optional<bool> disableUDP;
    std::optional<QString> filter;
    std::optional<QString> excludeFilter;
    std::optional<QString> excludeType;
    std::optional<QString> expectedStatus;
    std::optional<bool> includeAll;
    std::optional<bool> includeAllProxies;
    std::optional<bool> includeAllProviders;
    std::optional<bool> hidden;
    std::optional<QString> icon;
    std::optional<QString> order;

    static RawProxyGroup fromRow(const SqlRow &row, int first = 0);

    OSTREL_RECORD(RawProxyGroup, OSTREL_FIELD(id), OSTREL_FIELD(profileId), OSTREL_FIELD(name), OSTREL_FIELD(type),
                  OSTREL_FIELD(proxies), OSTREL_FIELD(use), OSTREL_FIELD(url), OSTREL_FIELD(interval),
                  OSTREL_FIELD(timeout), OSTREL_FIELD(maxFailedTimes), OSTREL_FIELD(lazy), OSTREL_FIELD(disableUDP),
                  OSTREL_FIELD(filter), OSTREL_FIELD(excludeFilter), OSTREL_FIELD(excludeType),
                  OSTREL_FIELD(expectedStatus), OSTREL_FIELD(includeAll), OSTREL_FIELD(includeAllProxies),
                  OSTREL_FIELD(includeAllProviders), OSTREL_FIELD(hidden), OSTREL_FIELD(icon), OSTREL_FIELD(order))
};
OSTREL_RECORD_EXTERN(RawProxyGroup);

// An "icon_records" row: an icon address and when it was last used (ms since the epoch).
struct IconRecord {
    QString url;
    qint64 lastAccessed = 0;

    static IconRecord fromRow(const SqlRow &row, int first = 0);

    OSTREL_RECORD(IconRecord, OSTREL_FIELD(url), OSTREL_FIELD(lastAccessed))
};
OSTREL_RECORD_EXTERN(IconRecord);

namespace ProxyGroupsCompanionExt {
// Every column present; the group's own profile id wins over `profileId`, and `order` over the
// group's own key.
ProxyGroupsCompanion toCompanion(const ProxyGroup &group, std::optional<qint64> profileId = std::nullopt,
                                 const std::optional<QString> &order = std::nullopt);
} // namespace ProxyGroupsCompanionExt

namespace RawProxyGroupExt {
ProxyGroup toProxyGroup(const RawProxyGroup &row);
} // namespace RawProxyGroupExt

class ProxyGroupsDao {
public:
    explicit ProxyGroupsDao(Database &database) : _database(database) {}

    // The profile's groups by key, NULL last.
    Query<QList<ProxyGroup>> query(qint64 profileId) const;
    Query<std::optional<qint64>> count(qint64 profileId) const;
    // Upserts the group with that profile id and key; answers the reported row id.
    QCoro::Task<qint64> order(qint64 profileId, const QString &order, const ProxyGroup &group);
    // Renames a member, as a whole name, in every group of the profile; answers the number of
    // groups whose member list changed.
    QCoro::Task<qint64> renameProxies(qint64 profileId, const QString &name, const QString &previous);
    void renameProxiesWithBatch(Batch &batch, qint64 profileId, const QString &name, const QString &previous) const;
    // Groups with fresh ascending keys in list order, each keeping its own profile id.
    void putAllWithBatch(Batch &batch, const QList<ProxyGroup> &groups) const;
    // Replaces the profile's groups: deletes them first, then writes the list with fresh keys.
    void setAllWithBatch(qint64 profileId, Batch &batch, const QList<ProxyGroup> &groups) const;

private:
    Database &_database;
};

class IconRecordsDao {
public:
    static constexpr int maxRecords = 1000;

    IconRecordsDao(Database &database, Clock &clock) : _database(database), _clock(clock) {}

    // The addresses containing the keyword, most recently used first.
    QCoro::Task<QList<IconRecord>> query(const QString &keyword);
    // Records the address as used now, keeping the history at maxRecords rows.
    QCoro::Task<void> put(const QString &url);
    void putWithBatch(Batch &batch, const QString &url) const;
    // put, unless the address is already recorded (its time then stays).
    QCoro::Task<void> putIfAbsent(const QString &url);

private:
    Database &_database;
    Clock &_clock;
};
