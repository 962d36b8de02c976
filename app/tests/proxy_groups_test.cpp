/*
 * Checks how a core's report becomes groups, how group members are sorted, and which proxy a chain
 * of nested groups ends at. stateWith turns the JSON text into the input for buildGroups and
 * toGroupsTask, while plainGroup makes groups by hand for computeSort and the resolving functions,
 * so those tests need no parsing. Delays are looked up by test URL first and proxy name second,
 * and a nested group may bring its own URL into that lookup. The tests share only the constant
 * report, so their order does not matter.
 */
#include "models/proxy_groups.h"
#include "model_test_support.h"
#include "task_test_support.h"

#include <QTest>

namespace {

// A core report: GLOBAL lists every group; Auto (url-test) and Pick (select) nest each other's
// members; Direct-typed entries and unknown names are mixed in.
const char *coreReport = "{\n"
            "    \"GLOBAL\": {\"name\": \"GLOBAL\", \"type\": \"Selector\", \"now\": \"Pick\", \"all\": [\"Pick\", \"Auto\", \"DIRECT\"]},\n"
            "    \"Pick\": {\"name\": \"Pick\", \"type\": \"Selector\", \"now\": \"Auto\", \"all\": [\"Auto\", \"HK\", \"JP\", \"Missing\"], \"icon\": \"i\"},\n"
            "    \"Auto\": {\"name\": \"Auto\", \"type\": \"URLTest\", \"now\": \"JP\", \"all\": [\"HK\", \"JP\"], \"testUrl\": \"http://inner/test\"},\n"
            "    \"Hidden\": {\"name\": \"Hidden\", \"type\": \"Fallback\", \"all\": \"not a list\", \"hidden\": true},\n"
            "    \"HK\": {\"name\": \"HK\", \"type\": \"Shadowsocks\"},\n"
            "    \"JP\": {\"name\": \"JP\", \"type\": \"Vmess\"},\n"
            "    \"DIRECT\": {\"name\": \"DIRECT\", \"type\": \"Direct\"},\n"
            "    \"REJECT\": {\"name\": \"REJECT\", \"type\": \"Reject\"},\n"
            "    \"Odd\": 5\n"
            "}";

// Parses the report anew on each call, so a test may change its state freely. The list in all
// decides which names are looked up and in what order; the report's own order has no say in it.
ComputeGroupsState stateWith(QList<QString> all, ProxiesSortType sortType = ProxiesSortType::none) {
    const Json report = parseJson(QString::fromUtf8(coreReport));
    ProxiesData data;
    for (const auto &[name, entry] : report.items())
        data.proxies.insert(QString::fromStdString(name), entry);
    data.all = std::move(all);
    return ComputeGroupsState{.proxiesData = data, .sortType = sortType, .defaultTestUrl = QStringLiteral("http://default/test")};
}

QStringList names(const QList<Group> &groups) {
    QStringList out;
    for (const Group &group : groups)
        out << group.name;
    return out;
}

QStringList memberNames(const Group &group) {
    QStringList out;
    for (const Proxy &proxy : group.all)
        out << proxy.name;
    return out;
}

// Every member gets the type Shadowsocks, even one that bears the name of another group. The
// nesting tests therefore rely on a member being recognised as a group by its name in the group
// list, not by its type.
Group plainGroup(const QString &name, const QStringList &members, GroupType type = GroupType::Selector,
                 std::optional<QString> now = std::nullopt, std::optional<QString> testUrl = std::nullopt) {
    Group group{.type = type, .now = std::move(now), .testUrl = std::move(testUrl), .name = name};
    for (const QString &member : members)
        group.all << Proxy{.name = member, .type = QStringLiteral("Shadowsocks")};
    return group;
}

} // namespace

// Qt Test runs each private slot as a test function, except one ending in _data, which supplies
// the rows for the slot of the same name.
class ProxyGroupsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buildKeepsGroupsInCoreOrder() {
        // Nine names go in and four groups come out. DIRECT, REJECT and HK are no groups, Unknown
        // has no entry and Odd is a number instead of an object; all are skipped without an error.
        // Auto stays ahead of Pick as in this list, although the report has them the other way
        // round.
        const QList<Group> groups = buildGroups(stateWith(
            {"GLOBAL", "DIRECT", "Auto", "Unknown", "Odd", "Hidden", "REJECT", "Pick", "HK"}));
        QCOMPARE(names(groups), (QStringList{"GLOBAL", "Auto", "Hidden", "Pick"}));
        QCOMPARE(memberNames(groups[0]), (QStringList{"Pick", "Auto", "DIRECT"})); // GLOBAL holds groups
        QCOMPARE(groups[0].all[0].type, QStringLiteral("Selector"));
        QCOMPARE(groups[1].type, GroupType::URLTest);
        QCOMPARE(groups[1].testUrl, QStringLiteral("http://inner/test"));
        QCOMPARE(groups[2].all.size(), 0); // "all" is no list
        QCOMPARE(groups[2].hidden, true);  // hidden groups are kept, marked
        QCOMPARE(memberNames(groups[3]), (QStringList{"Auto", "HK", "JP"})); // unknown member left out
        QCOMPARE(groups[3].icon, QStringLiteral("i"));
        QCOMPARE(groups[3].all[1], (Proxy{.name = QStringLiteral("HK"), .type = QStringLiteral("Shadowsocks")}));
    }

    // The list still names GLOBAL, but there is no entry to find, so the name has to be skipped
    // rather than cause a failure.
    void emptyReportGivesNoGroups() {
        auto state = stateWith({"GLOBAL"});
        state.proxiesData.proxies = {};
        QVERIFY(buildGroups(state).isEmpty());
    }

    void taskRunsInWorkerAndFailsOnBadEntries() {
        // value(0) gives a default group if the list is empty, so a missing result shows up as a
        // failed comparison instead of an out-of-range access.
        const QList<Group> groups = runTask(toGroupsTask(stateWith({"Pick"}, ProxiesSortType::name)));
        QCOMPARE(memberNames(groups.value(0)), (QStringList{"Auto", "HK", "JP"}));

        // The new HK entry has no name. HK is the second member of Pick, after Auto, so the error
        // path has to begin with all[1] and end with name; what lies between is left open.
        auto broken = stateWith({"Pick"});
        broken.proxiesData.proxies.insert(QStringLiteral("HK"), parseJson(R"({"type": "Shadowsocks"})"));
        try {
            runTask(toGroupsTask(broken));
            QFAIL("no error");
        } catch (const JsonTypeError &e) {
            QVERIFY2(e.path().startsWith(QStringLiteral("all[1]")) && e.path().endsWith(QStringLiteral("name")),
                     qPrintable(e.path()));
        }
    }

    void nameSortComparesCodeUnits() {
        // By code unit A is 65, Z 90, a 97, b 98 and ä 228. Capitals thus come before small
        // letters and ä lands last, where a locale-aware or case-blind order would mix them.
        const QList<Group> sorted = computeSort({plainGroup("G", {"beta", "Zulu", "alpha", "Alpha", "ä"})},
                                                ProxiesSortType::name, {}, {}, QString());
        QCOMPARE(memberNames(sorted[0]), (QStringList{"Alpha", "Zulu", "alpha", "beta", "ä"}));
    }

    void delaySortOrdersMeasuredUntestedFailed() {
        const QString url = QStringLiteral("http://default/test");
        // The name e is absent here on purpose, to stand for a proxy that was not tested.
        const DelayMap delays{{url, {{"a", 120}, {"b", 45}, {"c", 0}, {"d", -1}, {"f", -5}}}};
        const Group group = plainGroup("G", {"a", "b", "c", "d", "e", "f"});
        // Blank group test URL: the default one is used, trimmed.
        const QList<Group> sorted =
            computeSort({group}, ProxiesSortType::delay, delays, {}, QStringLiteral("  ") + url + QStringLiteral(" "));
        // Positive delays come first in rising order, 45 then 120. The 0 of c and the missing e
        // count as equal and keep their input order. Negative values go last, -5 before -1, which
        // reverses the input order of d and f.
        QCOMPARE(memberNames(sorted[0]), (QStringList{"b", "a", "c", "e", "f", "d"}));

        // With sort type none the same delays must leave the members as they were.
        const QList<Group> unsorted = computeSort({group}, ProxiesSortType::none, delays, {}, url);
        QCOMPARE(memberNames(unsorted[0]), memberNames(group));
    }

    void delaySortFollowsNestedSelections() {
        // Outer lists the groups Fast and Slow and the proxy P. Fast (select, now X) ends at X, Slow
        // (url-test, its test URL, user selection Y) ends at Y, measured with Slow's URL.
        const QString outerUrl = QStringLiteral("http://outer");
        const QString slowUrl = QStringLiteral("http://slow");
        // Fast has no test URL of its own, so its end point is measured with Outer's. Slow brings
        // one, which replaces Outer's for everything below it.
        QList<Group> groups{
            plainGroup("Outer", {"Slow", "P", "Fast"}, GroupType::Selector, std::nullopt, outerUrl),
            plainGroup("Fast", {"X", "Y"}, GroupType::Selector, QStringLiteral("X")),
            plainGroup("Slow", {"X", "Y"}, GroupType::URLTest, QStringLiteral("X"), slowUrl),
        };
        // The numbers are chosen so that a wrong path changes the order. Fast gives X at 30, Slow
        // gives Y at 60 and P has 80. Measuring Slow with the outer URL, or letting the stored Y
        // override Fast's current X, would yield 500 and put that group last.
        const DelayMap delays{{outerUrl, {{"P", 80}, {"X", 30}, {"Y", 500}}}, {slowUrl, {{"Y", 60}}}};
        const OrderedMap<QString, QString> selected{{"Slow", "Y"}, {"Fast", "Y"}};
        const QList<Group> sorted = computeSort(groups, ProxiesSortType::delay, delays, selected, QString());
        QCOMPARE(memberNames(sorted[0]), (QStringList{"Fast", "Slow", "P"}));

        // The URL passed in is just the fallback: Slow's own URL wins, giving 60 rather than 500.
        QCOMPARE(computeProxyDelayState(delays, groups, selected, QStringLiteral("Slow"), outerUrl),
                 (DelayState{.delay = 60, .group = true}));
        QCOMPARE(computeProxyDelayState(delays, groups, selected, QStringLiteral("P"), outerUrl),
                 (DelayState{.delay = 80, .group = true}));
        // An unknown name under an unknown URL yields delay 0 instead of an error, and the group
        // flag is true even for names that are no group.
        QCOMPARE(computeProxyDelayState(delays, groups, selected, QStringLiteral("Q"), QStringLiteral("http://none")),
                 (DelayState{.delay = 0, .group = true}));
    }

    // In the chain row, Top leads to Mid and Mid to X, so the URL of Mid replaces that of Top. In
    // the cycle row, A leads to B and B back to A: the walk stops there, with A as the name and
    // the URL of B, the last group passed.
    void selectionResolution_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("proxyName");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("testUrl");
        QTest::newRow("empty name stays") << "" << "" << false << QString();
        QTest::newRow("plain proxy") << "P" << "P" << true << QString();
        QTest::newRow("chain to innermost url") << "Top" << "X" << true << "http://mid";
        QTest::newRow("group without selection") << "Empty" << "Empty" << true << QString();
        QTest::newRow("cycle stops at the group met again") << "A" << "A" << true << "http://b";
    }
    void selectionResolution() {
        QFETCH(QString, start);
        QFETCH(QString, proxyName);
        QFETCH(bool, group);
        QFETCH(QString, testUrl);
        const QList<Group> groups{
            plainGroup("Top", {"Mid"}, GroupType::Selector, QStringLiteral("Mid"), QStringLiteral("http://top")),
            plainGroup("Mid", {"X"}, GroupType::Fallback, QStringLiteral("X"), QStringLiteral("http://mid")),
            plainGroup("Empty", {}),
            plainGroup("A", {"B"}, GroupType::Selector, QStringLiteral("B"), QStringLiteral("http://a")),
            plainGroup("B", {"A"}, GroupType::Selector, QStringLiteral("A"), QStringLiteral("http://b")),
        };
        const SelectedProxyState resolved = computeRealSelectedProxyState(start, groups, {});
        QCOMPARE(resolved.proxyName, proxyName);
        QCOMPARE(resolved.group, group);
        // Rows without a URL hold a null string, so an absent URL and an empty one pass alike
        // here.
        QCOMPARE(resolved.testUrl.value_or(QString()), testUrl);

        // A cycle in a delay sort ends too.
        QCOMPARE(computeSort(groups, ProxiesSortType::delay, {}, {}, QString()).size(), groups.size());
    }

    // The stored choice is B in all three cases. The url-test group U takes it over its current A,
    // the selector S keeps its current A, and the selector N, which has no current member, falls
    // back to B.
    void storedSelectionWinsOnlyForComputedGroups() {
        const QList<Group> groups{plainGroup("U", {"A", "B"}, GroupType::URLTest, QStringLiteral("A")),
                                  plainGroup("S", {"A", "B"}, GroupType::Selector, QStringLiteral("A")),
                                  plainGroup("N", {"A", "B"}, GroupType::Selector)};
        const OrderedMap<QString, QString> selected{{"U", "B"}, {"S", "B"}, {"N", "B"}};
        QCOMPARE(computeRealSelectedProxyState(QStringLiteral("U"), groups, selected).proxyName, QStringLiteral("B"));
        QCOMPARE(computeRealSelectedProxyState(QStringLiteral("S"), groups, selected).proxyName, QStringLiteral("A"));
        QCOMPARE(computeRealSelectedProxyState(QStringLiteral("N"), groups, selected).proxyName, QStringLiteral("B"));
    }

    void delayTestKeyJoinsWithNul() {
        QCOMPARE(delayTestKey(QStringLiteral("u"), QStringLiteral("p")), QStringLiteral("u") + QChar(0) + QStringLiteral("p"));
        // The separator is there even when the proxy name is empty, so the key is u plus NUL, two
        // characters long. NUL has to be added as a QChar, since it would end a plain C string.
        const QString key = delayTestKey(QStringLiteral("u"), QString());
        QCOMPARE(key.size(), 2);
        QCOMPARE(key.back(), QChar(0));
    }
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(ProxyGroupsTest)
#include "proxy_groups_test.moc"
