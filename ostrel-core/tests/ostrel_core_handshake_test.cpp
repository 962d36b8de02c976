// The handshakes of the data plane as bytes in and bytes out: however the client's or the
// upstream's bytes are split into reads, the outcome is the same, and bytes past the handshake
// are left for the relay.
#include "core_harness.h"
#include "inbound_handshake.h"
#include "upstream_handshake.h"

#include <QTest>

namespace {

// Drives the inbound and upstream handshakes and the HTTP framing without sockets, by handing them
// byte arrays. Each case runs once with all bytes together and, in most tests, again in small
// pieces, and the results must agree. The handshakes take what they use out of a caller's buffer
// and append what they want sent to another array, so the bytes left over can be checked exactly.
// An Outcome holds what an inbound handshake has produced when it stops: its status, its replies,
// the unused bytes and the metadata of the request.
struct Outcome {
    InboundHandshake::Status status = InboundHandshake::Status::NeedMore;
    QByteArray replies;
    QByteArray rest;
    ConnMetadata metadata;
};

// Feeds the input in pieces of `step` bytes (0: all at once).
Outcome runInbound(const QByteArray &input, int step, const QList<QPair<QString, QString>> &users = {}) {
    // An empty user list means no authentication; with users, SOCKS5 clients must log in and HTTP
    // clients without credentials get a 407.
    auto settings = std::make_shared<InboundSettings>();
    settings->authentication = users;
    InboundHandshake handshake(settings, QHostAddress(QStringLiteral("192.0.2.7")), 5555);
    Outcome out;
    QByteArray buffer;
    qsizetype at = 0;
    // Stops as soon as the handshake is decided, so later bytes are never offered to it. Empty
    // input skips the loop and stays at NeedMore.
    while (at < input.size() && out.status == InboundHandshake::Status::NeedMore) {
        const qsizetype n = step > 0 ? qMin<qsizetype>(step, input.size() - at) : input.size();
        buffer += input.mid(at, n);
        at += n;
        // Takes the used bytes off the front of buffer; what it leaves is offered again together
        // with the next piece.
        out.status = handshake.feed(buffer, out.replies);
    }
    // Unused bytes can be in two places. The CONNECT row has a head of 46 bytes and 3 of payload:
    // in steps of 3 the head is complete after 48 bytes, so two payload bytes are in buffer and
    // one was never fed. Joined, they are the same for every step.
    out.rest = buffer + input.mid(at);
    out.metadata = handshake.metadata();
    return out;
}

// Builds a SOCKS5 connect request for a host name. The explicit length keeps the zero byte inside
// the literal. The name's length has to fit one byte, and the port goes high byte first: 8443
// becomes 0x20 0xfb.
QByteArray socksConnectDomain(const QByteArray &host, quint16 port) {
    return QByteArray("\x05\x01\x00\x03", 4) + char(host.size()) + host + char(port >> 8) + char(port & 0xff);
}

} // namespace

class OstrelCoreHandshakeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void inboundRequestsReadTheSameInAnyPieces_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("withUsers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("rest");
        // Passed as int, so the enum needs no registration as a Qt meta type to be a data column.
        const auto ready = int(InboundHandshake::Status::Ready), refused = int(InboundHandshake::Status::Refused);
        QTest::newRow("connect with payload behind")
            << QByteArray("CONNECT example.test:443 HTTP/1.1\r\nHost: x\r\n\r\n\x16\x03\x01") << false << ready << QByteArray()
            << "example.test:443" << QByteArray("\x16\x03\x01");
        // Lines may end without a carriage return, and the brackets around an IPv6 host are
        // removed from the target. The body is left unread for whoever handles it next.
        QTest::newRow("plain request, bare line feeds") << QByteArray("GET http://[::1]:8080/a?b HTTP/1.1\nHost: h\n\nBODY")
                                                        << false << ready << QByteArray() << "::1:8080" << QByteArray("BODY");
        // The client does not wait for the answer to its greeting, so one feed() has to go through
        // both stages. Only the greeting is answered; no reply to the connect request is among the
        // bytes.
        QTest::newRow("socks5 greeting and request in one write")
            << QByteArray("\x05\x01\x00", 3) + socksConnectDomain("name.test", 8443) + "hello" << false << ready
            << QByteArray("\x05\x00", 2) << "name.test:8443" << QByteArray("hello");
        // Two replies are expected in a row: the choice of the password method, then the
        // acceptance of u and p.
        QTest::newRow("socks5 with credentials")
            << QByteArray("\x05\x01\x02\x01\x01u\x01p", 8) + socksConnectDomain("a.test", 80) << true << ready
            << QByteArray("\x05\x02\x01\x00", 4) << "a.test:80" << QByteArray();
        QTest::newRow("socks5 wrong password") << QByteArray("\x05\x01\x02\x01\x01u\x01x", 8) + socksConnectDomain("a.test", 80)
                                               << true << refused << QByteArray("\x05\x02\x01\x01", 4) << "" << socksConnectDomain("a.test", 80);
        QTest::newRow("http without credentials") << QByteArray("CONNECT a.test:443 HTTP/1.1\r\n\r\n") << true << refused
                                                  << QByteArray("HTTP/1.1 407") << "" << QByteArray();
        // The refusal is in the older protocol's own eight-byte form, which such a client can
        // read.
        QTest::newRow("socks4 is not spoken") << QByteArray("\x04\x01\x00\x50", 4) << false << refused
                                              << QByteArray("\x00\x5b\x00\x00\x00\x00\x00\x00", 8) << ""
                                              << QByteArray("\x04\x01\x00\x50", 4);
    }

    void inboundRequestsReadTheSameInAnyPieces() {
        QFETCH(QByteArray, input);
        QFETCH(bool, withUsers);
        QFETCH(int, status);
        QFETCH(QByteArray, replies);
        QFETCH(QString, target);
        QFETCH(QByteArray, rest);
        QList<QPair<QString, QString>> users;
        if (withUsers)
            users << qMakePair(QStringLiteral("u"), QStringLiteral("p"));
        // Steps of 1 stop at every possible boundary; steps of 3 also let a piece reach across the
        // end of the handshake.
        for (int step : {0, 1, 3}) {
            const Outcome out = runInbound(input, step, users);
            QCOMPARE(int(out.status), status);
            // A prefix is enough for refusals, as the 407 row gives only the start of the answer.
            QVERIFY2(out.replies.startsWith(replies), out.replies.toHex().constData());
            // Target and leftover bytes are compared only for accepted requests; in refused rows
            // those columns have no effect.
            if (status == int(InboundHandshake::Status::Ready)) {
                QCOMPARE(out.replies, replies);
                QCOMPARE(QStringLiteral("%1:%2").arg(out.metadata.targetHost()).arg(out.metadata.destinationPort), target);
                QCOMPARE(out.rest, rest);
            }
        }
    }

    // A plain-HTTP answer ends where its framing says, in whatever pieces it comes; what follows
    // is not passed on, and its head says the connection closes.
    void answersEndWhereTheirFramingSays_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("toHead");
        QTest::addColumn<QByteArray>("passed");  // empty: the answer is refused as malformed
        // These lines end each final head, so a row lists the headers that are kept, then this
        // text, then the body.
        const QByteArray close = "Connection: close\r\nProxy-Connection: close\r\n\r\n";
        QTest::newRow("length, keep-alive dropped")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK") << false
            << "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + close + "ok";
        // The interim head passes unchanged and without the closing lines, since the real answer
        // is still to come. The second head gets full line ends, and of xy only the one byte its
        // length allows is passed.
        QTest::newRow("interim answer first") << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 C\nContent-Length: 1\n\nxy")
                                              << false << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 C\r\nContent-Length: 1\r\n" + close + "x";
        // The length stays in the head, but no body is awaited, so leftover is dropped at once.
        QTest::newRow("to HEAD, no body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nleftover") << true
                                          << "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n" + close;
        // This status has no body, so the answer is complete without a length and without waiting
        // for the connection to end.
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 N\r\n\r\nleftover") << false << "HTTP/1.1 204 N\r\n" + close;
        // The length of 1 would cut the body short; chunked wins. The chunk lines are passed on as
        // they came, up to and including the empty last chunk.
        QTest::newRow("chunked over the length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\nmore")
            << false << "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n" + close + "2\r\nab\r\n0\r\n\r\n";
        QTest::newRow("conflicting lengths") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                             << false << QByteArray();
        QTest::newRow("malformed chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false
                                              << QByteArray();
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-x\r\n\r\n") << false << QByteArray();
    }

    void answersEndWhereTheirFramingSays() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, toHead);
        QFETCH(QByteArray, passed);
        for (int step : {0, 1}) {
            HttpFraming framing = HttpFraming::response(toHead);
            QByteArray out;
            bool ok = true;
            // The loop goes on after the answer is complete, so in steps of 1 the surplus bytes
            // are fed one by one: they must be swallowed without an error. With step 0 it runs
            // once.
            for (qsizetype at = 0; at < answer.size() && ok; at += step > 0 ? step : answer.size())
                ok = framing.feed(answer.mid(at, step > 0 ? step : answer.size()), out);
            if (passed.isEmpty()) {
                QVERIFY(!ok && !framing.error().isEmpty());
                continue;
            }
            QVERIFY2(ok, qPrintable(framing.error()));
            // The end is known from the bytes alone, as nothing here tells the framing that the
            // connection closed.
            QVERIFY(framing.done());
            QCOMPARE(out, passed);
        }
    }

    // A request's body ends where its head said; bytes after it are not the request's.
    void requestBodiesEndWhereTheirHeadSays() {
        // Has a chunk extension and a trailer, which belong to the body and must come out
        // unchanged.
        const QByteArray chunked = "POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;e=1\r\nabc\r\n0\r\nT: 1\r\n\r\n";
        auto settings = std::make_shared<InboundSettings>();
        InboundHandshake handshake(settings, QHostAddress::LocalHost, 1);
        QByteArray input = chunked + "GET http://b.test/ HTTP/1.1\r\n\r\n", replies, body;
        // Ready comes at the end of the head. The head is taken out of input, which now starts
        // with the body and has the next request behind it.
        QCOMPARE(handshake.feed(input, replies), InboundHandshake::Status::Ready);
        HttpFraming framing = handshake.requestBody();
        QVERIFY(framing.feed(input, body));
        QVERIFY(framing.done());
        // The first blank line ends the head, so the body starts four bytes after it is found; the
        // trailer's blank line comes later.
        QCOMPARE(body, chunked.mid(chunked.indexOf("\r\n\r\n") + 4));
        // Lengths that cannot be told for sure are refused.
        for (const QByteArray &head : {QByteArray("Content-Length: 3\r\nTransfer-Encoding: chunked"), QByteArray("Transfer-Encoding: gzip"),
                                       QByteArray("Content-Length: -1"), QByteArray("Content-Length: 2, 3")}) {
            // Requests are held to a stricter rule than answers: a length beside chunked is
            // refused here, while the answer row with both is passed.
            const Outcome out = runInbound("POST http://a.test/ HTTP/1.1\r\n" + head + "\r\n\r\n", 0);
            QCOMPARE(out.status, InboundHandshake::Status::Refused);
            QVERIFY(out.replies.startsWith("HTTP/1.1 400"));
        }
    }

    void upstreamRepliesAreConsumedExactly_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QByteArray>("sentAfterStart");
        // Bytes the target sends right behind the proxy's head must stay in the buffer, or the
        // tunnel would lose its start.
        QTest::newRow("http tunnel") << "http" << QByteArray("HTTP/1.1 200 OK\r\nX: y\r\n\r\nEARLY") << true << QByteArray();
        QTest::newRow("http refused") << "http" << QByteArray("HTTP/1.1 407 No\r\n\r\n") << false << QByteArray();
        // The address in the reply is a name of variable length, so its length byte of 4 decides
        // where the reply ends: 15 bytes in all, with EARLY behind them.
        QTest::newRow("socks5 with credentials, domain in the reply")
            << "socks5" << QByteArray("\x05\x02\x01\x00\x05\x00\x00\x03\x04host\x01\xbb", 15) + "EARLY" << true
            << QByteArray("\x01\x02us\x02pw", 7) + socksConnectDomain("t.test", 443);
        // The reply breaks off inside its address. The failure has to be told from the reply code
        // alone; waiting for the rest would leave the status at NeedMore.
        QTest::newRow("socks5 refused connection") << "socks5" << QByteArray("\x05\x02\x01\x00\x05\x05\x00\x01\x00", 9) << false
                                                   << QByteArray("\x01\x02us\x02pw", 7) + socksConnectDomain("t.test", 443);
    }

    void upstreamRepliesAreConsumedExactly() {
        QFETCH(QString, type);
        QFETCH(QByteArray, reply);
        QFETCH(bool, done);
        QFETCH(QByteArray, sentAfterStart);
        ProxyDef proxy;
        proxy.name = QStringLiteral("Up");
        proxy.type = type;
        proxy.username = QStringLiteral("us");
        proxy.password = QStringLiteral("pw");
        for (int step : {0, 1}) {
            UpstreamHandshake handshake(proxy, QStringLiteral("t.test"), 443);
            // The opening bytes are returned here and not added to sent, so the sentAfterStart
            // column leaves them out.
            QVERIFY(!handshake.start().isEmpty());
            QByteArray buffer, sent;
            UpstreamHandshake::Status status = UpstreamHandshake::Status::NeedMore;
            qsizetype at = 0;
            // Feeds the same way as runInbound: it stops once decided, and leftovers are in buffer
            // or still in reply.
            while (at < reply.size() && status == UpstreamHandshake::Status::NeedMore) {
                const qsizetype n = step > 0 ? 1 : reply.size();
                buffer += reply.mid(at, n);
                at += n;
                status = handshake.feed(buffer, sent);
            }
            QCOMPARE(status, done ? UpstreamHandshake::Status::Done : UpstreamHandshake::Status::Failed);
            // With the whole reply in one read, the credentials and the connect request must still
            // both be written, in that order.
            QCOMPARE(sent, sentAfterStart);
            // Success must leave just the early data; a failure must name the proxy in its
            // message, so the user can tell which one it was.
            if (done)
                QCOMPARE(buffer + reply.mid(at), QByteArray("EARLY"));
            else
                QVERIFY(handshake.error().contains(QLatin1String("Up")));
        }
    }
};

QTEST_GUILESS_MAIN(OstrelCoreHandshakeTest)
#include "ostrel_core_handshake_test.moc"
