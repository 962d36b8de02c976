#pragma once

// The application's local database "database.sqlite": one instance per process, opened on the
// first statement in its own worker thread, with the data-access objects of every table and the
// two whole-database batches.

#include "common/clock.h"
#include "database/profiles_dao.h"
#include "database/proxy_groups_dao.h"
#include "database/rules_dao.h"
#include "database/tables.h"

#include <memory>

class Database : public SqlDatabase {
public:
    static constexpr int schemaVersion = DatabaseSchema::schemaVersion;

    // Nothing is opened here: the path is resolved and the file opened, created or upgraded by the
    // first statement. The clock stamps the icon history.
    explicit Database(SqlWorker::PathResolver path, Clock &clock = appClock());

    ProfilesDao &profilesDao();
    ScriptsDao &scriptsDao();
    RulesDao &rulesDao();
    ProxyGroupsDao &proxyGroupsDao();
    IconRecordsDao &iconRecordsDao();

    // Writes converted data in one batch: profiles (each keeps its order), scripts, rules, links
    // (with fresh keys) and proxy groups. Nothing happens when all lists are empty.
    QCoro::Task<void> restore(const QList<Profile> &profiles, const QList<Script> &scripts, const QList<Rule> &rules,
                              const QList<ProfileRuleLink> &links, const QList<ProxyGroup> &proxyGroups);
    // Replaces a profile's custom proxy groups and custom rules in one batch.
    QCoro::Task<void> setProfileCustomData(qint64 profileId, const QList<ProxyGroup> &proxyGroups,
                                           const QList<Rule> &rules);

private:
    Clock &_clock;
    std::unique_ptr<ProfilesDao> _profilesDao;
    std::unique_ptr<ScriptsDao> _scriptsDao;
    std::unique_ptr<RulesDao> _rulesDao;
    std::unique_ptr<ProxyGroupsDao> _proxyGroupsDao;
    std::unique_ptr<IconRecordsDao> _iconRecordsDao;
};

// The process-wide database at the home directory's "database.sqlite", created on first access.
Database &database();
