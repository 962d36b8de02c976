// The control link and the configuration of the real OstrelCore under a careless or hostile
// controller: the home folder it is given, frames it cannot read, answers it never reads,
// ports that are taken and geo files that appear late.
#include "control_handler.h"
#include "core_harness.h"
#include "curl_runner.h"
#include "geo_fixtures.h"
#include "local_origin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace core_control_link_test {

namespace {

int modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The body curl got through the proxy at port (with user:password when given), or its failure;
// with status, the HTTP status instead of the body.
QByteArray through(quint16 port, const QString &url, const QString &user = {}, bool status = false) {
    QStringList args = {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"), QStringLiteral("-x"),
                        QStringLiteral("http://127.0.0.1:%1").arg(port)};
    if (!user.isEmpty())
        args << QStringLiteral("-U") << user;
    if (status)
        args << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w") << QStringLiteral("%{http_code}");
    const CurlResult r = runCurl(args << url);
    return r.exitCode == 0 ? r.body : "curl failed: " + r.error;
}

} // namespace

class OstrelCoreControlLinkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A home folder the core cannot call its own is refused and left as it was.
    void homeDirIsRefusedUnlessItIsTheUsersOwnFolder() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString shared = work.filePath(QStringLiteral("shared"));
        const QString link = work.filePath(QStringLiteral("link"));
        const QString others = work.filePath(QStringLiteral("others"));
        const QString userHome = work.filePath(QStringLiteral("user-home"));
        for (const QString &folder : {shared, others, userHome})
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(shared, link));
        const QString rootLink = work.filePath(QStringLiteral("root"));
        QVERIFY(QFile::link(QStringLiteral("/"), rootLink));
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody"), others}), 0);
        // A folder straight below the root, made here so that nothing else depends on its mode.
        QTemporaryDir topLevel(QStringLiteral("/ostrel-core-home-XXXXXX"));
        QVERIFY(topLevel.isValid());
        for (const QString &folder : {shared, others, userHome, topLevel.path()})
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

        CoreHarness core;
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), userHome);
        QVERIFY(core.start(env));
        const struct {
            QString home;
            QString reason;
            QString untouched;
        } cases[] = {
            {link, QStringLiteral("is a symbolic link"), shared},
            {others, QStringLiteral("belongs to another user"), others},
            {userHome, QStringLiteral("is a system folder"), userHome},
            {topLevel.path(), QStringLiteral("is a system folder"), topLevel.path()},
            // Through a link into the root's own folders.
            {rootLink + QStringLiteral("/") + QFileInfo(topLevel.path()).fileName(), QStringLiteral("is a system folder"), topLevel.path()},
        };
        for (const auto &c : cases) {
            const Json answer = core.call(QStringLiteral("initDravo"), {{"home-dir", toStd(c.home)}, {"version", 1}});
            QVERIFY2(answer["error"].is_object(), qPrintable(c.home + QStringLiteral(": ") + toQ(answer.dump())));
            JCOMPARE(answer["error"]["code"], Json("init_failed"));
            const QString message = jsonText(answer["error"]["message"]);
            QVERIFY2(message.contains(c.reason), qPrintable(c.home + QStringLiteral(": ") + message));
            QCOMPARE(modeOf(c.untouched), 0755);
        }
        JCOMPARE(core.call(QStringLiteral("getIsInit"))["result"], Json(false));
        // A folder of the user's own, created or already there, is made private.
        const QString fresh = work.filePath(QStringLiteral("a/b/home"));
        JCOMPARE(core.call(QStringLiteral("initDravo"), {{"home-dir", toStd(fresh)}, {"version", 1}})["result"], Json(true));
        QCOMPARE(modeOf(fresh), 0700);
        JCOMPARE(core.call(QStringLiteral("initDravo"), {{"home-dir", toStd(shared)}, {"version", 1}})["result"], Json(true));
        QCOMPARE(modeOf(shared), 0700);
    }

    // A frame that is no valid JSON still gets an error answer when its id can be read, wherever
    // the id stands; one without a readable id is dropped, and the link goes on.
    void unreadableFramesWithAnIdGetAnErrorAnswer() {
        CoreHarness core;
        QVERIFY(core.start());
        const struct {
            QByteArray frame;
            QString id;
        } owed[] = {
            {R"({"id": "nan", "method": "getIsInit", "arguments": NaN})", QStringLiteral("nan")},
            {R"({"id": "surrogate", "method": "getConfig", "arguments": "\ud800"})", QStringLiteral("surrogate")},
            {R"({"id": "huge", "method": "updateConfig", "arguments": {"mixed-port": 1e99999}})", QStringLiteral("huge")},
            {R"({"method": "getIsInit", "arguments": [-Infinity, {"id": "inner"}], "id": 41})", QStringLiteral("41")},
            {R"({"id": "tail", "method": "getIsInit"} {"id": "second"})", QStringLiteral("tail")},
            {R"({"id": "cut", "method": "getIsInit", "arguments": {"a": [1, 2)", QStringLiteral("cut")},
            // An id holding a quote, comma and brace (a plain literal: moc misreads an escaped quote in a raw one).
            {"{\"id\": \"a,b}\\\"c\", \"method\": \"getIsInit\", \"arguments\": 0x10}", QStringLiteral("a,b}\"c")},
        };
        for (const auto &c : owed)
            core.sendFrame(c.frame);
        for (const auto &c : owed) {
            const Json answer = core.waitAnswer(c.id);
            QVERIFY2(answer.is_object(), c.frame.constData());
            JCOMPARE(answer["result"], Json());
            JCOMPARE(answer["error"]["code"], Json("invalid_message"));
            QVERIFY(jsonText(answer["error"]["message"]).startsWith(QStringLiteral("malformed control message")));
        }
        // No id to answer: nothing comes back for these.
        const qsizetype before = core.messages().size();
        for (const QByteArray &frame : {QByteArray(R"([{"id": "listed", "method": "getIsInit"}])"),
                                        QByteArray(R"({"id": NaN, "method": "getIsInit"})"),
                                        QByteArray(R"({"id": 1e99999, "method": "getIsInit"})"),
                                        QByteArray(R"({"method": "getIsInit", "arguments": NaN})"),
                                        QByteArray("{\"id\": \"open"), QByteArray("{\"id\": \"x\\"), QByteArray("{\"id\"")})
            core.sendFrame(frame);
        JCOMPARE(core.call(QStringLiteral("getIsInit"))["result"], Json(false));
        QCOMPARE(core.messages().size(), before + 1);
    }

    // A controller that sends requests but does not read the answers: the core stops taking
    // requests once a bounded amount of answers waits, instead of piling them up; every request
    // is answered once the controller reads again.
    void unreadAnswersStopTheCoreTakingRequests() {
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        // Large answers of few parts: proxies of long names.
        const QByteArray longName(1000, 'n');
        QByteArray yaml = "proxies:\n";
        QByteArray names;
        for (int i = 0; i < 100; ++i) {
            const QByteArray name = "p" + QByteArray::number(i) + longName;
            yaml += "  - {name: " + name + ", type: socks5, server: 127.0.0.1, port: 9}\n";
            names += (i ? ", " : "") + name;
        }
        yaml += "proxy-groups:\n  - {name: All, type: select, proxies: [" + names + "]}\n";
        QCOMPARE(core.setup(QString::fromUtf8(yaml)), QString());
        QVERIFY(jsonBytes(core.call(QStringLiteral("getProxies"))).size() > 250 * 1024);

        // 40 requests of 100 kB each (padded), sent without reading: how many the core took
        // shows in what it left in the link once it takes no more for a while.
        core.setReading(false);
        const int count = 40, size = 100 * 1024;
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            ids << QStringLiteral("u%1").arg(i);
            const QByteArray head = "{\"id\": \"" + ids.last().toUtf8() + "\", \"method\": \"getProxies\", \"padding\": \"";
            core.sendFrame(head + QByteArray(size - head.size() - 2, 'x') + "\"}");
        }
        const qint64 sent = core.unsentBytes();
        qint64 last = -1;
        QElapsedTimer still;
        still.start();
        (void)QTest::qWaitFor(
            [&] {
                const qint64 now = core.unsentBytes();
                if (now != last) {
                    last = now;
                    still.restart();
                }
                return now == 0 || still.elapsed() > 100;
            },
            20000);
        const double taken = double(sent - core.unsentBytes()) / double(count * size);
        QVERIFY2(taken < 0.5, qPrintable(QStringLiteral("the core took %1 of the requests").arg(taken)));

        core.setReading(true);
        for (const QString &id : ids)
            QVERIFY2(core.waitAnswer(id, 20000)["result"].contains("proxies"), qPrintable(id));
        QCOMPARE(core.unsentBytes(), 0);
    }

    // Requests that wait on a server for their whole timeout (delay tests, provider updates) never
    // stop the link: with more of them pending than the link holds short requests, state,
    // configuration and shutdown requests are still read and answered at once; past their own
    // bound, long ones are answered with an error; all are answered once the server goes.
    void longRequestsNeverStopTheLink() {
        CoreHarness core;
        // A server that takes connections and never answers: delay tests through it and the
        // provider's download from it wait.
        QTcpServer hole;
        QVERIFY(hole.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> held;
        connect(&hole, &QTcpServer::newConnection, &hole, [&] {
            while (QTcpSocket *socket = hole.nextPendingConnection())
                held << socket;
        });
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("proxies:\n  - {name: Hole, type: http, server: 127.0.0.1, port: %1}\n"
                                           "proxy-providers:\n  hang: {type: http, url: \"http://127.0.0.1:%1/p\", path: ./hang.yaml, interval: 0}\n")
                                .arg(hole.serverPort())),
                 QString());
        const int delays = 100, updates = ControlHandler::kMaxLongRunning - delays + 14;
        QStringList delayIds, updateIds;
        for (int i = 0; i < delays; ++i)
            delayIds << core.send(QStringLiteral("asyncTestDelay"), {{"proxy-name", "Hole"}, {"timeout", 60000}, {"test-url", "http://127.0.0.1:1/"}});
        for (int i = 0; i < updates; ++i)
            updateIds << core.send(QStringLiteral("updateExternalProvider"), "hang");
        // Every delay test is under way and the short requests are answered meanwhile.
        QVERIFY(QTest::qWaitFor([&] { return held.size() >= delays + 1; }, 10000));
        JCOMPARE(core.call(QStringLiteral("getIsInit"))["result"], Json(true));
        JCOMPARE(core.call(QStringLiteral("closeConnections"))["result"], Json(true));
        JCOMPARE(core.call(QStringLiteral("getTraffic"))["error"], Json());
        // The long requests past the bound were answered with an error at once.
        for (int i = 0; i < updates; ++i) {
            const Json answer = core.waitAnswer(updateIds[i], i < updates - 14 ? 0 : 5000);
            if (i < updates - 14)
                QVERIFY2(!answer.is_object(), qPrintable(updateIds[i]));
            else
                JCOMPARE(answer["error"]["code"], Json("too_many_requests"));
        }
        // The server goes: every test and update is answered with its failure.
        hole.close();
        for (QTcpSocket *socket : std::as_const(held))
            socket->abort();
        for (const QString &id : std::as_const(delayIds))
            QVERIFY2(core.waitAnswer(id, 10000)["result"].contains("value"), qPrintable(id));
        for (int i = 0; i < updates - 14; ++i)
            QVERIFY2(core.waitAnswer(updateIds[i], 10000)["result"].is_string(), qPrintable(updateIds[i]));
        // Their places are free again.
        JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), "hang")["error"], Json());
    }

    // A configuration whose port is taken reports it and leaves the previous listener serving,
    // with the settings just loaded; the port is taken up once it is free.
    void aTakenPortLeavesThePreviousListenerServing() {
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        const QString url = origin.url(QStringLiteral("/hello"));
        const quint16 first = CoreHarness::freePort();
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        const quint16 taken = squatter.serverPort();
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\n").arg(first)), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        QCOMPARE(through(first, url), QByteArray("hello world"));

        const QString error = core.setup(QStringLiteral("mixed-port: %1\nauthentication: [\"me:secret\"]\n").arg(taken));
        QVERIFY2(error.contains(QStringLiteral(":%1").arg(taken)), qPrintable(error));
        QCOMPARE(through(first, url, QStringLiteral("me:secret")), QByteArray("hello world"));
        QCOMPARE(through(first, url, {}, true), QByteArray("407"));
        // The same again, settings unchanged: the listener stays as it is.
        QVERIFY(!core.setup(QStringLiteral("mixed-port: %1\nauthentication: [\"me:secret\"]\n").arg(taken)).isEmpty());
        QCOMPARE(through(first, url, QStringLiteral("me:secret")), QByteArray("hello world"));

        squatter.close();
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\n").arg(taken)), QString());
        QCOMPARE(through(taken, url), QByteArray("hello world"));
        QVERIFY(through(first, url).startsWith("curl failed"));
    }

    // A configuration that moves a port to another address (the LAN allowed, a chosen address)
    // where someone else holds it: the port keeps a listener, as it was, on the old address.
    void aFailedRebindLeavesEveryPortServed_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("served");  // host:port after the failed setup
        // P: the port that served; T: taken at the new address; M, R: free.
        QTest::newRow("same port, new address taken") << QStringLiteral("mixed-port: P\n")
                                                      << QStringLiteral("mixed-port: P\n") << QStringList{QStringLiteral("127.0.0.1:P")};
        QTest::newRow("new port taken, the old one taken at the new address")
            << QStringLiteral("mixed-port: P\n") << QStringLiteral("mixed-port: T\n") << QStringList{QStringLiteral("127.0.0.1:P")};
        QTest::newRow("another inbound moves onto the port") << QStringLiteral("mixed-port: P\nport: R\n")
                                                             << QStringLiteral("mixed-port: M\nport: P\n")
                                                             << QStringList{QStringLiteral("127.0.0.1:P"), QStringLiteral("127.0.0.2:M"),
                                                                            QStringLiteral("127.0.0.2:R")};
    }

    void aFailedRebindLeavesEveryPortServed() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, served);
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        const QString url = origin.url(QStringLiteral("/hello"));
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const QHash<QChar, quint16> ports = {{QLatin1Char('P'), CoreHarness::freePort()},
                                             {QLatin1Char('T'), squatter.serverPort()},
                                             {QLatin1Char('M'), CoreHarness::freePort()},
                                             {QLatin1Char('R'), CoreHarness::freePort()}};
        const auto fill = [&ports](QString text) {
            for (auto it = ports.begin(); it != ports.end(); ++it)
                text.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(it.key())), QString::number(it.value()));
            return text;
        };
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(fill(before)), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        QTcpServer lanHolder;
        QVERIFY(lanHolder.listen(QHostAddress(QStringLiteral("127.0.0.2")), ports[QLatin1Char('P')]));

        const QString error = core.setup(fill(after + QStringLiteral("allow-lan: true\nbind-address: 127.0.0.2\n")));
        QVERIFY2(error.contains(QStringLiteral("cannot listen on 127.0.0.2:")), qPrintable(error));
        for (const QString &place : served) {
            const QStringList hostPort = fill(place).split(QLatin1Char(':'));
            const CurlResult r = runCurl({QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"), QStringLiteral("-x"),
                                          QStringLiteral("http://%1:%2").arg(hostPort[0], hostPort[1]), url});
            QVERIFY2(r.body == "hello world", qPrintable(place + QStringLiteral(": ") + QString::fromUtf8(r.error)));
        }
    }

    // Geo files missing at one setup are read by the next once they are there.
    void geoFilesThatAppearLaterAreReadByTheNextSetup() {
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        const quint16 port = CoreHarness::freePort();
        QVERIFY(core.start() && core.init());
        const QString yaml = QStringLiteral("mixed-port: %1\nhosts:\n  www.geo.test: 127.0.0.1\n"
                                            "rules:\n  - GEOSITE,fixture,REJECT\n  - MATCH,DIRECT\n")
                                 .arg(port);
        const QString url = QStringLiteral("http://www.geo.test:%1/hello").arg(origin.port());
        QCOMPARE(core.setup(yaml), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        QCOMPARE(through(port, url), QByteArray("hello world"));  // no GEOSITE.dat: nothing matches

        using namespace GeoFixtures;
        QVERIFY(writeFile(core.home() + QStringLiteral("/GEOSITE.dat"),
                          geoSiteDat({{QStringLiteral("FIXTURE"), {{QStringLiteral("domain"), QStringLiteral("geo.test"), {}}}}})));
        QCOMPARE(core.setup(yaml), QString());
        QVERIFY(!through(port, url).contains("hello world"));
    }
};

} // namespace core_control_link_test

using core_control_link_test::OstrelCoreControlLinkTest;
QTEST_GUILESS_MAIN(OstrelCoreControlLinkTest)
#include "ostrel_core_control_link_test.moc"
