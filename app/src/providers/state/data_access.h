#pragma once

#include "database/database.h"
#include "enum/enum.h"
#include "models/dravo_config.h"
#include "models/profile.h"
#include "models/rule.h"
#include "providers/cells.h"

#include <functional>

// The database writes and one-time reads the state cells make. Every write passes through write(),
// so a wrapper can fail or hold a chosen write; the watched queries come from database() itself.
class DataAccess {
public:
    explicit DataAccess(Database &database) : _database(database) {}
    virtual ~DataAccess() = default;

    Database &database() const { return _database; }

    // Profiles.
    QCoro::Task<void> putProfile(const Profile &profile);
    QCoro::Task<void> putProfiles(const QList<ProfilesCompanion> &companions);
    QCoro::Task<void> setAllProfiles(const QList<Profile> &profiles);
    QCoro::Task<void> removeProfile(qint64 profileId);

    // Scripts: the row only, never the script file.
    QCoro::Task<void> putScript(const Script &script);
    QCoro::Task<void> removeScripts(const QList<qint64> &scriptIds);

    // Custom proxy groups. putProxyGroup runs as one transaction: on a rename (previousName set) the
    // profile's custom rule targets and member lists follow, the icon (when set) is recorded, then
    // the group's row is written under its own profile id, else under this one.
    QCoro::Task<void> putProxyGroup(qint64 profileId, const ProxyGroup &group,
                                    const std::optional<QString> &previousName, const std::optional<QString> &icon);
    QCoro::Task<void> orderProxyGroup(qint64 profileId, const ProxyGroup &group, const QString &order);
    QCoro::Task<void> removeProxyGroup(qint64 profileId, qint64 groupId);
    // Replaces the profile's custom proxy groups and custom rules in one transaction: both lists
    // are written, or neither.
    QCoro::Task<void> setProfileCustomData(qint64 profileId, const QList<ProxyGroup> &proxyGroups,
                                           const QList<Rule> &rules);

    // Rule lists of one profile.
    QCoro::Task<void> putProfileRule(qint64 profileId, RuleScene scene, const Rule &rule);
    QCoro::Task<void> orderProfileRule(qint64 profileId, RuleScene scene, const QString &order, qint64 ruleId);
    // Drops the profile's links of that scene to the rules, then the rule rows no link uses any
    // more: a rule that another list also holds stays there.
    QCoro::Task<void> removeProfileRules(qint64 profileId, RuleScene scene, const QList<qint64> &ruleIds);
    QCoro::Task<void> putDisabledLink(qint64 profileId, qint64 ruleId);
    QCoro::Task<void> removeDisabledLink(qint64 profileId, qint64 ruleId);

protected:
    // Every write passes here under its name ("putProfile", "putProxyGroup", ...).
    virtual QCoro::Task<void> write(const QString &name, std::function<QCoro::Task<void>()> work);

private:
    Database &_database;
};

// Installs the process-wide data access that dataAccessProvider yields; without one, the cells use
// the process-wide database.
void setDataAccess(DataAccess *access);

// Keep-alive cell: the data access of the cells in this container. Tests seed it with their own.
extern const Cell<DataAccess *> dataAccessProvider;
