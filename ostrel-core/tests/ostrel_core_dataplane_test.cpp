// The data plane of the real OstrelCore on loopback, with real curl as the client.
#include "core_harness.h"
#include "curl_runner.h"
#include "local_origin.h"
#include "local_upstream.h"

#include <QTcpSocket>

#include <algorithm>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Stack {
    CoreHarness core;
    LocalOrigin origin;
    LocalUpstream upHttp{LocalUpstream::Http, QStringLiteral("hu"), QStringLiteral("hp")};
    LocalUpstream upSocks{LocalUpstream::Socks5, QStringLiteral("su"), QStringLiteral("sp")};
    quint16 port = CoreHarness::freePort();

    QString proxyUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QString socksUrl() const { return QStringLiteral("socks5h://127.0.0.1:%1").arg(port); }
    QString target(const QString &host, const QString &path = QStringLiteral("/hello")) const {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(origin.port()).arg(path);
    }

    // Starts the core with the given extra settings and rules, listening on the mixed port.
    bool start(const QString &extra, const QString &rules) {
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        if (!core.start() || !core.init())
            return false;
        const QString yaml = QStringLiteral(
                                 "mixed-port: %1\nallow-lan: false\nlog-level: debug\n%2"
                                 "hosts:\n  via-http.test: 127.0.0.1\n  a.socks.test: 127.0.0.1\n  blocked.test: 127.0.0.1\n"
                                 "  re42.test: 127.0.0.1\n  x.and.test: 127.0.0.1\n  resolve.test: 127.0.0.1\n  direct.test: 127.0.0.1\n"
                                 "proxies:\n"
                                 "  - {name: UpHttp, type: http, server: 127.0.0.1, port: %3, username: hu, password: hp}\n"
                                 "  - {name: UpSocks, type: socks5, server: 127.0.0.1, port: %4, username: su, password: sp}\n"
                                 "  - {name: Far, type: trojan, server: far.invalid, port: 443, password: x}\n"
                                 "proxy-groups:\n  - {name: Pick, type: select, proxies: [Far, UpHttp]}\n"
                                 "rules:\n%5")
                                 .arg(port)
                                 .arg(extra)
                                 .arg(upHttp.port())
                                 .arg(upSocks.port())
                                 .arg(rules);
        const QString error = core.setup(yaml);
        if (!error.isEmpty()) {
            qWarning("setup: %s", qPrintable(error));
            return false;
        }
        return core.call(QStringLiteral("startListener")).value("result", Json()) == Json(true);
    }
};

const QString kRules = QStringLiteral(
    "  - DOMAIN,via-http.test,UpHttp\n"
    "  - DOMAIN-SUFFIX,socks.test,UpSocks\n"
    "  - DOMAIN-KEYWORD,blocked,REJECT\n"
    "  - DOMAIN-REGEX,^re[0-9]+\\.test$,UpHttp\n"
    "  - AND,((DOMAIN-SUFFIX,and.test),(NETWORK,TCP)),UpSocks\n"
    "  - DOMAIN,direct.test,DIRECT\n"
    "  - DOMAIN,far.test,Pick\n"
    "  - IP-CIDR,127.0.0.1/32,REJECT,no-resolve\n"
    "  - IP-CIDR,127.0.0.0/8,UpSocks\n"
    "  - MATCH,DIRECT\n");

} // namespace

class OstrelCoreDataplaneTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void httpSocksAndConnectReachTheOrigin() {
        Stack s;
        QVERIFY(s.start({}, QStringLiteral("  - MATCH,DIRECT\n")));
        const QString url = s.target(QStringLiteral("127.0.0.1"));
        const QList<QStringList> clients = {
            {QStringLiteral("-x"), s.proxyUrl(), url},
            {QStringLiteral("-p"), QStringLiteral("-x"), s.proxyUrl(), url},
            {QStringLiteral("-x"), s.socksUrl(), url},
        };
        for (const QStringList &args : clients) {
            const CurlResult r = runCurl(args);
            QVERIFY2(r.exitCode == 0, r.error.constData());
            QCOMPARE(r.body, QByteArray("hello world"));
        }
        QCOMPARE(s.origin.requests, 3);
        // A plain proxy request reaches the origin in origin form, without proxy headers.
        QCOMPARE(s.origin.paths.first(), QStringLiteral("/hello"));
        QVERIFY(!s.origin.heads.first().toLower().contains("proxy-"));
    }

    void rulesRouteToUpstreamsDirectAndReject_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("socks");
        QTest::addColumn<QString>("via");   // "http", "socks", "direct" or "reject"
        QTest::newRow("domain to http upstream") << "via-http.test" << false << "http";
        QTest::newRow("suffix to socks upstream") << "a.socks.test" << true << "socks";
        QTest::newRow("keyword rejected") << "blocked.test" << false << "reject";
        QTest::newRow("keyword rejected over socks") << "blocked.test" << true << "reject";
        QTest::newRow("regex") << "re42.test" << true << "http";
        QTest::newRow("logic and") << "x.and.test" << false << "socks";
        QTest::newRow("direct") << "direct.test" << false << "direct";
        QTest::newRow("address without resolving") << "127.0.0.1" << false << "reject";
        QTest::newRow("cidr after resolving") << "resolve.test" << true << "socks";
        QTest::newRow("undialable proxy fails") << "far.test" << false << "fail";
    }

    void rulesRouteToUpstreamsDirectAndReject() {
        QFETCH(QString, host);
        QFETCH(bool, socks);
        QFETCH(QString, via);
        Stack s;
        QVERIFY(s.start({}, kRules));
        s.core.call(QStringLiteral("startLog"));
        const CurlResult r = runCurl({QStringLiteral("-x"), socks ? s.socksUrl() : s.proxyUrl(), s.target(host)});
        if (via == QLatin1String("reject") || via == QLatin1String("fail")) {
            QVERIFY(r.exitCode != 0 || !r.body.contains("hello world"));
            QCOMPARE(s.origin.requests, 0);
        } else {
            QVERIFY2(r.exitCode == 0, r.error.constData());
            QCOMPARE(r.body, QByteArray("hello world"));
        }
        QCOMPARE(s.upHttp.tunnels, via == QLatin1String("http") ? 1 : 0);
        QCOMPARE(s.upSocks.tunnels, via == QLatin1String("socks") ? 1 : 0);
        if (via == QLatin1String("fail")) {
            const Json log = s.core.waitEvent([](const Json &e) {
                return e.value("type", Json()) == Json("log") &&
                       jsonText(e["data"]["Payload"]).contains(QStringLiteral("cannot be dialled by this core"));
            });
            QVERIFY(log.is_object());
            JCOMPARE(log["data"]["LogLevel"], Json("error"));
        }
    }

    void modesOverrideTheRules() {
        Stack s;
        QVERIFY(s.start({}, kRules));
        QCOMPARE(jsonText(s.core.call(QStringLiteral("updateConfig"), {{"mode", "direct"}})["result"]), QString());
        CurlResult r = runCurl({QStringLiteral("-x"), s.proxyUrl(), s.target(QStringLiteral("blocked.test"))});
        QCOMPARE(r.body, QByteArray("hello world"));
        QCOMPARE(jsonText(s.core.call(QStringLiteral("updateConfig"), {{"mode", "global"}})["result"]), QString());
        QCOMPARE(jsonText(s.core.call(QStringLiteral("changeProxy"), {{"group-name", "GLOBAL"}, {"proxy-name", "UpSocks"}})["result"]),
                 QString());
        r = runCurl({QStringLiteral("-x"), s.proxyUrl(), s.target(QStringLiteral("blocked.test"))});
        QCOMPARE(r.body, QByteArray("hello world"));
        QCOMPARE(s.upSocks.tunnels, 1);
    }

    void authenticationIsRequiredAndChecked() {
        Stack s;
        QVERIFY(s.start(QStringLiteral("authentication:\n  - \"me:secret\"\n"), QStringLiteral("  - MATCH,DIRECT\n")));
        const QString url = s.target(QStringLiteral("127.0.0.1"));
        CurlResult r = runCurl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                                QStringLiteral("-x"), s.proxyUrl(), url});
        QCOMPARE(r.body, QByteArray("407"));
        r = runCurl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                     QStringLiteral("-U"), QStringLiteral("me:wrong"), QStringLiteral("-x"), s.proxyUrl(), url});
        QCOMPARE(r.body, QByteArray("407"));
        r = runCurl({QStringLiteral("-U"), QStringLiteral("me:secret"), QStringLiteral("-x"), s.proxyUrl(), url});
        QCOMPARE(r.body, QByteArray("hello world"));
        r = runCurl({QStringLiteral("-x"), s.socksUrl(), url});
        QVERIFY(r.exitCode != 0);
        r = runCurl({QStringLiteral("-x"), QStringLiteral("socks5h://me:wrong@127.0.0.1:%1").arg(s.port), url});
        QVERIFY(r.exitCode != 0);
        r = runCurl({QStringLiteral("-x"), QStringLiteral("socks5h://me:secret@127.0.0.1:%1").arg(s.port), url});
        QCOMPARE(r.body, QByteArray("hello world"));
        QCOMPARE(s.origin.requests, 2);
    }

    void upstreamCredentialsAreSent() {
        Stack s;
        QVERIFY(s.start({}, kRules));
        // The upstreams require the credentials the configuration gives them.
        QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), s.target(QStringLiteral("via-http.test"))}).body, QByteArray("hello world"));
        QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), s.target(QStringLiteral("a.socks.test"))}).body, QByteArray("hello world"));
        QCOMPARE(s.upHttp.refusedAuth + s.upSocks.refusedAuth, 0);
    }

    void byteCountersEqualTheBytesMoved() {
        Stack s;
        QByteArray big(3 * 1024 * 1024 + 17, 'b');
        for (int i = 0; i < big.size(); i += 4096)
            big[i] = char('a' + (i / 4096) % 26);
        s.origin.setRoute(QStringLiteral("/big"), {200, big, {}, 0});
        QVERIFY(s.start({}, kRules));
        for (bool socks : {false, true}) {
            s.core.call(QStringLiteral("resetTraffic"));
            const qint64 sentBefore = s.origin.bytesSent, receivedBefore = s.origin.bytesReceived;
            const QString host = socks ? QStringLiteral("a.socks.test") : QStringLiteral("direct.test");
            const CurlResult r = runCurl({QStringLiteral("-p"), QStringLiteral("-x"), s.proxyUrl(), s.target(host, QStringLiteral("/big"))});
            QVERIFY2(r.exitCode == 0, r.error.constData());
            QCOMPARE(r.body, big);
            const qint64 down = s.origin.bytesSent - sentBefore, up = s.origin.bytesReceived - receivedBefore;
            const Json expected = {{"up", up}, {"down", down}};
            Json total;
            (void)QTest::qWaitFor([&] { return (total = s.core.call(QStringLiteral("getTotalTraffic"), false)["result"]) == expected; }, 5000);
            QVERIFY2(total == expected, (std::string(socks ? "socks: " : "direct: ") + total.dump() + " vs " + expected.dump()).c_str());
            const Json proxied = s.core.call(QStringLiteral("getTotalTraffic"), true)["result"];
            JCOMPARE(proxied, socks ? (Json{{"up", up}, {"down", down}}) : (Json{{"up", 0}, {"down", 0}}));
            // The finished request's record carries the same final figures.
            const Json request = s.core.waitEvent([&](const Json &e) {
                return e.value("type", Json()) == Json("request") && e["data"]["metadata"]["host"] == Json(toStd(host));
            });
            JCOMPARE((Json{{"up", request["data"]["upload"]}, {"down", request["data"]["download"]}}), expected);
            s.core.clearEvents();
        }
    }

    void connectionsAreTrackedAndClosable() {
        Stack s;
        s.origin.setRoute(QStringLiteral("/slow"), {200, "late", {}, 4000});
        QVERIFY(s.start({}, kRules));
        QProcess *curl = startCurl({QStringLiteral("-x"), s.proxyUrl(), s.target(QStringLiteral("a.socks.test"), QStringLiteral("/slow"))});
        Json list;
        // Listed once routed; the address the core dialled (the upstream's) follows once connected.
        QTRY_VERIFY_WITH_TIMEOUT((list = s.core.call(QStringLiteral("getConnections"))["result"]["connections"]).size() == 1 &&
                                     list[0]["metadata"]["remoteDestination"] == Json("127.0.0.1"),
                                 5000);
        const Json c = list[0];
        JCOMPARE(c["chains"], (Json{"UpSocks"}));
        JCOMPARE(c["rule"], Json("DOMAIN-SUFFIX"));
        JCOMPARE(c["rulePayload"], Json("socks.test"));
        JCOMPARE(c["metadata"]["host"], Json("a.socks.test"));
        JCOMPARE(c["metadata"]["destinationPort"], Json(toStd(QString::number(s.origin.port()))));
        JCOMPARE(c["metadata"]["network"], Json("tcp"));
        QVERIFY(c["metadata"]["sourcePort"].is_string());
        QVERIFY(c["start"].is_string());
        // Its record is sent when it ends, not while it is open.
        const auto isRequest = [](const Json &e) { return e.value("type", Json()) == Json("request"); };
        QVERIFY(std::none_of(s.core.events().begin(), s.core.events().end(), isRequest));
        JCOMPARE(s.core.call(QStringLiteral("closeConnection"), c["id"])["result"], Json(true));
        const CurlResult r = finishCurl(curl);
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.elapsedMs < 3500, qPrintable(QString::number(r.elapsedMs)));
        JCOMPARE(s.core.call(QStringLiteral("getConnections"))["result"]["connections"], Json::array());
        const Json request = s.core.waitEvent(isRequest);
        JCOMPARE(request["data"]["id"], c["id"]);
        JCOMPARE(request["data"]["chains"], c["chains"]);
        JCOMPARE(request["data"]["metadata"]["remoteDestination"], Json("127.0.0.1"));
    }

    void listenersFollowStartAndStop() {
        Stack s;
        QVERIFY(s.start({}, QStringLiteral("  - MATCH,DIRECT\n")));
        const QString url = s.target(QStringLiteral("127.0.0.1"));
        QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), url}).body, QByteArray("hello world"));
        JCOMPARE(s.core.call(QStringLiteral("stopListener"))["result"], Json(true));
        QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), url}).exitCode, 7); // connection refused
        JCOMPARE(s.core.call(QStringLiteral("startListener"))["result"], Json(true));
        QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), url}).body, QByteArray("hello world"));
        // A new mixed port from the runtime parameters moves the listener.
        const quint16 other = CoreHarness::freePort();
        JCOMPARE(s.core.call(QStringLiteral("updateConfig"), {{"mixed-port", other}, {"allow-lan", false}})["result"], Json(""));
        QCOMPARE(runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(other), url}).body, QByteArray("hello world"));
        QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), url}).exitCode, 7);
    }

    // A loopback socket on the port that allows sharing (SO_REUSEPORT), or -1 when the bind fails.
    static int sharingSocketOn(quint16 port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The workers share one listening socket: a port another socket holds is refused, even one
    // that allows sharing, and stays with its holder; and no other socket can join the core's port
    // to take a share of its connections.
    void theListeningPortIsNeverShared() {
        {
            Stack s;
            const int holder = sharingSocketOn(s.port);
            QVERIFY(holder >= 0);
            QVERIFY(!s.start({}, QStringLiteral("  - MATCH,DIRECT\n")));
            // Connections to the port all reach the holder.
            for (int i = 0; i < 8; ++i) {
                QTcpSocket client;
                client.connectToHost(QHostAddress::LocalHost, s.port);
                QVERIFY(client.waitForConnected(2000));
                const int taken = ::accept(holder, nullptr, nullptr);
                QVERIFY(taken >= 0);
                ::close(taken);
            }
            ::close(holder);
        }
        Stack s;
        QVERIFY(s.start({}, QStringLiteral("  - MATCH,DIRECT\n")));
        const int intruder = sharingSocketOn(s.port);
        if (intruder >= 0)
            ::close(intruder);
        QCOMPARE(intruder, -1);
        // Every worker still takes connections from the one socket.
        const QString url = s.target(QStringLiteral("127.0.0.1"));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), url}).body, QByteArray("hello world"));
    }
};

QTEST_GUILESS_MAIN(OstrelCoreDataplaneTest)
#include "ostrel_core_dataplane_test.moc"
