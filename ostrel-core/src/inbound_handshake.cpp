/*
 * Reads the opening exchange of a client connection, an HTTP proxy request or SOCKS5, and turns it
 * into connection metadata. feed() picks the protocol by the first byte and then runs one step
 * method per state; a step takes its message out of input once it is complete and appends any
 * answer to output. refuse() ends the handshake with a reason and a reply in the client's
 * protocol. Once it is ready, toRemote() gives the request head to send on, while toClient() and
 * refusal() build the success and failure replies. presetTarget() skips the exchange when the
 * target is already known.
 */
#include "inbound_handshake.h"

#include <QtEndian>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The length is spelled out because the reply holds zero bytes, at the first of which a plain C
// string would end.
const QByteArray kSocksOk("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);

// extra must consist of whole header lines, each with its CRLF, because it is placed directly
// before Content-Length.
QByteArray httpReply(const QByteArray &status, const QByteArray &extra = {}) {
    return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// SOCKS4 and SOCKS4a are not spoken: their clients get the protocol's "request rejected".
const QByteArray kSocks4Rejected("\x00\x5b\x00\x00\x00\x00\x00\x00", 8);

constexpr int kMaxMethod = 32;

// A Host field's value: the host and the optional port of an authority, nothing else (no user
// information: "good.test@evil.test" is not one), with a name that passes as a host name.
bool validHostField(const QByteArray &value) {
    // A Host field may be present but empty, and that is accepted.
    if (value.isEmpty())
        return true;
    QByteArray host = value;
    QByteArray port;
    if (value.startsWith('[')) {
        const qsizetype close = value.indexOf(']');
        // For "[::1]:80" the bracket closes at index 4 and the three characters "::1" are checked.
        // Brackets around anything but an IPv6 address are refused.
        if (close < 0 || QHostAddress(QString::fromLatin1(value.mid(1, close - 1))).protocol() != QAbstractSocket::IPv6Protocol)
            return false;
        if (close + 1 < value.size() && value.at(close + 1) != ':')
            return false;
        host.clear();
        // Skips the bracket and the colon. If nothing follows the bracket, the port is simply
        // empty.
        port = value.mid(close + 2);
    } else {
        // The first colon splits, so "a:80:90" gives the port "80:90", which fails the digit check
        // at the end.
        const qsizetype colon = value.indexOf(':');
        if (colon >= 0) {
            host = value.left(colon);
            port = value.mid(colon + 1);
        }
        // '@' is not in the list, which is what keeps user information out. NUL is tested apart
        // because strchr() would find the list's terminator.
        const bool regName = std::all_of(host.begin(), host.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   (c != '\0' && std::strchr("-._~!$&'()*+,;=%", c) != nullptr);
        });
        if (!regName || !acceptableHostName(QString::fromLatin1(host)))
            return false;
    }
    // An empty port passes, as in "example.test:". At most five digits are converted, so the value
    // cannot overflow before it is compared with 65535.
    return port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           port.toInt() <= 65535;
}

// True for "HTTP/1.1" and later versions; HTTP/1.0 knows no transfer codings.
bool knowsTransferCodings(const QByteArray &version) {
    // Exactly eight bytes are expected, with the major digit at index 5, the dot at 6 and the
    // minor digit at 7.
    if (version.size() != 8 || !version.startsWith("HTTP/") || version.at(6) != '.' || !std::isdigit(uchar(version.at(5))) ||
        !std::isdigit(uchar(version.at(7))))
        return false;
    // Digits compare in order as characters: '2' at index 5 passes whatever the minor digit, while
    // "HTTP/1.0" does not.
    return version.at(5) > '1' || (version.at(5) == '1' && version.at(7) >= '1');
}

// Changes a copy of the success reply: the second byte carries the result, the rest stays the
// same.
QByteArray socksReply(char code) {
    QByteArray r = kSocksOk;
    r[1] = code;
    return r;
}

// Splits "host:port" or "[v6]:port".
bool splitAuthority(const QString &text, quint16 defaultPort, QString &host, quint16 &port) {
    // A defaultPort of 0 makes the port mandatory: a text without one is then refused.
    QString rest = text;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        // "[::1]:443" gives the host "::1" and leaves ":443", whose colon is cut off below.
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
        // The last colon splits, so an IPv6 address without brackets keeps its own colons:
        // "2001:db8::1:443" gives port 443.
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
    // Also catches an empty host, as in ":80" or "[]:80", which the splitting above lets through.
    if (!ok || p == 0 || p > 65535 || host.isEmpty())
        return false;
    port = quint16(p);
    return true;
}

// Length of the request head including its blank line, or -1 while it is incomplete. Lines may
// end in CRLF or a bare LF, as HTTP clients send them.
qsizetype headLength(const QByteArray &data) {
    // Looks for an LF followed by another LF or by CRLF. In "A\r\n\r\n" the first LF is at 2 and
    // the result is 5. If the blank line is cut off in the middle the result is -1, and the next
    // call finds it by searching from the start again.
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

InboundHandshake::InboundHandshake(std::shared_ptr<const InboundSettings> settings, const QHostAddress &source,
                                   quint16 sourcePort)
    : _settings(std::move(settings)) {
    // The source must be known before the first byte is read, because authRequired() decides by
    // it.
    _metadata.inName = _settings->name;
    _metadata.inPort = _settings->port;
    _metadata.sourceIp = source;
    _metadata.sourcePort = sourcePort;
}

// Without configured users nobody has to log in; with them, clients from a skipped prefix are
// still let in without credentials.
bool InboundHandshake::authRequired() const {
    if (_settings->authentication.isEmpty())
        return false;
    for (const Subnet &s : _settings->skipAuthPrefixes) {
        if (s.contains(_metadata.sourceIp))
            return false;
    }
    return true;
}

bool InboundHandshake::checkCredentials(const QString &user, const QString &password) {
    for (const auto &[u, p] : _settings->authentication) {
        if (u == user && p == password) {
            // The user name is recorded only on a match, so a failed attempt leaves no name in the
            // metadata.
            _metadata.inUser = user;
            return true;
        }
    }
    return false;
}

// Done makes each later feed() answer Refused without reading more. The reply is appended after
// whatever output already holds.
InboundHandshake::Status InboundHandshake::refuse(const QString &reason, QByteArray &output, const QByteArray &reply) {
    _state = State::Done;
    _reason = reason;
    output += reply;
    return Status::Refused;
}

// Input may arrive in any pieces: an incomplete message stays in the buffer and is looked at
// again, from its start, on the next call.
InboundHandshake::Status InboundHandshake::feed(QByteArray &input, QByteArray &output) {
    for (;;) {
        Status status = Status::NeedMore;
        // Steps that finish a message but not the handshake return NeedMore with a new state;
        // comparing with the old one tells this from a real lack of bytes.
        const State before = _state;
        switch (_state) {
        case State::First:
            if (input.isEmpty())
                return Status::NeedMore;
            // The first byte tells the protocol; anything else (another SOCKS version, TLS, noise)
            // is closed at once rather than held until the handshake's deadline.
            if (input.at(0) == 0x05 && _settings->protocols != InboundSettings::HttpOnly) {
                _state = State::SocksGreeting;
                _metadata.inType = QStringLiteral("SOCKS5");
            } else if (input.at(0) == 0x04 && _settings->protocols != InboundSettings::HttpOnly) {
                return refuse(QStringLiteral("SOCKS4 is not supported"), output, kSocks4Rejected);
            } else if (HttpFraming::tokenChar(input.at(0)) && _settings->protocols != InboundSettings::SocksOnly) {
                // The first byte is only looked at, not removed, because it belongs to the message
                // that the next step parses.
                _state = State::HttpHead;
            } else {
                return refuse(QStringLiteral("unsupported protocol"), output);
            }
            continue;
        case State::HttpHead: status = httpHead(input, output); break;
        case State::SocksGreeting: status = socksGreeting(input, output); break;
        case State::SocksAuth: status = socksAuth(input, output); break;
        case State::SocksRequest: status = socksRequest(input, output); break;
        // Bytes still in the input are left alone: they follow the handshake and belong to the
        // connection's payload.
        case State::Ready: return Status::Ready;
        case State::Done: return Status::Refused;
        }
        // A step that moved on may have left the next message in the input already.
        if (status != Status::NeedMore || _state == before)
            return status;
    }
}

InboundHandshake::Status InboundHandshake::httpHead(QByteArray &input, QByteArray &output) {
    // The method is a short token followed by a space; bytes that cannot begin a request are
    // refused as they come.
    for (qsizetype i = 0; i < input.size(); ++i) {
        // A method may have up to 32 characters, so the byte at index 32 must be the space at the
        // latest. Noise is thus refused without waiting for a whole head.
        if (input.at(i) == ' ')
            break;
        if (i >= kMaxMethod || !HttpFraming::tokenChar(input.at(i)))
            return refuse(QStringLiteral("malformed request"), output, httpReply("400 Bad Request"));
    }
    // Only the first kMaxHead bytes are searched, so a longer head is refused even if it arrived
    // complete in one piece.
    const qsizetype length = headLength(input.size() > kMaxHead ? input.left(kMaxHead) : input);
    if (length < 0) {
        if (input.size() >= kMaxHead)
            return refuse(QStringLiteral("request head too large"), output, httpReply("431 Request Header Fields Too Large"));
        return Status::NeedMore;
    }
    const QByteArray head = input.left(length);
    // What follows the head, such as a request body or early tunnel data, stays in the input.
    input.remove(0, length);
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return refuse(QStringLiteral("malformed request"), output, httpReply("400 Bad Request"));
    const QByteArray firstLine = lines.takeFirst();
    const QList<QByteArray> requestLine = firstLine.split(' ');
    // Exactly two single spaces are required: a doubled space gives an empty fourth part and is
    // refused. The control check also finds a CR inside the line.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/") || HttpFraming::hasControl(firstLine))
        return refuse(QStringLiteral("malformed request"), output, httpReply("400 Bad Request"));
    const QByteArray method = requestLine[0];
    const QString uri = QString::fromUtf8(requestLine[1]);
    QString proxyAuth;
    int hosts = 0;
    QByteArray kept;
    QList<QByteArray> headers;
    for (const QByteArray &line : lines) {
        if (!HttpFraming::fieldLine(line))
            return refuse(QStringLiteral("malformed header"), output, httpReply("400 Bad Request"));
        const qsizetype colon = line.indexOf(':');
        // No trimming is needed, as fieldLine() has made sure that the name is a plain token.
        const QByteArray name = line.left(colon).toLower();
        if (name == "transfer-encoding" && !knowsTransferCodings(requestLine[2]))
            return refuse(QStringLiteral("Transfer-Encoding in a request before HTTP/1.1"), output, httpReply("400 Bad Request"));
        if (name == "proxy-authorization") {
            // The credentials are meant for this proxy, so the line is kept out of what the server
            // receives.
            proxyAuth = QString::fromUtf8(line.mid(colon + 1).trimmed());
            continue;
        }
        // These describe the client's connection to the proxy; the rewritten head carries its own
        // Connection line instead.
        if (name == "proxy-connection" || name == "connection" || name == "keep-alive")
            continue;
        // The Host field is checked here and replaced by the target's own authority below, so the
        // server is asked for the name the rules saw.
        if (name == "host") {
            if (++hosts > 1 || !validHostField(line.mid(colon + 1).trimmed()))
                return refuse(QStringLiteral("malformed Host field"), output, httpReply("400 Bad Request"));
            continue;
        }
        // kept is the text to forward, and headers holds the same lines for bodyOf(), so the body
        // length is judged by what the server will see.
        kept += line + "\r\n";
        headers << line;
    }
    // Runs after all header lines have been read, so a malformed head gets 400 rather than 407,
    // and before the target is looked at.
    if (authRequired()) {
        bool ok = false;
        if (proxyAuth.startsWith(QLatin1String("Basic "), Qt::CaseInsensitive)) {
            const QString decoded = QString::fromUtf8(QByteArray::fromBase64(proxyAuth.mid(6).trimmed().toLatin1()));
            // The first colon splits, so a password may contain colons: "user:a:b" gives the user
            // "user" and the password "a:b".
            const int colon = decoded.indexOf(QLatin1Char(':'));
            ok = colon >= 0 && checkCredentials(decoded.left(colon), decoded.mid(colon + 1));
        }
        if (!ok)
            return refuse(QStringLiteral("proxy authentication failed"), output,
                          httpReply("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"OstrelCore\"\r\n"));
    }
    QString host;
    quint16 port = 0;
    if (method == "CONNECT") {
        _isConnect = true;
        _metadata.inType = QStringLiteral("HTTPS");
        // Passing 0 as the default port means that a CONNECT target without a port is refused.
        if (!splitAuthority(uri, 0, host, port) || !acceptableHostName(host))
            return refuse(QStringLiteral("malformed CONNECT target"), output, httpReply("400 Bad Request"));
    } else {
        _metadata.inType = QStringLiteral("HTTP");
        const QUrl url(uri);
        // A proxy request names the full URL. "GET /path" has no scheme and is refused here, and
        // so is any scheme other than http.
        if (url.scheme().toLower() != QLatin1String("http") || url.host().isEmpty())
            return refuse(QStringLiteral("not a proxy request"), output, httpReply("400 Bad Request"));
        if (!acceptableHostName(url.host()))
            return refuse(QStringLiteral("malformed request target"), output, httpReply("400 Bad Request"));
        QString error;
        // Fills _body and _bodyLength, which tell where the request ends.
        if (!HttpFraming::bodyOf(headers, true, _body, _bodyLength, error))
            return refuse(error, output, httpReply("400 Bad Request"));
        _headRequest = method == "HEAD";
        host = url.host();
        port = quint16(url.port(80));
        QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
        if (path.isEmpty())
            path = "/";
        if (url.hasQuery())
            path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        _rewrittenHead = method + ' ' + path + ' ' + requestLine[2] + "\r\nHost: " +
                         url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toUtf8() + "\r\n" + kept +
                         "Connection: close\r\n\r\n";
    }
    // An address goes into destinationIp and a name into host, so a literal in the target is not
    // treated as a name to look up.
    const QHostAddress literal(host);
    if (literal.isNull())
        _metadata.host = host;
    else
        _metadata.destinationIp = literal;
    _metadata.destinationPort = port;
    _state = State::Ready;
    return Status::Ready;
}

InboundHandshake::Status InboundHandshake::socksGreeting(QByteArray &input, QByteArray &output) {
    if (input.size() < 2)
        return Status::NeedMore;
    // The cast matters where char is signed: a count of 200 would otherwise be negative and the
    // size check below would pass too early.
    const int count = quint8(input.at(1));
    if (input.size() < 2 + count)
        return Status::NeedMore;
    const QByteArray methods = input.mid(2, count);
    input.remove(0, 2 + count);
    if (authRequired()) {
        // When a login is required only the user and password method is accepted, even if the
        // client also offers to go without.
        if (!methods.contains('\x02'))
            return refuse(QStringLiteral("client offers no SOCKS5 authentication"), output, QByteArray("\x05\xff", 2));
        output += QByteArray("\x05\x02", 2);
        _state = State::SocksAuth;
    } else {
        if (!methods.contains('\x00'))
            return refuse(QStringLiteral("client needs a SOCKS5 method this core does not offer"), output, QByteArray("\x05\xff", 2));
        output += QByteArray("\x05\x00", 2);
        _state = State::SocksRequest;
    }
    // The state has changed, so feed() goes on at once with bytes the client sent without waiting
    // for the answer.
    return Status::NeedMore;
}

InboundHandshake::Status InboundHandshake::socksAuth(QByteArray &input, QByteArray &output) {
    if (input.size() < 2)
        return Status::NeedMore;
    const int userLength = quint8(input.at(1));
    // Three bytes besides the name make sure that the password length at index 2 + userLength is
    // there. With a three-letter name that is index 5, and a two-letter password makes a message
    // of 8 bytes.
    if (input.size() < 3 + userLength)
        return Status::NeedMore;
    const int passLength = quint8(input.at(2 + userLength));
    if (input.size() < 3 + userLength + passLength)
        return Status::NeedMore;
    const QByteArray message = input.left(3 + userLength + passLength);
    input.remove(0, message.size());
    const QString user = QString::fromUtf8(message.mid(2, userLength));
    const QString pass = QString::fromUtf8(message.mid(3 + userLength, passLength));
    // The version byte belongs to the login exchange and is 1, not the 5 of the SOCKS messages
    // around it.
    if (message.at(0) != 0x01 || !checkCredentials(user, pass))
        return refuse(QStringLiteral("proxy authentication failed"), output, QByteArray("\x01\x01", 2));
    output += QByteArray("\x01\x00", 2);
    _state = State::SocksRequest;
    return Status::NeedMore;
}

InboundHandshake::Status InboundHandshake::socksRequest(QByteArray &input, QByteArray &output) {
    // Four fixed bytes and the first of the address, which for a domain name is its length and is
    // needed to work out the total.
    if (input.size() < 5)
        return Status::NeedMore;
    if (input.at(0) != 0x05)
        return refuse(QStringLiteral("malformed SOCKS5 request"), output, socksReply('\x01'));
    // Accepted are CONNECT (1) and UDP ASSOCIATE (3).
    if (input.at(1) != 0x01 && input.at(1) != 0x03)
        return refuse(QStringLiteral("SOCKS5 command %1 is not supported").arg(int(input.at(1))), output, socksReply('\x07'));
    int length = 0;
    switch (input.at(3)) {
    case 0x01: length = 4 + 4 + 2; break;
    case 0x04: length = 4 + 16 + 2; break;
    // A six-letter name makes 4 + 1 + 6 + 2 = 13 bytes: fixed part, length byte, name and port.
    case 0x03: length = 4 + 1 + quint8(input.at(4)) + 2; break;
    default: return refuse(QStringLiteral("unsupported SOCKS5 address type"), output, socksReply('\x08'));
    }
    if (input.size() < length)
        return Status::NeedMore;
    const QByteArray request = input.left(length);
    input.remove(0, length);
    // The port is the last two bytes, high byte first: 0x01 0xbb is 443.
    const quint16 port = qFromBigEndian<quint16>(request.constData() + length - 2);
    switch (request.at(3)) {
    // The quint32 constructor expects host byte order, hence the conversion; the IPv6 one below
    // takes the 16 bytes as they arrived.
    case 0x01: _metadata.destinationIp = QHostAddress(qFromBigEndian<quint32>(request.constData() + 4)); break;
    case 0x04: _metadata.destinationIp = QHostAddress(reinterpret_cast<const quint8 *>(request.constData() + 4)); break;
    default: {
        const QString host = QString::fromUtf8(request.mid(5, quint8(request.at(4))));
        if (!acceptableHostName(host))
            return refuse(QStringLiteral("malformed SOCKS5 domain name"), output, socksReply('\x01'));
        // Some clients send an address as text in the domain form; it is stored as an address, as
        // in httpHead().
        const QHostAddress literal(host);
        if (literal.isNull())
            _metadata.host = host;
        else
            _metadata.destinationIp = literal;
    }
    }
    // UDP ASSOCIATE names where the client will send from, 0.0.0.0:0 when it does not know yet.
    if (request.at(1) == 0x03) {
        // Returns before the port check below, because port 0 is valid for this command.
        _udpAssociate = true;
        _metadata.network = QStringLiteral("udp");
        _metadata.destinationPort = port;
        _state = State::Ready;
        return Status::Ready;
    }
    if (port == 0)
        return refuse(QStringLiteral("SOCKS5 request without a port"), output, socksReply('\x01'));
    _metadata.destinationPort = port;
    _state = State::Ready;
    return Status::Ready;
}

// Replaces the metadata as a whole, including the inbound name and source the constructor filled
// in. A later feed() reports Ready without touching its input.
void InboundHandshake::presetTarget(const ConnMetadata &metadata) {
    _metadata = metadata;
    _state = State::Ready;
}

// In a tunnel the client's own bytes follow, so nothing is sent ahead of them. For a plain HTTP
// request the rewritten head stands in for the one taken from the input.
QByteArray InboundHandshake::toRemote() const { return _isConnect || _metadata.inType == QLatin1String("SOCKS5") ? QByteArray() : _rewrittenHead; }

QByteArray InboundHandshake::toClient() const {
    // The bridge gets a single status byte, 0 here and 1 from refusal(), instead of a protocol
    // reply.
    if (_settings->protocols == InboundSettings::TunBridge)
        return QByteArray(1, '\0');
    if (_settings->protocols == InboundSettings::Transparent)
        return {};
    if (_metadata.inType == QLatin1String("SOCKS5"))
        return kSocksOk;
    // A plain HTTP request gets nothing here, because the server's own answer is what the client
    // waits for.
    return _isConnect ? QByteArray("HTTP/1.1 200 Connection established\r\n\r\n") : QByteArray();
}

QByteArray InboundHandshake::refusal(Refusal refusal) const {
    if (_settings->protocols == InboundSettings::TunBridge)
        return QByteArray(1, '\1');
    if (_settings->protocols == InboundSettings::Transparent)
        return {};
    // In SOCKS5, 2 means not allowed by the rules and 5 means connection refused. The latter is
    // used for each reason other than Rejected.
    if (_metadata.inType == QLatin1String("SOCKS5"))
        return socksReply(refusal == Refusal::Rejected ? '\x02' : '\x05');
    if (refusal == Refusal::Malformed)
        return httpReply("400 Bad Request");
    // 403 tells the client that the request was rejected, and 502 covers the remaining failures to
    // reach the target.
    return refusal == Refusal::Rejected ? httpReply("403 Forbidden") : httpReply("502 Bad Gateway");
}
