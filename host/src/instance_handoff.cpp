#include "instance_handoff.h"

#include "host_log.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray activateLine = QByteArrayLiteral("activate\n");
constexpr int handoffTimeoutMs = 2000;

bool peerIsSameUser(QLocalSocket *socket) {
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

InstanceHandoff::InstanceHandoff(QString socketPath, QObject *parent)
    : QObject(parent), _socketPath(std::move(socketPath)) {}

QString InstanceHandoff::defaultSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
        + QStringLiteral("/com.tandrel.dravo.kyv.instance");
}

bool InstanceHandoff::handOff() {
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    if (!socket.waitForConnected(handoffTimeoutMs))
        return false;
    socket.write(activateLine);
    if (!socket.waitForBytesWritten(handoffTimeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(handoffTimeoutMs);
    return true;
}

bool InstanceHandoff::listen() {
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // No host answered handOff, so a socket file left here belongs to one that is gone.
    QLocalServer::removeServer(_socketPath);
    if (!_server->listen(_socketPath)) {
        hostLog(QStringLiteral("cannot answer later starts on %1: %2").arg(_socketPath, _server->errorString()));
        return false;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsSameUser(socket)) {
                socket->abort();
                continue;
            }
            auto onData = [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > activateLine.size())
                        socket->abort(); // not our request
                    return;
                }
                if (socket->readLine(activateLine.size() + 1) == activateLine)
                    Q_EMIT activateRequested();
                socket->disconnectFromServer();
            };
            connect(socket, &QLocalSocket::readyRead, this, onData);
            onData();
        }
    });
    return true;
}
