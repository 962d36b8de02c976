#pragma once

#include "core_config.h"
#include "name_lookup.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class TunnelHandshake;

struct DialOptions {
    int timeoutMs = 10000;
    bool preferIpv6 = false;
    bool tlsToTarget = false;  // wrap the finished tunnel in TLS (delay tests of https URLs)
    QMap<QString, QList<QHostAddress>> hosts;
    // Addresses the core must not dial: its own listeners (a tunnel to itself would loop).
    std::function<bool(const QHostAddress &, quint16)> isOwnListener;
    // Why the first hop may not be dialled at this address; empty when it may. The other
    // addresses of the name are still tried.
    std::function<QString(const QHostAddress &)> refusal;
    // The name service of the connections; the system resolver when absent.
    std::shared_ptr<NameLookup> lookup;
    // True when the address is one the core's DNS hands out for names (fake-ip), with the name it
    // stands for (empty when it stands for none). Such an address is never dialled itself: it
    // leads into the core's own TUN device, and from there wherever its name goes.
    std::function<bool(const QHostAddress &, QString &name)> fakeAddress;
};

// Connects to host:port directly or through a chain of upstream proxies: the first hop is
// reached over TCP, every later hop and finally the target through the tunnel of the one before.
class Dialer : public QObject {
    Q_OBJECT

public:
    Dialer(std::vector<ProxyDef> hops, QString host, quint16 port, QList<QHostAddress> knownAddresses,
           DialOptions options, QObject *parent = nullptr);
    ~Dialer() override;

    void start();
    // The connected socket; the caller takes it over after connected().
    QTcpSocket *takeSocket();
    // The address actually dialled by the first hop.
    QString remoteAddress() const { return _remoteAddress; }
    // What kind of trouble failed() reported.
    enum class Failure { Other, Lookup, Refused, TimedOut, Tls };
    Failure failure() const { return _failure; }

Q_SIGNALS:
    void connected();
    void failed(const QString &reason);

private:
    void resolved(const QList<QHostAddress> &addresses);
    void tryNextAddress();
    void runHandshake(size_t index);
    void finishTls();
    void fail(QString reason);  // by value: a receiver of failed() may delete what held the text
    void succeed();
    void dropPending();
    QString firstHost() const;
    quint16 firstPort() const;

    std::vector<ProxyDef> _hops;
    QString _host;
    quint16 _port;
    QList<QHostAddress> _known;
    DialOptions _options;
    QList<QHostAddress> _addresses;
    QTcpSocket *_socket = nullptr;
    int _pending = -1;  // the connection being opened, until the Qt socket takes it
    QSocketNotifier *_pendingNotifier = nullptr;
    std::unique_ptr<TunnelHandshake> _handshake;
    QTimer _timeout;
    int _lookupId = -1;
    QString _remoteAddress;
    QString _lastError;
    Failure _failure = Failure::Other;
    bool _finished = false;
};

// Looks up a name (or reads it as an address) honouring the static hosts table and the IPv6 switch;
// done runs on the thread of context, unless context is gone by then. proxyServer: the host of an
// upstream proxy.
void resolveHost(QObject *context, const QString &host, const DialOptions &options,
                 std::function<void(QList<QHostAddress>)> done, int *lookupId = nullptr, bool proxyServer = false);
