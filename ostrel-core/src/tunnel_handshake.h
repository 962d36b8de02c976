#pragma once

#include "upstream_handshake.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

// Opens a tunnel through one upstream proxy on an already connected Qt socket (the dialler of
// health checks and delay tests). Exactly the proxy's reply is consumed; whatever follows stays in
// the socket for the next stage.
class TunnelHandshake : public QObject {
    Q_OBJECT

public:
    TunnelHandshake(QTcpSocket *socket, const ProxyDef &proxy, const QString &host, quint16 port,
                    QObject *parent = nullptr);
    void start();

Q_SIGNALS:
    void done();
    void failed(const QString &reason);

private:
    void handleRead();
    void fail(QString reason);  // by value: a receiver of failed() may delete this handshake

    QPointer<QTcpSocket> _socket;
    UpstreamHandshake _protocol;
    QString _proxyName;
    bool _finished = false;
};
