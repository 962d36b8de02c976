#include "local_dns.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QtEndian>

namespace TestDns {

namespace {

// Writes the high byte first, as DNS numbers travel: 0x0100 becomes 01 00.
void put16(QByteArray &out, quint16 v) {
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

void put32(QByteArray &out, quint32 v) {
    put16(out, quint16(v >> 16));
    put16(out, quint16(v & 0xFFFF));
}

// The casts to quint8 keep bytes of 0x80 and above from being sign-extended before the shift.
// There is no bounds check here, so callers test the size first.
quint16 get16(const QByteArray &in, int at) { return quint16(quint8(in[at]) << 8 | quint8(in[at + 1])); }

// Skips a name (labels or a pointer); -1 when it runs off the end.
int skipName(const QByteArray &in, int at) {
    while (at < in.size()) {
        const quint8 len = quint8(in[at]);
        if (len == 0)
            return at + 1;
        // Two set top bits mark a compression pointer. It takes two bytes and ends the name, so
        // the target need not be followed just to step over it.
        if ((len & 0xC0) == 0xC0)
            return at + 2 <= in.size() ? at + 2 : -1;
        // A label is one length byte plus its text: "a.test" is 1+1, 1+4 and a closing zero, 8
        // bytes in all. A length that leads past the end stops the loop and gives -1.
        at += 1 + len;
    }
    return -1;
}

} // namespace

QString fixture(const QString &name) { return QStringLiteral(OSTREL_SOURCE_DIR "/ostrel-core/tests/fixtures/dns/") + name; }

// Builds a query with one question. For "a.test" it is 12 header bytes, 8 for the name and 4 for
// type and class, 24 in all; the EDNS record adds 11. The additional count in the header has to
// agree with whether that record is appended.
QByteArray query(const QString &name, quint16 type, quint16 id, bool edns) {
    QByteArray out;
    put16(out, id);
    put16(out, 0x0100);  // recursion desired
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, edns ? 1 : 0);
    for (const QString &label : name.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        out.append(char(label.size()));
        out.append(label.toLatin1());
    }
    out.append('\0');
    put16(out, type);
    put16(out, 1);
    if (edns) {
        // The OPT record uses the ordinary record layout: root name, type 41, then the UDP payload
        // size in the class field, zero extended flags in the TTL field and no data.
        out.append('\0');
        put16(out, 41);
        put16(out, 1232);
        put32(out, 0);
        put16(out, 0);
    }
    return out;
}

// Parses the header, steps over the questions and walks the answer records. "ok" is set only after
// the last counted answer was read in full, so a message cut short returns with ok false and
// whatever fields were filled by then.
Reply read(const QByteArray &m) {
    Reply r;
    if (m.size() < 12)
        return r;
    r.id = get16(m, 0);
    r.flags = get16(m, 2);
    r.rcode = r.flags & 0xF;
    r.truncated = r.flags & 0x0200;
    r.questions = get16(m, 4);
    r.answerCount = get16(m, 6);
    int at = 12;
    for (int i = 0; i < r.questions; ++i) {
        at = skipName(m, at);
        if (at < 0 || at + 4 > m.size())
            return r;
        at += 4;
    }
    for (int i = 0; i < r.answerCount; ++i) {
        at = skipName(m, at);
        // After the name come 10 fixed bytes: type, class, a four-byte TTL and the data length.
        // They must all be present before they are read.
        if (at < 0 || at + 10 > m.size())
            return r;
        const quint16 type = get16(m, at);
        const quint32 ttl = quint32(get16(m, at + 4)) << 16 | get16(m, at + 6);
        const int length = get16(m, at + 8);
        at += 10;
        if (at + length > m.size())
            return r;
        r.ttls << ttl;
        if (type == A && length == 4)
            r.addresses << QHostAddress(qFromBigEndian<quint32>(m.constData() + at));
        else if (type == AAAA && length == 16)
            r.addresses << QHostAddress(reinterpret_cast<const quint8 *>(m.constData() + at));
        // Steps by the stated length for records of other types too, so a CNAME adds a TTL but no
        // address and the next record still starts at the right place.
        at += length;
    }
    r.ok = true;
    return r;
}

QByteArray udpExchange(quint16 port, const QByteArray &datagram, int timeoutMs) {
    QUdpSocket socket;
    // Port 0 lets the system choose a free port, and binding to loopback gives the server an
    // address to answer to.
    socket.bind(QHostAddress::LocalHost, 0);
    socket.writeDatagram(datagram, QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.hasPendingDatagrams(); }, timeoutMs))
        return {};
    return socket.receiveDatagram().data();
}

QByteArray tcpExchange(quint16 port, const QByteArray &message, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return {};
    QByteArray framed;
    put16(framed, quint16(message.size()));
    socket.write(framed + message);
    QByteArray in;
    (void)QTest::qWaitFor(
        [&] {
            in += socket.readAll();
            // TCP may deliver the answer in pieces, so the wait goes on until the two-byte length
            // and that many bytes are in, or the connection ends. A length of 45 needs 47 bytes.
            return (in.size() >= 2 && in.size() >= 2 + get16(in, 0)) || socket.state() != QAbstractSocket::ConnectedState;
        },
        timeoutMs);
    in += socket.readAll();
    if (in.size() < 2 || in.size() < 2 + get16(in, 0))
        return {};
    return in.mid(2, get16(in, 0));
}

Reply ask(quint16 port, const QString &name, quint16 type, bool tcp, int timeoutMs) {
    // The id comes from the low 16 bits of the name's hash. A timeout yields an empty array, which
    // read() reports as ok false with rcode -1.
    const QByteArray q = query(name, type, quint16(qHash(name) & 0xFFFF));
    return read(tcp ? tcpExchange(port, q, timeoutMs) : udpExchange(port, q, timeoutMs));
}

} // namespace TestDns

using namespace TestDns;

LocalDnsServer::LocalDnsServer(Transport transport) : _transport(transport) {
    if (transport == Transport::Plain) {
        // UDP and TCP on one port.
        for (int attempt = 0; attempt < 50 && _port == 0; ++attempt) {
            // UDP picks the free port and TCP then tries the same number. If TCP cannot have it,
            // the UDP socket is closed so that the next round can bind afresh; _port stays 0 until
            // both succeed.
            if (!_udp.bind(QHostAddress::LocalHost, 0))
                continue;
            _tcp = std::make_unique<QTcpServer>();
            if (_tcp->listen(QHostAddress::LocalHost, _udp.localPort()))
                _port = _udp.localPort();
            else
                _udp.close();
        }
        connect(&_udp, &QUdpSocket::readyRead, this, [this] {
            while (_udp.hasPendingDatagrams()) {
                const QNetworkDatagram d = _udp.receiveDatagram();
                const QByteArray reply = respond(d.data(), true);
                if (reply.isEmpty())
                    continue;
                // respond() has just appended this query, so the last entry names it:
                // "a.test/A/udp" gives "a.test". A name outside the table gets a default Answer,
                // hence no delay.
                const int delay = _answers.value(asked.isEmpty() ? QString() : asked.last().section(QLatin1Char('/'), 0, 0)).delayMs;
                QPointer<LocalDnsServer> self(this);
                // Address and port are copied out because the reply goes out from a timer, when
                // the datagram object no longer exists.
                const QHostAddress to = d.senderAddress();
                const quint16 toPort = quint16(d.senderPort());
                QTimer::singleShot(delay, this, [self, reply, to, toPort] {
                    if (self)
                        self->_udp.writeDatagram(reply, to, toPort);
                });
            }
        });
    } else {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile cert(fixture(QStringLiteral("server.pem")));
        QFile key(fixture(QStringLiteral("server.key")));
        cert.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        config.setLocalCertificate(QSslCertificate(cert.readAll()));
        // The key type is stated explicitly, so the fixture key has to be an elliptic-curve key in
        // PEM form.
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        server->listen(QHostAddress::LocalHost, 0);
        _port = server->serverPort();
        // Held as a plain QTcpServer from here on, so TLS and HTTPS connections take the same path
        // as TCP.
        _tcp = std::move(server);
    }
    // A TLS server lists a connection once its handshake is done.
    connect(_tcp.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = _tcp->nextPendingConnection())
            serveStream(socket);
    });
}

LocalDnsServer::~LocalDnsServer() = default;

QString LocalDnsServer::address() const {
    switch (_transport) {
    case Transport::Plain: return QStringLiteral("127.0.0.1:%1").arg(_port);
    case Transport::Tls: return QStringLiteral("tls://127.0.0.1:%1").arg(_port);
    case Transport::Https: return QStringLiteral("https://127.0.0.1:%1/dns-query").arg(_port);
    }
    return {};
}

// Counts queries for the name over all types and transports. The logged names are lower case, so
// the argument is lowered as well.
int LocalDnsServer::count(const QString &name) const {
    int n = 0;
    for (const QString &a : asked)
        n += a.section(QLatin1Char('/'), 0, 0) == name.toLower();
    return n;
}

// Reads the first question, logs it and builds the reply from the table. A query shorter than a
// header, or one whose question is cut off, gives an empty array and is not logged.
QByteArray LocalDnsServer::respond(const QByteArray &q, bool udp) {
    if (q.size() < 12)
        return {};
    int at = 12;
    QStringList labels;
    while (at < q.size() && q[at] != 0) {
        const int len = quint8(q[at]);
        labels << QString::fromLatin1(q.mid(at + 1, len));
        at += 1 + len;
    }
    at += 1;
    if (at + 4 > q.size())
        return {};
    const quint16 type = get16(q, at);
    // Now just past the question, so bytes 12 up to here can be copied unchanged into the reply,
    // keeping the letter case the client sent.
    at += 4;
    const QString name = labels.join(QLatin1Char('.')).toLower();
    const QString transport = udp ? QStringLiteral("udp")
                              : _transport == Transport::Plain ? QStringLiteral("tcp")
                              : _transport == Transport::Tls   ? QStringLiteral("tls")
                                                               : QStringLiteral("https");
    asked << QStringLiteral("%1/%2/%3").arg(name, type == A ? QStringLiteral("A") : type == AAAA ? QStringLiteral("AAAA") : QString::number(type), transport);
    const bool known = _answers.contains(name);
    // An unknown name gets rcode 3 (NXDOMAIN) with an SOA and a TTL of 300.
    const Answer answer = known ? _answers.value(name) : Answer{{}, 300, 3, false, 0, false, true};
    QList<QHostAddress> records;
    for (const QHostAddress &a : answer.addresses) {
        // Only addresses of the family asked for are sent. A name with just IPv4 addresses
        // therefore answers AAAA with no records and its own rcode, 0 by default.
        if ((type == A && a.protocol() == QAbstractSocket::IPv4Protocol) || (type == AAAA && a.protocol() == QAbstractSocket::IPv6Protocol))
            records << a;
    }
    const bool truncate = udp && answer.truncateOverUdp;
    if (truncate)
        records.clear();
    QByteArray out;
    put16(out, get16(q, 0));
    // 0x8180 marks a response with recursion desired and available. NXDOMAIN makes it 0x8183, and
    // a truncated success 0x8380.
    put16(out, quint16(0x8180 | (truncate ? 0x0200 : 0) | answer.rcode));
    put16(out, 1);
    put16(out, quint16(records.size()));
    put16(out, answer.soa ? 1 : 0);
    put16(out, 0);
    out.append(q.mid(12, at - 12));
    for (const QHostAddress &a : records) {
        // A pointer to offset 12, where the copied question name begins, saves repeating the name
        // in each record.
        put16(out, 0xC00C);
        put16(out, type);
        put16(out, 1);
        put32(out, answer.ttl);
        if (type == A) {
            put16(out, 4);
            put32(out, a.toIPv4Address());
        } else {
            put16(out, 16);
            const Q_IPV6ADDR v6 = a.toIPv6Address();
            out.append(reinterpret_cast<const char *>(v6.c), 16);
        }
    }
    if (answer.soa) {
        // test. SOA: two names at the root, then serial, refresh, retry, expire and minimum.
        out.append("\x04test", 5);
        out.append('\0');
        put16(out, 6);
        put16(out, 1);
        put32(out, answer.ttl);
        // Two root names of one byte each and five 32-bit numbers: 22 bytes of data.
        put16(out, 2 + 20);
        out.append('\0');
        out.append('\0');
        for (quint32 v : {1u, 3600u, 600u, 86400u, 60u})
            put32(out, v);
    }
    return out;
}

void LocalDnsServer::dropConnections() {
    // Accepted sockets are children of the server, so they can be found without a list of their
    // own. disconnectFromHost() lets bytes already queued go out first.
    for (QTcpSocket *socket : _tcp->findChildren<QTcpSocket *>())
        socket->disconnectFromHost();
}

void LocalDnsServer::serveStream(QTcpSocket *socket) {
    ++connections;
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Shared by the calls of the lambda below, so a message split over several reads is kept until
    // complete. The loop also answers several messages that arrive in one read.
    auto inbox = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, inbox] {
        *inbox += socket->readAll();
        for (;;) {
            QByteArray message;
            bool chunked = false;
            if (_transport == Transport::Https) {
                const int headEnd = inbox->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                const QByteArray head = inbox->left(headEnd);
                int length = 0;
                for (const QByteArray &line : head.split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toInt();
                }
                if (inbox->size() < headEnd + 4 + length)
                    return;
                // Keeps method and path from the request line: "POST /dns-query HTTP/1.1" is
                // stored as "POST /dns-query".
                paths << QString::fromLatin1(head.left(head.indexOf('\r'))).section(QLatin1Char(' '), 0, 1);
                message = inbox->mid(headEnd + 4, length);
                inbox->remove(0, headEnd + 4 + length);
            } else {
                if (inbox->size() < 2 || inbox->size() < 2 + get16(*inbox, 0))
                    return;
                message = inbox->mid(2, get16(*inbox, 0));
                inbox->remove(0, 2 + message.size());
            }
            QByteArray reply = respond(message, false);
            const QString name = asked.isEmpty() ? QString() : asked.last().section(QLatin1Char('/'), 0, 0);
            chunked = _answers.value(name).chunked;
            QByteArray out;
            if (_transport == Transport::Https) {
                out = "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\n";
                if (chunked) {
                    // Two chunks with sizes in hexadecimal: a 45-byte reply is sent as 22 ("16")
                    // and 23 ("17") bytes, and the zero-size chunk ends the body.
                    const int half = reply.size() / 2;
                    out += "Transfer-Encoding: chunked\r\n\r\n";
                    out += QByteArray::number(half, 16) + "\r\n" + reply.left(half) + "\r\n";
                    out += QByteArray::number(reply.size() - half, 16) + "\r\n" + reply.mid(half) + "\r\n0\r\n\r\n";
                } else {
                    out += "Content-Length: " + QByteArray::number(reply.size()) + "\r\n\r\n" + reply;
                }
            } else {
                put16(out, quint16(reply.size()));
                out += reply;
            }
            // The client may hang up during the delay, and the socket then deletes itself. The
            // timer belongs to the server, so it needs this guard to notice.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(_answers.value(name).delayMs, this, [guard, out] {
                if (guard)
                    guard->write(out);
            });
        }
    });
}
