// UDP through the real OstrelCore: SOCKS5 UDP ASSOCIATE on its mixed port, relayed directly and
// through a local SOCKS5 upstream to a local echo server, with the flows' records, counters,
// refusals and idle ends.
#include "core_harness.h"
#include "local_upstream.h"
#include "udp_tools.h"

#include <QTest>

namespace {

struct UdpStack {
    CoreHarness core;
    UdpEcho echo;
    LocalUpstream upSocks{LocalUpstream::Socks5};
    LocalUpstream upHttp{LocalUpstream::Http};
    quint16 port = CoreHarness::freePort();

    bool start(const QProcessEnvironment &env = {}) {
        if (!core.start(env) || !core.init())
            return false;
        const QString yaml = QStringLiteral(
                                 "mixed-port: %1\nlog-level: debug\n"
                                 "hosts:\n  direct.test: 127.0.0.1\n  up.test: 127.0.0.1\n  off.test: 127.0.0.1\n  http.test: 127.0.0.1\n"
                                 "proxies:\n"
                                 "  - {name: UpSocks, type: socks5, server: 127.0.0.1, port: %2}\n"
                                 "  - {name: UpHttp, type: http, server: 127.0.0.1, port: %3}\n"
                                 "  - {name: NoUdp, type: socks5, server: 127.0.0.1, port: %2, udp: false}\n"
                                 "proxy-groups:\n"
                                 "  - {name: Off, type: select, proxies: [UpSocks], disable-udp: true}\n"
                                 "rules:\n"
                                 "  - DOMAIN,up.test,UpSocks\n"
                                 "  - DOMAIN,off.test,Off\n"
                                 "  - DOMAIN,http.test,UpHttp\n"
                                 "  - DOMAIN,noudp.test,NoUdp\n"
                                 "  - MATCH,DIRECT\n")
                                 .arg(port)
                                 .arg(upSocks.port())
                                 .arg(upHttp.port());
        const QString error = core.setup(yaml);
        if (!error.isEmpty()) {
            qWarning("setup: %s", qPrintable(error));
            return false;
        }
        return core.call(QStringLiteral("startListener")).value("result", Json()) == Json(true);
    }

    Json udpConnections() {
        Json out = Json::array();
        const Json answer = core.call(QStringLiteral("getConnections"));
        for (const Json &c : answer["result"]["connections"])
            if (c["metadata"]["network"] == Json("udp"))
                out.push_back(c);
        return out;
    }
};

} // namespace

class OstrelCoreUdpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Direct and through the upstream's relay, by address and by name: the echo answers, the
    // answer names where it came from, and each destination is a flow with its route and counts.
    void datagramsReachTheEchoDirectAndThroughTheUpstream() {
        UdpStack s;
        QVERIFY(s.start());
        SocksUdpClient client;
        QString error;
        QVERIFY2(client.associate(QHostAddress::LocalHost, s.port, &error), qPrintable(error));
        struct Case {
            QString host;
            bool viaUpstream;
        };
        const QList<Case> cases = {{"127.0.0.1", false}, {"direct.test", false}, {"up.test", true}};
        for (const Case &c : cases) {
            const int before = s.upSocks.udpDatagrams;
            for (int i = 0; i < 3; ++i) {
                const QByteArray payload = (c.host + QLatin1Char('#') + QString::number(i)).toUtf8();
                QVERIFY(client.send(c.host, s.echo.port(), payload));
                QString from;
                const QByteArray answer = client.receive(5000, &from);
                QCOMPARE(answer, payload);
                QCOMPARE(from, c.host);
            }
            QCOMPARE(s.upSocks.udpDatagrams - before, c.viaUpstream ? 3 : 0);
        }
        QCOMPARE(s.echo.received(), 9);
        QCOMPARE(s.upSocks.associations, 1);
        Json flows;
        QTRY_VERIFY_WITH_TIMEOUT((flows = s.udpConnections()).size() == 3, 5000);
        for (const Json &f : flows) {
            const QString host = QString::fromStdString(f["metadata"]["host"].get<std::string>());
            const bool up = host == QLatin1String("up.test");
            JCOMPARE(f["chains"], up ? Json{"UpSocks"} : Json{"DIRECT"});
            JCOMPARE(f["metadata"]["type"], Json("SOCKS5"));
            JCOMPARE(f["metadata"]["destinationPort"], Json(toStd(QString::number(s.echo.port()))));
            // Three payloads each way (the host part of each payload is the same length per flow).
            const qint64 each = (host.isEmpty() ? QStringLiteral("127.0.0.1#0") : host + QStringLiteral("#0")).size();
            JCOMPARE(f["upload"], Json(3 * each));
            JCOMPARE(f["download"], Json(3 * each));
        }
        // UDP is counted in the totals too.
        const Json total = s.core.call(QStringLiteral("getTotalTraffic"), false)["result"];
        QVERIFY2(total["up"].get<qint64>() >= 3 * 11 && total["down"].get<qint64>() >= 3 * 11, total.dump().c_str());
        // Ending the association's connection ends its flows.
        client.close();
        QTRY_VERIFY_WITH_TIMEOUT(s.udpConnections().empty(), 5000);
    }

    // Routes that cannot carry datagrams drop them and say why: a group with UDP off, an HTTP
    // upstream, a SOCKS5 upstream with "udp: false".
    void routesWithoutUdpRefuseIt() {
        UdpStack s;
        QVERIFY(s.start());
        s.core.call(QStringLiteral("startLog"));
        SocksUdpClient client;
        QString error;
        QVERIFY2(client.associate(QHostAddress::LocalHost, s.port, &error), qPrintable(error));
        const QStringList hosts = {"off.test", "http.test", "noudp.test"};
        for (const QString &host : hosts)
            QVERIFY(client.send(host, s.echo.port(), "nothing"));
        for (const char *reason : {"UDP is turned off for the group Off", "proxy UpHttp of type Http cannot carry UDP",
                                   "proxy NoUdp of type Socks5 cannot carry UDP"}) {
            const Json log = s.core.waitEvent([&](const Json &e) {
                return e.value("type", Json()) == Json("log") && e["data"].dump().find(reason) != std::string::npos;
            });
            QVERIFY2(!log.is_null(), reason);
        }
        QVERIFY(client.receive(300).isNull());
        QCOMPARE(s.echo.received(), 0);
        QCOMPARE(s.upSocks.udpDatagrams, 0);
        // The association itself still serves a route that can.
        QVERIFY(client.send(QStringLiteral("127.0.0.1"), s.echo.port(), "after"));
        QCOMPARE(client.receive(5000), QByteArray("after"));
    }

    // A flow without datagrams either way ends after the idle time and sends its record; the
    // next datagram to the same destination opens a new flow.
    void idleFlowsEnd() {
        UdpStack s;
        QProcessEnvironment env;
        env.insert(QStringLiteral("OSTREL_CORE_TEST_UDP_IDLE_MS"), QStringLiteral("400"));
        QVERIFY(s.start(env));
        SocksUdpClient client;
        QString error;
        QVERIFY2(client.associate(QHostAddress::LocalHost, s.port, &error), qPrintable(error));
        QVERIFY(client.send(QStringLiteral("up.test"), s.echo.port(), "one"));
        QCOMPARE(client.receive(5000), QByteArray("one"));
        const Json record = s.core.waitEvent([](const Json &e) {
            return e.value("type", Json()) == Json("request") && e["data"]["metadata"]["network"] == Json("udp");
        });
        QVERIFY(!record.is_null());
        JCOMPARE(record["data"]["upload"], Json(3));
        QVERIFY(s.udpConnections().empty());
        QVERIFY(client.send(QStringLiteral("up.test"), s.echo.port(), "two"));
        QCOMPARE(client.receive(5000), QByteArray("two"));
        QCOMPARE(s.upSocks.associations, 2);
    }
};

QTEST_GUILESS_MAIN(OstrelCoreUdpTest)
#include "ostrel_core_udp_test.moc"
