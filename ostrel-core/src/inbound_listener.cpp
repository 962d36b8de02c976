/*
 * Opens one TCP port and turns each admitted connection into an InboundSession that is not yet
 * started. listen() settles the port that later sessions copy from _settings, accept() drains the
 * queue of waiting sockets, and admitted() judges the source address before a session exists.
 * Sessions have no parent, so whoever sets onSession owns them and has to call start().
 */
#include "inbound_listener.h"

#include <QNetworkProxy>

InboundListener::InboundListener(InboundSettings settings, bool allowLan, QString bindAddress, QList<Subnet> lanAllowed,
                                 QList<Subnet> lanDisallowed, QObject *parent)
    : QObject(parent), _settings(std::move(settings)), _allowLan(allowLan), _bindAddress(std::move(bindAddress)),
      _lanAllowed(std::move(lanAllowed)), _lanDisallowed(std::move(lanDisallowed)) {
    // The port must be bound locally even when the application has a default proxy set.
    _server.setProxy(QNetworkProxy::NoProxy);
    _server.setMaxPendingConnections(1024);
    connect(&_server, &QTcpServer::newConnection, this, &InboundListener::accept);
}

bool InboundListener::listen(QString *error) {
    QHostAddress address = QHostAddress::LocalHost;
    if (_allowLan) {
        address = QHostAddress::Any;
        if (!_bindAddress.isEmpty() && _bindAddress != QLatin1String("*")) {
            const QHostAddress chosen(_bindAddress);
            if (!chosen.isNull())
                address = chosen;
        }
    }
    if (!_server.listen(address, _settings.port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3").arg(address.toString()).arg(_settings.port).arg(_server.errorString());
        return false;
    }
    // Port 0 lets the system choose; storing the real number gives later sessions the right
    // inPort.
    _settings.port = _server.serverPort();
    return true;
}

bool InboundListener::admitted(const QHostAddress &source) const {
    if (source.isLoopback())
        return true;
    if (!_allowLan)
        return false;
    // Denial wins: a source in both lists is turned away, and an empty allow list admits the rest.
    for (const Subnet &s : _lanDisallowed) {
        if (s.contains(source))
            return false;
    }
    if (_lanAllowed.isEmpty())
        return true;
    for (const Subnet &s : _lanAllowed) {
        if (s.contains(source))
            return true;
    }
    return false;
}

void InboundListener::accept() {
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        if (!admitted(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *session = new InboundSession(socket, _settings);
        if (onSession)
            onSession(session);
        else
            session->deleteLater();
    }
}
