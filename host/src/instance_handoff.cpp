#include "instance_handoff.h"

#include "host_log.h"
#include "private_folder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray activateLine = QByteArrayLiteral("activate\n");
constexpr int handoffTimeoutMs = 2000;
constexpr unsigned long retryPauseMs = 20;

bool peerIsSameUser(QLocalSocket *socket) {
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

bool serverAnswers(const QString &path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    return socket.waitForConnected(handoffTimeoutMs);
}

} // namespace

InstanceHandoff::InstanceHandoff(QString socketPath, QObject *parent)
    : QObject(parent), _socketPath(std::move(socketPath)) {}

InstanceHandoff::~InstanceHandoff() {
    delete _server; // removes the socket file while the lock still guards it
    _server = nullptr;
    if (_lockFd >= 0)
        ::close(_lockFd);
}

QString InstanceHandoff::defaultSocketPath() {
    QString error;
    const QString folder = privateFolderPath(&error);
    if (folder.isEmpty()) {
        hostLog(QStringLiteral("later starts cannot reach this one: %1").arg(error));
        return {};
    }
    return folder + QStringLiteral("/com.tandrel.dravo.kyv.instance");
}

InstanceHandoff::Claim InstanceHandoff::claim(std::chrono::milliseconds patience) {
    if (_socketPath.isEmpty())
        return Claim::running; // nothing to share: run alone
    const QDeadlineTimer deadline(patience);
    // Tests widen the moment between a failed hand-off and the lock, where hosts started at once meet.
    const unsigned long raceWindowMs = qEnvironmentVariableIntValue("OSTREL_HOST_TEST_CLAIM_DELAY_MS");
    for (bool first = true;; first = false) {
        if (handOff())
            return Claim::handedOff;
        if (first && raceWindowMs > 0)
            QThread::msleep(raceWindowMs);
        QString lockError;
        switch (takeLock(&lockError)) {
        case Lock::taken:
            listen();
            return Claim::running;
        case Lock::unavailable:
            hostLog(QStringLiteral("cannot take the instance lock %1.lock: %2").arg(_socketPath, lockError));
            return Claim::running;
        case Lock::busy:
            break; // another host is starting or runs: hand off to it once it answers
        }
        if (deadline.hasExpired()) {
            hostLog(QStringLiteral("another instance holds %1.lock but does not answer").arg(_socketPath));
            return Claim::failed;
        }
        QThread::msleep(retryPauseMs);
    }
}

InstanceHandoff::Lock InstanceHandoff::takeLock(QString *error) {
    if (_lockFd >= 0)
        return Lock::taken;
    const QByteArray path = QFile::encodeName(_socketPath + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return Lock::unavailable;
    }
    // Held for the life of the process; the kernel lets it go however the process ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK || code == EINTR)
            return Lock::busy;
        *error = QString::fromLocal8Bit(std::strerror(code));
        return Lock::unavailable;
    }
    _lockFd = fd;
    return Lock::taken;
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
    // Only a socket file that no server answers on is removed: one left by a host that is gone.
    struct stat existing {};
    if (::lstat(QFile::encodeName(_socketPath).constData(), &existing) == 0) {
        if (serverAnswers(_socketPath)) {
            hostLog(QStringLiteral("cannot answer later starts on %1: another server answers there").arg(_socketPath));
            return false;
        }
        QLocalServer::removeServer(_socketPath);
    }
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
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
