// Groups, delay tests, health checks and traffic of the real OstrelCore, on loopback only.
#include "core_harness.h"
#include "curl_runner.h"
#include "local_origin.h"
#include "local_upstream.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// Runs the real core against servers on loopback and checks what its groups choose, what its delay
// tests report and what its traffic and connection calls return. Each test builds its own stack,
// adjusts routes and delays where needed, and calls start(), which sets up the core from a
// generated configuration and opens the listener. From then on curl's requests pass through the
// core's port to an upstream or straight to the origin, and the upstreams' tunnel counts show
// which way was taken. Health checks open tunnels too, so tests that count have to allow for them.
struct Stack {
    CoreHarness core;
    LocalOrigin origin;
    LocalUpstream fast{LocalUpstream::Http};
    LocalUpstream slow{LocalUpstream::Socks5};
    quint16 port = CoreHarness::freePort();
    // Nothing in the stack listens on this port, so connections to it fail: the proxy Dead and the
    // direct test of a closed port rely on that.
    quint16 closedPort = CoreHarness::freePort();

    Stack() {
        origin.setRoute(QStringLiteral("/ok"), {204, {}, {}, 0});
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        // The last number holds the answer back, in milliseconds, well beyond the 500 ms time-out
        // it is tested with.
        origin.setRoute(QStringLiteral("/late"), {200, "late", {}, 3000});
    }
    QString proxyUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QString target(const QString &host) const { return QStringLiteral("http://%1:%2/hello").arg(host).arg(origin.port()); }

    // Returns false at the first step that fails. Both arguments are pasted in as YAML, so their
    // lines need two spaces of indent and a closing line feed. The rules stand last in the
    // template, which lets a caller append another top-level section to them, as the relay test
    // does with hosts.
    bool start(const QString &groups, const QString &rules = QStringLiteral("  - MATCH,DIRECT\n")) {
        if (!core.start() || !core.init())
            return false;
        // The two texts go in last and in a single arg() call, so a percent sign and digit inside
        // them is not taken for a placeholder. Far sits in the reserved .invalid domain, which
        // does not resolve.
        const QString yaml = QStringLiteral(
                                 "mixed-port: %1\nlog-level: info\n"
                                 "proxies:\n"
                                 "  - {name: Fast, type: http, server: 127.0.0.1, port: %2}\n"
                                 "  - {name: Slow, type: socks5, server: 127.0.0.1, port: %3}\n"
                                 "  - {name: Dead, type: http, server: 127.0.0.1, port: %4}\n"
                                 "  - {name: Far, type: vless, server: far.invalid, port: 443, uuid: x}\n"
                                 "proxy-groups:\n%5"
                                 "rules:\n%6")
                                 .arg(port)
                                 .arg(fast.port())
                                 .arg(slow.port())
                                 .arg(closedPort)
                                 .arg(groups, rules);
        // An empty string means success. The listener starts only after this, as its port comes
        // from the configuration.
        const QString error = core.setup(yaml);
        if (!error.isEmpty()) {
            qWarning("setup: %s", qPrintable(error));
            return false;
        }
        return core.call(QStringLiteral("startListener"))["result"] == Json(true);
    }

    // Gives the whole result object, whose value is the delay in milliseconds or -1 for a failure.
    // The call is allowed 5000 ms more than the measurement, so the core's own verdict comes
    // first: a time-out of 500 leaves 5500.
    Json delay(const QString &name, const QString &url, int timeoutMs) {
        return core.call(QStringLiteral("asyncTestDelay"),
                         {{"proxy-name", toStd(name)}, {"timeout", timeoutMs}, {"test-url", toStd(url)}}, timeoutMs + 5000)["result"];
    }
    // Asks the core anew at each call, so tests can poll it until a health check has moved the
    // group.
    Json now(const QString &group) {
        return core.call(QStringLiteral("getProxies"))["result"]["proxies"][toStd(group)]["now"];
    }
};

} // namespace

// No counter, delay or port carries over from one test to the next; only the time zone is shared.
class OstrelCoreGroupsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the first test, so the zone is set before a core starts.
    void initTestCase() { qputenv("TZ", "Asia/Kolkata"); }

    void delayTestsMeasureTheFirstAnswer() {
        Stack s;
        QVERIFY(s.start(QStringLiteral("  - {name: Pick, type: select, proxies: [Fast, Slow]}\n")));
        const QString ok = s.origin.url(QStringLiteral("/ok"));
        Json d = s.delay(QStringLiteral("DIRECT"), ok, 2000);
        JCOMPARE(d["name"], Json("DIRECT"));
        JCOMPARE(d["url"], Json(toStd(ok)));
        QVERIFY2(d["value"].get<int>() > 0, d.dump().c_str());
        QVERIFY(s.delay(QStringLiteral("Fast"), ok, 2000)["value"].get<int>() > 0);
        QVERIFY(s.delay(QStringLiteral("Pick"), ok, 2000)["value"].get<int>() > 0);
        // One tunnel for Fast and one for Pick, whose current member is the first in its list.
        // DIRECT opens none; had Pick gone to Slow, the count would be 1.
        QCOMPARE(s.fast.tunnels, 2);
        // Three failures of different kinds give the same -1: a proxy that rejects, a server name
        // that does not resolve, and a name the configuration does not have.
        JCOMPARE(s.delay(QStringLiteral("REJECT"), ok, 2000)["value"], Json(-1));
        JCOMPARE(s.delay(QStringLiteral("Far"), ok, 2000)["value"], Json(-1));
        JCOMPARE(s.delay(QStringLiteral("Nobody"), ok, 2000)["value"], Json(-1));
        QElapsedTimer clock;
        clock.start();
        // Here the target itself cannot be reached; in the next check the target is up but the
        // proxy before it is not.
        JCOMPARE(s.delay(QStringLiteral("DIRECT"), QStringLiteral("http://127.0.0.1:%1/").arg(s.closedPort), 1000)["value"], Json(-1));
        JCOMPARE(s.delay(QStringLiteral("Dead"), ok, 1000)["value"], Json(-1));
        // An answer slower than the time-out is a failure, reported when the time-out ends.
        clock.restart();
        JCOMPARE(s.delay(QStringLiteral("DIRECT"), s.origin.url(QStringLiteral("/late")), 500)["value"], Json(-1));
        // The limit lies between the 500 ms time-out and the 3000 ms at which the answer would
        // come, so passing means the core did not wait for it.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // The history shows on the proxy's entry, in local time (this test runs the core in a zone
        // half an hour off the hour).
        const Json entry = s.core.call(QStringLiteral("getProxies"))["result"]["proxies"]["Fast"];
        QVERIFY(entry["history"].is_array() && !entry["history"].empty());
        const QString time = QString::fromStdString(entry["history"][0]["time"].get<std::string>());
        const QDateTime measured = QDateTime::fromString(time, Qt::ISODateWithMs);
        // Qt reads the text as local time only if it carries no Z or offset. A UTC clock reading
        // passed off as local would be 19800 seconds out here, far beyond the 60 allowed.
        QVERIFY2(measured.isValid() && measured.timeSpec() == Qt::LocalTime && qAbs(measured.secsTo(QDateTime::currentDateTime())) < 60,
                 qPrintable(time));
    }

    // The upstream's 400 ms delay is part of the plain figure and must vanish from the unified
    // one. The same proxy and route are measured both times, so only the setting explains the
    // difference.
    void unifiedDelayLeavesOutTheHandshake() {
        Stack s;
        s.slow.setDelay(400);
        // The final true keeps the connection open after an answer, so a second request can be
        // timed on it without a new handshake.
        s.origin.setRoute(QStringLiteral("/ka"), {204, {}, {}, 0, true});
        QVERIFY(s.start(QStringLiteral("  - {name: Pick, type: select, proxies: [Slow]}\n")));
        const QString ka = s.origin.url(QStringLiteral("/ka"));
        QVERIFY(s.delay(QStringLiteral("Slow"), ka, 3000)["value"].get<int>() >= 400);
        // Switches the setting on the running core, with no new setup; an empty result means no
        // error.
        JCOMPARE(s.core.call(QStringLiteral("updateConfig"), {{"unified-delay", true}})["result"], Json(""));
        const int unified = s.delay(QStringLiteral("Slow"), ka, 3000)["value"].get<int>();
        QVERIFY2(unified > 0 && unified < 400, qPrintable(QString::number(unified)));
        // A server that closes after one answer still gives a figure: the first one.
        QVERIFY(s.delay(QStringLiteral("Slow"), s.origin.url(QStringLiteral("/ok")), 3000)["value"].get<int>() >= 400);
    }

    void urlTestFollowsTheFasterUpstream() {
        Stack s;
        s.slow.setDelay(300);
        // Slow is listed first, so a move to Fast comes from measuring and not from the order. The
        // interval of one second lets the later change of speed be noticed within the test.
        const QString group = QStringLiteral("  - {name: Auto, type: url-test, proxies: [Slow, Fast], url: \"%1\", interval: 1}\n")
                                  .arg(s.origin.url(QStringLiteral("/ok")));
        QVERIFY(s.start(group, QStringLiteral("  - MATCH,Auto\n")));
        // The health check at setup reports each member as a delay event.
        const Json event = s.core.waitEvent([](const Json &e) {
            return e["type"] == Json("delay") && e["data"]["name"] == Json("Slow");
        });
        // Makes sure an event came before its fields are read.
        QVERIFY(event.is_object());
        QVERIFY(event["data"]["value"].get<int>() >= 300);
        QTRY_VERIFY_WITH_TIMEOUT(s.now(QStringLiteral("Auto")) == Json("Fast"), 5000);
        QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), s.target(QStringLiteral("127.0.0.1"))}).body, QByteArray("hello world"));
        const int fastTunnels = s.fast.tunnels;
        // At least one tunnel from a health check and one from curl. An exact count would not
        // hold, as the checks repeat every second.
        QVERIFY(fastTunnels >= 2);
        // When the other upstream becomes faster, the next check moves the group.
        s.slow.setDelay(0);
        s.fast.setDelay(300);
        QTRY_VERIFY_WITH_TIMEOUT(s.now(QStringLiteral("Auto")) == Json("Slow"), 6000);
    }

    // The choice follows the list: Dead fails its check, so the next member is used although Fast
    // works too.
    void fallbackSkipsDeadMembers() {
        Stack s;
        const QString group = QStringLiteral("  - {name: Safe, type: fallback, proxies: [Dead, Slow, Fast], url: \"%1\"}\n")
                                  .arg(s.origin.url(QStringLiteral("/ok")));
        QVERIFY(s.start(group, QStringLiteral("  - MATCH,Safe\n")));
        QTRY_VERIFY_WITH_TIMEOUT(s.now(QStringLiteral("Safe")) == Json("Slow"), 5000);
        // Health checks add to this count, so the request is measured from here and not from zero.
        const int before = s.slow.tunnels;
        QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), s.target(QStringLiteral("127.0.0.1"))}).body, QByteArray("hello world"));
        QCOMPARE(s.slow.tunnels, before + 1);
    }

    void loadBalanceSpreadsAndRelayChains() {
        Stack s;
        const QString groups = QStringLiteral(
            "  - {name: Spread, type: load-balance, strategy: round-robin, proxies: [Fast, Slow], url: \"http://127.0.0.1:%1/ok\"}\n"
            "  - {name: Chain, type: relay, proxies: [Fast, Slow]}\n").arg(s.origin.port());
        // The chain.test rule has to stand before MATCH, which would otherwise take that request
        // as well.
        QVERIFY(s.start(groups, QStringLiteral("  - DOMAIN,chain.test,Chain\n  - MATCH,Spread\n") +
                                    QStringLiteral("hosts:\n  chain.test: 127.0.0.1\n")));
        // Waiting for both checks gives a fixed base: four requests in turn add two to each side,
        // 1 + 2 = 3.
        QTRY_VERIFY_WITH_TIMEOUT(s.fast.tunnels == 1 && s.slow.tunnels == 1, 5000); // the health check
        for (int i = 0; i < 4; ++i)
            QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), s.target(QStringLiteral("127.0.0.1"))}).body, QByteArray("hello world"));
        QCOMPARE(s.fast.tunnels, 3);
        QCOMPARE(s.slow.tunnels, 3);
        // A relay goes through the first proxy to the second and from there to the target.
        QCOMPARE(runCurl({QStringLiteral("-x"), s.proxyUrl(), s.target(QStringLiteral("chain.test"))}).body, QByteArray("hello world"));
        QCOMPARE(s.fast.targets.last(), QStringLiteral("127.0.0.1:%1").arg(s.slow.port()));
        // The last proxy is given the name as the client wrote it, not the address listed under
        // hosts.
        QCOMPARE(s.slow.targets.last(), QStringLiteral("chain.test:%1").arg(s.origin.port()));
    }

    void trafficRatesMemoryAndClosingAll() {
        Stack s;
        QByteArray big(2 * 1024 * 1024, 'x');
        s.origin.setRoute(QStringLiteral("/big"), {200, big, {}, 0});
        // Replaces the stack's 3000 ms route, leaving room for the 3500 ms limit below.
        s.origin.setRoute(QStringLiteral("/late"), {200, "late", {}, 4000});
        QVERIFY(s.start(QStringLiteral("  - {name: Pick, type: select, proxies: [Fast]}\n")));
        // The per-second rate shows the transfer at the tick after its bytes pass (split over two when
        // it straddles one): watched from the start, as a slow curl may return after that tick.
        QProcess *download = startCurl({QStringLiteral("-x"), s.proxyUrl(), QStringLiteral("http://127.0.0.1:%1/big").arg(s.origin.port())});
        bool rateSeen = false;
        // The macro evaluates its expression again after it has succeeded, when the rate may be
        // back at zero. Keeping the result in rateSeen makes one sighting enough.
        QTRY_VERIFY_WITH_TIMEOUT(rateSeen = rateSeen || s.core.call(QStringLiteral("getTraffic"), false)["result"]["down"].get<qint64>() > 0,
                                 10000);
        QCOMPARE(finishCurl(download).body.size(), big.size());
        // With no rules given, the download went DIRECT and used neither upstream; asked with
        // true, the core reports nothing for it.
        JCOMPARE(s.core.call(QStringLiteral("getTraffic"), true)["result"], (Json{{"up", 0}, {"down", 0}}));
        QVERIFY(s.core.call(QStringLiteral("getMemory"))["result"].get<qint64>() > 0);
        JCOMPARE(s.core.call(QStringLiteral("forceGc"))["result"], Json(true));
        const QString late = QStringLiteral("http://127.0.0.1:%1/late").arg(s.origin.port());
        QProcess *a = startCurl({QStringLiteral("-x"), s.proxyUrl(), late});
        QProcess *b = startCurl({QStringLiteral("-x"), s.proxyUrl(), late});
        // Both connections must be open before the closing call, or one could start after it and
        // run its full time.
        QTRY_VERIFY_WITH_TIMEOUT(s.core.call(QStringLiteral("getConnections"))["result"]["connections"].size() == 2, 5000);
        s.core.call(QStringLiteral("closeConnections"));
        // Ending before the 4000 ms answer shows that the connection was cut, not served.
        QVERIFY(finishCurl(a).elapsedMs < 3500);
        QVERIFY(finishCurl(b).elapsedMs < 3500);
        // The list must be an empty array, not null.
        JCOMPARE(s.core.call(QStringLiteral("getConnections"))["result"]["connections"], Json::array());
    }
};

// The tests need an event loop but no display. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(OstrelCoreGroupsTest)
#include "ostrel_core_groups_test.moc"
