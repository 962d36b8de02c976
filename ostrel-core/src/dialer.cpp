/*
 * Resolves a host and opens a TCP connection to a target, directly or through a chain of proxy
 * hops, ending in a connected or failed signal. start() gets the addresses of the first peer,
 * tryNextAddress() works through them one at a time, runHandshake() extends the tunnel hop by hop
 * and finishTls() adds TLS when asked. One timer covers all of it. While connecting, the dialer
 * owns the raw descriptor _pending; afterwards _socket owns it, until takeSocket() hands that
 * over. _finished keeps late callbacks from reporting a second result.
 */
#include "dialer.h"

#include "conn_metadata.h"
#include "outbound_socket.h"
#include "socket_address.h"
#include "tunnel_handshake.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QSslSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// Hands done the addresses found, or an empty list on failure. Literal addresses, unacceptable
// names and names in options.hosts are answered before this returns, so done may run inside the
// call; other answers come later. lookupId receives a number only from a Qt lookup, which can be
// aborted by it.
void resolveHost(QObject *context, const QString &host, const DialOptions &options,
                 std::function<void(QList<QHostAddress>)> done, int *lookupId, bool proxyServer) {
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        // A fake address is taken as the name it was given for, resolved by the name service.
        QString name;
        if (options.fakeAddress && options.fakeAddress(literal, name)) {
            // An empty name, or one that is itself an address, gets no answer. The call below
            // therefore never comes back to this branch, and the recursion is one level deep.
            if (name.isEmpty() || !QHostAddress(name).isNull())
                return done({});
            return resolveHost(context, name, options, std::move(done), lookupId, proxyServer);
        }
        done({literal});
        return;
    }
    if (!acceptableHostName(host)) {
        done({});
        return;
    }
    const auto fixed = options.hosts.find(dnsName(host));
    if (fixed != options.hosts.end()) {
        done(*fixed);
        return;
    }
    const bool preferIpv6 = options.preferIpv6;
    if (options.lookup) {
        // The answer comes on another thread; it goes back through the main loop, where the
        // dialers live, to context if context is still there.
        QPointer<QObject> guard(context);
        auto back = [guard, done = std::move(done)](QList<QHostAddress> addresses) mutable {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, done = std::move(done), addresses = std::move(addresses)] {
                    if (guard)
                        done(addresses);
                },
                Qt::QueuedConnection);
        };
        if (proxyServer)
            options.lookup->lookupProxyServer(host, preferIpv6, std::move(back));
        else
            options.lookup->lookup(host, preferIpv6, std::move(back));
        // There is no Qt lookup to abort here; an answer that comes too late is dropped by the
        // guard instead.
        if (lookupId)
            *lookupId = -1;
        return;
    }
    const int id = QHostInfo::lookupHost(host, context, [done = std::move(done), preferIpv6](const QHostInfo &info) {
        QList<QHostAddress> v4, v6;
        for (const QHostAddress &a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                v4 << a;
            else
                v6 << a;
        }
        // Without IPv6 the core dials IPv4 only, except for names that have nothing else.
        done(preferIpv6 ? v6 + v4 : (v4.isEmpty() ? v6 : v4));
    });
    if (lookupId)
        *lookupId = id;
}

Dialer::Dialer(std::vector<ProxyDef> hops, QString host, quint16 port, QList<QHostAddress> knownAddresses,
               DialOptions options, QObject *parent)
    : QObject(parent), _hops(std::move(hops)), _host(std::move(host)), _port(port), _known(std::move(knownAddresses)),
      _options(std::move(options)) {
    _timeout.setSingleShot(true);
    // The clock runs across all addresses and handshakes, so the text adds the last address's
    // error, if there was one.
    connect(&_timeout, &QTimer::timeout, this, [this] {
        _failure = Failure::TimedOut;
        fail(_lastError.isEmpty() ? QStringLiteral("timed out after %1 ms").arg(_options.timeoutMs)
                                  : QStringLiteral("timed out after %1 ms (%2)").arg(_options.timeoutMs).arg(_lastError));
    });
}

Dialer::~Dialer() {
    if (_lookupId >= 0)
        QHostInfo::abortHostLookup(_lookupId);
    dropPending();
    // The socket has no parent, so it is deleted here; after takeSocket() this is null and the
    // socket lives on with its new owner.
    delete _socket;
}

void Dialer::dropPending() {
    // Possibly called from the notifier's own signal: it goes once that is over.
    if (_pendingNotifier) {
        _pendingNotifier->setEnabled(false);
        _pendingNotifier->deleteLater();
    }
    _pendingNotifier = nullptr;
    if (_pending >= 0)
        ::close(_pending);
    _pending = -1;
}

// The peer the TCP connection really goes to: the first hop, or the target when there are no hops.
QString Dialer::firstHost() const { return _hops.empty() ? _host : _hops.front().server; }
quint16 Dialer::firstPort() const { return _hops.empty() ? _port : quint16(_hops.front().port); }

void Dialer::start() {
    _timeout.start(_options.timeoutMs);
    // The known addresses belong to the target, so they are of use only when the target itself is
    // dialled.
    if (_hops.empty() && !_known.isEmpty()) {
        resolved(_known);
        return;
    }
    resolveHost(this, firstHost(), _options, [this](QList<QHostAddress> addresses) {
        _lookupId = -1;
        resolved(addresses);
    }, &_lookupId, !_hops.empty());
}

void Dialer::resolved(const QList<QHostAddress> &addresses) {
    if (_finished)
        return;
    if (addresses.isEmpty()) {
        _failure = Failure::Lookup;
        return fail(QStringLiteral("cannot resolve %1").arg(firstHost()));
    }
    _addresses = addresses;
    tryNextAddress();
}

void Dialer::tryNextAddress() {
    if (_finished)
        return;
    if (_addresses.isEmpty())
        return fail(_lastError.isEmpty() ? QStringLiteral("cannot connect to %1").arg(firstHost()) : _lastError);
    const QHostAddress address = _addresses.takeFirst();
    // This ends the whole dial, whereas a refusal below only moves on to the next address.
    if (_options.isOwnListener && _options.isOwnListener(address, firstPort())) {
        _lastError = QStringLiteral("%1:%2 is one of the core's own listeners; refused").arg(address.toString()).arg(firstPort());
        QTimer::singleShot(0, this, [this] { fail(_lastError); });
        return;
    }
    if (_options.refusal) {
        if (const QString reason = _options.refusal(address); !reason.isEmpty()) {
            _lastError = reason;
            // Going through the event loop keeps a long run of refused addresses from nesting
            // calls, and lets the time-out in between them.
            QTimer::singleShot(0, this, &Dialer::tryNextAddress);
            return;
        }
    }
    if (_socket) {
        _socket->disconnect(this);
        _socket->deleteLater();
        _socket = nullptr;
    }
    // A Qt socket connects before an option can be set on it: the connection is opened here,
    // prepared like every outbound socket of the core (the interface binding, and the mark that
    // keeps it beside the TUN device, so a delay test measures the proxy and not the device), and
    // handed to the Qt socket once it is connected.
    const auto failed = [this, address](const QString &reason) {
        dropPending();
        _lastError = QStringLiteral("%1:%2: %3").arg(address.toString()).arg(firstPort()).arg(reason);
        QTimer::singleShot(0, this, &Dialer::tryNextAddress);
    };
    sockaddr_storage target{};
    const socklen_t length = toSockaddr(address, firstPort(), target);
    if (length == 0)
        return failed(QStringLiteral("not an IP address"));
    _pending = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_pending < 0)
        return failed(QString::fromLocal8Bit(strerror(errno)));
    QString error;
    if (!OutboundSocket::prepare(_pending, &error))
        return failed(error);
    // A non-blocking connect normally answers EINPROGRESS. The descriptor turns writable once the
    // attempt is decided, whether it succeeded or failed, and SO_ERROR then tells which.
    if (::connect(_pending, reinterpret_cast<const sockaddr *>(&target), length) != 0 && errno != EINPROGRESS)
        return failed(QString::fromLocal8Bit(strerror(errno)));
    _pendingNotifier = new QSocketNotifier(_pending, QSocketNotifier::Write, this);
    connect(_pendingNotifier, &QSocketNotifier::activated, this, [this, address, failed] {
        _pendingNotifier->setEnabled(false);
        int err = 0;
        socklen_t size = sizeof err;
        if (::getsockopt(_pending, SOL_SOCKET, SO_ERROR, &err, &size) != 0)
            err = errno;
        if (err != 0) {
            _failure = err == ECONNREFUSED ? Failure::Refused : Failure::Other;
            return failed(QString::fromLocal8Bit(strerror(err)));
        }
        // The TLS class is chosen now because finishTls() casts to it; until then it carries the
        // hops' handshakes as a plain socket.
        QTcpSocket *socket = _options.tlsToTarget ? new QSslSocket : new QTcpSocket;
        socket->setProxy(QNetworkProxy::NoProxy);
        // Until this succeeds the descriptor is still the dialer's, and failed() closes it.
        if (!socket->setSocketDescriptor(_pending)) {
            const QString reason = socket->errorString();
            delete socket;
            return failed(reason);
        }
        _pending = -1;  // the Qt socket's now
        // With _pending already -1 only the notifier goes; in the other order this would close the
        // connection just made.
        dropPending();
        _socket = socket;
        _remoteAddress = address.toString();
        _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        runHandshake(0);
    });
}

// Asks hop index to connect to the one after it, or to the target if it is the last. With two
// hops, index 0 asks the first for the second's server and port, index 1 asks the second for the
// target, and index 2 is past the end, which leads to TLS or success.
void Dialer::runHandshake(size_t index) {
    if (_finished)
        return;
    if (index >= _hops.size()) {
        if (_options.tlsToTarget)
            return finishTls();
        return succeed();
    }
    const bool last = index + 1 == _hops.size();
    const QString host = last ? _host : _hops[index + 1].server;
    const quint16 port = last ? _port : quint16(_hops[index + 1].port);
    _handshake = std::make_unique<TunnelHandshake>(_socket, _hops[index], host, port);
    connect(_handshake.get(), &TunnelHandshake::done, this, [this, index] {
        // Deferred because the next round replaces _handshake, which would destroy the object
        // whose signal is still being delivered.
        QTimer::singleShot(0, this, [this, index] { runHandshake(index + 1); });
    });
    connect(_handshake.get(), &TunnelHandshake::failed, this, [this](const QString &reason) { fail(reason); });
    _handshake->start();
}

void Dialer::finishTls() {
    auto *ssl = static_cast<QSslSocket *>(_socket);
    connect(ssl, &QSslSocket::encrypted, this, [this] {
        // From here on the socket's errors are its next owner's concern and no longer count as a
        // failed dial.
        _socket->disconnect(this);
        succeed();
    });
    connect(ssl, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        _failure = Failure::Tls;
        fail(QStringLiteral("TLS with %1 failed: %2").arg(_host, _socket->errorString()));
    });
    // The socket was connected by address, and perhaps to a hop, so the name the certificate must
    // match has to be given.
    ssl->setPeerVerifyName(_host);
    ssl->startClientEncryption();
}

void Dialer::fail(QString reason) {
    if (_finished)
        return;
    // Set before the clean-up, so that nothing it sets off can report again.
    _finished = true;
    _timeout.stop();
    dropPending();
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
    Q_EMIT failed(reason);
}

void Dialer::succeed() {
    if (_finished)
        return;
    _finished = true;
    _timeout.stop();
    Q_EMIT connected();
}

// Passes ownership to the caller; null when there is no socket or it was taken before. The
// dialer's own connections to it are cut, so later events on the socket no longer reach the
// dialer.
QTcpSocket *Dialer::takeSocket() {
    QTcpSocket *socket = _socket;
    _socket = nullptr;
    if (socket)
        socket->disconnect(this);
    return socket;
}
