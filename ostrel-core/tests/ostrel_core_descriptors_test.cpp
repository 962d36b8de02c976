// The real OstrelCore at the edge of its descriptor table: the limit is lowered on the running
// core (prlimit) instead of opening tens of thousands of sockets, then one client fills what it
// can: idle connections, SOCKS5 UDP destinations, DNS questions nobody answers. The core must
// neither spin nor stop answering its mixed port.
#include "core_harness.h"
#include "local_dns.h"
#include "udp_tools.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace descriptors_test {

// User and system time of the process so far, in clock ticks.
qint64 cpuTicks(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The fields after the command name (which may hold spaces): state is the 3rd, utime the 14th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

bool setLimit(qint64 pid, rlim_t files) {
    const rlimit limit{files, files};
    return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr) == 0;
}

sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A connection to 127.0.0.1:port (the kernel completes it while the listener's backlog has room).
int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Whether the peer has ended the connection (end of stream or reset) within the time.
bool endedWithin(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Whether anything came from the peer (bytes, its end or a reset) within the time.
bool answeredWithin(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// A port that takes connections into its backlog and never reads: the far end of tunnels.
struct Sink {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 port = 0;
    Sink() {
        sockaddr_in a = loopback(0);
        socklen_t length = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd, 1024);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Sink() { ::close(fd); }
};

// The first bytes of the mixed port's answer to a CONNECT to the sink, within the time.
QByteArray tunnelReply(quint16 mixedPort, quint16 sinkPort, int timeoutMs) {
    const int fd = connectTo(mixedPort);
    if (fd < 0)
        return "<no connection>";
    const QByteArray request = "CONNECT 127.0.0.1:" + QByteArray::number(sinkPort) + " HTTP/1.1\r\n\r\n";
    (void)::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray reply;
    if (waitReadable(fd, timeoutMs)) {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        reply = n > 0 ? QByteArray(buffer, int(n)) : QByteArray("<closed>");
    } else {
        reply = "<no answer>";
    }
    ::close(fd);
    return reply;
}

// The resident memory of the process, in KiB.
qint64 residentKiB(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The descriptors the process holds on the null device: the workers' reserve.
int nullDescriptors(qint64 pid) {
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    int count = 0;
    for (const QString &entry : QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        count += QFile::symLinkTarget(folder + QLatin1Char('/') + entry) == QLatin1String("/dev/null") ? 1 : 0;
    return count;
}

// For a core the test runs out of descriptors: the sanitized build's type checks cannot work
// without a free descriptor and report every object they look at (see the file).
QProcessEnvironment outOfDescriptorsEnvironment() {
    QString options = qEnvironmentVariable("UBSAN_OPTIONS");
    while (options.endsWith(QLatin1Char(':')))
        options.chop(1);
    if (!options.isEmpty())
        options += QLatin1Char(':');
    QProcessEnvironment env;
    env.insert(QStringLiteral("UBSAN_OPTIONS"),
               options + QStringLiteral("suppressions=" OSTREL_SOURCE_DIR "/ostrel-core/tests/fixtures/out_of_descriptors.supp"));
    return env;
}

struct Core {
    CoreHarness harness;
    quint16 mixedPort = CoreHarness::freePort();
    qint64 pid = 0;
    bool runsOut = false;  // the test takes it to the end of its descriptor table
    QProcessEnvironment environment;

    // rules: the lines of the rules before the last, which sends everything directly.
    bool start(const QString &extraYaml = {}, const QString &rules = {}) {
        QProcessEnvironment env = environment;
        if (runsOut)
            env.insert(outOfDescriptorsEnvironment());
        if (!harness.start(env) || !harness.init())
            return false;
        pid = harness.process().processId();
        const QString yaml = QStringLiteral("mixed-port: %1\n%2rules:\n%3  - MATCH,DIRECT\n").arg(mixedPort).arg(extraYaml, rules);
        if (const QString error = harness.setup(yaml); !error.isEmpty()) {
            qWarning("setup: %s", qPrintable(error));
            return false;
        }
        return harness.call(QStringLiteral("startListener")).value("result", Json()) == Json(true);
    }

    // Leaves the core `spare` descriptors over what it holds once settled, then opens `count`
    // connections to the port into `clients`: the first take those places, the rest wait in the
    // port's backlog.
    void crowd(quint16 port, int spare, int count, std::vector<int> &clients) {
        QVERIFY(setLimit(pid, rlim_t(settledDescriptors(pid, 2000) + spare)));
        for (int i = 0; i < count; ++i) {
            const int fd = connectTo(port);
            QVERIFY(fd >= 0);
            clients.push_back(fd);
        }
    }
};

// The share of one processor the process has taken since it had used `ticks` (cpuTicks), when the
// clock started.
double processorShare(qint64 pid, qint64 ticks, const QElapsedTimer &clock) {
    return double(cpuTicks(pid) - ticks) / double(::sysconf(_SC_CLK_TCK)) / (double(clock.elapsed()) / 1000);
}

} // namespace descriptors_test

using namespace descriptors_test;

class OstrelCoreDescriptorsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Started with a low soft limit, the core takes its hard limit. Out of descriptors, the
    // clients it cannot take are refused at once, its workers do not spin on the listening port,
    // and once descriptors are free again a new client is served at once.
    void outOfDescriptorsClientsAreRefusedWithoutSpinning() {
        rlimit own{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
        rlimit low = own;
        low.rlim_cur = std::min<rlim_t>(1024, own.rlim_max);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        Core core;
        core.runsOut = true;
        const bool started = core.start();
        ::setrlimit(RLIMIT_NOFILE, &own);
        QVERIFY(started);
        rlimit taken{};
        QCOMPARE(::prlimit(pid_t(core.pid), RLIMIT_NOFILE, nullptr, &taken), 0);
        QCOMPARE(taken.rlim_cur, own.rlim_max);

        Sink sink;
        QVERIFY(tunnelReply(core.mixedPort, sink.port, 3000).startsWith("HTTP/1.1 200"));
        // Room for a few idle clients more, then none: the rest wait in the port's backlog.
        std::vector<int> clients;
        core.crowd(core.mixedPort, 8, 40, clients);
        if (QTest::currentTestFailed())
            return;
        // Those beyond the table are refused at once.
        QVERIFY2(endedWithin(clients.back(), 3000), "a client beyond the limit was left waiting");
        int refused = 0;
        for (const int fd : clients)
            refused += endedWithin(fd, 200) ? 1 : 0;
        // A few more than the free places may be taken (a worker whose spare descriptor was taken
        // meanwhile gives its place up); no waiting client is left hanging.
        QVERIFY2(refused >= 20, qPrintable(QString::number(refused)));

        // At the limit, with clients arriving now and then, the core rests: far below one busy
        // processor (a spinning worker alone would take all of one). Each of those clients hears
        // at once: refused, or (in a place that came free) answered.
        const qint64 before = cpuTicks(core.pid);
        QElapsedTimer clock;
        clock.start();
        std::vector<int> late;
        const QByteArray request = "CONNECT 127.0.0.1:" + QByteArray::number(sink.port) + " HTTP/1.1\r\n\r\n";
        while (clock.elapsed() < 600) {
            const int fd = connectTo(core.mixedPort);
            QVERIFY(fd >= 0);
            (void)::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            late.push_back(fd);
            QTest::qWait(50);
        }
        const double busy = processorShare(core.pid, before, clock);
        QVERIFY2(busy < 0.3, qPrintable(QStringLiteral("the core used %1 of a processor at its limit").arg(busy)));
        for (const int fd : late) {
            QVERIFY(answeredWithin(fd, 2000));
            ::close(fd);
        }

        // Descriptors free again (the idle clients go): the next client is served at once.
        for (const int fd : clients)
            ::close(fd);
        QVERIFY(QTest::qWaitFor([&] { return tunnelReply(core.mixedPort, sink.port, 1000).startsWith("HTTP/1.1 200"); }, 3000));
    }

    // Each time the core runs out of descriptors its workers refuse the clients they cannot take
    // with their reserve; once the load is gone the reserve is whole again, so the next
    // starvation refuses its clients at once as the first did.
    void theReserveIsWholeAgainAfterEachStarvation() {
        Core core;
        core.runsOut = true;
        QVERIFY(core.start());
        Sink sink;
        QVERIFY(tunnelReply(core.mixedPort, sink.port, 3000).startsWith("HTTP/1.1 200"));
        const int reserve = nullDescriptors(core.pid);
        QVERIFY(reserve > 0);
        for (int round = 1; round <= 3; ++round) {
            std::vector<int> clients;
            core.crowd(core.mixedPort, 8, 50, clients);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(endedWithin(clients.back(), 3000), qPrintable(QStringLiteral("round %1: the last client was left waiting").arg(round)));
            int refused = 0;
            for (const int fd : clients)
                refused += endedWithin(fd, 100) ? 1 : 0;
            QVERIFY2(refused >= 30, qPrintable(QStringLiteral("round %1: %2 of 50 refused").arg(round).arg(refused)));
            for (const int fd : clients)
                ::close(fd);
            QVERIFY2(QTest::qWaitFor([&] { return nullDescriptors(core.pid) == reserve; }, 3000),
                     qPrintable(QStringLiteral("round %1: %2 of %3 spare descriptors").arg(round).arg(nullDescriptors(core.pid)).arg(reserve)));
        }
        // Once the last idle clients' connections are gone too, a new client is served.
        QVERIFY(QTest::qWaitFor([&] { return tunnelReply(core.mixedPort, sink.port, 1000).startsWith("HTTP/1.1 200"); }, 3000));
    }

    // A worker that cannot wait on the port again after its pause (the first tries fail here)
    // says so and tries again: every worker that said so comes back and says that too.
    void aWorkerThatCannotWaitOnThePortAgainTriesAgain() {
        Core core;
        core.runsOut = true;
        core.environment.insert(QStringLiteral("OSTREL_CORE_TEST_FAILED_RETURNS"), QStringLiteral("6"));
        QVERIFY(core.start(QStringLiteral("log-level: info\n")));
        QVERIFY(core.harness.call(QStringLiteral("startLog")).is_object());
        Sink sink;
        QVERIFY(tunnelReply(core.mixedPort, sink.port, 3000).startsWith("HTTP/1.1 200"));
        std::vector<int> clients;
        core.crowd(core.mixedPort, 8, 50, clients);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(endedWithin(clients.back(), 3000));
        for (const int fd : clients)
            ::close(fd);
        const auto count = [&core](const char *words) {
            int n = 0;
            for (const Json &e : core.harness.events()) {
                if (e.value("type", Json()) == Json("log") && jsonText(e["data"].value("Payload", Json())).contains(QLatin1String(words)))
                    ++n;
            }
            return n;
        };
        QVERIFY2(QTest::qWaitFor([&] { return count("cannot wait on it again") > 0; }, 3000), "no worker said it could not wait on the port");
        QVERIFY2(QTest::qWaitFor([&] { return count("takes connections again") == count("cannot wait on it again"); }, 3000),
                 qPrintable(QStringLiteral("%1 workers could not wait on the port, %2 came back")
                                .arg(count("cannot wait on it again"))
                                .arg(count("takes connections again"))));
        QVERIFY(tunnelReply(core.mixedPort, sink.port, 3000).startsWith("HTTP/1.1 200"));
    }

    // Out of descriptors, the DNS server's TCP port rests a moment between tries instead of
    // spinning on the connection it cannot take, and answers again once descriptors are free.
    void dnsTcpAcceptRestsOutOfDescriptors() {
        LocalDnsServer upstream;
        LocalDnsServer::Answer answer;
        answer.addresses << QHostAddress(QStringLiteral("1.2.3.4"));
        upstream.setAnswer(QStringLiteral("ok.test"), answer);
        const quint16 dnsPort = CoreHarness::freePort();
        Core core;
        core.runsOut = true;
        QVERIFY(core.start(QStringLiteral("dns:\n  enable: true\n  listen: 127.0.0.1:%1\n  nameserver: [%2]\n")
                               .arg(dnsPort)
                               .arg(upstream.address())));
        QVERIFY(TestDns::ask(dnsPort, QStringLiteral("ok.test"), TestDns::A, true).ok);
        std::vector<int> clients;
        core.crowd(dnsPort, 4, 20, clients);
        if (QTest::currentTestFailed())
            return;
        const qint64 before = cpuTicks(core.pid);
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(600);
        const double busy = processorShare(core.pid, before, clock);
        // At rest it takes nothing; a thread spinning on the port takes a good part of a processor
        // even on a busy machine.
        QVERIFY2(busy < 0.1, qPrintable(QStringLiteral("the core used %1 of a processor at its limit").arg(busy)));
        for (const int fd : clients)
            ::close(fd);
        QVERIFY(QTest::qWaitFor([&] { return TestDns::ask(dnsPort, QStringLiteral("ok.test"), TestDns::A, true, 500).addresses ==
                                              QList<QHostAddress>{QHostAddress(QStringLiteral("1.2.3.4"))}; },
                                3000));
    }

    // Many associations, each within its own cap, sending to many destinations: all of them
    // together hold only their share of the descriptors, and the mixed port keeps answering.
    void socksUdpFloodHoldsItsShare() {
        Core core;
        QVERIFY(core.start());
        UdpEcho echoes[2] = {UdpEcho(QHostAddress::AnyIPv4), UdpEcho(QHostAddress::AnyIPv4)};
        const int limit = 1024;
        std::vector<std::unique_ptr<SocksUdpClient>> associations;
        for (int i = 0; i < 3; ++i) {
            auto client = std::make_unique<SocksUdpClient>();
            QString error;
            QVERIFY2(client->associate(QHostAddress::LocalHost, core.mixedPort, &error), qPrintable(error));
            associations.push_back(std::move(client));
        }
        const int before = settledDescriptors(core.pid, 2000);
        QVERIFY(setLimit(core.pid, rlim_t(limit)));
        // 3 x 400 destinations: more than the whole table.
        for (const auto &client : associations) {
            for (int host = 1; host <= 200; ++host) {
                for (const UdpEcho &echo : echoes)
                    client->send(QStringLiteral("127.0.0.%1").arg(host), echo.port(), "x");
                if (host % 25 == 0)
                    QTest::qWait(5);  // the relay's buffer takes a few hundred at a time
            }
        }
        const int held = settledDescriptors(core.pid, 5000);
        QVERIFY2(held <= before + limit / 8 + 16, qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(held).arg(before)));
        QVERIFY(echoes[0].received() + echoes[1].received() > 0);
        Sink sink;
        QElapsedTimer clock;
        clock.start();
        const QByteArray reply = tunnelReply(core.mixedPort, sink.port, 3000);
        QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.constData());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    void associationsLeaveRoomForOthers_data() {
        QTest::addColumn<int>("flooders");
        QTest::newRow("one association") << 1;
        QTest::newRow("four associations") << 4;
    }

    // Associations of one program send to more destinations than the whole share, another comes
    // after them: however the flood is split, the newcomer is still served. Destinations the
    // rules refuse hold no place: past them, the same association still reaches the echo.
    void associationsLeaveRoomForOthers() {
        QFETCH(int, flooders);
        Core core;
        QVERIFY(core.start({}, QStringLiteral("  - DOMAIN-SUFFIX,refused.test,REJECT\n")));
        UdpEcho echo(QHostAddress::AnyIPv4);
        QVERIFY(setLimit(core.pid, 1024));
        std::vector<std::unique_ptr<SocksUdpClient>> flood;
        SocksUdpClient refused, other;
        QString error;
        for (int i = 0; i < flooders; ++i) {
            flood.push_back(std::make_unique<SocksUdpClient>());
            QVERIFY2(flood.back()->associate(QHostAddress::LocalHost, core.mixedPort, &error), qPrintable(error));
        }
        QVERIFY2(refused.associate(QHostAddress::LocalHost, core.mixedPort, &error), qPrintable(error));
        QVERIFY2(other.associate(QHostAddress::LocalHost, core.mixedPort, &error), qPrintable(error));
        // 400 destinations, more than the 128 places of the share at this limit.
        for (int host = 1; host <= 200; ++host) {
            SocksUdpClient &flooder = *flood[size_t(host % flooders)];
            flooder.send(QStringLiteral("127.0.%1.%2").arg(host / 100).arg(host % 100 + 1), echo.port(), "flood");
            flooder.send(QStringLiteral("127.1.%1.%2").arg(host / 100).arg(host % 100 + 1), echo.port(), "flood");
            if (host % 25 == 0)
                QTest::qWait(5);
        }
        // 60 names the rules refuse.
        for (int i = 0; i < 60; ++i)
            refused.send(QStringLiteral("h%1.refused.test").arg(i), 9, "refused");
        QTest::qWait(300);
        QVERIFY(other.send(QStringLiteral("127.0.0.1"), echo.port(), "other"));
        QCOMPARE(other.receive(2000), QByteArray("other"));
        QVERIFY(refused.send(QStringLiteral("127.0.0.1"), echo.port(), "past refusals"));
        QCOMPARE(refused.receive(2000), QByteArray("past refusals"));
    }

    // Flows whose outbound is still being dialled (an upstream that takes the connection and
    // never answers) keep the datagrams sent meanwhile: large ones to many destinations take only
    // a bounded amount of the core's memory.
    void datagramsWaitingForTheirDialAreBounded() {
        Sink silentProxy;
        Core core;
        QVERIFY(core.start(QStringLiteral("proxies:\n  - {name: Silent, type: socks5, server: 127.0.0.1, port: %1, udp: true}\n")
                               .arg(silentProxy.port),
                           QStringLiteral("  - NETWORK,udp,Silent\n")));
        SocksUdpClient client;
        QString error;
        QVERIFY2(client.associate(QHostAddress::LocalHost, core.mixedPort, &error), qPrintable(error));
        QTest::qWait(100);
        const qint64 before = residentKiB(core.pid);
        const QByteArray large(60000, 'x');
        // 400 destinations, 4 datagrams of 60 kB each: 96 MB if each flow kept what it may.
        for (int host = 0; host < 400; ++host) {
            for (int i = 0; i < 4; ++i)
                client.send(QStringLiteral("127.2.%1.%2").arg(host / 200).arg(host % 200 + 1), 9, large);
            QTest::qWait(1);  // the relay's buffer takes a few at a time
        }
        QTest::qWait(300);
        const qint64 after = residentKiB(core.pid);
        QVERIFY2(after - before < 32 * 1024, qPrintable(QStringLiteral("%1 KiB before, %2 KiB after").arg(before).arg(after)));
    }

    // Questions for names nobody answers, faster than they time out: the core keeps a few
    // upstream sockets and a bounded table; the flooding client's questions beyond its part are
    // answered at once with SERVFAIL, another client is still served, and so is the mixed port.
    // Many callers of one unanswered question: those beyond a bound are refused at once too.
    void dnsFloodOfUnansweredNamesIsBounded() {
        // The upstream: a port that takes questions and never answers.
        const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t length = sizeof a;
        QCOMPARE(::bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ::getsockname(silent, reinterpret_cast<sockaddr *>(&a), &length);
        // Names of served.test are asked of one that answers.
        LocalDnsServer served;
        LocalDnsServer::Answer answer;
        answer.addresses = {QHostAddress(QStringLiteral("10.9.8.7"))};
        served.setAnswer(QStringLiteral("other.served.test"), answer);
        const quint16 dnsPort = CoreHarness::freePort();
        Core core;
        QVERIFY(core.start(QStringLiteral("dns:\n  enable: true\n  listen: 127.0.0.1:%1\n  nameserver: [127.0.0.1:%2]\n"
                                          "  nameserver-policy:\n    '+.served.test': %3\n")
                               .arg(dnsPort)
                               .arg(ntohs(a.sin_port))
                               .arg(served.address())));
        const int before = settledDescriptors(core.pid, 2000);
        QVERIFY(setLimit(core.pid, 1024));

        const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in server = loopback(dnsPort);
        auto ask = [&](int fd, const QString &name, quint16 id) {
            const QByteArray query = TestDns::query(name, TestDns::A, id);
            (void)::sendto(fd, query.constData(), size_t(query.size()), 0, reinterpret_cast<const sockaddr *>(&server), sizeof server);
        };
        // The answer with this id on fd within the time (others are skipped).
        auto answerTo = [](int fd, quint16 id, int timeoutMs) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < timeoutMs) {
                if (!waitReadable(fd, int(timeoutMs - clock.elapsed())))
                    break;
                char buffer[1500];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                const TestDns::Reply reply = n > 0 ? TestDns::read(QByteArray(buffer, int(n))) : TestDns::Reply();
                if (reply.ok && reply.id == id)
                    return reply;
            }
            return TestDns::Reply();
        };
        QRandomGenerator random(7);
        for (int i = 0; i < 1500; ++i) {
            ask(client, QStringLiteral("n%1-%2.flood.test").arg(i).arg(random.generate()), quint16(i));
            if (i % 100 == 99)
                QTest::qWait(10);
        }
        const int held = settledDescriptors(core.pid, 3000);
        QVERIFY2(held <= before + 16, qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(held).arg(before)));
        // Beyond its part: refused at once, not after the upstream's time-out. (The refusals so
        // far are read first: they fill the socket's buffer.)
        char drain[1500];
        while (::recv(client, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        ask(client, QStringLiteral("one-more.flood.test"), 4000);
        const TestDns::Reply busy = answerTo(client, 4000, 1000);
        QVERIFY(busy.ok);
        QCOMPARE(busy.rcode, 2);
        // Another client is served meanwhile.
        const TestDns::Reply other = TestDns::ask(dnsPort, QStringLiteral("other.served.test"), TestDns::A, false, 2000);
        QVERIFY(other.ok);
        QCOMPARE(other.rcode, 0);
        QCOMPARE(other.addresses, QList<QHostAddress>{QHostAddress(QStringLiteral("10.9.8.7"))});
        // 300 callers of one question: those past the bound learn at once.
        std::vector<int> callers;
        for (int i = 0; i < 300; ++i) {
            callers.push_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            ask(callers.back(), QStringLiteral("same.flood.test"), 7);
        }
        // Well before the upstream's time-out (seconds).
        QTest::qWait(300);
        int refusedAtOnce = 0;
        for (const int fd : callers) {
            char buffer[1500];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            const TestDns::Reply r = n > 0 ? TestDns::read(QByteArray(buffer, int(n))) : TestDns::Reply();
            refusedAtOnce += r.ok && r.id == 7 && r.rcode == 2;
            ::close(fd);
        }
        QVERIFY2(refusedAtOnce >= 300 - 256, qPrintable(QString::number(refusedAtOnce)));
        Sink sink;
        QElapsedTimer clock;
        clock.start();
        const QByteArray reply = tunnelReply(core.mixedPort, sink.port, 3000);
        QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.constData());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        ::close(client);
        ::close(silent);
    }
};

QTEST_GUILESS_MAIN(OstrelCoreDescriptorsTest)
#include "ostrel_core_descriptors_test.moc"
