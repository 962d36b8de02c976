#include "instance_handoff.h"

#include "host_log.h"
#include "private_folder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A request is any number of "link <text>" lines, then "activate".
const QByteArray activateLine = QByteArrayLiteral("activate\n");
const QByteArray linkPrefix = QByteArrayLiteral("link ");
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

QStringList InstanceHandoff::linksIn(const QStringList &arguments) {
    QStringList links;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument.startsWith(u'-') || !argument.contains(QStringLiteral("://")) || argument.size() > maxLinkLength)
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
            links << argument;
    }
    return links;
}

InstanceHandoff::Claim InstanceHandoff::claim(const QStringList &links, std::chrono::milliseconds patience) {
    if (_socketPath.isEmpty())
        return Claim::running; // nothing to share: run alone
    const QDeadlineTimer deadline(patience);
    // Tests widen the moment between a failed hand-off and the lock, where hosts started at once meet.
    const unsigned long raceWindowMs = qEnvironmentVariableIntValue("OSTREL_HOST_TEST_CLAIM_DELAY_MS");
    for (bool first = true;; first = false) {
        if (handOff(links))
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

bool InstanceHandoff::handOff(const QStringList &links) {
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    if (!socket.waitForConnected(handoffTimeoutMs))
        return false;
    for (const QString &link : links) {
        QByteArray line = link.toUtf8();
        line.replace('\n', ' ').replace('\r', ' ');
        socket.write(linkPrefix + line + '\n');
    }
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
                const qsizetype longest = linkPrefix.size() + maxLinkLength + 1;
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine(longest + 1);
                    if (!line.endsWith('\n')) {
                        socket->abort(); // not our request
                        return;
                    }
                    if (line == activateLine) {
                        Q_EMIT activateRequested();
                        socket->disconnectFromServer();
                        return;
                    }
                    if (line.startsWith(linkPrefix)) {
                        const QString link = QString::fromUtf8(line.mid(linkPrefix.size()).chopped(1)).trimmed();
                        if (!link.isEmpty())
                            Q_EMIT linkReceived(link);
                        continue;
                    }
                    socket->abort();
                    return;
                }
                if (socket->bytesAvailable() > longest)
                    socket->abort();
            };
            connect(socket, &QLocalSocket::readyRead, this, onData);
            onData();
        }
    });
    return true;
}
