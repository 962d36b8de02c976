/*
 * Reads the opening bytes of a proxy client over HTTP or SOCKS5, checks its credentials and fills
 * _metadata with the target. start() arms one deadline, and handleRead() passes buffered bytes to
 * the handler for _state; handlers peek until a message is whole, then consume just that message.
 * A complete request ends in requestComplete(), which swaps the QTcpSocket for a bare descriptor
 * and emits requestReady(). The owner then calls takeClient() to go on or refuse() to answer with
 * an error. Failures go through give_up(), which moves to Done and emits closed() once.
 */
#include "inbound_session.h"

#include "relay.h"

#include <QtEndian>
#include <QUrl>

#include <unistd.h>

namespace {

constexpr int kMaxHead = 64 * 1024;
// Milliseconds for the whole handshake; the timer is not restarted between steps.
constexpr int kHandshakeMs = 15000;

const QByteArray kSocksOk("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);

// `extra` must be whole header lines with their CRLF. The reply announces the close that give_up()
// then carries out.
QByteArray httpReply(const QByteArray &status, const QByteArray &extra = {}) {
    return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

QByteArray socksReply(char code) {
    QByteArray r = kSocksOk;
    r[1] = code;
    return r;
}

// Splits "host:port" or "[v6]:port".
bool splitAuthority(const QString &text, quint16 defaultPort, QString &host, quint16 &port) {
    // A defaultPort of 0 makes the port mandatory. "[::1]:443" has its closing bracket at 4, so
    // mid(1, 3) gives the host "::1" and ":443" is left for the port. `host` may be set even when
    // the result is false.
    QString rest = text;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = rest.mid(1, close - 1);
        rest = rest.mid(close + 1);
        if (rest.isEmpty()) {
            port = defaultPort;
            return defaultPort != 0;
        }
        if (!rest.startsWith(QLatin1Char(':')))
            return false;
        rest = rest.mid(1);
    } else {
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) {
            host = rest;
            port = defaultPort;
            return !host.isEmpty() && defaultPort != 0;
        }
        host = rest.left(colon);
        rest = rest.mid(colon + 1);
    }
    bool ok = false;
    const uint p = rest.toUInt(&ok);
    if (!ok || p == 0 || p > 65535 || host.isEmpty())
        return false;
    port = quint16(p);
    return true;
}

// Length of the request head including its blank line, or -1 while it is incomplete. Lines may
// end in CRLF or a bare LF, as HTTP clients send them.
qsizetype headLength(const QByteArray &data) {
    // For "GET / HTTP/1.1\r\n\r\n" the first LF is at 15 and CR LF follows it, so the result is 15
    // + 3 = 18. When the data ends right after an LF or a CR, no test matches and the caller waits
    // for more.
    qsizetype lf = data.indexOf('\n');
    while (lf >= 0) {
        if (lf + 1 < data.size() && data.at(lf + 1) == '\n')
            return lf + 2;
        if (lf + 2 < data.size() && data.at(lf + 1) == '\r' && data.at(lf + 2) == '\n')
            return lf + 3;
        lf = data.indexOf('\n', lf + 1);
    }
    return -1;
}

} // namespace

InboundSession::InboundSession(QTcpSocket *client, InboundSettings settings, QObject *parent)
    : QObject(parent), _client(client), _settings(std::move(settings)) {
    _client->setParent(this);
    _metadata.inName = _settings.name;
    _metadata.inPort = _settings.port;
    _metadata.sourceIp = _client->peerAddress();
    _metadata.sourcePort = _client->peerPort();
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, [this] { give_up(QStringLiteral("handshake timed out")); });
}

InboundSession::~InboundSession() {
    if (_clientFd >= 0)
        ::close(_clientFd);
}

// Connect requestReady() and closed() before calling this: with bytes already buffered, which
// raise no new readyRead, handleRead() can emit either one before start() returns.
void InboundSession::start() {
    connect(_client, &QTcpSocket::readyRead, this, &InboundSession::handleRead);
    connect(_client, &QTcpSocket::disconnected, this, [this] {
        if (_state != State::Done)
            give_up(QStringLiteral("client left"));
    });
    _deadline.start(kHandshakeMs);
    if (_client->bytesAvailable() > 0)
        handleRead();
}

bool InboundSession::authRequired() const {
    if (_settings.authentication.isEmpty())
        return false;
    // A client from a skipped prefix is not asked, and inUser is not set for it even if it sends
    // credentials.
    for (const Subnet &s : _settings.skipAuthPrefixes) {
        if (s.contains(_metadata.sourceIp))
            return false;
    }
    return true;
}

bool InboundSession::checkCredentials(const QString &user, const QString &password) {
    for (const auto &[u, p] : _settings.authentication) {
        if (u == user && p == password) {
            _metadata.inUser = user;
            return true;
        }
    }
    return false;
}

// Ends the session; once Done, further calls do nothing. An empty reply closes at once, otherwise
// the reply goes out before the close. The client is held as _client during the handshake and as
// _clientFd after it, or as neither when the descriptor could not be taken.
void InboundSession::give_up(const QString &reason, const QByteArray &reply) {
    if (_state == State::Done)
        return;
    _state = State::Done;
    _deadline.stop();
    if (_clientFd >= 0) {
        const int fd = _clientFd;
        _clientFd = -1;
        if (reply.isEmpty())
            ::close(fd);
        else
            closeAfterReply(fd, reply);
    } else if (_client) {
        // Cuts the slots made in start(), so the socket's last signals no longer reach a session
        // that may be gone by then.
        _client->disconnect(this);
        if (!reply.isEmpty() && _client->state() == QAbstractSocket::ConnectedState) {
            // The socket outlives the session until the reply is flushed.
            QTcpSocket *socket = _client;
            _client = nullptr;
            socket->setParent(nullptr);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(5000, socket, &QObject::deleteLater);
            socket->write(reply);
            socket->disconnectFromHost();
        } else {
            _client->abort();
        }
    }
    Q_EMIT closed(reason);
}

void InboundSession::handleRead() {
    switch (_state) {
    case State::First: {
        if (_client->bytesAvailable() < 1)
            return;
        // The byte is only peeked, so the greeting or head is still whole for its handler. 5
        // selects SOCKS5, 4 (SOCKS4) is refused and anything else is taken as HTTP, as far as the
        // configured protocols allow.
        const char first = _client->peek(1).at(0);
        if (first == 0x05 && _settings.protocols != InboundSettings::HttpOnly) {
            _state = State::SocksGreeting;
            _metadata.inType = QStringLiteral("SOCKS5");
        } else if (first != 0x05 && first != 0x04 && _settings.protocols != InboundSettings::SocksOnly) {
            _state = State::HttpHead;
        } else {
            return give_up(QStringLiteral("unsupported protocol"));
        }
        // Runs the new state on the bytes already here; readyRead may not fire again for them.
        return handleRead();
    }
    case State::HttpHead: return handleHttpHead();
    case State::SocksGreeting: return handleSocksGreeting();
    case State::SocksAuth: return handleSocksAuth();
    case State::SocksRequest: return handleSocksRequest();
    case State::Ready:
    case State::Done: return;
    }
}

void InboundSession::handleHttpHead() {
    // Peeking leaves a partial head in the socket, so each readyRead scans it again from the
    // start.
    const QByteArray peek = _client->peek(kMaxHead);
    const qsizetype length = headLength(peek);
    if (length < 0) {
        if (peek.size() >= kMaxHead)
            give_up(QStringLiteral("request head too large"), httpReply("431 Request Header Fields Too Large"));
        return;
    }
    const QByteArray head = _client->read(length);
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return give_up(QStringLiteral("malformed request"), httpReply("400 Bad Request"));
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/"))
        return give_up(QStringLiteral("malformed request"), httpReply("400 Bad Request"));
    const QByteArray method = requestLine[0];
    const QString uri = QString::fromUtf8(requestLine[1]);
    QString proxyAuth;
    bool hasHost = false;
    QByteArray kept;
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return give_up(QStringLiteral("malformed header"), httpReply("400 Bad Request"));
        const QByteArray name = line.left(colon).trimmed().toLower();
        // These credentials are meant for this proxy and must not reach the remote.
        if (name == "proxy-authorization") {
            proxyAuth = QString::fromUtf8(line.mid(colon + 1).trimmed());
            continue;
        }
        // These describe the client's connection to the proxy; a single "Connection: close" takes
        // their place below.
        if (name == "proxy-connection" || name == "connection" || name == "keep-alive")
            continue;
        hasHost = hasHost || name == "host";
        kept += line + "\r\n";
    }
    if (authRequired()) {
        bool ok = false;
        if (proxyAuth.startsWith(QLatin1String("Basic "), Qt::CaseInsensitive)) {
            // Basic carries base64 of "user:password". The split is at the first colon, so
            // "bob:a:b" is user "bob" with password "a:b".
            const QString decoded = QString::fromUtf8(QByteArray::fromBase64(proxyAuth.mid(6).trimmed().toLatin1()));
            const int colon = decoded.indexOf(QLatin1Char(':'));
            ok = colon >= 0 && checkCredentials(decoded.left(colon), decoded.mid(colon + 1));
        }
        if (!ok)
            return give_up(QStringLiteral("proxy authentication failed"),
                           httpReply("407 Proxy Authentication Required",
                                     "Proxy-Authenticate: Basic realm=\"OstrelCore\"\r\n"));
    }
    QString host;
    quint16 port = 0;
    if (method == "CONNECT") {
        _isConnect = true;
        _metadata.inType = QStringLiteral("HTTPS");
        if (!splitAuthority(uri, 0, host, port))
            return give_up(QStringLiteral("malformed CONNECT target"), httpReply("400 Bad Request"));
    } else {
        _metadata.inType = QStringLiteral("HTTP");
        const QUrl url(uri);
        if (url.scheme().toLower() != QLatin1String("http") || url.host().isEmpty())
            return give_up(QStringLiteral("not a proxy request"), httpReply("400 Bad Request"));
        host = url.host();
        port = quint16(url.port(80));
        // The remote gets a path instead of the absolute URI: path /a with query b=1 is sent as
        // "/a?b=1", and an empty path as "/".
        QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
        if (path.isEmpty())
            path = "/";
        if (url.hasQuery())
            path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        _rewrittenHead = method + ' ' + path + ' ' + requestLine[2] + "\r\n";
        if (!hasHost)
            _rewrittenHead += "Host: " + url.authority(QUrl::FullyEncoded).toUtf8() + "\r\n";
        // Only this one head is rewritten, so the remote is asked to end the connection after its
        // answer.
        _rewrittenHead += kept + "Connection: close\r\n\r\n";
    }
    // An IP literal goes into destinationIp and a name into host, so one of the two is filled, not
    // both.
    const QHostAddress literal(host);
    if (literal.isNull())
        _metadata.host = host;
    else
        _metadata.destinationIp = literal;
    _metadata.destinationPort = port;
    requestComplete();
}

// Shared end of the HTTP and SOCKS5 paths. From here handleRead() reads nothing more, and the
// deadline does not cover the wait for a route.
void InboundSession::requestComplete() {
    _state = State::Ready;
    _deadline.stop();
    // The socket would close itself on the client's end of sending and lose the answer: the
    // descriptor goes on without it. A client that really left is noticed by the relay.
    QTcpSocket *socket = _client;
    _client = nullptr;
    socket->disconnect(this);
    _clientFd = takeDescriptor(socket, _fromClient);
    socket->deleteLater();
    if (_clientFd < 0)
        return give_up(QStringLiteral("client left"));
    Q_EMIT requestReady();
}

void InboundSession::handleSocksGreeting() {
    // 257 is the longest greeting: version, count and up to 255 methods. For 05 02 00 02 the count
    // is 2, so four bytes are awaited and methods is 00 02.
    const QByteArray peek = _client->peek(257);
    if (peek.size() < 2)
        return;
    const int count = quint8(peek.at(1));
    if (peek.size() < 2 + count)
        return;
    const QByteArray methods = _client->read(2 + count).mid(2);
    if (authRequired()) {
        if (!methods.contains('\x02'))
            return give_up(QStringLiteral("client offers no SOCKS5 authentication"), QByteArray("\x05\xff", 2));
        _client->write(QByteArray("\x05\x02", 2));
        _state = State::SocksAuth;
    } else {
        if (!methods.contains('\x00'))
            return give_up(QStringLiteral("client needs a SOCKS5 method this core does not offer"), QByteArray("\x05\xff", 2));
        _client->write(QByteArray("\x05\x00", 2));
        _state = State::SocksRequest;
    }
    // A client may send its next message without waiting for this answer; those bytes need a
    // direct call.
    if (_client->bytesAvailable() > 0)
        handleRead();
}

void InboundSession::handleSocksAuth() {
    // 513 is 1 + 1 + 255 + 1 + 255. With user "bob" and password "pw" the password length is at
    // offset 5, so six bytes must be here before it is read, and the whole message is 8.
    const QByteArray peek = _client->peek(513);
    if (peek.size() < 2)
        return;
    const int userLength = quint8(peek.at(1));
    if (peek.size() < 3 + userLength)
        return;
    const int passLength = quint8(peek.at(2 + userLength));
    if (peek.size() < 3 + userLength + passLength)
        return;
    const QByteArray message = _client->read(3 + userLength + passLength);
    const QString user = QString::fromUtf8(message.mid(2, userLength));
    const QString pass = QString::fromUtf8(message.mid(3 + userLength, passLength));
    if (message.at(0) != 0x01 || !checkCredentials(user, pass))
        return give_up(QStringLiteral("proxy authentication failed"), QByteArray("\x01\x01", 2));
    _client->write(QByteArray("\x01\x00", 2));
    _state = State::SocksRequest;
    if (_client->bytesAvailable() > 0)
        handleRead();
}

void InboundSession::handleSocksRequest() {
    // 262 is the longest request: 4 fixed bytes, a name length, 255 bytes of name and the port.
    // Five bytes are needed first because the name length is at offset 4.
    const QByteArray peek = _client->peek(262);
    if (peek.size() < 5)
        return;
    if (peek.at(0) != 0x05)
        return give_up(QStringLiteral("malformed SOCKS5 request"), socksReply('\x01'));
    if (peek.at(1) != 0x01)
        return give_up(QStringLiteral("SOCKS5 command %1 is not supported").arg(int(peek.at(1))), socksReply('\x07'));
    int length = 0;
    switch (peek.at(3)) {
    case 0x01: length = 4 + 4 + 2; break;
    case 0x04: length = 4 + 16 + 2; break;
    // A name of 11 bytes makes 4 + 1 + 11 + 2 = 18, with the port at offset 16.
    case 0x03: length = 4 + 1 + quint8(peek.at(4)) + 2; break;
    default: return give_up(QStringLiteral("unsupported SOCKS5 address type"), socksReply('\x08'));
    }
    if (peek.size() < length)
        return;
    const QByteArray request = _client->read(length);
    const quint16 port = qFromBigEndian<quint16>(request.constData() + length - 2);
    switch (request.at(3)) {
    case 0x01: _metadata.destinationIp = QHostAddress(qFromBigEndian<quint32>(request.constData() + 4)); break;
    case 0x04: _metadata.destinationIp = QHostAddress(reinterpret_cast<const quint8 *>(request.constData() + 4)); break;
    default: {
        const QString host = QString::fromUtf8(request.mid(5, quint8(request.at(4))));
        const QHostAddress literal(host);
        if (literal.isNull())
            _metadata.host = host;
        else
            _metadata.destinationIp = literal;
    }
    }
    if (port == 0)
        return give_up(QStringLiteral("SOCKS5 request without a port"), socksReply('\x01'));
    _metadata.destinationPort = port;
    requestComplete();
}

// Call this after requestReady(). The caller takes over the descriptor and must close it. Moving
// to Done makes a later refuse() do nothing, so closed() is not emitted after a handover. On -1
// the three arrays are left as they were. For plain HTTP, toRemote has to go out ahead of
// fromClient, which may hold the start of the body.
int InboundSession::takeClient(QByteArray &fromClient, QByteArray &toRemote, QByteArray &toClient) {
    _state = State::Done;
    const int client = _clientFd;
    _clientFd = -1;
    if (client < 0)
        return -1;
    fromClient = std::move(_fromClient);
    if (_metadata.inType == QLatin1String("SOCKS5"))
        toClient = kSocksOk;
    else if (_isConnect)
        toClient = "HTTP/1.1 200 Connection established\r\n\r\n";
    else
        toRemote = _rewrittenHead;
    return client;
}

void InboundSession::refuse(Refusal refusal) {
    QByteArray reply;
    // SOCKS5 code 2 means forbidden by the rules and 5 means connection refused; HTTP uses 403 and
    // 502 for the same two cases.
    if (_metadata.inType == QLatin1String("SOCKS5"))
        reply = socksReply(refusal == Refusal::Rejected ? '\x02' : '\x05');
    else
        reply = refusal == Refusal::Rejected ? httpReply("403 Forbidden") : httpReply("502 Bad Gateway");
    give_up(refusal == Refusal::Rejected ? QStringLiteral("rejected") : QStringLiteral("failed"), reply);
}
