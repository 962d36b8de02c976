/*
 * Turns the core's proxy report into sorted group records and follows selections through nested
 * groups to the proxy they end at. buildGroups reads the report and hands its groups to
 * computeSort, which for a delay order asks delayState for each member; delayState in turn uses
 * resolve to find the real proxy and then looks up its delay. The public functions build a
 * GroupIndex over the caller's list and pass it to these helpers, so a batch of names needs only
 * one index. No state outlives a call.
 */
#include "models/proxy_groups.h"
#include "models/proxy_resolution.h"

#include "common/errors.h"
#include "common/string_ext.h"
#include "common/worker.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace {

// Groups by name; the first of several groups with one name wins, as in a search from the front.
class GroupIndex {
public:
    // The index stores pointers into the list, not copies, so the list must outlive it and stay
    // unmodified while it is in use.
    explicit GroupIndex(const QList<Group> &groups) {
        _byName.reserve(groups.size());
        for (const Group &group : groups)
            if (!_byName.contains(group.name))
                _byName.insert(group.name, &group);
    }
    const Group *find(const QString &name) const { return _byName.value(name, nullptr); }

private:
    QHash<QString, const Group *> _byName;
};

// Accepts both optional and plain delay values, choosing the branch at compile time; an absent
// optional counts as 0, the same as a missing entry in lookupDelay.
template <typename V>
qint64 delayOf(const V &value) {
    if constexpr (requires { value.has_value(); })
        return value ? static_cast<qint64>(*value) : 0;
    else
        return static_cast<qint64>(value);
}

qint64 lookupDelay(const DelayMap &delayMap, const QString &testUrl, const QString &proxyName) {
    const auto *byName = delayMap.find(testUrl);
    if (!byName)
        return 0;
    const auto *delay = byName->find(proxyName);
    return delay ? delayOf(*delay) : 0;
}

// Each round replaces the name with the group's selection and the test URL with that group's URL.
// If "Auto" selects "HK" and "HK" is no group, the second round returns "HK" with the URL of
// "Auto". A group without a selection is itself the result, still carrying the URL of the group
// that led to it.
SelectedProxyState resolve(SelectedProxyState state, const GroupIndex &groups, const SelectedMap &selectedMap) {
    QSet<QString> visited;
    while (true) {
        if (state.proxyName.isEmpty())
            return state;
        // Set before the lookup, so a plain proxy comes back with the flag too; only an empty name
        // leaves it as it was given.
        state.group = true;
        const Group *group = groups.find(state.proxyName);
        // Ends the loop on cycles: with A selecting B and B selecting A, the third round meets A
        // again and returns it with B's test URL.
        if (!group || visited.contains(group->name))
            return state;
        visited.insert(group->name);
        const QString current = GroupExt::getCurrentSelectedName(*group, selectedMap.value(group->name, QString()));
        if (current.isEmpty())
            return state;
        state = SelectedProxyState{.proxyName = current, .group = true, .testUrl = group->testUrl};
    }
}

DelayState delayState(const DelayMap &delayMap, const GroupIndex &groups, const SelectedMap &selectedMap,
                      const QString &proxyName, const QString &testUrl) {
    const SelectedProxyState real = resolve(SelectedProxyState{.proxyName = proxyName}, groups, selectedMap);
    const QString url = StringExt::takeFirstValid(real.testUrl, {testUrl});
    return DelayState{.delay = lookupDelay(delayMap, url, real.proxyName), .group = real.group};
}

} // namespace

QString delayTestKey(const QString &testUrl, const QString &proxyName) {
    // The separator keeps pairs such as "ab" with "c" and "a" with "bc" from sharing a key.
    return testUrl + QChar(u'\0') + proxyName;
}

SelectedProxyState getRealSelectedProxyState(const SelectedProxyState &state, const QList<Group> &groups,
                                             const SelectedMap &selectedMap) {
    return resolve(state, GroupIndex(groups), selectedMap);
}

SelectedProxyState computeRealSelectedProxyState(const QString &proxyName, const QList<Group> &groups,
                                                 const SelectedMap &selectedMap) {
    return getRealSelectedProxyState(SelectedProxyState{.proxyName = proxyName}, groups, selectedMap);
}

QList<SelectedProxyState> computeRealSelectedProxyStates(const QStringList &proxyNames, const QList<Group> &groups,
                                                         const SelectedMap &selectedMap) {
    const GroupIndex index(groups);
    QList<SelectedProxyState> states;
    states.reserve(proxyNames.size());
    // One state per name in the order given, repeated names included, so callers can match results
    // by position.
    for (const QString &name : proxyNames)
        states.append(resolve(SelectedProxyState{.proxyName = name}, index, selectedMap));
    return states;
}

DelayState computeProxyDelayState(const DelayMap &delayMap, const QList<Group> &groups,
                                  const SelectedMap &selectedMap, const QString &proxyName,
                                  const QString &testUrl) {
    return delayState(delayMap, GroupIndex(groups), selectedMap, proxyName, testUrl);
}

QList<Group> computeSort(const QList<Group> &groups, ProxiesSortType sortType, const DelayMap &delayMap,
                         const SelectedMap &selectedMap, const QString &defaultTestUrl) {
    if (sortType == ProxiesSortType::none)
        return groups;
    const GroupIndex index(groups);
    QList<Group> sorted;
    sorted.reserve(groups.size());
    for (const Group &group : groups) {
        Group copy = group;
        QList<Proxy> members = group.all;
        if (sortType == ProxiesSortType::name) {
            std::stable_sort(members.begin(), members.end(),
                             [](const Proxy &a, const Proxy &b) { return a.name < b.name; });
        } else {
            // Each member's state once, then an order over the states.
            const QString testUrl = StringExt::takeFirstValid(group.testUrl, {defaultTestUrl});
            // Resolving a member walks its chain of selections, so this is done once per member
            // rather than in every comparison. The second part of each pair is the member's index
            // in members, which must therefore stay untouched until ordered is filled. If the sort
            // leaves the indexes as 2, 0, 1, members A, B, C become C, A, B.
            QList<std::pair<DelayState, qsizetype>> keys;
            keys.reserve(members.size());
            for (qsizetype i = 0; i < members.size(); ++i)
                keys.append({delayState(delayMap, index, selectedMap, members.at(i).name, testUrl), i});
            std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
                return DelayStateExt::compareTo(a.first, b.first) < 0;
            });
            QList<Proxy> ordered;
            ordered.reserve(members.size());
            for (const auto &key : keys)
                ordered.append(members.at(key.second));
            members = std::move(ordered);
        }
        copy.all = std::move(members);
        sorted.append(std::move(copy));
    }
    return sorted;
}

QList<Group> buildGroups(const ComputeGroupsState &state) {
    const auto &proxies = state.proxiesData.proxies;
    QList<Group> groups;
    if (proxies.isEmpty())
        return groups;
    const QStringList &groupTypes = GroupTypeExtension::valueList();
    for (const QString &name : state.proxiesData.all) {
        const Json *entry = proxies.find(name);
        if (!entry || !entry->is_object())
            continue;
        const auto type = entry->find("type");
        // The end check must come first, because the iterator may not be read when "type" is
        // missing.
        if (type == entry->end() || !type->is_string() ||
            !groupTypes.contains(QString::fromStdString(type->get<std::string>())))
            continue;
        // Read the group without its member names, then each member from its own entry.
        Json copy = *entry;
        const Json memberNames = copy.contains("all") ? std::move(copy["all"]) : Json();
        // In the report "all" holds names, not member objects, so it is emptied before
        // Group::fromJson sees it; the names were moved out just above and are looked up one by
        // one below.
        copy["all"] = Json::array();
        Group group = Group::fromJson(copy);
        if (memberNames.is_array()) {
            group.all.reserve(static_cast<qsizetype>(memberNames.size()));
            qsizetype position = 0;
            for (const Json &member : memberNames) {
                const Json *memberEntry =
                    member.is_string() ? proxies.find(QString::fromStdString(member.get<std::string>())) : nullptr;
                if (!memberEntry)
                    continue;
                // An unreadable member fails the whole build instead of being skipped. The index
                // is prepended before the key, so the error path runs from "all" to the position
                // and then to the field.
                try {
                    group.all.append(Proxy::fromJson(*memberEntry));
                } catch (JsonTypeError &e) {
                    e.prependIndex(position);
                    e.prependKey(QStringLiteral("all"));
                    throw;
                }
                // Reached only for members that were appended, so the position is the one in
                // group.all: if the first name is unknown, the second name has position 0.
                ++position;
            }
        }
        groups.append(std::move(group));
    }
    return computeSort(groups, state.sortType, state.delayMap, state.selectedMap, state.defaultTestUrl);
}

QCoro::Task<QList<Group>> toGroupsTask(ComputeGroupsState state) {
    // The state is taken by value and moved into the closure, so the work holds its own data and
    // does not depend on the caller's objects.
    auto work = runInWorker([state = std::move(state)] { return buildGroups(state); });
    co_return co_await std::move(work);
}
