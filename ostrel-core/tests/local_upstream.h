#pragma once

#include <QHostAddress>
#include <QTcpServer>

// An upstream proxy on 127.0.0.1 (or the address given) for the core to chain through: HTTP CONNECT or SOCKS5, with
// optional credentials and an optional delay before it answers a handshake, and SOCKS5 UDP
// ASSOCIATE. It only connects to loopback targets.
class LocalUpstream : public QObject {
    Q_OBJECT

public:
    enum Kind { Http, Socks5 };
    explicit LocalUpstream(Kind kind, QString user = {}, QString password = {}, int delayMs = 0,
                           const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const { return _server.serverPort(); }
    void setDelay(int ms) { _delayMs = ms; }

    int tunnels = 0;        // tunnels opened to a target
    int refusedAuth = 0;    // handshakes refused for credentials
    QStringList targets;    // "host:port" of each tunnel
    int associations = 0;   // SOCKS5 UDP associations opened
    int udpDatagrams = 0;   // datagrams relayed toward a target
    QStringList udpTargets; // "host:port" of each of them

private:
    void handle(class QTcpSocket *client);
    void openRelay(class QTcpSocket *client);

    Kind _kind;
    QString _user;
    QString _password;
    int _delayMs;
    QTcpServer _server;
};
