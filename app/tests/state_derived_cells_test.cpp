/*
 * Tests cells whose values are computed from other cells. Each test builds its own Container,
 * seeds or writes the source cells through their notifiers, then reads the derived cell and
 * compares it with a worked-out value. Where it matters how often a cell changes, a Held keeps it
 * alive and counts the changes, so a test can also prove that an unrelated write causes none. The
 * profile and setup tests run against a real database in a temporary folder, whose rows reach the
 * cells asynchronously and so have to be waited for.
 */
#include "state_test_support.h"

#include "providers/state/cell_index.h"

#include <QTest>

namespace {

// Counts the builds of a reader of updateParamsProvider: it is rebuilt only when the parameters
// really change.
int paramsReaderBuilds = 0;
// Returning the incremented counter makes every build yield a new value, so a rebuild also shows
// up as a change to whoever holds this cell. The counter is a global that is not reset, so compare
// it with a count taken earlier in the test.
inline const auto paramsReader =
    derivedCell<int>("paramsReader", Lifetime::autoDispose, [](Ref &ref) {
        // The value is not used: the watch is here to register the dependency that triggers a
        // rebuild.
        ref.watch(updateParamsProvider);
        return ++paramsReaderBuilds;
    });

// Applies a change to a copy of the current config and stores that copy through the notifier, so
// several fields set in one lambda arrive as a single write.
template <typename F>
void patch(Container &container, F change) {
    container.notifier(patchDravoConfigProvider).update([&](const PatchDravoConfig &p) { return p.copyWith(change); });
}

// Same pattern as patch(), for the network settings.
template <typename F>
void network(Container &container, F change) {
    container.notifier(networkSettingProvider).update([&](const NetworkProps &n) { return n.copyWith(change); });
}

// The fixed match target and update time are values that setupState() later expects back, so
// changing them here breaks that test.
Profile profile(qint64 id, OverwriteType type) {
    Profile p;
    p.id = id;
    p.label = QString::number(id);
    p.overwriteType = type;
    p.matchTarget = QStringLiteral("Proxy");
    p.lastUpdateDate = QDateTime::fromMSecsSinceEpoch(1700000042000);
    return p;
}

// The content repeats the id as text, which keeps the rules distinct from each other.
Rule rule(qint64 id) {
    Rule r;
    r.id = id;
    r.content = QString::number(id);
    r.ruleTarget = QStringLiteral("DIRECT");
    return r;
}

} // namespace

class StateDerivedCellsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first row meets all four conditions; each other row breaks exactly one of them.
    // Authorization has two rows because both unauthorized and none must count as not authorized.
    void shouldPatchSystemDns_data() {
        QTest::addColumn<bool>("autoSet");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<TunAuthorizationState>("authorization");
        QTest::addColumn<bool>("expected");
        QTest::newRow("all four") << true << true << true << TunAuthorizationState::authorized << true;
        QTest::newRow("auto set off") << false << true << true << TunAuthorizationState::authorized << false;
        QTest::newRow("unauthorized") << true << true << true << TunAuthorizationState::unauthorized << false;
        QTest::newRow("authorization none") << true << true << true << TunAuthorizationState::none << false;
        QTest::newRow("stopped") << true << false << true << TunAuthorizationState::authorized << false;
        QTest::newRow("tun off") << true << true << false << TunAuthorizationState::authorized << false;
    }
    void shouldPatchSystemDns() {
        QFETCH(bool, autoSet);
        QFETCH(bool, running);
        QFETCH(bool, tun);
        QFETCH(TunAuthorizationState, authorization);
        QFETCH(bool, expected);
        // Authorization is seeded when the container is built, while the other three conditions
        // are written afterwards through notifiers.
        Container container({authorizedTunEnableProvider.seed(authorization)});
        network(container, [&](NetworkProps &n) { n.autoSetSystemDns = autoSet; });
        patch(container, [&](PatchDravoConfig &p) { p.tun.enable = tun; });
        // Being started is expressed by having a run time at all: 1000 stands for running, an
        // empty optional for stopped.
        container.notifier(runTimeProvider).setValue(running ? std::optional<qint64>(1000) : std::nullopt);
        QCOMPARE(container.read(shouldPatchSystemDnsProvider), expected);
    }

    // The match against the excluded names is exact: neither letter case nor surrounding blanks
    // are normalised, and having no network name never suspends.
    void suspend_data() {
        QTest::addColumn<std::optional<QString>>("ssid");
        QTest::addColumn<bool>("expected");
        QTest::newRow("exact") << std::optional<QString>(QStringLiteral("Office")) << true;
        QTest::newRow("other case") << std::optional<QString>(QStringLiteral("office")) << false;
        QTest::newRow("trailing blank") << std::optional<QString>(QStringLiteral("Office ")) << false;
        QTest::newRow("no wifi") << std::optional<QString>() << false;
    }
    void suspend() {
        QFETCH(std::optional<QString>, ssid);
        QFETCH(bool, expected);
        Container container({excludeSSIDsProvider.seed({QStringLiteral("Office"), QStringLiteral("Cafe")})});
        container.notifier(currentSSIDProvider).setValue(ssid);
        QCOMPARE(container.read(suspendProvider), expected);
    }

    void updateParamsChangeOnlyWithTheirFields() {
        Container container;
        patch(container, [](PatchDravoConfig &p) { p.allowLan = false; });
        Held held(container, paramsReader);
        QVERIFY(container.read(updateParamsProvider).allowLan);
        QVERIFY(container.read(updateParamsProvider).authentication.isEmpty());
        // The baseline is taken after paramsReader has been built by Held, so the checks below
        // count only rebuilds caused by later writes.
        const int builds = paramsReaderBuilds;

        // These three fields are not part of the update parameters. The config cell does change,
        // but the derived parameters compare equal, so the reader is neither rebuilt nor notified.
        patch(container, [](PatchDravoConfig &p) {
            p.dns.ipv6 = !p.dns.ipv6;
            p.hosts.insert(QStringLiteral("a.test"), QStringLiteral("10.0.0.1"));
            p.socksPort = 1080;
        });
        QCOMPARE(paramsReaderBuilds, builds);
        QCOMPARE(held.changes, 0);

        // The mixed port is one of the parameters, so this write must cost exactly one rebuild.
        patch(container, [](PatchDravoConfig &p) { p.mixedPort = 7999; });
        QCOMPARE(paramsReaderBuilds, builds + 1);
        QCOMPARE(container.read(updateParamsProvider).mixedPort, 7999);

        // The parameters depend on the network settings too. Enabling authentication with user u
        // and password p turns the empty list into the single entry "u:p", and three fields set in
        // one update still cause one rebuild.
        network(container, [](NetworkProps &n) {
            n.authentication.enable = true;
            n.authentication.username = QStringLiteral("u");
            n.authentication.password = QStringLiteral("p");
        });
        QCOMPARE(paramsReaderBuilds, builds + 2);
        QCOMPARE(container.read(updateParamsProvider).authentication, QList<QString>{QStringLiteral("u:p")});
    }

    void trayTitleAndCheckIp() {
        Container container;
        Held title(container, trayTitleStateProvider);
        QCOMPARE(container.read(trayTitleStateProvider).traffic, (Traffic{0, 0}));
        container.notifier(trafficsProvider).add(Traffic{1, 2});
        container.notifier(trafficsProvider).add(Traffic{3, 4});
        QCOMPARE(container.read(trayTitleStateProvider).traffic, (Traffic{3, 4}));
        // Each added sample replaced the title's traffic, first with {1, 2} and then with {3, 4},
        // hence two changes.
        QCOMPARE(title.changes, 2);

        // Start without the network detection widget, so that adding it later is a visible change
        // of the triple.
        container.notifier(appSettingProvider).update([](const AppSettingProps &s) {
            return s.copyWith([](AppSettingProps &c) { c.dashboardWidgets = {DashboardWidget::trafficUsage}; });
        });
        // Held is created after the widgets are prepared, so that preparation is not counted among
        // the changes below.
        Held check(container, checkIpProvider);
        QCOMPARE(container.read(checkIpProvider), std::make_tuple(0, false, false));
        container.notifier(appSettingProvider).update([](const AppSettingProps &s) {
            return s.copyWith([](AppSettingProps &c) {
                c.dashboardWidgets = {DashboardWidget::trafficUsage, DashboardWidget::networkDetection};
            });
        });
        container.notifier(initProvider).setValue(true);
        container.notifier(checkIpNumProvider).add();
        QCOMPARE(container.read(checkIpProvider), std::make_tuple(1, true, true));
        // Three writes, each altering one element of the triple: the widget list, the init flag
        // and the counter, which goes from 0 to 1.
        QCOMPARE(check.changes, 3);
        container.notifier(appSettingProvider).update([](const AppSettingProps &s) {
            return s.copyWith([](AppSettingProps &c) {
                c.showTrayTitle = !c.showTrayTitle;
                c.dashboardWidgets = {DashboardWidget::networkDetection};
            });
        });
        QCOMPARE(check.changes, 3); // the widget is still shown: the triple stays equal
    }

    // The larger offset of 84 needs both version 14 and a narrow view. Version 10 at width 400, or
    // version 14 at width 1200, stays at 56.
    void overlayTopOffset_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("expected");
        QTest::newRow("version 10, mobile") << 10 << 400.0 << 56.0;
        QTest::newRow("version 14, mobile") << 14 << 600.0 << 84.0;
        QTest::newRow("version 14, desktop") << 14 << 1200.0 << 56.0;
    }
    void overlayTopOffset() {
        QFETCH(int, version);
        QFETCH(double, width);
        QFETCH(double, expected);
        Container container({versionProvider.seed(version), viewSizeProvider.seed(QSizeF(width, 700))});
        QCOMPARE(container.read(overlayTopOffsetProvider), expected);
    }

    void profileCells() {
        DbFolder folder;
        // The database and the access object are declared before the container that points at
        // them, so they are destroyed after it.
        auto db = folder.open();
        DataAccess access(*db);
        // The current id is 2 before any profile with that id exists, so the current profile
        // starts out empty instead of failing.
        Container container({dataAccessProvider.seed(&access), currentProfileIdProvider.seed(std::optional<qint64>(2))});
        Held state(container, profilesStateProvider);
        Held current(container, currentProfileProvider);
        QVERIFY(!container.read(currentProfileProvider));
        QCOMPARE(container.read(overwriteTypeProvider(std::nullopt)), OverwriteType::standard);

        container.notifier(profilesProvider).put(profile(1, OverwriteType::standard));
        QCOMPARE(current.changes, 0); // another profile
        container.notifier(profilesProvider).put(profile(2, OverwriteType::custom));
        QCOMPARE(container.read(currentProfileProvider)->id, 2);
        QCOMPARE(current.changes, 1);
        // Both puts alter the profile list, so this cell changes twice, whereas the current
        // profile changed only for id 2.
        QCOMPARE(state.changes, 2);
        QCOMPARE(container.read(profilesStateProvider).currentProfileId, std::optional<qint64>(2));
        QCOMPARE(container.read(overwriteTypeProvider(2)), OverwriteType::custom);
        // The cells are updated at once but the rows are written later, so the test has to spin
        // until both have arrived.
        QVERIFY(spinUntil([&] { return rowsOf(*db, QStringLiteral("SELECT id FROM profiles")).size() == 2; }));
    }

    void setupState() {
        DbFolder folder;
        auto db = folder.open();
        Profile standard = profile(1, OverwriteType::standard);
        Profile custom = profile(2, OverwriteType::custom);
        Profile script = profile(3, OverwriteType::script);
        script.scriptId = 9;
        // A profile of the script type without a script id, to check that the setup then simply
        // carries no script.
        Profile scriptless = profile(4, OverwriteType::script);
        ProxyGroup group;
        group.id = 20;
        group.profileId = 2;
        group.name = QStringLiteral("G");
        // The links decide where each rule ends up: rule 5 is added to profile 1, rule 6 names no
        // profile and is therefore global, and rule 7 is a custom rule of profile 2.
        await(db->restore({standard, custom, script, scriptless}, {Script{.id = 9, .label = QStringLiteral("s")}},
                          {rule(5), rule(6), rule(7)},
                          {ProfileRuleLink{.profileId = 1, .ruleId = 5, .scene = RuleScene::added},
                           ProfileRuleLink{.ruleId = 6},
                           ProfileRuleLink{.profileId = 2, .ruleId = 7, .scene = RuleScene::custom}},
                          {group}));
        DataAccess access(*db);
        Container container({dataAccessProvider.seed(&access), overrideDnsProvider.seed(true)});
        Profiles &profiles = container.notifier(profilesProvider);
        // The profile list is loaded asynchronously. Reading a setup state before all four rows
        // are there could find its profile missing.
        QVERIFY(spinUntil([&] { return profiles.value().size() == 4; }));
        const Dns dns = container.read(patchDravoConfigProvider).dns;

        // Without a profile the setup falls back to the standard type with empty lists, but the
        // DNS settings are still filled in because they do not come from a profile.
        const SetupState none = await(container.future(setupStateProvider(std::nullopt)));
        QCOMPARE(none.overwriteType, OverwriteType::standard);
        QVERIFY(none.rules.isEmpty() && none.addedRules.isEmpty() && none.proxyGroups.isEmpty() && !none.script);
        QVERIFY(none.overrideDns && none.dns == dns && !none.matchTarget && !none.profileLastUpdateDate);

        const SetupState first = await(container.future(setupStateProvider(1)));
        QCOMPARE(first.profileLastUpdateDate, std::optional<qint64>(1700000042000));
        QCOMPARE(first.matchTarget, std::optional<QString>(QStringLiteral("Proxy")));
        QCOMPARE(first.addedRules.size(), 2); // its own, then the global one
        QVERIFY(first.rules.isEmpty() && first.proxyGroups.isEmpty());

        // A custom profile takes its own rule 7 and its group. The global rule 6 is left out, and
        // so is the match target, although the profile has "Proxy" stored.
        const SetupState second = await(container.future(setupStateProvider(2)));
        QCOMPARE(second.rules.size(), 1);
        QCOMPARE(second.proxyGroups.size(), 1);
        QVERIFY(second.addedRules.isEmpty() && !second.matchTarget);

        // Profile 3 refers to script 9, so the state carries the script itself, recognised here by
        // its label.
        QCOMPARE(await(container.future(setupStateProvider(3))).script->label, QStringLiteral("s"));
        QVERIFY(!await(container.future(setupStateProvider(4))).script);
    }

    void indexNamesEveryCellOnce() {
        QSet<QString> names;
        // The check inserts each name as it goes, so a second cell with the same name fails and
        // the message shows which one.
        for (const CellIndexEntry &entry : cellIndex())
            QVERIFY2(!names.contains(entry.name) && (names.insert(entry.name), true), qPrintable(entry.name));
        // A sample of names that must be found, which guards against an index that is free of
        // duplicates only because entries are missing.
        for (const char *name : {"profilesProvider", "proxyGroupsProvider", "profileCustomRulesProvider",
                                 "setupStateProvider", "customOverwriteDateProvider", "ruleProvider"})
            QVERIFY2(findCell(QString::fromLatin1(name)), name);
        QCOMPARE(findCell(QStringLiteral("profilesProvider"))->lifetime, Lifetime::keepAlive);
    }
};

// Runs the slots without a GUI application. The generated moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(StateDerivedCellsTest)
#include "state_derived_cells_test.moc"
