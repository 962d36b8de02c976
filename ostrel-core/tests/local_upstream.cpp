/*
 * Plays the upstream proxy for tests, speaking either HTTP CONNECT or SOCKS5 depending on the kind
 * given. Each accepted client is walked through its handshake by a stage number, with unfinished
 * input kept in a buffer; a non-empty user name makes credentials compulsory. A finished handshake
 * leads to a TCP tunnel or, for SOCKS5 UDP ASSOCIATE, to a datagram relay, and both reach loopback
 * targets only. Counters and target lists record tunnels, associations, datagrams and refused
 * logins.
 */
#include "local_upstream.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QTimer>
#include <QtEndian>

LocalUpstream::LocalUpstream(Kind kind, QString user, QString password, int delayMs, const QHostAddress &address)
    : _kind(kind), _user(std::move(user)), _password(std::move(password)), _delayMs(delayMs) {
    _server.listen(address, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = _server.nextPendingConnection())
            handle(s);
    });
}

// Stages: 0 waits for the SOCKS5 greeting, 1 for user and password, 2 for the request, and 9 means
// the handshake is over. HTTP goes from 0 straight to 9. Buffer and stage are shared pointers
// because they must outlive this call and last as long as the connected lambdas.
void LocalUpstream::handle(QTcpSocket *client) {
    auto buffer = std::make_shared<QByteArray>();
    auto stage = std::make_shared<int>(0);
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    auto openTunnel = [this, client](const QString &host, quint16 port, QByteArray okReply, QByteArray failReply) {
        // Test names under .test and localhost stand for 127.0.0.1; nothing else but loopback is dialled.
        const bool local = host == QLatin1String("localhost") || host.endsWith(QLatin1String(".test"));
        const QHostAddress address(local ? QStringLiteral("127.0.0.1") : host);
        // A host that is not a numeric address parses as null, so other names are refused here
        // without a lookup.
        if (address.isNull() || !address.isLoopback()) {
            client->write(failReply);
            client->disconnectFromHost();
            return;
        }
        // As a child of the client, the outgoing socket is deleted along with it.
        auto *remote = new QTcpSocket(client);
        connect(remote, &QTcpSocket::connected, client, [this, client, remote, okReply, host, port] {
            remote->disconnect(client); // the failure reply is for the connect only
            ++tunnels;
            targets << QStringLiteral("%1:%2").arg(host).arg(port);
            QTimer::singleShot(_delayMs, client, [client, remote, okReply] {
                client->write(okReply);
                // Bytes the client sent while the connect or the delay was running are still
                // unread in its socket. No further readyRead is certain to come for them, so they
                // are passed on before the forwarding is connected.
                if (client->bytesAvailable() > 0)
                    remote->write(client->readAll());
                QObject::connect(client, &QTcpSocket::readyRead, remote, [client, remote] { remote->write(client->readAll()); });
                QObject::connect(remote, &QTcpSocket::readyRead, client, [client, remote] { client->write(remote->readAll()); });
                // Either side closing closes the other, so no half of the tunnel is left open.
                QObject::connect(remote, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
                QObject::connect(client, &QTcpSocket::disconnected, remote, [remote] { remote->disconnectFromHost(); });
            });
        });
        connect(remote, &QTcpSocket::errorOccurred, client, [client, failReply](QAbstractSocket::SocketError) {
            client->write(failReply);
            client->disconnectFromHost();
        });
        remote->connectToHost(address, port);
    };
    connect(client, &QTcpSocket::readyRead, this, [this, client, buffer, stage, openTunnel] {
        // After the handshake the bytes belong to the tunnel. Reading them here would take them
        // away from the forwarding set up in openTunnel.
        if (*stage == 9)
            return;
        buffer->append(client->readAll());
        if (_kind == Http) {
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            buffer->remove(0, end + 4);
            *stage = 9;
            if (!_user.isEmpty()) {
                const QByteArray expected = "Proxy-Authorization: Basic " + (_user + QLatin1Char(':') + _password).toUtf8().toBase64();
                // The header has to match exactly, in letter case and spacing as well. A mismatch
                // answers 407 and closes the connection.
                if (!head.contains(expected)) {
                    ++refusedAuth;
                    client->write("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
                    client->disconnectFromHost();
                    return;
                }
            }
            const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
            const QByteArray authority = line.value(1);
            // The port follows the last colon: "a.test:443" gives host "a.test" and port 443.
            const qsizetype colon = authority.lastIndexOf(':');
            openTunnel(QString::fromUtf8(authority.left(colon)), quint16(authority.mid(colon + 1).toUInt()),
                       "HTTP/1.1 200 Connection established\r\n\r\n", "HTTP/1.1 502 Bad Gateway\r\n\r\n");
            return;
        }
        // SOCKS5
        if (*stage == 0) {
            // The greeting is a version byte, a method count and that many methods. 05 01 00
            // offers one method and is complete at 3 bytes.
            if (buffer->size() < 2 || buffer->size() < 2 + quint8(buffer->at(1)))
                return;
            const QByteArray methods = buffer->mid(2, quint8(buffer->at(1)));
            buffer->remove(0, 2 + quint8(buffer->at(1)));
            if (!_user.isEmpty()) {
                // With a user set, only method 2 (user and password) will do. A client that does
                // not offer it gets 0xFF, meaning no acceptable method.
                if (!methods.contains('\x02')) {
                    client->write(QByteArray("\x05\xff", 2));
                    client->disconnectFromHost();
                    *stage = 9;
                    return;
                }
                client->write(QByteArray("\x05\x02", 2));
                *stage = 1;
            } else {
                // The length is given explicitly because the reply contains a zero byte, at which
                // a plain C string would end.
                client->write(QByteArray("\x05\x00", 2));
                *stage = 2;
            }
        }
        // The stages are separate tests, not an else chain, so input already in the buffer for the
        // next stage is handled in the same call.
        if (*stage == 1) {
            if (buffer->size() < 2)
                return;
            const int ul = quint8(buffer->at(1));
            // The layout is version, user length, user, password length, password. "bob" with "pw"
            // takes 3+3+2 = 8 bytes; the password length at index 2+ul may be read only once 3+ul
            // bytes are in.
            if (buffer->size() < 3 + ul || buffer->size() < 3 + ul + quint8(buffer->at(2 + ul)))
                return;
            const int pl = quint8(buffer->at(2 + ul));
            const QString user = QString::fromUtf8(buffer->mid(2, ul));
            const QString pass = QString::fromUtf8(buffer->mid(3 + ul, pl));
            buffer->remove(0, 3 + ul + pl);
            if (user != _user || pass != _password) {
                ++refusedAuth;
                client->write(QByteArray("\x01\x01", 2));
                client->disconnectFromHost();
                *stage = 9;
                return;
            }
            client->write(QByteArray("\x01\x00", 2));
            *stage = 2;
        }
        if (*stage == 2) {
            // Five bytes reach the address type at index 3 and, for a host name, its length at
            // index 4.
            if (buffer->size() < 5)
                return;
            int length = 0;
            QString host;
            if (buffer->at(3) == 0x01) {
                // Four leading bytes, four of address and two of port.
                length = 10;
                if (buffer->size() < length)
                    return;
                host = QHostAddress(qFromBigEndian<quint32>(buffer->constData() + 4)).toString();
            } else if (buffer->at(3) == 0x03) {
                // Four leading bytes, one length byte, the name and two bytes of port: "a.test"
                // makes 13.
                length = 7 + quint8(buffer->at(4));
                if (buffer->size() < length)
                    return;
                host = QString::fromUtf8(buffer->mid(5, quint8(buffer->at(4))));
            } else {
                client->disconnectFromHost();
                return;
            }
            // The port is the last two bytes in both address forms, so it is found from the total
            // length. It must be read before the request is removed from the buffer.
            const quint16 port = qFromBigEndian<quint16>(buffer->constData() + length - 2);
            const char command = buffer->at(1);
            buffer->remove(0, length);
            *stage = 9;
            if (command == 0x03) {
                openRelay(client);
                return;
            }
            openTunnel(host, port, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10),
                       QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        }
    });
}

// SOCKS5 UDP ASSOCIATE: a relay socket on loopback for as long as the client's connection lasts.
// Datagrams from the client carry the SOCKS5 header naming their target; answers go back with the
// header of where they came from. Only loopback targets (and .test names standing for it) are served.
void LocalUpstream::openRelay(QTcpSocket *client) {
    // One socket faces the client and the other the targets, which keeps the two directions apart.
    // Both are children of the client's connection and go away with it.
    auto *relay = new QUdpSocket(client);
    auto *outward = new QUdpSocket(client);
    relay->bind(QHostAddress::LocalHost, 0);
    outward->bind(QHostAddress::LocalHost, 0);
    // Where the client sends from, learned from its latest accepted datagram. Port 0 means that
    // none has come yet.
    auto clientEnd = std::make_shared<std::pair<QHostAddress, quint16>>();
    auto names = std::make_shared<QHash<quint16, QByteArray>>();  // target port -> header the client used
    ++associations;
    QByteArray reply("\x05\x00\x00\x01\x7f\x00\x00\x01", 8);
    // The reply ends with the relay's port, high byte first, which tells the client where to send
    // its datagrams.
    reply.append(char(relay->localPort() >> 8)).append(char(relay->localPort() & 0xff));
    client->write(reply);
    connect(relay, &QUdpSocket::readyRead, client, [this, relay, outward, clientEnd, names] {
        while (relay->hasPendingDatagrams()) {
            QByteArray d(int(relay->pendingDatagramSize()), 0);
            QHostAddress from;
            quint16 fromPort = 0;
            d.resize(relay->readDatagram(d.data(), d.size(), &from, &fromPort));
            // Ten bytes is the header size with an IPv4 target. A non-zero third byte marks a
            // fragment, and fragments are dropped.
            if (d.size() < 10 || d.at(2) != 0)
                continue;
            int headerLength = 0;
            QString host;
            if (d.at(3) == 0x01) {
                headerLength = 10;
                host = QHostAddress(qFromBigEndian<quint32>(d.constData() + 4)).toString();
            } else if (d.at(3) == 0x03 && d.size() >= 7 + quint8(d.at(4))) {
                headerLength = 7 + quint8(d.at(4));
                host = QString::fromUtf8(d.mid(5, quint8(d.at(4))));
            } else {
                continue;
            }
            const quint16 port = qFromBigEndian<quint16>(d.constData() + headerLength - 2);
            const bool local = host == QLatin1String("localhost") || host.endsWith(QLatin1String(".test"));
            const QHostAddress address(local ? QStringLiteral("127.0.0.1") : host);
            if (address.isNull() || !address.isLoopback())
                continue;
            *clientEnd = {from, fromPort};
            // Kept by target port, so a later datagram to the same port replaces the header. It is
            // stored before sending, ready for when the answer arrives.
            names->insert(port, d.left(headerLength));
            ++udpDatagrams;
            udpTargets << QStringLiteral("%1:%2").arg(host).arg(port);
            outward->writeDatagram(d.mid(headerLength), address, port);
        }
    });
    connect(outward, &QUdpSocket::readyRead, client, [relay, outward, clientEnd, names] {
        while (outward->hasPendingDatagrams()) {
            QByteArray d(int(outward->pendingDatagramSize()), 0);
            QHostAddress from;
            quint16 fromPort = 0;
            d.resize(outward->readDatagram(d.data(), d.size(), &from, &fromPort));
            // Drops datagrams that come before the client is known or from a port it has not
            // addressed.
            if (clientEnd->second == 0 || !names->contains(fromPort))
                continue;
            // The client's own header goes back in front of the answer, so a client that addressed
            // "a.test" sees that name again and not 127.0.0.1.
            relay->writeDatagram(names->value(fromPort) + d, clientEnd->first, clientEnd->second);
        }
    });
}
