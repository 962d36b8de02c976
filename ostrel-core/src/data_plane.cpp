#include "data_plane.h"

#include "upstream_handshake.h"

#include <asio.hpp>

#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using asio::ip::tcp;

namespace {

constexpr auto kHandshakeTime = std::chrono::seconds(15);
constexpr auto kRejectDropTime = std::chrono::seconds(30);
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kRoundsPerWake = 32;

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

QString errorText(int err) { return QString::fromLocal8Bit(strerror(err)); }

QHostAddress toQt(const asio::ip::address &a) {
    if (a.is_v4())
        return QHostAddress(a.to_v4().to_uint());
    if (a.to_v6().is_v4_mapped())
        return QHostAddress(asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_uint());
    const auto bytes = a.to_v6().to_bytes();
    return QHostAddress(bytes.data());
}

asio::ip::address toAsio(const QHostAddress &a) {
    if (a == QHostAddress::Any || a == QHostAddress::AnyIPv6)
        return asio::ip::address_v6::any();
    if (a == QHostAddress::AnyIPv4)
        return asio::ip::address_v4::any();
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);
    if (isV4)
        return asio::ip::address_v4(v4);
    const Q_IPV6ADDR raw = a.toIPv6Address();
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), raw.c, 16);
    return asio::ip::address_v6(bytes);
}

// Read buffer of each worker thread: a connection reads into it and keeps only what it must.
char *readBuffer() {
    static thread_local std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    return buffer.get();
}

// Pipes for splice(). A relay direction holds one only while bytes are in it, so idle tunnels hold
// none; idle pipes are kept per worker for reuse. Every pipe counts against the per-user pipe
// quota: pipes are asked for at a moderate size with a checked resize, and a direction that gets
// none, or only a pipe the kernel cut down to a page or two, copies through a buffer instead.
class PipePool {
public:
    static constexpr int kWanted = 1024 * 1024;
    static constexpr int kSmallest = 64 * 1024;
    static constexpr size_t kKept = 8;

    struct Pipe {
        int read = -1;
        int write = -1;
        int size = 0;
        explicit operator bool() const { return read >= 0; }
    };

    ~PipePool() {
        for (const Pipe &p : _free)
            closePipe(p);
    }

    static PipePool &local() {
        static thread_local PipePool pool;
        return pool;
    }

    Pipe take() {
        if (!_free.empty()) {
            const Pipe p = _free.back();
            _free.pop_back();
            return p;
        }
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return {};
        Pipe p{fds[0], fds[1], 0};
        // Over the quota the resize fails (EPERM) and the pipe keeps the size it was given.
        if (::fcntl(p.write, F_SETPIPE_SZ, kWanted) < 0)
            p.size = 0;
        p.size = ::fcntl(p.write, F_GETPIPE_SZ);
        if (p.size < kSmallest) {
            closePipe(p);
            return {};
        }
        return p;
    }

    // An empty pipe goes back for reuse; one with bytes left in it is closed.
    void give(Pipe p, bool empty) {
        if (!p)
            return;
        if (empty && _free.size() < kKept)
            _free.push_back(p);
        else
            closePipe(p);
    }

private:
    static void closePipe(const Pipe &p) {
        ::close(p.read);
        ::close(p.write);
    }
    std::vector<Pipe> _free;
};

} // namespace

bool reachesOwnListener(const QHostAddress &raw, quint16 port, const QList<quint16> &ownPorts,
                        const QList<QHostAddress> &localAddresses) {
    if (!ownPorts.contains(port))
        return false;
    bool isV4 = false;
    const quint32 v4 = raw.toIPv4Address(&isV4);
    const QHostAddress address = isV4 ? QHostAddress(v4) : raw;
    // The unspecified address reaches this machine too.
    if (address.isLoopback() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return true;
    return localAddresses.contains(address);
}

// A listening port. Every worker waits on the one listening socket and keeps what it accepts: no
// hand-off between threads before the first byte is read.
struct Listener {
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::shared_ptr<const InboundSettings> settings;
    DataPlane::ListenSpec spec;

    bool admitted(const QHostAddress &source) const {
        if (source.isLoopback())
            return true;
        if (!spec.allowLan)
            return false;
        for (const Subnet &s : spec.lanDisallowed) {
            if (s.contains(source))
                return false;
        }
        if (spec.lanAllowed.isEmpty())
            return true;
        for (const Subnet &s : spec.lanAllowed) {
            if (s.contains(source))
                return true;
        }
        return false;
    }
};

struct Worker {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::thread thread;
};

struct DataPlane::Impl {
    DataPlane *owner = nullptr;
    std::vector<std::unique_ptr<Worker>> workers;
    std::map<int, std::shared_ptr<Listener>> listeners;
    int nextListener = 1;

    void accept(const std::shared_ptr<Listener> &listener, tcp::acceptor &acceptor);
};

// One inbound connection from its first byte to its end, on one worker thread.
class PlaneConnection : public std::enable_shared_from_this<PlaneConnection> {
public:
    PlaneConnection(DataPlane *plane, tcp::socket client, std::shared_ptr<const InboundSettings> settings,
                    const QHostAddress &source, quint16 sourcePort)
        : _plane(plane), _client(std::move(client)), _remote(_client.get_executor()), _timer(_client.get_executor()),
          _handshake(std::move(settings), source, sourcePort) {}

    ~PlaneConnection() { releasePipes(); }

    asio::any_io_executor executor() { return _client.get_executor(); }

    void start() {
        asio::error_code ec;
        _client.non_blocking(true, ec);
        _client.set_option(tcp::no_delay(true), ec);
        _timer.expires_after(kHandshakeTime);
        _timer.async_wait([self = shared_from_this()](const asio::error_code &e) {
            if (!e && self->_state == State::Handshake)
                self->abort();
        });
        readRequest();
    }

    void plan(DialPlan plan);
    void abort();

private:
    enum class State { Handshake, Routing, Dialling, Relaying, Closing, Closed };

    struct Direction {
        tcp::socket *src = nullptr;
        tcp::socket *dst = nullptr;
        PipePool::Pipe pipe;
        qint64 inPipe = 0;
        QByteArray pending;
        qint64 uncounted = 0;  // leading bytes of pending that are not traffic
        bool up = false;
        bool srcEnded = false;
        bool done = false;
        bool readArmed = false;
        bool writeArmed = false;
        bool rescheduled = false;
    };

    void readRequest();
    bool sendNow(tcp::socket &socket, const QByteArray &data);
    void refuse(InboundHandshake::Refusal refusal);
    void closeAfterReply(const QByteArray &reply);
    void linger();

    void startDial();
    void resolved(QList<QHostAddress> addresses);
    void connectNext();
    void runHop(size_t index);
    void readHop();
    void dialFailed(const QString &reason);
    void dialled();

    void pump(Direction &d);
    void armRead(Direction &d);
    void armWrite(Direction &d);
    void finish(const QString &error);
    void releasePipes();
    void closeSockets();

    DataPlane *_plane;
    tcp::socket _client;
    tcp::socket _remote;
    asio::steady_timer _timer;
    InboundHandshake _handshake;
    State _state = State::Handshake;
    QByteArray _input;  // client bytes past the parsed part of the request
    std::shared_ptr<ConnLink> _link;
    std::shared_ptr<PlaneConnection> _self;

    DialPlan _plan;
    QList<QHostAddress> _addresses;
    std::optional<tcp::resolver> _resolver;
    std::optional<UpstreamHandshake> _hop;
    size_t _hopIndex = 0;
    QByteArray _remoteInput;
    QString _remoteAddress;
    QString _lastError;

    Direction _up;
    Direction _down;
};

void PlaneConnection::readRequest() {
    if (_state != State::Handshake)
        return;
    const int fd = _client.native_handle();
    for (;;) {
        const ssize_t n = ::recv(fd, readBuffer(), kReadChunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && !wouldBlock(errno) && errno != EINTR))
            return abort();  // the client left
        if (n < 0) {
            if (errno == EINTR)
                continue;
            _client.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code &ec) {
                if (!ec)
                    self->readRequest();
            });
            return;
        }
        _input.append(readBuffer(), n);
        QByteArray reply;
        const InboundHandshake::Status status = _handshake.feed(_input, reply);
        if (status == InboundHandshake::Status::Refused)
            return closeAfterReply(reply);
        if (!reply.isEmpty() && !sendNow(_client, reply))
            return abort();
        if (status == InboundHandshake::Status::Ready) {
            _state = State::Routing;
            _timer.cancel();
            _link = std::make_shared<ConnLink>();
            _link->connection = weak_from_this();
            _self = shared_from_this();  // nothing else holds it while the control side routes
            PlaneEvent event;
            event.kind = PlaneEvent::Kind::Request;
            event.link = _link;
            event.metadata = _handshake.metadata();
            _plane->post(std::move(event));
            return;
        }
    }
}

// Handshake replies are a few bytes on a fresh socket: they fit its send buffer.
bool PlaneConnection::sendNow(tcp::socket &socket, const QByteArray &data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(socket.native_handle(), data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

void PlaneConnection::plan(DialPlan plan) {
    if (_state != State::Routing)
        return;
    const std::shared_ptr<PlaneConnection> keep = std::move(_self);
    _plan = std::move(plan);
    switch (_plan.action) {
    case DialPlan::Action::Reject: return refuse(InboundHandshake::Refusal::Rejected);
    case DialPlan::Action::Fail: return refuse(InboundHandshake::Refusal::Failed);
    case DialPlan::Action::RejectDrop:
        _timer.expires_after(kRejectDropTime);
        _timer.async_wait([self = shared_from_this()](const asio::error_code &ec) {
            if (!ec && self->_state == State::Routing)
                self->refuse(InboundHandshake::Refusal::Rejected);
        });
        return;
    case DialPlan::Action::Dial: return startDial();
    }
}

void PlaneConnection::refuse(InboundHandshake::Refusal refusal) {
    PlaneEvent event;
    event.kind = PlaneEvent::Kind::Ended;
    event.link = _link;
    event.text = refusal == InboundHandshake::Refusal::Rejected ? QStringLiteral("rejected") : QStringLiteral("failed");
    _plane->post(std::move(event));
    closeAfterReply(_handshake.refusal(refusal));
}

// Sends the reply, ends the sending side and closes once the client has finished sending too (or
// after a few seconds), so the reply is not cut off by a reset.
void PlaneConnection::closeAfterReply(const QByteArray &reply) {
    _state = State::Closing;
    asio::error_code ec;
    _timer.cancel();
    _remote.close(ec);
    if (!reply.isEmpty())
        (void)::send(_client.native_handle(), reply.constData(), size_t(reply.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    _client.shutdown(tcp::socket::shutdown_send, ec);
    _timer.expires_after(kLingerTime);
    _timer.async_wait([self = shared_from_this()](const asio::error_code &e) {
        if (!e)
            self->abort();
    });
    linger();
}

void PlaneConnection::linger() {
    for (int round = 0; round < 16 && _state == State::Closing; ++round) {
        const ssize_t n = ::recv(_client.native_handle(), readBuffer(), kReadChunk, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && wouldBlock(errno)) {
            _client.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code &ec) {
                if (!ec)
                    self->linger();
            });
            return;
        }
        break;
    }
    if (_state == State::Closing)
        abort();
}

void PlaneConnection::abort() {
    if (_state == State::Closed)
        return;
    _state = State::Closed;
    const std::shared_ptr<PlaneConnection> keep = std::move(_self);
    _timer.cancel();
    if (_resolver)
        _resolver->cancel();
    closeSockets();
    releasePipes();
}

void PlaneConnection::closeSockets() {
    asio::error_code ec;
    _client.close(ec);
    _remote.close(ec);
}

void PlaneConnection::releasePipes() {
    for (Direction *d : {&_up, &_down}) {
        if (d->pipe)
            PipePool::local().give(d->pipe, d->inPipe == 0);
        d->pipe = {};
        d->inPipe = 0;
    }
}

// ---- dialling ----

namespace {
QString firstHostOf(const DialPlan &plan) { return plan.hops.empty() ? plan.host : plan.hops.front().server; }
quint16 firstPortOf(const DialPlan &plan) { return plan.hops.empty() ? plan.port : quint16(plan.hops.front().port); }
} // namespace

void PlaneConnection::startDial() {
    _state = State::Dialling;
    const int timeoutMs = _plan.settings ? _plan.settings->timeoutMs : 10000;
    _timer.expires_after(std::chrono::milliseconds(timeoutMs));
    _timer.async_wait([self = shared_from_this(), timeoutMs](const asio::error_code &ec) {
        if (ec || self->_state != State::Dialling)
            return;
        self->dialFailed(self->_lastError.isEmpty()
                             ? QStringLiteral("timed out after %1 ms").arg(timeoutMs)
                             : QStringLiteral("timed out after %1 ms (%2)").arg(timeoutMs).arg(self->_lastError));
    });
    if (_plan.hops.empty() && !_plan.known.isEmpty())
        return resolved(_plan.known);
    const QString host = firstHostOf(_plan);
    const QHostAddress literal(host);
    if (!literal.isNull())
        return resolved({literal});
    if (_plan.settings) {
        const auto fixed = _plan.settings->hosts.find(host.toLower());
        if (fixed != _plan.settings->hosts.end())
            return resolved(*fixed);
    }
    const bool preferIpv6 = _plan.settings && _plan.settings->preferIpv6;
    _resolver.emplace(_client.get_executor());
    _resolver->async_resolve(host.toStdString(), std::to_string(firstPortOf(_plan)), [self = shared_from_this(), preferIpv6](
                                                                    const asio::error_code &ec, tcp::resolver::results_type results) {
        if (self->_state != State::Dialling)
            return;
        QList<QHostAddress> v4, v6;
        if (!ec) {
            for (const auto &entry : results) {
                const QHostAddress a = toQt(entry.endpoint().address());
                QList<QHostAddress> &list = a.protocol() == QAbstractSocket::IPv4Protocol ? v4 : v6;
                if (!list.contains(a))
                    list << a;
            }
        }
        // Without IPv6 the core dials IPv4 only, except for names that have nothing else.
        self->resolved(preferIpv6 ? v6 + v4 : (v4.isEmpty() ? v6 : v4));
    });
}

void PlaneConnection::resolved(QList<QHostAddress> addresses) {
    if (_state != State::Dialling)
        return;
    if (addresses.isEmpty())
        return dialFailed(QStringLiteral("cannot resolve %1").arg(firstHostOf(_plan)));
    _addresses = std::move(addresses);
    connectNext();
}

void PlaneConnection::connectNext() {
    if (_state != State::Dialling)
        return;
    const QString host = firstHostOf(_plan);
    const quint16 port = firstPortOf(_plan);
    if (_addresses.isEmpty())
        return dialFailed(_lastError.isEmpty() ? QStringLiteral("cannot connect to %1").arg(host) : _lastError);
    const QHostAddress address = _addresses.takeFirst();
    if (_plan.settings && reachesOwnListener(address, port, _plan.settings->ownPorts, _plan.settings->localAddresses)) {
        _lastError = QStringLiteral("%1:%2 is one of the core's own listeners; refused").arg(address.toString()).arg(port);
        return dialFailed(_lastError);
    }
    asio::error_code ec;
    _remote.close(ec);
    _remote.async_connect(tcp::endpoint(toAsio(address), port), [self = shared_from_this(), address, port](const asio::error_code &e) {
        if (self->_state != State::Dialling)
            return;
        if (e) {
            self->_lastError = QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(QString::fromStdString(e.message()));
            return self->connectNext();
        }
        asio::error_code ignored;
        self->_remote.non_blocking(true, ignored);
        self->_remote.set_option(tcp::no_delay(true), ignored);
        self->_remoteAddress = address.toString();
        self->runHop(0);
    });
}

void PlaneConnection::runHop(size_t index) {
    if (_state != State::Dialling)
        return;
    _hopIndex = index;
    if (index >= _plan.hops.size())
        return dialled();
    const bool last = index + 1 == _plan.hops.size();
    const QString host = last ? _plan.host : _plan.hops[index + 1].server;
    const quint16 port = last ? _plan.port : quint16(_plan.hops[index + 1].port);
    _hop.emplace(_plan.hops[index], host, port);
    if (!sendNow(_remote, _hop->start()))
        return dialFailed(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_plan.hops[index].name));
    readHop();
}

void PlaneConnection::readHop() {
    while (_state == State::Dialling) {
        QByteArray output;
        const UpstreamHandshake::Status status = _hop->feed(_remoteInput, output);
        if (status == UpstreamHandshake::Status::Failed)
            return dialFailed(_hop->error());
        if (!output.isEmpty() && !sendNow(_remote, output))
            return dialFailed(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_plan.hops[_hopIndex].name));
        if (status == UpstreamHandshake::Status::Done)
            return runHop(_hopIndex + 1);
        if (!output.isEmpty())
            continue;
        const ssize_t n = ::recv(_remote.native_handle(), readBuffer(), kReadChunk, MSG_DONTWAIT);
        if (n > 0) {
            _remoteInput.append(readBuffer(), n);
            continue;
        }
        if (n < 0 && (wouldBlock(errno) || errno == EINTR)) {
            _remote.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code &ec) {
                if (!ec)
                    self->readHop();
            });
            return;
        }
        return dialFailed(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_plan.hops[_hopIndex].name));
    }
}

void PlaneConnection::dialFailed(const QString &reason) {
    if (_state != State::Dialling)
        return;
    if (_resolver)
        _resolver->cancel();
    PlaneEvent event;
    event.kind = PlaneEvent::Kind::Failed;
    event.link = _link;
    event.text = reason;
    _plane->post(std::move(event));
    closeAfterReply(_handshake.refusal(InboundHandshake::Refusal::Failed));
}

void PlaneConnection::dialled() {
    _state = State::Relaying;
    _timer.cancel();
    _hop.reset();
    _resolver.reset();
    // The tracker reads the address from the link: no wake-up of the control side for it.
    _link->setRemote(_remoteAddress);

    _up.src = &_client;
    _up.dst = &_remote;
    _up.up = true;
    _up.pending = _handshake.toRemote() + _input;
    _input.clear();
    const QByteArray toClient = _handshake.toClient();
    _down.src = &_remote;
    _down.dst = &_client;
    _down.pending = toClient + _remoteInput;
    _down.uncounted = toClient.size();
    _remoteInput.clear();
    pump(_up);
    pump(_down);
}

// ---- relaying ----

void PlaneConnection::armRead(Direction &d) {
    if (d.readArmed)
        return;
    d.readArmed = true;
    d.src->async_wait(tcp::socket::wait_read, [self = shared_from_this(), &d](const asio::error_code &ec) {
        d.readArmed = false;
        if (!ec)
            self->pump(d);
    });
}

void PlaneConnection::armWrite(Direction &d) {
    if (d.writeArmed)
        return;
    d.writeArmed = true;
    d.dst->async_wait(tcp::socket::wait_write, [self = shared_from_this(), &d](const asio::error_code &ec) {
        d.writeArmed = false;
        if (!ec)
            self->pump(d);
    });
}

void PlaneConnection::pump(Direction &d) {
    if (_state != State::Relaying || d.done)
        return;
    const int src = d.src->native_handle();
    const int dst = d.dst->native_handle();
    qint64 moved = 0;
    QString error;
    bool blocked = false;
    for (int round = 0; round < kRoundsPerWake && error.isEmpty() && !blocked; ++round) {
        if (!d.pending.isEmpty()) {
            const ssize_t n = ::send(dst, d.pending.constData(), size_t(d.pending.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (wouldBlock(errno)) {
                    armWrite(d);
                    blocked = true;
                } else if (errno != EINTR) {
                    error = errorText(errno);
                }
                continue;
            }
            d.pending.remove(0, n);
            if (d.pending.isEmpty())
                d.pending = QByteArray();  // an idle tunnel keeps no buffer
            moved += n;
            continue;
        }
        if (d.inPipe > 0) {
            const ssize_t n = ::splice(d.pipe.read, nullptr, dst, nullptr, size_t(d.inPipe), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0) {
                if (wouldBlock(errno)) {
                    armWrite(d);
                    blocked = true;
                } else if (errno != EINTR) {
                    error = errorText(errno);
                }
                continue;
            }
            d.inPipe -= n;
            moved += n;
            continue;
        }
        if (d.srcEnded) {
            ::shutdown(dst, SHUT_WR);
            d.done = true;
            break;
        }
        if (!d.pipe && _plane->splice())
            d.pipe = PipePool::local().take();
        ssize_t n;
        if (d.pipe) {
            n = ::splice(src, nullptr, d.pipe.write, nullptr, size_t(d.pipe.size), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        } else {
            // No pipe within the quota: the bytes pass through the worker's buffer.
            n = ::recv(src, readBuffer(), kReadChunk, MSG_DONTWAIT);
        }
        if (n == 0) {
            d.srcEnded = true;
            continue;
        }
        if (n < 0) {
            if (wouldBlock(errno)) {
                armRead(d);
                blocked = true;
            } else if (errno == ECONNRESET || errno == EPIPE) {
                d.srcEnded = true;
            } else if (errno != EINTR) {
                error = errorText(errno);
            }
            continue;
        }
        if (d.pipe) {
            d.inPipe += n;
        } else {
            const ssize_t sent = ::send(dst, readBuffer(), size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
            const ssize_t done = sent > 0 ? sent : 0;
            if (sent < 0 && !wouldBlock(errno) && errno != EINTR)
                error = errorText(errno);
            moved += done;
            if (done < n)
                d.pending.append(readBuffer() + done, n - done);
        }
    }
    // A direction gives its pipe back as soon as it is empty.
    if (d.pipe && d.inPipe == 0) {
        PipePool::local().give(d.pipe, true);
        d.pipe = {};
    }
    const qint64 skip = std::min(moved, d.uncounted);
    d.uncounted -= skip;
    moved -= skip;
    if (moved > 0)
        (d.up ? _link->up : _link->down).fetch_add(moved, std::memory_order_relaxed);
    if (!error.isEmpty())
        return finish(error);
    if (_up.done && _down.done)
        return finish({});
    if (!blocked && !d.done && !d.rescheduled) {
        // The round limit was reached: let other connections of this worker run first.
        d.rescheduled = true;
        asio::post(_client.get_executor(), [self = shared_from_this(), &d] {
            d.rescheduled = false;
            self->pump(d);
        });
    }
}

void PlaneConnection::finish(const QString &error) {
    if (_state != State::Relaying)
        return;
    PlaneEvent event;
    event.kind = PlaneEvent::Kind::Ended;
    event.link = _link;
    event.text = error;
    _plane->post(std::move(event));
    abort();
}

// ---- the plane ----

void DataPlane::Impl::accept(const std::shared_ptr<Listener> &listener, tcp::acceptor &acceptor) {
    acceptor.async_accept([this, listener, &acceptor](const asio::error_code &ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (!ec) {
            asio::error_code e;
            const tcp::endpoint peer = socket.remote_endpoint(e);
            const QHostAddress source = e ? QHostAddress() : toQt(peer.address());
            if (!e && listener->admitted(source))
                std::make_shared<PlaneConnection>(owner, std::move(socket), listener->settings, source, peer.port())->start();
        }
        // Out of descriptors or a connection reset before it was taken: keep accepting.
        accept(listener, acceptor);
    });
}

DataPlane::DataPlane(int workers, QObject *parent) : QObject(parent), _impl(std::make_unique<Impl>()) {
    _impl->owner = this;
    if (workers <= 0)
        workers = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    for (int i = 0; i < workers; ++i) {
        auto worker = std::make_unique<Worker>();
        asio::io_context *context = &worker->context;
        worker->thread = std::thread([context] {
            for (;;) {
                try {
                    context->run();
                    return;
                } catch (const std::exception &) {
                    // A failing handler loses its connection, never the worker.
                }
            }
        });
        _impl->workers.push_back(std::move(worker));
    }
}

DataPlane::~DataPlane() {
    while (!_impl->listeners.empty())
        closeListener(_impl->listeners.begin()->first);
    for (auto &worker : _impl->workers) {
        worker->guard.reset();
        worker->context.stop();
    }
    for (auto &worker : _impl->workers)
        worker->thread.join();
    // Connections still open are released with their worker's loop.
    _impl->workers.clear();
}

int DataPlane::workerCount() const { return int(_impl->workers.size()); }

int DataPlane::listen(const ListenSpec &spec, quint16 *port, QString *error) {
    auto listener = std::make_shared<Listener>();
    listener->spec = spec;
    const auto bind = [](tcp::acceptor &acceptor, const tcp::endpoint &endpoint) {
        asio::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec && endpoint.address().is_v6() && endpoint.address().is_unspecified())
            acceptor.set_option(asio::ip::v6_only(false), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(1024, ec);
        if (ec) {
            asio::error_code ignored;
            acceptor.close(ignored);
        }
        return ec;
    };
    auto first = std::make_unique<tcp::acceptor>(_impl->workers.front()->context);
    asio::error_code ec = bind(*first, tcp::endpoint(toAsio(spec.address), spec.settings.port));
    // Every address on a machine without IPv6: every IPv4 address.
    if (ec && spec.address == QHostAddress::Any)
        ec = bind(*first, tcp::endpoint(asio::ip::address_v4::any(), spec.settings.port));
    tcp::endpoint bound;
    if (!ec)
        bound = first->local_endpoint(ec);
    if (!ec) {
        // The other workers wait on duplicates of the one listening socket, never on sockets of
        // their own (SO_REUSEPORT would let any process of the same user join the port and take
        // a share of the connections). A worker whose duplicate fails leaves them to the others.
        for (size_t i = 1; i < _impl->workers.size(); ++i) {
            const int copy = ::fcntl(first->native_handle(), F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
                continue;
            auto other = std::make_unique<tcp::acceptor>(_impl->workers[i]->context);
            asio::error_code assigned;
            other->assign(bound.protocol(), copy, assigned);
            if (assigned)
                ::close(copy);
            else
                listener->acceptors.push_back(std::move(other));
        }
        listener->acceptors.insert(listener->acceptors.begin(), std::move(first));
    }
    if (ec) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(spec.address.toString())
                         .arg(spec.settings.port)
                         .arg(QString::fromStdString(ec.message()));
        return -1;
    }
    InboundSettings settings = spec.settings;
    settings.port = bound.port();
    listener->settings = std::make_shared<const InboundSettings>(settings);
    if (port)
        *port = settings.port;
    const int id = _impl->nextListener++;
    _impl->listeners[id] = listener;
    for (const auto &acceptor : listener->acceptors)
        asio::post(acceptor->get_executor(), [impl = _impl.get(), listener, a = acceptor.get()] { impl->accept(listener, *a); });
    return id;
}

void DataPlane::closeListener(int id) {
    const auto it = _impl->listeners.find(id);
    if (it == _impl->listeners.end())
        return;
    std::shared_ptr<Listener> listener = it->second;
    _impl->listeners.erase(it);
    // The port is free when this returns: each socket is closed on its own worker.
    std::vector<std::promise<void>> closed(listener->acceptors.size());
    for (size_t i = 0; i < closed.size(); ++i) {
        asio::post(listener->acceptors[i]->get_executor(), [done = &closed[i], a = listener->acceptors[i].get()] {
            asio::error_code ec;
            a->close(ec);
            done->set_value();
        });
    }
    for (std::promise<void> &p : closed)
        p.get_future().wait();
}

void DataPlane::dial(const std::shared_ptr<ConnLink> &link, DialPlan plan) {
    if (!link)
        return;
    if (std::shared_ptr<PlaneConnection> connection = link->connection.lock())
        asio::post(connection->executor(), [connection, plan = std::move(plan)]() mutable { connection->plan(std::move(plan)); });
}

void DataPlane::close(const std::shared_ptr<ConnLink> &link) {
    if (!link)
        return;
    if (std::shared_ptr<PlaneConnection> connection = link->connection.lock())
        asio::post(connection->executor(), [connection] { connection->abort(); });
}

void DataPlane::post(PlaneEvent event) {
    bool wake = false;
    {
        std::lock_guard lock(_queueMutex);
        wake = _queue.empty();
        _queue.push_back(std::move(event));
    }
    // One wake-up of the control loop carries every event queued until it runs.
    if (wake)
        QMetaObject::invokeMethod(this, &DataPlane::deliver, Qt::QueuedConnection);
}

void DataPlane::deliver() {
    std::vector<PlaneEvent> batch;
    {
        std::lock_guard lock(_queueMutex);
        batch.swap(_queue);
    }
    if (onEvents && !batch.empty())
        onEvents(batch);
}
