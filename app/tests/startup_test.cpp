// The two start-up phases with fake services (a real database in a temporary home), the
// connectivity rule, the periodic profile update on the fake clock and the deep-link prompt.
#include "console_capture.h"
#include "database_test_support.h"
#include "task_test_support.h"

#include "application/application.h"
#include "application/bootstrap.h"
#include "application/manager_stack.h"
#include "common/app_path.h"
#include "common/async.h"
#include "common/shared_future.h"
#include "l10n/app_localizations.h"
#include "manager/connectivity_manager.h"
#include "providers/container.h"
#include "providers/state/database_cells.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Already finished when it is returned, so a fake step never suspends the phase that awaits it.
QCoro::Task<> done() { co_return; }

// Fake services that record each call by name.
struct Recorder {
    // In call order over both phases; tests clear it after init() when they want to look at
    // attach() alone.
    QStringList calls;
    bool lock = true;
    bool preferencesOpen = true;
    // The answer to showMessage: true agrees to the repair, false declines, and no value is a
    // dialog closed without a choice.
    std::optional<bool> repairAnswer = true;
    // Not tied to the repair step: a test that declines the repair has to set this to false
    // itself.
    bool rebuilt = true;
    QStringList kept;
    bool disclaimerAnswer = true;
    Config config;
    QList<Profile> profiles;
    QStringList messages;
    QList<int> exitCodes;
    // Handed out once and then empty, see takeDatabaseRecovery below.
    std::optional<DatabaseRecoveryReport> recovery;

    // The lambdas keep a pointer to this Recorder, so it has to outlive the Bootstrap that
    // receives them; tests declare it first. Fields are read when a step runs and not when this is
    // called, so a test may still change an answer afterwards.
    StartupServices services() {
        StartupServices s;
        // Makes a fake that logs its name and ends at once. The variadic parameter list accepts
        // whatever a service passes, so one helper fits services with different signatures. The
        // name is captured by value because the fake lives longer than this call.
        auto step = [this](const QString &name) {
            return [this, name](auto &&...) {
                calls << name;
                return done();
            };
        };
        // A coroutine lambda reaches its captures through the closure object, not through its own
        // frame, so the stored services must stay alive while it runs. These fakes finish without
        // suspending.
        s.readDynamicColor = [this]() -> QCoro::Task<DynamicColorSeeds> {
            calls << "dynamicColor";
            co_return DynamicColorSeeds{.fallback = qRgb(1, 2, 3)};
        };
        s.readPackageInfo = [this] {
            calls << "packageInfo";
            return PackageInfo{.appName = "Kyv Access", .version = "1.2.3"};
        };
        s.acquireLock = [this] {
            calls << "lock";
            return lock;
        };
        // Only records the code and returns, unlike a real exit, so the caller has to stop by
        // itself after it.
        s.exitProcess = [this](int code) { exitCodes << code; };
        s.migrate = [this]() -> QCoro::Task<Config> {
            calls << "migrate";
            co_return config;
        };
        s.queryProfiles = [this]() -> QCoro::Task<QList<Profile>> {
            calls << "profiles";
            co_return profiles;
        };
        // The exchange leaves the member empty, so a report is delivered to one caller only.
        s.takeDatabaseRecovery = [this] { return std::exchange(recovery, std::nullopt); };
        s.loadLocale = [this](const std::optional<QString> &) { calls << "locale"; };
        // The version becomes part of the entry, which lets a test see that the argument of init()
        // arrives here.
        s.initWindow = [this](int version, WindowProps) {
            calls << QStringLiteral("initWindow %1").arg(version);
            return done();
        };
        s.updateTray = step("updateTray");
        s.autoUpdateProfiles = step("autoUpdateProfiles");
        s.autoCheckUpdate = step("autoCheckUpdate");
        // The bool is formatted as a number, giving "autoLaunch 1" or "autoLaunch 0".
        s.updateAutoLaunch = [this](bool wanted) {
            calls << QStringLiteral("autoLaunch %1").arg(wanted);
            return done();
        };
        s.showWindow = step("show");
        s.hideWindow = step("hide");
        s.preferencesIsInit = [this]() -> QCoro::Task<bool> {
            calls << "preferencesIsInit";
            co_return preferencesOpen;
        };
        s.preferencesRepair = [this]() -> QCoro::Task<bool> {
            calls << "repair";
            co_return true;
        };
        // This and the next service add nothing to calls, so expected sequences do not show when
        // they are asked.
        s.preferencesRebuilt = [this] { return rebuilt; };
        s.preferencesKeptFiles = [this] { return kept; };
        // Shares the messages list with showNotice, as "title | text"; the entry in calls tells a
        // question from a notice.
        s.showMessage = [this](QString title, QString text) -> QCoro::Task<std::optional<bool>> {
            calls << "message";
            messages << title + " | " + text;
            co_return repairAnswer;
        };
        s.showNotice = [this](QString title, QString text) -> QCoro::Task<> {
            calls << "notice";
            messages << title + " | " + text;
            co_return;
        };
        s.showDisclaimer = [this]() -> QCoro::Task<bool> {
            calls << "disclaimer";
            co_return disclaimerAnswer;
        };
        s.handleExit = step("exit");
        s.startCore = step("startCore");
        s.initStatus = step("initStatus");
        s.checkPermissions = [this](Container &) { calls << "permissions"; };
        return s;
    }
};

} // namespace

// Needed for the report column of databaseRecoveryTexts_data.
Q_DECLARE_METATYPE(DatabaseRecoveryReport)

class StartupTest : public QObject {
    Q_OBJECT

private:
    // One clock for the whole class: its time carries over from test to test, so tests advance it
    // by amounts and do not rely on absolute values.
    FakeClock _clock;

private Q_SLOTS:
    // Runs before every test, and a failure here skips them all. English is loaded because several
    // tests compare whole sentences; the fake loadLocale only logs, so even a start-up with "ja"
    // in its settings leaves this language in place.
    void initTestCase() {
        QVERIFY(testRoot().isValid());
        useTestRootFolders();
        AppLocalizations::load(Locale{.languageCode = "en"});
    }

    // Bootstrap publishes its container and flags in the global state, so each test has to begin
    // with an empty one. The fake clock is installed before a test creates anything.
    void init() {
        globalState().resetForTest();
        setAppClock(&_clock);
    }
    // Qt Test calls this after a failed test too, so a container left by one test does not reach
    // the next.
    void cleanup() {
        settleDatabase(database()); // the start-up's writes land before the next test (or the exit)
        globalState().resetForTest();
        setAppClock(nullptr);
    }

    // A second instance ends with 0 before it reads or converts anything stored.
    void lockRefusedExitsBeforeStoredData() {
        Recorder fake;
        fake.lock = false;
        ConsoleCapture console;
        Bootstrap bootstrap(fake.services());
        // No container is returned when start-up ends at the lock.
        QCOMPARE(runTask(bootstrap.init(12)), nullptr);
        // The list stops at "lock": neither "migrate" nor "profiles", the steps that deliver
        // stored data, was reached.
        QCOMPARE(fake.calls, (QStringList{"dynamicColor", "packageInfo", "lock"}));
        QCOMPARE(fake.exitCodes, QList<int>{0});
        QVERIFY(console.contains("another instance owns the data directory, exiting"));
        QVERIFY(!globalState().hasContainer());
    }

    void phaseOneSeedsTheContainer() {
        Recorder fake;
        // The language, the profile id 7 and the colour are easy to recognise, so finding them in
        // the container shows that they came from the services and are not defaults.
        fake.config.appSettingProps.locale = QStringLiteral("ja");
        fake.profiles = {Profile{.id = 7, .label = "Home"}};
        Bootstrap bootstrap(fake.services());
        Container *container = runTask(bootstrap.init(12));
        QVERIFY(container);
        // The lock comes before the first stored data. The locale is loaded after migrate, which
        // delivers the settings holding the language, and the window is prepared last.
        QCOMPARE(fake.calls,
                 (QStringList{"dynamicColor", "packageInfo", "lock", "migrate", "profiles", "locale", "initWindow 12"}));
        // Compares addresses: the global state must hold the very container that init() returned,
        // not another one with equal content.
        QCOMPARE(&globalState().container(), container);
        QCOMPARE(globalState().appEnv(), QStringLiteral("pre"));
        QCOMPARE(globalState().packageInfo().version, QStringLiteral("1.2.3"));
        QCOMPARE(container->read(dynamicColorProvider).fallback, qRgb(1, 2, 3));
        QCOMPARE(container->read(appSettingProvider).locale, std::optional<QString>("ja"));
        QCOMPARE(container->read(profilesProvider).size(), 1);
        QCOMPARE(container->read(profilesProvider).first().id, qint64(7));
        // Phase one only fills the container; attach() sets this to true once its steps have
        // succeeded.
        QCOMPARE(container->read(initProvider), false);
    }

    // Damaged preferences: the dialog, then the repair; the core starts afterwards.
    void phaseTwoOrderWithDamagedPreferences_data() {
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<bool>("rebuilt");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("middle");
        QTest::addColumn<QString>("warning");
        // The rows pair each answer with the rebuilt state that belongs to it. Closing the dialog
        // counts as declining: no repair and the same warning. The silent flag varies
        // independently, so "hide" is covered as well as "show".
        QTest::newRow("repaired") << std::optional<bool>(true) << true << false << QStringList{"message", "repair"}
                                  << "Preferences were rebuilt; stored settings start from defaults";
        QTest::newRow("declined") << std::optional<bool>(false) << false << true << QStringList{"message"}
                                  << "Preferences are unavailable; this session will not be saved";
        QTest::newRow("dismissed") << std::optional<bool>() << false << false << QStringList{"message"}
                                   << "Preferences are unavailable; this session will not be saved";
    }
    void phaseTwoOrderWithDamagedPreferences() {
        QFETCH(std::optional<bool>, answer);
        QFETCH(bool, rebuilt);
        QFETCH(bool, silent);
        QFETCH(QStringList, middle);
        QFETCH(QString, warning);
        Recorder fake;
        // Makes preferencesIsInit answer false, which is what leads to the dialog.
        fake.preferencesOpen = false;
        fake.repairAnswer = answer;
        fake.rebuilt = rebuilt;
        fake.config.appSettingProps.silentLaunch = silent;
        fake.config.appSettingProps.autoLaunch = true;
        Bootstrap bootstrap(fake.services());
        Container *container = runTask(bootstrap.init(12));
        // Drops the phase one entries, so the expected list below starts with the first step of
        // attach().
        fake.calls.clear();
        // Opened after init(), so only output from phase two can satisfy the check for the
        // warning.
        ConsoleCapture console;
        runTask(bootstrap.attach());

        // The window is shown or hidden before the preferences are looked at. A silent launch
        // therefore still asks about damaged preferences, after "hide".
        QStringList expected{"updateTray", "autoUpdateProfiles", "autoCheckUpdate", "autoLaunch 1",
                             silent ? "hide" : "show", "preferencesIsInit"};
        // The steps for the damaged preferences sit between their check and the disclaimer, and
        // the core starts after both. For "declined" this gives message, disclaimer, startCore,
        // and so on, without a repair.
        expected << middle << "disclaimer" << "startCore" << "initStatus" << "permissions";
        QCOMPARE(fake.calls, expected);
        // The text is the same in all rows because the question is put before the answer is known.
        // The list has one entry, so no second message follows a repair.
        QCOMPARE(fake.messages, QStringList{"Tip | " + currentAppLocalizations().cacheCorrupt()});
        QVERIFY2(console.contains(warning), qPrintable(console.lines.join('\n')));
        QCOMPARE(container->read(initProvider), true);
        QVERIFY(globalState().attached());
        // The fake accepted the disclaimer, and the answer has to reach the settings so that the
        // next start does not ask again.
        QCOMPARE(container->read(appSettingProvider).disclaimerAccepted, true);

        // Phase two runs once.
        fake.calls.clear();
        runTask(bootstrap.attach());
        QVERIFY(fake.calls.isEmpty());
    }

    // Settings that could not be read were put aside and start from their defaults: the user
    // is told where the old file is, and start-up goes on without waiting for the answer.
    void damagedSettingsAreReported() {
        Recorder fake;
        fake.config.appSettingProps.disclaimerAccepted = true;
        // Only a name for the message; no such file is created. The preferences themselves open
        // normally here, so no repair is involved.
        fake.kept = {QStringLiteral("/home/u/prefs.json.damaged-20250101-120000")};
        Bootstrap bootstrap(fake.services());
        runTask(bootstrap.init(12));
        fake.calls.clear();
        runTask(bootstrap.attach());
        QCOMPARE(fake.messages,
                 QStringList{"Tip | " + currentAppLocalizations().settingsDamagedTip(fake.kept.first())});
        // The comparison above takes both sides from the same localized text and would hold even
        // if that text dropped its argument. This checks that the path is really in it.
        QVERIFY(fake.messages.first().contains(fake.kept.first()));
        QVERIFY(fake.calls.contains("startCore"));
        // Nothing put aside: nothing to say.
        globalState().resetForTest();
        // A second start-up within one test needs the same empty global state that init() provides
        // between tests.
        Recorder clean;
        clean.config.appSettingProps.disclaimerAccepted = true;
        // Switched off as well, so that neither a rebuild nor a kept file gives a reason for a
        // message.
        clean.rebuilt = false;
        Bootstrap quiet(clean.services());
        runTask(quiet.init(12));
        runTask(quiet.attach());
        QVERIFY(clean.calls.contains("startCore"));
        QVERIFY(clean.messages.isEmpty());
    }

    // A database recovered while phase one opened it: logged at once, told as soon as the window
    // is there, before anything else is asked.
    void recoveredDatabaseIsToldFirst() {
        Recorder fake;
        fake.config.appSettingProps.disclaimerAccepted = true;
        // Scripts and proxy groups stay at 0. The log line below prints them as 0, while the
        // message to the user leaves them out.
        fake.recovery = DatabaseRecoveryReport{.keptPath = "/home/u/database.sqlite.damaged-20250101-120000",
                                               .profiles = 2, .rules = 40, .reattached = 1};
        // Has to exist before init(), since the report is logged during phase one.
        ConsoleCapture console;
        Bootstrap bootstrap(fake.services());
        runTask(bootstrap.init(12));
        QVERIFY2(console.contains("Recovered the damaged database, kept as /home/u/database.sqlite.damaged-20250101-120000: "
                                  "2 profiles, 0 scripts, 40 rules, 0 proxy groups; 1 profile files attached again"),
                 qPrintable(console.lines.join('\n')));
        fake.calls.clear();
        runTask(bootstrap.attach());
        // Cut at "show", because only the order from the window on matters here. The entry is
        // "notice" and not "message": the user is informed, and there is no answer to act on.
        QCOMPARE(fake.calls.mid(fake.calls.indexOf("show")), (QStringList{"show", "notice", "preferencesIsInit", "startCore",
                                                                           "initStatus", "permissions"}));
        QCOMPARE(fake.messages,
                 QStringList{"Tip | The local database was damaged. It has been kept unchanged as "
                             "/home/u/database.sqlite.damaged-20250101-120000. What could still be read was copied into a "
                             "new database: 2 profiles, 40 rules. Anything stored only in the damaged part is lost.\n\n"
                             "1 profile file found on disk was added again; its name, address and overrides could not be "
                             "recovered."});
    }

    void databaseRecoveryTexts_data() {
        QTest::addColumn<DatabaseRecoveryReport>("report");
        QTest::addColumn<QString>("text");
        // With all four counts at zero the text says that nothing could be read. Files attached
        // again are counted separately, so the second paragraph still appears, in the plural for
        // 3.
        QTest::newRow("nothing readable") << DatabaseRecoveryReport{.keptPath = "/d/db.damaged", .reattached = 3}
                                          << "The local database was damaged and nothing could be read from it. It has "
                                             "been kept unchanged as /d/db.damaged; the application continues with a new "
                                             "database.\n\n3 profile files found on disk were added again; their names, "
                                             "addresses and overrides could not be recovered.";
        // Each count picks its own singular or plural, as in "1 rule" beside "5 proxy groups".
        // Nothing was attached again, so the second paragraph is missing.
        QTest::newRow("all kinds") << DatabaseRecoveryReport{.keptPath = "/d/db.damaged", .profiles = 1, .scripts = 2,
                                                             .rules = 1, .proxyGroups = 5}
                                   << "The local database was damaged. It has been kept unchanged as /d/db.damaged. What "
                                      "could still be read was copied into a new database: 1 profile, 2 scripts, 1 rule, "
                                      "5 proxy groups. Anything stored only in the damaged part is lost.";
    }
    void databaseRecoveryTexts() {
        QFETCH(DatabaseRecoveryReport, report);
        QFETCH(QString, text);
        // Compares whole texts, so spacing, the blank line between paragraphs and the order of the
        // kinds are all fixed by the rows.
        QCOMPARE(databaseRecoveryText(report, currentAppLocalizations()), text);
    }

    void disclaimerRefusedRunsTheExitSequence() {
        Recorder fake;
        fake.disclaimerAnswer = false;
        Bootstrap bootstrap(fake.services());
        Container *container = runTask(bootstrap.init(12));
        fake.calls.clear();
        runTask(bootstrap.attach());
        // The fake exit returns normally, so the missing "startCore" shows that attach() itself
        // ends after a refusal.
        QCOMPARE(fake.calls.mid(fake.calls.indexOf("preferencesIsInit")),
                 (QStringList{"preferencesIsInit", "disclaimer", "exit"}));
        QCOMPARE(container->read(initProvider), false);
        // A refusal is not stored as acceptance, so the next start asks again.
        QCOMPARE(container->read(appSettingProvider).disclaimerAccepted, false);
        QVERIFY(!globalState().attached());
    }

    void acceptedDisclaimerIsNotAskedAgain() {
        Recorder fake;
        // Acceptance is read from the stored settings that migrate delivers, not from the answer
        // of the fake dialog.
        fake.config.appSettingProps.disclaimerAccepted = true;
        Bootstrap bootstrap(fake.services());
        runTask(bootstrap.init(12));
        runTask(bootstrap.attach());
        QVERIFY(!fake.calls.contains("disclaimer"));
        QVERIFY(fake.calls.contains("startCore"));
    }

    // A failing step stops phase two there; it propagates and attached stays false.
    void coreStartFailureStopsPhaseTwo() {
        Recorder fake;
        fake.config.appSettingProps.disclaimerAccepted = true;
        StartupServices services = fake.services();
        // Replaces a single step; the others still log into the Recorder. The lambda contains no
        // co_await or co_return, so it is an ordinary function and throws at the call itself,
        // before there is a task to await.
        services.startCore = [](Container &) -> QCoro::Task<> { throw AppException("core start failed"); };
        Bootstrap bootstrap(std::move(services));
        Container *container = runTask(bootstrap.init(12));
        // runTask passes the exception on to its caller.
        QVERIFY_THROWS_EXCEPTION(AppException, runTask(bootstrap.attach()));
        QVERIFY(!fake.calls.contains("initStatus"));
        // Both flags are set only after the core has started, so a failure leaves the application
        // marked as not ready.
        QCOMPARE(container->read(initProvider), false);
        QVERIFY(!globalState().attached());
        // Built directly, as describeFailure needs only an exception pointer. The type name comes
        // before the message, which makes "AppException: core start failed".
        const StartupFailure described = describeFailure(std::make_exception_ptr(AppException("core start failed")));
        QCOMPARE(described.error, QStringLiteral("AppException: core start failed"));
        QVERIFY(!described.stack.isEmpty());
    }

    void managersStartInOrderAndStopInReverse() {
        QStringList log;
        ManagerStack stack;
        // The log is captured by reference, as all entries share it, and the name by value, so
        // each entry keeps its own string after the loop has moved on.
        for (const QString &name : managerStackOrder())
            stack.add({name, [&log, name] { log << "start " + name; }, [&log, name] { log << "stop " + name; }});
        stack.start();
        // The second call must do nothing: if it stopped the managers again, the log would be
        // longer than the expected list.
        stack.stop();
        stack.stop();
        QStringList expected;
        for (const QString &name : managerStackOrder())
            expected << "start " + name;
        // The two iterators come from separate calls, so this relies on managerStackOrder()
        // returning a reference to one and the same list.
        for (auto it = managerStackOrder().rbegin(); it != managerStackOrder().rend(); ++it)
            expected << "stop " + *it;
        QCOMPARE(log, expected);
        QCOMPARE(managerStackOrder().first(), QStringLiteral("AppEnvManager"));
        // The connectivity manager comes directly after the core manager, so it starts once the
        // core manager has and stops before it.
        QCOMPARE(managerStackOrder().indexOf("CoreManager") + 1, managerStackOrder().indexOf("ConnectivityManager"));
    }

    // A change that keeps the VPN state asks for one IP check; one that turns a VPN on or off none.
    void connectivityChecksIpUnlessVpnChanged() {
        // Counters run on through the whole test, so the expected values are totals so far.
        int dns = 0, localIp = 0, checks = 0;
        ConnectivityChangeHandler handler({.resyncDns = [&] { ++dns; },
                                           .updateLocalIp = [&] { ++localIp; },
                                           .checkIp = [&] { ++checks; }});
        ConsoleCapture console;
        // Each step is compared with the one before it, and the first with a state without VPN. A
        // check is made when VPN is present in both or absent in both: the totals 1, 1, 2, 2, 3
        // mean that the second and fourth steps asked for none. Losing the connection in the last
        // step still counts, since no VPN was involved.
        const QList<std::pair<QList<ConnectivityKind>, int>> steps{
            {{ConnectivityKind::wifi}, 1},                          // no VPN before, none now
            {{ConnectivityKind::wifi, ConnectivityKind::vpn}, 1},   // VPN on: no check
            {{ConnectivityKind::ethernet, ConnectivityKind::vpn}, 2}, // still on
            {{ConnectivityKind::ethernet}, 2},                      // VPN off: no check
            {{ConnectivityKind::none}, 3},
        };
        for (const auto &[kinds, expected] : steps) {
            handler.handle(kinds);
            QCOMPARE(checks, expected);
        }
        // DNS and the local address are refreshed in all five steps, also in the two that turned
        // the VPN on or off.
        QCOMPARE(dns, 5);
        QCOMPARE(localIp, 5);
        QVERIFY(console.contains("connectivityChanged [ConnectivityResult.wifi, ConnectivityResult.vpn]"));

        // Callbacks left out are skipped. The new handler again begins without a VPN, so this step
        // adds one check to the 3 counted before.
        ConnectivityChangeHandler withoutDns({.checkIp = [&] { ++checks; }});
        withoutDns.handle({ConnectivityKind::wifi});
        QCOMPARE(checks, 4);
    }

    // The next check starts 20 minutes after the previous one finished.
    void profileUpdateRunsTwentyMinutesAfterTheLastFinished() {
        int runs = 0;
        // Empty lets an update finish at once; a future in it holds the update until the test
        // completes that future.
        std::optional<SharedFuture<void>> gate;
        ProfileAutoUpdateTimer timer(_clock, [&]() -> QCoro::Task<> {
            ++runs;
            if (gate) {
                // A copy of its own, because the test empties gate while the coroutine may still
                // refer to what it awaits.
                SharedFuture<void> waiting = *gate;
                co_await waiting;
            }
        });
        timer.arm();
        _clock.advance(19min + 59s);
        QCOMPARE(runs, 0);
        // Set just before the timer fires, so that the first update begins and then hangs.
        gate = SharedFuture<void>();
        _clock.advance(1s);
        QCOMPARE(runs, 1);
        _clock.advance(30min); // still running: nothing armed meanwhile
        QCOMPARE(runs, 1);
        gate->complete();
        // Gives the waiting update a chance to resume and finish before the gate is removed.
        QCoreApplication::processEvents();
        gate.reset();
        // The 20 minutes count from the end of the update: nothing after 19, a run after one more.
        // Counted from its start they would have been over long ago, since 30 minutes passed while
        // it was running.
        _clock.advance(19min);
        QCOMPARE(runs, 1);
        _clock.advance(1min);
        QCOMPARE(runs, 2);
        timer.stop();
        // Long enough for three more runs if stop() had left the timer armed.
        _clock.advance(60min);
        QCOMPARE(runs, 2);
    }

    void deepLinkMessageKeepsTheAddressAsPlainText_data() {
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        // The address is found inside the tip, so the text is returned as it is, and the tags
        // remain ordinary characters.
        QTest::newRow("inside") << "Add <u>https://a.example/s?x=1</u> now?" << "https://a.example/s?x=1"
                                << "Add <u>https://a.example/s?x=1</u> now?";
        QTest::newRow("at end") << "Create from https://b.example" << "https://b.example"
                                << "Create from https://b.example";
        // A tip without the address gets it appended directly, with no separator, so the user
        // still sees what would be added even when a translation leaves it out.
        QTest::newRow("missing") << "Create a profile?" << "https://c.example" << "Create a profile?https://c.example";
    }
    void deepLinkMessageKeepsTheAddressAsPlainText() {
        QFETCH(QString, tip);
        QFETCH(QString, url);
        QFETCH(QString, text);
        QCOMPARE(deepLinkMessage(tip, url), text);
    }

    // Bidirectional controls would draw part of the address reversed: each is shown as its code.
    void displayableAddressShowsBidiControlsAsCodes_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        const QString plain = QStringLiteral("https://sub.example/s?t=1");
        QTest::newRow("plain") << plain << plain;
        // Each such character becomes its UTF-8 bytes in percent form: U+202E is E2 80 AE, shown
        // as %E2%80%AE. The letters after it keep their stored order.
        QTest::newRow("right-to-left override") << QStringLiteral("https://a.example/\u202Egpj.exe")
                                                << QStringLiteral("https://a.example/%E2%80%AEgpj.exe");
        // The letter b between the controls stays as it is, so only the controls are replaced. The
        // last one, U+061C, takes two bytes and becomes %D8%9C.
        QTest::newRow("embeddings, isolates, marks")
            << QStringLiteral("https://\u202Ab\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C.example")
            << QStringLiteral("https://%E2%80%AAb%E2%80%AB%E2%80%AC%E2%80%AD%E2%81%A6%E2%81%A7%E2%81%A8%E2%81%A9"
                              "%E2%80%8E%E2%80%8F%D8%9C.example");
        QTest::newRow("line breaks and separators")
            << QStringLiteral("https://a.example/\n\r\u0085\u2028\u2029x")
            << QStringLiteral("https://a.example/%0A%0D%C2%85%E2%80%A8%E2%80%A9x");
        // U+E0041 lies outside the basic plane and is stored as two UTF-16 units. They have to be
        // taken together as one character to give the four bytes F3 A0 81 81.
        QTest::newRow("zero-width and other format characters")
            << QStringLiteral("https://a\u200B\u200C\u200D\u2060\uFEFF\u00AD.example/") + QString::fromUcs4(U"\U000E0041")
            << QStringLiteral("https://a%E2%80%8B%E2%80%8C%E2%80%8D%E2%81%A0%EF%BB%BF%C2%AD.example/%F3%A0%81%81");
        QTest::newRow("other controls") << QStringLiteral("https://a.example/\t\u0001\u007F")
                                        << QStringLiteral("https://a.example/%09%01%7F");
        // Also stored as two units but a visible symbol, so a surrogate pair alone is no reason to
        // encode.
        QTest::newRow("letters beyond the basic plane stay") << QStringLiteral("https://a.example/") + QString::fromUcs4(U"\U0001F600")
                                                             << QStringLiteral("https://a.example/") + QString::fromUcs4(U"\U0001F600");
        // Letters that are right-to-left by nature are part of the real name and stay readable;
        // only the invisible controls are replaced.
        QTest::newRow("right-to-left letters stay") << QStringLiteral("https://\u05D0\u05D1.example")
                                                   << QStringLiteral("https://\u05D0\u05D1.example");
    }
    void displayableAddressShowsBidiControlsAsCodes() {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(displayableAddress(url), shown);
    }

    void deepLinkAddsOnlyAfterConfirmation() {
        QStringList calls;
        // Read when the dialog is asked, so the same prompt can be refused first and accepted
        // later.
        std::optional<bool> answer = false;
        QString shown;
        DeepLinkPrompt prompt({.showWindow = [&] { calls << "show"; },
                               .confirm = [&](QString title, QString text) -> QCoro::Task<std::optional<bool>> {
                                   calls << "confirm " + title;
                                   shown = text;
                                   co_return answer;
                               },
                               .addProfile = [&](const QString &url) -> QCoro::Task<> {
                                   calls << "add " + url;
                                   co_return;
                               }});
        // The markup in the query shows that the address reaches both the dialog and addProfile
        // unescaped.
        const QString url = QStringLiteral("https://sub.example/path?token=<b>x</b>");
        runTask(prompt.handle(url));
        // The window comes to the front before the question, and the list ends there: a refusal
        // adds nothing.
        QCOMPARE(calls, (QStringList{"show", "confirm " + currentAppLocalizations().addProfile()}));
        QCOMPARE(shown, deepLinkMessage(currentAppLocalizations().createProfileFromUrlTip(url), url));
        // Both sides of the comparison above are built by the same functions; this confirms that
        // the full address is among the text.
        QVERIFY(shown.contains(url));
        calls.clear();
        answer = true;
        runTask(prompt.handle(url));
        QCOMPARE(calls.last(), "add " + url);
    }

    // The same address again while its profile is still being added after "yes" is not asked a
    // second time and adds nothing; once that add has ended it is asked again.
    void deepLinkIsAskedOnceUntilItsAddEnds() {
        int asked = 0;
        int added = 0;
        SharedFuture<> downloaded; // the add ends when the test completes it
        // An empty callback is accepted here and simply skipped.
        DeepLinkPrompt prompt({.showWindow = {},
                               .confirm = [&](QString, QString) -> QCoro::Task<std::optional<bool>> {
                                   ++asked;
                                   co_return true;
                               },
                               .addProfile = [&](const QString &) -> QCoro::Task<> {
                                   ++added;
                                   // The coroutine awaits its own copy, so assigning a new future
                                   // to downloaded later does not disturb it.
                                   SharedFuture<> wait = downloaded;
                                   co_await wait;
                               }});
        const QString url = QStringLiteral("https://sub.example/s");
        // Started without waiting for its end. runTask would not return here, because the add ends
        // only when this test completes the future further down.
        SharedFuture<> first = share(prompt.handle(url));
        QTRY_COMPARE(added, 1);
        // Returns although the first call is still busy, and leaves both counters at 1.
        runTask(prompt.handle(url));
        QCOMPARE(asked, 1);
        QCOMPARE(added, 1);

        downloaded.complete();
        // Waits until the first call has ended completely, since the address may be asked again
        // only from then on. The future is passed as a parameter because parameters are kept in
        // the coroutine frame, while the captures of this temporary lambda would not be.
        runTask([](SharedFuture<> done) -> QCoro::Task<> { co_await done; }(first));
        downloaded = SharedFuture<>();
        // Completed in advance, so the third add ends at once and runTask can return.
        downloaded.complete();
        runTask(prompt.handle(url));
        QCOMPARE(asked, 2);
        QCOMPARE(added, 2);
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
