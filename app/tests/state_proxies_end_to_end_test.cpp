// Delay tests of the proxies action against the real OstrelCore: the core measures local HTTP
// servers that answer after controlled delays; the results land under their keys, the pending marks
// clear, and a cancellation drops what is still in flight.
#include "real_core_support.h"

#include "native_bridge/native_bridge.h"
#include "providers/state/cell_index.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return condition();
}

// Answers every request with 204 after a fixed delay; counts the requests.
class SlowOrigin : public QTcpServer {
public:
    explicit SlowOrigin(int delayMs) : _delayMs(delayMs) {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    ++requests;
                    QTimer::singleShot(_delayMs, socket, [socket] {
                        socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                    });
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(serverPort()); }
    int requests = 0;

private:
    int _delayMs;
};

} // namespace

class StateProxiesEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { runTask(NativeBridge::init()); }

    void delayTestsThroughTheRealCore() {
        RealCore core(QStringLiteral("OstrelSocket_delay.sock"));
        QVERIFY(core.start());
        CoreController &controller = *core.controller;

        SlowOrigin fast(20);
        SlowOrigin slow(300);
        SlowOrigin held(1500);
        const QString config = QStringLiteral("mixed-port: 0\nproxy-groups:\n"
                                              "  - {name: Pick, type: select, proxies: [DIRECT], url: '%1'}\n"
                                              "  - {name: Slow, type: select, proxies: [DIRECT], url: '%2'}\n"
                                              "rules:\n  - MATCH,Pick\n")
                                   .arg(fast.url(), slow.url());
        QCOMPARE(core.apply(config.toUtf8()), QString());

        AppSettingProps settings;
        settings.testUrl = fast.url();
        Container container({coreHandlerProvider.seed(&controller), coreStatusProvider.seed(CoreStatus::connected),
                             appSettingProvider.seed(settings)});
        ProxiesAction &action = container.notifier(proxiesActionProvider);
        runTask(action.updateGroups(), 15000);
        QVERIFY(GroupsExt::getGroup(container.read(groupsProvider), QStringLiteral("Slow")).has_value());

        // Pick (measured with its URL) and DIRECT (with the default URL, the same) lead to one proxy:
        // one request; Slow has a URL of its own.
        const Proxy pick{.name = QStringLiteral("Pick"), .type = QStringLiteral("Selector")};
        const Proxy direct{.name = QStringLiteral("DIRECT"), .type = QStringLiteral("Direct")};
        const Proxy slowGroup{.name = QStringLiteral("Slow"), .type = QStringLiteral("Selector")};
        runTask(action.delayTest({pick, direct, slowGroup}), 20000);
        QCOMPARE(fast.requests, 1);
        QCOMPARE(slow.requests, 1);
        QVERIFY(container.read(pendingDelayTestsProvider).isEmpty());
        const std::optional<qint64> fastDelay = container.read(delayProvider({QStringLiteral("Pick"), std::nullopt}));
        const std::optional<qint64> slowDelay = container.read(delayProvider({QStringLiteral("Slow"), std::nullopt}));
        QVERIFY2(fastDelay && *fastDelay > 0, qPrintable(QString::number(fastDelay.value_or(0))));
        QVERIFY2(slowDelay && *slowDelay >= 300, qPrintable(QString::number(slowDelay.value_or(-1))));
        QCOMPARE(container.read(delayDataSourceProvider).find(slow.url())->find(QStringLiteral("DIRECT")) != nullptr, true);

        // A change of profile cancels what is in flight: the mark goes at once, the late answer is dropped.
        auto running = std::make_shared<bool>(false);
        [](QCoro::Task<> task, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await std::move(task);
            *done = true;
        }(action.proxyDelayTest(direct, held.url()), running);
        QVERIFY(waitFor([&] { return held.requests == 1; }));
        QCOMPARE(container.read(pendingDelayTestsProvider).size(), 1);
        action.cancelDelayTests();
        QVERIFY(container.read(pendingDelayTestsProvider).isEmpty());
        QVERIFY(waitFor([&] { return *running; }, 15000));
        QCOMPARE(container.read(delayDataSourceProvider).find(held.url()), nullptr);

    }
};

QTEST_GUILESS_MAIN(StateProxiesEndToEndTest)
#include "state_proxies_end_to_end_test.moc"
