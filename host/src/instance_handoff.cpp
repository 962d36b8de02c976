#include "instance_handoff.h"

#include "host_log.h"
#include "private_folder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A request is any number of "link <text>" lines, then "activate". The running host answers each
// line with "ok", or with "refused <reason>" for a link the application did not take.
const QByteArray activateLine = QByteArrayLiteral("activate\n");
const QByteArray linkPrefix = QByteArrayLiteral("link ");
const QByteArray okLine = QByteArrayLiteral("ok\n");
const QByteArray refusedPrefix = QByteArrayLiteral("refused ");
constexpr int handoffTimeoutMs = 2000;
constexpr unsigned long retryPauseMs = 20;

bool peerIsSameUser(QLocalSocket *socket) {
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// A later start that stopped waiting for its answers has closed its end: it told its user that
// this instance did not take the start, so none of its request may be carried out any more.
// Its lines can still be buffered here (this instance was stopped or busy meanwhile).
bool senderGone(QLocalSocket *socket) {
    if (socket->state() != QLocalSocket::ConnectedState)
        return true;
    pollfd peer{int(socket->socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool serverAnswers(const QString &path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    return socket.waitForConnected(handoffTimeoutMs);
}

} // namespace

InstanceHandoff::InstanceHandoff(QString socketPath, QObject *parent)
    : QObject(parent), _socketPath(std::move(socketPath)) {
    // Tests stand in a running host that never answers and wait for it only briefly.
    if (const int ms = qEnvironmentVariableIntValue("OSTREL_HOST_TEST_ANSWER_TIMEOUT_MS"); ms > 0)
        _answerTimeout = std::chrono::milliseconds(ms);
}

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

QStringList InstanceHandoff::linksIn(const QStringList &arguments, QStringList *tooLong) {
    QStringList links;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument.startsWith(u'-') || !argument.contains(QStringLiteral("://")))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
            continue;
        if (argument.toUtf8().size() > maxLinkLength) {
            if (tooLong)
                *tooLong << argument;
            continue;
        }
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
        QString handOffError;
        switch (handOff(links, &handOffError)) {
        case HandOff::taken:
            return Claim::handedOff;
        case HandOff::notTaken:
            hostLog(QStringLiteral("the running instance did not take this start: %1").arg(handOffError));
            return Claim::failed;
        case HandOff::noHost:
            break;
        }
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

InstanceHandoff::HandOff InstanceHandoff::handOff(const QStringList &links, QString *error) {
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    if (!socket.waitForConnected(handoffTimeoutMs))
        return HandOff::noHost;
    auto notTaken = [error](const QString &why) {
        if (error)
            *error = why;
        return HandOff::notTaken;
    };
    for (const QString &link : links) {
        QByteArray line = link.toUtf8();
        line.replace('\n', ' ').replace('\r', ' ');
        socket.write(linkPrefix + line + '\n');
    }
    socket.write(activateLine);
    // One answer per line sent. A host that takes the connection but never answers (its loop is
    // stuck) has not taken the links.
    const qsizetype expected = links.size() + 1;
    qsizetype answered = 0;
    QStringList refusals;
    const QDeadlineTimer deadline(_answerTimeout);
    while (answered < expected) {
        if (!socket.canReadLine()) {
            if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState)
                break;
            if (socket.bytesToWrite() > 0)
                socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
            else
                socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            continue;
        }
        const QByteArray line = socket.readLine(4096).trimmed();
        ++answered;
        if (line.startsWith(refusedPrefix.trimmed()))
            refusals << QString::fromUtf8(line.mid(refusedPrefix.size()));
    }
    socket.abort();
    if (!refusals.isEmpty())
        return notTaken(QStringLiteral("it refused %1 of %2 links: %3")
                            .arg(refusals.size())
                            .arg(links.size())
                            .arg(refusals.join(QStringLiteral("; "))));
    if (answered < expected)
        return notTaken(QStringLiteral("it answered %1 of %2 parts of the request within %3 ms")
                            .arg(answered)
                            .arg(expected)
                            .arg(_answerTimeout.count()));
    return HandOff::taken;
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
            serve(socket);
        }
    });
    return true;
}

void InstanceHandoff::serve(QLocalSocket *socket) {
    // What this connection still waits for: the application's answers to its links, and the
    // activation line that ends the request. The connection closes once both are done.
    struct Request {
        int waiting = 0;
        bool activated = false;
    };
    auto request = std::make_shared<Request>();
    QPointer<QLocalSocket> guarded(socket);
    auto closeWhenDone = [guarded, request] {
        if (guarded && request->activated && request->waiting == 0)
            guarded->disconnectFromServer(); // after what is still to be written
    };
    auto onData = [this, socket, request, guarded, closeWhenDone] {
        const qsizetype longest = linkPrefix.size() + maxLinkLength + 1;
        while (!request->activated && socket->canReadLine()) {
            if (senderGone(socket)) {
                hostLog(QStringLiteral("a later start stopped waiting for this one: the rest of its request is dropped"));
                socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(longest + 1);
            if (!line.endsWith('\n')) {
                socket->abort(); // not our request
                return;
            }
            if (line == activateLine) {
                request->activated = true;
                Q_EMIT activateRequested();
                if (guarded)
                    guarded->write(okLine);
                closeWhenDone();
                return;
            }
            if (!line.startsWith(linkPrefix)) {
                socket->abort();
                return;
            }
            const QString link = QString::fromUtf8(line.mid(linkPrefix.size()).chopped(1)).trimmed();
            ++request->waiting;
            auto answer = [guarded, request, closeWhenDone](const QString &refusal) {
                --request->waiting;
                if (guarded && guarded->state() == QLocalSocket::ConnectedState) {
                    QByteArray reply = refusal.isEmpty() ? okLine : refusedPrefix + refusal.toUtf8().simplified() + '\n';
                    guarded->write(reply);
                }
                closeWhenDone();
            };
            if (link.isEmpty())
                answer(QStringLiteral("an empty link"));
            else if (!_acceptLink)
                answer(QStringLiteral("nothing takes links yet"));
            else
                _acceptLink(link, answer);
        }
        if (!request->activated && socket->bytesAvailable() > longest)
            socket->abort();
    };
    connect(socket, &QLocalSocket::readyRead, this, onData);
    onData();
}
