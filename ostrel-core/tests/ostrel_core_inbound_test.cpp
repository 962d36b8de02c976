// The real OstrelCore's mixed port under clients that do not play fair, speaking raw bytes: names
// that would be dialled as other names than the rules saw, several requests on one plain-HTTP
// connection, and protocols the port does not speak.
#include "core_harness.h"
#include "local_origin.h"
#include "udp_tools.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

struct Exchange {
    QByteArray reply;
    bool closed = false;  // the core closed the connection within the time
};

// Writes the bytes on a fresh connection to the port; then, once the reply holds `then` (when
// given), writes `more`; collects the reply until the core closes, the time is up or (when
// given) `enough` bytes came.
Exchange exchange(quint16 port, const QByteArray &bytes, int timeoutMs, const QByteArray &then = {}, const QByteArray &more = {},
                  qsizetype enough = 0) {
    Exchange out;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return out;
    socket.write(bytes);
    bool sentMore = then.isEmpty();
    out.closed = QTest::qWaitFor(
        [&] {
            out.reply += socket.readAll();
            if (!sentMore && out.reply.contains(then)) {
                socket.write(more);
                sentMore = true;
            }
            return socket.state() == QAbstractSocket::UnconnectedState || (enough > 0 && out.reply.size() >= enough);
        },
        timeoutMs);
    out.reply += socket.readAll();
    out.closed = socket.state() == QAbstractSocket::UnconnectedState;
    return out;
}

QByteArray socksDomainRequest(const QByteArray &host, quint16 port) {
    return QByteArray("\x05\x01\x00\x05\x01\x00\x03", 7) + char(host.size()) + host + char(port >> 8) + char(port & 0xff);
}

bool startCore(CoreHarness &core, quint16 port, const QString &extra) {
    if (!core.start() || !core.init())
        return false;
    const QString error = core.setup(QStringLiteral("mixed-port: %1\nlog-level: debug\n%2").arg(port).arg(extra));
    if (!error.isEmpty()) {
        qWarning("setup: %s", qPrintable(error));
        return false;
    }
    return core.call(QStringLiteral("startListener")).value("result", Json()) == Json(true);
}

// An HTTP origin that reads request after request on every connection and keeps each byte it
// receives. It answers with a length or chunked and then keeps the connection open whatever the
// request said, or without a length and closes after the body.
class RecordingOrigin : public QObject {
public:
    enum Kind { KeepAlive, Chunked, NoLength };

    explicit RecordingOrigin(Kind kind) : _kind(kind) {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] { serve(socket, *buffer); });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }

    QByteArray received;

private:
    void serve(QTcpSocket *socket, QByteArray &buffer) {
        const QByteArray data = socket->readAll();
        received += data;
        buffer += data;
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end).toLower();
            const qsizetype at = head.indexOf("content-length:");
            const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            buffer.remove(0, end + 4 + length);
            switch (_kind) {
            case KeepAlive:
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: keep-alive\r\nKeep-Alive: timeout=60\r\n\r\nfirst-reply");
                break;
            case Chunked:
                socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
                              "6\r\nfirst-\r\n5;x=y\r\nreply\r\n0\r\nX-Trailer: 1\r\n\r\n");
                break;
            case NoLength:
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst-reply");
                socket->disconnectFromHost();
                return;
            }
        }
    }

    Kind _kind;
    QTcpServer _server;
};

} // namespace

class OstrelCoreInboundTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "localhost\0.allowed.test" matches the suffix rule while a dial stops at the NUL: such
    // names are refused in each inbound's own protocol; well-formed ones pass.
    void namesWithControlCharactersAreRefusedAtEveryInbound() {
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        UdpEcho echo;
        const quint16 port = CoreHarness::freePort();
        QVERIFY(startCore(core, port,
                          QStringLiteral("hosts:\n  ok.allowed.test: 127.0.0.1\n"
                                         "rules:\n  - DOMAIN-SUFFIX,allowed.test,DIRECT\n  - DOMAIN,localhost,REJECT\n"
                                         "  - MATCH,REJECT\n")));
        const QByteArray target = ":" + QByteArray::number(origin.port());
        const QByteArray nul("localhost\0.allowed.test", 23);

        struct Case {
            const char *name;
            QByteArray request;
            QByteArray reply;  // how the reply starts
        };
        const QList<Case> cases = {
            {"CONNECT, NUL", "CONNECT " + nul + target + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
            {"CONNECT, other control byte", "CONNECT localhost\x01.allowed.test" + target + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
            {"absolute URI, NUL", "GET http://" + nul + target + "/hello HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
            {"SOCKS5 domain, NUL", socksDomainRequest(nul, origin.port()), QByteArray("\x05\x00\x05\x01", 4)},
            {"SOCKS5 domain, C1 control", socksDomainRequest("localhost\xc2\x85.allowed.test", origin.port()),
             QByteArray("\x05\x00\x05\x01", 4)},
            {"CONNECT, well-formed", "CONNECT ok.allowed.test" + target + " HTTP/1.1\r\n\r\n", "HTTP/1.1 200"},
            {"SOCKS5 domain, well-formed", socksDomainRequest("ok.allowed.test", origin.port()), QByteArray("\x05\x00\x05\x00", 4)},
        };
        for (const Case &c : cases) {
            const Exchange e = exchange(port, c.request, 3000, {}, {}, c.reply.size());
            QVERIFY2(e.reply.startsWith(c.reply), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), QString::fromLatin1(e.reply.toHex()))));
        }
        QCOMPARE(origin.requests, 0);

        // SOCKS5 UDP datagrams name their destination too: such a datagram makes no flow, no
        // connection record and no log line (whose newline would forge a line of its own).
        core.call(QStringLiteral("startLog"));
        SocksUdpClient udp;
        QString error;
        QVERIFY2(udp.associate(QHostAddress::LocalHost, port, &error), qPrintable(error));
        for (const QString &name : {QString::fromUtf8(nul), QStringLiteral("evil\x01\n[FAKE] line.test")}) {
            QVERIFY(udp.send(name, echo.port(), "bad"));
            QVERIFY(udp.receive(300).isNull());
        }
        QCOMPARE(echo.received(), 0);
        QVERIFY(udp.send(QStringLiteral("ok.allowed.test"), echo.port(), "fine"));
        QCOMPARE(udp.receive(3000), QByteArray("fine"));
        // The datagrams came in order on one association: the lines of the refused ones would be
        // in before the line of the good one.
        QVERIFY(core.waitEvent([](const Json &e) {
                        if (e["type"] != Json("log"))
                            return false;
                        const QString line = jsonText(e["data"]["Payload"]);
                        return line.startsWith(QStringLiteral("[UDP]")) && line.contains(QStringLiteral("ok.allowed.test"));
                    }).is_object());
        const QString connections = toQ(core.call(QStringLiteral("getConnections"))["result"].dump());
        QVERIFY2(connections.contains(QStringLiteral("ok.allowed.test")), qPrintable(connections));
        for (const Json &m : core.messages()) {
            const QString text = toQ(m.dump());
            QVERIFY2(!text.contains(QStringLiteral("FAKE")) && !text.contains(QStringLiteral("localhost\\u0000")), qPrintable(text));
        }
    }

    // "evil.test.." is no host name: the rules would see "evil.test." past every rule of
    // evil.test while the lookup asks for evil.test. Names with an empty label are refused in
    // each inbound's own protocol; SOCKS5 datagrams naming them are dropped.
    void namesWithAnEmptyLabelAreRefusedAtEveryInbound() {
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        UdpEcho echo;
        const quint16 port = CoreHarness::freePort();
        QVERIFY(startCore(core, port,
                          QStringLiteral("hosts:\n  evil.test: 127.0.0.1\n  a.evil.test: 127.0.0.1\n"
                                         "rules:\n  - DOMAIN-SUFFIX,evil.test,REJECT\n  - MATCH,DIRECT\n")));
        const QByteArray at = ":" + QByteArray::number(origin.port());
        const QByteArray socksRefused("\x05\x00\x05\x01", 4);
        for (const QByteArray &name : {QByteArray("evil.test.."), QByteArray("a..evil.test"), QByteArray(".evil.test"), QByteArray()}) {
            const QList<QPair<QByteArray, QByteArray>> cases = {
                {"CONNECT " + name + at + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
                {"GET http://" + name + at + "/hello HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
                {socksDomainRequest(name, origin.port()), socksRefused},
            };
            for (const auto &[request, reply] : cases) {
                const Exchange e = exchange(port, request, 3000, {}, {}, reply.size());
                QVERIFY2(e.reply.startsWith(reply), qPrintable(QString::fromLatin1(request.toHex() + ": " + e.reply.toHex())));
            }
        }
        QCOMPARE(origin.requests, 0);

        SocksUdpClient udp;
        QString error;
        QVERIFY2(udp.associate(QHostAddress::LocalHost, port, &error), qPrintable(error));
        QVERIFY(udp.send(QStringLiteral("evil.test.."), echo.port(), "bad"));
        QVERIFY(udp.receive(300).isNull());
        QCOMPARE(echo.received(), 0);
        // The root's one dot is read away, so the rule of evil.test applies.
        const Exchange e = exchange(port, "CONNECT evil.test." + at + " HTTP/1.1\r\n\r\n", 3000, {}, {}, 12);
        QVERIFY2(e.reply.startsWith("HTTP/1.1 403"), e.reply.constData());
    }

    // A name ends in at most one dot, the root, which DNS reads away: "exact.test." is resolved
    // as exact.test and so is matched as exact.test by every rule kind and hosts entry, in any
    // case and on every inbound.
    void namesAreMatchedAsDnsReadsThem() {
        CoreHarness core;
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        const quint16 port = CoreHarness::freePort();
        QVERIFY(startCore(core, port,
                          QStringLiteral("hosts:\n"
                                         "  exact.test: 127.0.0.1\n  a.suffix.test: 127.0.0.1\n  has-keyword.test: 127.0.0.1\n"
                                         "  x.dotted.test: 127.0.0.1\n  in.set.test: 127.0.0.1\n  in.classic.test: 127.0.0.1\n"
                                         "  fine.test: 127.0.0.1\n  entry.test.: 127.0.0.1\n"
                                         "rule-providers:\n"
                                         "  set: {type: inline, behavior: domain, payload: ['+.set.test.']}\n"
                                         "  classic: {type: inline, behavior: classical, payload: ['DOMAIN-SUFFIX,classic.test']}\n"
                                         "rules:\n  - DOMAIN,exact.test,REJECT\n  - DOMAIN-SUFFIX,suffix.test,REJECT\n"
                                         "  - DOMAIN-KEYWORD,keyword,REJECT\n  - DOMAIN-SUFFIX,Dotted.Test.,REJECT\n"
                                         "  - RULE-SET,set,REJECT\n  - RULE-SET,classic,REJECT\n  - MATCH,DIRECT\n")));
        const QByteArray at = ":" + QByteArray::number(origin.port());
        enum Inbound { Http, Connect, Socks };
        const auto request = [&](Inbound inbound, const QByteArray &name) -> QByteArray {
            switch (inbound) {
            case Http: return "GET http://" + name + at + "/hello HTTP/1.1\r\nHost: " + name + "\r\n\r\n";
            case Connect: return "CONNECT " + name + at + " HTTP/1.1\r\n\r\n";
            case Socks: return socksDomainRequest(name, origin.port());
            }
            return QByteArray();
        };
        const auto accepted = [](Inbound inbound, const QByteArray &reply) {
            return inbound == Socks ? reply.startsWith(QByteArray("\x05\x00\x05\x00", 4)) : reply.startsWith("HTTP/1.1 200");
        };
        const auto rejected = [](Inbound inbound, const QByteArray &reply) {
            return inbound == Socks ? reply.startsWith(QByteArray("\x05\x00\x05\x02", 4)) : reply.startsWith("HTTP/1.1 403");
        };
        struct Case {
            QByteArray name;
            bool reject;
        };
        const QList<Case> cases = {
            {"exact.test", true},        {"exact.test.", true},        {"EXACT.Test.", true},
            {"a.suffix.test", true},     {"a.suffix.test.", true},     {"A.SUFFIX.TEST.", true},
            {"has-keyword.test", true},  {"has-keyword.test.", true},
            {"x.dotted.test", true},     {"x.dotted.test.", true},
            {"in.set.test", true},       {"in.set.test.", true},
            {"in.classic.test", true},   {"in.classic.test.", true},
            {"fine.test.", false},       {"Fine.TEST.", false},        {"entry.test", false},
        };
        for (const Inbound inbound : {Http, Connect, Socks}) {
            for (const Case &c : cases) {
                const Exchange e = exchange(port, request(inbound, c.name), 3000, {}, {}, inbound == Http ? 0 : 4);
                QVERIFY2(c.reject ? rejected(inbound, e.reply) : accepted(inbound, e.reply),
                         qPrintable(QStringLiteral("%1 via %2: %3").arg(QString::fromLatin1(c.name)).arg(int(inbound)).arg(
                             QString::fromLatin1(e.reply.toHex()))));
            }
        }
        QCOMPARE(origin.requests, 3);  // the plain-HTTP requests of the names let through
    }

    // Text from a peer reaches log lines with its control characters escaped: an upstream proxy
    // whose refusal holds a newline writes one line, not two.
    void peerTextInLogLinesIsEscaped() {
        QTcpServer upstream;
        QVERIFY(upstream.listen(QHostAddress::LocalHost, 0));
        connect(&upstream, &QTcpServer::newConnection, &upstream, [&upstream] {
            while (QTcpSocket *socket = upstream.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 403 no\n[FAKE] forged\x1b[0m\x85" "line\r\n\r\n");
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        CoreHarness core;
        const quint16 port = CoreHarness::freePort();
        QVERIFY(startCore(core, port,
                          QStringLiteral("proxies:\n  - {name: up, type: http, server: 127.0.0.1, port: %1}\n"
                                         "rules:\n  - MATCH,up\n")
                              .arg(upstream.serverPort())));
        core.call(QStringLiteral("startLog"));
        const Exchange e = exchange(port, "CONNECT far.test:443 HTTP/1.1\r\n\r\n", 3000);
        QVERIFY2(e.reply.startsWith("HTTP/1.1 502"), e.reply.constData());
        const Json line = core.waitEvent([](const Json &event) {
            return event["type"] == Json("log") && jsonText(event["data"]["Payload"]).contains(QStringLiteral("refused the tunnel"));
        });
        QVERIFY(line.is_object());
        const QString text = jsonText(line["data"]["Payload"]);
        QVERIFY2(text.endsWith(QStringLiteral("HTTP/1.1 403 no\\x0a[FAKE] forged\\x1b[0m\\x85line")), qPrintable(text));
    }

    // One plain-HTTP connection, a second request on it: sent with the first, or after the first
    // answer. The second never reaches the first's server (past the REJECT rule and without the
    // credentials the first carried); the answer says the connection closes, and it does.
    void plainHttpConnectionsCarryOneRequest_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("together");
        QTest::addColumn<QByteArray>("answerEnd");
        for (const bool together : {true, false}) {
            const char *order = together ? "sent together" : "after the answer";
            QTest::addRow("kept alive, %s", order) << int(RecordingOrigin::KeepAlive) << together << QByteArray("first-reply");
            QTest::addRow("chunked, %s", order) << int(RecordingOrigin::Chunked) << together << QByteArray("X-Trailer: 1\r\n\r\n");
            QTest::addRow("no length, %s", order) << int(RecordingOrigin::NoLength) << together << QByteArray("first-reply");
        }
    }

    void plainHttpConnectionsCarryOneRequest() {
        QFETCH(int, kind);
        QFETCH(bool, together);
        QFETCH(QByteArray, answerEnd);
        CoreHarness core;
        RecordingOrigin origin{RecordingOrigin::Kind(kind)};
        const quint16 port = CoreHarness::freePort();
        QVERIFY(startCore(core, port,
                          QStringLiteral("authentication: [\"u:p\"]\n"
                                         "hosts:\n  blocked.test: 127.0.0.1\n"
                                         "rules:\n  - DOMAIN,blocked.test,REJECT\n  - MATCH,DIRECT\n")));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(origin.port());
        const QByteArray first = "POST http://" + host + "/first HTTP/1.1\r\nHost: " + host +
                                 "\r\nProxy-Authorization: Basic dTpw\r\nProxy-Connection: keep-alive\r\n"
                                 "Content-Length: 5\r\n\r\nhello";
        const QByteArray second = "GET http://blocked.test:" + QByteArray::number(origin.port()) +
                                  "/secret HTTP/1.1\r\nHost: blocked.test\r\nCookie: session=s3cret\r\n\r\n";
        QElapsedTimer timer;
        timer.start();
        const Exchange e = together ? exchange(port, first + second, 3000) : exchange(port, first, 3000, answerEnd, second);
        QVERIFY2(e.closed, e.reply.constData());
        QVERIFY(timer.elapsed() < 2500);
        QVERIFY2(e.reply.startsWith("HTTP/1.1 200 OK\r\n") && e.reply.endsWith(answerEnd), e.reply.constData());
        QCOMPARE(e.reply.count("HTTP/1.1"), 1);
        const QByteArray lower = e.reply.toLower();
        QVERIFY2(lower.contains("\r\nconnection: close\r\n") && lower.contains("\r\nproxy-connection: close\r\n"), e.reply.constData());
        QVERIFY2(!lower.contains("keep-alive"), e.reply.constData());
        // The first request went whole, its body included; nothing of the second did.
        QVERIFY2(origin.received.startsWith("POST /first HTTP/1.1\r\n") && origin.received.endsWith("\r\n\r\nhello"),
                 origin.received.constData());
        QVERIFY2(!origin.received.contains("secret"), origin.received.constData());
    }

    // The server is asked for the name the rules saw: a request's Host field gives way to its
    // target's authority (never its user information), and a request with two Host fields or one
    // that is no authority is answered 400, whatever the rules would say of its target.
    void theHostFieldIsTheTargetsAuthority() {
        CoreHarness core;
        RecordingOrigin origin{RecordingOrigin::NoLength};
        const quint16 port = CoreHarness::freePort();
        QVERIFY(startCore(core, port,
                          QStringLiteral("hosts:\n  good.test: 127.0.0.1\n  evil.test: 127.0.0.1\n"
                                         "rules:\n  - DOMAIN-SUFFIX,evil.test,REJECT\n  - MATCH,DIRECT\n")));
        const QByteArray at = ":" + QByteArray::number(origin.port());
        const QByteArray get = "GET http://good.test" + at + "/page HTTP/1.1\r\n";
        const QList<QPair<QByteArray, QByteArray>> forwarded = {
            {get + "Host: evil.test" + at + "\r\nAccept: */*\r\n\r\n", "Host: good.test" + at + "\r\nAccept: */*\r\n"},
            {"GET http://me:secret@good.test" + at + "/page HTTP/1.0\r\n\r\n", "Host: good.test" + at + "\r\n"},
        };
        for (const auto &[request, head] : forwarded) {
            origin.received.clear();
            const Exchange e = exchange(port, request, 3000);
            QVERIFY2(e.reply.startsWith("HTTP/1.1 200 OK\r\n"), e.reply.constData());
            QVERIFY2(origin.received.contains(head) && origin.received.count("Host:") == 1, origin.received.constData());
            QVERIFY2(!origin.received.contains("evil") && !origin.received.contains("secret"), origin.received.constData());
        }

        origin.received.clear();
        const QList<QByteArray> refused = {
            get + "Host: good.test" + at + "\r\nHost: evil.test" + at + "\r\n\r\n",
            get + "Host: good.test@evil.test" + at + "\r\n\r\n",
            get + "Host: good.test" + at + "/x\r\n\r\n",
            get + "Host: evil.test..\r\n\r\n",
            "CONNECT good.test" + at + " HTTP/1.1\r\nHost: good.test" + at + "\r\nhost: evil.test" + at + "\r\n\r\n",
        };
        for (const QByteArray &request : refused) {
            const Exchange e = exchange(port, request, 3000);
            QVERIFY2(e.closed && e.reply.startsWith("HTTP/1.1 400 Bad Request\r\n"), qPrintable(QString::fromLatin1(request + e.reply)));
        }
        QVERIFY2(origin.received.isEmpty(), origin.received.constData());
    }

    // Heads that servers read in different ways (a space before a header's colon, a coding in an
    // HTTP/1.0 request, a NUL or bare CR in a value, a folded line), and chunk lines and trailers
    // of a chunked body that break the same checks or hide their size, are answered 400; nothing
    // of them reaches the server.
    void ambiguousRequestHeadsAreAnswered400() {
        CoreHarness core;
        RecordingOrigin origin{RecordingOrigin::KeepAlive};
        const quint16 port = CoreHarness::freePort();
        QVERIFY(startCore(core, port, QStringLiteral("rules:\n  - MATCH,DIRECT\n")));
        const QByteArray target = "127.0.0.1:" + QByteArray::number(origin.port());
        const QByteArray post = "POST http://" + target + "/x HTTP/1.1\r\nHost: " + target + "\r\n";
        const QByteArray smuggled = "GET /admin HTTP/1.1\r\nHost: " + target + "\r\nX-Pad: 0123456789012\r\n\r\n";
        const QByteArray chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
        struct Case {
            const char *name;
            QByteArray request;
        };
        const QList<Case> cases = {
            {"space before the colon", post + "Content-Length : " + QByteArray::number(smuggled.size()) + "\r\n\r\n" + smuggled},
            {"tab before the colon", post + "Content-Length\t: " + QByteArray::number(smuggled.size()) + "\r\n\r\n" + smuggled},
            {"folded line", post + "X-A: a\r\n Content-Length: 5\r\n\r\nhello"},
            {"coding in HTTP/1.0", "POST http://" + target + "/x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
            {"NUL in a value", post + QByteArray("X-A: a\0b\r\n\r\n", 12)},
            {"bare CR in a value", post + "X-A: a\rContent-Length: 5\r\n\r\nhello"},
            {"bare CR in the request line", "GET http://" + target + "/x\r HTTP/1.1\r\n\r\n"},
            {"malformed chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + smuggled},
            {"chunk size after a space", chunked + " 5\r\nhello\r\n0\r\n\r\n"},
            {"NUL in a chunk extension", chunked + QByteArray("5;x=\0\r\nhello\r\n0\r\n\r\n", 19)},
            {"bare CR in a chunk extension", chunked + "5;x=\ry\r\nhello\r\n0\r\n\r\n"},
            {"NUL in a trailer", chunked + QByteArray("5\r\nhello\r\n0\r\nX-T: a\0b\r\n\r\n", 25)},
            {"bare CR in a trailer", chunked + "5\r\nhello\r\n0\r\nX-T: a\rContent-Length: 5\r\n\r\n"},
            {"folded trailer", chunked + "5\r\nhello\r\n0\r\nX-T: a\r\n b\r\n\r\n"},
            {"space before a trailer's colon", chunked + "5\r\nhello\r\n0\r\nX-T : a\r\n\r\n"},
        };
        for (const Case &c : cases) {
            const Exchange e = exchange(port, c.request, 3000);
            QVERIFY2(e.closed && e.reply.startsWith("HTTP/1.1 400 Bad Request\r\n"),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), QString::fromLatin1(e.reply))));
        }
        QVERIFY2(origin.received.isEmpty(), origin.received.constData());
        // Tabs in values, chunked HTTP/1.1 bodies and plain HTTP/1.0 requests go through as before.
        const QList<QByteArray> fine = {
            post + "X-A: a\tb\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            chunked + "5 ;x=y\r\nhello\r\n0\r\nX-T: 1\r\n\r\n",
            "GET http://" + target + "/y HTTP/1.0\r\nX-B: c\r\n\r\n",
        };
        for (const QByteArray &request : fine) {
            const Exchange e = exchange(port, request, 3000);
            QVERIFY2(e.reply.startsWith("HTTP/1.1 200 OK\r\n") && e.reply.endsWith("first-reply"), e.reply.constData());
        }
        QVERIFY2(origin.received.contains("X-A: a\tb\r\n") && origin.received.contains("5\r\nhello\r\n0\r\n\r\n") &&
                     origin.received.contains("5 ;x=y\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"),
                 origin.received.constData());
    }

    // Another SOCKS version or bytes no protocol of the port begins with: closed at once, not
    // held to the handshake deadline. SOCKS4 and SOCKS4a clients are told "rejected".
    void otherProtocolsAreTurnedAwayAtOnce() {
        CoreHarness core;
        const quint16 port = CoreHarness::freePort();
        QVERIFY(startCore(core, port, QStringLiteral("rules:\n  - MATCH,DIRECT\n")));
        const QByteArray socks4Rejected("\x00\x5b\x00\x00\x00\x00\x00\x00", 8);
        struct Case {
            const char *name;
            QByteArray request;
            QByteArray reply;
        };
        const QList<Case> cases = {
            {"SOCKS4", QByteArray("\x04\x01\x00\x50\x7f\x00\x00\x01user\x00", 13), socks4Rejected},
            {"SOCKS4a", QByteArray("\x04\x01\x00\x50\x00\x00\x00\x01\x00name.test\x00", 19), socks4Rejected},
            {"SOCKS6", QByteArray("\x06\x00\x00\x00\x00\x00", 6), {}},
            {"TLS hello", QByteArray("\x16\x03\x01\x00\xa0\x01\x00\x00\x9c", 9), {}},
            {"NUL bytes", QByteArray(4, '\0'), {}},
            {"method of junk", QByteArray("GE\xff\x01 / HTTP/1.1", 15), "HTTP/1.1 400"},
            {"endless method", QByteArray(40, 'G'), "HTTP/1.1 400"},
        };
        for (const Case &c : cases) {
            QElapsedTimer timer;
            timer.start();
            const Exchange e = exchange(port, c.request, 3000);
            QVERIFY2(e.closed && timer.elapsed() < 2000, c.name);
            QVERIFY2(c.reply.isEmpty() ? e.reply.isEmpty() : e.reply.startsWith(c.reply),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), QString::fromLatin1(e.reply.toHex()))));
            if (c.reply == socks4Rejected)
                QCOMPARE(e.reply, socks4Rejected);
        }
        // The port still speaks its own protocols after them.
        QCOMPARE(exchange(port, QByteArray("\x05\x01\x00", 3), 3000, {}, {}, 2).reply, QByteArray("\x05\x00", 2));
    }
};

QTEST_GUILESS_MAIN(OstrelCoreInboundTest)
#include "ostrel_core_inbound_test.moc"
