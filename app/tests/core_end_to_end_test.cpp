// The core control against the real native support library and the real OstrelCore: the
// controller starts, drives, loses, restarts and closes actual core processes. Time limits run on a
// fake clock and are moved on by the test where a limit is what is tested.
#include "core_test_support.h"
#include "test_ports.h"

#include "common/app_path.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "native_bridge/native_bridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using coretest::ConsoleCapture;

namespace {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!condition())
            QTest::qSleep(1);
    }
    return condition();
}

template <typename T, typename Awaitable>
std::shared_ptr<test::Outcome<T>> finish(Awaitable awaitable, int timeoutMs = 15000) {
    return test::await<T>(std::move(awaitable), timeoutMs);
}

bool processAlive(qint64 pid) {
    if (pid <= 0)
        return false;
    // A zombie is gone for every purpose here; /proc shows its state.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) != "Z";
}

// Every OstrelCore started by this test process that still runs.
QList<qint64> runningCores() {
    QList<qint64> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || !processAlive(pid))
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        if (text.contains("Name:\tOstrelCore") && text.contains(QStringLiteral("PPid:\t%1\n").arg(::getpid()).toUtf8()))
            out << pid;
    }
    return out;
}

struct EventLog final : CoreEventListener {
    QStringList crashes;
    QStringList logs;
    void onDelay(const Delay &) override {}
    void onLog(const Log &log) override { logs << log.payload; }
    void onRequest(const TrackerInfo &) override {}
    void onLoaded(const QString &) override {}
    void onCrash(const QString &message) override { crashes << message; }
    void onGeoUpdate(const QString &, bool, bool, const std::optional<QString> &) override {}
};

// The environment hooks of the core, set for the processes started while the guard lives.
struct CoreHooks {
    QList<QByteArray> names;
    explicit CoreHooks(std::initializer_list<std::pair<const char *, const char *>> hooks) {
        for (const auto &[name, value] : hooks) {
            qputenv(name, value);
            names << name;
        }
    }
    ~CoreHooks() {
        for (const QByteArray &name : names)
            qunsetenv(name.constData());
    }
};

// One home directory, one socket and one core service with its controller, on a fake clock.
struct Stack {
    QTemporaryDir root;
    FakeClock clock;
    AppPath paths{DirectoryQueries{
        [this] { return root.filePath(QStringLiteral("home")); },
        [this] { return root.filePath(QStringLiteral("tmp")); },
        [this] { return root.filePath(QStringLiteral("cache")); },
        {},
    }};
    CoreEventManager events;
    EventLog eventLog;
    QList<qint64> launched;
    QString gateFile;               // when set, the core runs only once this file exists
    std::function<void()> onLaunch; // runs right after a core process was started
    QString socketPath;
    std::shared_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;

    Stack() {
        QDir().mkpath(root.filePath(QStringLiteral("tmp")));
        const QString resources = root.filePath(QStringLiteral("resources"));
        QDir().mkpath(resources);
        for (const char *name : CoreController::geoFileNames) {
            QFile file(resources + QLatin1Char('/') + QLatin1String(name));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray("geo ") + name);
        }
        CoreServiceOptions options;
        options.socketPath = socketPath = paths.privateDirPath() + QStringLiteral("/OstrelSocket_test.sock");
        options.corePath = QStringLiteral(OSTREL_BIN_DIR "/OstrelCore");
        options.clock = &clock;
        options.events = &events;
        options.starter = [this](QString program, QStringList arguments) -> QCoro::Task<std::unique_ptr<QProcess>> {
            if (!gateFile.isEmpty()) {
                // The shell execs the core in its own process once the gate exists: same process id.
                arguments.prepend(program);
                arguments.prepend(gateFile);
                arguments.prepend(QStringLiteral("while [ ! -e \"$0\" ]; do sleep 0.01; done; exec \"$@\""));
                arguments.prepend(QStringLiteral("-c"));
                program = QStringLiteral("/bin/sh");
            }
            auto starting = startProcessDirect(std::move(program), std::move(arguments));
            std::unique_ptr<QProcess> process = co_await std::move(starting);
            launched << process->processId();
            if (onLaunch)
                onLaunch();
            co_return process;
        };
        service = CoreService::create(options);
        controller = std::make_unique<CoreController>(*service, paths);
        controller->setGeoResourceDir(resources);
        events.addListener(&eventLog);
    }
    ~Stack() {
        events.removeListener(&eventLog);
        if (service)
            finish<CoreLifecycleResult>(service->close());
    }

    DesktopCorePhase phase() const { return service->lifecycle().state().phase; }
    qint64 runningPid() const {
        const auto &state = service->lifecycle().state();
        return state.session ? state.session->pid() : 0;
    }
    QString home() const { return paths.homeDirPath(); }
    void writeHomeFile(const QString &relative, const QByteArray &bytes) const {
        const QString path = home() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    bool startAndInit() {
        auto started = finish<CoreLifecycleResult>(controller->start());
        if (!started->value)
            qWarning("start: %s", qPrintable(started->errorText()));
        auto init = finish<bool>(controller->init(1));
        return started->value && init->value && *init->value;
    }
};

// A connection to the core's socket from this process, as any other process of the user could make.
int connectForeign(const QString &socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what arrives on fd (watched as it is set) until the other side closes it (true) or the
// wait ends (false).
bool readUntilClosed(const int &fd, QByteArray &received) {
    return waitUntil([&] {
        if (fd < 0)
            return false;
        pollfd poller{fd, POLLIN, 0};
        while (::poll(&poller, 1, 0) > 0) {
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
            received.append(buffer, n);
        }
        return false;
    });
}

// Fetches a URL with curl through the proxy, keeping the event loop running meanwhile.
std::pair<int, QByteArray> curlThrough(quint16 proxyPort, const QString &url) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"),
                                        QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(proxyPort), url});
    waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 15000);
    return {curl.exitCode(), curl.readAllStandardOutput()};
}

} // namespace

class CoreEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(QFileInfo(QStringLiteral(OSTREL_BIN_DIR "/OstrelCore")).isExecutable());
        auto init = test::await<void>(NativeBridge::init());
        QVERIFY2(!init->error, qPrintable(init->errorText()));
    }

    void cleanup() { QVERIFY2(waitUntil([] { return runningCores().isEmpty(); }), "a core process was left behind"); }

    void drivesARealCoreThroughEveryStep() {
        Stack s;
        auto started = finish<CoreLifecycleResult>(s.controller->start());
        QVERIFY2(started->value, qPrintable(started->errorText()));
        QCOMPARE(started->value->outcome, CoreLifecycleOutcome::applied);
        QCOMPARE(s.phase(), DesktopCorePhase::running);
        QCOMPARE(s.runningPid(), s.launched.value(0));

        QCOMPARE(*finish<bool>(s.controller->isInit())->value, false);
        QCOMPARE(*finish<bool>(s.controller->init(3))->value, true);
        QCOMPARE(*finish<bool>(s.controller->isInit())->value, true);
        QVERIFY(QFileInfo::exists(s.home() + QStringLiteral("/GEOSITE.dat")));

        // A profile file read by id; its rules come back under "rules".
        s.writeHomeFile(QStringLiteral("profiles/1.yaml"),
                        "mixed-port: 7890\nproxies:\n  - {name: Up, type: http, server: 127.0.0.1, port: 1}\n"
                        "proxy-groups:\n  - {name: Pick, type: select, proxies: [Up, DIRECT]}\nrules:\n  - MATCH,Pick\n");
        auto config = finish<Json>(s.controller->getConfig(1));
        QVERIFY2(config->value, qPrintable(config->errorText()));
        QVERIFY(!config->value->contains("rule"));
        QCOMPARE(QString::fromStdString((*config->value)["rules"].dump()), QStringLiteral(R"(["MATCH,Pick"])"));
        QCOMPARE(QString::fromStdString((*config->value)["proxy-groups"][0]["name"].get<std::string>()), QStringLiteral("Pick"));

        QCOMPARE(*finish<QString>(s.controller->validateConfig(s.paths.getProfilePath(1)))->value, QString());
        const auto invalid = finish<QString>(s.controller->validateConfigWithData(QStringLiteral("mixed-port: 70000\n")));
        QVERIFY2(invalid->value && invalid->value->contains(QStringLiteral("mixed-port")), qPrintable(invalid->errorText()));
        QVERIFY(QDir(s.paths.privateDirPath()).entryList({QStringLiteral("temp*")}, QDir::Files).isEmpty());

        // The final configuration, the selection, the listeners and one request through them.
        QHttpServer origin;
        origin.route(QStringLiteral("/hello"), [] { return QStringLiteral("hello from origin"); });
        const quint16 originPort = origin.listen(QHostAddress::LocalHost, 0);
        QVERIFY(originPort != 0);
        const quint16 mixedPort = testports::freePort();
        s.writeHomeFile(QStringLiteral("config.yaml"),
                        QStringLiteral("mixed-port: %1\nallow-lan: false\nlog-level: info\n"
                                       "proxies:\n  - {name: Up, type: http, server: 127.0.0.1, port: 1}\n"
                                       "proxy-groups:\n  - {name: Pick, type: select, proxies: [Up, DIRECT]}\n"
                                       "rules:\n  - MATCH,Pick\n")
                            .arg(mixedPort)
                            .toUtf8());
        auto setup = finish<QString>(s.controller->setupConfig(SetupParams{}));
        QVERIFY2(setup->value && setup->value->isEmpty(), qPrintable(setup->value.value_or(setup->errorText())));

        auto groups = finish<QList<Group>>(s.controller->getProxiesGroups(ProxiesSortType::none, {}, {}, QString()));
        QVERIFY2(groups->value, qPrintable(groups->errorText()));
        const auto pick = std::find_if(groups->value->cbegin(), groups->value->cend(),
                                       [](const Group &group) { return group.name == u"Pick"; });
        QVERIFY(pick != groups->value->cend());
        QCOMPARE(pick->now, QStringLiteral("Up"));
        QCOMPARE(pick->all.size(), 2);

        QCOMPARE(*finish<bool>(s.controller->startListener())->value, true);
        const QString url = QStringLiteral("http://127.0.0.1:%1/hello").arg(originPort);
        QVERIFY(curlThrough(mixedPort, url).second != "hello from origin"); // the selected upstream is dead

        auto changed = finish<QString>(s.controller->changeProxy(ChangeProxyParams{QStringLiteral("Pick"), QStringLiteral("DIRECT")}));
        QVERIFY2(changed->value && changed->value->isEmpty(), qPrintable(changed->value.value_or(changed->errorText())));
        const auto [code, body] = curlThrough(mixedPort, url);
        QCOMPARE(code, 0);
        QCOMPARE(body, QByteArray("hello from origin"));

        auto stopped = finish<bool>(s.controller->stopListener());
        QCOMPARE(*stopped->value, true);
        QVERIFY(finish<qint64>(s.controller->getMemory())->value.value_or(0) > 0);

        // Losing the core: one crash event, no restart until asked.
        const qint64 firstPid = s.runningPid();
        ::kill(static_cast<pid_t>(firstPid), SIGKILL);
        QVERIFY(waitUntil([&] { return !s.eventLog.crashes.isEmpty() && s.phase() == DesktopCorePhase::failed; }));
        test::drain(20);
        QCOMPARE(s.eventLog.crashes, QStringList{QStringLiteral("core done")});
        QCOMPARE(s.launched.size(), 1);
        // A request meanwhile ends at once: no core is coming to answer it.
        auto unavailable = test::start<bool>(s.controller->isInit());
        QVERIFY(test::waitDone(unavailable));
        QVERIFY2(unavailable->errorText().contains(QStringLiteral("Core is not running")), qPrintable(unavailable->errorText()));

        auto restarted = finish<CoreLifecycleResult>(s.controller->restart());
        QVERIFY2(restarted->value, qPrintable(restarted->errorText()));
        QCOMPARE(s.phase(), DesktopCorePhase::running);
        QVERIFY(s.runningPid() != firstPid);
        QCOMPARE(*finish<bool>(s.controller->isInit())->value, false);
        QCOMPARE(*finish<bool>(s.controller->init(3))->value, true);

        const qint64 secondPid = s.runningPid();
        auto closed = finish<CoreLifecycleResult>(s.controller->close());
        QVERIFY2(closed->value, qPrintable(closed->errorText()));
        QCOMPARE(s.phase(), DesktopCorePhase::closed);
        QVERIFY(!processAlive(secondPid));
        QCOMPARE(s.eventLog.crashes.size(), 1);
        QVERIFY(!QFileInfo::exists(s.paths.privateDirPath() + QStringLiteral("/OstrelSocket_test.sock")));
    }

    // The geo databases shipped beside the executables reach a fresh home, and the core starts on them.
    void initCopiesTheShippedGeoDataIntoAFreshHome() {
        Stack s;
        s.controller->setGeoResourceDir(QString());
        for (const char *name : CoreController::geoFileNames)
            QVERIFY(!QFileInfo::exists(s.home() + QLatin1Char('/') + QLatin1String(name)));
        QVERIFY(s.startAndInit());
        for (const char *name : CoreController::geoFileNames) {
            QFile shipped(QStringLiteral(OSTREL_BIN_DIR "/assets/data/") + QLatin1String(name));
            QFile copied(s.home() + QLatin1Char('/') + QLatin1String(name));
            QVERIFY2(shipped.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly), name);
            QVERIFY2(shipped.size() > 0 && shipped.readAll() == copied.readAll(), name);
        }
    }

    void coreThatNeverConnectsIsStoppedAfterTheConnectionLimit() {
        CoreHooks hooks{{"OSTREL_CORE_TEST_NEVER_CONNECT", "1"}};
        Stack s;
        auto start = test::start<CoreLifecycleResult>(s.controller->start());
        QVERIFY(waitUntil([&] { return !s.launched.isEmpty(); }));
        QTest::qWait(100);
        QVERIFY(!start->done);
        s.clock.advance(10s);
        QVERIFY(test::waitDone(start));
        QVERIFY2(start->errorText().startsWith(QStringLiteral("DesktopCoreFailure(start_failed, DesktopCorePhase.starting")),
                 qPrintable(start->errorText()));
        QVERIFY(start->errorText().endsWith(QStringLiteral("Core transport connection timed out)")));
        QVERIFY(waitUntil([&] { return !processAlive(s.launched[0]); }));
        QCOMPARE(s.phase(), DesktopCorePhase::failed);
        QVERIFY(s.eventLog.crashes.isEmpty());
    }

    // A core that ignores the termination request is killed once its grace time is over, and the
    // restart goes on with a new one.
    void coreIgnoringTerminationIsKilledAfterItsGrace() {
        Stack s;
        {
            CoreHooks hooks{{"OSTREL_CORE_TEST_IGNORE_SIGTERM", "1"}};
            QVERIFY(s.startAndInit());
        }
        const qint64 stubborn = s.runningPid();
        ConsoleCapture console;
        auto restart = test::start<CoreLifecycleResult>(s.controller->restart());
        QVERIFY(waitUntil([&] { return s.phase() == DesktopCorePhase::stopping; }));
        QTest::qWait(100);
        QVERIFY(processAlive(stubborn)); // the termination request was ignored
        s.clock.advance(9999ms);
        QTest::qWait(50);
        QVERIFY(processAlive(stubborn));
        s.clock.advance(1ms);
        QVERIFY(test::waitDone(restart, 15000));
        QVERIFY2(restart->value, qPrintable(restart->errorText()));
        QVERIFY(!processAlive(stubborn));
        QVERIFY(console.has(QStringLiteral("The core (process %1) did not end within 10000ms: killed").arg(stubborn)));
        QCOMPARE(s.phase(), DesktopCorePhase::running);
        QVERIFY(s.runningPid() != stubborn);
        QVERIFY(s.eventLog.crashes.isEmpty());
    }

    // A core that stops answering (stopped with SIGSTOP) is lost like one whose link dropped: one
    // crash event, the calls waiting on it end, later ones end at once, and its process is killed
    // after the grace time, as a stopped process does not act on SIGTERM.
    void hungCoreIsLostAndKilled() {
        Stack s;
        QVERIFY(s.startAndInit());
        const qint64 hung = s.runningPid();
        QCOMPARE(::kill(static_cast<pid_t>(hung), SIGSTOP), 0);
        auto waiting = test::start<qint64>(s.controller->getMemory()); // the default time-out: 180 s
        test::drain();
        s.clock.advance(5s); // the next check is asked
        test::drain();
        QCOMPARE(s.phase(), DesktopCorePhase::running);
        s.clock.advance(9999ms);
        test::drain();
        QCOMPARE(s.phase(), DesktopCorePhase::running);
        QVERIFY(!waiting->done);
        s.clock.advance(1ms);
        QVERIFY(waitUntil([&] { return s.phase() == DesktopCorePhase::failed && !s.eventLog.crashes.isEmpty(); }));
        QCOMPARE(s.eventLog.crashes.size(), 1);
        QVERIFY2(s.eventLog.crashes.first().contains(QStringLiteral("Core stopped answering")), qPrintable(s.eventLog.crashes.first()));
        QVERIFY(test::waitDone(waiting));
        QVERIFY(waiting->error);
        auto later = test::start<bool>(s.controller->isInit());
        QVERIFY(test::waitDone(later));
        QVERIFY(later->error);

        QVERIFY(processAlive(hung)); // asked to end, which it cannot while stopped
        s.clock.advance(10s);
        QVERIFY(waitUntil([&] { return !processAlive(hung); }));
        QCOMPARE(s.eventLog.crashes.size(), 1);

        // Started again, the new core serves.
        QVERIFY(s.startAndInit());
        QVERIFY(s.runningPid() != hung);
    }

    void slowAnswersTimeOutAndLateOnesAreDropped() {
        Stack s;
        {
            CoreHooks hooks{{"OSTREL_CORE_TEST_SLOW_MS", "400"}, {"OSTREL_CORE_TEST_SLOW_METHODS", "getMemory"}};
            QVERIFY(s.startAndInit());
        }
        ConsoleCapture console;
        auto slow = test::start<std::optional<Json>>(s.service->invokeMethod(CoreMethod::getMemory, {}, 2s));
        QTest::qWait(50);
        s.clock.advance(2s);
        QVERIFY(test::waitDone(slow));
        QVERIFY(!slow->error && !slow->value->has_value());
        QVERIFY(console.has(QStringLiteral("Core method getMemory timed out after 2000ms")));
        QTest::qWait(500); // the late answer arrives and is dropped
        QCOMPARE(*finish<bool>(s.controller->isInit())->value, true);

        // Within its time the slow answer is taken.
        auto patient = finish<qint64>(s.controller->getMemory());
        QVERIFY(patient->value && *patient->value > 0);
        QCOMPARE(s.phase(), DesktopCorePhase::running);
    }

    void refusedPeerGetsNothingAndTheStartedCoreIsAccepted() {
        Stack s;
        s.gateFile = s.root.filePath(QStringLiteral("gate"));
        // Another process (this one) connects before the started core does.
        int foreign = -1;
        s.onLaunch = [&] {
            foreign = connectForeign(s.socketPath);
            QVERIFY(foreign >= 0);
        };
        ConsoleCapture console;
        auto started = test::start<CoreLifecycleResult>(s.service->lifecycle().start());
        auto asked = test::start<std::optional<Json>>(s.service->invokeMethod(CoreMethod::getIsInit, {}, 5s));

        QByteArray received;
        QVERIFY(readUntilClosed(foreign, received));
        ::close(foreign);
        QCOMPARE(received, QByteArray()); // closed by the server, and no request reached it
        QVERIFY(console.has(QStringLiteral("Refused core connection from process %1: the started core is process %2")
                                .arg(::getpid())
                                .arg(s.launched.value(0))));
        QVERIFY(!started->done && !asked->done);

        QFile gate(s.gateFile);
        QVERIFY(gate.open(QIODevice::WriteOnly));
        gate.close();
        QVERIFY(test::waitDone(started, 15000));
        QVERIFY2(started->value, qPrintable(started->errorText()));
        QCOMPARE(s.runningPid(), s.launched.value(0));
        QVERIFY(test::waitDone(asked, 15000));
        QVERIFY2(asked->value && asked->value->has_value(), qPrintable(asked->errorText()));
        QVERIFY(**asked->value == Json(false));
    }

    // A process of this user that the client did not start connects as soon as the socket exists
    // and again each time it is turned away: the started core still gets in and serves, and the log
    // holds one report instead of a line per attempt.
    void squatterOnTheSocketKeepsNeitherTheCoreOutNorTheLogBusy() {
        Stack s;
        s.gateFile = s.root.filePath(QStringLiteral("gate"));
        test::Squatter squatter(s.socketPath);
        QVERIFY(squatter.pid() > 0);
        ConsoleCapture console;
        auto started = test::start<CoreLifecycleResult>(s.service->lifecycle().start());
        QVERIFY(waitUntil([&] { return squatter.connections() >= 100; }));
        QFile gate(s.gateFile);
        QVERIFY(gate.open(QIODevice::WriteOnly));
        gate.close();
        QVERIFY(test::waitDone(started, 15000));
        QVERIFY2(started->value, qPrintable(started->errorText()));
        QCOMPARE(s.runningPid(), s.launched.value(0));
        QCOMPARE(*finish<bool>(s.controller->isInit())->value, false);

        const int connections = squatter.connections();
        QVERIFY(waitUntil([&] { return squatter.connections() >= connections + 100; }));
        QCOMPARE(*finish<bool>(s.controller->isInit())->value, false);
        QCOMPARE(s.phase(), DesktopCorePhase::running);
        QVERIFY(s.eventLog.crashes.isEmpty());
        // One report, and at most one count of the rest should the run outlast the report interval.
        const QStringList refusals = console.lines.filter(QStringLiteral("Refused"));
        QVERIFY2(!refusals.isEmpty() && refusals.size() <= 2, qPrintable(refusals.mid(0, 5).join(QLatin1Char('\n'))));
        QCOMPARE(refusals.first(), QStringLiteral("[APP] Refused core connection from process %1: not started by this client")
                                       .arg(squatter.pid()));
    }

    void connectionMadeWhileTheCoreRunsIsTurnedAway() {
        Stack s;
        QVERIFY(s.startAndInit());
        const qint64 core = s.runningPid();
        const int foreign = connectForeign(s.socketPath);
        QVERIFY(foreign >= 0);
        QByteArray received;
        QVERIFY(readUntilClosed(foreign, received));
        ::close(foreign);
        QCOMPARE(received, QByteArray());

        // The core keeps its link and keeps serving.
        QCOMPARE(*finish<bool>(s.controller->isInit())->value, true);
        QCOMPARE(s.phase(), DesktopCorePhase::running);
        QCOMPARE(s.runningPid(), core);
        QVERIFY(processAlive(core));
        QVERIFY(s.eventLog.crashes.isEmpty());
    }

    void coreExitingOnItsOwnIsOneCrash() {
        Stack s;
        {
            CoreHooks hooks{{"OSTREL_CORE_TEST_EXIT_AFTER_MS", "300"}};
            auto started = finish<CoreLifecycleResult>(s.controller->start());
            QVERIFY2(started->value, qPrintable(started->errorText()));
        }
        QVERIFY(waitUntil([&] { return !s.eventLog.crashes.isEmpty(); }));
        QTest::qWait(100);
        QCOMPARE(s.eventLog.crashes, QStringList{QStringLiteral("core done")});
        QCOMPARE(s.launched.size(), 1);
        auto started = finish<CoreLifecycleResult>(s.controller->start());
        QVERIFY2(started->value, qPrintable(started->errorText()));
        QCOMPARE(s.launched.size(), 2);
    }
};

QTEST_GUILESS_MAIN(CoreEndToEndTest)
#include "core_end_to_end_test.moc"
