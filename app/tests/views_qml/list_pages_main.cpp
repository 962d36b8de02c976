// Qt Quick tests of the connections, request history and logs pages over one container with the
// runtime cells and a core that answers the connection calls from a list. Time is a fake clock the
// tests move; motion is off.

#include "common/clock.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/core_handler.h"
#include "providers/state/runtime.h"
#include "ui/kit/control_style.h"
#include "ui/kit/theme.h"

#include <QQmlEngine>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace list_pages_qml {

namespace {

// Built on the first call and shared from then on, so the clock installed as the application's,
// the one `record()` stamps from and the one `advance()` moves are the same object.
FakeClock &fakeClock() {
    static FakeClock clock;
    return clock;
}

// None of the overrides awaits anything: each answer comes from the two lists as they stand at the
// moment of the call.
class ListCore : public CoreHandler {
public:
    QList<TrackerInfo> connections;
    QStringList closed;

    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<Json> getConfig(qint64) override { co_return Json::object(); }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { co_return {}; }
    QCoro::Task<QList<TrackerInfo>> getConnections() override { co_return connections; }
    // The id is logged before the search, so closing an unknown id still appears in `closed`.
    // Records sharing an id are all removed together.
    QCoro::Task<> closeConnection(QString id) override {
        closed << id;
        connections.removeIf([&](const TrackerInfo &i) { return i.id == id; });
        co_return;
    }
    // Logs "*" instead of the single ids, so closing "a" and then everything reads back as ["a",
    // "*"].
    QCoro::Task<> closeConnections() override {
        closed << QStringLiteral("*");
        connections.clear();
        co_return;
    }
};

ListCore &listCore() {
    static ListCore core;
    return core;
}

// Seeding calls `listCore()` while the container is still being built, so the core is finished
// first and, as a static, destroyed after the container that points to it.
Container &testContainer() {
    static Container container({coreHandlerProvider.seed(&listCore())});
    return container;
}

// The start lies 90 seconds before the fake now, so a record made just before `advance(30000)` is
// then 120 seconds old. Traffic counts as download only.
TrackerInfo record(const QString &id, const QString &host, const QStringList &chains, qint64 traffic) {
    TrackerInfo i;
    i.id = id;
    i.download = traffic;
    i.start = fakeClock().now().addSecs(-90);
    i.metadata.network = QStringLiteral("tcp");
    i.metadata.host = host;
    i.metadata.destinationIP = QStringLiteral("127.0.0.1");
    i.metadata.destinationPort = QStringLiteral("443");
    i.metadata.process = QStringLiteral("curl");
    i.chains = chains;
    i.rule = QStringLiteral("MATCH");
    return i;
}

// Lets the tests feed the lists and the core, and move time.
class Feed : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { fakeClock().advance(std::chrono::milliseconds(ms)); }
    // A level name that matches no `LogLevel` falls back to info instead of failing.
    Q_INVOKABLE void addLog(const QString &level, const QString &payload) {
        testContainer().notifier(logsProvider).add(
            Log{.logLevel = enumTryFromName<LogLevel>(level).value_or(LogLevel::info), .payload = payload});
    }
    Q_INVOKABLE void addRequest(const QString &id, const QString &host, const QStringList &chains) {
        testContainer().notifier(requestsProvider).addRequest(record(id, host, chains, 0));
    }
    // Changes only what the core will answer; no cell is written, so the rows come through the
    // next `getConnections()`. A key missing from a row gives an empty text, an empty list or 0.
    Q_INVOKABLE void setConnections(const QVariantList &rows) {
        listCore().connections.clear();
        for (const QVariant &row : rows) {
            const QVariantMap m = row.toMap();
            listCore().connections << record(m.value("id").toString(), m.value("host").toString(),
                                             m.value("chains").toStringList(), m.value("traffic").toLongLong());
        }
    }
    Q_INVOKABLE QStringList closed() const { return listCore().closed; }
    // Container and core outlive a single test, so leftovers must be removed here. The fake clock
    // keeps its time.
    Q_INVOKABLE void clear() {
        testContainer().notifier(logsProvider).setValue(FixedList<Log>(runtime_limits::maxLogs));
        testContainer().notifier(requestsProvider).setValue(FixedList<TrackerInfo>(runtime_limits::maxRequests));
        listCore().connections.clear();
        listCore().closed.clear();
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        setAppClock(&fakeClock());
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        installStateContainer(*engine, testContainer());
        // Called for each engine: the container is installed every time, but type registration is
        // process-wide. The exchange returns false on the first call only, so later engines skip
        // it.
        static bool registered = false;
        if (!std::exchange(registered, true)) {
            registerStateBridgeTypes();
            qmlRegisterSingletonType<Feed>("ListPagesTest", 1, 0, "Feed",
                                           [](QQmlEngine *, QJSEngine *) -> QObject * { return new Feed; });
        }
    }
};

} // namespace

} // namespace list_pages_qml

// `Feed` and `Setup` are `Q_OBJECT` classes declared in a source file, so the moc output has to be
// included after them.
QUICK_TEST_MAIN_WITH_SETUP(list_pages_qml, list_pages_qml::Setup)
#include "list_pages_main.moc"
