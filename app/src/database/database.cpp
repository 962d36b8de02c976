#include "database/database.h"

#include "common/app_path.h"

Database::Database(SqlWorker::PathResolver path, Clock &clock)
    : SqlDatabase(std::move(path), &DatabaseSchema::open), _clock(clock) {}

ProfilesDao &Database::profilesDao() {
    if (!_profilesDao)
        _profilesDao = std::make_unique<ProfilesDao>(*this);
    return *_profilesDao;
}

ScriptsDao &Database::scriptsDao() {
    if (!_scriptsDao)
        _scriptsDao = std::make_unique<ScriptsDao>(*this);
    return *_scriptsDao;
}

RulesDao &Database::rulesDao() {
    if (!_rulesDao)
        _rulesDao = std::make_unique<RulesDao>(*this);
    return *_rulesDao;
}

ProxyGroupsDao &Database::proxyGroupsDao() {
    if (!_proxyGroupsDao)
        _proxyGroupsDao = std::make_unique<ProxyGroupsDao>(*this);
    return *_proxyGroupsDao;
}

IconRecordsDao &Database::iconRecordsDao() {
    if (!_iconRecordsDao)
        _iconRecordsDao = std::make_unique<IconRecordsDao>(*this, _clock);
    return *_iconRecordsDao;
}

QCoro::Task<void> Database::restore(QList<Profile> profiles, QList<Script> scripts, QList<Rule> rules,
                                    QList<ProfileRuleLink> links, QList<ProxyGroup> proxyGroups) {
    if (profiles.isEmpty() && scripts.isEmpty() && rules.isEmpty() && links.isEmpty() && proxyGroups.isEmpty())
        co_return;
    Batch batch;
    QList<ProfilesCompanion> companions;
    companions.reserve(profiles.size());
    for (const Profile &profile : std::as_const(profiles))
        companions.append(ProfilesCompanionExt::toCompanion(profile));
    profilesDao().putAllWithBatch(batch, companions);
    scriptsDao().putAllWithBatch(batch, scripts);
    rulesDao().mergeWithBatch(batch, rules, links);
    proxyGroupsDao().putAllWithBatch(batch, proxyGroups);
    co_await runBatch(std::move(batch));
}

QCoro::Task<void> Database::setProfileCustomData(qint64 profileId, QList<ProxyGroup> proxyGroups, QList<Rule> rules) {
    Batch batch;
    proxyGroupsDao().setAllWithBatch(profileId, batch, proxyGroups);
    rulesDao()._setWithBatch(batch, profileId, rules);
    co_await runBatch(std::move(batch));
}

Database &database() {
    static Database *instance = new Database([] { return appPath().databasePath(); });
    return *instance;
}
