// The connections, request history and logs pages' controllers against the real OstrelCore:
// requests made with curl through the mixed port show up as connections with their rule and
// chain, closing one or all ends them in the core, the history keeps the closed ones, pausing
// keeps the shown rows, the logs filter by level and keyword, and the export writes the file the
// save dialog chose. With the real entries in place, the three pages are rendered into PNG files
// under the build folder (light and dark, mobile and desktop), without a QML warning.
#include "task_test_support.h"
#include "test_ports.h"
#include "ui/kit/control_style.h"

#include "common/app_path.h"
#include "profile_and_network/picker.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "native_bridge/native_bridge.h"
#include "providers/actions/core_action.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/cell_index.h"
#include "ui/views/connections/list_page_controllers.h"
#include "ui/views/logs/log_list_controller.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Keeps the event loop running while it waits, because the servers, sockets and processes deliver
// their signals on this thread. The limit is in real time, not FakeClock time. The condition runs
// again for the return value, so it must be repeatable.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return condition();
}

// Wraps the shared future in a task, the form runTask takes. It is passed by value, so the
// coroutine holds its own copy while suspended.
QCoro::Task<CoreLifecycleResult> settled(SharedFuture<CoreLifecycleResult> future) { co_return co_await future; }

// Takes requests and never answers: the connection stays open until someone closes it.
class HeldOrigin : public QTcpServer {
public:
    HeldOrigin() {
        // Port 0 lets the system choose a free port; url() then reads the chosen one.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop takes them all.
            // Each socket deletes itself once the other side disconnects.
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/held").arg(serverPort()); }
};

// Returns while curl is still running. The caller has to keep the pointer, because destroying a
// QProcess kills its process. --max-time ends a request that nobody closes after 20 seconds.
std::unique_ptr<QProcess> startCurl(quint16 proxyPort, const QString &url) {
    auto curl = std::make_unique<QProcess>();
    curl->start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                                         QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(proxyPort), url});
    return curl;
}

QByteArray curlVia(quint16 proxyPort, const QString &url) {
    auto curl = startCurl(proxyPort, url);
    // Waits through the event loop instead of blocking, since the origin server runs on this same
    // thread and could not answer otherwise.
    waitFor([&] { return curl->state() == QProcess::NotRunning; }, 15000);
    // Returns standard output only. With -sS curl prints its errors to standard error, so a failed
    // connection gives an empty result and the caller's comparison fails.
    return curl->readAllStandardOutput();
}

// The open dialogs act as if cancelled, and saveFile answers with `chosen`, which must be set
// beforehand. It ignores the bytes it is given and writes nothing, so contents found in the file
// later come from the export code.
struct ChosenFileDialogs : FileDialogs {
    QString chosen;
    QCoro::Task<std::optional<QString>> openFile(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> openImage(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QUrl>> saveFile(QString, QString, QByteArray) override { co_return QUrl::fromLocalFile(chosen); }
};

// Gives the port as text, the form in which destinationPort holds it.
QString portOf(const QString &url) { return QString::number(QUrl(url).port()); }

// These are globals because a Qt message handler is a plain function pointer and cannot capture
// anything.
int qmlWarningCount = 0;
QtMessageHandler previousHandler = nullptr;
void countWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    // Counts warnings and everything more severe, whatever their source, and passes each message
    // on so that it still appears in the output.
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++qmlWarningCount;
    previousHandler(type, context, message);
}

// Renders one page over the container in both themes at both widths into build/screenshots.
void screenshot(Container &container, const QString &page, const QString &name) {
    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    QQmlEngine engine;
    // Lets the engine find the Ostrel.Views module in the build output when the inline QML imports
    // it.
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    // Connects the engine to the container before a page is created, so that the page's first
    // bindings already see the state.
    installStateContainer(engine, container);
    QQmlComponent component(&engine);
    component.setData(("import QtQuick\nimport Ostrel.Views\n" + page + " {}\n").toUtf8(), QUrl(QStringLiteral("shot.qml")));
    // A failed check returns from this function only: the test is marked as failed, but its caller
    // carries on with the next step.
    QVERIFY2(!component.isError(), qPrintable(component.errorString()));
    // Runs the event loop for a number of rounds, so that layout and rendering can take place
    // before the picture is grabbed.
    const auto settle = [](int rounds) {
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    };
    for (bool dark : {false, true})
        for (int width : {500, 1000}) {
            // Sets the theme before the page is created. The colour is the default primaryColor of
            // the settings: 4292395203 is 0xFFD8C0C3.
            Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
            QQuickWindow window;
            window.resize(width, 800);
            // The cast gives null if creation fails or the page's root is not an item, which the
            // next check catches.
            std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
            QVERIFY(root);
            // This sets only the visual parent; the unique_ptr still owns the page. Nothing else
            // gives the page a size, so it is set to the window's.
            root->setParentItem(window.contentItem());
            root->setSize(QSizeF(width, 800));
            window.show();
            settle(30);
            // For example, the connections page in dark at the narrow width is saved as
            // connections-dark-500.png.
            const QString file = QStringLiteral("%1/%2-%3-%4.png").arg(outDir, name, dark ? "dark" : "light").arg(width);
            QVERIFY2(window.grabWindow().save(file), qPrintable(file));
            // Destroys the page while its window and engine still exist, then lets events left
            // behind by it run.
            root.reset();
            settle(3);
        }
}

} // namespace

class ConnectionsEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        useApplicationStyle();
        // With motion scaled to zero, a grabbed picture does not depend on how far an animation
        // has got.
        Theme::instance().setMotionScale(0);
        registerStateBridgeTypes();
        runTask(NativeBridge::init());
    }

    // The steps share one core, one container and one clock, and later steps use entries made by
    // earlier ones, so their order matters.
    void pagesOverTheRealCore() {
        // Declared first and so removed last, after everything that keeps files in it has been
        // destroyed.
        QTemporaryDir root;
        // Throttled page updates move only when the test calls advance(), while the core, curl and
        // waitFor run in real time. The guard resets the global clock before this local one is
        // destroyed.
        FakeClock clock; // the page throttles and the core's own time limits
        setAppClock(&clock);
        const auto restoreClock = qScopeGuard([] { setAppClock(nullptr); });
        // Places the home, temporary and cache directories under `root`. This comes before the
        // first use of appPath() below, which supplies the socket and config paths.
        setDirectoryQueries(DirectoryQueries{[&] { return root.filePath(QStringLiteral("home")); },
                                             [&] { return root.filePath(QStringLiteral("tmp")); },
                                             [&] { return root.filePath(QStringLiteral("cache")); }, {}, {}});
        QDir().mkpath(root.filePath(QStringLiteral("tmp")));
        const QString resources = root.filePath(QStringLiteral("resources"));
        QDir().mkpath(resources);
        // Creates a file for each name the controller lists, so the set follows that list. The
        // contents are just short text, and the single rule in the config below names no geo data.
        for (const char *name : CoreController::geoFileNames) {
            QFile file(resources + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("geo ") + name);
        }
        CoreEventManager events;
        CoreServiceOptions options;
        options.socketPath = appPath().privateDirPath() + QStringLiteral("/OstrelSocket_conns.sock");
        options.corePath = QStringLiteral(OSTREL_BIN_DIR "/OstrelCore");
        options.clock = &clock;
        // The options hold plain pointers to the clock and the event manager, so both are declared
        // before the service and outlive it.
        options.events = &events;
        std::shared_ptr<CoreService> service = CoreService::create(options);
        CoreController controller(*service, appPath());
        controller.setGeoResourceDir(resources);
        // Closes the service on every way out of the test, including a failed check. The container
        // and page controllers are declared later, so they are destroyed before this runs.
        const auto closeCore = qScopeGuard([&] { runTask(settled(service->close()), 15000); });
        // The core is brought up in order: start the service, initialise it, load the config, then
        // open the listener. Each step is checked before the next one.
        QCOMPARE(runTask(settled(controller.start()), 15000).outcome, CoreLifecycleOutcome::applied);
        QVERIFY(runTask(controller.init(1), 15000));

        QHttpServer origin;
        origin.route(QStringLiteral("/hello"), [] { return QStringLiteral("hello from origin"); });
        const quint16 originPort = origin.listen(QHostAddress::LocalHost, 0);
        const QString helloUrl = QStringLiteral("http://127.0.0.1:%1/hello").arg(originPort);
        HeldOrigin held;
        // The port has to be known in advance, because it is written into the config file before
        // the core opens it.
        const quint16 mixedPort = testports::freePort();
        QDir().mkpath(appPath().homeDirPath());
        QFile config(appPath().homeDirPath() + QStringLiteral("/config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The only rule sends all requests to the group Pick, whose only member is DIRECT. That is
        // why Pick is expected in the chains below, and the debug level supplies log lines to
        // search.
        config.write(QStringLiteral("mixed-port: %1\nlog-level: debug\nproxy-groups:\n"
                                    "  - {name: Pick, type: select, proxies: [DIRECT]}\nrules:\n  - MATCH,Pick\n")
                         .arg(mixedPort)
                         .toUtf8());
        // Closing writes out the buffered text, so the core finds a complete file in the next
        // step.
        config.close();
        QCOMPARE(runTask(controller.setupConfig(SetupParams{}), 15000), QString());
        QVERIFY(runTask(controller.startListener(), 15000));

        AppSettingProps settings;
        settings.openLogs = true;
        // The container starts with the running controller and with openLogs switched on, as the
        // log checks below need entries in logsProvider.
        Container container({coreHandlerProvider.seed(&controller), appSettingProvider.seed(settings)});
        // Nothing below calls the manager; it acts on the container and the core's events simply
        // by staying alive until the test ends.
        CoreManager manager(container, events, [] { return true; });

        TrackerInfoListController requests;
        // Attached before the first request is made, so the page controller is already there when
        // the history changes.
        requests.attach(container);
        LogListController logs;
        logs.attach(container);
        ConnectionListController connections;
        connections.setContainer(&container);
        // Role UserRole + 1 holds the connection id in the request rows. The log rows use the same
        // number for their text, so the meaning depends on the model.
        const auto rowIds = [](ListPageController &page) {
            QStringList ids;
            for (int row = 0; row < page.count(); ++row)
                ids << page.model()->index(row, 0).data(Qt::UserRole + 1).toString();
            return ids;
        };

        // A finished request: in the history with its rule and chain, after the 300 ms window.
        QCOMPARE(curlVia(mixedPort, helloUrl), QByteArray("hello from origin"));
        QVERIFY(waitFor([&] { return container.read(requestsProvider).size() >= 1; }));
        // The entry has reached the provider, but the page shows no row until the fake clock
        // passes its 300 ms window.
        QCOMPARE(requests.count(), 0);
        clock.advance(300ms);
        QCOMPARE(requests.count(), int(container.read(requestsProvider).size()));
        // Role UserRole + 5 carries the complete record of the row.
        const TrackerInfo first = requests.model()->index(0, 0).data(Qt::UserRole + 5).value<TrackerInfo>();
        QCOMPARE(first.metadata.destinationPort, QString::number(originPort));
        QVERIFY2(first.chains.contains(QStringLiteral("Pick")), qPrintable(first.chains.join(',')));
        QVERIFY(!first.rule.isEmpty());
        // Sent when the request ended: with the bytes it moved, the answer's among them.
        QVERIFY2(first.download > qint64(sizeof "hello from origin"), qPrintable(QString::number(first.download)));
        // The download bound above is 18: the 17 characters of the answer plus the closing zero
        // that sizeof counts. A count of the body alone would fail, so the response headers must
        // be included.
        QVERIFY(first.upload > 0);

        // Live connections: read from the core with their rule and chain; one closed by its id.
        auto one = startCurl(mixedPort, held.url());
        // The query makes the second address different while the port stays the same, so the count
        // below includes both requests.
        auto two = startCurl(mixedPort, held.url() + QStringLiteral("?two"));
        // Asks the core again on each call, which lets waitFor poll it. Filtering by the held
        // server's port leaves out any other connection.
        const auto liveCount = [&] {
            runTask(connections.refresh());
            return std::count_if(connections.shown().cbegin(), connections.shown().cend(), [&](const TrackerInfo &i) {
                return i.metadata.destinationPort == portOf(held.url());
            });
        };
        QVERIFY(waitFor([&] { return liveCount() == 2; }));

        // The pages with these entries, as a person sees them.
        QVERIFY(waitFor([&] { return !container.read(logsProvider).isEmpty(); }));
        // The counting handler is in place only while the pages are rendered, so messages from
        // other steps do not affect the count.
        previousHandler = qInstallMessageHandler(countWarnings);
        screenshot(container, QStringLiteral("ConnectionsView"), QStringLiteral("connections"));
        screenshot(container, QStringLiteral("RequestsView"), QStringLiteral("requests"));
        screenshot(container, QStringLiteral("LogsView"), QStringLiteral("logs"));
        qInstallMessageHandler(previousHandler);
        QCOMPARE(qmlWarningCount, 0);
        // A copy, because the shown list changes when the connection is closed and the id is
        // needed afterwards.
        const TrackerInfo live = connections.shown().first();
        QVERIFY(live.chains.contains(QStringLiteral("Pick")));
        QCOMPARE(live.rule.isEmpty(), false);
        runTask(connections.closeOne(live.id));
        QCOMPARE(liveCount(), 1);
        // Either request may have been first in the list, so either process may end. The 5 second
        // wait is shorter than curl's own 20 second limit, which would end it too.
        QVERIFY(waitFor([&] { return one->state() == QProcess::NotRunning || two->state() == QProcess::NotRunning; }, 5000));

        // Close all ends the other one in the core.
        runTask(connections.closeAll());
        // The list is empty straight after closeAll, without another refresh; the next check
        // confirms that the processes really ended.
        QCOMPARE(connections.count(), 0);
        QVERIFY(waitFor([&] { return one->state() == QProcess::NotRunning && two->state() == QProcess::NotRunning; }, 5000));

        // The history keeps the closed connections: each record comes when its connection ended.
        QVERIFY(waitFor([&] {
            const auto list = container.read(requestsProvider).list();
            return std::any_of(list.cbegin(), list.cend(), [&](const TrackerInfo &i) { return i.id == live.id; });
        }));
        clock.advance(300ms);
        QVERIFY(rowIds(requests).contains(live.id));

        // Paused: the shown rows stay as they are and new ones come below them; resume follows again.
        requests.setAutoScrollToEnd();
        const QStringList before = rowIds(requests);
        QCOMPARE(curlVia(mixedPort, helloUrl), QByteArray("hello from origin"));
        QVERIFY(waitFor([&] { return container.read(requestsProvider).size() > before.size(); }));
        clock.advance(300ms);
        // Compares only the first rows with the earlier ones, so new entries may follow but none
        // may be inserted above or reordered.
        QCOMPARE(rowIds(requests).mid(0, before.size()), before);
        QVERIFY(!requests.autoScrollToEnd());
        requests.resumeAutoScrollToEnd();
        // Resuming brings the page level with the provider at once, without advancing the clock.
        QCOMPARE(requests.count(), int(container.read(requestsProvider).size()));

        // Logs of the core and the application, by level and keyword.
        QVERIFY(waitFor([&] { return !container.read(logsProvider).isEmpty(); }));
        clock.advance(300ms);
        QVERIFY(logs.count() > 0);
        logs.search(QStringLiteral("127.0.0.1:%1").arg(originPort));
        QVERIFY(logs.count() > 0);
        // Checks each remaining row, so one line that does not match the search is enough to fail.
        for (int row = 0; row < logs.count(); ++row)
            QVERIFY(logs.model()->index(row, 0).data(Qt::UserRole + 1).toString().contains(QString::number(originPort)));
        logs.search(QString());
        // No entry here has the level silent, so the filter leaves no rows. It is cleared
        // afterwards, so that it does not carry over into the export.
        logs.updateKeywords({QStringLiteral("silent")});
        QCOMPARE(logs.count(), 0);
        logs.updateKeywords({});

        // The export writes the file the (stubbed) save dialog chose.
        ChosenFileDialogs dialogs;
        dialogs.chosen = root.filePath(QStringLiteral("exported.log"));
        // The picker is global and keeps a plain pointer to the local dialogs. The guard is
        // declared after them, so it clears the pointer before they are destroyed.
        picker().setDialogs(&dialogs);
        const auto restoreDialogs = qScopeGuard([] { picker().setDialogs(nullptr); });
        QVERIFY(runTask(logs.exportLogsTask()));
        QFile exported(dialogs.chosen);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        // The origin's port in the file shows that lines about the requests were exported, not
        // just that a file was created.
        QVERIFY(exported.readAll().contains(QString::number(originPort).toUtf8()));
    }
};

// Creates a GUI application, which the windows rendered in this test need.
QTEST_MAIN(ConnectionsEndToEndTest)
#include "connections_end_to_end_test.moc"
