// The real OstrelCore chained through upstream proxies that refuse, garble, truncate, hang up or
// stay silent: every client gets its refusal, and the core goes on serving.
#include "core_harness.h"
#include "local_origin.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace core_upstream_test {
namespace {

// An upstream proxy that answers the core's handshake messages one by one with the replies of its
// script, then holds the connection or closes it. Its last reply can be held back until release().
class ScriptedUpstream : public QObject {
public:
    enum Kind { Http, Socks5 };

    ScriptedUpstream(Kind kind, QList<QByteArray> replies, bool closeAfter)
        : _kind(kind), _replies(std::move(replies)), _closeAfter(closeAfter) {
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                auto state = std::make_shared<State>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, state] { serve(socket, *state); });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    void holdLastReply(bool on) { _holdLast = on; }
    // Sends the replies held back.
    void release() {
        for (const auto &[socket, reply] : std::as_const(_held)) {
            if (socket)
                finish(socket, reply);
        }
        _held.clear();
    }

    int lastMessages = 0;  // connections whose handshake got as far as the script's last reply

private:
    struct State {
        QByteArray buffer;
        int index = 0;
    };

    // Length of the handshake message at the front of the buffer; 0 while it is incomplete.
    qsizetype messageLength(const QByteArray &b, int index) const {
        if (_kind == Http) {
            const qsizetype end = b.indexOf("\r\n\r\n");
            return end < 0 ? 0 : end + 4;
        }
        const auto at = [&b](qsizetype i) { return i < b.size() ? qsizetype(quint8(b.at(i))) : -1; };
        const bool auth = index == 1 && _replies.value(0) == QByteArray("\x05\x02", 2);
        qsizetype length = -1;
        if (index == 0)  // greeting
            length = at(1) < 0 ? -1 : 2 + at(1);
        else if (auth)  // user name and password
            length = at(1) < 0 || at(2 + at(1)) < 0 ? -1 : 3 + at(1) + at(2 + at(1));
        else if (at(3) == 1)
            length = 10;
        else if (at(3) == 4)
            length = 22;
        else if (at(3) == 3 && at(4) >= 0)
            length = 7 + at(4);
        return length > 0 && b.size() >= length ? length : 0;
    }

    void serve(QTcpSocket *socket, State &state) {
        state.buffer += socket->readAll();
        const int last = std::max<int>(0, int(_replies.size()) - 1);  // a script without replies ends at the first message
        while (const qsizetype length = messageLength(state.buffer, state.index)) {
            state.buffer.remove(0, length);
            const int index = state.index++;
            if (index < last) {
                socket->write(_replies[index]);
            } else if (index == last) {
                ++lastMessages;
                if (_holdLast)
                    _held.append({QPointer<QTcpSocket>(socket), _replies.value(index)});
                else
                    finish(socket, _replies.value(index));
            }
        }
    }

    void finish(QTcpSocket *socket, const QByteArray &reply) {
        socket->write(reply);
        if (_closeAfter)
            socket->disconnectFromHost();
    }

    Kind _kind;
    QList<QByteArray> _replies;
    bool _closeAfter;
    bool _holdLast = false;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> _held;
    QTcpServer _server;
};

enum Inbound { Connect, PlainHttp, Socks };

QByteArray request(Inbound inbound, const QByteArray &host, quint16 port) {
    const QByteArray authority = host + ':' + QByteArray::number(port);
    switch (inbound) {
    case Connect: return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    case PlainHttp: return "GET http://" + authority + "/x HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    case Socks: return QByteArray("\x05\x01\x00\x05\x01\x00\x03", 7) + char(host.size()) + host + char(port >> 8) + char(port & 0xff);
    }
    return {};
}

// The core's refusal of a request it could not dial, as each inbound speaks it.
bool refused(Inbound inbound, const QByteArray &reply) {
    if (inbound == Socks)
        return reply.startsWith(QByteArray("\x05\x00\x05\x05", 4));
    return reply.startsWith("HTTP/1.1 502");
}

// Sends the request on a fresh connection to the port and reads until the core closes it (or the
// time is up). With `leaveWhen`, the client hangs up as soon as that holds instead.
QByteArray exchange(quint16 port, const QByteArray &bytes, const std::function<bool()> &leaveWhen = {}) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return "<no connection>";
    socket.write(bytes);
    QByteArray reply;
    (void)QTest::qWaitFor(
        [&] {
            reply += socket.readAll();
            if (leaveWhen && leaveWhen())
                socket.abort();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        8000);
    return socket.isOpen() ? reply + socket.readAll() : reply;
}

QByteArray socksReply(char code) { return QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8); }

} // namespace

class OstrelCoreUpstreamTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusingUpstreamsLeaveTheCoreServing_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("credentials");  // the proxy is configured with a user name and password
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<bool>("closeAfter");
        using L = QList<QByteArray>;
        const QByteArray noAuth("\x05\x00", 2);
        QTest::newRow("http 403") << int(ScriptedUpstream::Http) << false << L{"HTTP/1.1 403 Forbidden\r\n\r\n"} << false;
        QTest::newRow("http 407") << int(ScriptedUpstream::Http) << true
                                  << L{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n"} << true;
        QTest::newRow("http 502") << int(ScriptedUpstream::Http) << false << L{"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}
                                  << false;
        QTest::newRow("http no answer") << int(ScriptedUpstream::Http) << false << L{QByteArray()} << false;
        QTest::newRow("http closed after the request") << int(ScriptedUpstream::Http) << false << L{} << true;
        QTest::newRow("http garbage") << int(ScriptedUpstream::Http) << false << L{QByteArray("\x16\x03\x01\x00\x02\xff\xff\r\n\r\n", 11)} << false;
        QTest::newRow("http endless head") << int(ScriptedUpstream::Http) << false << L{QByteArray(20000, 'x')} << false;
        for (char code = 1; code <= 8; ++code)
            QTest::addRow("socks5 refusal %d", int(code)) << int(ScriptedUpstream::Socks5) << false << L{noAuth, socksReply(code)} << false;
        QTest::newRow("socks5 no acceptable method") << int(ScriptedUpstream::Socks5) << false << L{QByteArray("\x05\xff", 2)} << true;
        QTest::newRow("socks5 unknown method") << int(ScriptedUpstream::Socks5) << false << L{QByteArray("\x05\x03", 2)} << false;
        QTest::newRow("socks5 credentials refused")
            << int(ScriptedUpstream::Socks5) << true << L{QByteArray("\x05\x02", 2), QByteArray("\x01\x01", 2)} << true;
        QTest::newRow("socks5 truncated reply") << int(ScriptedUpstream::Socks5) << false << L{noAuth, QByteArray("\x05\x00\x00", 3)}
                                                << true;
        QTest::newRow("socks5 unknown address type")
            << int(ScriptedUpstream::Socks5) << false << L{noAuth, QByteArray("\x05\x00\x00\x07\x01\x02\x03\x04\x00\x50", 10)} << false;
    }

    // Every inbound's client gets its refusal three times over (the third time hanging up while
    // the upstream answers), and then a direct request through the same core still goes through.
    void refusingUpstreamsLeaveTheCoreServing() {
        QFETCH(int, kind);
        QFETCH(bool, credentials);
        QFETCH(QList<QByteArray>, replies);
        QFETCH(bool, closeAfter);
        ScriptedUpstream upstream(ScriptedUpstream::Kind(kind), replies, closeAfter);
        LocalOrigin origin;
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        CoreHarness core;
        const quint16 port = CoreHarness::freePort();
        const bool silent = !replies.isEmpty() && replies.last().isEmpty() && !closeAfter;
        QProcessEnvironment env;
        if (silent)  // the upstream never answers: the dial's time limit ends each request
            env.insert(QStringLiteral("OSTREL_CORE_TEST_DIAL_TIMEOUT_MS"), QStringLiteral("300"));
        QVERIFY(core.start(env) && core.init());
        const QString auth = credentials ? QStringLiteral(", username: u, password: p") : QString();
        const QString yaml = QStringLiteral("mixed-port: %1\nlog-level: debug\n"
                                            "proxies:\n  - {name: up, type: %2, server: 127.0.0.1, port: %3%4}\n"
                                            "rules:\n  - IP-CIDR,127.0.0.1/32,DIRECT,no-resolve\n  - MATCH,up\n")
                                 .arg(port)
                                 .arg(kind == ScriptedUpstream::Http ? QStringLiteral("http") : QStringLiteral("socks5"))
                                 .arg(upstream.port())
                                 .arg(auth);
        QCOMPARE(core.setup(yaml), QString());
        JCOMPARE(core.call(QStringLiteral("startListener"))["result"], Json(true));

        for (const Inbound inbound : {Connect, PlainHttp, Socks}) {
            const QByteArray bytes = request(inbound, "far.test", 443);
            for (int round = 0; round < 2; ++round) {
                const QByteArray reply = exchange(port, bytes);
                QVERIFY2(refused(inbound, reply), qPrintable(QStringLiteral("inbound %1, request %2: %3")
                                                                 .arg(int(inbound))
                                                                 .arg(round + 1)
                                                                 .arg(QString::fromLatin1(reply.toHex()))));
            }
            // The client is gone by the time the upstream answers.
            upstream.holdLastReply(true);
            const int reached = upstream.lastMessages;
            exchange(port, bytes, [&] { return upstream.lastMessages > reached; });
            upstream.release();
            upstream.holdLastReply(false);
            QCOMPARE(core.process().state(), QProcess::Running);
        }
        const QByteArray target = "127.0.0.1:" + QByteArray::number(origin.port());
        const QByteArray reply = exchange(port, "GET http://" + target + "/hello HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        QVERIFY2(reply.startsWith("HTTP/1.1 200") && reply.endsWith("hello world"), reply.constData());
        JCOMPARE(core.call(QStringLiteral("getIsInit"))["result"], Json(true));
        QCOMPARE(core.process().state(), QProcess::Running);
    }
};

} // namespace core_upstream_test

using core_upstream_test::OstrelCoreUpstreamTest;

QTEST_GUILESS_MAIN(OstrelCoreUpstreamTest)
#include "ostrel_core_upstream_test.moc"
