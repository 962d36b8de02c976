/*
 * Relays a connection both ways, driven by Qt socket notifiers: bytes go from the source socket
 * into a pipe and on to the other socket. The constructor takes over the descriptors and queues
 * early bytes, and start() makes the pipes and notifiers. From then on each wake-up runs pump()
 * for one direction, and updateNotifiers() picks what to wait for next. Errors and the normal end
 * go through finish(), which releases everything before it signals. Separately, closeAfterReply()
 * ends a bare descriptor that gets no relay.
 */
#include "relay.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 1 << 20;
// Limits how long one direction holds the event loop. Filling and draining the pipe take a round
// each, so a wake reads at most 16 chunks of 1 MiB.
constexpr int kRoundsPerWake = 32;

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

} // namespace

// Reads Qt's buffer first because abort() discards it, and duplicates before abort() closes the
// original. Returns -1 when there is no descriptor to duplicate.
int takeDescriptor(QTcpSocket *socket, QByteArray &leftover) {
    leftover.append(socket->readAll());
    const int fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    socket->abort();
    if (fd >= 0) {
        // SPLICE_F_NONBLOCK covers only the pipe end; without O_NONBLOCK on the socket itself,
        // splice() could block the thread.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    return fd;
}

namespace {

// Owns a descriptor after its reply was sent: reads and drops what the peer still sends, and
// closes on its end of sending, an error or the time limit.
class LingeringClose : public QObject {
public:
    // Closing with unread input makes TCP send a reset, which can destroy the reply at the peer,
    // hence the draining. Without a parent, the object deletes itself.
    explicit LingeringClose(int fd) : _fd(fd), _notifier(fd, QSocketNotifier::Read) {
        connect(&_notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[16 * 1024];
            for (int round = 0; round < 16; ++round) {
                const ssize_t n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    continue;
                if (n < 0 && wouldBlock(errno))
                    return;
                break;
            }
            end();
        });
        _limit.setSingleShot(true);
        connect(&_limit, &QTimer::timeout, this, &LingeringClose::end);
        _limit.start(5000);
    }
    ~LingeringClose() override {
        _notifier.setEnabled(false);
        ::close(_fd);
    }

private:
    void end() {
        _notifier.setEnabled(false);
        _limit.stop();
        // Deferred, since end() can run inside a signal of _notifier or _limit, both members.
        deleteLater();
    }
    int _fd;
    QSocketNotifier _notifier;
    QTimer _limit;
};

} // namespace

void closeAfterReply(int fd, const QByteArray &reply) {
    if (fd < 0)
        return;
    if (!reply.isEmpty())
        (void)::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    new LingeringClose(fd);
}

Relay::Relay(int clientFd, QByteArray fromClient, QTcpSocket *remote, QByteArray toRemote, QByteArray toClient,
             QObject *parent)
    : QObject(parent) {
    QByteArray fromRemote;
    _clientFd = clientFd;
    // A failure leaves -1 here and is reported by start(), once the caller could connect to
    // finished().
    _remoteFd = takeDescriptor(remote, fromRemote);
    _up.src = _clientFd;
    _up.dst = _remoteFd;
    _up.up = true;
    _up.pending = toRemote + fromClient;
    _down.src = _remoteFd;
    _down.dst = _clientFd;
    _down.pending = toClient + fromRemote;
    _down.uncounted = toClient.size();
}

Relay::~Relay() { close(); }

void Relay::start() {
    if (_clientFd < 0 || _remoteFd < 0)
        return finish(QStringLiteral("socket lost before relaying"));
    for (Direction *d : {&_up, &_down}) {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return finish(QStringLiteral("cannot create a pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        d->pipeRead = fds[0];
        d->pipeWrite = fds[1];
        ::fcntl(d->pipeWrite, F_SETPIPE_SZ, int(kChunk));
    }
    _clientRead = new QSocketNotifier(_clientFd, QSocketNotifier::Read, this);
    _clientWrite = new QSocketNotifier(_clientFd, QSocketNotifier::Write, this);
    _remoteRead = new QSocketNotifier(_remoteFd, QSocketNotifier::Read, this);
    _remoteWrite = new QSocketNotifier(_remoteFd, QSocketNotifier::Write, this);
    connect(_clientRead, &QSocketNotifier::activated, this, [this] { pump(_up); });
    connect(_remoteWrite, &QSocketNotifier::activated, this, [this] { pump(_up); });
    connect(_remoteRead, &QSocketNotifier::activated, this, [this] { pump(_down); });
    connect(_clientWrite, &QSocketNotifier::activated, this, [this] { pump(_down); });
    pump(_up);
    if (!_finished)
        pump(_down);
}

void Relay::pump(Direction &d) {
    if (_finished || d.done)
        return;
    qint64 moved = 0;
    QString error;
    d.waitingWrite = false;
    // Each round takes the first step that applies: queued bytes, pipe contents, the source's end,
    // new input. Reading only when both stores are empty keeps the byte order and means a
    // would-block there comes from the source.
    for (int round = 0; round < kRoundsPerWake && error.isEmpty(); ++round) {
        if (!d.pending.isEmpty()) {
            const ssize_t n = ::send(d.dst, d.pending.constData(), size_t(d.pending.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (wouldBlock(errno)) {
                    d.waitingWrite = true;
                    break;
                }
                error = QString::fromLocal8Bit(strerror(errno));
                break;
            }
            d.pending.remove(0, n);
            moved += n;
            continue;
        }
        if (d.inPipe > 0) {
            const ssize_t n = ::splice(d.pipeRead, nullptr, d.dst, nullptr, size_t(d.inPipe), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0) {
                if (wouldBlock(errno)) {
                    d.waitingWrite = true;
                    break;
                }
                error = QString::fromLocal8Bit(strerror(errno));
                break;
            }
            d.inPipe -= n;
            moved += n;
            continue;
        }
        // Reached only with pending and the pipe drained, so the half-close cuts off no accepted
        // data.
        if (d.srcEnded) {
            ::shutdown(d.dst, SHUT_WR);
            d.done = true;
            break;
        }
        const ssize_t n = ::splice(d.src, nullptr, d.pipeWrite, nullptr, kChunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n == 0) {
            d.srcEnded = true;
            continue;
        }
        if (n < 0) {
            if (wouldBlock(errno))
                break;
            // A reset source counts as ended, so the other direction can still go on.
            if (errno == ECONNRESET || errno == EPIPE) {
                d.srcEnded = true;
                continue;
            }
            error = QString::fromLocal8Bit(strerror(errno));
            break;
        }
        d.inPipe += n;
    }
    // With a 39-byte toClient and moved = 30, skip is 30, uncounted drops to 9 and nothing is
    // reported; if the next pump moves 109, 100 are reported.
    const qint64 skip = qMin(moved, d.uncounted);
    d.uncounted -= skip;
    moved -= skip;
    if (moved > 0 && onBytes)
        onBytes(d.up ? moved : 0, d.up ? 0 : moved);
    // onBytes may have called close(), which leaves the notifier pointers null.
    if (_finished)
        return;
    if (!error.isEmpty())
        return finish(error);
    if (_up.done && _down.done)
        return finish({});
    updateNotifiers();
}

void Relay::updateNotifiers() {
    // Read from a side only while its direction has room; wait for writability only when blocked.
    const bool upBusy = _up.waitingWrite || _up.inPipe > 0 || !_up.pending.isEmpty();
    const bool downBusy = _down.waitingWrite || _down.inPipe > 0 || !_down.pending.isEmpty();
    // Notifiers keep firing while their condition holds: an idle socket stays writable and an
    // ended one readable, so an unneeded one would spin. With 500 bytes left in the pipe of _up,
    // _clientRead is off and _remoteWrite on.
    _clientRead->setEnabled(!_up.done && !_up.srcEnded && !upBusy);
    _remoteWrite->setEnabled(!_up.done && upBusy);
    _remoteRead->setEnabled(!_down.done && !_down.srcEnded && !downBusy);
    _clientWrite->setEnabled(!_down.done && downBusy);
}

// close() sets _finished, so finished() is emitted at most once, and not at all after a direct
// close().
void Relay::finish(const QString &error) {
    if (_finished)
        return;
    close();
    Q_EMIT finished(error);
}

void Relay::close() {
    if (_finished)
        return;
    _finished = true;
    for (QSocketNotifier *n : {_clientRead, _clientWrite, _remoteRead, _remoteWrite}) {
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    }
    _clientRead = _clientWrite = _remoteRead = _remoteWrite = nullptr;
    for (Direction *d : {&_up, &_down}) {
        if (d->pipeRead >= 0)
            ::close(d->pipeRead);
        if (d->pipeWrite >= 0)
            ::close(d->pipeWrite);
        d->pipeRead = d->pipeWrite = -1;
    }
    if (_clientFd >= 0)
        ::close(_clientFd);
    if (_remoteFd >= 0)
        ::close(_remoteFd);
    _clientFd = _remoteFd = -1;
}
