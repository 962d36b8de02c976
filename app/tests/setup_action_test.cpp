// The apply pipeline and the running state against a fake core controller, a real database file
// and the injectable clock.
#include "console_capture.h"
#include "core_handler_fake.h"
#include "native_test_support.h"
#include "state_test_support.h"

#include "common/app_path.h"
#include "common/debouncer.h"
#include "profile_and_network/make_real_profile.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

using namespace std::chrono_literals;

namespace {

// Answers the authorisation request at once with a code the test chooses, and counts the requests
// so that a test can tell whether the user would have been asked again.
struct FakePrivileges : CorePrivileges {
    AuthorizeCode code = AuthorizeCode::none;
    int calls = 0;
    QCoro::Task<bool> checkIsAdmin() override { co_return true; }
    QCoro::Task<AuthorizeCode> authorizeCore() override {
        ++calls;
        co_return code;
    }
};

// One directory for the whole process, removed when the static object is destroyed. Files in it
// outlive a single test, so init() has to delete the configuration file itself.
QTemporaryDir &setupHome() {
    static QTemporaryDir dir;
    return dir;
}

QString configPath() {
    return appPath().configFilePath();
}

QByteArray configText() {
    QFile file(configPath());
    // The marker keeps a missing file apart from an empty one. The test without profiles expects
    // an empty file and would otherwise also pass when nothing was written.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Holds one set of collaborators per test, built in init() and taken down in cleanup(). The
// container gets the data access and the core as plain pointers, so these objects must outlive it.
// Tests move the fake clock by hand and read what reached the core from its recorded calls.
class SetupActionTest : public QObject {
    Q_OBJECT

    SystemClock realClock;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<DbFolder> folder;
    std::unique_ptr<Database> db;
    std::unique_ptr<DataAccess> access;
    std::unique_ptr<FakeCoreHandler> core;
    std::unique_ptr<Container> container;
    std::unique_ptr<NoticeRecorder> notices;
    FakePrivileges privileges;

    // Looked up on every call, because init() makes a new container for each test and a kept
    // reference would dangle.
    SetupAction &setup() { return container->notifier(setupActionProvider); }
    std::optional<qint64> runTime() { return container->read(runTimeProvider); }
    QString lastNotice() const { return notices->notices.isEmpty() ? QString() : notices->notices.last().first; }
    // A local subscription server for the whole run: the client may keep its connection open.
    quint16 subscriptionPort() {
        // Made on the first call and shared by the later ones. The test object is its parent and
        // deletes it.
        static QHttpServer *server = nullptr;
        static quint16 port = 0;
        if (!server) {
            server = new QHttpServer(this);
            server->route(QStringLiteral("/sub"), [] {
                QHttpServerResponse response("text/yaml", "proxies: []\n");
                // The refetch test looks for total=3 in the profile, which can come only from this
                // header.
                response.addHeader("subscription-userinfo", "upload=1; download=2; total=3; expire=4");
                return response;
            });
            // Port 0 lets the system choose a free one. The result is 0 when listening fails,
            // which the caller checks.
            port = server->listen(QHostAddress::LocalHost, 0);
        }
        return port;
    }
    // Lets the actions' loop work run without moving the injected clock.
    void settle() { test::drain(10); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(setupHome().isValid());
        // Runs once, before the first init(). From then on the application paths lead into the
        // temporary directory and not into the user's own folders.
        setDirectoryQueries(DirectoryQueries{
            [] { return setupHome().filePath(QStringLiteral("home")); },
            [] { return setupHome().filePath(QStringLiteral("tmp")); },
            [] { return setupHome().filePath(QStringLiteral("cache")); },
            {},
            {},
        });
    }

    void init() {
        clock = std::make_unique<FakeClock>();
        // Set before the container exists, so that whatever it creates sees the fake clock from
        // the start.
        setAppClock(clock.get());
        folder = std::make_unique<DbFolder>();
        // The database gets the real clock, so its own timing goes on while the fake clock stands
        // still.
        db = folder->open(realClock);
        Profile profile;
        profile.id = 1;
        profile.label = QStringLiteral("Home");
        await(db->restore({profile}, {}, {}, {}, {}));
        access = std::make_unique<DataAccess>(*db);
        core = std::make_unique<FakeCoreHandler>();
        privileges = FakePrivileges{};
        // The seeds put the container in the state after start-up: profile 1 is current and
        // initialisation is finished. Tests of an earlier state set initProvider back to false.
        container = std::make_unique<Container>(std::vector<Seed>{
            dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(core.get()),
            currentProfileIdProvider.seed(std::optional<qint64>(1)), initProvider.seed(true)});
        globalState().setContainer(*container);
        notices = std::make_unique<NoticeRecorder>();
        setup().setPrivileges(&privileges);
        // The profile list arrives from the database through the event loop. A test that began
        // sooner would find the list empty and the current profile missing.
        QVERIFY(spinUntil([&] { return container->read(profilesProvider).size() == 1; }));
        // The home directory is shared between tests, so a file left by an earlier one would make
        // the existence checks meaningless.
        QFile::remove(configPath());
    }

    void cleanup() {
        // The debouncer outlives the container. A call still waiting here would later run against
        // objects that are gone.
        for (FunctionTag tag : {FunctionTag::applyProfile, FunctionTag::updateConfig})
            debouncer().cancel(tag);
        // The container goes first because it points to the core and the data access; after it the
        // data access goes before the database, and the database before its folder.
        container.reset();
        notices.reset();
        globalState().resetForTest();
        core.reset();
        access.reset();
        db.reset();
        folder.reset();
        // The global pointer is cleared before the clock it points to is destroyed.
        setAppClock(nullptr);
        clock.reset();
    }

    // ---- apply side ----

    void appliesOnceAndSkipsAnUnchangedConfiguration() {
        QVERIFY(await(setup().applyProfile()));
        QVERIFY2(core->count(QStringLiteral("setupConfig")) == 1, qPrintable(core->calls.join(QLatin1Char(','))));
        QVERIFY(configText().contains("MATCH,Pick"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(configPath()).constData(), &info), 0);
        // The mask drops the file type bits. The file must be readable and writable by its owner
        // alone.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        // This checksum of the accepted text is what a later unforced apply compares with to
        // decide whether there is anything to do.
        QCOMPARE(globalState().appliedConfigMd5, std::optional<QString>(md5Hex(configText())));
        // The after-setup step refreshed the providers.
        QCOMPARE(core->count(QStringLiteral("getExternalProviders")), 1);

        // Not forced and unchanged: neither the file nor the core is touched.
        QFile::remove(configPath());
        // The file was deleted as a probe: had the apply written it again, it would be back.
        QVERIFY(await(setup().applyProfile()));
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 1);
        QVERIFY(!QFile::exists(configPath()));

        // Forcing skips the comparison, so the same text is written and sent a second time.
        QVERIFY(await(setup().applyProfile({.force = true})));
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 2);
        QVERIFY(QFile::exists(configPath()));
    }

    void refusedSetupIsShownAndNotRemembered() {
        // A non-empty answer from the core is a refusal, and its text is shown to the user as it
        // stands.
        core->setupAnswer = QStringLiteral("rejected: unknown proxy");
        QVERIFY(!await(setup().applyProfile()));
        QCOMPARE(lastNotice(), QStringLiteral("rejected: unknown proxy"));
        // The checksum is stored only after the core accepts. Were it stored earlier, the retry
        // below would be skipped as unchanged.
        QVERIFY(!globalState().appliedConfigMd5);
        // The same text is sent again by the next unforced apply.
        core->setupAnswer.clear();
        QVERIFY(await(setup().applyProfile()));
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 2);
    }

    void failedBuildKeepsTheLastGoodConfiguration() {
        QVERIFY(await(setup().applyProfile()));
        const QByteArray good = configText();
        const auto md5 = globalState().appliedConfigMd5;
        core->configFailure = QStringLiteral("profile unreadable");
        ConsoleCapture console;
        // Forced, so that the unchanged check cannot end the apply before the failing build is
        // reached.
        QVERIFY(!await(setup().applyProfile({.force = true})));
        QCOMPARE(configText(), good);
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 1);
        // File, core and checksum still describe the same configuration, because the build fails
        // before any of them is touched.
        QCOMPARE(globalState().appliedConfigMd5, md5);
        QVERIFY(console.contains(QStringLiteral("build profile ===> ")));
        QVERIFY2(lastNotice().contains(QStringLiteral("profile unreadable")), qPrintable(lastNotice()));
    }

    void withoutProfilesAnEmptyConfigurationIsSetUp() {
        await(container->notifier(profilesProvider).del(1));
        // The id is cleared as well, so that the apply finds no current profile and not merely one
        // that is missing.
        container->notifier(currentProfileIdProvider).setValue(std::nullopt);
        ConsoleCapture console;
        QVERIFY(await(setup().applyProfile()));
        // The file exists and is empty; a missing one would read as the marker text.
        QCOMPARE(configText(), QByteArray());
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 1);
        QVERIFY(console.contains(QStringLiteral("setup ===> null")));
    }

    void missingCurrentProfileFallsBackToTheFirst() {
        container->notifier(currentProfileIdProvider).setValue(std::optional<qint64>(99));
        ConsoleCapture console;
        QVERIFY(await(setup().applyProfile()));
        QVERIFY(console.contains(QStringLiteral("profile 99 is missing, falling back to 1")));
        // The fallback is written back to the cell, so the next apply starts from a profile that
        // exists.
        QCOMPARE(container->read(currentProfileIdProvider), std::optional<qint64>(1));
        QCOMPARE(core->count(QStringLiteral("getConfig 1")), 1);
        QVERIFY(console.contains(QStringLiteral("setup ===> Home")));
    }

    // The rows give the answer to the request for rights, the state it leads to, whether the core
    // restarts and whether the written configuration has TUN on. In the refused row the apply
    // still succeeds, just without TUN.
    void tunAuthorisation_data() {
        QTest::addColumn<AuthorizeCode>("code");
        QTest::addColumn<TunAuthorizationState>("state");
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<bool>("tunSent");
        QTest::newRow("already had the rights") << AuthorizeCode::none << TunAuthorizationState::authorized << false << true;
        QTest::newRow("granted now: core restart") << AuthorizeCode::success << TunAuthorizationState::authorized << true << true;
        QTest::newRow("refused: TUN stays off") << AuthorizeCode::error << TunAuthorizationState::unauthorized << false << false;
    }
    void tunAuthorisation() {
        QFETCH(AuthorizeCode, code);
        QFETCH(TunAuthorizationState, state);
        QFETCH(bool, restarted);
        QFETCH(bool, tunSent);
        privileges.code = code;
        container->notifier(patchDravoConfigProvider).update([](const PatchDravoConfig &patch) {
            return patch.copyWithTun([](Tun &tun) { tun.enable = true; });
        });
        QVERIFY(await(setup().applyProfile()));
        QCOMPARE(container->read(authorizedTunEnableProvider), state);
        QCOMPARE(core->count(QStringLiteral("restart")), restarted ? 1 : 0);
        // With a restart only its re-apply reaches the core.
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 1);
        // Parsed as YAML, so the check does not depend on how the text is laid out.
        QCOMPARE(YAML::Load(configText().toStdString())["tun"]["enable"].as<bool>(), tunSent);

        // Asked once per process while the state is none.
        QVERIFY(await(setup().applyProfile({.force = true})));
        QCOMPARE(privileges.calls, 1);
        // Another port gives updateConfig() a real difference to send.
        container->notifier(patchDravoConfigProvider).update([](const PatchDravoConfig &patch) {
            return patch.copyWith([](PatchDravoConfig &c) { c.mixedPort = 7999; });
        });
        await(setup().updateConfig());
        // The user's setting still says TUN is on. After a refusal the update must hold it back,
        // just as the full configuration did.
        QCOMPARE(core->updates.last().tun.enable, tunSent);
        QCOMPARE(privileges.calls, 1);
    }

    void fullSetupClearsTheRunListsAndAppliesForced() {
        QVERIFY(await(setup().applyProfile()));
        container->notifier(logsProvider).add(Log{});
        container->notifier(delayDataSourceProvider).setDelay(Delay{QStringLiteral("p"), QStringLiteral("u"), 10});
        QVERIFY(await(setup().fullSetup()));
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 2); // forced: not skipped as unchanged
        QCOMPARE(container->read(logsProvider).size(), 0);
        QVERIFY(container->read(delayDataSourceProvider).isEmpty());

        // Before initialisation has finished, a full setup reports success but does nothing, so
        // the count stays at 2.
        container->notifier(initProvider).setValue(false);
        QVERIFY(await(setup().fullSetup()));
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 2);
    }

    void globalModeOpensTheGlobalGroup() {
        setup().changeMode(Mode::global);
        QCOMPARE(container->read(patchDravoConfigProvider).mode, Mode::global);
        // The mode changes at once, while the profile's group follows through the event loop, so
        // this part has to wait. The profile is read afresh on each turn.
        QVERIFY(spinUntil([&] {
            const std::optional<Profile> &profile = container->read(currentProfileProvider);
            return profile && profile->currentGroupName == std::optional<QString>(QStringLiteral("GLOBAL"));
        }));
    }

    // A profile whose file is gone is downloaded again before the build. The entry may change or
    // go while that runs: the download's results join the entry as it is then, and a deleted
    // profile stays deleted, without a file.
    void refetchJoinsTheProfileAsItIsNow_data() {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("edited meanwhile") << false;
        QTest::newRow("deleted meanwhile") << true;
    }
    void refetchJoinsTheProfileAsItIsNow() {
        QFETCH(bool, deleted);
        QVERIFY(QDir().mkpath(setupHome().filePath(QStringLiteral("tmp")))); // the download's temporary file
        const quint16 port = subscriptionPort();
        QVERIFY(port != 0);
        Profiles &profiles = container->notifier(profilesProvider);
        profiles.updateProfile(1, [port](const Profile &p) {
            return p.copyWith([port](Profile &q) { q.url = QStringLiteral("http://127.0.0.1:%1/sub").arg(port); });
        });
        // With an address set and the file gone, the apply has to download the profile first.
        QFile::remove(appPath().getProfilePath(1));
        SharedFuture<void> gate;
        // The copy shares its state with the local gate, so completing the local one later lets
        // the core's check go on.
        core->checkGate = gate;

        // Started without waiting for its end, so that the test can change the profile halfway
        // through.
        auto applying = test::start<bool>(setup().applyProfile({.force = true}));
        // This is the moment under test: the download is there, but its results have not joined
        // the profile yet.
        QVERIFY(spinUntil([&] { return core->checks == 1; })); // downloaded; its check waits
        if (deleted) {
            await(profiles.del(1));
        } else {
            profiles.updateProfile(1, [](const Profile &p) {
                return p.copyWith([](Profile &q) {
                    q.label = QStringLiteral("Renamed");
                    q.selectedMap.insert(QStringLiteral("Pick"), QStringLiteral("DIRECT"));
                });
            });
        }
        gate.complete();
        QVERIFY(test::waitDone(applying));
        // Lets pending database writes finish, so that a late one that brought the profile back
        // would be seen below.
        settleDatabase(*db);
        if (deleted) {
            QVERIFY(container->read(profilesProvider).isEmpty());
            QVERIFY(!QFileInfo::exists(appPath().getProfilePath(1)));
            return;
        }
        const QList<Profile> &list = container->read(profilesProvider);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().label, QStringLiteral("Renamed"));
        QCOMPARE(list.first().selectedMap.value(QStringLiteral("Pick")), QStringLiteral("DIRECT"));
        // The label and the selection come from the edit, the total from the download. Finding
        // them together shows that neither overwrote the other.
        QCOMPARE(list.first().subscriptionInfo.value_or(SubscriptionInfo{}).total, 3);
        QVERIFY(list.first().lastUpdateDate.has_value());
        QVERIFY(QFileInfo::exists(appPath().getProfilePath(1)));
    }

    // ---- running side ----

    // The listeners go on at once and the set-up follows the quiet; the run is up (its clock runs,
    // so the card, the tray and the desktop proxy follow) only once the core took that set-up.
    void userStartSwitchesOnAndAppliesAfterQuiet() {
        SharedFuture<void> gate;
        core->setupGate = gate;
        QVERIFY(await(setup().setRunning(true)));
        // Two values tell the phases apart: startTime() is set as soon as the start is asked for,
        // runTime only when the core has taken the set-up.
        QCOMPARE(runTime(), std::nullopt);
        QVERIFY(setup().startTime().has_value());
        QCOMPARE(core->count(QStringLiteral("startListener")), 1);
        // The quiet lasts 600 ms: nothing may reach the core at 599, and the next millisecond
        // sends the set-up.
        clock->advance(599ms);
        settle();
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 0);
        clock->advance(1ms);
        QVERIFY(spinUntil([&] { return core->count(QStringLiteral("setupConfig")) == 1; }));
        clock->advance(9000ms); // a set-up may take a script's whole time limit
        settle();
        QCOMPARE(runTime(), std::nullopt);
        QVERIFY(!container->read(proxyStateProvider).isStart);
        gate.complete();
        QVERIFY(spinUntil([&] { return runTime().has_value(); }));
        // The run clock counts from the accepted set-up. Had it counted from the request, it would
        // show 9600 here: 600 ms of quiet and 9000 of waiting.
        QCOMPARE(runTime(), std::optional<qint64>(0));
        QVERIFY(container->read(proxyStateProvider).isStart);
        clock->advance(1000ms);
        QCOMPARE(runTime(), std::optional<qint64>(1000));

        // A start while running keeps the start time.
        clock->advance(500ms);
        QVERIFY(await(setup().setRunning(true)));
        // 1000 and 500 ms since the run came up; a restarted clock would show 0.
        QCOMPARE(runTime(), std::optional<qint64>(1500));
    }

    // A second start asked while the first one's set-up is pending (the switch showed it off) is the
    // same run: it comes up with the set-up.
    void startAskedAgainDuringTheSetupComesUpWithIt() {
        QVERIFY(await(setup().setRunning(true)));
        clock->advance(300ms);
        QVERIFY(await(setup().setRunning(true)));
        QCOMPARE(runTime(), std::nullopt);
        // The second start came 300 ms into the quiet. Another 600 ms end the window whether or
        // not that start renewed it, and one set-up serves both.
        clock->advance(600ms);
        QVERIFY(spinUntil([&] { return runTime().has_value(); }));
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 1);
    }

    // A user's start whose set-up after the quiet fails ends not started; a start made while
    // running keeps running on the configuration the core already has.
    void userStartWhoseSetupFailsEndsStopped() {
        core->configFailure = QStringLiteral("yaml: line 2: did not find expected key");
        QVERIFY(await(setup().setRunning(true)));
        QVERIFY(setup().startTime().has_value());
        clock->advance(600ms);
        // The failure arrives through the debounced apply, after setRunning() has already returned
        // true, so it shows in the cleared start time and not in the returned value.
        QVERIFY(spinUntil([&] { return !setup().startTime().has_value(); }));
        QCOMPARE(runTime(), std::nullopt);
        QCOMPARE(core->count(QStringLiteral("startListener")), 1);
        // The listeners went on with the request, so the failed set-up has to switch them off
        // again.
        QCOMPARE(core->count(QStringLiteral("stopListener")), 1);
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 0);

        core->configFailure.reset();
        QVERIFY(await(setup().setRunning(true)));
        clock->advance(600ms);
        QVERIFY(spinUntil([&] { return core->count(QStringLiteral("setupConfig")) == 1; }));
        core->configFailure = QStringLiteral("yaml: line 2: did not find expected key");
        QVERIFY(await(setup().setRunning(true)));
        clock->advance(600ms);
        // The third request for the configuration is the failing one: the first was the failed
        // start and the second the good one.
        QVERIFY(spinUntil([&] { return core->count(QStringLiteral("getConfig 1")) >= 3; }));
        settle();
        QVERIFY(runTime().has_value());
        // Still the one stop from the first half; the failure during the run added none.
        QCOMPARE(core->count(QStringLiteral("stopListener")), 1);
    }

    void stopWithinTheQuietCancelsTheApply() {
        QVERIFY(await(setup().setRunning(true)));
        clock->advance(300ms);
        // Given a value other than zero, so that the reset by the stop can be seen.
        container->notifier(totalTrafficProvider).setValue(Traffic{5, 7});
        QVERIFY(await(setup().setRunning(false)));
        // At 1300 ms the window from the start is long over, so an apply that was not cancelled
        // would have run by now.
        clock->advance(1000ms);
        settle();
        // The whole list is compared, order included, so a stray request for the configuration
        // would fail here too.
        QCOMPARE(core->calls, (QStringList{QStringLiteral("startListener"), QStringLiteral("stopListener"),
                                           QStringLiteral("resetTraffic")}));
        QCOMPARE(runTime(), std::nullopt);
        QCOMPARE(container->read(totalTrafficProvider), Traffic{});
    }

    void startOvertakenByAStopSkipsItsSwitch() {
        SharedFuture<void> gate;
        // Holds the first stop inside the core, so that the start and the second stop are both
        // asked for while it is still busy.
        core->listenerGate = gate;
        auto first = test::start<bool>(setup().setRunning(false));
        auto start = test::start<bool>(setup().setRunning(true));
        auto stop = test::start<bool>(setup().setRunning(false));
        gate.complete();
        QVERIFY(test::waitDone(first) && test::waitDone(start) && test::waitDone(stop));
        // The overtaken start counts as a success although it switched nothing: the later stop is
        // what the user asked for last.
        QVERIFY(*start->value && *stop->value);
        clock->advance(1000ms);
        settle();
        QCOMPARE(core->count(QStringLiteral("startListener")), 0);
        // The first and the last request; the start between them never reached the core.
        QCOMPARE(core->count(QStringLiteral("stopListener")), 2);
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 0);
        QCOMPARE(runTime(), std::nullopt);
    }

    void failedSwitchRollsBack() {
        QVERIFY(await(setup().setRunning(true)));
        clock->advance(600ms);
        QVERIFY(spinUntil([&] { return runTime().has_value(); }));
        clock->advance(5000ms);
        // From here on, switching fails in both directions.
        core->listenerFailure = QStringLiteral("listener busy");
        QVERIFY(awaitError(setup().setRunning(false)).contains(QStringLiteral("listener busy")));
        // The run clock goes on from the earlier start.
        QCOMPARE(runTime(), std::optional<qint64>(5000));
        clock->advance(1000ms);
        QCOMPARE(runTime(), std::optional<qint64>(6000));

        // A failed start ends stopped.
        QVERIFY(awaitError(setup().setRunning(true)).contains(QStringLiteral("listener busy")));
        // The run was up before this call, yet a failed start does not fall back to it, unlike the
        // failed stop above.
        QCOMPARE(runTime(), std::nullopt);
    }

    void startBeforeInitialisationFinished() {
        container->notifier(initProvider).setValue(false);
        // Too early for a plain start: it returns true, but the core gets no call and no run time
        // appears.
        QVERIFY(await(setup().setRunning(true)));
        QCOMPARE(runTime(), std::nullopt);
        QVERIFY(core->calls.isEmpty());

        // An initialising start applies first and switches the listeners on with the setup.
        QVERIFY(await(setup().setRunning(true, true)));
        // The filter leaves just the set-up and listener calls. Their order is the reverse of a
        // user's start, where the listeners go on first.
        QCOMPARE(core->calls.filter(QRegularExpression(QStringLiteral("setupConfig|Listener"))),
                 (QStringList{QStringLiteral("setupConfig"), QStringLiteral("startListener")}));
        QVERIFY(runTime().has_value());
        ConsoleCapture console;
        // A run is already up, so this must not apply or start anything again.
        await(setup().initStatus());
        QVERIFY(console.contains(QStringLiteral("init status cancel")));
    }

    void initialisingStartWhoseApplyFailsStopsAgain() {
        core->configFailure = QStringLiteral("profile unreadable");
        QVERIFY(!await(setup().setRunning(true, true)));
        QCOMPARE(runTime(), std::nullopt);
        // The apply comes first in an initialising start, so its failure is known before the
        // listeners go on. The stop is sent to the core all the same.
        QCOMPARE(core->count(QStringLiteral("startListener")), 0);
        QCOMPARE(core->count(QStringLiteral("stopListener")), 1);
    }

    void initStatusOnlyAppliesWhenNothingRuns() {
        ConsoleCapture console;
        await(setup().initStatus());
        // The message of a cancelled call begins with the same words, so this check alone cannot
        // tell the two apart; the set-up count in the next one does.
        QVERIFY(console.contains(QStringLiteral("init status")));
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 1);
        QCOMPARE(core->count(QStringLiteral("startListener")), 0);
        QCOMPARE(runTime(), std::nullopt);
    }
};

// Runs the tests under a QCoreApplication, which gives them an event loop without needing a
// display. The .moc file has to be included because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_GUILESS_MAIN(SetupActionTest)
#include "setup_action_test.moc"
