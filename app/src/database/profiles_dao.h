#pragma once

// Data access of the "profiles" and "scripts" tables: the stored rows, their conversions to and
// from the application records, ordered queries and batch writes.

#include "database/tables.h"
#include "models/profile.h"

class Database;

// A "profiles" row with its values converted.
struct RawProfile {
    qint64 id = 0;
    QString label;
    std::optional<QString> currentGroupName;
    QString url;
    std::optional<QDateTime> lastUpdateDate;
    OverwriteType overwriteType = OverwriteType::standard;
    std::optional<qint64> scriptId;
    std::optional<QString> matchTarget;
    qint64 autoUpdateDurationMillis = 0;
    std::optional<SubscriptionInfo> subscriptionInfo;
    bool autoUpdate = true;
    OrderedMap<QString, QString> selectedMap;
    OrderedSet<QString> unfoldSet;
    std::optional<qint64> order;

    // Reads the table's columns in declaration order, starting at `first`.
    static RawProfile fromRow(const SqlRow &row, int first = 0);

    OSTREL_RECORD(RawProfile, OSTREL_FIELD(id), OSTREL_FIELD(label), OSTREL_FIELD(currentGroupName), OSTREL_FIELD(url),
                  OSTREL_FIELD(lastUpdateDate), OSTREL_FIELD(overwriteType), OSTREL_FIELD(scriptId),
                  OSTREL_FIELD(matchTarget), OSTREL_FIELD(autoUpdateDurationMillis), OSTREL_FIELD(subscriptionInfo),
                  OSTREL_FIELD(autoUpdate), OSTREL_FIELD(selectedMap), OSTREL_FIELD(unfoldSet), OSTREL_FIELD(order))
};
OSTREL_RECORD_EXTERN(RawProfile);

// A "scripts" row.
struct RawScript {
    qint64 id = 0;
    QString label;
    QDateTime lastUpdateTime;

    static RawScript fromRow(const SqlRow &row, int first = 0);

    OSTREL_RECORD(RawScript, OSTREL_FIELD(id), OSTREL_FIELD(label), OSTREL_FIELD(lastUpdateTime))
};
OSTREL_RECORD_EXTERN(RawScript);

namespace ProfilesCompanionExt {
// Every column present; `order` is the given list position, else the profile's own order.
ProfilesCompanion toCompanion(const Profile &profile, std::optional<qint64> order = std::nullopt);
} // namespace ProfilesCompanionExt

namespace RawProfilExt {
Profile toProfile(const RawProfile &row);
} // namespace RawProfilExt

namespace ScriptsCompanionExt {
ScriptsCompanion toCompanion(const Script &script);
} // namespace ScriptsCompanionExt

namespace RawScriptExt {
Script toScript(const RawScript &row);
} // namespace RawScriptExt

class ProfilesDao {
public:
    explicit ProfilesDao(Database &database) : _database(database) {}

    // Every profile, by "order" (NULL last), then by id.
    Query<QList<Profile>> query() const;
    // The profile with that id, or absent.
    Query<std::optional<Profile>> queryById(qint64 id) const;
    // Upserts every value set in one batch, in the given order.
    QCoro::Task<void> putAll(const QList<ProfilesCompanion> &companions);
    void putAllWithBatch(Batch &batch, const QList<ProfilesCompanion> &companions) const;
    // Makes the stored list equal to the given one: position i stored as order i; profiles not in
    // the list are deleted as removeWithBatch deletes them.
    QCoro::Task<void> setAll(const QList<Profile> &profiles);
    void setAllWithBatch(Batch &batch, const QList<Profile> &profiles) const;
    // Deletes the profile with that id as removeWithBatch does.
    QCoro::Task<void> remove(qint64 id);
    // Deletes the matching profiles with everything that is theirs alone: their proxy groups and
    // rule links go with them (cascade), then the rules those links held that no other link holds.
    void removeWithBatch(Batch &batch, const SqlFilter &filter) const;

private:
    Database &_database;
};

class ScriptsDao {
public:
    explicit ScriptsDao(Database &database) : _database(database) {}

    // Every script, in the table's own order (ascending id).
    Query<QList<Script>> query() const;
    // The script with that id, or absent.
    Query<std::optional<Script>> get(qint64 id) const;
    void putAllWithBatch(Batch &batch, const QList<Script> &scripts) const;

private:
    Database &_database;
};
