/*
 * Moves links from one process to another over a local socket and on to a single receiver. The
 * sending side, handOver(), blocks while it writes newline-ended links and counts the lines that
 * come back. The listening side checks the user behind each connection, then readFrom() passes
 * each line to deliver() and confirms it. deliver() and subscribe() share one queue and one flag
 * that schedules flush() on the event loop, so a receiver runs after they have returned, not
 * inside them.
 */
#include "common/deep_link_channel.h"

#include "common/common_print.h"
#include "common/errors.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Only processes of this user may hand links over.
bool sameUserPeer(QLocalSocket *socket) {
    // The kernel supplies these credentials, not the peer's own data; a failed query counts as a
    // refusal.
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    const int fd = static_cast<int>(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && credentials.uid == ::getuid();
}

// A later start that stopped waiting for the confirmations has closed its end: it has told its
// user that the links were not handed over, so the ones still buffered here are not taken.
bool senderGone(QLocalSocket *socket) {
    if (socket->state() != QLocalSocket::ConnectedState)
        return true;
    // POLLRDHUP reports a closed far end even while its bytes are still unread here, when the
    // socket state may still say connected. The zero timeout keeps the event loop from blocking.
    pollfd peer{static_cast<int>(socket->socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace

DeepLinkChannel::DeepLinkChannel(QObject *parent) : QObject(parent) {}

// Defined here because the header only forward-declares QLocalServer, and unique_ptr needs the
// complete type to delete it.
DeepLinkChannel::~DeepLinkChannel() = default;

QStringList DeepLinkChannel::linksIn(const QStringList &arguments, QStringList *tooLong) {
    QStringList links;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument.startsWith(u'-') || !argument.contains(QStringLiteral("://")))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
            continue;
        // The limit counts the UTF-8 bytes that travel on the socket, not QString's UTF-16 units:
        // "é" counts as two.
        if (argument.toUtf8().size() > maxLinkLength) {
            if (tooLong)
                *tooLong << argument;
            continue;
        }
        links << argument;
    }
    return links;
}

void DeepLinkChannel::listen(const QString &socketPath) {
    if (_server && _server->isListening())
        return;
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(socketPath)) {
        // A holder that crashed left its socket behind; we hold the lock, so it is ours to replace.
        QLocalServer::removeServer(socketPath);
        if (!_server->listen(socketPath)) {
            const QString error = _server->errorString();
            // Dropping the failed server leaves isListening() false and lets a later listen()
            // start afresh.
            _server.reset();
            throw AppException(QStringLiteral("Cannot serve deep links at %1: %2").arg(socketPath, error));
        }
    }
    connect(_server.get(), &QLocalServer::newConnection, this, &DeepLinkChannel::acceptConnections);
}

bool DeepLinkChannel::isListening() const { return _server && _server->isListening(); }

void DeepLinkChannel::acceptConnections() {
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        if (!sameUserPeer(socket)) {
            commonPrint().log(QStringLiteral("deep link from another user refused"), LogLevel::warning);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no new signal need follow for
        // them. The disconnected handler is already in place, so a socket aborted during this read
        // is still deleted.
        readFrom(socket);
    }
}

// One link per line; each taken link is confirmed with "ok".
void DeepLinkChannel::readFrom(QLocalSocket *socket) {
    while (socket->canReadLine()) {
        // Checked again before each line, since the sender may give up between two of its links.
        if (senderGone(socket)) {
            commonPrint().log(QStringLiteral("a later start stopped waiting: its deep links are dropped"), LogLevel::warning);
            socket->abort();
            return;
        }
        // The extra byte is for the newline: a link of exactly 65536 bytes still fits, while a
        // longer one comes back without its newline and is dropped.
        const QByteArray line = socket->readLine(maxLinkLength + 1);
        if (!line.endsWith('\n'))
            return dropOversized(socket);
        const QByteArray link = line.trimmed();
        if (!link.isEmpty())
            deliver(QString::fromUtf8(link));
        // Blank lines are confirmed too, because the sender expects one answer for each line it
        // wrote.
        socket->write("ok\n");
    }
    // What remains has no newline yet. Beyond the limit it can't become an acceptable link, so
    // waiting would only let the buffer grow.
    if (socket->bytesAvailable() > maxLinkLength)
        dropOversized(socket);
}

void DeepLinkChannel::dropOversized(QLocalSocket *socket) {
    commonPrint().log(QStringLiteral("deep link too long, connection dropped"), LogLevel::warning);
    socket->abort();
}

void DeepLinkChannel::handOver(const QString &socketPath, const QStringList &links, std::chrono::milliseconds timeout) {
    // One deadline covers both connecting and confirming, so time spent on retries shortens the
    // wait for answers.
    QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The holder may still be starting its server: try again until the deadline.
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            throw AppException(QStringLiteral("no running instance answers: ") + socket.errorString());
        // Pauses 100 ms between attempts, or less when the deadline is nearer.
        QThread::msleep(static_cast<unsigned long>(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
    }
    for (const QString &link : links) {
        QByteArray line = link.toUtf8();
        // A newline inside a link would split it into two lines and upset the count of
        // confirmations.
        line.replace('\n', ' ');
        socket.write(line + '\n');
    }
    int confirmed = 0;
    while (confirmed < links.size()) {
        // Lines already buffered are used before waiting for more, as several answers can arrive
        // together: with three links, "ok\nok\n" raises the count to 2 and the loop waits once
        // more.
        if (!socket.canReadLine() && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            throw AppException(QStringLiteral("the running instance took %1 of %2 links: %3")
                                   .arg(confirmed)
                                   .arg(links.size())
                                   .arg(socket.errorString()));
        }
        while (socket.canReadLine()) {
            socket.readLine();
            ++confirmed;
        }
    }
    socket.disconnectFromServer();
}

void DeepLinkChannel::deliver(const QString &link) {
    _queued << link;
    // The flag keeps at most one flush scheduled; without a receiver the link just stays queued
    // until subscribe() schedules one.
    if (_receiver && !_flushPending) {
        _flushPending = true;
        QTimer::singleShot(0, this, [this] { flush(); });
    }
}

void DeepLinkChannel::flush() {
    // Cleared before a receiver runs, so that if one throws, the next deliver() or subscribe() can
    // still schedule a flush.
    _flushPending = false;
    // The receiver is tested again for each link: if it unsubscribes midway, the rest stay queued
    // for the next one.
    while (_receiver && !_queued.isEmpty()) {
        const QString link = _queued.takeFirst();
        auto receiver = _receiver; // the receiver may unsubscribe while it runs
        receiver(link);
    }
}

std::function<void()> DeepLinkChannel::subscribe(std::function<void(const QString &)> onLink) {
    _receiver = std::move(onLink);
    const quint64 subscription = ++_subscription;
    if (!_queued.isEmpty() && !_flushPending) {
        _flushPending = true;
        QTimer::singleShot(0, this, [this] { flush(); });
    }
    QPointer<DeepLinkChannel> self(this);
    // The number ties this function to its own subscription. If A gets 1 and B then replaces it
    // with 2, A's function finds 2 and leaves B in place. After the channel is destroyed it does
    // nothing.
    return [self, subscription] {
        if (self && self->_subscription == subscription)
            self->_receiver = {};
    };
}

DeepLinkChannel &deepLinkChannel() {
    // Never deleted, so the channel isn't torn down during static destruction at exit.
    static DeepLinkChannel *instance = new DeepLinkChannel();
    return *instance;
}
