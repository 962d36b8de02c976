#pragma once

#include "common/indexing.h"
#include "common/list_ext.h"
#include "models/dravo_config.h"
#include "models/profile.h"
#include "providers/state/data_access.h"
#include "providers/state/optimistic.h"

// Lists that live in the local database: the profiles, the override scripts and each profile's
// custom proxy groups. Each cell follows a watched query and is the write path of its list.

// Keep-alive cell: the profile writes in flight; readings of the profiles taken before one of them
// ran do not reach profilesStreamProvider.
extern const Cell<std::shared_ptr<WriteFence>> profilesWriteFenceProvider;

// Auto-dispose stream cell: the profiles as stored, by position.
extern const Cell<AsyncValue<QList<Profile>>> profilesStreamProvider;

// The profiles, held directly. Writes show at once and then go to the database.
class Profiles : public Notifier<QList<Profile>>, private OptimisticWrites {
public:
    QList<Profile> build() override;

    // Inserts or replaces one profile; its label is made unique. A new profile goes first.
    void put(const Profile &profile);
    // put, but the caller waits and gets the failure; nothing is reported.
    QCoro::Task<void> putAndWait(const Profile &profile);
    // Replaces one profile by update(profile); an unknown id changes and writes nothing.
    void updateProfile(qint64 profileId, const std::function<Profile(const Profile &)> &update);
    // The list in this order; only the profiles whose stored position changed are written.
    void reorder(const QList<Profile> &profiles);
    // The list as given; the table is rewritten with positions 0, 1, ... and other rows deleted.
    void setAndReorder(const QList<Profile> &profiles);
    // Removes one profile; the caller waits and gets the failure.
    QCoro::Task<void> del(qint64 profileId);

private:
    DataAccess &access() const;
    void _optimistic(QList<Profile> next, PersistFunction persist);
    QCoro::Task<void> _optimisticAsync(QList<Profile> next, PersistFunction persist);
    QList<Profile> putList(const Profile &profile, Profile &stored) const;
};

extern const Cell<QList<Profile>, Profiles> profilesProvider;

// Override scripts (rows only; the script files are the caller's).
class Scripts : public OptimisticMixin<QList<Script>> {
public:
    AsyncBuild<QList<Script>> build() override;

    // Replaces the script of that id in place, or appends it.
    void put(const Script &script);
    // Whether a loaded script has exactly this label.
    bool isExits(const QString &label) const;
    void delAll(const QList<qint64> &scriptIds);

private:
    QCoro::Task<void> putAfterLoad(Script script);
    QCoro::Task<void> delAllAfterLoad(QSet<qint64> ids);
};

extern const Cell<AsyncValue<QList<Script>>, Scripts> scriptsProvider;

// One script of the loaded list, or absent.
extern const Family<AsyncValue<std::optional<Script>>, void, qint64> scriptProvider;

// The custom proxy groups of one profile, by ordering key.
class ProxyGroups : public OptimisticMixin<QList<ProxyGroup>> {
public:
    explicit ProxyGroups(qint64 profileId) : _profileId(profileId) {}
    AsyncBuild<QList<ProxyGroup>> build() override;

    // false when the name is taken by another group of the profile (a new group, or a rename onto
    // another group's name); nothing changes then. Otherwise true once the cell shows the group: a
    // new group goes last, after the last key. Waits for the first load when the list has none yet.
    QCoro::Task<bool> put(ProxyGroup group);
    // Moves one group; its new key is made between its new neighbours and shown at once. Fails
    // before any change on an index outside the list or when no key fits.
    void order(qsizetype oldIndex, qsizetype newIndex);
    // Removes the group with that id.
    void del(qint64 groupId);

    qint64 profileId() const { return _profileId; }

private:
    QCoro::Task<void> delAfterLoad(qint64 groupId);

    qint64 _profileId;
};

extern const Family<AsyncValue<QList<ProxyGroup>>, ProxyGroups, qint64> proxyGroupsProvider;

// The number of a profile's custom proxy groups.
extern const Family<AsyncValue<int>, void, qint64> proxyGroupsCountProvider;

namespace ordering_detail {
// The move of a user-ordered list: the element at oldIndex goes to newIndex (counted after its
// removal) and gets a key between its new neighbours' keys, written into the returned list too.
// Fails with an InvalidArgumentError on an index outside the list, or with the key generator's error.
template <typename T>
std::pair<QList<T>, QString> move(const QList<T> &list, qsizetype oldIndex, qsizetype newIndex) {
    if (oldIndex < 0 || oldIndex >= list.size())
        throw InvalidArgumentError(QStringLiteral("oldIndex"), QString::number(oldIndex),
                                   QStringLiteral("Index out of range"));
    if (newIndex < 0 || newIndex >= list.size())
        throw InvalidArgumentError(QStringLiteral("newIndex"), QString::number(newIndex),
                                   QStringLiteral("Index out of range"));
    QList<T> next = ListExt::copyAndReorder(list, oldIndex, newIndex);
    auto keyAt = [&next](qsizetype i) -> std::optional<QString> {
        if (i < 0 || i >= next.size() || !next.at(i).order || next.at(i).order->isEmpty())
            return std::nullopt;
        return next.at(i).order;
    };
    const QString key = indexing().generateKeyBetween(keyAt(newIndex - 1), keyAt(newIndex + 1));
    next[newIndex].order = key;
    return {std::move(next), key};
}
} // namespace ordering_detail
