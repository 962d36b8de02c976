/*
 * Drives one proxy handshake over a connected socket by passing bytes between it and the protocol
 * object until that reports success or failure. After start(), each arrival runs handleRead(),
 * which feeds the protocol and writes its answer. Either outcome sets _finished and disconnects
 * from the socket, so one result is signalled.
 */
#include "tunnel_handshake.h"

TunnelHandshake::TunnelHandshake(QTcpSocket *socket, const ProxyDef &proxy, const QString &host, quint16 port,
                                 QObject *parent)
    : QObject(parent), _socket(socket), _protocol(proxy, host, port), _proxyName(proxy.name) {}

void TunnelHandshake::start() {
    connect(_socket, &QTcpSocket::readyRead, this, &TunnelHandshake::handleRead);
    connect(_socket, &QTcpSocket::disconnected, this,
            [this] { fail(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_proxyName)); });
    _socket->write(_protocol.start());
    // Bytes that arrived before the connect above raise no new readyRead, so they are handled
    // here.
    if (_socket->bytesAvailable() > 0)
        handleRead();
}

void TunnelHandshake::fail(QString reason) {
    if (_finished)
        return;
    _finished = true;
    if (_socket)
        disconnect(_socket, nullptr, this, nullptr);
    Q_EMIT failed(reason);
}

void TunnelHandshake::handleRead() {
    if (_finished || !_socket)
        return;
    // The replies are short; what the proxy sent past its reply must stay in the socket, so the
    // bytes are peeked and only the consumed part is read.
    QByteArray input = _socket->peek(16 * 1024);
    const qsizetype before = input.size();
    QByteArray output;
    const UpstreamHandshake::Status status = _protocol.feed(input, output);
    // feed() takes what it used off the front of input: 30 bytes peeked and 20 left means 10 are
    // read.
    _socket->read(before - input.size());
    if (!output.isEmpty())
        _socket->write(output);
    if (status == UpstreamHandshake::Status::Failed)
        return fail(_protocol.error());
    if (status == UpstreamHandshake::Status::Done) {
        _finished = true;
        disconnect(_socket, nullptr, this, nullptr);
        Q_EMIT done();
    }
}
