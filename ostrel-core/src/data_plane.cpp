#include "data_plane.h"

#include "outbound_socket.h"
#include "route_snapshot.h"
#include "socket_address.h"
#include "router.h"
#include "socks_udp_association.h"
#include "upstream_handshake.h"
#include "worker_host.h"
#include "worker_loop.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sched.h>
#include <shared_mutex>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr int kHandshakeMs = 15000;
constexpr int kRejectDropMs = 30000;
constexpr int kLingerMs = 5000;
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kRoundsPerTurn = 32;
// A direction copies through the worker's buffer until it has moved this much: short exchanges
// cost no pipe; bulk transfers splice.
constexpr qint64 kSpliceAfter = 64 * 1024;
// One connection per wake-up: the listening socket stays ready for the next worker, which spreads
// the connections over the workers (taking a run of them loaded one worker while others idled).
constexpr int kAcceptsPerWake = 1;
// Out of descriptors, a worker stops waiting on a listening port this long: the socket is
// level-triggered and would wake it again at once for the connection it cannot take.
constexpr int kAcceptPauseMs = 100;
// Connections refused at most in one go with the spare descriptor.
constexpr int kRefusalsPerWake = 64;
// Tries to wait on a port again that are to fail (tests).
std::atomic<int> failingReturns{0};
// Accepts hold it shared; a worker refusing clients with its spare descriptor holds it alone, so
// no other worker's accept takes the number the spare gives up for that moment.
std::shared_mutex spareGate;

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

QString errorText(int err) { return QString::fromLocal8Bit(strerror(err)); }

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
    // A pipe this size keeps one relay stage ahead of the other without making each splice
    // touch more memory than the caches hold (measured: bench/ostrel_core_bench).
    static constexpr int kWanted = 256 * 1024;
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
        (void)::fcntl(p.write, F_SETPIPE_SZ, kWanted);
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

using SocketAddress::addressOf;
using SocketAddress::plain;
using SocketAddress::portOf;

} // namespace

bool reachesOwnListener(const QHostAddress &raw, quint16 port, const QList<quint16> &ownPorts,
                        const QList<QHostAddress> &localAddresses) {
    if (!ownPorts.contains(port))
        return false;
    const QHostAddress address = plain(raw);
    // The unspecified address reaches this machine too.
    if (address.isLoopback() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return true;
    return localAddresses.contains(address);
}

bool lanAdmits(const QHostAddress &source, bool allowLan, const QList<Subnet> &allowed, const QList<Subnet> &disallowed) {
    if (source.isLoopback())
        return true;
    if (!allowLan)
        return false;
    for (const Subnet &s : disallowed) {
        if (s.contains(source))
            return false;
    }
    if (allowed.isEmpty())
        return true;
    for (const Subnet &s : allowed) {
        if (s.contains(source))
            return true;
    }
    return false;
}

bool isMachineLocalOnly(const QHostAddress &raw, const QList<QHostAddress> &localAddresses) {
    QHostAddress address = plain(raw);
    if (address.isLoopback() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return true;
    // 0.0.0.0/8 is "this host" as a whole.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4 && (v4 >> 24) == 0)
        return true;
    if (!address.isLinkLocal())
        return false;
    address.setScopeId(QString());
    for (QHostAddress own : localAddresses) {
        own.setScopeId(QString());
        if (plain(own) == address)
            return true;
    }
    return false;
}

// ---- workers ----

class PlaneConnection;

// A listening port as every worker sees it: one socket, waited on by all of them.
struct Listener {
    int fd = -1;
    std::shared_ptr<const InboundSettings> settings;
    DataPlane::ListenSpec spec;

    bool admitted(const QHostAddress &source) const { return lanAdmits(source, spec.allowLan, spec.lanAllowed, spec.lanDisallowed); }
};

struct Worker : WorkerLoop::Handler, WorkerHost {
    Worker(DataPlane *p, const SnapshotSlot *routes, int i) : plane(p), index(i), snapshots(*routes) {}
    ~Worker() override {
        WorkerLoop::disarm(spareDue);
        if (spare >= 0)
            ::close(spare);
    }

    DataPlane *plane;
    int index;
    WorkerLoop loop;
    std::thread thread;
    SnapshotSlot::Reader snapshots;
    std::unordered_map<quint64, PlaneConnection *> connections;
    std::unordered_map<quint64, PlaneFlow *> flows;  // UDP flows and associations
    quint64 nextKey = 1;
    PlaneBatch batch;
    std::map<int, std::unique_ptr<WorkerLoop::Handler>> listeners;
    std::map<int, std::unique_ptr<WorkerLoop::Handler>> parts;  // attached inbounds
    // A descriptor held in reserve: when the process has none left, it is closed for a moment so
    // a waiting client can be accepted into it and refused at once, not left to time out.
    int spare = openSpare();

    static int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
    // Another thread may take the number the spare gave up: it is taken again as soon as this
    // worker frees a descriptor of its own, and tried again every pause until then, so each
    // starvation finds the reserve whole.
    void takeSpareBack() {
        if (spare >= 0)
            return;
        spare = openSpare();
        if (spare < 0 && !spareDue.armed())
            loop.arm(spareDue, &spareRetry, kAcceptPauseMs);
    }
    struct SpareRetry : WorkerLoop::Handler {
        Worker *worker;
        explicit SpareRetry(Worker *w) : worker(w) {}
        void onEvents(uint32_t, int) override {}
        void onDeadline() override { worker->takeSpareBack(); }
    } spareRetry{this};
    WorkerLoop::Deadline spareDue;

    PlaneConnection *find(quint64 key) const {
        const auto it = connections.find(key);
        return it == connections.end() ? nullptr : it->second;
    }
    // What the control side learns, a few times a second while there is something to tell: an
    // idle worker is never woken for it.
    void log(CoreLogLevel level, QString text) override {
        soon();
        batch.logs.emplace_back(level, std::move(text));
    }
    void opened(std::shared_ptr<ConnRecord> record) override {
        soon();
        batch.opened.push_back(std::move(record));
    }
    void ended(std::shared_ptr<ConnRecord> record, const QString &error) override {
        soon();
        batch.ended.push_back({std::move(record), error});
    }
    void soon() {
        if (!reportDue.armed())
            loop.arm(reportDue, this, DataPlane::kReportMs);
    }
    void onEvents(uint32_t, int) override {}
    void onDeadline() override { report(); }
    void report() {
        WorkerLoop::disarm(reportDue);
        if (!batch.empty())
            plane->post(std::exchange(batch, PlaneBatch()));
    }
    WorkerLoop::Deadline reportDue;
    // How asynchronous steps (name lookups) come back to this worker.
    Router::Post poster() override {
        WorkerLoop *l = &loop;
        return [l](std::function<void()> task) { l->post(std::move(task)); };
    }

    // WorkerHost
    int workerIndex() const override { return index; }
    WorkerLoop &workerLoop() override { return loop; }
    DataPlane &dataPlane() override { return *plane; }
    std::shared_ptr<const RouteSnapshot> snapshot() override { return snapshots.get(); }
    quint64 newKey() override { return nextKey++; }
    void track(quint64 key, PlaneFlow *flow) override { flows[key] = flow; }
    void untrack(quint64 key) override {
        flows.erase(key);
        takeSpareBack();
    }
    PlaneFlow *findFlow(quint64 key) override {
        const auto it = flows.find(key);
        return it == flows.end() ? nullptr : it->second;
    }
    void adopt(int fd, std::shared_ptr<const InboundSettings> settings, const ConnMetadata &metadata, std::shared_ptr<void> dialPlace) override;
    // Ends every flow (or those listed among the connections).
    void abortFlows(bool listedOnly) {
        std::vector<quint64> keys;
        for (const auto &[key, f] : flows) {
            if (!listedOnly || f->listed())
                keys.push_back(key);
        }
        // Ending one may end others (an association its flows): each is looked up again.
        for (const quint64 key : keys) {
            const auto it = flows.find(key);
            if (it != flows.end())
                it->second->abort();
        }
    }
};

// Accepts on one worker.
class Acceptor : public WorkerLoop::Handler {
public:
    Acceptor(Worker *worker, std::shared_ptr<Listener> listener) : _worker(worker), _listener(std::move(listener)) {}
    ~Acceptor() override { WorkerLoop::disarm(_pause); }
    void onEvents(uint32_t, int) override;
    // The pause after running out of descriptors is over.
    void onDeadline() override;
    // The port is closing: a pause must not end in waiting on it again.
    void stop() {
        WorkerLoop::disarm(_pause);
        _stopped = true;
    }

private:
    void outOfDescriptors();

    Worker *_worker;
    std::shared_ptr<Listener> _listener;
    WorkerLoop::Deadline _pause;
    bool _stopped = false;
    bool _returnFailed = false;  // the last try to wait on the port again failed (logged once)
};

// One inbound connection from its first byte to its end, on one worker thread.
class PlaneConnection : public WorkerLoop::Handler {
public:
    PlaneConnection(Worker *worker, int fd, std::shared_ptr<const InboundSettings> settings, const QHostAddress &source,
                    quint16 sourcePort)
        : _worker(worker), _key(worker->nextKey++), _client(fd), _handshake(std::move(settings), source, sourcePort) {
        _worker->connections.emplace(_key, this);
    }
    ~PlaneConnection() override {
        WorkerLoop::disarm(_deadline);
        closeSockets();
        releasePipes();
    }

    void start();
    // A connection of a transparent inbound: its destination is known; routed at once.
    void startTransparent(const ConnMetadata &metadata);
    void abort();
    bool routed() const { return _record != nullptr; }
    quint64 key() const { return _key; }
    // Kept while the destination is being reached (see ListenSpec::dialPlace).
    void holdDialPlace(std::shared_ptr<void> place) { _dialPlace = std::move(place); }
    // The place went to another connection: this one stops reaching its destination.
    void giveUpDial();
    void onEvents(uint32_t events, int tag) override;
    void onDeadline() override;

private:
    enum class State { Handshake, Routing, Dialling, Relaying, Closing, Closed };
    enum Tag { ClientTag = 0 };  // remote sockets: 1 + the attempt number, so a stale event is told apart

    struct Direction {
        bool up = false;
        PipePool::Pipe pipe;
        qint64 inPipe = 0;
        QByteArray pending;
        qint64 uncounted = 0;  // leading bytes of pending that are not traffic
        qint64 moved = 0;
        bool srcEnded = false;
        bool done = false;
        bool queued = false;   // a turn is waiting (the round limit was reached)
        // Plain HTTP: where the one request, or the answer to it, ends. Such a direction copies
        // through the buffer (the framing reads every byte it passes).
        std::optional<HttpFraming> framing;
    };

    void readRequest();
    void handOverUdp();
    bool sendNow(int fd, const QByteArray &data);
    void route();
    void routed(const RouteDecision &decision);
    void refuse(InboundHandshake::Refusal refusal);
    void closeAfterReply(const QByteArray &reply);
    // requestMalformed, dialFailed and finish take their text by value: it often lives in the
    // upstream handshake or a framing, which they release.
    void requestMalformed(QString error);
    void linger();
    void end(const QString &error);

    void startDial();
    void resolved(QList<QHostAddress> addresses);
    void connectNext();
    void connected();
    void runHop(size_t index);
    void readHop();
    void dialFailed(QString reason);
    void dialled();

    void pump(Direction &d);
    void pumpBoth();
    void finish(QString error);
    void releasePipes();
    void closeSockets();
    QString describe() const;

    Worker *_worker;
    quint64 _key;
    int _client;
    int _remote = -1;
    int _attempt = 0;
    bool _clientReadable = true;   // the request has mostly come by the time it is accepted
    bool _clientWritable = true;
    bool _remoteReadable = false;
    bool _remoteWritable = false;
    // The peer's end was reported with the last event: read on to the end, short reads or not.
    bool _clientHup = false;
    bool _remoteHup = false;
    bool _connecting = false;
    WorkerLoop::Deadline _deadline;
    InboundHandshake _handshake;
    State _state = State::Handshake;
    QByteArray _input;  // client bytes past the parsed part of the request

    std::shared_ptr<const RouteSnapshot> _snapshot;
    std::shared_ptr<ConnMetadata> _metadata;
    std::shared_ptr<ConnRecord> _record;
    QString _firstChain;

    std::vector<ProxyDef> _hops;
    QString _host;
    quint16 _port = 0;
    QList<QHostAddress> _known;
    QList<QHostAddress> _addresses;
    std::optional<UpstreamHandshake> _hop;
    size_t _hopIndex = 0;
    QByteArray _remoteInput;
    QString _remoteAddress;
    QString _lastError;

    Direction _up;
    Direction _down;
    std::shared_ptr<void> _dialPlace;
};

void Acceptor::onEvents(uint32_t, int) {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd;
        {
            std::shared_lock gate(spareGate);
            fd = ::accept4(_listener->fd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                outOfDescriptors();
            return;  // none left (another worker may have taken it)
        }
        const QHostAddress source = plain(addressOf(peer));
        if (!_listener->admitted(source)) {
            ::close(fd);
            continue;
        }
        if (_listener->spec.transparent) {
            ConnMetadata md;
            md.inName = _listener->settings->name;
            md.inPort = _listener->settings->port;
            md.sourceIp = source;
            md.sourcePort = portOf(peer);
            if (!_listener->spec.transparent(fd, md)) {
                ::close(fd);
                continue;
            }
            auto *connection = new PlaneConnection(_worker, fd, _listener->settings, source, portOf(peer));
            if (_listener->spec.dialPlace) {
                Worker *worker = _worker;
                const quint64 key = connection->key();
                std::shared_ptr<void> place = _listener->spec.dialPlace(md, worker->loop, [worker, key] {
                    if (PlaneConnection *c = worker->find(key))
                        c->giveUpDial();
                });
                if (!place) {
                    const struct linger reset{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    connection->abort();
                    continue;
                }
                connection->holdDialPlace(std::move(place));
            }
            connection->startTransparent(md);
            continue;
        }
        (new PlaneConnection(_worker, fd, _listener->settings, source, portOf(peer)))->start();
    }
}

// No descriptor for the next connection: the clients waiting are refused (accepted into the spare
// descriptor and closed, so they learn at once instead of timing out), and this worker leaves the
// port alone for a moment instead of being woken for it again and again.
void Acceptor::outOfDescriptors() {
    std::unique_lock gate(spareGate);
    for (int i = 0; i < kRefusalsPerWake && _worker->spare >= 0; ++i) {
        ::close(std::exchange(_worker->spare, -1));
        const int fd = ::accept4(_listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        // Another thread (not accepting) may take the number meanwhile: then the spare is taken
        // back later.
        _worker->takeSpareBack();
        if (fd < 0)
            break;
    }
    _worker->loop.remove(_listener->fd);
    _worker->loop.arm(_pause, this, kAcceptPauseMs);
}

void Acceptor::onDeadline() {
    if (_stopped)
        return;
    _worker->takeSpareBack();
    // Clients that came meanwhile wake it at once. A port this worker cannot wait on again is
    // tried again after another pause rather than left to the other workers.
    const bool failing = failingReturns.load(std::memory_order_relaxed) > 0 && failingReturns.fetch_sub(1) > 0;
    if (failing)
        errno = ENOMEM;
    if (!failing && _worker->loop.addListener(_listener->fd, this, 0)) {
        if (_returnFailed)
            _worker->log(CoreLogLevel::Info, QStringLiteral("port %1: worker %2 takes connections again").arg(_listener->settings->port).arg(_worker->index));
        _returnFailed = false;
        return;
    }
    const int err = errno;
    if (!_returnFailed)
        _worker->log(CoreLogLevel::Warning, QStringLiteral("port %1: worker %2 cannot wait on it again (%3); trying again")
                                                .arg(_listener->settings->port)
                                                .arg(_worker->index)
                                                .arg(errorText(err)));
    _returnFailed = true;
    _worker->loop.arm(_pause, this, kAcceptPauseMs);
}

void PlaneConnection::start() {
    const int one = 1;
    ::setsockopt(_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!_worker->loop.add(_client, EPOLLIN | EPOLLOUT | EPOLLRDHUP, this, ClientTag))
        return abort();
    _worker->loop.arm(_deadline, this, kHandshakeMs);
    readRequest();
}

void PlaneConnection::startTransparent(const ConnMetadata &metadata) {
    _handshake.presetTarget(metadata);
    const int one = 1;
    ::setsockopt(_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!_worker->loop.add(_client, EPOLLIN | EPOLLOUT | EPOLLRDHUP, this, ClientTag))
        return abort();
    route();
}

void Worker::adopt(int fd, std::shared_ptr<const InboundSettings> settings, const ConnMetadata &metadata, std::shared_ptr<void> dialPlace) {
    auto *connection = new PlaneConnection(this, fd, std::move(settings), metadata.sourceIp, metadata.sourcePort);
    connection->holdDialPlace(std::move(dialPlace));
    connection->startTransparent(metadata);
}

void PlaneConnection::onDeadline() {
    switch (_state) {
    case State::Handshake: return abort();
    case State::Routing:
        if (_record)  // REJECT-DROP: the silence is over
            return refuse(InboundHandshake::Refusal::Rejected);
        // The name a rule needed was not looked up in time.
        if (coreLog().enabled(CoreLogLevel::Warning))
            _worker->log(CoreLogLevel::Warning, QStringLiteral("[TCP] %1 cannot be routed: the lookup of %2 timed out")
                                                    .arg(describe(), _metadata->host));
        return closeAfterReply(_handshake.refusal(InboundHandshake::Refusal::Failed));
    case State::Dialling: {
        const int timeoutMs = _snapshot ? _snapshot->settings->dialTimeoutMs : 10000;
        return dialFailed(_lastError.isEmpty() ? QStringLiteral("timed out after %1 ms").arg(timeoutMs)
                                               : QStringLiteral("timed out after %1 ms (%2)").arg(timeoutMs).arg(_lastError));
    }
    case State::Closing: return abort();
    case State::Relaying:
    case State::Closed: return;
    }
}

void PlaneConnection::onEvents(uint32_t events, int tag) {
    if (_state == State::Closed)
        return;
    const bool readable = events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
    const bool writable = events & (EPOLLOUT | EPOLLHUP | EPOLLERR);
    const bool hup = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
    if (tag == ClientTag) {
        _clientReadable = _clientReadable || readable;
        _clientWritable = _clientWritable || writable;
        _clientHup = _clientHup || hup;
    } else {
        if (tag != 1 + (_attempt & 0x7f) || _remote < 0)
            return;  // a socket of an earlier attempt
        _remoteReadable = _remoteReadable || readable;
        _remoteWritable = _remoteWritable || writable;
        _remoteHup = _remoteHup || hup;
    }
    switch (_state) {
    case State::Handshake:
        if (tag == ClientTag && readable)
            readRequest();
        return;
    case State::Routing:
    case State::Dialling:
        if (tag == ClientTag) {
            // The client is gone (a reset, or closed both ways) before its destination was
            // reached: the dial and its descriptors go with it.
            if (events & (EPOLLHUP | EPOLLERR))
                abort();
            return;
        }
        if (_state == State::Routing)
            return;
        if (_connecting) {
            if (_remoteWritable)
                connected();
            return;
        }
        if (_hop && _remoteReadable)
            readHop();
        return;
    case State::Relaying: return pumpBoth();
    case State::Closing:
        if (tag == ClientTag && readable)
            linger();
        return;
    case State::Closed: return;
    }
}

void PlaneConnection::readRequest() {
    while (_state == State::Handshake) {
        const ssize_t n = ::recv(_client, readBuffer(), kReadChunk, 0);
        if (n == 0 || (n < 0 && !wouldBlock(errno) && errno != EINTR))
            return abort();  // the client left
        if (n < 0) {
            if (wouldBlock(errno))
                _clientReadable = false;
            if (errno == EINTR)
                continue;
            return;
        }
        // A read shorter than asked emptied the socket: the next bytes come with a new event.
        if (size_t(n) < kReadChunk && !_clientHup)
            _clientReadable = false;
        _input.append(readBuffer(), n);
        QByteArray reply;
        const InboundHandshake::Status status = _handshake.feed(_input, reply);
        if (status == InboundHandshake::Status::Refused)
            return closeAfterReply(reply);
        if (!reply.isEmpty() && !sendNow(_client, reply))
            return abort();
        if (status == InboundHandshake::Status::Ready)
            return _handshake.udpAssociate() ? handOverUdp() : route();
        if (!_clientReadable)
            return;
    }
}

// The connection now holds a SOCKS5 UDP association open: the association takes the socket over
// and answers the request itself.
void PlaneConnection::handOverUdp() {
    const int fd = _client;
    _worker->loop.remove(fd);
    _client = -1;
    SocksUdpAssociation::start(*_worker, fd, _handshake.metadata(), std::move(_input));
    abort();
}

// Handshake replies are a few bytes on a fresh socket: they fit its send buffer.
bool PlaneConnection::sendNow(int fd, const QByteArray &data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QString PlaneConnection::describe() const {
    const ConnMetadata &md = *_metadata;
    return QStringLiteral("%1:%2 --> %3:%4").arg(md.sourceIp.toString()).arg(md.sourcePort).arg(md.targetHost()).arg(md.destinationPort);
}

void PlaneConnection::route() {
    _state = State::Routing;
    _snapshot = _worker->snapshots.get();
    if (!_snapshot)
        return abort();  // nothing published yet: the listeners are not even meant to be open
    _metadata = std::make_shared<ConnMetadata>(_handshake.metadata());
    // The lookup of a name, and the dial after it, count against the dial time.
    _worker->loop.arm(_deadline, this, _snapshot->settings->dialTimeoutMs);
    Worker *worker = _worker;
    const quint64 key = _key;
    Router::route(_snapshot, _metadata, worker->poster(), [worker, key](RouteDecision decision) {
        if (PlaneConnection *c = worker->find(key))
            c->routed(decision);
    });
}

void PlaneConnection::routed(const RouteDecision &decision) {
    if (_state != State::Routing || _record)
        return;
    const ConnMetadata &md = *_metadata;
    const Resolution resolution = _snapshot->groups ? _snapshot->groups->resolve(decision.target, md)
                                                    : Resolution{Resolution::Direct, {}, {decision.target}, {}};
    auto record = std::make_shared<ConnRecord>();
    record->metadata = md;
    record->chains = resolution.chains;
    record->rule = decision.rule;
    record->rulePayload = decision.payload;
    record->startMs = QDateTime::currentMSecsSinceEpoch();
    record->proxied = resolution.kind == Resolution::Chain;
    record->worker = _worker->index;
    record->key = _key;
    _record = record;
    _worker->opened(std::move(record));
    _firstChain = resolution.chains.isEmpty() ? QString() : resolution.chains.first();
    if (coreLog().enabled(CoreLogLevel::Info)) {
        const QString using_ = resolution.chains.isEmpty() ? decision.target : resolution.chains.first();
        const QString match = decision.rule.isEmpty()      ? QStringLiteral("no rule")
                              : decision.payload.isEmpty() ? decision.rule
                                                           : QStringLiteral("%1(%2)").arg(decision.rule, decision.payload);
        _worker->log(CoreLogLevel::Info, QStringLiteral("[TCP] %1 match %2 using %3").arg(describe(), match, using_));
    }
    switch (resolution.kind) {
    case Resolution::Reject: return refuse(InboundHandshake::Refusal::Rejected);
    case Resolution::RejectDrop:
        // Its place is kept: the silent refusal holds the client's descriptor meanwhile.
        _worker->loop.arm(_deadline, this, kRejectDropMs);
        return;
    case Resolution::Fail:
        _worker->log(CoreLogLevel::Error, QStringLiteral("[TCP] %1 failed: %2").arg(describe(), resolution.error));
        return refuse(InboundHandshake::Refusal::Failed);
    case Resolution::Direct:
    case Resolution::Chain:
        _hops = resolution.hops;
        _host = md.targetHost();
        _port = md.destinationPort;
        if (!md.hasDomain())
            _known << md.destinationIp;
        else if (md.resolved)
            _known = md.resolvedIps;
        return startDial();
    }
}

void PlaneConnection::end(const QString &error) {
    if (!_record || _record->ended.load(std::memory_order_relaxed))
        return;
    _record->ended.store(true, std::memory_order_release);
    _worker->ended(_record, error);
}

void PlaneConnection::refuse(InboundHandshake::Refusal refusal) {
    end(refusal == InboundHandshake::Refusal::Rejected ? QStringLiteral("rejected") : QStringLiteral("failed"));
    closeAfterReply(_handshake.refusal(refusal));
}

// Sends the reply, ends the sending side and closes once the client has finished sending too (or
// after a few seconds), so the reply is not cut off by a reset.
void PlaneConnection::closeAfterReply(const QByteArray &reply) {
    _dialPlace.reset();  // it dials no more
    // A transparent connection has no refusal to send: it is reset.
    if (reply.isEmpty() && _handshake.transparent()) {
        const struct linger reset{1, 0};
        ::setsockopt(_client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return abort();
    }
    _state = State::Closing;
    if (_remote >= 0) {
        ::close(_remote);
        _remote = -1;
    }
    if (!reply.isEmpty())
        (void)::send(_client, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
    ::shutdown(_client, SHUT_WR);
    _worker->loop.arm(_deadline, this, kLingerMs);
    _clientReadable = true;
    linger();
}

void PlaneConnection::linger() {
    for (int round = 0; round < 16 && _state == State::Closing; ++round) {
        const ssize_t n = ::recv(_client, readBuffer(), kReadChunk, 0);
        if (n > 0)
            continue;
        if (n < 0 && wouldBlock(errno))
            return;  // the rest comes with the next event, or the deadline ends it
        break;
    }
    if (_state == State::Closing)
        abort();
}

void PlaneConnection::abort() {
    if (_state == State::Closed)
        return;
    end({});
    _state = State::Closed;
    _dialPlace.reset();
    WorkerLoop::disarm(_deadline);
    closeSockets();
    releasePipes();
    _worker->takeSpareBack();
    _worker->connections.erase(_key);
    _worker->loop.retire(std::unique_ptr<WorkerLoop::Handler>(this));
}

void PlaneConnection::closeSockets() {
    if (_client >= 0)
        ::close(_client);
    if (_remote >= 0)
        ::close(_remote);
    _client = _remote = -1;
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

void PlaneConnection::startDial() {
    _state = State::Dialling;
    if (_hops.empty() && !_known.isEmpty())
        return resolved(_known);
    Worker *worker = _worker;
    const quint64 key = _key;
    Router::lookup(
        *_snapshot, _hops.empty() ? _host : _hops.front().server, worker->poster(),
        [worker, key](QList<QHostAddress> addresses) {
            if (PlaneConnection *c = worker->find(key))
                c->resolved(std::move(addresses));
        },
        !_hops.empty());
}

void PlaneConnection::resolved(QList<QHostAddress> addresses) {
    if (_state != State::Dialling || _remote >= 0)
        return;
    if (addresses.isEmpty())
        return dialFailed(QStringLiteral("cannot resolve %1").arg(_hops.empty() ? _host : _hops.front().server));
    _addresses = std::move(addresses);
    connectNext();
}

void PlaneConnection::connectNext() {
    if (_state != State::Dialling)
        return;
    const QString host = _hops.empty() ? _host : _hops.front().server;
    const quint16 port = _hops.empty() ? _port : quint16(_hops.front().port);
    if (_remote >= 0) {
        ::close(_remote);
        _remote = -1;
    }
    if (_addresses.isEmpty())
        return dialFailed(_lastError.isEmpty() ? QStringLiteral("cannot connect to %1").arg(host) : _lastError);
    const QHostAddress address = _addresses.takeFirst();
    const RouteSettings &settings = *_snapshot->settings;
    if (reachesOwnListener(address, port, settings.ownPorts, settings.localAddresses)) {
        _lastError = QStringLiteral("%1:%2 is one of the core's own listeners; refused").arg(address.toString()).arg(port);
        return dialFailed(_lastError);
    }
    if (!settings.tunSubnet.address.isNull() && settings.tunSubnet.contains(address)) {
        _lastError = QStringLiteral("%1 is an address of the TUN device; refused").arg(address.toString());
        return dialFailed(_lastError);
    }
    // A peer on another machine never reaches what only this machine may reach. Proxies of the
    // configuration are the user's choice and are dialled wherever they are.
    const ConnMetadata &md = *_metadata;
    if (_hops.empty() && !md.dnsHijack && isMachineLocalOnly(address, settings.localAddresses) && !md.sourceIp.isLoopback() &&
        !settings.localAddresses.contains(md.sourceIp)) {
        _lastError = QStringLiteral("%1:%2 is an address of this machine only; refused for %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(md.sourceIp.toString());
        return dialFailed(_lastError);
    }
    sockaddr_storage target;
    const socklen_t length = toSockaddr(address, port, target);
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        _lastError = QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(errorText(errno));
        return connectNext();
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!OutboundSocket::prepare(fd, &_lastError)) {
        ::close(fd);
        return dialFailed(_lastError);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&target), length) != 0 && errno != EINPROGRESS) {
        _lastError = QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(errorText(errno));
        ::close(fd);
        return connectNext();
    }
    ++_attempt;
    _remote = fd;
    _remoteReadable = _remoteWritable = false;
    _connecting = true;
    _remoteAddress = address.toString();
    if (!_worker->loop.add(fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP, this, 1 + (_attempt & 0x7f))) {
        _lastError = QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(errorText(errno));
        return connectNext();
    }
    // Completion (or failure) comes as a write event.
}

void PlaneConnection::connected() {
    _connecting = false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(_remote, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        _lastError = QStringLiteral("%1:%2: %3")
                         .arg(_remoteAddress)
                         .arg(_hops.empty() ? _port : quint16(_hops.front().port))
                         .arg(errorText(error));
        return connectNext();
    }
    runHop(0);
}

void PlaneConnection::runHop(size_t index) {
    if (_state != State::Dialling)
        return;
    _hopIndex = index;
    if (index >= _hops.size())
        return dialled();
    const bool last = index + 1 == _hops.size();
    const QString host = last ? _host : _hops[index + 1].server;
    const quint16 port = last ? _port : quint16(_hops[index + 1].port);
    _hop.emplace(_hops[index], host, port);
    if (!sendNow(_remote, _hop->start()))
        return dialFailed(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_hops[index].name));
    readHop();
}

void PlaneConnection::readHop() {
    while (_state == State::Dialling && _hop) {
        QByteArray output;
        const UpstreamHandshake::Status status = _hop->feed(_remoteInput, output);
        if (status == UpstreamHandshake::Status::Failed)
            return dialFailed(_hop->error());
        if (!output.isEmpty() && !sendNow(_remote, output))
            return dialFailed(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_hops[_hopIndex].name));
        if (status == UpstreamHandshake::Status::Done) {
            _hop.reset();
            return runHop(_hopIndex + 1);
        }
        if (!output.isEmpty())
            continue;
        const ssize_t n = ::recv(_remote, readBuffer(), kReadChunk, 0);
        if (n > 0) {
            _remoteInput.append(readBuffer(), n);
            continue;
        }
        if (n < 0 && (wouldBlock(errno) || errno == EINTR)) {
            if (wouldBlock(errno))
                _remoteReadable = false;
            if (errno == EINTR)
                continue;
            return;
        }
        return dialFailed(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_hops[_hopIndex].name));
    }
}

void PlaneConnection::dialFailed(QString reason) {
    if (_state != State::Dialling)
        return;
    _hop.reset();
    if (coreLog().enabled(CoreLogLevel::Warning))
        _worker->log(CoreLogLevel::Warning, QStringLiteral("[TCP] %1 dial %2 failed: %3").arg(describe(), _firstChain, reason));
    end(reason);
    closeAfterReply(_handshake.refusal(InboundHandshake::Refusal::Failed));
}

void PlaneConnection::giveUpDial() {
    if (!_dialPlace || _state == State::Closed)
        return;
    if (_state == State::Dialling)
        return dialFailed(QStringLiteral("its place went to a newer connection"));
    closeAfterReply(_handshake.refusal(InboundHandshake::Refusal::Failed));
}

void PlaneConnection::dialled() {
    _state = State::Relaying;
    _dialPlace.reset();
    WorkerLoop::disarm(_deadline);
    _hop.reset();
    // The control side reads the address from the record when it is asked for it.
    _record->setRemote(_remoteAddress);
    _up.up = true;
    _up.pending = _handshake.toRemote();
    const QByteArray toClient = _handshake.toClient();
    _down.pending = toClient;
    _down.uncounted = toClient.size();
    if (_handshake.plainHttp()) {
        // One request and its answer: what the client sends after the request is never relayed
        // (its next request comes on a new connection, read and routed on its own), and the
        // connection closes once the answer is through.
        _up.framing = _handshake.requestBody();
        _down.framing = HttpFraming::response(_handshake.headRequest());
        if (!_up.framing->feed(_input, _up.pending))
            return requestMalformed(_up.framing->error());
        if (!_down.framing->feed(_remoteInput, _down.pending))
            return finish(_down.framing->error());
    } else {
        _up.pending += _input;
        _down.pending += _remoteInput;
    }
    _input.clear();
    _remoteInput.clear();
    _remoteWritable = true;  // it connected: its buffer is empty
    pumpBoth();
}

// ---- relaying ----

void PlaneConnection::pumpBoth() {
    pump(_up);
    if (_state == State::Relaying)
        pump(_down);
}

void PlaneConnection::pump(Direction &d) {
    if (_state != State::Relaying || d.done)
        return;
    const int src = d.up ? _client : _remote;
    const int dst = d.up ? _remote : _client;
    bool &srcReadable = d.up ? _clientReadable : _remoteReadable;
    bool &dstWritable = d.up ? _remoteWritable : _clientWritable;
    qint64 moved = 0;
    QString error;
    bool progress = true;
    bool answered = false;
    int round = 0;
    for (; round < kRoundsPerTurn && progress && error.isEmpty(); ++round) {
        progress = false;
        // Toward the destination first: what is held goes before anything new is read, from the
        // buffer or from the pipe.
        if (dstWritable && (!d.pending.isEmpty() || d.inPipe > 0)) {
            const bool fromBuffer = !d.pending.isEmpty();
            const ssize_t n = fromBuffer
                                  ? ::send(dst, d.pending.constData(), size_t(d.pending.size()), MSG_NOSIGNAL)
                                  : ::splice(d.pipe.read, nullptr, dst, nullptr, size_t(d.inPipe), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                if (!fromBuffer) {
                    d.inPipe -= n;
                } else {
                    d.pending.remove(0, n);
                    if (d.pending.isEmpty())
                        d.pending = QByteArray();  // an idle tunnel keeps no buffer
                }
                moved += n;
                progress = true;
            } else if (n < 0 && wouldBlock(errno)) {
                dstWritable = false;
            } else if (n < 0 && errno != EINTR) {
                error = errorText(errno);
            }
        }
        if (!error.isEmpty())
            break;
        // A plain-HTTP answer is through (or its server closed): the connection closes after it.
        if (d.framing && !d.up && (d.framing->done() || d.srcEnded) && d.pending.isEmpty()) {
            answered = true;
            break;
        }
        if (d.srcEnded) {
            if (d.pending.isEmpty() && d.inPipe == 0) {
                ::shutdown(dst, SHUT_WR);
                d.done = true;
                break;
            }
            continue;
        }
        if (!srcReadable)
            continue;
        // From the source: into the pipe while it has room, else through the buffer when nothing
        // is held back.
        if (!d.pipe && !d.framing && d.pending.isEmpty() && d.moved >= kSpliceAfter && _worker->plane->splice())
            d.pipe = PipePool::local().take();
        ssize_t n;
        bool intoPipe = false;
        if (d.pipe) {
            if (!d.pending.isEmpty() || d.inPipe >= d.pipe.size)
                continue;
            n = ::splice(src, nullptr, d.pipe.write, nullptr, size_t(d.pipe.size - d.inPipe), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            intoPipe = true;
        } else {
            if (!d.pending.isEmpty())
                continue;
            n = ::recv(src, readBuffer(), kReadChunk, 0);
        }
        if (n == 0) {
            d.srcEnded = true;
            progress = true;
            continue;
        }
        if (n < 0) {
            if (wouldBlock(errno)) {
                srcReadable = false;
            } else if (errno == ECONNRESET || errno == EPIPE) {
                d.srcEnded = true;
                progress = true;
            } else if (errno != EINTR) {
                error = errorText(errno);
            }
            continue;
        }
        progress = true;
        if (intoPipe) {
            d.inPipe += n;
            continue;
        }
        // A read shorter than asked emptied the socket: the next bytes (or its end) come with a
        // new event, unless its end was reported already.
        if (size_t(n) < kReadChunk && !(d.up ? _clientHup : _remoteHup))
            srcReadable = false;
        if (d.framing) {
            // Only the message's own bytes go on (sent with the next round); a request's
            // followers are read and dropped.
            if (!d.framing->feed(readBuffer(), n, d.pending))
                error = d.framing->error();
            continue;
        }
        ssize_t sent = 0;
        if (dstWritable) {
            sent = ::send(dst, readBuffer(), size_t(n), MSG_NOSIGNAL);
            if (sent < 0) {
                if (wouldBlock(errno))
                    dstWritable = false;
                else if (errno != EINTR)
                    error = errorText(errno);
                sent = 0;
            }
        }
        moved += sent;
        if (sent < n)
            d.pending.append(readBuffer() + sent, n - sent);
    }
    // A direction gives its pipe back as soon as it is empty.
    if (d.pipe && d.inPipe == 0) {
        PipePool::local().give(d.pipe, true);
        d.pipe = {};
    }
    d.moved += moved;
    const qint64 skip = std::min(moved, d.uncounted);
    d.uncounted -= skip;
    moved -= skip;
    if (moved > 0) {
        // One writer: a plain store is enough.
        std::atomic<qint64> &counter = d.up ? _record->up : _record->down;
        counter.store(counter.load(std::memory_order_relaxed) + moved, std::memory_order_relaxed);
    }
    if (!error.isEmpty())
        return d.up && d.framing && d.framing->failed() ? requestMalformed(error) : finish(error);
    if (answered) {
        end({});
        return closeAfterReply({});
    }
    if (_up.done && _down.done)
        return finish({});
    if (round == kRoundsPerTurn && progress && !d.queued) {
        // Still going: let the other connections of this worker have their turn first.
        d.queued = true;
        Worker *worker = _worker;
        const quint64 key = _key;
        const bool up = d.up;
        _worker->loop.soon([worker, key, up] {
            if (PlaneConnection *c = worker->find(key)) {
                Direction &dir = up ? c->_up : c->_down;
                dir.queued = false;
                c->pump(dir);
            }
        });
    }
}

// A plain-HTTP request whose body breaks its own framing (a malformed chunk size) is answered
// 400 while the client has had nothing of the answer yet; after that it can only be closed.
void PlaneConnection::requestMalformed(QString error) {
    if (_state != State::Relaying || _down.moved > 0)
        return finish(error);
    if (coreLog().enabled(CoreLogLevel::Debug))
        _worker->log(CoreLogLevel::Debug, QStringLiteral("[TCP] %1 ended: %2").arg(describe(), error));
    end(error);
    closeAfterReply(_handshake.refusal(InboundHandshake::Refusal::Malformed));
}

void PlaneConnection::finish(QString error) {
    if (_state != State::Relaying)
        return;
    if (!error.isEmpty() && coreLog().enabled(CoreLogLevel::Debug))
        _worker->log(CoreLogLevel::Debug, QStringLiteral("[TCP] %1 ended: %2").arg(describe(), error));
    end(error);
    abort();
}

// ---- the plane ----

struct DataPlane::Impl {
    DataPlane *owner = nullptr;
    std::vector<std::unique_ptr<Worker>> workers;
    std::map<int, std::shared_ptr<Listener>> listeners;
    int nextListener = 1;

    // Runs task on every worker and waits until each has.
    void onEachWorker(const std::function<void(Worker &)> &task) {
        std::vector<std::promise<void>> done(workers.size());
        for (size_t i = 0; i < workers.size(); ++i) {
            Worker *w = workers[i].get();
            w->loop.post([w, &task, promise = &done[i]] {
                task(*w);
                promise->set_value();
            });
        }
        for (std::promise<void> &p : done)
            p.get_future().wait();
    }
};

namespace {

int processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

DataPlane::DataPlane(const SnapshotSlot *routes, int workers, QObject *parent) : QObject(parent), _impl(std::make_unique<Impl>()) {
    _impl->owner = this;
    if (workers <= 0)
        workers = processors();
    for (int i = 0; i < workers; ++i) {
        auto worker = std::make_unique<Worker>(this, routes, i);
        Worker *w = worker.get();
        w->thread = std::thread([w] {
            w->loop.run();
            // Flows, attached inbounds and connections still open end with their worker.
            w->abortFlows(false);
            w->parts.clear();
            std::vector<PlaneConnection *> open;
            for (const auto &[key, c] : w->connections)
                open.push_back(c);
            for (PlaneConnection *c : open)
                c->abort();
            w->listeners.clear();
        });
        _impl->workers.push_back(std::move(worker));
    }
}

DataPlane::~DataPlane() {
    while (!_impl->listeners.empty())
        closeListener(_impl->listeners.begin()->first);
    for (auto &worker : _impl->workers)
        worker->loop.stop();
    for (auto &worker : _impl->workers)
        worker->thread.join();
    _impl->workers.clear();
}

int DataPlane::workerCount() const { return int(_impl->workers.size()); }

int DataPlane::listen(const ListenSpec &spec, quint16 *port, QString *error) {
    auto listener = std::make_shared<Listener>();
    listener->spec = spec;
    const auto &prepare = spec.prepare;
    const auto bind = [&prepare](const QHostAddress &address, quint16 wanted, int *out) -> int {
        sockaddr_storage local;
        const socklen_t length = toSockaddr(address, wanted, local);
        const bool any6 = address == QHostAddress::Any || address == QHostAddress::AnyIPv6;
        if (address == QHostAddress::Any) {
            // Every address: the IPv6 socket takes IPv4 too.
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&local);
            std::memset(&local, 0, sizeof local);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(wanted);
            in6->sin6_addr = in6addr_any;
        }
        const socklen_t size = address == QHostAddress::Any ? socklen_t(sizeof(sockaddr_in6)) : length;
        const int fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return errno;
        const int one = 1, zero = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (any6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        if (prepare && !prepare(fd)) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), size) != 0 || ::listen(fd, 4096) != 0) {
            const int e = errno;
            ::close(fd);
            return e;
        }
        *out = fd;
        return 0;
    };
    int fd = -1;
    int err = bind(spec.address, spec.settings.port, &fd);
    // Every address on a machine without IPv6: every IPv4 address.
    if (err != 0 && spec.address == QHostAddress::Any)
        err = bind(QHostAddress::AnyIPv4, spec.settings.port, &fd);
    if (err != 0) {
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3").arg(spec.address.toString()).arg(spec.settings.port).arg(errorText(err));
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    InboundSettings settings = spec.settings;
    settings.port = portOf(bound);
    listener->fd = fd;
    listener->settings = std::make_shared<const InboundSettings>(settings);
    if (port)
        *port = settings.port;
    const int id = _impl->nextListener++;
    _impl->listeners[id] = listener;
    // Every worker waits on the one listening socket (no SO_REUSEPORT: with it any process of the
    // same user could join the port and take a share of the connections); each connection stays
    // with the worker that took it.
    _impl->onEachWorker([listener, id](Worker &w) {
        auto acceptor = std::make_unique<Acceptor>(&w, listener);
        if (w.loop.addListener(listener->fd, acceptor.get(), 0))
            w.listeners[id] = std::move(acceptor);
    });
    return id;
}

void DataPlane::failReturns(int n) { failingReturns.store(n); }

void DataPlane::closeListener(int id) {
    const auto it = _impl->listeners.find(id);
    if (it == _impl->listeners.end())
        return;
    std::shared_ptr<Listener> listener = it->second;
    _impl->listeners.erase(it);
    // The port is free when this returns: every worker has let go of the socket first.
    _impl->onEachWorker([listener, id](Worker &w) {
        const auto entry = w.listeners.find(id);
        if (entry == w.listeners.end())
            return;
        w.loop.remove(listener->fd);
        static_cast<Acceptor &>(*entry->second).stop();
        w.loop.retire(std::move(entry->second));
        w.listeners.erase(entry);
    });
    ::close(listener->fd);
    listener->fd = -1;
}

int DataPlane::attach(const PartMaker &make) {
    const int id = _impl->nextListener++;
    _impl->onEachWorker([&make, id](Worker &w) {
        if (auto part = make(w))
            w.parts[id] = std::move(part);
    });
    return id;
}

void DataPlane::detach(int id) {
    _impl->onEachWorker([id](Worker &w) {
        const auto it = w.parts.find(id);
        if (it == w.parts.end())
            return;
        // Its flows may still be in this round's events: freed after it.
        w.loop.retire(std::move(it->second));
        w.parts.erase(it);
    });
}

void DataPlane::close(const ConnRecord &record) {
    if (record.worker < 0 || record.worker >= int(_impl->workers.size()))
        return;
    Worker *w = _impl->workers[size_t(record.worker)].get();
    w->loop.post([w, key = record.key] {
        if (PlaneConnection *c = w->find(key))
            c->abort();
        else if (const auto it = w->flows.find(key); it != w->flows.end())
            it->second->abort();
    });
}

void DataPlane::closeAll() {
    for (auto &worker : _impl->workers) {
        Worker *w = worker.get();
        w->loop.post([w] {
            std::vector<PlaneConnection *> routed;
            for (const auto &[key, c] : w->connections) {
                if (c->routed())
                    routed.push_back(c);
            }
            for (PlaneConnection *c : routed)
                c->abort();
            w->abortFlows(true);
        });
    }
}

void DataPlane::post(PlaneBatch batch) {
    bool wake = false;
    {
        std::lock_guard lock(_queueMutex);
        wake = _queue.empty();
        _queue.push_back(std::move(batch));
    }
    // One wake-up of the control loop carries every batch queued until it runs.
    if (wake)
        QMetaObject::invokeMethod(this, &DataPlane::deliver, Qt::QueuedConnection);
}

void DataPlane::deliver() {
    std::vector<PlaneBatch> batches;
    {
        std::lock_guard lock(_queueMutex);
        batches.swap(_queue);
    }
    if (!onBatch)
        return;
    for (PlaneBatch &b : batches)
        onBatch(b);
}
