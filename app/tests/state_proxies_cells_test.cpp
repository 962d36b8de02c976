/*
 * Checks the values that state cells derive from the core's groups, the current profile and the
 * settings: shown groups, selections, delays, card values, tray and navigation. The tests that
 * need state build their own container from seeded source cells, write to a source through its
 * notifier, then read the derived cell and compare. Where the number of changes matters, a Held is
 * set up before the write and its counter is read afterwards. The one thing shared beyond a
 * container is the navigation port in the global state, which a fake sets for its own lifetime.
 */
#include "state_test_support.h"

#include "providers/state/cell_index.h"
#include "providers/state/proxy_cards.h"

#include <QTest>

#include <cmath>

namespace {

// The pick is filled with a recognisable value on purpose: currentGroupsFollowTheMode expects it
// to be blank in the result, so a pick that leaks through from the input shows up as "stale".
Proxy member(const QString &name, const QString &type = QStringLiteral("Shadowsocks")) {
    return Proxy{.name = name, .type = type, .now = QStringLiteral("stale")};
}

// Arguments left out stay nullopt, which differs from false or an empty string. Z relies on this
// to have neither a hidden flag nor a pick.
Group group(const QString &name, GroupType type, QList<Proxy> all, std::optional<QString> now = std::nullopt,
            std::optional<bool> hidden = std::nullopt, std::optional<QString> testUrl = std::nullopt) {
    Group g;
    g.name = name;
    g.type = type;
    g.all = std::move(all);
    g.now = std::move(now);
    g.hidden = hidden;
    g.testUrl = std::move(testUrl);
    return g;
}

// GLOBAL leads to X; X (shown) and Y (hidden, its own test URL) pick between A and B; Z has no
// hidden flag and selects nothing; Alpha and Beta are members of the search tests.
QList<Group> coreGroups() {
    // Tests address these groups by position: switched[1] is X and switched[2] is Y. The expected
    // name lists also follow this order, so a new group belongs at the end, and it still changes
    // the lists of the modes that show it.
    return {
        group(QStringLiteral("GLOBAL"), GroupType::Selector,
              {member(QStringLiteral("X"), QStringLiteral("Selector")), member(QStringLiteral("A"))}, QStringLiteral("X"),
              false),
        group(QStringLiteral("X"), GroupType::Selector, {member(QStringLiteral("A")), member(QStringLiteral("B"))},
              QStringLiteral("A"), false),
        group(QStringLiteral("Y"), GroupType::URLTest, {member(QStringLiteral("A")), member(QStringLiteral("B"))},
              QStringLiteral("A"), true, QStringLiteral("http://y.test/")),
        group(QStringLiteral("Z"), GroupType::Selector, {member(QStringLiteral("Alpha")), member(QStringLiteral("Beta"))}),
    };
}

QStringList namesOf(const QList<Group> &groups) {
    QStringList names;
    for (const Group &g : groups)
        names << g.name;
    return names;
}

// X is both the unfolded and the current group, which
// listAndTabStatesFollowSearchProfileAndCardType expects back. The id only has to be present,
// because makeContainer copies it into the current profile id.
Profile currentProfile(SelectedMap selected = {}) {
    Profile p;
    p.id = 7;
    p.label = QStringLiteral("p");
    p.selectedMap = std::move(selected);
    p.unfoldSet = {QStringLiteral("X")};
    p.currentGroupName = QStringLiteral("X");
    return p;
}

// A container with the groups of the core, a current profile with the given selections, and the
// outbound mode.
std::unique_ptr<Container> makeContainer(Mode mode = Mode::rule, std::optional<Profile> profile = currentProfile(),
                                         QList<Group> groups = coreGroups()) {
    PatchDravoConfig patch;
    patch.mode = mode;
    // The profile list and the current id are seeded together so that they agree. With nullopt the
    // list is empty and no id is set, while the groups stay as given.
    std::vector<Seed> seeds{groupsProvider.seed(std::move(groups)), patchDravoConfigProvider.seed(patch),
                            profilesProvider.seed(profile ? QList<Profile>{*profile} : QList<Profile>{}),
                            currentProfileIdProvider.seed(profile ? std::optional<qint64>(profile->id) : std::nullopt)};
    return std::make_unique<Container>(std::move(seeds));
}

// Replaces the whole list, so callers start from a fresh coreGroups() and alter one entry. The
// cells that depend on the groups then see exactly that one difference.
void setGroups(Container &container, const QList<Group> &groups) {
    container.notifier(groupsProvider).setValue(groups);
}

// The navigation port of the interface: every item the tests need, with its modes.
struct FakeNavigation : NavigationPort {
    QList<std::pair<bool, bool>> calls;
    QList<NavigationItem> getItems(bool openLogs, bool hasProxy) override {
        calls.append({openLogs, hasProxy});
        // The order and the repeated tools entry matter. On desktop, connections drops out and
        // tools appears twice, which is what lets a test tell the last matching index from the
        // first.
        QList<NavigationItem> items{
            {PageLabel::dashboard, true, {NavigationItemMode::mobile, NavigationItemMode::desktop}},
            {PageLabel::tools, true, {NavigationItemMode::mobile, NavigationItemMode::desktop}},
            {PageLabel::resources, true, {NavigationItemMode::more, NavigationItemMode::desktop}},
            {PageLabel::connections, true, {NavigationItemMode::more}},
            {PageLabel::tools, false, {NavigationItemMode::desktop}},
        };
        // Proxies goes in second place, so the later items move down by one. The desktop list
        // becomes dashboard 0, proxies 1, tools 2, resources 3, tools 4.
        if (hasProxy)
            items.insert(1, NavigationItem{PageLabel::proxies, true, {NavigationItemMode::mobile, NavigationItemMode::desktop}});
        return items;
    }
    // The global state holds a plain pointer to this object, and the destructor clears it again.
    // Tests declare the fake before the container, so it is in place for the first read and
    // outlives the container.
    FakeNavigation() { globalState().setNavigationPort(this); }
    ~FakeNavigation() override { globalState().setNavigationPort(nullptr); }
};

QList<PageLabel> labelsOf(const QList<NavigationItem> &items) {
    QList<PageLabel> labels;
    for (const NavigationItem &item : items)
        labels << item.label;
    return labels;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. The column names and types there must match the QFETCH variables, since
// the lookup happens by string at run time.
class StateProxiesCellsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void currentGroupsFollowTheMode_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QStringList>("expected");
        // A group without the hidden flag counts as shown.
        QTest::newRow("rule") << Mode::rule << QStringList{"X", "Z"};
        // Global mode also lists Y, which is hidden, and GLOBAL itself. Rule mode leaves GLOBAL
        // out although its hidden flag is false, so the flag alone does not decide.
        QTest::newRow("global") << Mode::global << QStringList{"GLOBAL", "X", "Y", "Z"};
        QTest::newRow("direct") << Mode::direct << QStringList{};
    }
    void currentGroupsFollowTheMode() {
        QFETCH(Mode, mode);
        QFETCH(QStringList, expected);
        auto container = makeContainer(mode);
        const QList<Group> groups = container->read(currentGroupsStateProvider).value;
        QCOMPARE(namesOf(groups), expected);
        for (const Group &g : groups) {
            // The input picks are "X", "A" or absent, yet the result must hold an empty string in
            // each place. With the picks blanked, a new pick from the core leaves this list equal
            // to the old one.
            QCOMPARE(g.now, std::optional<QString>(QString()));
            for (const Proxy &p : g.all)
                QCOMPARE(p.now, std::optional<QString>(QString()));
        }
    }

    void aSwitchOfTheCoresPickChangesOnlyTheShownSelection() {
        auto container = makeContainer(Mode::global);
        Held listed(*container, currentGroupsStateProvider);
        Held shown(*container, selectedProxyNameProvider(QStringLiteral("Y")));
        QCOMPARE(container->read(selectedProxyNameProvider(QStringLiteral("Y"))), std::optional<QString>("A"));

        QList<Group> switched = coreGroups();
        // Only Y's pick moves, from A to B. Y is a URLTest group with no stored selection, so its
        // shown name comes straight from this field.
        switched[2].now = QStringLiteral("B");
        setGroups(*container, switched);
        // The blanked picks make the recomputed list equal to the previous one, so its counter
        // stays at 0. The selection cell really differs and counts one change.
        QCOMPARE(listed.changes, 0);
        QCOMPARE(shown.changes, 1);
        QCOMPARE(container->read(selectedProxyNameProvider(QStringLiteral("Y"))), std::optional<QString>("B"));
    }

    void searchKeepsMatchingMembersOnly_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("membersOfLast");
        // All rows run in rule mode, so GLOBAL and Y are gone before the search applies. An empty
        // search keeps the groups and their members whole.
        QTest::newRow("empty search") << QString() << QStringList{"X", "Z"} << QStringList{"Alpha", "Beta"};
        // Lower-case search, mixed-case names; X keeps only A.
        QTest::newRow("one member of two") << QStringLiteral("a") << QStringList{"X", "Z"} << QStringList{"Alpha", "Beta"};
        // "ALP" matches Alpha regardless of case. Neither A nor B contains it, so X loses all its
        // members and is dropped, while Z stays without Beta.
        QTest::newRow("upper case search") << QStringLiteral("ALP") << QStringList{"Z"} << QStringList{"Alpha"};
        // The group name matches, no member does: dropped.
        QTest::newRow("group name only") << QStringLiteral("z") << QStringList{} << QStringList{};
    }
    void searchKeepsMatchingMembersOnly() {
        QFETCH(QString, query);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, membersOfLast);
        auto container = makeContainer();
        const QList<Group> found = container->read(filterGroupsStateProvider(query)).value;
        QCOMPARE(namesOf(found), groups);
        // An empty result has already been checked by the name comparison above, and last() must
        // not be called on an empty list.
        if (found.isEmpty())
            return;
        QStringList members;
        for (const Proxy &p : found.last().all)
            members << p.name;
        QCOMPARE(members, membersOfLast);
        // The member column describes only the last group, Z. For "a" the first group is checked
        // too: X has A and B, and only A matches, which leaves one.
        if (query == QStringLiteral("a"))
            QCOMPARE(found.first().all.size(), 1);
    }

    void listAndTabStatesFollowSearchProfileAndCardType() {
        auto container = makeContainer();
        Held list(*container, proxiesListStateProvider);
        Held tabs(*container, proxiesTabControllerStateProvider);
        // The query is kept per tag, and the list and tab states read the one for proxies. "beta"
        // matches only Beta, so Z is the single group left.
        container->notifier(queryProvider(QueryTag::proxies)).setValue(QStringLiteral("beta"));
        QCOMPARE(namesOf(container->read(proxiesListStateProvider).groups), QStringList{"Z"});
        QCOMPARE(container->read(proxiesListStateProvider).currentUnfoldSet, OrderedSet<QString>{"X"});
        QCOMPARE(container->read(proxiesTabControllerStateProvider).groupNames, QList<QString>{"Z"});
        // The current group name comes from the profile and is not corrected by the search: it
        // stays X although X is no longer among the group names. The unfold set behaves the same
        // way.
        QCOMPARE(container->read(proxiesTabControllerStateProvider).currentGroupName, std::optional<QString>("X"));

        // The card type changes the tab state but not its controller's state.
        const int controllerChanges = tabs.changes;
        // The update callback gets the old value as const and returns the new one. copyWith lets
        // the inner callback edit a copy, so the fields it does not touch keep their values.
        container->notifier(proxiesStyleSettingProvider).update([](const ProxiesStyleProps &s) {
            return s.copyWith([](ProxiesStyleProps &p) { p.cardType = ProxyCardType::min; });
        });
        QCOMPARE(container->read(proxiesTabStateProvider).proxyCardType, ProxyCardType::min);
        QCOMPARE(container->read(proxiesListStateProvider).proxyCardType, ProxyCardType::min);
        QCOMPARE(tabs.changes, controllerChanges);
    }

    void withoutCurrentProfileSelectionsAreEmpty() {
        auto container = makeContainer(Mode::rule, std::nullopt);
        QVERIFY(container->read(selectedMapProvider).isEmpty());
        QVERIFY(container->read(unfoldSetProvider).isEmpty());
        QCOMPARE(container->read(proxiesTabStateProvider).currentGroupName, std::nullopt);
        // The seeded X does have a core pick, A. The result is still nullopt because this cell
        // gives the selection stored in the profile, unlike selectedProxyNameProvider, which also
        // considers the core's pick.
        QCOMPARE(container->read(proxyNameProvider(QStringLiteral("X"))), std::nullopt);
    }

    void shownSelection_data() {
        QTest::addColumn<GroupType>("type");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("expected");
        // A Selector follows the stored choice and uses the core's pick only when nothing is
        // stored. URLTest and Fallback choose for themselves, so there the order is reversed.
        QTest::newRow("selector: stored first") << GroupType::Selector << "B" << "A" << "B";
        QTest::newRow("selector: core when nothing stored") << GroupType::Selector << "" << "A" << "A";
        QTest::newRow("url-test: core first") << GroupType::URLTest << "B" << "A" << "A";
        QTest::newRow("fallback: core first") << GroupType::Fallback << "B" << "A" << "A";
        // The empty text reaches the group as an optional that holds an empty string, not as
        // nullopt. It must still count as no pick, so the stored B is shown.
        QTest::newRow("url-test: stored without core pick") << GroupType::URLTest << "B" << "" << "B";
    }
    void shownSelection() {
        QFETCH(GroupType, type);
        QFETCH(QString, stored);
        QFETCH(QString, now);
        QFETCH(QString, expected);
        SelectedMap selected;
        // An empty column means that nothing is stored, so the map gets no entry at all rather
        // than an entry with a blank name.
        if (!stored.isEmpty())
            selected.insert(QStringLiteral("G"), stored);
        auto container = makeContainer(Mode::rule, currentProfile(selected),
                                       {group(QStringLiteral("G"), type, {member("A"), member("B")}, now)});
        QCOMPARE(container->read(selectedProxyNameProvider(QStringLiteral("G"))), std::optional<QString>(expected));
        QCOMPARE(container->read(selectedProxyNameProvider(QStringLiteral("A"))), std::nullopt); // not a group
    }

    void delayAndPendingFollowTheRealProxy() {
        auto container = makeContainer();
        const QString defaultUrl = container->read(appSettingProvider).testUrl;
        const DelayCellKey x{QStringLiteral("X"), std::nullopt};
        Held delay(*container, delayProvider(x));
        Held pending(*container, delayTestPendingProvider(x));

        // X leads to A; no result for A under the default URL yet (a result elsewhere does not count).
        container->notifier(delayDataSourceProvider).setDelay(Delay{"A", "http://y.test/", 80});
        container->notifier(delayDataSourceProvider).setDelay(Delay{"B", defaultUrl, 90});
        QCOMPARE(container->read(delayProvider(x)), std::nullopt);

        // Delays are kept by proxy name and test URL together. X leads to A and has no URL of its
        // own, so this entry, A under the default URL, is the first that fits; the 80 and 90 above
        // each differ in one part.
        container->notifier(delayDataSourceProvider).setDelay(Delay{"A", defaultUrl, 120});
        QCOMPARE(container->read(delayProvider(x)), std::optional<qint64>(120));
        // Y measures with its own URL; an explicit blank URL falls back to the setting.
        QCOMPARE(container->read(delayProvider({QStringLiteral("Y"), std::nullopt})), std::optional<qint64>(80));
        // The blanks are trimmed away, which leaves no URL, so A is looked up under the default
        // one and gives 120.
        QCOMPARE(container->read(delayProvider({QStringLiteral("A"), QStringLiteral("  ")})), std::optional<qint64>(120));
        // Another URL given for a plain proxy: its own entry.
        QCOMPARE(container->read(delayProvider({QStringLiteral("B"), QStringLiteral(" http://y.test/ ")})), std::nullopt);

        // The pending mark uses the same pair of URL and real proxy name. X resolves to A under
        // the default URL and is pending; Y also leads to A, but under its own URL, so it is not.
        container->notifier(pendingDelayTestsProvider).acquire({delayTestKey(defaultUrl, QStringLiteral("A"))});
        QVERIFY(container->read(delayTestPendingProvider(x)));
        QVERIFY(!container->read(delayTestPendingProvider({QStringLiteral("Y"), std::nullopt})));

        // The core switched X to B: the entry's delay and pending mark follow.
        QList<Group> switched = coreGroups();
        // X now resolves to B. Its delay becomes the 90 recorded earlier for B under the default
        // URL, and it is no longer pending because only A's key was acquired.
        switched[1].now = QStringLiteral("B");
        setGroups(*container, switched);
        QCOMPARE(container->read(delayProvider(x)), std::optional<qint64>(90));
        QVERIFY(!container->read(delayTestPendingProvider(x)));
    }

    // A grid's one cell gives each card what the single-proxy cells give it.
    void groupCardsAgreeWithTheSingleCells() {
        SelectedMap selected;
        // The stored choice B differs from the core's pick A for Y. This is what separates pinned
        // from selected in the cards checked below.
        selected.insert(QStringLiteral("Y"), QStringLiteral("B"));
        auto container = makeContainer(Mode::global, currentProfile(selected));
        const QString defaultUrl = container->read(appSettingProvider).testUrl;
        ProxiesAction &action = container->notifier(proxiesActionProvider);
        action.setDelay(Delay{"A", defaultUrl, 120});
        action.setDelay(Delay{"B", "http://y.test/", 70});
        action.setDelay(Delay{"A", "http://y.test/", 80});
        container->notifier(pendingDelayTestsProvider).acquire({delayTestKey(defaultUrl, QStringLiteral("A"))});

        // The loop takes the groups from the source cell, not from the mode's filtered list, so
        // hidden Y and the pickless Z are compared as well.
        for (const Group &g : container->read(groupsProvider)) {
            const GroupCards cards = container->read(groupCardsProvider(g.name));
            QCOMPARE(cards.size(), g.all.size());
            // An empty group URL is turned into nullopt, so the key means "use the setting", as it
            // does for a group without a URL.
            const std::optional<QString> testUrl = g.testUrl && !g.testUrl->isEmpty() ? g.testUrl : std::nullopt;
            for (const Proxy &p : g.all) {
                const ProxyCardValues card = cards.value(p.name);
                const DelayCellKey key{p.name, testUrl};
                QCOMPARE(card.delay, container->read(delayProvider(key)));
                QCOMPARE(card.pending, container->read(delayTestPendingProvider(key)));
                QCOMPARE(card.desc, container->read(proxyDescProvider(p)));
                // An optional without a value never equals a name, so in Z, where nothing is
                // picked, no card counts as selected.
                QCOMPARE(card.selected, container->read(selectedProxyNameProvider(g.name)) == p.name);
                // Pinned needs both a group type that computes its own pick and a stored choice
                // naming this proxy. A stored choice in a Selector is therefore not a pin.
                QCOMPARE(card.pinned, GroupTypeExtension::isComputedSelected(g.type) &&
                                          container->read(proxyNameProvider(g.name)) == p.name);
            }
        }
        // The values compared above are not all empty.
        const GroupCards global = container->read(groupCardsProvider(QStringLiteral("GLOBAL")));
        // The card for X inside GLOBAL resolves X to A and shows A's 120 under the default URL.
        // Its pending mark also comes from A, while selected comes from GLOBAL's own pick, X.
        QCOMPARE(global.value(QStringLiteral("X")).delay, std::optional<qint64>(120));
        QVERIFY(global.value(QStringLiteral("X")).pending && global.value(QStringLiteral("X")).selected);
        QCOMPARE(global.value(QStringLiteral("X")).desc, QStringLiteral("Selector(A)"));
        const GroupCards y = container->read(groupCardsProvider(QStringLiteral("Y")));
        // In Y the core's A is the shown selection, while the stored B is only pinned, so both
        // flags differ on the same card.
        QVERIFY(y.value(QStringLiteral("B")).pinned && !y.value(QStringLiteral("B")).selected);
        QCOMPARE(y.value(QStringLiteral("B")).delay, std::optional<qint64>(70));
        // An unknown group name gives an empty result and is not an error.
        QVERIFY(container->read(groupCardsProvider(QStringLiteral("nope"))).isEmpty());
    }

    void realTestUrl_data() {
        QTest::addColumn<std::optional<QString>>("given");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");
        QTest::newRow("given, trimmed") << std::optional<QString>(" http://a/ ") << "http://s/" << "http://a/";
        QTest::newRow("blank given") << std::optional<QString>("  ") << " http://s/ " << "http://s/";
        QTest::newRow("none given") << std::optional<QString>() << "http://s/" << "http://s/";
        // When neither source has text after trimming, the result is an empty string, which a
        // caller has to be ready for.
        QTest::newRow("nothing valid") << std::optional<QString>() << " " << "";
    }
    void realTestUrl() {
        QFETCH(std::optional<QString>, given);
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        auto container = makeContainer();
        container->notifier(appSettingProvider).update([&](const AppSettingProps &s) {
            return s.copyWith([&](AppSettingProps &p) { p.testUrl = setting; });
        });
        QCOMPARE(container->read(realTestUrlProvider(given)), expected);
    }

    void proxyDesc_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain proxy") << "A" << "Shadowsocks" << "Shadowsocks";
        QTest::newRow("group leading to A") << "X" << "Selector" << "Selector(A)";
        // The chain is followed to its end: GLOBAL picks X and X picks A, so the text names A and
        // not the group in between.
        QTest::newRow("nested groups") << "GLOBAL" << "Selector" << "Selector(A)";
        QTest::newRow("group selecting nothing") << "Z" << "Selector" << "Selector(*)";
        // Being a group is decided by looking up the name, not by the type text. With no group
        // called Q, the type is shown alone.
        QTest::newRow("group type, no such group") << "Q" << "URLTest" << "URLTest";
    }
    void proxyDesc() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        auto container = makeContainer();
        QCOMPARE(container->read(proxyDescProvider(Proxy{.name = name, .type = type})), expected);
    }

    void proxyState_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("suspended");
        QTest::addColumn<bool>("isStart");
        QTest::newRow("running") << true << false << true;
        QTest::newRow("running but suspended") << true << true << false;
        QTest::newRow("stopped") << false << false << false;
    }
    void proxyState() {
        QFETCH(bool, running);
        QFETCH(bool, suspended);
        QFETCH(bool, isStart);
        auto container = makeContainer();
        // Running is expressed by a run time being present; the 5 itself has no influence on the
        // expected values.
        container->notifier(runTimeProvider).setValue(running ? std::optional<qint64>(5) : std::nullopt);
        // The network name is set in all rows, so the exclusion list is the only thing that
        // separates the suspended row from the running one.
        container->notifier(currentSSIDProvider).setValue(QStringLiteral("cafe"));
        if (suspended)
            container->notifier(excludeSSIDsProvider).setValue({QStringLiteral("cafe")});
        container->notifier(networkSettingProvider).update([](const NetworkProps &n) {
            return n.copyWith([](NetworkProps &p) {
                p.systemProxy = false;
                p.bypassDomain = {QStringLiteral("*.lan")};
            });
        });
        const ProxyState state = container->read(proxyStateProvider);
        QCOMPARE(state.isStart, isStart);
        QCOMPARE(state.systemProxy, false);
        QCOMPARE(state.bassDomain, QList<QString>{"*.lan"});
        QCOMPARE(state.port, container->read(patchDravoConfigProvider).mixedPort);
        // This cell ignores the suspension. In the second row it is true while state.isStart is
        // false, so the two must not be used in place of each other.
        QCOMPARE(container->read(isStartProvider), running);
    }

    void needUpdateGroupsFollowsPageSortCounterAndSortType() {
        auto container = makeContainer();
        Held trigger(*container, needUpdateGroupsProvider);
        container->notifier(currentPageLabelProvider).setValue(PageLabel::proxies);
        container->notifier(sortNumProvider).update([](int n) { return n + 1; });
        container->notifier(proxiesStyleSettingProvider).update([](const ProxiesStyleProps &s) {
            return s.copyWith([](ProxiesStyleProps &p) { p.sortType = ProxiesSortType::delay; });
        });
        // Each of the three writes alters a different part of the tuple and counts once. This
        // holds only while the starting page is not proxies and the starting sort type is not
        // delay; the counter starts at 0 and ends at 1.
        QCOMPARE(trigger.changes, 3);
        QCOMPARE(container->read(needUpdateGroupsProvider), std::make_tuple(true, 1, ProxiesSortType::delay));
    }

    // ---- tray and navigation ----

    void trayStateGathersItsInputs() {
        auto container = makeContainer(Mode::rule, currentProfile({{QStringLiteral("X"), QStringLiteral("B")}}));
        Held tray(*container, trayStateProvider);
        container->notifier(runTimeProvider).setValue(1);
        const TrayState state = container->read(trayStateProvider);
        QCOMPARE(state.mode, Mode::rule);
        QVERIFY(state.isStart);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro's arguments at the comma inside the braces.
        QCOMPARE(namesOf(state.groups), (QStringList{"X", "Z"}));
        QCOMPARE(state.selectedMap.value(QStringLiteral("X")), QStringLiteral("B"));
        QCOMPARE(state.showTrayTitle, container->read(appSettingProvider).showTrayTitle);

        // Settings outside its fields do not touch it.
        const int before = tray.changes;
        container->notifier(appSettingProvider).update([](const AppSettingProps &s) {
            return s.copyWith([](AppSettingProps &p) { p.testUrl = QStringLiteral("http://other/"); });
        });
        QCOMPARE(tray.changes, before);
    }

    void navigationOffersProxiesByProfilesThenByGroups() {
        FakeNavigation navigation;
        auto container = makeContainer(Mode::direct); // no groups to show
        QVERIFY(labelsOf(container->read(navigationItemsStateProvider).value).contains(PageLabel::proxies));
        // Until this flag is set, having a profile is enough to offer the proxies page. From here
        // on the shown groups decide, and direct mode shows none, so the page disappears.
        container->notifier(initProvider).setValue(true);
        QVERIFY(!labelsOf(container->read(navigationItemsStateProvider).value).contains(PageLabel::proxies));
        // Rule mode brings back X and Z, and the page returns with them.
        container->notifier(patchDravoConfigProvider).update([](const PatchDravoConfig &p) {
            return p.copyWith([](PatchDravoConfig &c) { c.mode = Mode::rule; });
        });
        QVERIFY(labelsOf(container->read(navigationItemsStateProvider).value).contains(PageLabel::proxies));
    }

    void navigationItemsForTheWidth_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<QList<PageLabel>>("current");
        QTest::addColumn<QList<PageLabel>>("more");
        const QList<PageLabel> mobileItems{PageLabel::dashboard, PageLabel::proxies, PageLabel::tools};
        const QList<PageLabel> desktopItems{PageLabel::dashboard, PageLabel::proxies, PageLabel::tools,
                                            PageLabel::resources, PageLabel::tools};
        // The limit belongs to the mobile side: exactly 600 is mobile and 600.5 is desktop.
        // Resources sits under "more" only on mobile, because on desktop it is already in the main
        // list; connections has no other place.
        QTest::newRow("600") << 600.0 << mobileItems << QList<PageLabel>{PageLabel::resources, PageLabel::connections};
        QTest::newRow("600.5") << 600.5 << desktopItems << QList<PageLabel>{PageLabel::connections};
        // Comparisons with NaN, other than !=, are false, so rewriting the width check the other
        // way round could silently turn this row into mobile.
        QTest::newRow("not a number") << std::nan("") << desktopItems << QList<PageLabel>{PageLabel::connections};
    }
    void navigationItemsForTheWidth() {
        QFETCH(double, width);
        QFETCH(QList<PageLabel>, current);
        QFETCH(QList<PageLabel>, more);
        FakeNavigation navigation;
        auto container = makeContainer();
        container->notifier(viewSizeProvider).setValue(QSizeF(width, 500));
        QCOMPARE(labelsOf(container->read(currentNavigationItemsStateProvider).value), current);
        QCOMPARE(labelsOf(container->read(moreToolsSelectorStateProvider).navigationItems), more);
    }

    void navigationIndexIsTheLastMatchingItem() {
        FakeNavigation navigation;
        auto container = makeContainer();
        container->notifier(viewSizeProvider).setValue(QSizeF(1200, 800));
        container->notifier(currentPageLabelProvider).setValue(PageLabel::tools);
        // At this width the list is the desktop one, with tools at 2 and at 4. The later position
        // is the expected one.
        QCOMPARE(container->read(navigationStateProvider).currentIndex, 4);
        container->notifier(currentPageLabelProvider).setValue(PageLabel::logs);
        // The fake offers no logs item, so the index falls back to the first entry instead of a
        // negative value that could not be used for a list.
        QCOMPARE(container->read(navigationStateProvider).currentIndex, 0);
        QCOMPARE(container->read(navigationStateProvider).viewMode, ViewMode::desktop);
    }

    // Depends on no fake being alive: the destructor of FakeNavigation has reset the port after
    // the tests that used one.
    void withoutNavigationPortThereAreNoItems() {
        auto container = makeContainer();
        QVERIFY(container->read(navigationItemsStateProvider).value.isEmpty());
    }

    // Cells are found by their name as text, so renaming a provider means changing the string here
    // as well; the compiler cannot notice a mismatch. The action cell must stay alive without
    // listeners, whereas the derived cells may be dropped.
    void indexRegistersTheCellsByName() {
        for (const char *name : {"proxiesActionProvider"})
            QCOMPARE(findCell(QString::fromLatin1(name))->lifetime, Lifetime::keepAlive);
        for (const char *name : {"currentGroupsStateProvider", "delayProvider", "selectedMapProvider", "trayStateProvider",
                                 "navigationStateProvider", "moreToolsSelectorStateProvider"})
            QCOMPARE(findCell(QString::fromLatin1(name))->lifetime, Lifetime::autoDispose);
    }
};

// Supplies a main function with a core application and no GUI, so the tests need no display. The
// moc include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(StateProxiesCellsTest)
#include "state_proxies_cells_test.moc"
