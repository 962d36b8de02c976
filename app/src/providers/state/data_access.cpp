/*
 * Gathers the changes made to the stored profiles, scripts, groups and rules. Each method wraps
 * its database work in a closure and passes it to write() with the operation's name, so there is a
 * single point through which these changes run. Changes that need several statements collect them
 * in one Batch first. Callers get the object from dataAccessProvider, which yields the one set by
 * setDataAccess() or else a shared default.
 */
#include "providers/state/data_access.h"

#include "database/sql_converters.h"

namespace {

DataAccess *installedAccess = nullptr;

// Turns a task with a result into one without, to fit the return type write() expects. The task is
// a by-value parameter, so it lives in this coroutine until it finishes, and an exception from it
// still reaches whoever awaits.
template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

QCoro::Task<void> voidBatch(Database &database, Batch batch) {
    return database.runBatchVoid(std::move(batch));
}

} // namespace

// Ignores the name and starts the work at once, returning its task. The callable itself is
// destroyed when this function returns, even if the task is still pending, so a closure passed
// here shouldn't itself be a coroutine that reads its captures after suspending.
QCoro::Task<void> DataAccess::write(const QString &, std::function<QCoro::Task<void>()> work) {
    return work();
}

QCoro::Task<void> DataAccess::putProfile(const Profile &profile) {
    // The profile is captured by value, so the closure doesn't rely on the caller's reference; the
    // other methods capture their arguments the same way.
    return write(QStringLiteral("putProfile"), [this, profile] {
        return discard(TableInfoExt::put(_database, ProfilesCompanionExt::toCompanion(profile)));
    });
}

QCoro::Task<void> DataAccess::putProfiles(const QList<ProfilesCompanion> &companions) {
    return write(QStringLiteral("putProfiles"),
                 [this, companions] { return _database.profilesDao().putAll(companions); });
}

QCoro::Task<void> DataAccess::setAllProfiles(const QList<Profile> &profiles) {
    return write(QStringLiteral("setAllProfiles"), [this, profiles] { return _database.profilesDao().setAll(profiles); });
}

QCoro::Task<void> DataAccess::removeProfile(qint64 profileId) {
    return write(QStringLiteral("removeProfile"), [this, profileId] {
        return _database.profilesDao().remove(profileId);
    });
}

QCoro::Task<void> DataAccess::putScript(const Script &script) {
    return write(QStringLiteral("putScript"), [this, script] {
        return discard(TableInfoExt::put(_database, ScriptsCompanionExt::toCompanion(script)));
    });
}

QCoro::Task<void> DataAccess::removeScripts(const QList<qint64> &scriptIds) {
    return write(QStringLiteral("removeScripts"), [this, scriptIds] {
        return discard(
            TableInfoExt::remove<ScriptsTable>(_database, SqlFilter::inIntegers(QStringLiteral("id"), scriptIds)));
    });
}

// Saves a group and, when previousName is given, first carries the new name over to the custom
// rules and groups of the profile that refer to the old one. Without previousName no references
// are touched, and without icon no icon record is written.
QCoro::Task<void> DataAccess::putProxyGroup(qint64 profileId, const ProxyGroup &group,
                                            const std::optional<QString> &previousName,
                                            const std::optional<QString> &icon) {
    return write(QStringLiteral("putProxyGroup"), [this, profileId, group, previousName, icon] {
        Batch batch;
        if (previousName) {
            // The new name comes before the old one: renaming A to B passes B, then A. Both are
            // strings, so swapping them would still compile.
            _database.rulesDao().renameCustomRuleTargetWithBatch(batch, profileId, group.name, *previousName);
            _database.proxyGroupsDao().renameProxiesWithBatch(batch, profileId, group.name, *previousName);
        }
        if (icon)
            _database.iconRecordsDao().putWithBatch(batch, *icon);
        batch.upsert(ProxyGroupsCompanionExt::toCompanion(group, profileId));
        return voidBatch(_database, std::move(batch));
    });
}

QCoro::Task<void> DataAccess::orderProxyGroup(qint64 profileId, const ProxyGroup &group, const QString &order) {
    return write(QStringLiteral("orderProxyGroup"), [this, profileId, group, order] {
        return discard(_database.proxyGroupsDao().order(profileId, order, group));
    });
}

QCoro::Task<void> DataAccess::removeProxyGroup(qint64 profileId, qint64 groupId) {
    return write(QStringLiteral("removeProxyGroup"), [this, profileId, groupId] {
        // Filtering on the profile as well as the id means a group id belonging to another profile
        // removes nothing.
        return discard(TableInfoExt::remove<ProxyGroupsTable>(
            _database, SqlFilter{QStringLiteral("\"profile_id\" = ? AND \"id\" = ?"), {profileId, groupId}}));
    });
}

QCoro::Task<void> DataAccess::putProfileRule(qint64 profileId, RuleScene scene, const Rule &rule) {
    return write(QStringLiteral("putProfileRule"), [this, profileId, scene, rule] {
        return discard(_database.rulesDao()._put(rule, profileId, scene));
    });
}

QCoro::Task<void> DataAccess::orderProfileRule(qint64 profileId, RuleScene scene, const QString &order, qint64 ruleId) {
    return write(QStringLiteral("orderProfileRule"), [this, profileId, scene, order, ruleId] {
        // The argument order differs from this method's own. The profile id and the rule id are
        // both qint64, so mixing them up would go unnoticed by the compiler.
        return discard(_database.rulesDao()._order(order, profileId, ruleId, scene));
    });
}

// Unlinks the rules from one profile and scene, then deletes the rules that no link refers to any
// more. If rule 5 is linked from profiles 1 and 2, removing it from profile 1 deletes that link
// but keeps the rule; removing the last link deletes the rule too.
QCoro::Task<void> DataAccess::removeProfileRules(qint64 profileId, RuleScene scene, const QList<qint64> &ruleIds) {
    return write(QStringLiteral("removeProfileRules"), [this, profileId, scene, ruleIds] {
        const SqlFilter ids = SqlFilter::inIntegers(QStringLiteral("rule_id"), ruleIds);
        Batch batch;
        // The binds must follow the order of the placeholders: the profile id, the scene, then
        // those of the id filter, whose SQL comes last.
        batch.add(TableInfoExt::removeStatement<ProfileRuleLinks>(
            {QStringLiteral("\"profile_id\" = ? AND \"scene\" = ? AND ") + ids.sql,
             QList<SqlValue>{profileId, sql_convert::fromEnum(scene)} + ids.binds}));
        const SqlFilter rules = SqlFilter::inIntegers(QStringLiteral("id"), ruleIds);
        // Must come after the link removal. Run first, it would still see the links about to go
        // and would leave their rules behind.
        batch.add(TableInfoExt::removeStatement<Rules>(
            {rules.sql + QStringLiteral(" AND \"id\" NOT IN (SELECT \"rule_id\" FROM \"profile_rule_mapping\")"),
             rules.binds}));
        return voidBatch(_database, std::move(batch));
    });
}

QCoro::Task<void> DataAccess::putDisabledLink(qint64 profileId, qint64 ruleId) {
    return write(QStringLiteral("putDisabledLink"), [this, profileId, ruleId] {
        return discard(_database.rulesDao().putDisabledLink(profileId, ruleId));
    });
}

QCoro::Task<void> DataAccess::removeDisabledLink(qint64 profileId, qint64 ruleId) {
    return write(QStringLiteral("removeDisabledLink"), [this, profileId, ruleId] {
        return discard(_database.rulesDao().delDisabledLink(profileId, ruleId));
    });
}

QCoro::Task<void> DataAccess::setProfileCustomData(qint64 profileId, const QList<ProxyGroup> &proxyGroups,
                                                   const QList<Rule> &rules) {
    return write(QStringLiteral("setProfileCustomData"), [this, profileId, proxyGroups, rules] {
        return _database.setProfileCustomData(profileId, proxyGroups, rules);
    });
}

// The pointer is stored without taking ownership. Call this before dataAccessProvider is first
// read, since the keep-alive cell doesn't watch for a later change.
void setDataAccess(DataAccess *access) {
    installedAccess = access;
}

const Cell<DataAccess *> dataAccessProvider =
    derivedCell<DataAccess *>("dataAccessProvider", Lifetime::keepAlive, [](Ref &) {
        if (installedAccess)
            return installedAccess;
        // Created on the first read that finds nothing installed, so database() isn't called here
        // when an access has been set. It is shared by all containers and never deleted, which
        // keeps the pointer valid during shutdown.
        static DataAccess *const processWide = new DataAccess(database());
        return processWide;
    });
