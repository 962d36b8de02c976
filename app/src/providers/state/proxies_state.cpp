/*
 * Derives the read-only state of the proxies page from the core's groups, the current profile and
 * the settings. One path narrows the groups by mode and then by search text, and feeds the list
 * and tab states. The other resolves an entry through nested group selections to the proxy it
 * leads to, and uses that proxy's name and test URL to look up its delay and pending mark. Card
 * data is built in two stages, keys first and delays after, so that a delay result touches the
 * second stage alone. Nothing here writes: stored selections, open group and unfolded groups come
 * from the current profile, and without a profile they are empty.
 */
#include "providers/state/proxies_state.h"
#include "providers/state/proxy_cards.h"

#include "models/proxy_resolution.h"
#include "common/string_ext.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

#include <QSet>

namespace {

const QString kGlobalGroup = QStringLiteral("GLOBAL");

// Works on its own copy, so the group held by groupsProvider keeps its selection. With the
// selections blanked, two group lists that differ in nothing but what is selected give equal
// states. Code that needs the selection has to read groupsProvider instead.
Group withoutNow(Group group) {
    group.now = QString();
    for (Proxy &proxy : group.all)
        proxy.now = QString();
    return group;
}

// Whether a list entry's type names a group kind.
bool isGroupType(const QString &type) {
    return GroupTypeExtension::valueList().contains(type);
}

// The URL a delay of the resolved entry is measured with: its last group's URL, else the default.
QString delayUrl(const SelectedProxyState &state, const QString &defaultUrl) {
    return StringExt::takeFirstValid(state.testUrl, {defaultUrl});
}

} // namespace

// The order of preference depends on who picks. In a computed group the core's choice wins: now
// "A" with stored "B" shows "A", and "B" is used while the core reports none. In other groups the
// stored name wins, so a fresh pick shows at once although a debounced change reaches the core
// later. If both are empty the result is an empty string.
QString proxies_state_detail::shownSelection(const Group &group, const QString &stored) {
    const QString now = group.now.value_or(QString());
    if (GroupTypeExtension::isComputedSelected(group.type))
        return now.isEmpty() ? stored : now;
    return stored.isEmpty() ? now : stored;
}

// The presence of a run time is what counts, so a run time of 0 is already started.
const Cell<bool> isStartProvider = derivedCell<bool>("isStartProvider", Lifetime::autoDispose, [](Ref &ref) {
    return ref.watch(runTimeProvider, [](const std::optional<qint64> &runTime) { return runTime.has_value(); });
});

// Direct mode leaves the list empty. Global mode keeps the groups as they come, hidden ones and
// GLOBAL included, while rule mode drops both. The order of the core's list is preserved.
const Cell<GroupsState> currentGroupsStateProvider =
    derivedCell<GroupsState>("currentGroupsStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        const Mode mode = ref.watch(patchDravoConfigProvider, [](const PatchDravoConfig &p) { return p.mode; });
        const QList<Group> &groups = ref.watch(groupsProvider);
        GroupsState state;
        switch (mode) {
        case Mode::direct:
            break;
        case Mode::global:
            for (const Group &group : groups)
                state.value.append(withoutNow(group));
            break;
        case Mode::rule:
            // A group without the hidden flag counts as shown.
            for (const Group &group : groups)
                if (group.name != kGlobalGroup && !group.hidden.value_or(false))
                    state.value.append(withoutNow(group));
            break;
        }
        return state;
    });

// Matches the search text against member names, ignoring case; a group's own name is not searched.
// With "hk", a group of "HK-01" and "US-01" stays with "HK-01" alone, and a group without a match
// disappears. The text is not trimmed, so a single space matches just the names that contain one.
const Family<GroupsState, void, QString> filterGroupsStateProvider = derivedFamily<GroupsState, QString>(
    "filterGroupsStateProvider", Lifetime::autoDispose, [](Ref &ref, const QString &query) {
        const GroupsState &current = ref.watch(currentGroupsStateProvider);
        // Returning early also keeps groups that have no members, which the loop below would drop.
        if (query.isEmpty())
            return current;
        const QString needle = query.toLower();
        GroupsState filtered;
        for (const Group &group : current.value) {
            Group kept = group;
            kept.all.clear();
            for (const Proxy &proxy : group.all)
                if (proxy.name.toLower().contains(needle))
                    kept.all.append(proxy);
            if (!kept.all.isEmpty())
                filtered.value.append(std::move(kept));
        }
        return filtered;
    });

namespace {

// Returns a reference into the filtered cell's value, so callers copy it into their own state
// straight away. Both the query and the filter result are watched, which makes a new query switch
// the caller to that query's cell.
const QList<Group> &searchedGroups(Ref &ref) {
    const QString &query = ref.watch(queryProvider(QueryTag::proxies));
    return ref.watch(filterGroupsStateProvider(query)).value;
}

ProxyCardType cardType(Ref &ref) {
    return ref.watch(proxiesStyleSettingProvider, [](const ProxiesStyleProps &s) { return s.cardType; });
}

} // namespace

const Cell<ProxiesListState> proxiesListStateProvider =
    derivedCell<ProxiesListState>("proxiesListStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        ProxiesListState state;
        state.groups = searchedGroups(ref);
        // The set is passed on as stored, and may name groups that the mode or the search has
        // removed from the list.
        state.currentUnfoldSet = ref.watch(unfoldSetProvider);
        state.proxyCardType = cardType(ref);
        return state;
    });

const Cell<ProxiesTabState> proxiesTabStateProvider =
    derivedCell<ProxiesTabState>("proxiesTabStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        ProxiesTabState state;
        state.groups = searchedGroups(ref);
        // The stored name is not checked against the groups, so it can point to one that is
        // filtered out or gone.
        state.currentGroupName = ref.watch(currentProfileProvider, [](const std::optional<Profile> &profile) {
            return profile ? profile->currentGroupName : std::nullopt;
        });
        state.proxyCardType = cardType(ref);
        return state;
    });

// Reduces the tab state to the names and the open group, so a change confined to a group's members
// or to the card type gives an equal value.
const Cell<ProxiesTabControllerState> proxiesTabControllerStateProvider = derivedCell<ProxiesTabControllerState>(
    "proxiesTabControllerStateProvider", Lifetime::autoDispose, [](Ref &ref) {
        return ref.watch(proxiesTabStateProvider, [](const ProxiesTabState &tabs) {
            ProxiesTabControllerState state;
            for (const Group &group : tabs.groups)
                state.groupNames.append(group.name);
            state.currentGroupName = tabs.currentGroupName;
            return state;
        });
    });

const Cell<SelectedMap> selectedMapProvider =
    derivedCell<SelectedMap>("selectedMapProvider", Lifetime::autoDispose, [](Ref &ref) {
        return ref.watch(currentProfileProvider, [](const std::optional<Profile> &profile) {
            return profile ? profile->selectedMap : SelectedMap();
        });
    });

const Cell<OrderedSet<QString>> unfoldSetProvider =
    derivedCell<OrderedSet<QString>>("unfoldSetProvider", Lifetime::autoDispose, [](Ref &ref) {
        return ref.watch(currentProfileProvider, [](const std::optional<Profile> &profile) {
            return profile ? profile->unfoldSet : OrderedSet<QString>();
        });
    });

// Keeps a missing entry (nullopt) apart from an entry stored as an empty name.
const Family<std::optional<QString>, void, QString> proxyNameProvider = derivedFamily<std::optional<QString>, QString>(
    "proxyNameProvider", Lifetime::autoDispose, [](Ref &ref, const QString &groupName) {
        return ref.watch(selectedMapProvider, [groupName](const SelectedMap &map) -> std::optional<QString> {
            if (const QString *name = map.find(groupName))
                return *name;
            return std::nullopt;
        });
    });

// An unknown group gives nullopt, while a known group that selects nothing gives an empty string.
// Missing and empty stored names are treated alike here.
const Family<std::optional<QString>, void, QString> selectedProxyNameProvider =
    derivedFamily<std::optional<QString>, QString>(
        "selectedProxyNameProvider", Lifetime::autoDispose, [](Ref &ref, const QString &groupName) -> std::optional<QString> {
            const std::optional<Group> group = ref.watch(
                groupsProvider, [groupName](const QList<Group> &groups) { return GroupsExt::getGroup(groups, groupName); });
            if (!group)
                return std::nullopt;
            const std::optional<QString> &stored = ref.watch(proxyNameProvider(groupName));
            return proxies_state_detail::shownSelection(*group, stored.value_or(QString()));
        });

// Watches the whole group list and the whole selection map, because the way from a group to its
// proxy can pass through other groups, whose selections matter as well.
const Family<SelectedProxyState, void, QString> realSelectedProxyStateProvider = derivedFamily<SelectedProxyState, QString>(
    "realSelectedProxyStateProvider", Lifetime::autoDispose, [](Ref &ref, const QString &proxyName) {
        const QList<Group> &groups = ref.watch(groupsProvider);
        const SelectedMap &selectedMap = ref.watch(selectedMapProvider);
        return computeRealSelectedProxyState(proxyName, groups, selectedMap);
    });

const Family<QString, void, std::optional<QString>> realTestUrlProvider = derivedFamily<QString, std::optional<QString>>(
    "realTestUrlProvider", Lifetime::autoDispose, [](Ref &ref, const std::optional<QString> &testUrl) {
        const QString setting = ref.watch(appSettingProvider, [](const AppSettingProps &s) { return s.testUrl; });
        return StringExt::takeFirstValid(testUrl, {setting});
    });

// The key holds an entry name and an optional test URL. Delays are filed by URL first and then by
// the name of the resolved proxy, not of the entry: if "Auto" leads to "HK-01", the value comes
// from "HK-01" under the effective URL. Entries leading to the same proxy with the same URL
// therefore share one delay, and a changed URL shows none until a result exists under it.
const Family<std::optional<qint64>, void, DelayCellKey> delayProvider = derivedFamily<std::optional<qint64>, DelayCellKey>(
    "delayProvider", Lifetime::autoDispose, [](Ref &ref, const DelayCellKey &key) {
        const QString defaultUrl = ref.watch(realTestUrlProvider(key.second));
        const SelectedProxyState state = ref.watch(realSelectedProxyStateProvider(key.first));
        const QString url = delayUrl(state, defaultUrl);
        return ref.watch(delayDataSourceProvider, [url, name = state.proxyName](const DelayMap &delays) -> std::optional<qint64> {
            if (const auto *byName = delays.find(url))
                if (const qint64 *delay = byName->find(name))
                    return *delay;
            return std::nullopt;
        });
    });

// Derives URL and proxy name exactly as delayProvider does, so that the mark and the delay of an
// entry refer to the same test. The key has to be built like the ones put into
// pendingDelayTestsProvider, or the mark would not show.
const Family<bool, void, DelayCellKey> delayTestPendingProvider = derivedFamily<bool, DelayCellKey>(
    "delayTestPendingProvider", Lifetime::autoDispose, [](Ref &ref, const DelayCellKey &key) {
        const QString defaultUrl = ref.watch(realTestUrlProvider(key.second));
        const SelectedProxyState state = ref.watch(realSelectedProxyStateProvider(key.first));
        const QString testKey = delayTestKey(delayUrl(state, defaultUrl), state.proxyName);
        return ref.watch(pendingDelayTestsProvider, [testKey](const OrderedSet<QString> &pending) { return pending.contains(testKey); });
    });

const Family<QString, void, Proxy> proxyDescProvider = derivedFamily<QString, Proxy>(
    "proxyDescProvider", Lifetime::autoDispose, [](Ref &ref, const Proxy &proxy) -> QString {
        // Checked before any watch, so the description of a plain proxy depends on no other cell.
        if (!isGroupType(proxy.type))
            return proxy.type;
        const bool isGroup = ref.watch(groupsProvider, [name = proxy.name](const QList<Group> &groups) {
            return GroupsExt::getGroup(groups, name).has_value();
        });
        if (!isGroup)
            return proxy.type;
        // A group that selects nothing resolves to its own name: it leads to no proxy yet.
        const QString real = ref.watch(realSelectedProxyStateProvider(proxy.name)).proxyName;
        const QString shown = real.isEmpty() || real == proxy.name ? QStringLiteral("*") : real;
        return proxy.type + QLatin1Char('(') + shown + QLatin1Char(')');
    });

namespace {

// What a group's cards show apart from delays and pending marks: it changes only with the
// groups, the selections and the test URL setting, so delay results do not resolve selections again.
struct GroupCardKeys {
    struct Member {
        QString name;
        QString delayUrl; // the URL its delay is measured with
        QString realName; // the proxy its selections lead to
        QString pendingKey; // the key of its delay test while one runs
        QString desc;
        bool operator==(const Member &) const = default;
    };
    std::optional<QString> shown;
    // Set for computed groups alone; elsewhere it stays nullopt and no card is marked as pinned.
    std::optional<QString> pinned;
    QList<Member> members;
    bool operator==(const GroupCardKeys &) const = default;
};

// Follows the same rule as proxyDescProvider, with the group lookup and the resolution handed in
// by the caller. A change to the format belongs in both places, or the same entry would be
// described in two ways.
QString descOf(const Proxy &proxy, bool isGroup, const QString &real) {
    if (!isGroupType(proxy.type) || !isGroup)
        return proxy.type;
    const QString shown = real.isEmpty() || real == proxy.name ? QStringLiteral("*") : real;
    return proxy.type + QLatin1Char('(') + shown + QLatin1Char(')');
}

// Resolves the members of a group in one batch instead of watching a cell per member. An unknown
// group yields empty keys, and from them an empty set of cards.
const Family<GroupCardKeys, void, QString> groupCardKeysProvider = derivedFamily<GroupCardKeys, QString>(
    "groupCardKeysProvider", Lifetime::autoDispose, [](Ref &ref, const QString &groupName) {
        const QList<Group> &groups = ref.watch(groupsProvider);
        const std::optional<Group> group = GroupsExt::getGroup(groups, groupName);
        if (!group)
            return GroupCardKeys{};
        const SelectedMap &selectedMap = ref.watch(selectedMapProvider);
        const std::optional<QString> &stored = ref.watch(proxyNameProvider(groupName));
        // An empty URL is turned into nullopt, so groups with an empty URL and groups without one
        // use the same realTestUrlProvider cell.
        const std::optional<QString> testUrl =
            group->testUrl && !group->testUrl->isEmpty() ? group->testUrl : std::optional<QString>();
        const QString defaultUrl = ref.watch(realTestUrlProvider(testUrl));

        GroupCardKeys keys;
        keys.shown = proxies_state_detail::shownSelection(*group, stored.value_or(QString()));
        if (GroupTypeExtension::isComputedSelected(group->type))
            keys.pinned = stored;
        QStringList names;
        names.reserve(group->all.size());
        for (const Proxy &proxy : group->all)
            names.append(proxy.name);
        // A member's own resolution, and for a member group the one of its selection.
        const QList<SelectedProxyState> real = computeRealSelectedProxyStates(names, groups, selectedMap);
        // Collected once, so that the group check for each member is a hash lookup rather than
        // another scan of the list.
        QSet<QString> groupNames;
        for (const Group &g : groups)
            groupNames.insert(g.name);
        keys.members.reserve(names.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            const Proxy &proxy = group->all.at(i);
            const QString url = delayUrl(real.at(i), defaultUrl);
            keys.members.append(GroupCardKeys::Member{
                .name = proxy.name,
                .delayUrl = url,
                .realName = real.at(i).proxyName,
                .pendingKey = delayTestKey(url, real.at(i).proxyName),
                .desc = descOf(proxy, groupNames.contains(proxy.name), real.at(i).proxyName),
            });
        }
        return keys;
    });

} // namespace

// Joins the prepared keys with the current delays and pending tests. With the names, URLs and test
// keys already worked out, a new delay result costs lookups per member and no resolution.
const Family<GroupCards, void, QString> groupCardsProvider = derivedFamily<GroupCards, QString>(
    "groupCardsProvider", Lifetime::autoDispose, [](Ref &ref, const QString &groupName) {
        const GroupCardKeys &keys = ref.watch(groupCardKeysProvider(groupName));
        const DelayMap &delays = ref.watch(delayDataSourceProvider);
        const OrderedSet<QString> &pending = ref.watch(pendingDelayTestsProvider);
        GroupCards cards;
        cards.reserve(keys.members.size());
        for (const GroupCardKeys::Member &member : keys.members) {
            // If a name occurs twice in the group, the first member's values are kept; inserting
            // again would replace them.
            if (cards.contains(member.name))
                continue;
            ProxyCardValues values;
            // An unset optional equals no name, so nothing is marked in that case. In a computed
            // group where the core uses "A" and the profile stores "B", card "A" is selected and
            // card "B" is pinned.
            values.selected = keys.shown == member.name;
            values.pinned = keys.pinned == member.name;
            // Without a result under this URL and proxy, the delay keeps its initial value.
            if (const auto *byName = delays.find(member.delayUrl))
                if (const qint64 *delay = byName->find(member.realName))
                    values.delay = *delay;
            values.pending = pending.contains(member.pendingKey);
            values.desc = member.desc;
            cards.insert(member.name, std::move(values));
        }
        return cards;
    });

// Watches cards for the unfolded groups alone, so folded groups add no card work here. The search
// decides which groups appear, but the cards come from the unfiltered group, so a map can hold
// members that the search has hidden. Lookups should go by the names in the list state.
const Cell<QHash<QString, GroupCards>> listCardsProvider =
    derivedCell<QHash<QString, GroupCards>>("listCardsProvider", Lifetime::autoDispose, [](Ref &ref) {
        const ProxiesListState &state = ref.watch(proxiesListStateProvider);
        QHash<QString, GroupCards> cards;
        for (const Group &group : state.groups)
            if (state.currentUnfoldSet.contains(group.name) && !cards.contains(group.name))
                cards.insert(group.name, ref.watch(groupCardsProvider(group.name)));
        return cards;
    });

// Combines run state and network settings. While suspended, isStart is false even if a run time
// exists; the port, the system proxy switch and the bypass list are filled in regardless, so
// isStart has to be read along with them.
const Cell<ProxyState> proxyStateProvider = derivedCell<ProxyState>("proxyStateProvider", Lifetime::autoDispose, [](Ref &ref) {
    const bool suspended = ref.watch(suspendProvider);
    const bool running = ref.watch(runTimeProvider, [](const std::optional<qint64> &runTime) { return runTime.has_value(); });
    // Narrows the settings to the two fields used here, so a change to another network setting
    // gives an equal selection.
    const SystemProxySelectorState selector = ref.watch(networkSettingProvider, [](const NetworkProps &n) {
        return SystemProxySelectorState{.systemProxy = n.systemProxy, .bypassDomain = n.bypassDomain};
    });
    ProxyState state;
    state.isStart = !suspended && running;
    state.systemProxy = selector.systemProxy;
    state.bassDomain = selector.bypassDomain;
    state.port = ref.watch(patchDravoConfigProvider, [](const PatchDravoConfig &p) { return p.mixedPort; });
    return state;
});

// Bundles the values whose change calls for fresh groups. A finished delay test run bumps the sort
// counter, turning for instance (true, 3, type) into (true, 4, type). Leaving the page changes the
// tuple too, so the first element tells whether the page is open.
const Cell<std::tuple<bool, int, ProxiesSortType>> needUpdateGroupsProvider =
    derivedCell<std::tuple<bool, int, ProxiesSortType>>("needUpdateGroupsProvider", Lifetime::autoDispose, [](Ref &ref) {
        const bool onProxies = ref.watch(currentPageLabelProvider) == PageLabel::proxies;
        const int sortNum = ref.watch(sortNumProvider);
        const ProxiesSortType sortType =
            ref.watch(proxiesStyleSettingProvider, [](const ProxiesStyleProps &s) { return s.sortType; });
        return std::make_tuple(onProxies, sortNum, sortType);
    });
