#pragma once

// Brings whatever an older version stored to the current layout (data format version 1: settings
// under "config" in the preference store, everything else in the database) and answers the
// settings tree the application starts with. Format version 0 kept profiles, scripts and rules
// inside the settings object under text ids, and the core settings patch under "dravo_config".

#include "common/errors.h"
#include "common/state_error.h"
#include "common/json.h"
#include "models/config.h"
#include "models/view_state.h"

#include <QHash>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class Database;
class Preferences;

// Where the migration reads and writes: the preference store and the database.
class MigrationStore {
public:
    virtual ~MigrationStore() = default;
    virtual std::optional<Json> getConfigMap() = 0;
    // The stored format version, 0 when absent; fails with a StateError when it is not a whole number.
    virtual qint64 getVersion() = 0;
    virtual std::optional<Json> getDravoConfigMap() = 0;
    virtual bool saveConfig(const Config &config) = 0;
    virtual void setVersion(int version) = 0;
    virtual void clearDravoConfig() = 0;
    virtual bool isAvailable() = 0;
    virtual QCoro::Task<void> restore(const MigrationData &data) = 0;
};

// The store adapter over `Preferences` and `Database`; it keeps no state of its own.
class AppMigrationStore final : public MigrationStore {
public:
    AppMigrationStore(Preferences &preferences, Database &database) : _preferences(preferences), _database(database) {}
    std::optional<Json> getConfigMap() override;
    qint64 getVersion() override;
    std::optional<Json> getDravoConfigMap() override;
    bool saveConfig(const Config &config) override;
    void setVersion(int version) override;
    void clearDravoConfig() override;
    bool isAvailable() override;
    QCoro::Task<void> restore(const MigrationData &data) override;

private:
    Preferences &_preferences;
    Database &_database;
};

// Old text id -> new numeric id, shared by scripts, rules and profiles.
using LegacyIdMap = QHash<QString, qint64>;

// Converts a version-0 settings object in place (its old keys stay; the settings reader ignores
// them) and answers the records found in it. Script files are written and profile files copied
// under `newBase`. `ids` holds the ids of an earlier, unfinished conversion and gains the new ones;
// `now` stamps the scripts. Warnings go to `warnings` when given (a background thread logs
// nothing itself), else to the log.
MigrationData migrateLegacyConfig(Json &config, const QString &oldBase, const QString &newBase,
                                  LegacyIdMap *ids = nullptr, const QDateTime &now = QDateTime::currentDateTime(),
                                  QStringList *warnings = nullptr);

class Migration {
public:
    static constexpr int currentVersion = 1;
    // The file in the home directory that keeps the id map of a conversion until its version mark
    // is written, so an interrupted conversion that runs again reuses the same ids.
    static constexpr QStringView idMapFileName = u"migration_ids.json";

    Migration(MigrationStore &store, QString homeDirPath);

    // Answers the settings tree to start with, or fails with a StateError.
    QCoro::Task<Config> run();
    // Converts a version-0 settings object in a background thread.
    QCoro::Task<MigrationData> oldToNowTask(const Json &config);

private:
    QString idMapPath() const;
    LegacyIdMap loadIdMap() const;
    void saveIdMap(const LegacyIdMap &ids) const;

    MigrationStore &_store;
    QString _home;
};

// The process-wide migration over `preferences()` and `database()`.
Migration &migration();
