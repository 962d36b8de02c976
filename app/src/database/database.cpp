/*
 * Ties the database file's recovery, its opening and its data-access objects together. Before
 * opening, the file is checked and rebuilt if damaged; once the schema stands, profile files
 * without a row are attached again. What these steps find is kept in a few fields under one mutex,
 * from which the report and the leftover cleanup are each served once. Larger writes are collected
 * from several data-access objects into one batch.
 */
#include "database/database.h"

#include "common/app_path.h"

#include <QDir>
#include <QFileInfo>

namespace {
// For "/data/database.sqlite" this gives "/data/profiles".
QString profilesDirOf(const QString &databasePath) {
    return QFileInfo(databasePath).dir().filePath(QStringLiteral("profiles"));
}
} // namespace

// The callbacks capture this while the members below do not exist yet. That works because they run
// with the first statement, not during construction.
Database::Database(SqlWorker::PathResolver path, Clock &clock)
    : SqlDatabase(
          std::move(path), [this](SqlConnection &connection) { open(connection); },
          [this](const QString &file) { prepare(file); }),
      _clock(clock) {}

void Database::prepare(const QString &path) {
    // An empty path or a name such as ":memory:" has no file to check or recover.
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')))
        return;
    // Read before the recovery call, whose empty answer means either a missing file or a sound
    // one. The lock is taken only after that call, so a reader of the report does not wait for the
    // integrity check.
    const bool existed = QFileInfo::exists(path);
    std::optional<DatabaseRecoveryReport> report = DatabaseRecovery::recoverIfDamaged(path, profilesDirOf(path));
    std::lock_guard lock(_recoveryMutex);
    if (!report) {
        // Only beside a database that was there: the files of a missing one are not judged.
        _foundSound = existed;
        return;
    }
    _recovery = std::move(report);
    _reattachPending = true;
}

void Database::open(SqlConnection &connection) {
    // The schema comes first: reattaching reads and writes the profiles table, which a recovered
    // file may lack.
    DatabaseSchema::open(connection);
    std::lock_guard lock(_recoveryMutex);
    if (!_reattachPending)
        return;
    const int added = DatabaseRecovery::reattachProfileFiles(connection, profilesDirOf(connection.path()));
    // Cleared only after success, so an exception leaves the work for the next opening. The report
    // may already have been taken by then, in which case the count is dropped.
    _reattachPending = false;
    if (_recovery)
        _recovery->reattached = added;
}

QCoro::Task<int> Database::clearLeftoverProfileFiles() {
    return run<int>([this](SqlConnection &connection) {
        std::lock_guard lock(_recoveryMutex);
        // The flag is used up before the removal, so a second call answers 0 even if the first one
        // threw. After a recovery nothing is removed here.
        if (!std::exchange(_foundSound, false))
            return 0;
        return DatabaseRecovery::clearLeftoverProfileFiles(connection, profilesDirOf(connection.path()));
    });
}

std::optional<DatabaseRecoveryReport> Database::takeRecoveryReport() {
    std::lock_guard lock(_recoveryMutex);
    return std::exchange(_recovery, std::nullopt);
}

ProfilesDao &Database::profilesDao() {
    // Created on first use without a lock, so this getter and those below belong on one thread.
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

namespace {
// restore is not a coroutine itself, so it needs a finished task to return.
QCoro::Task<void> nothingToDo() { co_return; }
} // namespace

QCoro::Task<void> Database::restore(const QList<Profile> &profiles, const QList<Script> &scripts,
                                    const QList<Rule> &rules, const QList<ProfileRuleLink> &links,
                                    const QList<ProxyGroup> &proxyGroups) {
    if (profiles.isEmpty() && scripts.isEmpty() && rules.isEmpty() && links.isEmpty() && proxyGroups.isEmpty())
        return nothingToDo();
    Batch batch;
    QList<ProfilesCompanion> companions;
    companions.reserve(profiles.size());
    for (const Profile &profile : std::as_const(profiles))
        companions.append(ProfilesCompanionExt::toCompanion(profile));
    profilesDao().putAllWithBatch(batch, companions);
    scriptsDao().putAllWithBatch(batch, scripts);
    rulesDao().mergeWithBatch(batch, rules, links);
    proxyGroupsDao().putAllWithBatch(batch, proxyGroups);
    return runBatchVoid(std::move(batch));
}

QCoro::Task<void> Database::setProfileCustomData(qint64 profileId, const QList<ProxyGroup> &proxyGroups,
                                                 const QList<Rule> &rules) {
    // Empty lists are passed on too, unlike in restore, since replacing with nothing is still a
    // change.
    Batch batch;
    proxyGroupsDao().setAllWithBatch(profileId, batch, proxyGroups);
    rulesDao()._setWithBatch(batch, profileId, rules);
    return runBatchVoid(std::move(batch));
}

Database &database() {
    // Never deleted, so no destructor runs at exit. The language makes the first initialisation
    // happen once even with several threads.
    static Database *instance = new Database([] { return appPath().databasePath(); });
    return *instance;
}
