#pragma once

// The application's local database "database.sqlite": one instance per process, opened on the
// first statement in its own worker thread, with the data-access objects of every table and the
// two whole-database batches.

#include "common/clock.h"
#include "database/database_recovery.h"
#include "database/profiles_dao.h"
#include "database/proxy_groups_dao.h"
#include "database/rules_dao.h"
#include "database/tables.h"

#include <memory>
#include <mutex>

class Database : public SqlDatabase {
public:
    static constexpr int schemaVersion = DatabaseSchema::schemaVersion;

    // Nothing is opened here: the path is resolved and the file opened, created or upgraded by the
    // first statement. The clock stamps the icon history. A damaged file is recovered before it is
    // opened, and the profile files beside it ("profiles" in its folder) are attached again.
    explicit Database(SqlWorker::PathResolver path, Clock &clock = appClock());

    // What the first opening found of a damaged file and did, once; none when it was sound.
    std::optional<DatabaseRecoveryReport> takeRecoveryReport();
    // Once per process, after stored data were converted: when the file was there and sound at
    // opening, removes the profile files that failed writes left beside it (see
    // DatabaseRecovery::clearLeftoverProfileFiles); answers how many.
    QCoro::Task<int> clearLeftoverProfileFiles();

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
    void prepare(const QString &path);
    void open(SqlConnection &connection);

    Clock &_clock;
    std::mutex _recoveryMutex; // written on the worker, read on the event loop
    std::optional<DatabaseRecoveryReport> _recovery;
    bool _reattachPending = false;
    bool _foundSound = false; // the file was there and sound at opening, its leftovers not cleared yet
    std::unique_ptr<ProfilesDao> _profilesDao;
    std::unique_ptr<ScriptsDao> _scriptsDao;
    std::unique_ptr<RulesDao> _rulesDao;
    std::unique_ptr<ProxyGroupsDao> _proxyGroupsDao;
    std::unique_ptr<IconRecordsDao> _iconRecordsDao;
};

// The process-wide database at the home directory's "database.sqlite", created on first access.
Database &database();
