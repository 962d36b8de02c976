#pragma once

#include "core_config.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// The client side of a tunnel request to one upstream proxy, as bytes in and bytes out: HTTP
// CONNECT or the SOCKS5 CONNECT command (with user name and password when the proxy has them), or
// SOCKS5 UDP ASSOCIATE, whose reply names the proxy's UDP relay.
// It consumes exactly the proxy's reply, so whatever follows belongs to the next stage. It owns no
// socket: the Qt dialler and the data plane both drive it.
class UpstreamHandshake {
public:
    enum class Status { NeedMore, Done, Failed };

    UpstreamHandshake(const ProxyDef &proxy, const QString &host, quint16 port);
    // SOCKS5 UDP ASSOCIATE for datagrams to come from an address not known yet.
    static UpstreamHandshake udpAssociate(const ProxyDef &proxy);

    // The first bytes to send to the proxy.
    QByteArray start();
    // Takes the proxy's bytes from the front of `input` as far as they belong to the handshake;
    // bytes to send next are appended to `output`.
    Status feed(QByteArray &input, QByteArray &output);
    const QString &error() const { return _error; }
    // Once Done: the address and port of the SOCKS5 reply (for UDP ASSOCIATE, the relay).
    const QHostAddress &boundAddress() const { return _boundAddress; }
    quint16 boundPort() const { return _boundPort; }

private:
    enum class Step { HttpReply, SocksMethod, SocksAuth, SocksReply, Finished };
    Status fail(const QString &reason);
    Status sendSocksConnect(QByteArray &output);

    ProxyDef _proxy;
    QString _host;
    quint16 _port;
    Step _step = Step::HttpReply;
    QString _error;
    bool _udp = false;
    QHostAddress _boundAddress;
    quint16 _boundPort = 0;
};
