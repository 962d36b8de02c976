// The Linux transparent inbounds and process rules of the real OstrelCore, inside network
// namespaces this test makes and removes: a client namespace routes through the core's ("the
// machine", a router with the test's own nftables rules) to a far one holding the origins and a UDP
// echo server. redir-port takes TCP the rules redirect, tproxy-port TCP and UDP the rules hand
// over; PROCESS-NAME rules match curl run on the machine itself.
#include "core_harness.h"
#include "curl_runner.h"
#include "local_origin.h"
#include "test_netns.h"
#include "udp_tools.h"

#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// A namespace of its own: the grouped build compiles this file together with others.
namespace core_transparent_test {

namespace {

const QHostAddress kFar(QStringLiteral("10.78.0.2"));

struct Router {
    TestNetns ns;
    QString machine, client, far, clientEnd, farEnd;
    QString why;  // empty when the namespaces are ready

    Router() {
        if (!(why = TestNetns::missing()).isEmpty())
            return;
        machine = ns.add(QStringLiteral("router"));
        client = ns.add(QStringLiteral("client"));
        far = ns.add(QStringLiteral("farend"));
        const bool ok = !machine.isEmpty() && !client.isEmpty() && !far.isEmpty() &&
                        ns.link(machine, QStringLiteral("10.79.0.1/24"), client, QStringLiteral("10.79.0.2/24"), &clientEnd) &&
                        ns.link(machine, QStringLiteral("10.78.0.1/24"), far, QStringLiteral("10.78.0.2/24"), &farEnd) &&
                        TestNetns::ip({"-n", client, "route", "add", "default", "via", "10.79.0.1"}) &&
                        TestNetns::ip({"-n", far, "route", "add", "default", "via", "10.78.0.1"}) &&
                        TestNetns::run(machine, {"sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"});
        if (!ok)
            why = QStringLiteral("network namespaces cannot be made here");
    }

    // Why the namespaces or the machine's nftables are not ready; empty when both are.
    QString whyNoNftables() const {
        if (!why.isEmpty())
            return why;
        if (!TestNetns::run(machine, {"nft", "list", "ruleset"}))
            return QStringLiteral("nftables (nft) is not available here");
        return {};
    }
};

} // namespace

class OstrelCoreTransparentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A client behind the machine reaches the far origins by their own addresses: one port's TCP
    // is redirected to redir-port, another's TCP and the echo's UDP are handed to tproxy-port. The
    // core learns each original destination and says which inbound took it.
    void redirectedAndTransparentTrafficReachesItsDestination() {
        Router r;
        if (const QString why = r.whyNoNftables(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(r.ns.enter(r.far));
        LocalOrigin redirOrigin(QHostAddress::AnyIPv4), tproxyOrigin(QHostAddress::AnyIPv4);
        redirOrigin.setRoute(QStringLiteral("/hello"), {200, "redirected", {}, 0});
        tproxyOrigin.setRoute(QStringLiteral("/hello"), {200, "transparent", {}, 0});
        UdpEcho echo(QHostAddress::AnyIPv4);
        QVERIFY(r.ns.enter(r.machine));

        const quint16 redirPort = CoreHarness::freePort(), tproxyPort = CoreHarness::freePort();
        const QString rules = QStringLiteral(
                                  "table ip ostrel_test {\n"
                                  "  chain nat { type nat hook prerouting priority dstnat; policy accept;\n"
                                  "    iifname \"%1\" tcp dport %2 redirect to :%3\n  }\n"
                                  "  chain mangle { type filter hook prerouting priority mangle; policy accept;\n"
                                  "    iifname \"%1\" meta l4proto tcp tcp dport %4 tproxy to :%5 meta mark set 1\n"
                                  "    iifname \"%1\" meta l4proto udp udp dport %6 tproxy to :%5 meta mark set 1\n  }\n"
                                  "}\n")
                                  .arg(r.clientEnd)
                                  .arg(redirOrigin.port())
                                  .arg(redirPort)
                                  .arg(tproxyOrigin.port())
                                  .arg(tproxyPort)
                                  .arg(echo.port());
        QVERIFY(TestNetns::run(r.machine, {"nft", "-f", "-"}, rules.toUtf8()));
        // What tproxy marks is delivered on this machine.
        QVERIFY(TestNetns::ip({"-n", r.machine, "rule", "add", "fwmark", "1", "lookup", "100"}));
        QVERIFY(TestNetns::ip({"-n", r.machine, "route", "add", "local", "0.0.0.0/0", "dev", "lo", "table", "100"}));

        CoreHarness core;
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\nredir-port: %2\ntproxy-port: %3\nallow-lan: true\nlog-level: debug\n"
                                           "rules:\n  - MATCH,DIRECT\n")
                                .arg(CoreHarness::freePort())
                                .arg(redirPort)
                                .arg(tproxyPort)),
                 QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));

        struct Case {
            const LocalOrigin *origin;
            QByteArray body;
            const char *type;
            const char *inbound;
        };
        for (const Case &c : {Case{&redirOrigin, "redirected", "REDIR", "DEFAULT-REDIR"},
                              Case{&tproxyOrigin, "transparent", "TPROXY", "DEFAULT-TPROXY"}}) {
            const QString url = QStringLiteral("http://10.78.0.2:%1/hello").arg(c.origin->port());
            const CurlResult result = runCurl({url}, 15000, TestNetns::path(r.client));
            QVERIFY2(result.exitCode == 0 && result.body == c.body, result.error.constData());
            const Json record = core.waitEvent([&](const Json &e) {
                return e.value("type", Json()) == Json("request") && e["data"]["metadata"]["type"] == Json(c.type);
            });
            QVERIFY2(record.is_object(), c.type);
            JCOMPARE(record["data"]["metadata"]["destinationIP"], Json("10.78.0.2"));
            JCOMPARE(record["data"]["metadata"]["destinationPort"], Json(toStd(QString::number(c.origin->port()))));
            JCOMPARE(record["data"]["metadata"]["sourceIP"], Json("10.79.0.2"));
            JCOMPARE(record["data"]["metadata"]["inboundName"], Json(c.inbound));
        }

        // UDP handed over by tproxy: the answer comes back as from the far end itself.
        QVERIFY(r.ns.enter(r.client));
        const QByteArray answer = udpExchange(kFar, echo.port(), "through tproxy", 5000);
        QVERIFY(r.ns.enter(r.machine));
        QCOMPARE(answer, QByteArray("through tproxy"));
        QCOMPARE(echo.received(), 1);
        Json list;
        QTRY_VERIFY_WITH_TIMEOUT((list = core.call(QStringLiteral("getConnections"))["result"]["connections"]).size() == 1, 5000);
        JCOMPARE(list[0]["metadata"]["network"], Json("udp"));
        JCOMPARE(list[0]["metadata"]["type"], Json("TPROXY"));
        // A connection made to the redir port directly has no original destination and is refused.
        const CurlResult direct = runCurl({QStringLiteral("http://127.0.0.1:%1/hello").arg(redirPort)});
        QVERIFY(direct.exitCode != 0);
    }

    // A client behind the machine sends from one socket to 2,000 destinations that tproxy hands
    // over: their flows hold only their share of the core's descriptors, that socket only its
    // part of it, so another socket of the same client still reaches the echo.
    void aTransparentUdpFloodHoldsItsShare() {
        Router r;
        if (const QString why = r.whyNoNftables(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(r.ns.enter(r.far));
        UdpEcho echo(QHostAddress::AnyIPv4);
        QVERIFY(r.ns.enter(r.machine));
        const quint16 tproxyPort = CoreHarness::freePort();
        const QString rules = QStringLiteral(
                                  "table ip ostrel_test {\n"
                                  "  chain mangle { type filter hook prerouting priority mangle; policy accept;\n"
                                  "    iifname \"%1\" meta l4proto udp udp dport { 20000-21999, %2 } tproxy to :%3 meta mark set 1\n  }\n"
                                  "}\n")
                                  .arg(r.clientEnd)
                                  .arg(echo.port())
                                  .arg(tproxyPort);
        QVERIFY(TestNetns::run(r.machine, {"nft", "-f", "-"}, rules.toUtf8()));
        QVERIFY(TestNetns::ip({"-n", r.machine, "rule", "add", "fwmark", "1", "lookup", "100"}));
        QVERIFY(TestNetns::ip({"-n", r.machine, "route", "add", "local", "0.0.0.0/0", "dev", "lo", "table", "100"}));
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\ntproxy-port: %2\nallow-lan: true\nrules:\n  - MATCH,DIRECT\n")
                                .arg(CoreHarness::freePort())
                                .arg(tproxyPort)),
                 QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        const qint64 pid = core.process().processId();
        const int limit = 1024;
        int before = 0;
        QCOMPARE(lowerDescriptorLimit(pid, limit, before), 0);

        QVERIFY(r.ns.enter(r.client));
        const int flooder = udpFlood(kFar, 2000);
        QVERIFY(flooder >= 0);
        const int most = mostDescriptors(pid, 1000);
        // Up to two descriptors a flow, 1/8 of the table in all.
        QVERIFY2(most <= before + limit / 8 + 32, qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(most).arg(before)));
        const QByteArray answer = udpExchange(kFar, echo.port(), "another socket", 3000);
        QVERIFY(r.ns.enter(r.machine));
        QCOMPARE(answer, QByteArray("another socket"));
        ::close(flooder);
    }

    // "interface-name" binds the core's outbound sockets to that interface: through the link to
    // the far end the origin is reached, bound to the client's link it is not (nothing routes
    // there), and changing it at run time takes effect for the next connection.
    void outboundSocketsUseTheNamedInterface() {
        Router r;
        if (!r.why.isEmpty())
            QSKIP(qPrintable(r.why));
        QVERIFY(r.ns.enter(r.far));
        LocalOrigin origin(QHostAddress::AnyIPv4);
        origin.setRoute(QStringLiteral("/hello"), {200, "bound", {}, 0});
        QVERIFY(r.ns.enter(r.machine));
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        const quint16 port = CoreHarness::freePort();
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\ninterface-name: %2\nrules:\n  - MATCH,DIRECT\n").arg(port).arg(r.farEnd)), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        const QStringList args = {QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(port),
                                  QStringLiteral("http://10.78.0.2:%1/hello").arg(origin.port())};
        CurlResult result = runCurl(args);
        QVERIFY2(result.exitCode == 0 && result.body == "bound", result.error.constData());
        QCOMPARE(jsonText(core.call(QStringLiteral("updateConfig"), {{"interface-name", toStd(r.clientEnd)}})["result"]), QString());
        result = runCurl(args);
        QVERIFY(result.body != "bound");
        QCOMPARE(origin.requests, 1);
    }

    // PROCESS-NAME and PROCESS-PATH rules see the local process behind a connection, and the
    // record names it; a connection from another process does not match.
    void processRulesMatchCurl() {
        if (::geteuid() != 0)
            QSKIP("reading other processes' sockets in /proc needs root");
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello curl", {}, 0});
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        const quint16 port = CoreHarness::freePort();
        const QString curlPath = QFile::symLinkTarget(QStringLiteral("/usr/bin/curl")).isEmpty()
                                     ? QStringLiteral("/usr/bin/curl")
                                     : QFile::symLinkTarget(QStringLiteral("/usr/bin/curl"));
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\nhosts:\n  by-path.test: 127.0.0.1\nrules:\n"
                                           "  - AND,((DOMAIN,by-path.test),(PROCESS-PATH,%2)),DIRECT\n"
                                           "  - DOMAIN,by-path.test,REJECT\n"
                                           "  - PROCESS-NAME,curl,DIRECT\n  - MATCH,REJECT\n")
                                .arg(port)
                                .arg(curlPath)),
                 QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(port);
        for (const QString &url : {origin.url(QStringLiteral("/hello")), QStringLiteral("http://by-path.test:%1/hello").arg(origin.port())}) {
            const CurlResult r = runCurl({QStringLiteral("-x"), proxy, url});
            QVERIFY2(r.exitCode == 0 && r.body == "hello curl", r.error.constData());
        }
        const Json record = core.waitEvent([](const Json &e) { return e.value("type", Json()) == Json("request"); });
        JCOMPARE(record["data"]["metadata"]["process"], Json("curl"));
        JCOMPARE(record["data"]["metadata"]["processPath"], Json(toStd(curlPath)));
        JCOMPARE(record["data"]["rule"], Json("PROCESS-NAME"));
        // This test process is not curl: its request through the same port is refused.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").arg(origin.url(QStringLiteral("/hello"))).toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(socket.bytesAvailable() > 0 || socket.state() != QAbstractSocket::ConnectedState, 5000);
        QVERIFY(!socket.readAll().contains("hello curl"));
        QCOMPARE(origin.requests, 2);
    }
};

} // namespace core_transparent_test

using core_transparent_test::OstrelCoreTransparentTest;

QTEST_GUILESS_MAIN(OstrelCoreTransparentTest)
#include "ostrel_core_transparent_test.moc"
