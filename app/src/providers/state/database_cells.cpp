/*
 * Joins watched database queries to cells and sends edits the other way, so a changed list goes
 * into its cell first and the write follows through DataAccess. The profile list is plain and
 * empty until its stream has a value. The script and group lists are asynchronous, so their puts
 * and deletes wait for the first load and build the next list from the loaded one. Stream and
 * profile writes share one fence, which keeps older readings from undoing an edit. Edits either
 * run detached with their failure reported, or hand the caller a task that carries it.
 */
#include "providers/state/database_cells.h"

#include "common/common_print.h"
#include "providers/state/query_stream.h"

namespace {

// The pointer is dereferenced at once, so the cell must hold a non-null data access by the time a
// list is built or edited.
DataAccess &accessOf(const Ref &ref) {
    return *ref.read(dataAccessProvider);
}

// A task that ends without doing anything, for a persist function that must return a task but has
// no rows to write.
QCoro::Task<void> nothingToWrite() {
    co_return;
}

} // namespace

// ---- profiles ----

const Cell<std::shared_ptr<WriteFence>> profilesWriteFenceProvider = derivedCell<std::shared_ptr<WriteFence>>(
    "profilesWriteFenceProvider", Lifetime::keepAlive, [](Ref &) { return std::make_shared<WriteFence>(); });

const Cell<AsyncValue<QList<Profile>>> profilesStreamProvider =
    streamCell<QList<Profile>>("profilesStreamProvider", Lifetime::autoDispose, [](Ref &ref) {
        // This must be the same fence that _optimisticAsync passes along with each write. With two
        // separate fences, a reading taken before a write could put the old list back on screen.
        return watchQuery(accessOf(ref).database().profilesDao().query(), ref.read(profilesWriteFenceProvider));
    });

// Without a stream value the result is an empty list, so readers of this cell can't tell "not
// loaded yet" from "no profiles".
QList<Profile> Profiles::build() {
    const AsyncValue<QList<Profile>> &stored = ref().watch(profilesStreamProvider);
    const QList<Profile> *list = stored.valueOrNull();
    return list ? *list : QList<Profile>{};
}

DataAccess &Profiles::access() const {
    return accessOf(ref());
}

// For callers that don't wait: the task is handed to _reportFailureOf, so a failed write is still
// reported.
void Profiles::_optimistic(QList<Profile> next, PersistFunction persist) {
    _reportFailureOf(_optimisticAsync(std::move(next), std::move(persist)));
}

// Passes the list before the change together with the new one. The set count goes in as a
// function, so the helper can read it again later instead of getting one number fixed at the
// start.
QCoro::Task<void> Profiles::_optimisticAsync(QList<Profile> next, PersistFunction persist) {
    return _persistOptimistically<QList<Profile>>(
        value(), std::move(next), [this] { return setCount(); }, [this](QList<Profile> list) { setValue(std::move(list)); },
        liveToken(), std::move(persist), ref().read(profilesWriteFenceProvider));
}

// Returns the next list and, through stored, the exact profile placed in it. Callers must write
// stored and not their own argument, because optimizeLabel may have changed the label and the list
// and the row would then differ.
QList<Profile> Profiles::putList(const Profile &profile, Profile &stored) const {
    const QList<Profile> &current = value();
    stored = ProfilesExt::optimizeLabel(current, profile);
    return ListExt::copyAndPut(current, stored, [id = stored.id](const Profile &p) { return p.id == id; });
}

void Profiles::put(const Profile &profile) {
    Profile stored;
    QList<Profile> next = putList(profile, stored);
    DataAccess *data = &access();
    // The closure holds the data access and a copy of the profile, not this object, so running the
    // write doesn't depend on the notifier.
    _optimistic(std::move(next), [data, stored] { return data->putProfile(stored); });
}

QCoro::Task<void> Profiles::putAndWait(const Profile &profile) {
    Profile stored;
    QList<Profile> next = putList(profile, stored);
    DataAccess *data = &access();
    return _optimisticAsync(std::move(next), [data, stored] { return data->putProfile(stored); });
}

void Profiles::updateProfile(qint64 profileId, const std::function<Profile(const Profile &)> &update) {
    const QList<Profile> &current = value();
    const auto it = std::find_if(current.begin(), current.end(), [profileId](const Profile &p) { return p.id == profileId; });
    if (it == current.end())
        return;
    // The iterator belongs to current, so its position is carried to the copy as an index.
    const qsizetype index = it - current.begin();
    // update runs once, and its one result goes into both the list and the row.
    const Profile updated = update(*it);
    QList<Profile> next = current;
    next[index] = updated;
    DataAccess *data = &access();
    _optimistic(std::move(next), [data, updated] { return data->putProfile(updated); });
}

void Profiles::reorder(const QList<Profile> &profiles) {
    QList<ProfilesCompanion> changed;
    // A profile is written only when its stored order differs from its index; an unset order
    // differs from every index. With A, B, C stored as 0, 1, 2 and the new order B, A, C, the rows
    // written are B as 0 and A as 1, while C is left out.
    for (qsizetype i = 0; i < profiles.size(); ++i)
        if (profiles.at(i).order != std::optional<qint64>(i))
            changed.append(ProfilesCompanionExt::toCompanion(profiles.at(i), i));
    DataAccess *data = &access();
    // The new list is shown even when no row changed; the write is then an empty task.
    _optimistic(profiles, [data, changed] {
        return changed.isEmpty() ? nothingToWrite() : data->putProfiles(changed);
    });
}

void Profiles::setAndReorder(const QList<Profile> &profiles) {
    DataAccess *data = &access();
    _optimistic(profiles, [data, profiles] { return data->setAllProfiles(profiles); });
}

// The failure travels in the returned task and isn't reported here. An unknown id leaves the list
// as it was, yet removeProfile is still called.
QCoro::Task<void> Profiles::del(qint64 profileId) {
    QList<Profile> next = value();
    next.removeIf([profileId](const Profile &p) { return p.id == profileId; });
    DataAccess *data = &access();
    return _optimisticAsync(std::move(next), [data, profileId] { return data->removeProfile(profileId); });
}

const Cell<QList<Profile>, Profiles> profilesProvider = notifierCell<Profiles>("profilesProvider", Lifetime::keepAlive);

// ---- scripts ----

AsyncBuild<QList<Script>> Scripts::build() {
    return watchOwnWrites(accessOf(ref()).database().scriptsDao().query());
}

void Scripts::put(const Script &script) {
    _reportFailureOf(putAfterLoad(script));
}

// The script is taken by value because the coroutine may suspend, and a reference to the caller's
// argument could then outlive it.
QCoro::Task<void> Scripts::putAfterLoad(Script script) {
    if (!hasLoaded()) {
        QCoro::Task<void> loaded = whenLoaded();
        co_await std::move(loaded);
    }
    // Read after the wait, so the script is merged into the loaded list.
    QList<Script> next = value();
    const auto it = std::find_if(next.begin(), next.end(), [&script](const Script &s) { return s.id == script.id; });
    if (it != next.end())
        *it = script;
    else
        next.append(script);
    DataAccess *data = &accessOf(ref());
    QCoro::Task<void> write = optimisticAsync(std::move(next), [data, script] { return data->putScript(script); });
    co_await std::move(write);
}

bool Scripts::isExits(const QString &label) const {
    const QList<Script> list = value();
    return std::any_of(list.begin(), list.end(), [&label](const Script &s) { return s.label == label; });
}

// Passing the ids through a set drops duplicates: 3, 3, 5 becomes 3 and 5, in no fixed order.
void Scripts::delAll(const QList<qint64> &scriptIds) {
    _reportFailureOf(delAllAfterLoad(QSet<qint64>(scriptIds.begin(), scriptIds.end())));
}

QCoro::Task<void> Scripts::delAllAfterLoad(QSet<qint64> ids) {
    if (!hasLoaded()) {
        QCoro::Task<void> loaded = whenLoaded();
        co_await std::move(loaded);
    }
    QList<Script> next = value();
    next.removeIf([&ids](const Script &s) { return ids.contains(s.id); });
    DataAccess *data = &accessOf(ref());
    const QList<qint64> idList(ids.begin(), ids.end());
    QCoro::Task<void> write = optimisticAsync(std::move(next), [data, idList] { return data->removeScripts(idList); });
    co_await std::move(write);
}

const Cell<AsyncValue<QList<Script>>, Scripts> scriptsProvider =
    asyncNotifierCell<Scripts>("scriptsProvider", Lifetime::autoDispose);

namespace {

// Takes Ref by value so that it lives in the coroutine across the wait. The token is taken before
// the wait, so it stands for the build that started this task; if that build is no longer live
// afterwards, the result is absent.
QCoro::Task<std::optional<Script>> scriptAfterLoad(Ref ref, qint64 id) {
    const LiveToken token = ref.buildToken();
    QCoro::Task<QList<Script>> scripts = ref.future(scriptsProvider);
    const QList<Script> list = co_await std::move(scripts);
    if (!token.isLive())
        co_return std::nullopt;
    co_return ScriptsExt::get(list, id);
}

} // namespace

const Family<AsyncValue<std::optional<Script>>, void, qint64> scriptProvider =
    asyncFamily<std::optional<Script>, qint64>(
        "scriptProvider", Lifetime::autoDispose, [](Ref &ref, const qint64 &id) -> AsyncBuild<std::optional<Script>> {
            const AsyncValue<QList<Script>> &scripts = ref.watch(scriptsProvider);
            // A list at hand is answered without suspending. Only when there is neither a value
            // nor a failure does the build wait for the list.
            if (const QList<Script> *list = scripts.valueOrNull())
                return ScriptsExt::get(*list, id);
            if (scripts.isFailed())
                std::rethrow_exception(scripts.error());
            return scriptAfterLoad(ref, id);
        });

// ---- proxy groups ----

AsyncBuild<QList<ProxyGroup>> ProxyGroups::build() {
    return watchOwnWrites(accessOf(ref()).database().proxyGroupsDao().query(_profileId));
}

// The group is a copy because the coroutine may suspend, and because a new group gets its order
// key written into it below.
QCoro::Task<bool> ProxyGroups::put(ProxyGroup group) {
    if (!hasLoaded()) {
        QCoro::Task<void> loaded = whenLoaded();
        co_await std::move(loaded);
    }
    // A copy of the list, so the iterator found next stays valid until the edit is handed over.
    const QList<ProxyGroup> current = value();
    const auto it =
        std::find_if(current.begin(), current.end(), [&group](const ProxyGroup &g) { return g.id == group.id; });
    const bool isNew = it == current.end();
    // Names are how rules, member lists and deletes refer to a group: a new group or a rename may
    // not take a name another group holds. An edit that keeps its name always passes.
    const bool named = isNew || it->name != group.name;
    // With group 1 named "A" and group 2 named "B", saving group 1 as "B" is refused, while saving
    // group 2 as "B" again passes.
    const bool nameTaken = std::any_of(current.begin(), current.end(), [&group](const ProxyGroup &g) {
        return g.id != group.id && g.name == group.name;
    });
    if (named && nameTaken)
        co_return false;
    // Stays empty for a new group or an unchanged name, so putProxyGroup has no rename to carry
    // over.
    std::optional<QString> previousName;
    if (!isNew && it->name != group.name)
        previousName = it->name;
    std::optional<QString> icon;
    // An empty icon text counts as no icon, so none is passed on to be recorded.
    if (group.icon && !group.icon->isEmpty())
        icon = group.icon;
    QList<ProxyGroup> next = current;
    if (isNew) {
        std::optional<QString> lastKey;
        // Keeps the last usable key and skips groups without one: K1, none, K2 gives K2. If no
        // group has a key, both bounds are absent and the generator makes a first key.
        for (const ProxyGroup &g : current)
            if (g.order && !g.order->isEmpty())
                lastKey = g.order;
        group.order = indexing().generateKeyBetween(lastKey, std::nullopt);
        next.append(group);
    } else {
        // An existing group keeps its place in the list, and the order key in the caller's copy is
        // stored as given.
        next[it - current.begin()] = group;
    }
    DataAccess *data = &accessOf(ref());
    const qint64 profileId = _profileId;
    optimistic(std::move(next), [data, profileId, group, previousName, icon] {
        return data->putProxyGroup(profileId, group, previousName, icon);
    });
    // Reached without waiting for the database, so true says nothing about the write's outcome.
    co_return true;
}

void ProxyGroups::order(qsizetype oldIndex, qsizetype newIndex) {
    // From A, B, C, D, moving index 0 to 2 gives B, C, A, D, with A's new key between those of C
    // and D. An error thrown here leaves the cell untouched.
    auto [next, key] = ordering_detail::move(value(), oldIndex, newIndex);
    // Copied before next is moved away below; only this one group is written.
    const ProxyGroup moved = next.at(newIndex);
    DataAccess *data = &accessOf(ref());
    optimistic(std::move(next), [data, profileId = _profileId, moved, key = key] {
        return data->orderProxyGroup(profileId, moved, key);
    });
}

void ProxyGroups::del(qint64 groupId) {
    _reportFailureOf(delAfterLoad(groupId));
}

QCoro::Task<void> ProxyGroups::delAfterLoad(qint64 groupId) {
    if (!hasLoaded()) {
        QCoro::Task<void> loaded = whenLoaded();
        co_await std::move(loaded);
    }
    QList<ProxyGroup> next = value();
    next.removeIf([groupId](const ProxyGroup &g) { return g.id == groupId; });
    DataAccess *data = &accessOf(ref());
    QCoro::Task<void> write = optimisticAsync(
        std::move(next), [data, profileId = _profileId, groupId] { return data->removeProxyGroup(profileId, groupId); });
    co_await std::move(write);
}

const Family<AsyncValue<QList<ProxyGroup>>, ProxyGroups, qint64> proxyGroupsProvider =
    asyncNotifierFamily<ProxyGroups, qint64>("proxyGroupsProvider", Lifetime::autoDispose);

const Family<AsyncValue<int>, void, qint64> proxyGroupsCountProvider =
    streamFamily<int, qint64>("proxyGroupsCountProvider", Lifetime::autoDispose, [](Ref &ref, const qint64 &profileId) {
        // A missing count is shown as 0.
        return watchQuery(accessOf(ref).database().proxyGroupsDao().count(profileId).map(
            [](const std::optional<qint64> &count) { return int(count.value_or(0)); }));
    });
