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

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <vector>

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

// The machine's core for the flood tests: a mixed port, a DNS server taking the machine's
// questions (fake-ip), and a device of the given stack that takes the machine's routes; its
// descriptor limit lowered to `limit` once it listens (0: it keeps its own).
struct FloodedCore {
    CoreHarness core;
    LocalDnsServer dnsUpstream;
    const quint16 mixedPort = CoreHarness::freePort();
    int limit = 1024;
    qint64 pid = 0;
    int before = 0;  // the descriptors it held before the limit was lowered

    // The device is named `prefix` and this process's id.
    void start(const QString &stack, const QString &prefix, int lowerTo = 1024) {
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\ntun:\n  enable: true\n  stack: %2\n  device: %3%4\n  auto-route: true\n"
                                           "  dns-hijack: ['any:53']\n"
                                           "dns:\n  enable: true\n  listen: 127.0.0.1:%5\n  enhanced-mode: fake-ip\n"
                                           "  fake-ip-range: 198.18.0.1/16\n  nameserver: [%6]\n"
                                           "rules:\n  - MATCH,DIRECT\n")
                                .arg(mixedPort)
                                .arg(stack, prefix)
                                .arg(::getpid() % 100000)
                                .arg(CoreHarness::freePort())
                                .arg(dnsUpstream.address())),
                 QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        pid = core.process().processId();
        if (lowerTo > 0) {
            limit = lowerTo;
            QCOMPARE(lowerDescriptorLimit(pid, limit, before), 0);
        } else {
            rlimit own{};
            QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &own), 0);
            limit = int(own.rlim_cur);
            before = settledDescriptors(pid, 2000);
        }
    }
};

// Non-blocking connects from this namespace to address:port, left waiting; from `from` when given.
std::vector<int> connectsTo(const QHostAddress &address, quint16 port, int count, const QHostAddress &from = {}) {
    std::vector<int> sockets;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address.toIPv4Address());
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (!from.isNull()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(from.toIPv4Address());
            if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
                ::close(fd);
                break;
            }
        }
        (void)::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        sockets.push_back(fd);
    }
    return sockets;
}

// Connects to address:port (from `from` when given) and asks for /hello, all within the time:
// the answer's first bytes, or what went wrong.
QByteArray fetchWithin(const QHostAddress &address, quint16 port, int ms, const QHostAddress &from = {}) {
    QDeadlineTimer deadline(ms);
    const std::vector<int> one = connectsTo(address, port, 1, from);
    if (one.empty())
        return "<no socket>";
    const int fd = one.front();
    QByteArray result;
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    const QByteArray request = "GET /hello HTTP/1.1\r\nHost: far\r\nConnection: close\r\n\r\n";
    if (::poll(&p, 1, int(deadline.remainingTime())) <= 0) {
        result = "<not connected in time>";
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        result = "<connect failed: " + QByteArray(strerror(error)) + ">";
    } else if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        result = "<send failed>";
    } else if (!waitReadable(fd, int(deadline.remainingTime()))) {
        result = "<no answer in time>";
    } else {
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        result = n > 0 ? QByteArray(buffer, int(n)) : QByteArray("<closed>");
    }
    ::close(fd);
    return result;
}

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
        QTest::addColumn<QString>("flood");
        QTest::addColumn<int>("limit");  // 0: the core's own
        QTest::addColumn<int>("count");
        QTest::newRow("user-space, one program") << QStringLiteral("gvisor") << QStringLiteral("connects") << 1024 << 600;
        QTest::newRow("system, one program") << QStringLiteral("system") << QStringLiteral("connects") << 1024 << 600;
        QTest::newRow("mixed, one program") << QStringLiteral("mixed") << QStringLiteral("connects") << 1024 << 600;
        QTest::newRow("user-space, one program at the core's limit") << QStringLiteral("gvisor") << QStringLiteral("connects") << 0 << 400;
        QTest::newRow("system, one program at the core's limit") << QStringLiteral("system") << QStringLiteral("connects") << 0 << 400;
        QTest::newRow("user-space, four other addresses") << QStringLiteral("gvisor") << QStringLiteral("spoofed") << 1024 << 600;
        QTest::newRow("user-space, each reset at once") << QStringLiteral("gvisor") << QStringLiteral("reset") << 1024 << 600;
    }

    // The user-space stack answers a SYN only once its destination is reached, the system
    // stack's listener dials once it has the connection: on every stack, a flood of SYNs to a
    // destination that never answers holds a bounded number of those dials. Whoever sends it (one
    // program of the machine, as a browser with stuck trackers or a peer-to-peer program does;
    // SYNs of four addresses that are not the machine's; SYNs each reset right after, whose
    // dials end with them), another program's connection through the device is answered within a
    // second, from the machine's own address as from another, and the mixed port keeps answering.
    void aSynFloodHoldsABoundedNumberOfHandshakes() {
        QFETCH(QString, stack);
        QFETCH(QString, flood);
        QFETCH(int, limit);
        QFETCH(int, count);
        TestNetns ns;
        QString machine, far;
        if (const QString why = joinedNamespaces(ns, QStringLiteral("syn"), machine, far); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(ns.enter(far));
        LocalOrigin origin(QHostAddress::AnyIPv4);
        origin.setRoute(QStringLiteral("/hello"), {200, "far away", {}, 0});
        QVERIFY(ns.enter(machine));
        FloodedCore flooded;
        flooded.start(stack, QStringLiteral("stun"), limit);
        if (QTest::currentTestFailed())
            return;

        // Connections to a neighbour that is not there: each dial waits for its address
        // resolution (seconds) while the application's SYN waits for an answer.
        const QHostAddress nowhere(QStringLiteral("10.77.0.99"));
        std::vector<int> sockets;
        if (flood == QLatin1String("connects")) {
            sockets = connectsTo(nowhere, 80, count);
            QCOMPARE(int(sockets.size()), count);
        } else {
            for (int i = 0; i < count; ++i) {
                const QHostAddress from(QStringLiteral("10.99.0.%1").arg(1 + i % 4));
                const quint32 seq = quint32(i) * 100000u;
                QVERIFY(sendRawTcp(from, quint16(10000 + i), nowhere, 80, kRawSyn, seq));
                if (flood == QLatin1String("reset"))
                    QVERIFY(sendRawTcp(from, quint16(10000 + i), nowhere, 80, kRawRst, seq + 1));
                if (i % 50 == 49)
                    QTest::qWait(5);  // the device's queue takes a few hundred at a time
            }
        }
        const int most = mostDescriptors(flooded.pid, 1500);
        // Three descriptors a handshake under way at most (the pair to the relay, the dial), 1/16 of the table.
        QVERIFY2(most <= flooded.before + 3 * flooded.limit / 16 + 32, qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(most).arg(flooded.before)));
        // Another program, from the address the flood of the machine comes from, and from
        // another address of the machine, through the device, while the flood goes on.
        for (const QHostAddress &from : {QHostAddress(), QHostAddress(QStringLiteral("10.77.0.1"))}) {
            const QByteArray answer = fetchWithin(QHostAddress(QStringLiteral("10.77.0.2")), origin.port(), 1000, from);
            QVERIFY2(answer.startsWith("HTTP/1.1 200"), qPrintable(from.toString() + QStringLiteral(": ") + QString::fromLatin1(answer)));
        }
        const CurlResult r = runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(flooded.mixedPort),
                     QStringLiteral("http://10.77.0.2:%1/hello").arg(origin.port())},
                    5000, machine);
        QVERIFY2(r.exitCode == 0 && r.body == "far away", r.error.constData());
        QVERIFY2(r.elapsedMs < 2000, qPrintable(QString::number(r.elapsedMs)));
        for (const int fd : sockets)
            ::close(fd);
    }

    void aUdpFloodHoldsItsShare_data() {
        QTest::addColumn<QString>("stack");
        QTest::addColumn<int>("sockets");
        QTest::addColumn<bool>("ownAddresses");  // each socket from an address of its own
        QTest::newRow("mixed, one socket") << QStringLiteral("mixed") << 1 << false;
        QTest::newRow("system, one socket") << QStringLiteral("system") << 1 << false;
        QTest::newRow("mixed, four sockets") << QStringLiteral("mixed") << 4 << false;
        QTest::newRow("system, four sockets") << QStringLiteral("system") << 4 << false;
        QTest::newRow("mixed, four addresses") << QStringLiteral("mixed") << 4 << true;
        QTest::newRow("system, four addresses") << QStringLiteral("system") << 4 << true;
    }

    // Sockets of the machine send through the device to 2,000 destinations in all, from one
    // address or from four: the flows hold only their share of the descriptors, and whatever
    // sends the flood, another program's datagrams still reach the echo, its DNS questions to the
    // hijacked resolver are all answered, and the mixed port keeps answering.
    void aUdpFloodHoldsItsShare() {
        QFETCH(QString, stack);
        QFETCH(int, sockets);
        QFETCH(bool, ownAddresses);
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
        flooded.start(stack, QStringLiteral("utun"), 1024);
        if (QTest::currentTestFailed())
            return;

        std::vector<int> flooders;
        for (int i = 0; i < sockets; ++i) {
            QHostAddress from;
            if (ownAddresses) {
                from = QHostAddress(QStringLiteral("10.77.1.%1").arg(i + 1));
                QVERIFY(TestNetns::ip({QStringLiteral("addr"), QStringLiteral("add"), from.toString() + QStringLiteral("/32"),
                                       QStringLiteral("dev"), QStringLiteral("lo")}));
            }
            flooders.push_back(udpFlood(QHostAddress(QStringLiteral("10.77.0.2")), 2000 / sockets, from));
            QVERIFY(flooders.back() >= 0);
        }
        const int most = mostDescriptors(flooded.pid, 1000);
        // One descriptor a flow, 1/8 of the table.
        QVERIFY2(most <= flooded.before + flooded.limit / 8 + 32,
                 qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(most).arg(flooded.before)));
        QCOMPARE(udpExchange(QHostAddress(QStringLiteral("10.77.0.2")), echo.port(), "another socket", 2000), QByteArray("another socket"));
        for (int i = 0; i < 3; ++i) {
            const TestDns::Reply reply =
                TestDns::read(udpExchange(kResolver, 53, TestDns::query(QStringLiteral("q%1.far.test").arg(i), TestDns::A), 2000));
            QVERIFY2(reply.ok && reply.addresses.size() == 1, qPrintable(QStringLiteral("question %1").arg(i)));
        }
        const CurlResult r = runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(flooded.mixedPort),
                                      QStringLiteral("http://10.77.0.2:%1/hello").arg(origin.port())},
                                     5000, machine);
        QVERIFY2(r.exitCode == 0 && r.body == "far away", r.error.constData());
        for (const int fd : flooders)
            ::close(fd);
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
