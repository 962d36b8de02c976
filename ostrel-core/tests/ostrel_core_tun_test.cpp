// The real OstrelCore's TUN device, end to end, inside network namespaces this test makes and
// removes: the core, curl, a local DNS upstream and a local SOCKS5 upstream in one ("the machine"),
// an origin and a UDP echo server in a second one joined to it by a veth pair. With auto-route the
// machine's traffic goes into the device; DNS to any address is taken to the core's DNS server,
// which answers with fake addresses. Every packet stays inside the two namespaces.
#include "core_harness.h"
#include "curl_runner.h"
#include "local_dns.h"
#include "local_origin.h"
#include "local_upstream.h"
#include "test_netns.h"
#include "udp_tools.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Where the machine's resolver points: an address of nowhere, so only the hijack answers it.
const QHostAddress kResolver(QStringLiteral("10.53.0.53"));

bool inRange(const QHostAddress &address, const char *range) { return address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(range))); }

// The machine and the far side joined by a veth pair (10.77.0.1 and 10.77.0.2), or why not.
QString joinedNamespaces(TestNetns &ns, const QString &tag, QString &machine, QString &far) {
    if (const QString why = TestNetns::missing(); !why.isEmpty())
        return why;
    if (!QFile::exists(QStringLiteral("/dev/net/tun")))
        return QStringLiteral("this machine has no /dev/net/tun");
    machine = ns.add(tag);
    far = ns.add(tag + QStringLiteral("far"));
    if (machine.isEmpty() || far.isEmpty() || !ns.link(machine, QStringLiteral("10.77.0.1/24"), far, QStringLiteral("10.77.0.2/24")))
        return QStringLiteral("network namespaces cannot be made here");
    return {};
}

// The machine's core for the flood tests: a mixed port and a device of the given stack that takes
// the machine's routes, its descriptor limit lowered once it listens.
struct FloodedCore {
    CoreHarness core;
    const quint16 mixedPort = CoreHarness::freePort();
    const int limit = 1024;
    qint64 pid = 0;
    int before = 0;  // the descriptors it held before the limit was lowered

    // The device is named `prefix` and this process's id.
    void start(const QString &stack, const QString &prefix) {
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\ntun:\n  enable: true\n  stack: %2\n  device: %3%4\n  auto-route: true\n"
                                           "rules:\n  - MATCH,DIRECT\n")
                                .arg(mixedPort)
                                .arg(stack, prefix)
                                .arg(::getpid() % 100000)),
                 QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        pid = core.process().processId();
        QCOMPARE(lowerDescriptorLimit(pid, limit, before), 0);
    }
};

} // namespace

class OstrelCoreTunTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tcpUdpAndDnsGoThroughTheDevice_data() {
        QTest::addColumn<QString>("stack");
        QTest::newRow("user-space") << QStringLiteral("gvisor");
        QTest::newRow("system") << QStringLiteral("system");
        QTest::newRow("mixed") << QStringLiteral("mixed");
    }

    // By address and by name (fake-ip), TCP (curl) and UDP (echo), directly and, for one name by
    // a rule, through the local SOCKS5 upstream; stopping the core's listeners takes the device,
    // its routes and its rule away.
    void tcpUdpAndDnsGoThroughTheDevice() {
        QFETCH(QString, stack);
        if (const QString why = TestNetns::missing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (!QFile::exists(QStringLiteral("/dev/net/tun")))
            QSKIP("this machine has no /dev/net/tun");
        TestNetns ns;
        const QString machine = ns.add(QStringLiteral("tun"));
        const QString far = ns.add(QStringLiteral("far"));
        if (machine.isEmpty() || far.isEmpty() || !ns.link(machine, QStringLiteral("10.77.0.1/24"), far, QStringLiteral("10.77.0.2/24")))
            QSKIP("network namespaces cannot be made here");
        QVERIFY(ns.setResolvConf(machine, "nameserver " + kResolver.toString().toLatin1() + "\n"));

        QVERIFY(ns.enter(far));
        LocalOrigin origin(QHostAddress::AnyIPv4);
        origin.setRoute(QStringLiteral("/hello"), {200, "far away", {}, 0});
        UdpEcho echo(QHostAddress::AnyIPv4);
        QVERIFY(ns.enter(machine));
        LocalOrigin near;
        near.setRoute(QStringLiteral("/hello"), {200, "near", {}, 0});
        LocalUpstream upstream(LocalUpstream::Socks5);
        LocalDnsServer dnsUpstream;
        LocalDnsServer::Answer farAnswer;
        farAnswer.addresses = {QHostAddress(QStringLiteral("10.77.0.2"))};
        dnsUpstream.setAnswer(QStringLiteral("far.test"), farAnswer);

        CoreHarness core;
        QVERIFY(core.start() && core.init());
        const quint16 dnsPort = CoreHarness::freePort();
        const QString device = QStringLiteral("otun%1").arg(::getpid() % 100000);
        const QString yaml = QStringLiteral(
                                 "mixed-port: %1\nlog-level: debug\n"
                                 "dns:\n  enable: true\n  listen: 127.0.0.1:%2\n  enhanced-mode: fake-ip\n"
                                 "  fake-ip-range: 198.18.0.1/16\n  nameserver: [%3]\n"
                                 "tun:\n  enable: true\n  stack: %4\n  device: %5\n  auto-route: true\n  dns-hijack: ['any:53']\n"
                                 "proxies:\n  - {name: Up, type: socks5, server: 127.0.0.1, port: %6}\n"
                                 "rules:\n  - DOMAIN,up.test,Up\n  - MATCH,DIRECT\n")
                                 .arg(CoreHarness::freePort())
                                 .arg(dnsPort)
                                 .arg(dnsUpstream.address(), stack, device)
                                 .arg(upstream.port());
        QCOMPARE(core.setup(yaml), QString());
        core.call(QStringLiteral("startLog"));
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        QByteArray rules;
        QVERIFY(TestNetns::ip({"rule", "list"}, &rules));
        QVERIFY2(rules.contains("lookup 20339"), rules.constData());

        // TCP by address.
        const QString farUrl = QStringLiteral("http://10.77.0.2:%1/hello").arg(origin.port());
        CurlResult r = runCurl({farUrl}, 15000, machine);
        QVERIFY2(r.exitCode == 0 && r.body == "far away", r.error.constData());
        // TCP by name: the machine's resolver is answered from the fake range, and the fake
        // address leads the connection back to its name.
        r = runCurl({QStringLiteral("http://far.test:%1/hello").arg(origin.port())}, 15000, machine);
        QVERIFY2(r.exitCode == 0 && r.body == "far away", r.error.constData());
        const Json byName = core.waitEvent([](const Json &e) {
            return e.value("type", Json()) == Json("request") && e["data"]["metadata"]["host"] == Json("far.test");
        });
        QVERIFY(byName.is_object());
        JCOMPARE(byName["data"]["metadata"]["type"], Json("TUN"));
        JCOMPARE(byName["data"]["chains"], Json{"DIRECT"});
        QVERIFY(inRange(QHostAddress(QString::fromStdString(byName["data"]["metadata"]["destinationIP"].get<std::string>())), "198.18.0.0/16") ||
                byName["data"]["metadata"]["destinationIP"] == Json(""));
        // A name the rules send through the upstream.
        r = runCurl({QStringLiteral("http://up.test:%1/hello").arg(near.port())}, 15000, machine);
        QVERIFY2(r.exitCode == 0 && r.body == "near", r.error.constData());
        QVERIFY2(upstream.targets.contains(QStringLiteral("up.test:%1").arg(near.port())), qPrintable(upstream.targets.join(',')));
        QCOMPARE(origin.requests, 2);

        // UDP by address, then by a name asked of the hijacked resolver.
        QCOMPARE(udpExchange(QHostAddress(QStringLiteral("10.77.0.2")), echo.port(), "by address"), QByteArray("by address"));
        const TestDns::Reply reply = TestDns::read(udpExchange(kResolver, 53, TestDns::query(QStringLiteral("far.test"), TestDns::A)));
        QVERIFY(reply.ok && reply.addresses.size() == 1 && inRange(reply.addresses[0], "198.18.0.0/16"));
        QCOMPARE(udpExchange(reply.addresses[0], echo.port(), "by name"), QByteArray("by name"));
        QCOMPARE(echo.received(), 2);

        // Stopping takes the rule, the routes and the device away.
        JCOMPARE(core.call(QStringLiteral("stopListener"))["result"], Json(true));
        QVERIFY(TestNetns::ip({"rule", "list"}, &rules));
        QVERIFY2(!rules.contains("lookup 20339"), rules.constData());
        QByteArray routes;
        TestNetns::ip({"route", "show", "table", "20339"}, &routes);
        QVERIFY2(routes.trimmed().isEmpty(), routes.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!TestNetns::ip({"link", "show", device}), 5000);
    }

    void aSynFloodHoldsABoundedNumberOfHandshakes_data() {
        QTest::addColumn<QString>("stack");
        QTest::newRow("user-space") << QStringLiteral("gvisor");
        QTest::newRow("system") << QStringLiteral("system");
        QTest::newRow("mixed") << QStringLiteral("mixed");
    }

    // The user-space stack answers a SYN only once its destination is reached, the system
    // stack's listener dials once it has the connection: on every stack, a flood of SYNs to a
    // destination that never answers holds a bounded number of those dials (the rest are
    // dropped, and sent again by their senders), and one source holds only its part of them: a
    // connection from another address of the machine goes through at once, and the mixed port
    // keeps answering.
    void aSynFloodHoldsABoundedNumberOfHandshakes() {
        QFETCH(QString, stack);
        TestNetns ns;
        QString machine, far;
        if (const QString why = joinedNamespaces(ns, QStringLiteral("syn"), machine, far); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(ns.enter(far));
        LocalOrigin origin(QHostAddress::AnyIPv4);
        origin.setRoute(QStringLiteral("/hello"), {200, "far away", {}, 0});
        QVERIFY(ns.enter(machine));
        FloodedCore flooded;
        flooded.start(stack, QStringLiteral("stun"));
        if (QTest::currentTestFailed())
            return;

        // 600 connections to a neighbour that is not there: each dial waits for its address
        // resolution (seconds) while the application's SYN waits for an answer.
        std::vector<int> sockets;
        sockaddr_in nowhere{};
        nowhere.sin_family = AF_INET;
        nowhere.sin_port = htons(80);
        nowhere.sin_addr.s_addr = inet_addr("10.77.0.99");
        for (int i = 0; i < 600; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            QVERIFY(fd >= 0);
            (void)::connect(fd, reinterpret_cast<const sockaddr *>(&nowhere), sizeof nowhere);
            sockets.push_back(fd);
        }
        const int most = mostDescriptors(flooded.pid, 1500);
        // Three descriptors a handshake under way at most (the pair to the relay, the dial), 1/16 of the table.
        QVERIFY2(most <= flooded.before + 3 * flooded.limit / 16 + 32, qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(most).arg(flooded.before)));
        // From another address of the machine, through the device, while the flood goes on.
        CurlResult r = runCurl({QStringLiteral("--interface"), QStringLiteral("10.77.0.1"),
                                QStringLiteral("http://10.77.0.2:%1/hello").arg(origin.port())},
                               5000, machine);
        QVERIFY2(r.exitCode == 0 && r.body == "far away", r.error.constData());
        QVERIFY2(r.elapsedMs < 900, qPrintable(QString::number(r.elapsedMs)));
        r = runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(flooded.mixedPort),
                     QStringLiteral("http://10.77.0.2:%1/hello").arg(origin.port())},
                    5000, machine);
        QVERIFY2(r.exitCode == 0 && r.body == "far away", r.error.constData());
        QVERIFY2(r.elapsedMs < 2000, qPrintable(QString::number(r.elapsedMs)));
        for (const int fd : sockets)
            ::close(fd);
    }

    void aUdpFloodHoldsItsShare_data() {
        QTest::addColumn<QString>("stack");
        QTest::newRow("mixed") << QStringLiteral("mixed");
        QTest::newRow("system") << QStringLiteral("system");
    }

    // One socket of the machine sends through the device to 2,000 destinations: the flows hold
    // only their share of the descriptors, that socket only its part of it, so another socket's
    // datagrams still reach the echo, and the mixed port keeps answering.
    void aUdpFloodHoldsItsShare() {
        QFETCH(QString, stack);
        TestNetns ns;
        QString machine, far;
        if (const QString why = joinedNamespaces(ns, QStringLiteral("udpf"), machine, far); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(ns.enter(far));
        LocalOrigin origin(QHostAddress::AnyIPv4);
        origin.setRoute(QStringLiteral("/hello"), {200, "far away", {}, 0});
        UdpEcho echo(QHostAddress::AnyIPv4);
        QVERIFY(ns.enter(machine));
        FloodedCore flooded;
        flooded.start(stack, QStringLiteral("utun"));
        if (QTest::currentTestFailed())
            return;

        const int flooder = udpFlood(QHostAddress(QStringLiteral("10.77.0.2")), 2000);
        QVERIFY(flooder >= 0);
        const int most = mostDescriptors(flooded.pid, 1000);
        // One descriptor a flow, 1/8 of the table.
        QVERIFY2(most <= flooded.before + flooded.limit / 8 + 32,
                 qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(most).arg(flooded.before)));
        QCOMPARE(udpExchange(QHostAddress(QStringLiteral("10.77.0.2")), echo.port(), "another socket", 2000), QByteArray("another socket"));
        const CurlResult r = runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(flooded.mixedPort),
                                      QStringLiteral("http://10.77.0.2:%1/hello").arg(origin.port())},
                                     5000, machine);
        QVERIFY2(r.exitCode == 0 && r.body == "far away", r.error.constData());
        ::close(flooder);
    }

    // With auto-route on, the core's own delay tests and downloads go beside the device like its
    // other outbound sockets: the proxy and the provider's server here are reached only that way
    // (through the device, the rules refuse their address, and their name, which the device's
    // DNS answers with a fake address).
    void delayTestsAndDownloadsGoBesideTheDevice() {
        TestNetns ns;
        QString machine, far;
        if (const QString why = joinedNamespaces(ns, QStringLiteral("side"), machine, far); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(ns.enter(far));
        LocalOrigin origin(QHostAddress::AnyIPv4);
        origin.setRoute(QStringLiteral("/sub.yaml"), {200, "proxies:\n  - {name: FromSub, type: socks5, server: 10.77.0.2, port: 9}\n", {}, 0});
        LocalUpstream proxy(LocalUpstream::Http, {}, {}, 0, QHostAddress::AnyIPv4);
        QVERIFY(ns.enter(machine));
        // The proxy dials from this thread, which lives on the machine's side from here on.
        LocalOrigin near;
        near.setRoute(QStringLiteral("/hello"), {200, "near", {}, 0});
        LocalDnsServer dnsUpstream;
        LocalDnsServer::Answer farAnswer;
        farAnswer.addresses = {QHostAddress(QStringLiteral("10.77.0.2"))};
        dnsUpstream.setAnswer(QStringLiteral("far.test"), farAnswer);
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        const QString yaml = QStringLiteral("mixed-port: %1\ntun:\n  enable: true\n  stack: gvisor\n  device: btun%2\n  auto-route: true\n"
                                            "  dns-hijack: ['any:53']\n"
                                            "dns:\n  enable: true\n  listen: 127.0.0.1:%5\n  enhanced-mode: fake-ip\n"
                                            "  fake-ip-range: 198.18.0.1/16\n  nameserver: [%6]\n"
                                            "proxies:\n  - {name: Far, type: http, server: 10.77.0.2, port: %3}\n"
                                            "proxy-providers:\n  subs: {type: http, url: \"http://10.77.0.2:%4/sub.yaml\", path: ./subs.yaml}\n"
                                            "  named: {type: http, url: \"http://far.test:%4/sub.yaml\", path: ./named.yaml}\n"
                                            "rules:\n  - DOMAIN,far.test,REJECT\n  - IP-CIDR,10.77.0.0/24,REJECT,no-resolve\n  - MATCH,DIRECT\n")
                                 .arg(CoreHarness::freePort())
                                 .arg(::getpid() % 100000)
                                 .arg(proxy.port())
                                 .arg(origin.port())
                                 .arg(CoreHarness::freePort())
                                 .arg(dnsUpstream.address());
        QCOMPARE(core.setup(yaml), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        const int requestsBefore = origin.requests;
        // What is not marked goes into the device, where the rules refuse the far side.
        const CurlResult through = runCurl({QStringLiteral("http://10.77.0.2:%1/sub.yaml").arg(origin.port())}, 5000, machine);
        QVERIFY2(through.exitCode != 0, through.body.constData());

        const Json delay = core.call(QStringLiteral("asyncTestDelay"),
                                     {{"proxy-name", "Far"}, {"timeout", 3000}, {"test-url", toStd(near.url(QStringLiteral("/hello")))}},
                                     8000)["result"];
        QVERIFY2(delay["value"].is_number_integer() && delay["value"].get<int>() > 0, delay.dump().c_str());
        QCOMPARE(proxy.tunnels, 1);
        QCOMPARE(near.requests, 1);
        JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), "subs", 8000)["result"], Json(""));
        JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), "named", 8000)["result"], Json(""));
        QCOMPARE(origin.requests, requestsBefore + 2);
    }

    // A core that is killed leaves at most its rule (the kernel drops the device and its routes
    // with the last queue); the next start removes that rule before it adds its own. One that
    // loses its client leaves nothing.
    void aKilledCoreLeavesNoRoutes() {
        if (const QString why = TestNetns::missing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (!QFile::exists(QStringLiteral("/dev/net/tun")))
            QSKIP("this machine has no /dev/net/tun");
        TestNetns ns;
        const QString machine = ns.add(QStringLiteral("kill"));
        if (machine.isEmpty() || !ns.enter(machine))
            QSKIP("network namespaces cannot be made here");
        const QString device = QStringLiteral("ktun%1").arg(::getpid() % 100000);
        const QString yaml = QStringLiteral("mixed-port: %1\ntun:\n  enable: true\n  device: %2\n  auto-route: true\n"
                                            "  inet4-address: 172.19.0.1/30\nrules:\n  - MATCH,DIRECT\n")
                                 .arg(CoreHarness::freePort())
                                 .arg(device);
        for (int round = 0; round < 2; ++round) {
            CoreHarness core;
            QVERIFY(core.start() && core.init());
            QCOMPARE(core.setup(yaml), QString());
            JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
            QVERIFY(TestNetns::ip({"link", "show", device}));
            core.process().kill();
            QVERIFY(core.waitForExit(5000));
            QTRY_VERIFY_WITH_TIMEOUT(!TestNetns::ip({"link", "show", device}), 5000);
            QByteArray routes;
            TestNetns::ip({"route", "show", "table", "20339"}, &routes);
            QVERIFY2(routes.trimmed().isEmpty(), routes.constData());
            QByteArray rules;
            TestNetns::ip({"rule", "list"}, &rules);
            QCOMPARE(rules.count("lookup 20339"), qsizetype(1));  // one left over, never two
        }
        // When the client goes (its link closes, as when it crashes) the core removes everything
        // on its way out.
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(yaml), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        core.closeLink();
        QVERIFY(core.waitForExit(10000));
        QByteArray rules;
        TestNetns::ip({"rule", "list"}, &rules);
        QVERIFY2(!rules.contains("lookup 20339"), rules.constData());
        QVERIFY(!TestNetns::ip({"link", "show", device}));
    }

    // Without the capability the core says which one it lacks; the other listeners still serve.
    void withoutTheCapabilityTheErrorNamesIt() {
        if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/dev/net/tun")))
            QSKIP("needs root and /dev/net/tun to run the core as another user");
        CoreHarness core;
        core.setRunAs(QStringLiteral("nobody"));
        QVERIFY(core.start() && core.init());
        const quint16 port = CoreHarness::freePort();
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\ntun:\n  enable: true\n  device: ntun%2\nrules:\n  - MATCH,DIRECT\n")
                                .arg(port)
                                .arg(::getpid() % 100000)),
                 QString());
        core.call(QStringLiteral("startLog"));
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(false));
        const Json log = core.waitEvent([](const Json &e) {
            return e.value("type", Json()) == Json("log") && e["data"].dump().find("lacks the CAP_NET_ADMIN capability") != std::string::npos;
        });
        QVERIFY(log.is_object());
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "still here", {}, 0});
        const CurlResult r = runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(port), origin.url(QStringLiteral("/hello"))});
        QVERIFY2(r.exitCode == 0 && r.body == "still here", r.error.constData());
    }
};

QTEST_GUILESS_MAIN(OstrelCoreTunTest)
#include "ostrel_core_tun_test.moc"
