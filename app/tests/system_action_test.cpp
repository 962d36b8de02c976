/*
 * Runs the system actions against recording ports and exit services and checks what these were
 * asked, and in what order. The ports and services write to one shared list of events, while the
 * core keeps its own list of calls. init() installs fresh recorders as process-wide ports before
 * each test, the test makes a container with the settings it needs, and cleanup() takes both away
 * again. A fake clock drives the timed parts, which are the limit on a hanging exit and the pause
 * before the local address is refreshed.
 */
#include "action_test_support.h"
#include "console_capture.h"

#include "common/app_path.h"
#include "common/network_interface_ext.h"
#include "database/preferences.h"
#include "providers/actions/system_action.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Every port writes what it was asked into one shared list, so the order shows.
struct Recorder {
    QStringList events;
};

struct RecordingWindow : WindowPort {
    // Only a reference is kept, so the recorder must outlive the port; the test class declares it
    // before the ports for that reason.
    Recorder &recorder;
    // The answer to a capture; it stays nullopt until a test sets it.
    std::optional<WindowProps> geometry;
    explicit RecordingWindow(Recorder &r) : recorder(r) {}
    std::optional<WindowProps> captureNormalGeometry(const WindowProps &) override { return geometry; }
    QCoro::Task<> hide() override {
        recorder.events << QStringLiteral("window hide");
        co_return;
    }
    QCoro::Task<> toggle() override {
        recorder.events << QStringLiteral("window toggle");
        co_return;
    }
    QCoro::Task<> close() override {
        recorder.events << QStringLiteral("window close");
        co_return;
    }
    // Only recorded, so the test process lives on and can check what happens after it.
    void forceExit() override { recorder.events << QStringLiteral("force exit"); }
};

struct RecordingTray : TrayPort {
    Recorder &recorder;
    // When set, shutdown still records its event and then throws, so a failed step shows in the
    // order too.
    bool fail = false;
    QList<std::pair<Traffic, TrayState>> updates;
    explicit RecordingTray(Recorder &r) : recorder(r) {}
    QCoro::Task<> update(Container &, Traffic traffic, TrayState state) override {
        updates.append({traffic, state});
        co_return;
    }
    QCoro::Task<> shutdown() override {
        recorder.events << QStringLiteral("tray shutdown");
        if (fail)
            throw AppException(QStringLiteral("status item gone"));
        co_return;
    }
};

} // namespace

class SystemActionTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _temp;
    FakeClock _clock;
    Recorder _recorder;
    std::unique_ptr<RecordingWindow> _window;
    std::unique_ptr<RecordingTray> _tray;
    RecordingCore _core;
    // While this is set, the DNS step of an exit waits for it, which lets a test hold the run
    // halfway.
    std::optional<SharedFuture<void>> _dnsGate;
    // What the proxy step answers; false makes the step count as failed.
    bool _proxyStops = true;
    std::unique_ptr<Container> _container;

    // Needs makeContainer() first, as init() leaves the container empty.
    SystemAction &action() { return _container->notifier(systemActionProvider); }
    // Reads the settings back from the preferences, so a comparison with configProvider shows that
    // they were written and not just changed in memory.
    std::optional<Config> stored() {
        const auto json = runTask(preferences().getConfigMap());
        return json ? std::optional<Config>(Config::fromJson(*json)) : std::nullopt;
    }
    void makeContainer(bool minimizeOnExit) {
        Config config;
        config.appSettingProps.minimizeOnExit = minimizeOnExit;
        _container = makeActionContainer(_core, config);
    }
    // The run's outcome: empty when it completed, else the error text.
    static QCoro::Task<QString> outcome(QCoro::Task<> task) {
        // The failure is turned into a value, so two requests for the same run can be compared by
        // their texts.
        try {
            co_await std::move(task);
        } catch (const std::exception &error) {
            co_return compactError(error);
        }
        co_return QString();
    }

private Q_SLOTS:
    void initTestCase() {
        const QString home = _home.path();
        const QString temporary = _temp.path();
        // The directories must be set before init() first saves a configuration, or the store
        // would open elsewhere.
        setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}, {}});
        setAppClock(&_clock);
    }
    void cleanupTestCase() {
        // The process-wide database may still be opening for the last test's writes: its worker
        // must not be left reading the process's static objects while they are torn down.
        settleDatabase(database());
        setAppClock(nullptr);
    }
    void init() {
        _recorder.events.clear();
        _window = std::make_unique<RecordingWindow>(_recorder);
        _tray = std::make_unique<RecordingTray>(_recorder);
        globalState().setWindowPort(_window.get());
        globalState().setTrayPort(_tray.get());
        // The core is shared by all tests, so its recorded calls are dropped here.
        _core = RecordingCore{};
        _dnsGate.reset();
        _proxyStops = true;
        setSystemExitServices(SystemExitServices{
            .shutdownSystemDns = [this]() -> QCoro::Task<> {
                _recorder.events << QStringLiteral("dns release");
                if (_dnsGate) {
                    // The step waits on a copy that shares its completion with the member, so the
                    // wait does not depend on the member staying set.
                    SharedFuture<void> gate = *_dnsGate;
                    co_await gate;
                }
            },
            .stopSystemProxy = [this]() -> QCoro::Task<bool> {
                _recorder.events << QStringLiteral("proxy off");
                co_return _proxyStops;
            },
        });
        runTask(preferences().saveConfig(Config{})); // a known stored state
    }
    void cleanup() {
        // Pending events run while the container and the ports still exist; only then is the
        // container dropped, and the ports after it.
        settleEvents();
        _container.reset();
        // The global state holds plain pointers, so they are cleared before the next init()
        // replaces and frees the ports.
        globalState().setWindowPort(nullptr);
        globalState().setTrayPort(nullptr);
        setSystemExitServices({});
        setNetworkInterfaceLister({});
    }

    void closeHidesOrExits_data() {
        QTest::addColumn<bool>("minimizeOnExit");
        QTest::addColumn<bool>("exitAllowed");
        QTest::addColumn<bool>("exits");
        // Exiting takes both conditions: minimizeOnExit off and exitAllowed true. In the other two
        // rows the window is only hidden.
        QTest::newRow("minimise on, close button") << true << true << false;
        QTest::newRow("minimise off, close shortcut") << false << false << false;
        QTest::newRow("minimise off, close button") << false << true << true;
    }
    void closeHidesOrExits() {
        QFETCH(bool, minimizeOnExit);
        QFETCH(bool, exitAllowed);
        QFETCH(bool, exits);
        makeContainer(minimizeOnExit);
        _window->geometry = WindowProps{.width = 900, .height = 700, .top = 10, .left = 20};
        runTask(action().handleClose(exitAllowed));
        if (exits) {
            // The tray goes first and the forced exit comes last, after the window has closed. The
            // core's close is kept in its own list, so this comparison says nothing about its
            // place in the order.
            QCOMPARE(_recorder.events, (QStringList{QStringLiteral("tray shutdown"), QStringLiteral("dns release"),
                                                    QStringLiteral("proxy off"), QStringLiteral("window close"),
                                                    QStringLiteral("force exit")}));
            QCOMPARE(_core.calls, QStringList{QStringLiteral("close")});
        } else {
            // Hiding must leave the tray, the DNS, the proxy and the core as they are.
            QCOMPARE(_recorder.events, QStringList{QStringLiteral("window hide")});
            QVERIFY(_core.calls.isEmpty());
        }
        // Either way the settings are stored with the captured window geometry.
        QCOMPARE(_container->read(windowSettingProvider), *_window->geometry);
        QCOMPARE(stored(), _container->read(configProvider));
    }

    // Quit requests from several sources share one run and its outcome; every step runs even
    // after a failure, and the first failure is the run's.
    void oneExitRunWhoseFailuresAreLoggedAndReported() {
        makeContainer(false);
        // Two steps fail in different ways: the tray throws and the proxy answers false. The
        // tray's failure is looked for in the log, while the outcome of the run must name the
        // system proxy.
        _tray->fail = true;
        _proxyStops = false;
        ConsoleCapture console;
        // Both requests are made before either is awaited, so the second has to join the first run
        // instead of starting its own.
        auto first = share(outcome(action().handleExit()));
        auto second = share(outcome(action().handleExit()));
        const QString firstOutcome = runTask(awaitShared(first));
        QCOMPARE(runTask(awaitShared(second)), firstOutcome);
        QVERIFY2(firstOutcome.contains(QStringLiteral("system proxy")), qPrintable(firstOutcome));
        // Two requests, but one forced exit, one window close and one core close: the steps ran
        // once, and went on after the failures.
        QCOMPARE(_recorder.events.count(QStringLiteral("force exit")), 1);
        QCOMPARE(_recorder.events.count(QStringLiteral("window close")), 1);
        QCOMPARE(_core.calls, QStringList{QStringLiteral("close")});
        QVERIFY(_recorder.events.contains(QStringLiteral("dns release")));
        QVERIFY(console.contains(QStringLiteral("Tray shutdown failed: ")));
        QVERIFY(console.contains(QStringLiteral("exit")));
        QCOMPARE(stored(), _container->read(configProvider));
        // A later request joins the finished run and starts nothing.
        QCOMPARE(runTask(outcome(action().handleExit())), firstOutcome);
        QCOMPARE(_recorder.events.count(QStringLiteral("tray shutdown")), 1);
    }

    void hangingStepEndsTheProcessAfterThreeSeconds() {
        makeContainer(false);
        // A future that is not yet completed keeps the DNS step from returning.
        _dnsGate = SharedFuture<void>();
        auto run = share(action().handleExit());
        // Lets the run get as far as the held step before the clock moves.
        settleEvents();
        // The limit is exactly three seconds: nothing at 2999 ms, the forced exit at 3000 ms.
        _clock.advance(2999ms);
        QVERIFY(!_recorder.events.contains(QStringLiteral("force exit")));
        _clock.advance(1ms);
        QCOMPARE(_recorder.events.count(QStringLiteral("force exit")), 1);
        // The hung step completing later does not end the process a second time.
        _dnsGate->complete();
        runTask(awaitShared(run));
        QCOMPARE(_recorder.events.count(QStringLiteral("force exit")), 1);
        QCOMPARE(_recorder.events.count(QStringLiteral("window close")), 1);
    }

    void withoutPortsNothingIsShownOrEnded() {
        // With minimizeOnExit set, a close would hide the window if there were a port to ask.
        makeContainer(true);
        // Ports may be null: the steps that need one are skipped, while the DNS release, which is
        // a service and not a port, still runs.
        globalState().setWindowPort(nullptr);
        globalState().setTrayPort(nullptr);
        runTask(action().updateVisible());
        runTask(action().handleClose());
        runTask(action().handleExit());
        QVERIFY(_recorder.events.contains(QStringLiteral("dns release")));
        QVERIFY(!_recorder.events.contains(QStringLiteral("window hide")));
        QVERIFY(!_recorder.events.contains(QStringLiteral("force exit")));
    }

    void localAddressIsClearedThenRefreshed() {
        makeContainer(true);
        // An old address is set first, so that its clearing can be seen.
        _container->notifier(localIpProvider).setValue(QStringLiteral("10.0.0.1"));
        QString tunSeen;
        // The lister notes the tunnel name it is given and answers with a single interface.
        setNetworkInterfaceLister([&tunSeen](bool, QString tun) -> QCoro::Task<QList<NetInterface>> {
            tunSeen = tun;
            co_return QList<NetInterface>{NetInterface{.name = QStringLiteral("eth0"),
                                                       .addresses = {QHostAddress(QStringLiteral("10.0.0.2"))}}};
        });
        auto update = share(action().updateLocalIp());
        // The old address is gone as soon as the update starts. The new one is looked up 300 ms
        // later, so at 299 ms there is still none.
        QCOMPARE(_container->read(localIpProvider), std::nullopt);
        _clock.advance(299ms);
        QCOMPARE(_container->read(localIpProvider), std::nullopt);
        _clock.advance(1ms);
        runTask(awaitShared(update));
        QCOMPARE(_container->read(localIpProvider), QStringLiteral("10.0.0.2"));
        // The name handed to the lister is the tunnel device from the current configuration.
        QCOMPARE(tunSeen, _container->read(patchDravoConfigProvider).tun.device);

        // With no interface found, the result is an empty text and not nullopt, so a finished
        // search without an address differs from one still under way.
        setNetworkInterfaceLister([](bool, QString) -> QCoro::Task<QList<NetInterface>> { co_return {}; });
        auto none = share(action().updateLocalIp());
        _clock.advance(300ms);
        runTask(awaitShared(none));
        QCOMPARE(_container->read(localIpProvider), QString());
    }

    void trayGetsTheNewestSampleOrAZeroOne() {
        makeContainer(true);
        runTask(action().updateTray());
        // The tray is updated even when no traffic has been measured yet; it then gets a zero
        // sample.
        QCOMPARE(_tray->updates.size(), 1);
        QCOMPARE(_tray->updates.last().first, Traffic{});
        QCOMPARE(_tray->updates.last().second.port, _container->read(patchDravoConfigProvider).mixedPort);
        // Two samples are added, and the tray must get the later one, 7 up and 8 down, not the
        // first or a sum.
        _container->notifier(trafficsProvider).add(Traffic{.up = 5, .down = 6});
        _container->notifier(trafficsProvider).add(Traffic{.up = 7, .down = 8});
        runTask(action().updateTray());
        QCOMPARE(_tray->updates.last().first, (Traffic{.up = 7, .down = 8}));
    }

    void switchesFlipOnlyTheirSetting() {
        makeContainer(true);
        // The settings are copied before the switches run. Each is then compared as a whole with a
        // copy that has one field flipped, so a change to another field would fail the test.
        const PatchDravoConfig patch = _container->read(patchDravoConfigProvider);
        const AppSettingProps app = _container->read(appSettingProvider);
        const NetworkProps network = _container->read(networkSettingProvider);
        action().updateTun();
        action().updateAutoLaunch();
        action().updateSystemProxy();
        QCOMPARE(_container->read(patchDravoConfigProvider),
                 patch.copyWithTun([&](Tun &tun) { tun.enable = !patch.tun.enable; }));
        QCOMPARE(_container->read(appSettingProvider),
                 app.copyWith([&](AppSettingProps &c) { c.autoLaunch = !app.autoLaunch; }));
        QCOMPARE(_container->read(networkSettingProvider),
                 network.copyWith([&](NetworkProps &c) { c.systemProxy = !network.systemProxy; }));
        runTask(action().updateVisible());
        // The toggle is the only event, so the three switches asked nothing of the window, the
        // tray or the exit services.
        QCOMPARE(_recorder.events, QStringList{QStringLiteral("window toggle")});
    }
};

QTEST_GUILESS_MAIN(SystemActionTest)
#include "system_action_test.moc"
