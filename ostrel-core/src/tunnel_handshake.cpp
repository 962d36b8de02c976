#include "tunnel_handshake.h"

#include <QHostAddress>
#include <QtEndian>

namespace {

QByteArray hostPort(const QString &host, quint16 port) {
    const QHostAddress address(host);
    if (!address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol)
        return '[' + host.toUtf8() + "]:" + QByteArray::number(port);
    return host.toUtf8() + ':' + QByteArray::number(port);
}

} // namespace

TunnelHandshake::TunnelHandshake(QTcpSocket *socket, const ProxyDef &proxy, const QString &host, quint16 port,
                                 QObject *parent)
    : QObject(parent), _socket(socket), _proxy(proxy), _host(host), _port(port) {}

void TunnelHandshake::start() {
    connect(_socket, &QTcpSocket::readyRead, this, &TunnelHandshake::handleRead);
    connect(_socket, &QTcpSocket::disconnected, this,
            [this] { fail(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_proxy.name)); });
    if (_proxy.type == QLatin1String("http")) {
        _step = Step::HttpReply;
        QByteArray request = "CONNECT " + hostPort(_host, _port) + " HTTP/1.1\r\nHost: " + hostPort(_host, _port) + "\r\n";
        if (!_proxy.username.isEmpty() || !_proxy.password.isEmpty())
            request += "Proxy-Authorization: Basic " + (_proxy.username + QLatin1Char(':') + _proxy.password).toUtf8().toBase64() + "\r\n";
        request += "\r\n";
        _socket->write(request);
    } else {
        _step = Step::SocksMethod;
        const bool auth = !_proxy.username.isEmpty() || !_proxy.password.isEmpty();
        _socket->write(auth ? QByteArray("\x05\x02\x00\x02", 4) : QByteArray("\x05\x01\x00", 3));
    }
    if (_socket->bytesAvailable() > 0)
        handleRead();
}

void TunnelHandshake::fail(const QString &reason) {
    if (_finished)
        return;
    _finished = true;
    if (_socket)
        disconnect(_socket, nullptr, this, nullptr);
    Q_EMIT failed(reason);
}

void TunnelHandshake::sendSocksConnect() {
    QByteArray request("\x05\x01\x00", 3);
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
    _socket->write(request);
}

void TunnelHandshake::handleRead() {
    if (_finished || !_socket)
        return;
    switch (_step) {
    case Step::HttpReply: {
        const QByteArray peek = _socket->peek(16 * 1024);
        const qsizetype end = peek.indexOf("\r\n\r\n");
        if (end < 0) {
            if (peek.size() >= 16 * 1024)
                fail(QStringLiteral("proxy %1 sent an oversized reply").arg(_proxy.name));
            return;
        }
        const QByteArray head = _socket->read(end + 4);
        const QList<QByteArray> status = head.left(head.indexOf("\r\n")).split(' ');
        if (status.size() < 2 || !status[0].startsWith("HTTP/"))
            return fail(QStringLiteral("proxy %1 sent an invalid reply").arg(_proxy.name));
        if (status[1] != "200")
            return fail(QStringLiteral("proxy %1 refused the tunnel: %2").arg(_proxy.name, QString::fromLatin1(head.left(head.indexOf("\r\n")))));
        _finished = true;
        disconnect(_socket, nullptr, this, nullptr);
        Q_EMIT done();
        return;
    }
    case Step::SocksMethod: {
        if (_socket->bytesAvailable() < 2)
            return;
        const QByteArray reply = _socket->read(2);
        if (reply.at(0) != 0x05)
            return fail(QStringLiteral("proxy %1 is not a SOCKS5 server").arg(_proxy.name));
        if (reply.at(1) == 0x00)
            return sendSocksConnect();
        if (reply.at(1) == 0x02 && (!_proxy.username.isEmpty() || !_proxy.password.isEmpty())) {
            const QByteArray user = _proxy.username.toUtf8(), pass = _proxy.password.toUtf8();
            if (user.size() > 255 || pass.size() > 255)
                return fail(QStringLiteral("SOCKS5 credentials of %1 are too long").arg(_proxy.name));
            QByteArray auth;
            auth.append('\x01');
            auth.append(char(user.size()));
            auth.append(user);
            auth.append(char(pass.size()));
            auth.append(pass);
            _step = Step::SocksAuth;
            _socket->write(auth);
            return;
        }
        return fail(QStringLiteral("proxy %1 accepts none of the offered SOCKS5 methods").arg(_proxy.name));
    }
    case Step::SocksAuth: {
        if (_socket->bytesAvailable() < 2)
            return;
        const QByteArray reply = _socket->read(2);
        if (reply.at(1) != 0x00)
            return fail(QStringLiteral("proxy %1 refused the SOCKS5 credentials").arg(_proxy.name));
        sendSocksConnect();
        return;
    }
    case Step::SocksReply: {
        const QByteArray peek = _socket->peek(262);
        if (peek.size() < 5)
            return;
        if (peek.at(1) != 0x00)
            return fail(QStringLiteral("proxy %1 refused the SOCKS5 connection (code %2)").arg(_proxy.name).arg(int(quint8(peek.at(1)))));
        int length = 0;
        switch (peek.at(3)) {
        case 0x01: length = 4 + 4 + 2; break;
        case 0x04: length = 4 + 16 + 2; break;
        case 0x03: length = 4 + 1 + quint8(peek.at(4)) + 2; break;
        default: return fail(QStringLiteral("proxy %1 sent an invalid SOCKS5 reply").arg(_proxy.name));
        }
        if (peek.size() < length)
            return;
        _socket->read(length);
        _finished = true;
        disconnect(_socket, nullptr, this, nullptr);
        Q_EMIT done();
        return;
    }
    }
}
