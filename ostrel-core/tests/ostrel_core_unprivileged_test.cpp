// The core run as an ordinary user, where every pipe counts against the per-user pipe quota:
// many open tunnels hold no pipes of their own, and transfers stay whole both with splice() and
// with the buffer copy that stands in when no pipe is to be had.
#include "core_harness.h"
#include "curl_runner.h"
#include "local_origin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

int openPipes(qint64 pid) {
    int pipes = 0;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (QFileInfo(fds.filePath(name)).symLinkTarget().contains(QLatin1String("pipe:")))
            ++pipes;
    }
    return pipes;
}

QString userIdOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            return QString::fromLatin1(line.mid(4).simplified().split(' ').value(0));
    }
    return {};
}

} // namespace

class OstrelCoreUnprivilegedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("starting the core as another user needs root");
    }

    void openTunnelsHoldNoPipesAndTransfersStayWhole_data() {
        QTest::addColumn<bool>("copyRelay");
        QTest::newRow("splice") << false;
        QTest::newRow("buffer copy") << true;
    }

    void openTunnelsHoldNoPipesAndTransfersStayWhole() {
        QFETCH(bool, copyRelay);
        constexpr int kTunnels = 200;
        LocalOrigin origin;
        QByteArray big(8 * 1024 * 1024 + 5, 'x');
        for (qsizetype i = 0; i < big.size(); i += 1000)
            big[i] = char('a' + (i / 1000) % 26);
        origin.setRoute(QStringLiteral("/big"), {200, big, {}, 0});

        // The far end of the idle tunnels: it takes connections and keeps them.
        QTcpServer far;
        QVERIFY(far.listen(QHostAddress::LocalHost));
        std::vector<std::unique_ptr<QTcpSocket>> farEnds;
        connect(&far, &QTcpServer::newConnection, &far, [&] {
            while (QTcpSocket *s = far.nextPendingConnection())
                farEnds.emplace_back(s);
        });

        CoreHarness core;
        core.setRunAs(QStringLiteral("nobody"));
        QProcessEnvironment env;
        if (copyRelay)
            env.insert(QStringLiteral("OSTREL_CORE_TEST_COPY_RELAY"), QStringLiteral("1"));
        QVERIFY(core.start(env) && core.init());
        const qint64 pid = core.process().processId();
        QCOMPARE(userIdOf(pid), QStringLiteral("65534"));
        const quint16 port = CoreHarness::freePort();
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\nrules:\n  - MATCH,DIRECT\n").arg(port)), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));

        std::vector<std::unique_ptr<QTcpSocket>> tunnels;
        const QByteArray connectRequest = "CONNECT 127.0.0.1:" + QByteArray::number(far.serverPort()) + " HTTP/1.1\r\n\r\n";
        // In rounds small enough for the far end's accept queue.
        for (int i = 0; i < kTunnels; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            socket->write(connectRequest);
            tunnels.push_back(std::move(socket));
            if (tunnels.size() % 20 == 0)
                QTRY_COMPARE_WITH_TIMEOUT(int(farEnds.size()), int(tunnels.size()), 10000);
        }
        QVERIFY(QTest::qWaitFor([&] {
            return std::all_of(tunnels.begin(), tunnels.end(), [](const auto &s) { return s->bytesAvailable() > 0; });
        }, 15000));
        for (const auto &s : tunnels)
            QVERIFY(s->readAll().startsWith("HTTP/1.1 200 Connection established"));
        // A pipe is held only while bytes pass: the open tunnels hold none (the few left are the
        // core's own and those kept for reuse).
        QVERIFY2(openPipes(pid) < 40, qPrintable(QString::number(openPipes(pid))));

        // Bytes still cross an open tunnel in both directions.
        tunnels.front()->write("ping");
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(farEnds.begin(), farEnds.end(), [](const auto &s) { return s->bytesAvailable() == 4; }), 5000);

        const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(port);
        for (const QString &mode : {QStringLiteral("-p"), QStringLiteral("-s")}) {
            const CurlResult r = runCurl({mode, QStringLiteral("-x"), proxy, origin.url(QStringLiteral("/big"))}, 60000);
            QVERIFY2(r.exitCode == 0, r.error.constData());
            QVERIFY(r.body == big);
        }
        QVERIFY2(openPipes(pid) < 40, qPrintable(QString::number(openPipes(pid))));
        QCOMPARE(int(core.call(QStringLiteral("getConnections"))["result"]["connections"].size()), kTunnels);
    }
};

QTEST_GUILESS_MAIN(OstrelCoreUnprivilegedTest)
#include "ostrel_core_unprivileged_test.moc"
