#pragma once

#include "core_config.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

// Opens a tunnel through one upstream proxy on an already connected socket: HTTP CONNECT or the
// SOCKS5 CONNECT command (with user name and password when the proxy has them). Exactly the
// proxy's reply is consumed; whatever follows stays in the socket for the next stage.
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
    enum class Step { HttpReply, SocksMethod, SocksAuth, SocksReply };
    void handleRead();
    void fail(const QString &reason);
    void sendSocksConnect();

    QPointer<QTcpSocket> _socket;
    ProxyDef _proxy;
    QString _host;
    quint16 _port;
    Step _step = Step::HttpReply;
    bool _finished = false;
};
