// The proxies page's state objects against the real OstrelCore and a profile of several groups:
// a card's tap moves the traffic through the mixed port (checked with curl), a group's delay test
// shows pending marks and then delays, the url-test group shows the core's pick, and a display
// setting reaches the settings cell.

#include "task_test_support.h"
#include "state_test_support.h"

#include "common/app_path.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "native_bridge/native_bridge.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/cell_index.h"
#include "ui/proxies_page_state.h"
#include "ui/proxy_card_state.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Answers every request with a body after a fixed delay.
class Origin : public QTcpServer {
public:
    explicit Origin(int delayMs) : _delayMs(delayMs) {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    QTimer::singleShot(_delayMs, socket, [socket] {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                        socket->disconnectFromHost();
                    });
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }

private:
    int _delayMs;
};

// curl through the mixed port, keeping the event loop running meanwhile: its output or "".
QByteArray curlThrough(quint16 port, const QString &url) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("5"),
                                        QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(port), url});
    spinUntil([&] { return curl.state() == QProcess::NotRunning; }, 15000);
    return curl.exitCode() == 0 ? curl.readAllStandardOutput() : QByteArray();
}

QCoro::Task<CoreLifecycleResult> settled(SharedFuture<CoreLifecycleResult> future) { co_return co_await future; }

const char *pageQml = R"(
import QtQuick
import Ostrel.Widgets
Item {
    ProxiesPageState { objectName: "page" }
    ProxyCardState { objectName: "direct"; groupName: "Pick"; groupType: "Selector"; proxyName: "DIRECT"; proxyType: "Direct" }
    ProxyCardState { objectName: "reject"; groupName: "Pick"; groupType: "Selector"; proxyName: "REJECT"; proxyType: "Reject" }
    ProxyCardState { objectName: "auto"; groupName: "Auto"; groupType: "URLTest"; proxyName: "DIRECT"; proxyType: "Direct" }
}
)";

} // namespace

class ProxiesPageEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        runTask(NativeBridge::init());
        registerStateBridgeTypes();
    }

    void pickDelayAndSettingsThroughTheRealCore() {
        QTemporaryDir root;
        FakeClock coreClock; // the core's own time limits only
        AppPath paths{DirectoryQueries{
            [&] { return root.filePath(QStringLiteral("home")); },
            [&] { return root.filePath(QStringLiteral("tmp")); },
            [&] { return root.filePath(QStringLiteral("cache")); },
            {},
        }};
        QDir().mkpath(root.filePath(QStringLiteral("tmp")));
        const QString resources = root.filePath(QStringLiteral("resources"));
        QDir().mkpath(resources);
        for (const char *name : CoreController::geoFileNames) {
            QFile file(resources + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("geo ") + name);
        }
        CoreEventManager events;
        CoreServiceOptions options;
        options.socketPath = paths.privateDirPath() + QStringLiteral("/OstrelSocket_page.sock");
        options.corePath = QStringLiteral(OSTREL_BIN_DIR "/OstrelCore");
        options.clock = &coreClock;
        options.events = &events;
        std::shared_ptr<CoreService> service = CoreService::create(options);
        CoreController controller(*service, paths);
        controller.setGeoResourceDir(resources);
        QCOMPARE(runTask(settled(controller.start()), 15000).outcome, CoreLifecycleOutcome::applied);
        QVERIFY(runTask(controller.init(1), 15000));

        Origin origin(0);
        Origin slow(300); // the test URL: answers late enough to see the pending marks
        const quint16 mixedPort = freePort();
        QDir().mkpath(paths.homeDirPath());
        QFile config(paths.homeDirPath() + QStringLiteral("/config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("mixed-port: %1\nproxy-groups:\n"
                                    "  - {name: Pick, type: select, proxies: [DIRECT, REJECT], url: '%2'}\n"
                                    "  - {name: Auto, type: url-test, proxies: [DIRECT], url: '%2'}\n"
                                    "rules:\n  - MATCH,Pick\n")
                         .arg(mixedPort)
                         .arg(slow.url())
                         .toUtf8());
        config.close();
        QCOMPARE(runTask(controller.setupConfig(SetupParams{}), 15000), QString());
        QVERIFY(runTask(controller.startListener(), 15000));

        DbFolder folder;
        std::unique_ptr<Database> db = folder.open();
        Profile profile;
        profile.id = 5;
        profile.label = QStringLiteral("p");
        await(db->restore({profile}, {}, {}, {}, {}));
        FlakyAccess access(*db);
        AppSettingProps settings;
        settings.testUrl = slow.url();
        Container container({dataAccessProvider.seed(&access), coreHandlerProvider.seed(&controller),
                             currentProfileIdProvider.seed(5), coreStatusProvider.seed(CoreStatus::connected),
                             appSettingProvider.seed(settings)});
        QVERIFY(spinUntil([&] { return container.read(currentProfileProvider).has_value(); }));
        runTask(container.notifier(proxiesActionProvider).updateGroups(), 15000);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
        installStateContainer(engine, container);
        QQmlComponent component(&engine);
        component.setData(pageQml, QUrl(QStringLiteral("page.qml")));
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        auto *page = view->findChild<ProxiesPageState *>(QStringLiteral("page"));
        auto *direct = view->findChild<ProxyCardState *>(QStringLiteral("direct"));
        auto *reject = view->findChild<ProxyCardState *>(QStringLiteral("reject"));
        auto *autoPick = view->findChild<ProxyCardState *>(QStringLiteral("auto"));
        QVERIFY(page && direct && reject && autoPick);

        // One tab per group; the url-test group shows the core's pick.
        QCOMPARE(page->groupNames(), (QStringList{"Pick", "Auto"}));
        QVERIFY(direct->selected());
        QCOMPARE(autoPick->shownName(), QStringLiteral("DIRECT"));

        // Tapping a card moves the traffic.
        QCOMPARE(curlThrough(mixedPort, origin.url()), QByteArray("hello"));
        QVERIFY(reject->select());
        QVERIFY(reject->selected());
        QVERIFY(spinUntil([&] { return curlThrough(mixedPort, origin.url()).isEmpty(); }, 10000));
        QVERIFY(direct->select());
        QVERIFY(spinUntil([&] { return curlThrough(mixedPort, origin.url()) == "hello"; }, 10000));

        // A group's delay test: pending marks, then delays.
        // Cards measure with their group's test URL, as the grid gives it.
        const QString pickUrl =
            GroupsExt::getGroup(container.read(groupsProvider), QStringLiteral("Pick"))->testUrl.value_or(QString());
        direct->setTestUrl(pickUrl);
        reject->setTestUrl(pickUrl);
        page->delayTestGroup(QStringLiteral("Pick"));
        QVERIFY(spinUntil([&] { return direct->pending(); }, 5000));
        QVERIFY(spinUntil([&] { return !direct->pending() && direct->hasDelay(); }, 10000));
        QVERIFY2(direct->delay() >= 300, qPrintable(QString::number(direct->delay())));
        QVERIFY(spinUntil([&] { return reject->hasDelay(); }, 10000));
        QCOMPARE(reject->delay() < 0, true);
        QVERIFY(!reject->pending());

        // Display settings land in the settings cell.
        QVERIFY(page->setStyle(QStringLiteral("cardType"), QStringLiteral("min")));
        QVERIFY(page->setStyle(QStringLiteral("type"), QStringLiteral("list")));
        QCOMPARE(container.read(proxiesStyleSettingProvider).cardType, ProxyCardType::min);
        QVERIFY(!page->tabMode());
        QVERIFY(!page->setStyle(QStringLiteral("cardType"), QStringLiteral("huge")));

        view.reset();
        runTask(settled(service->close()), 15000);
    }
};

QTEST_MAIN(ProxiesPageEndToEndTest)
#include "proxies_page_end_to_end_test.moc"
