// Proxy and rule providers, geo database updates and profile clean-up of the real OstrelCore.
#include "core_harness.h"
#include "curl_runner.h"
#include "local_origin.h"
#include "local_upstream.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray proxyList(const QList<std::pair<QString, quint16>> &proxies) {
    QByteArray out = "proxies:\n";
    for (const auto &[name, port] : proxies)
        out += QStringLiteral("  - {name: %1, type: http, server: 127.0.0.1, port: %2}\n").arg(name).arg(port).toUtf8();
    return out;
}

bool isEvent(const Json &e, const char *type, const Json &data) { return e["type"] == Json(type) && e["data"] == data; }

// Answers each request with the bytes given for its path, exactly as written, then closes: the
// framings and redirects a download meets.
class RawAnswers : public QObject {
public:
    RawAnswers() {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->peek(64 * 1024);
                    if (!head.contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    socket->write(answers.value(QString::fromUtf8(head.split(' ').value(1)), "HTTP/1.1 404 X\r\nContent-Length: 0\r\n\r\n"));
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path); }
    QHash<QString, QByteArray> answers;

private:
    QTcpServer _server;
};

} // namespace

class OstrelCoreProvidersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void proxyProvidersDownloadUpdateAndSideLoad() {
        CoreHarness core;
        LocalOrigin origin;
        LocalUpstream upstream(LocalUpstream::Http);
        const quint16 port = CoreHarness::freePort();
        origin.setRoute(QStringLiteral("/sub.yaml"), {200, proxyList({{QStringLiteral("S1"), upstream.port()}}),
                                                      {{"subscription-userinfo", "upload=1; download=2; total=3; expire=4"}}, 0});
        QVERIFY(core.start() && core.init());
        const QString yaml = QStringLiteral("mixed-port: %1\n"
                                            "proxy-providers:\n"
                                            "  subs: {type: http, url: \"%2\", path: ./providers/subs.yaml, interval: 0}\n"
                                            "  local: {type: inline, payload: [{name: L1, type: socks5, server: 127.0.0.1, port: 9}]}\n"
                                            "proxy-groups:\n  - {name: FromSub, type: select, use: [subs]}\n"
                                            "  - {name: Everything, type: select, include-all: true, filter: \"^[SL]\"}\n"
                                            "rules:\n  - MATCH,FromSub\n")
                                 .arg(port)
                                 .arg(origin.url(QStringLiteral("/sub.yaml")));
        QCOMPARE(core.setup(yaml), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("subs")); }).is_object());
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("local")); }).is_object());

        Json provider = core.call(QStringLiteral("getExternalProvider"), "subs")["result"];
        JCOMPARE(provider["name"], Json("subs"));
        JCOMPARE(provider["type"], Json("Proxy"));
        JCOMPARE(provider["vehicle-type"], Json("HTTP"));
        JCOMPARE(provider["count"], Json(1));
        JCOMPARE(provider["subscription-info"], (Json{{"Upload", 1}, {"Download", 2}, {"Total", 3}, {"Expire", 4}}));
        QVERIFY(!QDateTime::fromString(jsonText(provider["update-at"]), Qt::ISODateWithMs).isNull());
        const QString path = core.home() + QStringLiteral("/providers/subs.yaml");
        JCOMPARE(provider["path"], Json(toStd(path)));
        QCOMPARE(readFile(path), proxyList({{QStringLiteral("S1"), upstream.port()}}));
        const Json list = core.call(QStringLiteral("getExternalProviders"))["result"];
        QCOMPARE(int(list.size()), 2);
        JCOMPARE(list[1]["vehicle-type"], Json("Inline"));
        JCOMPARE(list[1]["path"], Json());

        Json proxies = core.call(QStringLiteral("getProxies"))["result"]["proxies"];
        JCOMPARE(proxies["FromSub"]["all"], (Json{"S1"}));
        JCOMPARE(proxies["Everything"]["all"], (Json{"S1", "L1"}));
        QCOMPARE(runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(port),
                          origin.url(QStringLiteral("/sub.yaml"))}).exitCode, 0);
        QCOMPARE(upstream.tunnels, 1);

        // Update: new content, a new loaded event; a failed download keeps the last content.
        core.clearEvents();
        origin.setRoute(QStringLiteral("/sub.yaml"),
                        {200, proxyList({{QStringLiteral("S1"), upstream.port()}, {QStringLiteral("S2"), upstream.port()}}), {}, 0});
        JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), "subs")["result"], Json(""));
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("subs")); }).is_object());
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "subs")["result"]["count"], Json(2));
        origin.setRoute(QStringLiteral("/sub.yaml"), {500, "broken", {}, 0});
        QVERIFY(!jsonText(core.call(QStringLiteral("updateExternalProvider"), "subs")["result"]).isEmpty());
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "subs")["result"]["count"], Json(2));
        QVERIFY(!jsonText(core.call(QStringLiteral("updateExternalProvider"), "nope")["result"]).isEmpty());

        // Side-load: the given content replaces the provider's and its file; bad content changes nothing.
        const QByteArray three = proxyList({{QStringLiteral("A"), 1}, {QStringLiteral("B"), 2}, {QStringLiteral("C"), 3}});
        JCOMPARE(core.call(QStringLiteral("sideLoadExternalProvider"), {{"providerName", "subs"}, {"data", toStd(QString::fromUtf8(three))}})["result"],
                 Json(""));
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "subs")["result"]["count"], Json(3));
        QCOMPARE(readFile(path), three);
        QVERIFY(!jsonText(core.call(QStringLiteral("sideLoadExternalProvider"), {{"providerName", "subs"}, {"data", "just text"}})["result"]).isEmpty());
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "subs")["result"]["count"], Json(3));
        JCOMPARE(core.call(QStringLiteral("getProxies"))["result"]["proxies"]["FromSub"]["all"], (Json{"A", "B", "C"}));
    }

    // Bodies by their length, in chunks or to the end of the connection, behind redirects; what a
    // download must refuse is refused with its reason.
    void downloadsReadEveryFramingAndRefuseBadRedirects() {
        RawAnswers server;
        const QByteArray one = proxyList({{QStringLiteral("P1"), 1}});
        const QByteArray two = proxyList({{QStringLiteral("P1"), 1}, {QStringLiteral("P2"), 2}});
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        server.answers = {
            {"/length", ok + "Content-Length: " + QByteArray::number(one.size()) + "\r\n\r\n" + one},
            {"/chunked", ok + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(10, 16) + ";ext=1\r\n" + two.left(10) + "\r\n" +
                             QByteArray::number(two.size() - 10, 16) + "\r\n" + two.mid(10) + "\r\n0\r\n\r\n"},
            {"/to-end", ok + "\r\n" + one},
            {"/moved", "HTTP/1.1 302 Found\r\nLocation: /chunked\r\nContent-Length: 0\r\n\r\n"},
            {"/other-scheme", "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n"},
            {"/loop", "HTTP/1.1 307 Again\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"},
            {"/huge", ok + "Content-Length: 999999999999\r\n\r\n" + one},
            {"/cut", ok + "Transfer-Encoding: chunked\r\n\r\n400\r\n" + one},
            {"/forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
        };
        const QStringList paths = {"/length", "/chunked", "/to-end", "/moved", "/other-scheme", "/loop", "/huge", "/cut", "/forbidden"};
        QString yaml = QStringLiteral("proxy-providers:\n");
        for (int i = 0; i < paths.size(); ++i)
            yaml += QStringLiteral("  p%1: {type: http, url: \"%2\", path: ./p%1.yaml, interval: 0}\n").arg(i).arg(server.url(paths[i]));
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        QCOMPARE(core.setup(yaml), QString());
        const QString base = server.url(QString());
        const QList<std::pair<QString, int>> loaded = {{"/length", 1}, {"/chunked", 2}, {"/to-end", 1}, {"/moved", 2}};
        const QList<std::pair<QString, QString>> refused = {
            {"/other-scheme", "failed: redirected to a scheme other than http or https"},
            {"/loop", "failed: too many redirects"},
            {"/huge", "is larger than 67108864 bytes"},
            {"/cut", "failed: the server closed the connection"},
            {"/forbidden", "failed: HTTP 403"},
        };
        for (const auto &[path, count] : loaded) {
            const std::string name = "p" + std::to_string(paths.indexOf(path));
            JCOMPARE(core.call(QStringLiteral("updateExternalProvider"), name)["result"], Json(""));
            JCOMPARE(core.call(QStringLiteral("getExternalProvider"), name)["result"]["count"], Json(count));
        }
        for (const auto &[path, reason] : refused) {
            const std::string name = "p" + std::to_string(paths.indexOf(path));
            const QString result = jsonText(core.call(QStringLiteral("updateExternalProvider"), name)["result"]);
            QCOMPARE(result, QStringLiteral("download of %1%2 %3").arg(base, path, reason));
        }
    }

    void ruleProvidersDecideRuleSets() {
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        origin.setRoute(QStringLiteral("/cidr.txt"), {200, "# blocked range\n127.0.0.1/32\n", {}, 0});
        const quint16 port = CoreHarness::freePort();
        QVERIFY(core.start() && core.init());
        core.writeFile(QStringLiteral("rules/ads.yaml"), "payload:\n  - '+.ads.test'\n  - exact.test\n");
        const QString yaml = QStringLiteral("mixed-port: %1\n"
                                            "hosts: {a.ads.test: 127.0.0.1, exact.test: 127.0.0.1, sub.exact.test: 127.0.0.1,"
                                            " cls.test: 127.0.0.1, ok.test: 127.0.0.1}\n"
                                            "rule-providers:\n"
                                            "  ads: {type: file, behavior: domain, path: rules/ads.yaml}\n"
                                            "  cls: {type: inline, behavior: classical, payload: ['DOMAIN,cls.test']}\n"
                                            "  nets: {type: http, behavior: ipcidr, format: text, url: \"%2\", path: rules/nets.txt}\n"
                                            "rules:\n  - RULE-SET,ads,REJECT\n  - RULE-SET,cls,REJECT\n"
                                            "  - RULE-SET,nets,REJECT,no-resolve\n  - MATCH,DIRECT\n")
                                 .arg(port)
                                 .arg(origin.url(QStringLiteral("/cidr.txt")));
        QCOMPARE(core.setup(yaml), QString());
        core.call(QStringLiteral("startListener"));
        QVERIFY(core.waitEvent([](const Json &e) { return isEvent(e, "loaded", Json("nets")); }).is_object());
        const Json rules = core.call(QStringLiteral("getExternalProvider"), "ads")["result"];
        JCOMPARE(rules["type"], Json("Rule"));
        JCOMPARE(rules["vehicle-type"], Json("File"));
        JCOMPARE(rules["count"], Json(2));
        JCOMPARE(core.call(QStringLiteral("getExternalProvider"), "nets")["result"]["count"], Json(1));
        const QList<std::pair<QString, bool>> cases = {
            {QStringLiteral("a.ads.test"), false}, {QStringLiteral("exact.test"), false}, {QStringLiteral("sub.exact.test"), true},
            {QStringLiteral("cls.test"), false},   {QStringLiteral("ok.test"), true},     {QStringLiteral("127.0.0.1"), false},
        };
        for (const auto &[host, passes] : cases) {
            const CurlResult r = runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(port),
                                          QStringLiteral("http://%1:%2/hello").arg(host).arg(origin.port())});
            QVERIFY2((r.body == "hello world") == passes, qPrintable(host));
        }
    }

    void providerPathsStayInsideHome() {
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        core.call(QStringLiteral("startLog"));
        const QString yaml = QStringLiteral("proxy-providers:\n  bad: {type: inline, payload: []}\n"
                                            "rule-providers:\n  esc: {type: http, behavior: domain, url: \"http://127.0.0.1:1/x\", path: ../../escape.yaml}\n"
                                            "rules:\n  - RULE-SET,esc,REJECT\n  - MATCH,DIRECT\n");
        QCOMPARE(core.setup(yaml), QString());
        const Json log = core.waitEvent([](const Json &e) {
            return e["type"] == Json("log") && jsonText(e["data"]["Payload"]).contains(QStringLiteral("outside the home directory"));
        });
        QVERIFY(log.is_object());
        QVERIFY(!jsonText(core.call(QStringLiteral("updateExternalProvider"), "esc")["result"]).isEmpty());
    }

    void clearEffectRemovesTheProfileProviders() {
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        core.writeFile(QStringLiteral("profiles/providers/5/proxies/abc"), "x");
        core.writeFile(QStringLiteral("profiles/providers/6/proxies/abc"), "x");
        JCOMPARE(core.call(QStringLiteral("clearEffect"), 5)["result"], Json(""));
        QVERIFY(!QDir(core.home() + QStringLiteral("/profiles/providers/5")).exists());
        QVERIFY(QDir(core.home() + QStringLiteral("/profiles/providers/6")).exists());
    }
};

QTEST_GUILESS_MAIN(OstrelCoreProvidersTest)
#include "ostrel_core_providers_test.moc"
