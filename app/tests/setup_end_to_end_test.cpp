// The main road with real parts: a profile stored in a real database becomes "config.yaml", the
// real OstrelCore takes it, the listener carries requests, the core's loss gives the restart path
// and a failing override script leaves the last good configuration running.
#include "end_to_end_support.h"
#include "state_test_support.h"

#include "common/app_path.h"
#include "common/debouncer.h"
#include "profile_and_network/profile_ops.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "native_bridge/native_bridge.h"
#include "providers/state/cell_index.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

QByteArray fileText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

template <typename T>
T finish(QCoro::Task<T> &&task) {
    auto outcome = test::await<T>(std::move(task), 20000);
    if (!outcome->done)
        throw AppException(QStringLiteral("timed out"));
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return *outcome->value;
}

} // namespace

class SetupEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(testRoot().isValid());
        useTestRootFolders();
        QVERIFY(QFileInfo(QStringLiteral(OSTREL_BIN_DIR "/OstrelCore")).isExecutable());
        auto init = test::await<void>(NativeBridge::init());
        QVERIFY2(!init->error, qPrintable(init->errorText()));
    }

    void profileToRunningProxyAndBack() {
        FakeClock clock;
        setAppClock(&clock);
        const auto restoreClock = qScopeGuard([] { setAppClock(nullptr); });

        e2e::RealCore realCore(testRoot().filePath(QStringLiteral("resources")), QStringLiteral("OstrelSocket_road.sock"), &clock);
        QVERIFY(realCore.geoFilesWritten());
        CoreController &controller = *realCore.controller;
        CoreEventManager &events = realCore.events;
        CoreService *service = realCore.service.get();

        // The origin and the stored profile: its group starts on a dead upstream.
        QHttpServer origin;
        origin.route(QStringLiteral("/hello"), [] { return QStringLiteral("hello from origin"); });
        const quint16 originPort = origin.listen(QHostAddress::LocalHost, 0);
        QVERIFY(originPort != 0);
        const QString url = QStringLiteral("http://127.0.0.1:%1/hello").arg(originPort);
        const quint16 mixedPort = testports::freePort();
        Profile profile;
        profile.id = 1;
        profile.label = QStringLiteral("Road");
        const QString profilePath = appPath().getProfilePath(1);
        QDir().mkpath(QFileInfo(profilePath).absolutePath());
        {
            QFile file(profilePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("proxies:\n  - {name: Up, type: http, server: 127.0.0.1, port: 1}\n"
                       "proxy-groups:\n  - {name: Pick, type: select, proxies: [Up, DIRECT]}\n"
                       "rules:\n  - MATCH,Pick\n");
        }
        // An override script that returns no configuration, stored but not yet used.
        Script script = ScriptExt::save(Script::create(QStringLiteral("broken")), QStringLiteral("const main = (config) => 42;"));
        DbFolder folder;
        auto db = folder.open(realClock);
        await(db->restore({profile}, {script}, {}, {}, {}));
        DataAccess access(*db);
        const PatchDravoConfig patch = e2e::patchOnFreePorts(mixedPort);
        Container container({dataAccessProvider.seed(&access), coreHandlerProvider.seed(&controller),
                             currentProfileIdProvider.seed(std::optional<qint64>(1)), initProvider.seed(false),
                             patchDravoConfigProvider.seed(patch)});
        globalState().setContainer(container);
        NoticeRecorder notices;
        const auto resetState = qScopeGuard([] {
            debouncer().cancel(FunctionTag::applyProfile);
            globalState().resetForTest();
        });
        QVERIFY(spinUntil([&] { return container.read(profilesProvider).size() == 1; }));
        CoreManager manager(container, events, [] { return true; });
        CoreAction &core = container.notifier(coreActionProvider);
        SetupAction &setup = container.notifier(setupActionProvider);

        // Start-up: the core, then the status step (auto-run off: only the apply).
        finish(core.startCore());
        QCOMPARE(container.read(coreStatusProvider), CoreStatus::connected);
        finish(setup.initStatus());
        container.notifier(initProvider).setValue(true);
        const QString config = appPath().configFilePath();
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(config).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY(fileText(config).contains("MATCH,Pick"));
        const QList<Group> groups = container.read(groupsProvider);
        QVERIFY(std::any_of(groups.cbegin(), groups.cend(), [](const Group &g) { return g.name == u"Pick" && g.now == u"Up"; }));

        // Unchanged: skipped by its digest, nothing written.
        QFile::remove(config);
        QVERIFY(finish(setup.applyProfile()));
        QVERIFY(!QFile::exists(config));

        // A start switches the listener on; the selection moves the traffic to DIRECT.
        QVERIFY(finish(setup.setRunning(true)));
        clock.advance(600ms);
        QVERIFY(spinUntil([&] { return QFile::exists(config); }, 10000));
        QVERIFY(e2e::curlThrough(mixedPort, url).second != "hello from origin");
        finish(container.notifier(proxiesActionProvider).changeProxy(QStringLiteral("Pick"), QStringLiteral("DIRECT")));
        QCOMPARE(e2e::curlThrough(mixedPort, url), std::make_pair(0, QByteArray("hello from origin")));

        // Losing the core: disconnected and the run ends; switching on again starts a new core, which
        // brings back the running proxy and the selection.
        const qint64 pid = service->lifecycle().state().session->pid();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QVERIFY(spinUntil([&] { return container.read(coreStatusProvider) == CoreStatus::disconnected; }, 10000));
        QVERIFY(!notices.notices.isEmpty());
        QVERIFY(!container.read(isStartProvider));
        QVERIFY(finish(setup.setRunning(true)));
        QCOMPARE(container.read(coreStatusProvider), CoreStatus::connected);
        QVERIFY(container.read(isStartProvider));
        QCOMPARE(e2e::curlThrough(mixedPort, url), std::make_pair(0, QByteArray("hello from origin")));

        // A failing override script: the last good configuration keeps running, the error is shown.
        const QByteArray good = fileText(config);
        finish(container.notifier(profilesProvider).putAndWait(profile.copyWith([&](Profile &p) {
            p.overwriteType = OverwriteType::script;
            p.scriptId = script.id;
            p.selectedMap = container.read(profilesProvider).first().selectedMap;
        })));
        QVERIFY(!finish(setup.applyProfile({.force = true})));
        QCOMPARE(fileText(config), good);
        QVERIFY2(notices.notices.last().first.contains(QStringLiteral("script did not return a configuration object")),
                 qPrintable(notices.notices.last().first));
        QCOMPARE(e2e::curlThrough(mixedPort, url), std::make_pair(0, QByteArray("hello from origin")));

        // A stop switches the listener off.
        QVERIFY(finish(setup.setRunning(false)));
        QVERIFY(e2e::curlThrough(mixedPort, url).first != 0);
        QCOMPARE(container.read(runTimeProvider), std::nullopt);
    }

private:
    SystemClock realClock;
};

QTEST_GUILESS_MAIN(SetupEndToEndTest)
#include "setup_end_to_end_test.moc"
