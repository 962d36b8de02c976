// The real OstrelCore's DNS server against upstream servers the test runs on 127.0.0.1: hosts,
// fake addresses, forwarding and the cache, the nameserver policy and the fallback, DNS over TLS
// and HTTPS, and hostile packets.
#include "core_harness.h"
#include "curl_runner.h"
#include "geo_fixtures.h"
#include "local_dns.h"
#include "local_origin.h"
#include "local_upstream.h"
#include "udp_tools.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QtEndian>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A namespace of its own: the grouped build compiles this file together with others.
namespace core_dns_test {

using namespace TestDns;

namespace {

// Text that does not parse gives a null address rather than an error, so a typo in an expected
// value shows up as a failed comparison.
QHostAddress ip(const char *text) { return QHostAddress(QString::fromLatin1(text)); }

// All the addresses share one TTL, and IPv4 and IPv6 texts go into the same list. The default of
// 300 seconds outlasts a test, so a repeated question can be served from the cache unless the
// caller passes 0.
LocalDnsServer::Answer with(std::initializer_list<const char *> addresses, quint32 ttl = 300) {
    LocalDnsServer::Answer a;
    for (const char *text : addresses)
        a.addresses << ip(text);
    a.ttl = ttl;
    return a;
}

// One core process and the two ports it is told to bind. The steps run in the order launch, apply,
// listen, and start() does all three. Tests that must put files in the core's home first, or that
// expect a setup error, call the steps themselves. The ports stay the same for the whole life of
// the object, so a configuration applied again moves nothing.
struct DnsStack {
    CoreHarness core;
    quint16 dnsPort = CoreHarness::freePort();
    quint16 mixedPort = CoreHarness::freePort();

    // The steps short-circuit, so a failed start or init stops the chain. The environment has to
    // be given here because it belongs to the process being started.
    bool launch(const QProcessEnvironment &env = {}) {
        return core.start(env) && core.init() && core.call(QStringLiteral("startLog")).is_object();
    }

    // The "dns" section is given without its header, indented by two spaces.
    QString apply(const QString &dns, const QString &extra = {}) {
        // extra lands before "dns:" and must be whole top-level YAML ending in a newline. dns
        // comes last, so a caller may append further top-level sections to it, such as "rules:".
        // Each arg() replaces the lowest marker left in the text, so extra must arrive with its
        // own markers already filled, or the DNS port would go into them.
        const QString yaml = QStringLiteral("mixed-port: %1\nallow-lan: false\nlog-level: debug\n%2dns:\n  enable: true\n"
                                            "  listen: 127.0.0.1:%3\n%4")
                                 .arg(mixedPort)
                                 .arg(extra)
                                 .arg(dnsPort)
                                 .arg(dns);
        // The result is the core's error text, and an empty string means the configuration was
        // accepted.
        return core.setup(yaml);
    }

    // The core's log lines, for failure messages.
    QString log() const {
        QStringList lines;
        // Other kinds of event share this list. One without a type compares as null and is passed
        // over.
        for (const Json &e : core.events()) {
            if (e.value("type", Json()) == Json("log"))
                lines << jsonText(e["data"].value("Payload", Json()));
        }
        return lines.join(QLatin1Char('\n'));
    }

    // A reply without a result compares as null and counts as failure. Tests also call this after
    // stopListener to open the ports again.
    bool listen() { return core.call(QStringLiteral("startListener")).value("result", Json()) == Json(true); }

    // A refused configuration is reported as a warning, because the bool alone would not tell
    // which step failed. A test about the error text itself calls launch() and apply() instead.
    bool start(const QString &dns, const QString &extra = {}, const QProcessEnvironment &env = {}) {
        if (!launch(env))
            return false;
        const QString error = apply(dns, extra);
        if (!error.isEmpty()) {
            qWarning("setup: %s", qPrintable(error));
            return false;
        }
        return listen();
    }

    // The member hides the free function of the same name, so the call inside has to be qualified.
    Reply ask(const QString &name, quint16 type = A, bool tcp = false) { return TestDns::ask(dnsPort, name, type, tcp); }
    // Whether anything answers at all (a closed port stays silent).
    bool answers() { return TestDns::ask(dnsPort, QStringLiteral("ok.test"), A, false, 400).ok; }
};

// "udp 127.0.0.1" for every socket bound to the port, from the kernel's tables.
QStringList boundAddresses(quint16 port) {
    QStringList out;
    // The kernel's tables write a port as four upper-case hex digits after a colon: port 443 is
    // 0x1BB and becomes ":01BB". The padding matters, since without it a short port could match
    // the tail of a longer one.
    const QByteArray suffix = QByteArray(":") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *table : {"tcp", "udp", "tcp6", "udp6"}) {
        QFile file(QStringLiteral("/proc/net/") + QLatin1String(table));
        // A table may be absent, for instance where the kernel has no IPv6, and then it adds
        // nothing.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The first row holds the column headings.
        for (const QByteArray &line : file.readAll().split('\n').mid(1)) {
            // The columns are padded with runs of spaces. Once these are collapsed, field 0 is the
            // row number and field 1 the local address and port.
            const QList<QByteArray> fields = line.simplified().split(' ');
            // The size check also drops the empty piece after the last newline. The connection
            // state is not looked at, so an open TCP connection on the port would be listed as
            // well as a listener.
            if (fields.size() < 3 || !fields[1].endsWith(suffix))
                continue;
            const QByteArray hex = fields[1].left(fields[1].indexOf(':'));
            QString address = QString::fromLatin1(hex);
            if (hex.size() == 8)
                address = QHostAddress(qFromBigEndian<quint32>(quint32(hex.toUInt(nullptr, 16)))).toString();
            // Cutting the name to three letters turns "tcp6" into "tcp", so an IPv6 socket is told
            // apart by its address alone.
            out << QStringLiteral("%1 %2").arg(QString::fromLatin1(table).left(3), address);
        }
    }
    // Sorting makes the list independent of the order of tables and rows, so a test can compare it
    // whole.
    out.sort();
    return out;
}

// A null address lies in no subnet, so callers may pass addresses.value(0) from an empty answer
// and get false instead of a crash.
bool inRange(const QHostAddress &address, const char *range) {
    return address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(range)));
}

// The answer to a question read off the wire: the question, and one A record of address.
QByteArray answerWith(const QByteArray &question, const char *address) {
    // Starting from a copy keeps the question's id, by which the asker matches the answer.
    QByteArray a = question;
    a[2] = char(quint8(a[2]) | 0x80);  // a response
    a[3] = char(0x80);                 // recursion available, NOERROR
    a[6] = 0;
    a[7] = 1;                                          // one answer
    a[8] = a[9] = a[10] = a[11] = 0;                   // nothing else
    // The header takes 12 bytes, so the name begins at offset 12.
    int end = 12;
    // Each step skips a length byte and its label. For n0.icmp.test the offset goes 12, 15, 20, 25
    // and stops on the zero byte at 25. The name must be uncompressed, as a pointer byte would be
    // taken for a length.
    while (end < a.size() && a[end] != 0)
        end += 1 + quint8(a[end]);
    // Everything after the question is cut, which agrees with the counts zeroed above. In the
    // n0.icmp.test example the message is now 30 bytes long.
    a.truncate(end + 5);  // the name's end, its type and class
    // The record's name is a pointer back to offset 12, followed by type A, class IN, a TTL of 60
    // seconds and a data length of 4. The explicit size is needed because the literal contains
    // zero bytes.
    a += QByteArray("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
    // toIPv4Address() gives host order, while the wire wants network order.
    const quint32 v4 = htonl(QHostAddress(QString::fromLatin1(address)).toIPv4Address());
    a += QByteArray(reinterpret_cast<const char *>(&v4), 4);
    return a;
}

// The ones' complement sum of big-endian 16-bit words, returned in host order, so callers apply
// htons. The checksum field inside the data must still be zero. For the bytes FF FF 00 02 the sum
// is 0x10001, folds to 0x0002 and is returned as 0xFFFD.
quint16 internetChecksum(const QByteArray &data) {
    quint32 sum = 0;
    for (int i = 0; i + 1 < data.size(); i += 2)
        sum += quint32(quint8(data[i])) << 8 | quint8(data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (data.size() % 2)
        sum += quint32(quint8(data[data.size() - 1])) << 8;
    // Folding the carry back in can itself produce a carry, hence a loop and not a single step.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// Sends, as anyone on the path could, an ICMP "port unreachable" about a datagram from
// 127.0.0.1:from to 127.0.0.1:to (needs root).
bool forgeUnreachable(quint16 from, quint16 to) {
    // On a raw ICMP socket the kernel writes the outer IP header itself, so only the ICMP message
    // is built below.
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    // An ICMP error quotes the datagram it complains about: here a 20-byte IP header and the 8
    // bytes of UDP header, which hold the ports that lead the kernel to the socket concerned.
    QByteArray inner(28, '\0');
    inner[0] = 0x45;
    // The total length, 58, fits in the low byte of its field, so the high byte at index 2 stays
    // zero.
    inner[3] = 28 + 30;  // as if 30 bytes of payload followed
    inner[8] = 64;
    inner[9] = IPPROTO_UDP;
    const quint32 loopback = htonl(INADDR_LOOPBACK);
    std::memcpy(inner.data() + 12, &loopback, 4);
    std::memcpy(inner.data() + 16, &loopback, 4);
    // The header sum comes after the addresses and the other header fields are in place, while its
    // own two bytes are still zero. Changing a field below this point would make it wrong.
    const quint16 ipSum = htons(internetChecksum(inner.left(20)));
    std::memcpy(inner.data() + 10, &ipSum, 2);
    // The quoted datagram runs from the core to the upstream, as the core sent it, so the report
    // is delivered to the core's socket. The UDP checksum is left zero, which over IPv4 means that
    // none was computed.
    const quint16 source = htons(from), destination = htons(to), length = htons(8 + 30);
    std::memcpy(inner.data() + 20, &source, 2);
    std::memcpy(inner.data() + 22, &destination, 2);
    std::memcpy(inner.data() + 24, &length, 2);
    QByteArray icmp(8, '\0');
    icmp[0] = 3;  // destination unreachable
    icmp[1] = 3;  // port unreachable
    icmp += inner;
    // This sum covers the quoted datagram too, so it can only be taken after inner is appended.
    const quint16 sum = htons(internetChecksum(icmp));
    std::memcpy(icmp.data() + 2, &sum, 2);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = loopback;
    // A send of fewer bytes than the whole message counts as a failure.
    const bool sent = ::sendto(fd, icmp.constData(), size_t(icmp.size()), 0, reinterpret_cast<const sockaddr *>(&target), sizeof target) == icmp.size();
    ::close(fd);
    return sent;
}

} // namespace

// Each test builds its own upstream servers and its own core, so no cache, fake address or count
// carries over from one to another. The upstreams record what they were asked, and many checks
// rest on those counts: the right address alone does not show which server saw the question.
class OstrelCoreDnsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostsAndFakeAddresses() {
        LocalDnsServer upstream;
        upstream.setAnswer(QStringLiteral("real.test"), with({"1.2.3.4"}));
        upstream.setAnswer(QStringLiteral("printer.lan"), with({"192.168.1.9"}));
        DnsStack s;
        const QString dns = QStringLiteral("  enhanced-mode: fake-ip\n  fake-ip-range: 198.18.0.1/16\n"
                                           "  fake-ip-filter: ['*.lan', real.test]\n  nameserver: [%1]\n")
                                .arg(upstream.address());
        // The hosts section is a top-level one, so it goes in through extra and not with the
        // indented DNS lines.
        const QString hosts = QStringLiteral("hosts:\n  fixed.test: 10.1.2.3\n");
        QVERIFY(s.start(dns, hosts));

        struct Case {
            const char *name;
            quint16 type;
            QList<QHostAddress> expected;
        };
        // An empty list still needs rcode 0: the name is treated as existing but without an
        // address of that type, which differs from the "no such name" code 3.
        const Case cases[] = {
            {"fixed.test", A, {ip("10.1.2.3")}},   // the configuration's hosts
            {"localhost", A, {ip("127.0.0.1")}},   // the system's hosts file
            {"real.test", A, {ip("1.2.3.4")}},     // filtered: asked upstream
            {"printer.lan", A, {ip("192.168.1.9")}},
            {"real.test", AAAA, {}},               // IPv6 off: no upstream question
            {"fake.test", AAAA, {}},
        };
        for (const Case &c : cases) {
            const Reply r = s.ask(QString::fromLatin1(c.name), c.type);
            QVERIFY2(r.ok && r.rcode == 0, c.name);
            QCOMPARE(r.addresses, c.expected);
        }
        // The whole list is compared, so it also shows that the hosts entries and the AAAA
        // questions never went upstream, and that each filtered name was asked once.
        QCOMPARE(upstream.asked, QStringList({QStringLiteral("real.test/A/udp"), QStringLiteral("printer.lan/A/udp")}));

        // Fake addresses: from the range, never its own address, one per name, the same over
        // TCP, in any letter case and after the configuration is applied again.
        const Reply a = s.ask(QStringLiteral("a.test"));
        // This has to pass before first() is called, which needs a list that is not empty.
        QCOMPARE(a.addresses.size(), 1);
        const QHostAddress fakeA = a.addresses.first();
        QVERIFY2(inRange(fakeA, "198.18.0.0/16") && fakeA != ip("198.18.0.1"), qPrintable(fakeA.toString()));
        // A TTL of one second keeps a client's own cache from holding on to a fake address for
        // long.
        QCOMPARE(a.ttls, QList<quint32>{1});
        const QHostAddress fakeB = s.ask(QStringLiteral("b.test")).addresses.value(0);
        QVERIFY(inRange(fakeB, "198.18.0.0/16") && fakeB != fakeA);
        QCOMPARE(s.ask(QStringLiteral("A.Test")).addresses, QList<QHostAddress>{fakeA});
        QCOMPARE(s.ask(QStringLiteral("a.test"), A, true).addresses, QList<QHostAddress>{fakeA});
        // The same configuration is applied to a running core, so the check after it shows that
        // the name kept its address through the reload.
        QCOMPARE(s.apply(dns, hosts), QString());
        QCOMPARE(s.ask(QStringLiteral("a.test")).addresses, QList<QHostAddress>{fakeA});
        // By now a.test has been asked several times in several ways, and none of those questions
        // went upstream.
        QCOMPARE(upstream.count(QStringLiteral("a.test")), 0);

        // Another range starts over.
        QCOMPARE(s.apply(QString(dns).replace(QStringLiteral("198.18.0.1/16"), QStringLiteral("198.19.0.1/16")), hosts), QString());
        QVERIFY(inRange(s.ask(QStringLiteral("a.test")).addresses.value(0), "198.19.0.0/16"));
    }

    void forwardingAndTheCache() {
        LocalDnsServer upstream;
        upstream.setAnswer(QStringLiteral("cached.test"), with({"1.1.1.1"}, 300));
        upstream.setAnswer(QStringLiteral("zero.test"), with({"1.1.1.2"}, 0));
        LocalDnsServer::Answer big = with({"5.5.5.5"});
        // Over UDP the server marks this answer as truncated, so the address can only be had by
        // asking again over TCP.
        big.truncateOverUdp = true;
        upstream.setAnswer(QStringLiteral("big.test"), big);
        upstream.setAnswer(QStringLiteral("v6.test"), with({"2001:db8::1"}));
        DnsStack s;
        QVERIFY(s.start(QStringLiteral("  enhanced-mode: normal\n  ipv6: true\n  nameserver: [%1]\n").arg(upstream.address())));

        Reply r = s.ask(QStringLiteral("cached.test"));
        QCOMPARE(r.addresses, QList<QHostAddress>{ip("1.1.1.1")});
        r = s.ask(QStringLiteral("cached.test"), A, true);
        QCOMPARE(r.addresses, QList<QHostAddress>{ip("1.1.1.1")});
        // The cached TTL counts down, and the lower bound leaves ten seconds for a slow run. An
        // answer without a record gives 0 here and fails.
        QVERIFY2(r.ttls.value(0) <= 300 && r.ttls.value(0) >= 290, qPrintable(QString::number(r.ttls.value(0))));
        // The first question came over UDP and the second over TCP, so a count of one shows that
        // both share a cache.
        QCOMPARE(upstream.count(QStringLiteral("cached.test")), 1);

        // TTL 0 is not kept; a negative answer is kept for its SOA's time.
        QCOMPARE(s.ask(QStringLiteral("zero.test")).addresses, QList<QHostAddress>{ip("1.1.1.2")});
        QCOMPARE(s.ask(QStringLiteral("zero.test")).addresses, QList<QHostAddress>{ip("1.1.1.2")});
        // Two questions at the core made two upstream, whereas cached.test above made only one.
        QCOMPARE(upstream.count(QStringLiteral("zero.test")), 2);
        // Code 3 means that the name does not exist. No answer was set for missing.test, so the
        // upstream itself denies it.
        QCOMPARE(s.ask(QStringLiteral("missing.test")).rcode, 3);
        QCOMPARE(s.ask(QStringLiteral("missing.test")).rcode, 3);
        QCOMPARE(upstream.count(QStringLiteral("missing.test")), 1);

        // A truncated UDP answer is asked again over TCP.
        QCOMPARE(s.ask(QStringLiteral("big.test")).addresses, QList<QHostAddress>{ip("5.5.5.5")});
        // The list is searched, not compared, because the earlier names are in it as well.
        QVERIFY(upstream.asked.contains(QStringLiteral("big.test/A/tcp")));
        QCOMPARE(s.ask(QStringLiteral("v6.test"), AAAA).addresses, QList<QHostAddress>{ip("2001:db8::1")});

        // Many clients asking one new name at once cost one upstream question.
        upstream.setAnswer(QStringLiteral("slow.test"), [] {
            LocalDnsServer::Answer a = with({"1.1.1.3"});
            // The delay keeps the first question open while the others arrive. With an instant
            // answer the cache alone could explain a count of one.
            a.delayMs = 200;
            return a;
        }());
        // A QUdpSocket can be neither copied nor moved, so the vector holds pointers to them.
        std::vector<std::unique_ptr<QUdpSocket>> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<QUdpSocket>());
            // Each client gets a port of its own, so every answer must find its way back to the
            // socket that asked.
            clients.back()->bind(QHostAddress::LocalHost, 0);
            clients.back()->writeDatagram(query(QStringLiteral("slow.test"), A, quint16(i)), QHostAddress::LocalHost, s.dnsPort);
        }
        // The wait ends only when every client has an answer, and it keeps this process's event
        // loop running meanwhile.
        QVERIFY(QTest::qWaitFor([&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->hasPendingDatagrams(); });
        }, 5000));
        for (auto &c : clients)
            QCOMPARE(read(c->receiveDatagram().data()).addresses, QList<QHostAddress>{ip("1.1.1.3")});
        QCOMPARE(upstream.count(QStringLiteral("slow.test")), 1);

        // Over TCP a client may send several questions at once; a slow one does not hold up the
        // others, and every answer carries its question's id.
        upstream.setAnswer(QStringLiteral("slower.test"), [] {
            LocalDnsServer::Answer a = with({"1.1.1.4"});
            // Long enough for the two quick answers to overtake this one on the same connection.
            a.delayMs = 300;
            return a;
        }());
        QTcpSocket tcp;
        tcp.connectToHost(QHostAddress::LocalHost, s.dnsPort);
        QVERIFY(tcp.waitForConnected(3000));
        QByteArray batch;
        // The slow name goes first, so a server that worked strictly in order would answer it
        // first. v6.test is asked for an A record although it was only given an IPv6 address; just
        // the ids are checked here.
        for (const auto &[name, id] : {std::pair{"slower.test", 1}, {"cached.test", 2}, {"v6.test", 3}}) {
            const QByteArray q = query(QString::fromLatin1(name), A, quint16(id));
            // Over TCP each DNS message is preceded by its length in two bytes, high byte first.
            batch += char(q.size() >> 8);
            batch += char(q.size() & 0xFF);
            batch += q;
        }
        // All three questions leave in one write, before any answer is read.
        tcp.write(batch);
        QList<quint16> ids;
        QByteArray in;
        QVERIFY(QTest::qWaitFor([&] {
            in += tcp.readAll();
            // TCP keeps no message boundaries, so a read may bring part of an answer or several at
            // once. Only whole ones are taken: a 30-byte message is left in the buffer until 32
            // bytes are there.
            while (in.size() >= 2 && in.size() >= 2 + (quint8(in[0]) << 8 | quint8(in[1]))) {
                const int length = quint8(in[0]) << 8 | quint8(in[1]);
                ids << read(in.mid(2, length)).id;
                in.remove(0, 2 + length);
            }
            return ids.size() == 3;
        }, 5000));
        // This must be looked at before the sort below, which destroys the order of arrival.
        QCOMPARE(ids.last(), quint16(1));
        // The two quick answers may come in either order, so the ids are compared sorted.
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, QList<quint16>({1, 2, 3}));
    }

    void policyAndFallback() {
        // The servers give different addresses for the same name, so the address in the core's
        // answer tells whose answer was taken.
        LocalDnsServer main, corp, fallback;
        main.setAnswer(QStringLiteral("a.corp.test"), with({"1.9.9.9"}));
        main.setAnswer(QStringLiteral("sub.exact.test"), with({"1.3.3.3"}));
        main.setAnswer(QStringLiteral("domestic.test"), with({"1.2.3.4"}));
        main.setAnswer(QStringLiteral("foreign.test"), with({"8.8.8.8"}));
        main.setAnswer(QStringLiteral("polluted.test"), with({"240.0.0.1"}));
        main.setAnswer(QStringLiteral("lan.test"), with({"192.168.1.1"}));
        main.setAnswer(QStringLiteral("www.blocked.test"), with({"1.4.4.4"}));
        corp.setAnswer(QStringLiteral("a.corp.test"), with({"10.0.0.5"}));
        corp.setAnswer(QStringLiteral("corp.test"), with({"10.0.0.6"}));
        corp.setAnswer(QStringLiteral("exact.test"), with({"10.0.0.7"}));
        corp.setAnswer(QStringLiteral("wiki.internal"), with({"10.0.0.8"}));
        for (const char *name : {"domestic.test", "lan.test"})
            fallback.setAnswer(QString::fromLatin1(name), with({"9.9.9.9"}));
        fallback.setAnswer(QStringLiteral("foreign.test"), with({"8.8.4.4"}));
        fallback.setAnswer(QStringLiteral("polluted.test"), with({"6.6.6.6"}));
        fallback.setAnswer(QStringLiteral("www.blocked.test"), with({"7.7.7.7"}));

        DnsStack s;
        // The core is launched without a configuration so that the two geo files can be put in its
        // home before apply() sends the settings that refer to them.
        QVERIFY(s.launch());
        const QString home = s.core.home();
        // The small country table puts 1.x.x.x in CN and 8.x.x.x in US, and knows nothing of other
        // addresses. The writer answers an empty string on success.
        QCOMPARE(GeoFixtures::writeMmdb(QStringLiteral("country"), home + QStringLiteral("/GEOIP.metadb"),
                                        {QStringLiteral("1.0.0.0,1.255.255.255,CN"), QStringLiteral("8.0.0.0,8.255.255.255,US")}),
                 QString());
        QVERIFY(GeoFixtures::writeFile(home + QStringLiteral("/GEOSITE.dat"),
                                       GeoFixtures::geoSiteDat({{QStringLiteral("intranet"), {{QStringLiteral("domain"), QStringLiteral("internal"), {}}}}})));
        // The policy's server is given in three forms, bare, in a list and quoted, and all three
        // have to work.
        const QString dns = QStringLiteral(
                                "  nameserver: [%1]\n"
                                "  nameserver-policy:\n"
                                "    '+.corp.test': %2\n"
                                "    exact.test: [%2]\n"
                                "    'geosite:intranet': '%2'\n"
                                "  fallback: [%3]\n"
                                "  fallback-filter:\n"
                                "    geoip: true\n    geoip-code: CN\n    ipcidr: [240.0.0.0/4]\n    domain: ['+.blocked.test']\n")
                                .arg(main.address(), corp.address(), fallback.address());
        QCOMPARE(s.apply(dns), QString());
        QVERIFY(s.listen());

        struct Case {
            const char *name;
            const char *expected;
        };
        const Case cases[] = {
            {"a.corp.test", "10.0.0.5"},      // "+." takes the domain and every name below it
            {"corp.test", "10.0.0.6"},
            {"exact.test", "10.0.0.7"},       // a plain name only itself
            {"sub.exact.test", "1.3.3.3"},
            {"wiki.internal", "10.0.0.8"},    // a geosite category
            {"domestic.test", "1.2.3.4"},     // the nameservers' answer is in the trusted country
            {"lan.test", "192.168.1.1"},      // private addresses are trusted
            {"foreign.test", "8.8.4.4"},      // outside the country: the fallback's answer
            {"polluted.test", "6.6.6.6"},     // in a distrusted range
            {"www.blocked.test", "7.7.7.7"},  // a fallback domain goes to the fallback alone
        };
        for (const Case &c : cases)
            QVERIFY2(s.ask(QString::fromLatin1(c.name)).addresses == QList<QHostAddress>{ip(c.expected)}, c.name);
        // The addresses alone would not reveal a question sent to both servers with one answer
        // thrown away. These counts show that it was never sent.
        QCOMPARE(main.count(QStringLiteral("a.corp.test")), 0);
        QCOMPARE(main.count(QStringLiteral("www.blocked.test")), 0);
        QCOMPARE(corp.count(QStringLiteral("sub.exact.test")), 0);
    }

    void encryptedUpstreams() {
        // The plain server only resolves the host names of the encrypted ones, which carry the
        // real questions.
        LocalDnsServer bootstrap, doh(LocalDnsServer::Transport::Https), dot(LocalDnsServer::Transport::Tls);
        // All the names lead to the same machine, so dot.test and wrong.test differ only in
        // whether the certificate covers them.
        for (const char *name : {"doh.test", "dot.test", "wrong.test"})
            bootstrap.setAnswer(QString::fromLatin1(name), with({"127.0.0.1"}));
        doh.setAnswer(QStringLiteral("web.test"), with({"4.4.4.4"}));
        doh.setAnswer(QStringLiteral("again.test"), with({"4.4.4.6"}));
        LocalDnsServer::Answer chunked = with({"4.4.4.5"});
        // The HTTP body comes in chunks, so the DNS message has to be put together from them
        // before it can be read.
        chunked.chunked = true;
        doh.setAnswer(QStringLiteral("chunky.test"), chunked);
        dot.setAnswer(QStringLiteral("a.tls.test"), with({"5.5.5.5"}));
        dot.setAnswer(QStringLiteral("a.ip.test"), with({"5.5.5.7"}));
        // The server does hold an answer for this name, so a question that got through would
        // succeed and be noticed.
        dot.setAnswer(QStringLiteral("x.bad.test"), with({"5.5.5.6"}));

        DnsStack s;
        QProcessEnvironment env;
        // The servers' certificates are checked against the test's own authority. The variable has
        // to be in the environment when the core starts, so it cannot be added later.
        env.insert(QStringLiteral("SSL_CERT_FILE"), TestDns::fixture(QStringLiteral("ca.pem")));
        // Names that match no policy go to the HTTPS server. The server given by address needs no
        // lookup of its own, while the three given by name are first resolved through
        // default-nameserver.
        const QString dns = QStringLiteral(
                                "  default-nameserver: [%1]\n"
                                "  nameserver: ['https://doh.test:%2/dns-query']\n"
                                "  nameserver-policy:\n"
                                "    '+.tls.test': 'tls://dot.test:%3'\n"
                                "    '+.ip.test': 'tls://127.0.0.1:%3'\n"
                                "    '+.bad.test': 'tls://wrong.test:%3'\n")
                                .arg(bootstrap.address())
                                .arg(doh.port())
                                .arg(dot.port());
        QVERIFY(s.start(dns, {}, env));

        QVERIFY2(s.ask(QStringLiteral("web.test")).addresses == QList<QHostAddress>{ip("4.4.4.4")}, qPrintable(s.log()));
        QCOMPARE(s.ask(QStringLiteral("chunky.test")).addresses, QList<QHostAddress>{ip("4.4.4.5")});
        QCOMPARE(doh.paths.value(0), QStringLiteral("POST /dns-query"));
        // Two questions have been answered by now, over a single connection.
        QCOMPARE(doh.connections, 1);  // kept open for the next question
        // A kept-open connection the server has closed meanwhile: the question goes again on a
        // fresh one.
        doh.dropConnections();
        QCOMPARE(s.ask(QStringLiteral("again.test")).addresses, QList<QHostAddress>{ip("4.4.4.6")});
        // Exactly one more connection: the retry opens one and does not go on opening others.
        QCOMPARE(doh.connections, 2);
        // At least once, because the core may look the server's name up again when it reconnects.
        QVERIFY(bootstrap.count(QStringLiteral("doh.test")) >= 1);
        QCOMPARE(s.ask(QStringLiteral("a.tls.test")).addresses, QList<QHostAddress>{ip("5.5.5.5")});
        QCOMPARE(s.ask(QStringLiteral("a.ip.test")).addresses, QList<QHostAddress>{ip("5.5.5.7")});
        // The certificate does not name wrong.test: no question goes over that connection.
        QCOMPARE(s.ask(QStringLiteral("x.bad.test")).rcode, 2);
        // Code 2 above is a server failure. The count shows that the connection was given up
        // before the question was sent, not after its answer.
        QCOMPARE(dot.count(QStringLiteral("x.bad.test")), 0);
    }

    // Questions waiting on one upstream socket: one error report about it (here forged) closes
    // it, and they are asked again on a fresh one rather than failed together.
    void oneUnreachableReportFailsNoQuestion() {
        if (::geteuid() != 0)
            QSKIP("needs root to send ICMP");
        // A bare socket stands in for the upstream so that the questions stay unanswered until the
        // test decides otherwise, and so that the port each one came from can be seen.
        const int upstream = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // Port 0 lets the kernel choose, and getsockname then writes the chosen port into the same
        // structure.
        QCOMPARE(::bind(upstream, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ::getsockname(upstream, reinterpret_cast<sockaddr *>(&a), &length);
        const quint16 upstreamPort = ntohs(a.sin_port);
        DnsStack s;
        QVERIFY(s.start(QStringLiteral("  nameserver: [127.0.0.1:%1]\n").arg(upstreamPort)));

        // Questions from the upstream socket within the time, by the core's source port.
        auto take = [&](int count, int timeoutMs) {
            QList<QPair<quint16, QByteArray>> got;
            QElapsedTimer clock;
            clock.start();
            // The loop ends at the wanted count or when the time is up. A short list is returned
            // as it is, and the caller's size check reports it.
            while (got.size() < count && clock.elapsed() < timeoutMs) {
                pollfd p{upstream, POLLIN, 0};
                // Polling in slices of 20 ms keeps the time limit in force, as the blocking
                // recvfrom below would wait forever if nothing came.
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                char buffer[1500];
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(upstream, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
                if (n > 0)
                    got.append({ntohs(from.sin_port), QByteArray(buffer, int(n))});
            }
            return got;
        };
        const int kQuestions = 20;
        std::vector<int> clients;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(s.dnsPort);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < kQuestions; ++i) {
            clients.push_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            // Every name is different, so each question needs an upstream question of its own. The
            // same name asked 20 times would be joined into one.
            const QByteArray q = query(QStringLiteral("n%1.icmp.test").arg(i), A, quint16(100 + i));
            (void)::sendto(clients.back(), q.constData(), size_t(q.size()), 0, reinterpret_cast<const sockaddr *>(&server), sizeof server);
        }
        const auto first = take(kQuestions, 800);
        // All the questions must be open upstream before the report is forged, or the test would
        // not show what happens to those waiting together.
        QCOMPARE(first.size(), kQuestions);
        const quint16 corePort = first.front().first;
        // One report concerns one socket, so it can only hit every question if they all share this
        // port.
        for (const auto &[port, question] : first)
            QCOMPARE(port, corePort);  // all on one socket
        // The upstream socket is in fact still open, so the report is false and the same port can
        // answer the second round.
        QVERIFY(forgeUnreachable(corePort, upstreamPort));
        // Asked again, from elsewhere: this time they are answered.
        const auto again = take(kQuestions, 900);
        QCOMPARE(again.size(), kQuestions);
        for (const auto &[port, question] : again) {
            // A new source port shows that the questions were not just repeated on the socket the
            // report was about.
            QVERIFY(port != corePort);
            const QByteArray answer = answerWith(question, "10.1.2.3");
            // The copy keeps the loopback address and the family, and only the port is changed to
            // that of the asking socket.
            sockaddr_in to = a;
            to.sin_port = htons(port);
            (void)::sendto(upstream, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
        for (int i = 0; i < kQuestions; ++i) {
            QVERIFY(waitReadable(clients[size_t(i)], 2000));
            char buffer[1500];
            const ssize_t n = ::recv(clients[size_t(i)], buffer, sizeof buffer, 0);
            // A failed recv returns -1, and QByteArray takes a negative length as "up to the first
            // zero byte", which would read an unfilled buffer. Clamping to 0 gives an empty packet
            // instead.
            const Reply r = read(QByteArray(buffer, int(std::max<ssize_t>(n, 0))));
            QVERIFY2(r.ok && r.rcode == 0, qPrintable(s.log()));
            QCOMPARE(r.addresses, QList<QHostAddress>{ip("10.1.2.3")});
            ::close(clients[size_t(i)]);
        }
        ::close(upstream);
    }

    void hostilePackets() {
        LocalDnsServer upstream;
        upstream.setAnswer(QStringLiteral("ok.test"), with({"1.2.3.4"}));
        DnsStack s;
        QVERIFY(s.start(QStringLiteral("  nameserver: [%1]\n").arg(upstream.address())));

        // The malformed packets that have a full header carry this same id, so the loop below can
        // check that each refusal repeats it.
        const QByteArray good = query(QStringLiteral("ok.test"), A, 0x4242);
        // Builds the 12 header bytes: the id, then the flags and the four counts, high byte first,
        // with the last two counts always zero. The flags 0x0100 used below mean an ordinary query
        // that wants recursion.
        auto header = [](quint16 flags, quint16 qd, quint16 an = 0) {
            QByteArray h("\x42\x42", 2);
            for (const quint16 v : {flags, qd, an, quint16(0), quint16(0)}) {
                h.append(char(v >> 8));
                h.append(char(v & 0xFF));
            }
            return h;
        };
        // The name is the label "a" followed by a pointer to offset 12, where that label begins,
        // so following it without a limit would never end. The literal is split because "\x01a"
        // would be read as the single byte 0x1A.
        QByteArray loop = header(0x0100, 1) + QByteArray("\x01" "a" "\xC0\x0C", 4) + QByteArray("\x00\x01\x00\x01", 4);
        // The pointer leads to offset 32. The question ends at 18 and 40 filler bytes follow, so
        // the target is inside the packet: the refusal has to come from the pointer's direction,
        // not from a bounds check.
        QByteArray forward = header(0x0100, 1) + QByteArray("\xC0\x20", 2) + QByteArray("\x00\x01\x00\x01", 4) + QByteArray(40, 'x');
        // Every question's name points at the one before: the chain grows by a hop a question,
        // and the work stays bounded until it is refused.
        QByteArray chain = header(0x0100, 600) + QByteArray("\x01" "a" "\x00" "\x00\x01\x00\x01", 7);
        // The first question takes 7 bytes and each later one 6, so they start at 12, 19, 25, 31
        // and so on up to 3607, which fits a pointer's 14 bits. The last name needs 599 hops, and
        // reading all the names in full would take 179,700.
        for (int i = 1, previous = 12; i < 600; ++i) {
            const int here = chain.size();
            // The two top bits mark a pointer, and the other six hold the high part of the offset.
            chain.append(char(0xC0 | (previous >> 8)));
            chain.append(char(previous & 0xFF));
            chain.append("\x00\x01\x00\x01", 4);
            previous = here;
        }
        QByteArray labels = header(0x0100, 1);
        // Each label is valid by itself, but 200 of them at two bytes each make a 400-byte name,
        // above the limit of 255.
        for (int i = 0; i < 200; ++i)
            labels.append("\x01" "a", 2);
        labels.append("\x00\x00\x01\x00\x01", 5);
        // The header claims 65535 answers and the packet holds none, so the count must not be
        // believed before the records are read.
        QByteArray bomb = header(0x0100, 1, 0xFFFF) + good.mid(12);
        QByteArray response = good;
        // The top bit marks a response. A server that answered responses could be drawn into an
        // endless exchange with another, so silence is expected.
        response[2] = char(0x81);
        // Both questions are well formed, so it is their number that is refused.
        QByteArray twoQuestions = header(0x0100, 2) + good.mid(12) + good.mid(12);
        QByteArray notify = good;
        // The opcode sits in bits 3 to 6 of this byte, so 4 becomes 0x20.
        notify[2] = char(0x20);  // opcode 4
        // The byte 0x3f is 63, the longest label allowed, and every step of 64 bytes lands on
        // another one. The labels are valid one by one while the name runs far past its limit. At
        // 65012 bytes the packet still fits both a UDP datagram and the two-byte TCP length.
        QByteArray huge = header(0x0100, 1) + QByteArray(65000, '\x3f');

        struct Case {
            const char *what;
            QByteArray packet;
            int rcode;  // -1: no answer at all
            bool overTcp;
        };
        // Code 1 is a format error and code 4 means not implemented. The five bytes get silence,
        // being shorter than a header. The same large packet is dropped over UDP but answered with
        // an error over TCP.
        const Case cases[] = {
            {"five bytes", QByteArray("\x01\x02\x03\x04\x05", 5), -1, false},
            {"a header alone", header(0x0100, 0), 1, false},
            {"truncated question", good.left(good.size() - 3), 1, false},
            {"compression loop", loop, 1, false},
            {"forward pointer", forward, 1, false},
            {"pointer chain", chain, 1, false},
            {"name over 255 bytes", labels, 1, false},
            {"65535 answers claimed", bomb, 1, false},
            {"a response", response, -1, false},
            {"two questions", twoQuestions, 1, false},
            {"opcode NOTIFY", notify, 4, false},
            {"65 KB over UDP", huge, -1, false},
            {"65 KB over TCP", huge, 1, true},
            {"pointer chain over TCP", chain, 1, true},
        };
        for (const Case &c : cases) {
            // Expected silence always costs the whole timeout, so it is kept short for those
            // cases.
            const QByteArray answer = c.overTcp ? tcpExchange(s.dnsPort, c.packet, 1500) : udpExchange(s.dnsPort, c.packet, c.rcode < 0 ? 300 : 1500);
            if (c.rcode < 0) {
                QVERIFY2(answer.isEmpty(), c.what);
                continue;
            }
            const Reply r = read(answer);
            QVERIFY2(r.ok && r.rcode == c.rcode && r.answerCount == 0, c.what);
            QVERIFY2(r.id == 0x4242, c.what);
        }
        // This comes before the valid questions below, which do go upstream. Some packets, such as
        // the pointer chain, start with a readable question, and even that was not forwarded.
        QCOMPARE(upstream.asked.size(), 0);
        // Still serving.
        QCOMPARE(s.ask(QStringLiteral("ok.test")).addresses, QList<QHostAddress>{ip("1.2.3.4")});
        QCOMPARE(s.ask(QStringLiteral("ok.test"), A, true).addresses, QList<QHostAddress>{ip("1.2.3.4")});
        // The core is a process of its own, so a crash would show here.
        QCOMPARE(s.core.process().state(), QProcess::Running);
    }

    // The ports the tests give the core (here the DNS and mixed ports) are probed free and then
    // bound by the core later: the harness never hands one out twice, to this test or to another
    // running beside it, while the first may still bind it.
    void theHarnessNeverHandsOutAPortTwice() {
        // The loop binds none of the ports, so to the kernel each one is free again straight away.
        // Only the harness's own record can keep it from returning a port twice.
        QSet<quint16> seen;
        for (int i = 0; i < 400; ++i) {
            const quint16 port = CoreHarness::freePort();
            QVERIFY2(!seen.contains(port), qPrintable(QStringLiteral("port %1 handed out twice").arg(port)));
            seen.insert(port);
        }
    }

    // Queries from another address of this machine stand for the LAN: the server still listens
    // on loopback only, and the LAN settings decide whether they are answered.
    void strangersAreAnsweredOnlyAsTheLanSettingsSay() {
        QHostAddress lan;
        for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
            // Link-local addresses are left out along with loopback. If several addresses remain,
            // the last one listed is used.
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal())
                lan = a;
        }
        if (lan.isNull())
            QSKIP("this machine has no address besides loopback to send from");
        LocalDnsServer upstream;
        upstream.setAnswer(QStringLiteral("ok.test"), with({"1.2.3.4"}));
        DnsStack s;
        QVERIFY(s.launch());
        // Binding to the LAN address makes it the source of the question, while the destination is
        // still the core's loopback port. No answer within 400 ms counts as a refusal.
        auto fromLan = [&] {
            QUdpSocket socket;
            socket.bind(lan, 0);
            socket.writeDatagram(query(QStringLiteral("ok.test"), A), QHostAddress::LocalHost, s.dnsPort);
            return QTest::qWaitFor([&] { return socket.hasPendingDatagrams(); }, 400);
        };
        struct Case {
            const char *settings;
            bool answered;
        };
        // The cases cover a LAN switched off, a sender on the disallowed list, an allowed list
        // that names another network, and an allowed list that names the sender. Only the last is
        // answered.
        const Case cases[] = {
            {"allow-lan: false\n", false},
            {"allow-lan: true\nlan-disallowed-ips: ['%1/32']\n", false},
            {"allow-lan: true\nlan-allowed-ips: ['10.9.9.0/24']\n", false},
            {"allow-lan: true\nlan-allowed-ips: ['%1/32']\n", true},
        };
        for (const Case &c : cases) {
            // replace() is used because some settings have no marker to fill.
            const QString extra = QString::fromLatin1(c.settings).replace(QStringLiteral("%1"), lan.toString());
            // The YAML is written out here because apply() sets allow-lan itself, and the key
            // would then appear twice.
            const QString yaml = QStringLiteral("mixed-port: %1\n%2dns:\n  enable: true\n  listen: 127.0.0.1:%3\n  nameserver: [%4]\n")
                                     .arg(s.mixedPort)
                                     .arg(extra)
                                     .arg(s.dnsPort)
                                     .arg(upstream.address());
            QCOMPARE(s.core.setup(yaml), QString());
            QVERIFY(s.listen());
            QVERIFY2(fromLan() == c.answered, c.settings);
            // A question from loopback after each case shows that the silence came from the
            // setting and not from a server that was down.
            QVERIFY(s.answers());  // loopback always
        }
    }

    // A client that asked the core's DNS connects to the fake address it got: the connection
    // takes the name back before the rules, DOMAIN rules match it, and the core dials the name
    // through its own resolver.
    void fakeAddressesLeadBackToTheirNames() {
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello", {}, 0});
        LocalDnsServer upstream;
        // Both names lead to the origin, so when blocked.test does not deliver, the rule is the
        // cause.
        for (const char *name : {"site.test", "blocked.test"})
            upstream.setAnswer(QString::fromLatin1(name), with({"127.0.0.1"}));
        DnsStack s;
        const QString dns = QStringLiteral("  enhanced-mode: fake-ip\n  nameserver: [%1]\n").arg(upstream.address());
        // The order of the rules is the test. A connection still known by its fake address would
        // be rejected by the IP-CIDR rule before it reached site.test's rule, so success means the
        // name was put back first.
        const QString rules = QStringLiteral("rules:\n  - DOMAIN,blocked.test,REJECT\n  - IP-CIDR,198.18.0.0/16,REJECT,no-resolve\n"
                                             "  - DOMAIN,site.test,DIRECT\n  - MATCH,REJECT\n");
        // The rules begin at the left margin and follow the DNS lines, which close that section.
        QVERIFY(s.start(dns + rules));
        const QHostAddress site = s.ask(QStringLiteral("site.test")).addresses.value(0);
        const QHostAddress blocked = s.ask(QStringLiteral("blocked.test")).addresses.value(0);
        QVERIFY(inRange(site, "198.18.0.0/16") && inRange(blocked, "198.18.0.0/16"));

        const QString proxy = QStringLiteral("127.0.0.1:%1").arg(s.mixedPort);
        const QString url = QStringLiteral("http://%1:%2/hello").arg(site.toString()).arg(origin.port());
        // The same address is tried through both kinds of inbound, HTTP and SOCKS5. The URL holds
        // the fake address, so neither is ever told the name.
        for (const QStringList &via : {QStringList{QStringLiteral("-x"), QStringLiteral("http://") + proxy},
                                       QStringList{QStringLiteral("--socks5"), proxy}}) {
            const CurlResult r = runCurl(via + QStringList{url});
            QVERIFY2(r.exitCode == 0 && r.body == "hello", r.error.constData());
        }
        // curl was only given an address, so a record with the host site.test shows that the core
        // restored the name itself.
        const Json record = s.core.waitEvent([](const Json &e) {
            return e.value("type", Json()) == Json("request") && e["data"]["metadata"]["host"] == Json("site.test");
        });
        QVERIFY2(record.is_object(), qPrintable(s.log()));
        JCOMPARE(record["data"]["metadata"]["dnsMode"], Json("fake-ip"));
        JCOMPARE(record["data"]["rule"], Json("DOMAIN"));
        // Only the origin's body is ruled out, so a dropped connection and an error page from the
        // proxy both pass.
        QVERIFY(runCurl({QStringLiteral("-x"), QStringLiteral("http://") + proxy,
                         QStringLiteral("http://%1:%2/hello").arg(blocked.toString()).arg(origin.port())}).body != "hello");
    }

    // Names the connections need are looked up through the core's DNS, not the system's: for
    // address rules, for dialling, and for proxy hosts through proxy-server-nameserver.
    void connectionsResolveThroughTheCoresDns() {
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello", {}, 0});
        LocalUpstream proxy(LocalUpstream::Http);
        LocalDnsServer nameservers, proxyServers;
        nameservers.setAnswer(QStringLiteral("direct.test"), with({"127.0.0.1"}));
        nameservers.setAnswer(QStringLiteral("ruled.test"), with({"10.77.0.1"}));
        nameservers.setAnswer(QStringLiteral("viaproxy.test"), with({"127.0.0.1"}));
        // A different address from the one proxyServers gives: if the proxy's host were looked up
        // here, the connection would not reach the test's proxy.
        nameservers.setAnswer(QStringLiteral("proxyhost.test"), with({"10.255.255.1"}));
        proxyServers.setAnswer(QStringLiteral("proxyhost.test"), with({"127.0.0.1"}));
        DnsStack s;
        const QString dns = QStringLiteral("  nameserver: [%1]\n  proxy-server-nameserver: [%2]\n")
                                .arg(nameservers.address(), proxyServers.address());
        const QString extra = QStringLiteral(
                                  "proxies:\n  - {name: Up, type: http, server: proxyhost.test, port: %1}\n"
                                  "rules:\n  - IP-CIDR,10.77.0.0/16,REJECT\n  - DOMAIN,viaproxy.test,Up\n  - MATCH,DIRECT\n")
                                  .arg(proxy.port());
        QVERIFY(s.start(dns, extra));
        // With an HTTP proxy curl hands the name over unresolved, so the lookup is left to the
        // core.
        const QStringList via{QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(s.mixedPort)};
        auto get = [&](const char *host) {
            return runCurl(via + QStringList{QStringLiteral("http://%1:%2/hello").arg(QString::fromLatin1(host)).arg(origin.port())});
        };
        CurlResult r = get("direct.test");
        QVERIFY2(r.exitCode == 0 && r.body == "hello", qPrintable(QString::fromUtf8(r.error) + s.log()));
        QVERIFY(get("ruled.test").body != "hello");
        const Json ruled = s.core.waitEvent([](const Json &e) {
            return e.value("type", Json()) == Json("request") && e["data"]["metadata"]["host"] == Json("ruled.test");
        });
        JCOMPARE(ruled["data"]["rule"], Json("IP-CIDR"));  // the address came from the core's DNS
        JCOMPARE(ruled["data"]["metadata"]["dnsMode"], Json("normal"));
        r = get("viaproxy.test");
        QVERIFY2(r.exitCode == 0 && r.body == "hello", qPrintable(QString::fromUtf8(r.error) + s.log()));
        // Two requests came before this one, so a count of one also shows that neither of them
        // went through the proxy.
        QCOMPARE(proxy.tunnels, 1);
        // A delay test reaches the proxy the same way.
        const Json delay = s.core.call(QStringLiteral("asyncTestDelay"),
                                       {{"proxy-name", "Up"}, {"timeout", 5000}, {"test-url", toStd(origin.url(QStringLiteral("/hello")))}},
                                       10000)["result"];
        // A missing value reads as 0 and fails, the same as a delay that was not measured.
        QVERIFY2(delay.value("value", 0) > 0, delay.dump().c_str());
        QCOMPARE(proxy.tunnels, 2);
        // The ordinary nameservers were never asked for the proxy's host, neither by the request
        // nor by the delay test.
        QCOMPARE(nameservers.count(QStringLiteral("proxyhost.test")), 0);
        QVERIFY(proxyServers.count(QStringLiteral("proxyhost.test")) >= 1);
    }

    // Each row pairs the DNS lines with the start of the message expected for them, which names
    // the setting and in most rows the offending value.
    void badSettingsAreRefused_data() {
        QTest::addColumn<QString>("dns");
        QTest::addColumn<QString>("error");
        QTest::newRow("scheme") << QStringLiteral("  nameserver: ['ftp://x']\n")
                                << QStringLiteral("dns: nameserver 'ftp://x': the scheme 'ftp' is not supported");
        QTest::newRow("mode") << QStringLiteral("  enhanced-mode: turbo\n  nameserver: [1.1.1.1]\n")
                              << QStringLiteral("dns: enhanced-mode 'turbo' is not normal, fake-ip, redir-host or hosts");
        // These servers are used to look up the names of other servers, so a name here would
        // itself need a lookup first.
        QTest::newRow("default by name") << QStringLiteral("  default-nameserver: [dns.example]\n  nameserver: [1.1.1.1]\n")
                                         << QStringLiteral("dns: default-nameserver 'dns.example' must be given by its address");
        QTest::newRow("IPv6 fake range") << QStringLiteral("  enhanced-mode: fake-ip\n  fake-ip-range: 'fd00::/64'\n  nameserver: [1.1.1.1]\n")
                                         << QStringLiteral("dns: fake-ip-range 'fd00::/64' must be an IPv4 range");
        QTest::newRow("no servers") << QStringLiteral("  nameserver: []\n") << QStringLiteral("dns: 'nameserver' needs at least one server");
        QTest::newRow("policy") << QStringLiteral("  nameserver: [1.1.1.1]\n  nameserver-policy: {'geosite:': 1.1.1.1}\n")
                                << QStringLiteral("dns: nameserver-policy 'geosite:' names no category");
    }
    void badSettingsAreRefused() {
        QFETCH(QString, dns);
        QFETCH(QString, error);
        DnsStack s;
        QVERIFY(s.launch());
        const QString result = s.apply(dns);
        // Only the beginning is compared, so the message may go on with more detail. The listeners
        // are never started, so the refusal comes from the setup alone.
        QVERIFY2(result.startsWith(error), qPrintable(result));
    }

    void theServerFollowsTheListeners() {
        LocalDnsServer upstream;
        upstream.setAnswer(QStringLiteral("ok.test"), with({"1.2.3.4"}));
        DnsStack s;
        QVERIFY(s.start(QStringLiteral("  nameserver: [%1]\n").arg(upstream.address())));
        QVERIFY(s.answers());
        QVERIFY(s.core.call(QStringLiteral("stopListener")).is_object());
        // The core is still running at this point, and only its listeners are stopped.
        QVERIFY(!s.answers());
        QVERIFY(s.listen());
        QVERIFY(s.answers());

        // DNS switched off: the port is given up.
        QCOMPARE(s.core.setup(QStringLiteral("mixed-port: %1\ndns:\n  enable: false\n").arg(s.mixedPort)), QString());
        QVERIFY(!s.answers());

        // Every address, without the LAN allowed: loopback only, as for the proxy ports.
        const QString anyAddress = QStringLiteral("mixed-port: %1\nallow-lan: false\ndns:\n  enable: true\n  listen: 0.0.0.0:%2\n"
                                                  "  nameserver: [%3]\n")
                                       .arg(s.mixedPort)
                                       .arg(s.dnsPort)
                                       .arg(upstream.address());
        QCOMPARE(s.core.setup(anyAddress), QString());
        // No listen() call comes in between: the listeners were already running, so the setup
        // alone has to bring the DNS port back.
        QVERIFY(s.answers());
        QCOMPARE(boundAddresses(s.dnsPort), QStringList({QStringLiteral("tcp 127.0.0.1"), QStringLiteral("udp 127.0.0.1")}));

        // A port someone else holds: the setup answers the failure, as for a proxy port, and logs
        // it; the proxy ports still open, moved or not.
        QTcpServer taken;
        // The port stays taken until the end of the test, so both rounds below meet the same
        // conflict.
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello", {}, 0});
        const QString expected = QStringLiteral("DNS: cannot listen on 127.0.0.1:%1").arg(taken.serverPort());
        // The first round keeps the mixed port already in use and the second moves it to a new
        // one, since a failed DNS listener must not hinder either.
        for (const quint16 mixedPort : {s.mixedPort, CoreHarness::freePort()}) {
            const QString yaml = QStringLiteral("mixed-port: %1\ndns:\n  enable: true\n  listen: 127.0.0.1:%2\n  nameserver: [%3]\n")
                                     .arg(mixedPort)
                                     .arg(taken.serverPort())
                                     .arg(upstream.address());
            const QString error = s.core.setup(yaml);
            QVERIFY2(error.startsWith(expected), qPrintable(error));
            // The request runs after the setup has reported its error, so it shows that the proxy
            // port was opened all the same.
            const CurlResult r = runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(mixedPort),
                                          origin.url(QStringLiteral("/hello"))});
            QVERIFY2(r.body == "hello", qPrintable(QString::fromUtf8(r.error) + s.log()));
        }
        // An event without data is given an empty object here, so looking up the payload does not
        // fail on it.
        QVERIFY2(s.core.waitEvent([&](const Json &e) {
            return jsonText(e.value("data", Json::object()).value("Payload", Json())).startsWith(expected);
        }).is_object(), qPrintable(s.log()));
    }
};

} // namespace core_dns_test

using core_dns_test::OstrelCoreDnsTest;

// The guiless main gives the tests a core application with an event loop, which the sockets and
// qWaitFor need, without requiring a display.
QTEST_GUILESS_MAIN(OstrelCoreDnsTest)
#include "ostrel_core_dns_test.moc"
