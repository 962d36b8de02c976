/*
 * A state machine whose current step decides how the next bytes from the proxy are parsed. start()
 * picks the protocol from the proxy's type and sets the first step, so it comes before feed(). The
 * caller then gathers what it receives in one input buffer, calls feed() while it answers
 * NeedMore, and sends whatever each call adds to the output. A message leaves the input only once
 * it is whole, so a partial one is simply parsed again with more bytes behind it. Success and
 * failure share one final step and are told apart by the error text.
 */
#include "upstream_handshake.h"

#include <QHostAddress>
#include <QtEndian>

namespace {

// Applies while the blank line ending the reply is missing: the unparsed head stays in the
// caller's buffer, and this bounds how far it may grow before the handshake fails.
constexpr qsizetype kMaxHttpReply = 16 * 1024;

// An IPv6 literal needs brackets to keep its colons apart from the port's: "::1" with 443 gives
// "[::1]:443", while a name or IPv4 address gives "example.com:443".
QByteArray hostPort(const QString &host, quint16 port) {
    const QHostAddress address(host);
    if (!address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol)
        return '[' + host.toUtf8() + "]:" + QByteArray::number(port);
    return host.toUtf8() + ':' + QByteArray::number(port);
}

} // namespace

UpstreamHandshake::UpstreamHandshake(const ProxyDef &proxy, const QString &host, quint16 port)
    : _proxy(proxy), _host(host), _port(port) {}

// Takes the same path as a CONNECT and differs only in the command byte. The proxy must be a
// SOCKS5 one, since start() would send an HTTP request for type "http".
UpstreamHandshake UpstreamHandshake::udpAssociate(const ProxyDef &proxy) {
    UpstreamHandshake h(proxy, QStringLiteral("0.0.0.0"), 0);
    h._udp = true;
    return h;
}

QByteArray UpstreamHandshake::start() {
    const bool auth = !_proxy.username.isEmpty() || !_proxy.password.isEmpty();
    if (_proxy.type == QLatin1String("http")) {
        _step = Step::HttpReply;
        QByteArray request = "CONNECT " + hostPort(_host, _port) + " HTTP/1.1\r\nHost: " + hostPort(_host, _port) + "\r\n";
        if (auth)
            request += "Proxy-Authorization: Basic " + (_proxy.username + QLatin1Char(':') + _proxy.password).toUtf8().toBase64() + "\r\n";
        return request + "\r\n";
    }
    _step = Step::SocksMethod;
    // Version 5, the number of methods, then the methods: 0 is no authentication, 2 is user name
    // and password. The explicit lengths are needed because the bytes include zeros, where a C
    // string would end.
    return auth ? QByteArray("\x05\x02\x00\x02", 4) : QByteArray("\x05\x01\x00", 3);
}

// The reason must not be empty: feed() recognises an earlier failure by this text.
UpstreamHandshake::Status UpstreamHandshake::fail(const QString &reason) {
    _step = Step::Finished;
    _error = reason;
    return Status::Failed;
}

UpstreamHandshake::Status UpstreamHandshake::sendSocksConnect(QByteArray &output) {
    QByteArray request(_udp ? "\x05\x03\x00" : "\x05\x01\x00", 3);
    const QHostAddress address(_host);
    if (!address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol) {
        request.append('\x01');
        char bytes[4];
        qToBigEndian<quint32>(address.toIPv4Address(), bytes);
        request.append(bytes, 4);
    } else if (!address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol) {
        request.append('\x04');
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        request.append(reinterpret_cast<const char *>(v6.c), 16);
    } else {
        const QByteArray name = _host.toUtf8();
        // The length travels in one byte and counts UTF-8 bytes, not characters.
        if (name.size() > 255)
            return fail(QStringLiteral("host name too long for SOCKS5"));
        request.append('\x03');
        request.append(char(name.size()));
        request.append(name);
    }
    char portBytes[2];
    qToBigEndian<quint16>(_port, portBytes);
    request.append(portBytes, 2);
    _step = Step::SocksReply;
    output += request;
    return Status::NeedMore;
}

UpstreamHandshake::Status UpstreamHandshake::feed(QByteArray &input, QByteArray &output) {
    // Loops because one read may hold several replies: after each step the rest of the input is
    // tried at once, and NeedMore is returned only when the next message is incomplete.
    for (;;) {
        switch (_step) {
        // Calling again after the end repeats the result and leaves the input alone, as those
        // bytes are no longer the handshake's.
        case Step::Finished: return _error.isEmpty() ? Status::Done : Status::Failed;
        case Step::HttpReply: {
            const qsizetype end = input.indexOf("\r\n\r\n");
            if (end < 0) {
                if (input.size() >= kMaxHttpReply)
                    return fail(QStringLiteral("proxy %1 sent an oversized reply").arg(_proxy.name));
                return Status::NeedMore;
            }
            const QByteArray head = input.left(end + 4);
            input.remove(0, end + 4);
            const QByteArray statusLine = head.left(head.indexOf("\r\n"));
            const QList<QByteArray> status = statusLine.split(' ');
            if (status.size() < 2 || !status[0].startsWith("HTTP/"))
                return fail(QStringLiteral("proxy %1 sent an invalid reply").arg(_proxy.name));
            // The code is the second field, as in "HTTP/1.1 200 OK"; other success codes count as
            // a refusal too.
            if (status[1] != "200")
                return fail(QStringLiteral("proxy %1 refused the tunnel: %2").arg(_proxy.name, QString::fromLatin1(statusLine)));
            _step = Step::Finished;
            return Status::Done;
        }
        case Step::SocksMethod: {
            if (input.size() < 2)
                return Status::NeedMore;
            const QByteArray reply = input.left(2);
            input.remove(0, 2);
            if (reply.at(0) != 0x05)
                return fail(QStringLiteral("proxy %1 is not a SOCKS5 server").arg(_proxy.name));
            if (reply.at(1) == 0x00) {
                if (sendSocksConnect(output) == Status::Failed)
                    return Status::Failed;
                continue;
            }
            // Accepted only under the condition by which start() offered it, so a proxy choosing
            // it unasked falls through to the failure below.
            if (reply.at(1) == 0x02 && (!_proxy.username.isEmpty() || !_proxy.password.isEmpty())) {
                const QByteArray user = _proxy.username.toUtf8(), pass = _proxy.password.toUtf8();
                // Each length is one byte. Checked before anything is appended, so no partial
                // message reaches the output.
                if (user.size() > 255 || pass.size() > 255)
                    return fail(QStringLiteral("SOCKS5 credentials of %1 are too long").arg(_proxy.name));
                output.append('\x01');
                output.append(char(user.size()));
                output.append(user);
                output.append(char(pass.size()));
                output.append(pass);
                _step = Step::SocksAuth;
                continue;
            }
            return fail(QStringLiteral("proxy %1 accepts none of the offered SOCKS5 methods").arg(_proxy.name));
        }
        case Step::SocksAuth: {
            if (input.size() < 2)
                return Status::NeedMore;
            const char code = input.at(1);
            input.remove(0, 2);
            if (code != 0x00)
                return fail(QStringLiteral("proxy %1 refused the SOCKS5 credentials").arg(_proxy.name));
            if (sendSocksConnect(output) == Status::Failed)
                return Status::Failed;
            continue;
        }
        case Step::SocksReply: {
            // The fifth byte is the name's length when the address is a name. The shortest whole
            // reply accepted below is 7 bytes, so waiting for five holds none up.
            if (input.size() < 5)
                return Status::NeedMore;
            if (input.at(1) != 0x00)
                return fail(QStringLiteral("proxy %1 refused the SOCKS5 connection (code %2)").arg(_proxy.name).arg(int(quint8(input.at(1)))));
            // Four fixed bytes, the address, two for the port: 10 for IPv4, 22 for IPv6, and 4 + 1
            // + 9 + 2 = 16 for a nine-byte name.
            int length = 0;
            switch (input.at(3)) {
            case 0x01: length = 4 + 4 + 2; break;
            case 0x04: length = 4 + 16 + 2; break;
            case 0x03: length = 4 + 1 + quint8(input.at(4)) + 2; break;
            default: return fail(QStringLiteral("proxy %1 sent an invalid SOCKS5 reply").arg(_proxy.name));
            }
            if (input.size() < length)
                return Status::NeedMore;
            const auto *bytes = reinterpret_cast<const quint8 *>(input.constData());
            // A name in the reply is only parsed as an address literal, never looked up, so a real
            // host name leaves the bound address null.
            if (input.at(3) == 0x01)
                _boundAddress = QHostAddress(qFromBigEndian<quint32>(bytes + 4));
            else if (input.at(3) == 0x04)
                _boundAddress = QHostAddress(bytes + 4);
            else
                _boundAddress = QHostAddress(QString::fromUtf8(input.mid(5, quint8(input.at(4)))));
            _boundPort = qFromBigEndian<quint16>(bytes + length - 2);
            input.remove(0, length);
            _step = Step::Finished;
            return Status::Done;
        }
        }
    }
}
