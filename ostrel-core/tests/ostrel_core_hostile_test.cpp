// The real OstrelCore under hostile input: frames, profiles, files, download errors and
// connections aimed at the core itself, over its real socket and ports.
#include "core_harness.h"
#include "curl_runner.h"
#include "local_origin.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>

namespace {

QString resultText(const Json &answer) {
    return answer.is_object() ? jsonText(answer.value("result", Json()), QStringLiteral("<none>")) : QStringLiteral("<no answer>");
}

int modeOf(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Index of the answer to id among everything the core sent, -1 when there is none.
int answerIndex(const CoreHarness &core, const QString &id) {
    for (int i = 0; i < core.messages().size(); ++i) {
        const Json &m = core.messages()[i];
        if (!m.contains("method") && m.value("id", Json()) == Json(toStd(id)))
            return i;
    }
    return -1;
}

// A valid profile of many top-level keys, slow enough to read that answers can overtake it.
QByteArray largeProfile(const QString &groupName) {
    QByteArray yaml = "proxy-groups:\n  - {name: " + groupName.toUtf8() + ", type: select, proxies: [DIRECT]}\n";
    for (int i = 0; i < 300000; ++i)
        yaml += "x-" + QByteArray::number(i) + ": " + QByteArray::number(i) + "\n";
    return yaml;
}

// Sends bytes on a fresh connection to the port and collects what comes back until the core
// closes (or the time is up).
QByteArray exchange(quint16 port, const QByteArray &request, bool halfClose, int timeoutMs = 5000) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return "<no connection>";
    socket.write(request);
    socket.waitForBytesWritten(1000);
    if (halfClose)
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    QByteArray reply;
    (void)QTest::qWaitFor(
        [&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    return reply + socket.readAll();
}

} // namespace

class OstrelCoreHostileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deepOrUndecodableFramesGetAnErrorAnswer() {
        CoreHarness core;
        QVERIFY(core.start());
        const QByteArray deep = R"({"id": "deep", "method": "getConfig", "arguments": )" + QByteArray(15000, '[') +
                                QByteArray(15000, ']') + "}";
        core.sendFrame(deep);
        Json answer = core.waitAnswer(QStringLiteral("deep"));
        JCOMPARE(answer["error"]["code"], Json("invalid_message"));
        JCOMPARE(answer["result"], Json());
        core.sendFrame("{\"id\": \"latin1\", \"method\": \"validateConfig\", \"arguments\": \"/tmp/caf\xe9.yaml\"}");
        answer = core.waitAnswer(QStringLiteral("latin1"));
        JCOMPARE(answer["error"]["code"], Json("invalid_message"));
        QVERIFY(jsonText(answer["error"]["message"]).contains(QStringLiteral("UTF-8")));
        // Neither UTF-8 nor JSON: the id is still read and answered.
        core.sendFrame("{\"id\": \"broken\", \"method\": \"getConfig\", \"arguments\": \"caf\xe9\", }");
        answer = core.waitAnswer(QStringLiteral("broken"));
        JCOMPARE(answer["error"]["code"], Json("invalid_message"));
        JCOMPARE(core.call(QStringLiteral("getIsInit"))["result"], Json(false));
        QCOMPARE(core.process().state(), QProcess::Running);
    }

    void profilesAreReadOffTheEventLoop() {
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        const QString big = core.writeFile(QStringLiteral("big.yaml"), largeProfile(QStringLiteral("Checked")));
        // The answer to a quick request overtakes the check of a large profile.
        const QString check = core.send(QStringLiteral("validateConfig"), toStd(big));
        const QString quick = core.send(QStringLiteral("getIsInit"));
        JCOMPARE(core.waitAnswer(check, 120000)["result"], Json(""));
        QVERIFY(core.waitAnswer(quick).is_object());
        QVERIFY(answerIndex(core, quick) < answerIndex(core, check));

        // Requests that depend on a configuration being set up wait for it, in order; the
        // traffic figures do not.
        core.writeFile(QStringLiteral("config.yaml"), largeProfile(QStringLiteral("Loaded")));
        const QString setup = core.send(QStringLiteral("setupConfig"), {{"selected-map", Json::object()}});
        const QString proxies = core.send(QStringLiteral("getProxies"));
        const QString traffic = core.send(QStringLiteral("getTraffic"));
        JCOMPARE(core.waitAnswer(setup, 120000)["result"], Json(""));
        const Json groups = core.waitAnswer(proxies)["result"];
        QVERIFY2(groups["proxies"].contains("Loaded"), groups.dump().substr(0, 300).c_str());
        QVERIFY(answerIndex(core, traffic) < answerIndex(core, setup));
        QVERIFY(answerIndex(core, setup) < answerIndex(core, proxies));
    }

    void hostileProfilesAndNumbersGetErrorsNotCrashes() {
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        QByteArray laughs = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
        for (int i = 1; i < 10; ++i)
            laughs += QStringLiteral("a%1: &a%1 [*a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2]\n")
                          .arg(i)
                          .arg(i - 1)
                          .toUtf8();
        const QString bomb = core.writeFile(QStringLiteral("bomb.yaml"), laughs);
        QCOMPARE(resultText(core.call(QStringLiteral("validateConfig"), toStd(bomb))),
                 QStringLiteral("configuration is too large (alias expansion)"));
        JCOMPARE(core.call(QStringLiteral("getConfig"), toStd(bomb))["error"]["code"], Json("invalid_config"));

        QVERIFY(core.setup(QStringLiteral("mixed-port: 1e23\n")).contains(QStringLiteral("'mixed-port' is out of range")));
        QVERIFY(resultText(core.call(QStringLiteral("updateConfig"), {{"socks-port", 1e300}}))
                    .contains(QStringLiteral("'socks-port' is out of range")));
        Json answer = core.call(QStringLiteral("initDravo"), {{"home-dir", toStd(core.home())}, {"version", 1e300}});
        JCOMPARE(answer["error"]["code"], Json("invalid_arguments"));
        QVERIFY(jsonText(answer["error"]["message"]).contains(QStringLiteral("'version'")));
        QCOMPARE(core.process().state(), QProcess::Running);
    }

    // A path is used by the system up to its first NUL: "<folder>\0/x" passed every check made on
    // the whole text while the folder itself was set to 0700. Control characters in any path of
    // the link are refused before anything looks at the file system.
    void pathsWithControlCharactersAreRefusedBeforeAnyFileIsTouched() {
        QTemporaryDir outer;
        QVERIFY(outer.isValid());
        const QString victim = outer.path() + QStringLiteral("/shared");
        QVERIFY(QDir().mkdir(victim));
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0755), 0);
        CoreHarness core;
        QVERIFY(core.start());
        for (const QString &home : QStringList{victim + QChar(0) + QStringLiteral("/x"), victim + QStringLiteral("\n/x"),
                                    victim + QChar(0x85)}) {
            Json answer = core.call(QStringLiteral("initDravo"), {{"home-dir", toStd(home)}, {"version", 1}});
            JCOMPARE(answer["error"]["code"], Json("init_failed"));
            QVERIFY2(jsonText(answer["error"]["message"]).contains(QStringLiteral("control character")), answer.dump().c_str());
        }
        QCOMPARE(modeOf(victim), 0755);
        QCOMPARE(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("shared")});
        JCOMPARE(core.call(QStringLiteral("getIsInit"))["result"], Json(false));

        QVERIFY(core.init());
        const QString profile = core.writeFile(QStringLiteral("p.yaml"), "proxies: []\n");
        for (const QString &path : QStringList{profile + QChar(0) + QStringLiteral(".x"), profile + QString(QChar(1)),
                                    profile + QStringLiteral("\n")}) {
            QVERIFY(resultText(core.call(QStringLiteral("validateConfig"), toStd(path))).contains(QStringLiteral("control character")));
            QVERIFY(jsonText(core.call(QStringLiteral("getConfig"), toStd(path))["error"]["message"]).contains(QStringLiteral("control character")));
        }
        QCOMPARE(core.setup(QStringLiteral("proxy-providers:\n  f: {type: file, path: \"p.yaml\\n\"}\n"
                                           "  h: {type: http, url: \"http://127.0.0.1:1/s\", path: \"s\\u0001.yaml\"}\n")),
                 QString());
        for (const char *name : {"f", "h"})
            QVERIFY(resultText(core.call(QStringLiteral("updateExternalProvider"), name)).contains(QStringLiteral("control character")));
        QVERIFY(!QFile::exists(core.home() + QStringLiteral("/s\x01.yaml")));
    }

    void fifosUnderAllowedFoldersNeverBlockTheCore() {
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        const QString fifo = core.home() + QStringLiteral("/profile.yaml");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(resultText(core.call(QStringLiteral("validateConfig"), toStd(fifo))).contains(QStringLiteral("not a regular file")));
        JCOMPARE(core.call(QStringLiteral("getConfig"), toStd(fifo))["error"]["code"], Json("invalid_config"));
        QCOMPARE(::mkfifo(QFile::encodeName(core.home() + QStringLiteral("/p.yaml")).constData(), 0600), 0);
        QCOMPARE(core.setup(QStringLiteral("proxy-providers:\n  p: {type: file, path: p.yaml}\n")), QString());
        QVERIFY(resultText(core.call(QStringLiteral("updateExternalProvider"), "p")).contains(QStringLiteral("not a regular file")));
        JCOMPARE(core.call(QStringLiteral("getIsInit"))["result"], Json(true));
    }

    void downloadErrorsNeverRepeatTheAddressSecrets() {
        CoreHarness core;
        LocalOrigin origin;  // answers 404 for every path here
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        QVERIFY(core.start() && core.init());
        core.call(QStringLiteral("startLog"));
        const QString yaml = QStringLiteral("log-level: debug\n"
                                            "geox-url: {geoip: \"http://geo:geopass@127.0.0.1:%1/g.dat?key=geokey\"}\n"
                                            "proxy-providers:\n"
                                            "  missing: {type: http, url: \"http://me:pa55word@127.0.0.1:%1/sub/x?token=t0k3n\", "
                                            "path: ./a.yaml}\n"
                                            "  refused: {type: http, url: \"http://me:pa55word@127.0.0.1:%2/sub?token=t0k3n\", "
                                            "path: ./b.yaml}\n")
                                 .arg(origin.port())
                                 .arg(closedPort);
        QCOMPARE(core.setup(yaml), QString());
        const QString missing = resultText(core.call(QStringLiteral("updateExternalProvider"), "missing", 15000));
        QCOMPARE(missing, QStringLiteral("download of http://127.0.0.1:%1/sub/x failed: HTTP 404").arg(origin.port()));
        const QString refused = resultText(core.call(QStringLiteral("updateExternalProvider"), "refused", 15000));
        QCOMPARE(refused, QStringLiteral("download of http://127.0.0.1:%1/sub failed: connection refused").arg(closedPort));
        const QString geo = resultText(core.call(QStringLiteral("updateGeoData"), "GEOIP", 15000));
        QCOMPARE(geo, QStringLiteral("download of http://127.0.0.1:%1/g.dat failed: HTTP 404").arg(origin.port()));
        QVERIFY(core.waitEvent([](const Json &e) { return e["type"] == Json("geoUpdate") && e["data"]["updating"] == Json(false); })
                    .is_object());
        QVERIFY(core.waitEvent([](const Json &e) {
                        return e["type"] == Json("log") && jsonText(e["data"]["Payload"]).contains(QStringLiteral("HTTP 404"));
                    }).is_object());
        for (const Json &m : core.messages()) {
            const QString text = toQ(m.dump());
            for (const char *secret : {"pa55word", "t0k3n", "geopass", "geokey"})
                QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text));
        }
    }

    void providerFilesArePrivate() {
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/sub.yaml"),
                        {200, "proxies:\n  - {name: S, type: http, server: 127.0.0.1, port: 9, password: secret}\n", {}, 0});
        // A downloaded file and folders kept from before with wide modes are tightened too.
        const QString kept = core.writeFile(QStringLiteral("providers/subs.yaml"), "proxies: []\n");
        for (const QString &path : QStringList{core.home(), core.home() + QStringLiteral("/providers"), kept})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        QVERIFY(core.start() && core.init());
        QCOMPARE(modeOf(core.home()), 0700);
        QCOMPARE(core.setup(QStringLiteral("proxy-providers:\n"
                                           "  subs: {type: http, url: \"%1\", path: ./providers/subs.yaml}\n"
                                           "  side: {type: file, path: ./profiles/providers/4/side.yaml}\n")
                                .arg(origin.url(QStringLiteral("/sub.yaml")))),
                 QString());
        QCOMPARE(modeOf(kept), 0600);
        QCOMPARE(modeOf(core.home() + QStringLiteral("/providers")), 0700);
        QCOMPARE(origin.requests, 0);  // tightened in place, not by a download
        QCOMPARE(resultText(core.call(QStringLiteral("updateExternalProvider"), "subs", 15000)), QString());
        QCOMPARE(resultText(core.call(QStringLiteral("sideLoadExternalProvider"),
                                      {{"providerName", "side"}, {"data", "proxies:\n  - {name: T, type: socks5, server: h, port: 1}\n"}})),
                 QString());
        QCOMPARE(modeOf(core.home() + QStringLiteral("/providers/subs.yaml")), 0600);
        QCOMPARE(modeOf(core.home() + QStringLiteral("/profiles/providers/4/side.yaml")), 0600);
        for (const QString &folder : {QStringLiteral("/providers"), QStringLiteral("/profiles"), QStringLiteral("/profiles/providers"),
                                      QStringLiteral("/profiles/providers/4")})
            QCOMPARE(modeOf(core.home() + folder), 0700);
    }

    void connectionsToTheCoreItselfAreRefused() {
        CoreHarness core;
        const quint16 port = CoreHarness::freePort();
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\nrules:\n  - MATCH,DIRECT\n").arg(port)), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QList<QStringList> loops = {
            {QStringLiteral("-p"), QStringLiteral("-x"), proxy, QStringLiteral("http://127.0.0.1:%1/").arg(port)},
            {QStringLiteral("-p"), QStringLiteral("-x"), proxy, QStringLiteral("http://localhost:%1/").arg(port)},
            {QStringLiteral("-x"), QStringLiteral("socks5h://127.0.0.1:%1").arg(port), QStringLiteral("http://127.0.0.1:%1/").arg(port)},
        };
        for (const QStringList &args : loops) {
            const CurlResult r = runCurl(args);
            QVERIFY2(r.exitCode != 0, r.body.constData());
        }
        // One client pipelining many CONNECTs to the core itself: refused once, nothing multiplies.
        const int before = openDescriptors(core.process().processId());
        QByteArray pipelined;
        for (int i = 0; i < 200; ++i)
            pipelined += QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(port).toUtf8();
        const QByteArray reply = exchange(port, pipelined, false);
        QVERIFY2(reply.startsWith("HTTP/1.1 502") || reply.startsWith("HTTP/1.1 403"), reply.left(200).constData());
        QVERIFY(!reply.contains("200 Connection established"));
        QVERIFY(QTest::qWaitFor([&] { return openDescriptors(core.process().processId()) <= before + 2; }, 5000));
        JCOMPARE(core.call(QStringLiteral("getConnections"))["result"]["connections"], Json::array());
    }

    void halfClosedAndBareLineFeedRequestsAreAnswered() {
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        const quint16 port = CoreHarness::freePort();
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(QStringLiteral("mixed-port: %1\nrules:\n  - MATCH,DIRECT\n").arg(port)), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        const QByteArray target = "127.0.0.1:" + QByteArray::number(origin.port());

        // The client ends its sending right after the request and still reads the answer.
        QByteArray reply = exchange(port, "GET http://" + target + "/hello HTTP/1.1\r\nHost: " + target + "\r\n\r\n", true);
        QVERIFY2(reply.startsWith("HTTP/1.1 200") && reply.endsWith("hello world"), reply.constData());

        // Heads ending in bare line feeds are read at once (not at the handshake deadline).
        reply = exchange(port, "GET http://" + target + "/hello HTTP/1.1\nHost: " + target + "\n\n", false);
        QVERIFY2(reply.startsWith("HTTP/1.1 200") && reply.endsWith("hello world"), reply.constData());
        QTcpSocket tunnel;
        tunnel.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(tunnel.waitForConnected(3000));
        tunnel.write("CONNECT " + target + " HTTP/1.1\n\n");
        QVERIFY(QTest::qWaitFor([&] { return tunnel.bytesAvailable() > 0; }, 5000));
        QVERIFY(tunnel.readAll().startsWith("HTTP/1.1 200 Connection established"));
        QCOMPARE(origin.requests, 2);
    }
};

QTEST_GUILESS_MAIN(OstrelCoreHostileTest)
#include "ostrel_core_hostile_test.moc"
