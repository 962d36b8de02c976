/*
 * Carries a client's datagrams to one destination, directly or through one SOCKS proxy, and hands
 * the answers to its owner. A flow comes from create(), is started with route(), and moves from
 * Routing to Dialling to Ready; datagrams sent meanwhile wait in a queue that ready() flushes. A
 * refused or failed flow turns to Dropping and swallows its client's datagrams until idle, and
 * end() closes it for good. Answers from the router and the resolver find the flow again by key,
 * as it may have ended by then. Places, refused flows and queued bytes are counted across the
 * workers, so whatever a flow takes it must give back exactly once.
 */
#include "udp_flow.h"

#include "data_plane.h"
#include "outbound_socket.h"
#include "proxy_registry.h"
#include "route_snapshot.h"
#include "router.h"
#include "socket_address.h"
#include "socks_udp.h"

#include <QDateTime>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds the count where small or empty datagrams would hardly touch the byte limit. With 1200
// byte datagrams the byte limit comes first: 54 of them fit in 65536 bytes.
constexpr size_t kMaxWaiting = 64;
// What one flow queues while its outbound is dialled, and what all of them queue together: the
// flows' share bounds their number, this bounds the memory they hold meanwhile.
constexpr qint64 kMaxWaitingBytes = 64 * 1024;
// Room for 128 flows whose queues are full at 64 KiB each.
constexpr qint64 kMaxWaitingBytesTotal = 8 * 1024 * 1024;
// Refused flows hold no descriptor; they are kept (to swallow their client's datagrams quietly)
// up to this many times the flows' share, beyond it they end at once.
constexpr int kRefusedPerPlace = 4;
// No UDP payload is longer than this, so a receive into such a buffer does not cut a datagram
// short.
constexpr size_t kMaxDatagram = 65536;
// Receives one flow may make before it lets the worker's other flows run; failed and skipped ones
// count too.
constexpr int kRoundsPerTurn = 64;

std::atomic<int> idleTimeMs{UdpFlow::kDefaultIdleMs};
// The flows' share of the descriptor limit, across every worker.
DescriptorBudget::FairShare flowPlaces;
// Counted apart from flowPlaces, because a refused flow has given its places back by the time it
// is counted here.
DescriptorBudget::Counter refusedFlows;
std::atomic<qint64> waitingBytesTotal{0};

// One buffer for each worker thread, shared by its flows for datagrams and control bytes alike.
// What it holds lasts only until the next receive on that thread, so anything needed longer has to
// be copied.
char *datagramBuffer() {
    static thread_local std::unique_ptr<char[]> buffer(new char[kMaxDatagram]);
    return buffer.get();
}

QString errorText(int err) { return QString::fromLocal8Bit(strerror(err)); }

void count(std::atomic<qint64> &counter, qint64 bytes) {
    // One writer: a plain store is enough.
    counter.store(counter.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

} // namespace

// Zero or a negative value brings back the default. A running flow takes up the new time when its
// deadline is next armed.
void UdpFlow::setIdleMs(int ms) { idleTimeMs.store(ms > 0 ? ms : kDefaultIdleMs, std::memory_order_relaxed); }

int UdpFlow::idleMs() { return idleTimeMs.load(std::memory_order_relaxed); }

// The network is set to udp in the flow's own copy of the metadata before route() hands that copy
// to the router. Tracking makes the key findable, which the callbacks depend on.
UdpFlow::UdpFlow(WorkerHost &host, UdpReturn *owner, const ConnMetadata &metadata)
    : _host(host), _owner(owner), _key(host.newKey()), _metadata(std::make_shared<ConnMetadata>(metadata)) {
    _metadata->network = QStringLiteral("udp");
    _host.track(_key, this);
}

// Also runs after end(), and for a flow that create() could not place. By then the descriptors may
// be -1 and the counts zero, so the releases here give nothing back twice.
UdpFlow::~UdpFlow() {
    WorkerLoop::disarm(_deadline);
    releasePlaces();
    clearWaiting();
    if (_socket >= 0)
        ::close(_socket);
    if (_control >= 0)
        ::close(_control);
}

int UdpFlow::placesHeld() { return flowPlaces.held(); }

// Returns null when no place is to be had. A flow returned from here is tracked but idle: it has
// no deadline and no destination until route() is called.
UdpFlow *UdpFlow::create(WorkerHost &host, UdpReturn *owner, const ConnMetadata &metadata, int places) {
    auto *flow = new UdpFlow(host, owner, metadata);
    // The holder below keeps the host and the key, not the flow, since the place may be called
    // back when the flow is already gone.
    WorkerHost *at = &host;
    const quint64 key = flow->_key;
    // Taken back for another client's flow: this one ends, as if idle.
    DescriptorBudget::FairShare::Holder holder{&host.workerLoop(), [at, key] {
                                                   if (PlaneFlow *f = at->findFlow(key))
                                                       f->abort();
                                               }};
    flow->_places = flowPlaces.take(DescriptorBudget::FairShare::client(metadata.sourceIp, metadata.sourcePort),
                                    DescriptorBudget::share(kFlowsShare), std::move(holder), places);
    if (!flow->_places) {
        // The destructor does not untrack, so the key must go first or the host would keep a
        // pointer to a deleted flow.
        host.untrack(key);
        delete flow;
        return nullptr;
    }
    return flow;
}

// May be called repeatedly: the exchange leaves zero places and the flag is cleared. drop()
// followed by end() relies on this.
void UdpFlow::releasePlaces() {
    flowPlaces.give(std::exchange(_places, 0));
    if (_swallowing) {
        _swallowing = false;
        refusedFlows.give();
    }
}

// Takes this flow's whole share off the common total. ready() does not lower _waitingBytes as it
// sends, so three queued datagrams of 500 bytes still come off here as 1500.
void UdpFlow::clearWaiting() {
    waitingBytesTotal.fetch_sub(_waitingBytes, std::memory_order_relaxed);
    _waiting.clear();
    _waitingBytes = 0;
}

QString UdpFlow::describe() const {
    const ConnMetadata &md = *_metadata;
    return QStringLiteral("%1:%2 --> %3:%4").arg(md.sourceIp.toString()).arg(md.sourcePort).arg(md.targetHost()).arg(md.destinationPort);
}

// Says why a resolution that would otherwise be dialled cannot carry UDP; an empty string means no
// objection. Rejected and failed resolutions pass with an empty string, as routed() deals with
// them itself. A group's switch is looked at before the hops, so its message wins.
QString UdpFlow::refusal(const Resolution &resolution, const GroupRoutes *groups) {
    if (resolution.kind != Resolution::Direct && resolution.kind != Resolution::Chain)
        return {};
    if (groups) {
        for (const QString &name : resolution.chains) {
            const GroupRoutes::Group *g = groups->group(name);
            if (g && g->def && g->def->disableUdp)
                return QStringLiteral("UDP is turned off for the group %1").arg(name);
        }
    }
    if (resolution.hops.size() > 1)
        return QStringLiteral("a chain of %1 proxies cannot carry UDP").arg(resolution.hops.size());
    if (resolution.hops.size() == 1 && !resolution.hops.front().carriesUdp())
        return QStringLiteral("proxy %1 of type %2 cannot carry UDP").arg(resolution.hops.front().name, resolution.hops.front().typeText());
    return {};
}

void UdpFlow::route() {
    // Kept as a member so that the later steps, up to the time-out message, use the same settings
    // and groups even if the host has a newer snapshot by then.
    _snapshot = _host.snapshot();
    if (!_snapshot)
        return end(QStringLiteral("not routed"));
    // One deadline spans routing, name lookup and dial together. It is not armed again before
    // ready() or drop(), so slow steps share the time rather than each getting their own.
    _host.workerLoop().arm(_deadline, this, _snapshot->settings->dialTimeoutMs);
    WorkerHost *host = &_host;
    const quint64 key = _key;
    Router::route(_snapshot, _metadata, host->poster(), [host, key](RouteDecision decision) {
        if (PlaneFlow *f = host->findFlow(key))
            static_cast<UdpFlow *>(f)->routed(decision.target, decision.rule, decision.payload);
    });
}

// A decision that arrives after the flow timed out or was ended finds another state and is
// ignored.
void UdpFlow::routed(const QString &target, const QString &rule, const QString &payload) {
    if (_state != State::Routing)
        return;
    const ConnMetadata &md = *_metadata;
    // Without groups the connection goes out directly, with the target's name as its chain.
    Resolution resolution = _snapshot->groups ? _snapshot->groups->resolve(target, md)
                                              : Resolution{Resolution::Direct, {}, {target}, {}};
    const QString refused = refusal(resolution, _snapshot->groups.get());
    if (!refused.isEmpty()) {
        resolution.kind = Resolution::Fail;
        resolution.error = refused;
    }
    // DNS taken to the core's own server is its service, not a connection of the client's.
    if (!md.dnsHijack) {
        // Made before the outcome is acted on, so rejected and failed flows are listed too; drop()
        // then marks their record ended.
        auto record = std::make_shared<ConnRecord>();
        record->metadata = md;
        record->chains = resolution.chains;
        record->rule = rule;
        record->rulePayload = payload;
        record->startMs = QDateTime::currentMSecsSinceEpoch();
        record->proxied = resolution.kind == Resolution::Chain;
        record->worker = _host.workerIndex();
        record->key = _key;
        _record = record;
        _host.opened(std::move(record));
        if (coreLog().enabled(CoreLogLevel::Info)) {
            const QString using_ = resolution.chains.isEmpty() ? target : resolution.chains.first();
            const QString match = rule.isEmpty()      ? QStringLiteral("no rule")
                                  : payload.isEmpty() ? rule
                                                      : QStringLiteral("%1(%2)").arg(rule, payload);
            _host.log(CoreLogLevel::Info, QStringLiteral("[UDP] %1 match %2 using %3").arg(describe(), match, using_));
        }
    }
    switch (resolution.kind) {
    // The state is still Routing here, so drop() adds no dial warning of its own: a rejection logs
    // no failure, and a failed resolution logs just the error below.
    case Resolution::Reject:
    case Resolution::RejectDrop: return drop(QStringLiteral("rejected"));
    case Resolution::Fail:
        _host.log(CoreLogLevel::Error, QStringLiteral("[UDP] %1 failed: %2").arg(describe(), resolution.error));
        return drop(QStringLiteral("failed"));
    case Resolution::Direct:
    case Resolution::Chain: break;
    }
    // Must be set before resolved() is called, which may happen directly below and which ignores
    // any other state.
    _state = State::Dialling;
    if (resolution.kind == Resolution::Chain) {
        // refusal() has turned away chains of two or more, so the front hop is the whole route.
        // The header names the final destination and is the same for each datagram, so it is built
        // once.
        _proxy = resolution.hops.front();
        SocksUdp::Target to;
        to.host = md.host;
        to.address = md.destinationIp;
        to.port = md.destinationPort;
        _header = SocksUdp::header(to);
    }
    if (!_proxy && !md.hasDomain())
        return resolved({md.destinationIp});
    if (!_proxy && md.resolved && !md.resolvedIps.isEmpty())
        return resolved(md.resolvedIps);
    // Through a proxy it is the proxy's server that is looked up; the destination's own name
    // travels in the header.
    WorkerHost *host = &_host;
    const quint64 key = _key;
    Router::lookup(
        *_snapshot, _proxy ? _proxy->server : md.host, host->poster(),
        [host, key](QList<QHostAddress> addresses) {
            if (PlaneFlow *f = host->findFlow(key))
                static_cast<UdpFlow *>(f)->resolved(std::move(addresses));
        },
        _proxy.has_value());
}

// Ignores an answer that comes after the dial ended or once a socket exists.
void UdpFlow::resolved(QList<QHostAddress> addresses) {
    if (_state != State::Dialling || _socket >= 0 || _control >= 0)
        return;
    const QString host = _proxy ? _proxy->server : _metadata->targetHost();
    if (addresses.isEmpty())
        return drop(QStringLiteral("cannot resolve %1").arg(host));
    // Only the first address is tried; if it fails, the flow is dropped rather than moved to the
    // next.
    const QHostAddress address = addresses.first();
    const RouteSettings &settings = *_snapshot->settings;
    const ConnMetadata &md = *_metadata;
    // A peer on another machine never reaches what only this machine may reach; proxies of the
    // configuration are the user's choice.
    if (!_proxy && !md.dnsHijack && isMachineLocalOnly(address, settings.localAddresses) && !md.sourceIp.isLoopback() &&
        !settings.localAddresses.contains(md.sourceIp))
        return drop(QStringLiteral("%1 is an address of this machine only; refused for %2").arg(address.toString(), md.sourceIp.toString()));
    // Unlike the check above, this one covers a proxy's address as well.
    if (!settings.tunSubnet.address.isNull() && settings.tunSubnet.contains(address))
        return drop(QStringLiteral("%1 is an address of the TUN device; refused").arg(address.toString()));
    if (!_proxy)
        return openDatagramSocket(address, md.destinationPort);
    // The upstream's association is held by a TCP connection to it.
    _proxyAddress = address;
    sockaddr_storage target;
    const socklen_t length = toSockaddr(address, quint16(_proxy->port), target);
    _control = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    QString error;
    if (_control < 0)
        return drop(errorText(errno));
    if (!OutboundSocket::prepare(_control, &error))
        return drop(error);
    // EINPROGRESS is the usual result on a non-blocking socket; the outcome is picked up in
    // controlEvent(). On any other error the text is made before drop() closes the descriptor.
    if (::connect(_control, reinterpret_cast<const sockaddr *>(&target), length) != 0 && errno != EINPROGRESS)
        return drop(QStringLiteral("%1:%2: %3").arg(address.toString()).arg(_proxy->port).arg(errorText(errno)));
    if (!_host.workerLoop().add(_control, EPOLLIN | EPOLLOUT | EPOLLRDHUP, this, ControlTag))
        return drop(errorText(errno));
}

// Serves both routes: the address is the destination itself, or the relay the proxy named. On
// success the flow is Ready when this returns, on failure it is no longer Dialling, so a caller
// that goes on must check the state.
void UdpFlow::openDatagramSocket(const QHostAddress &address, quint16 port) {
    sockaddr_storage target;
    const socklen_t length = toSockaddr(address, port, target);
    _socket = ::socket(target.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    QString error;
    if (_socket < 0)
        return drop(errorText(errno));
    if (!OutboundSocket::prepare(_socket, &error))
        return drop(error);
    // Connected: only the destination's answers reach the flow.
    if (::connect(_socket, reinterpret_cast<const sockaddr *>(&target), length) != 0)
        return drop(QStringLiteral("%1:%2: %3").arg(address.toString()).arg(port).arg(errorText(errno)));
    if (!_host.workerLoop().add(_socket, EPOLLIN, this, DatagramTag))
        return drop(errorText(errno));
    if (_record && !_proxy)
        _record->setRemote(address.toString());
    ready();
}

// The idle time replaces the dial deadline, and the queue goes out in the order it came before
// send() can pass on a newer datagram.
void UdpFlow::ready() {
    _state = State::Ready;
    _host.workerLoop().arm(_deadline, this, idleMs());
    while (!_waiting.empty() && _state == State::Ready) {
        const QByteArray datagram = std::move(_waiting.front());
        _waiting.pop_front();
        transmit(datagram.constData(), size_t(datagram.size()));
    }
    clearWaiting();
}

void UdpFlow::send(const char *data, size_t size) {
    switch (_state) {
    case State::Routing:
    case State::Dialling:
        // A datagram that does not fit is lost, and those already queued keep their place.
        if (_waiting.size() < kMaxWaiting && _waitingBytes + qint64(size) <= kMaxWaitingBytes) {
            // Adding first and comparing after keeps two workers from both claiming the last room.
            // With 8388000 bytes queued, 1200 more make 8389200, above 8388608, so they are taken
            // off again.
            if (waitingBytesTotal.fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size) > kMaxWaitingBytesTotal) {
                waitingBytesTotal.fetch_sub(qint64(size), std::memory_order_relaxed);
                return;
            }
            // Copies the bytes, as the caller's buffer need not outlive this call.
            _waiting.emplace_back(data, qsizetype(size));
            _waitingBytes += qint64(size);
        }
        return;
    case State::Ready:
        _host.workerLoop().arm(_deadline, this, idleMs());
        return transmit(data, size);
    case State::Dropping:
        // Refused: the flow swallows what comes until it has been quiet for a while.
        _host.workerLoop().arm(_deadline, this, idleMs());
        return;
    case State::Ended: return;
    }
}

// Each call sends one datagram. Only the client's payload is counted: 100 bytes behind a 10 byte
// header go out as 110 and add 100.
void UdpFlow::transmit(const char *data, size_t size) {
    ssize_t n;
    if (_proxy) {
        const QByteArray datagram = _header + QByteArray::fromRawData(data, qsizetype(size));
        n = ::send(_socket, datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL);
    } else {
        n = ::send(_socket, data, size, MSG_NOSIGNAL);
    }
    // A full buffer or an ICMP error of an earlier datagram loses this one, as UDP may.
    if (n > 0 && _record)
        count(_record->up, qint64(size));
}

void UdpFlow::readDatagrams() {
    char *buffer = datagramBuffer();
    for (int round = 0; round < kRoundsPerTurn && _state == State::Ready; ++round) {
        const ssize_t n = ::recv(_socket, buffer, kMaxDatagram, 0);
        // Errors use up a round like datagrams do, so a socket that keeps failing cannot hold the
        // worker in this loop.
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EINTR)
                continue;
            // An ICMP error for an earlier datagram: the flow stays, as the destination may answer later.
            continue;
        }
        const char *payload = buffer;
        size_t size = size_t(n);
        if (_proxy) {
            SocksUdp::Target from;
            size_t headerLength = 0;
            // A datagram from the relay without a readable header is skipped: it is neither
            // counted nor does it keep the flow alive.
            if (!SocksUdp::parse(buffer, size, from, headerLength))
                continue;
            payload += headerLength;
            size -= headerLength;
        }
        if (_record)
            count(_record->down, qint64(size));
        _host.workerLoop().arm(_deadline, this, idleMs());
        // The payload points into the thread's shared buffer. Should the owner end the flow from
        // here, the loop's state test stops further receives.
        _owner->reply(*this, payload, size);
    }
    if (_state == State::Ready) {
        // Still going: the other flows of this worker have their turn first.
        WorkerHost *host = &_host;
        const quint64 key = _key;
        _host.workerLoop().soon([host, key] {
            if (PlaneFlow *f = host->findFlow(key))
                static_cast<UdpFlow *>(f)->readDatagrams();
        });
    }
}

void UdpFlow::onEvents(uint32_t events, int tag) {
    if (_state == State::Ended)
        return;
    // The control connection has work to do before the flow is Ready, so its events are not held
    // to that state as datagrams are.
    if (tag == ControlTag)
        return controlEvent(events);
    if (tag == DatagramTag && (events & EPOLLIN) && _state == State::Ready)
        readDatagrams();
}

void UdpFlow::controlEvent(uint32_t events) {
    if (!_controlConnected) {
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
            return;
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the result of the non-blocking connect: zero once connected, otherwise
        // the reason it failed.
        if (::getsockopt(_control, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            return drop(QStringLiteral("%1:%2: %3").arg(_proxyAddress.toString()).arg(_proxy->port).arg(errorText(error)));
        _controlConnected = true;
        _handshake.emplace(UpstreamHandshake::udpAssociate(*_proxy));
        const QByteArray first = _handshake->start();
        // Nothing is kept for a later retry, so a greeting sent only in part counts as a failure.
        if (::send(_control, first.constData(), size_t(first.size()), MSG_NOSIGNAL) != first.size())
            return drop(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_proxy->name));
    }
    // Not an else branch: the event that completes the connect may also report input or a hang-up.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        readControl();
}

// Reads until the socket is empty, since one event may stand for several pieces of the reply.
void UdpFlow::readControl() {
    char *buffer = datagramBuffer();
    for (;;) {
        const ssize_t n = ::recv(_control, buffer, kMaxDatagram, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Losing the association once Ready ends the flow outright, while a loss during the
        // handshake is a failed dial and leaves the flow swallowing.
        if (n <= 0) {
            if (_state == State::Ready)
                return end(QStringLiteral("proxy %1 ended the UDP association").arg(_proxy->name));
            return drop(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_proxy->name));
        }
        // Later bytes are read and thrown away so that the close behind them is still noticed.
        if (!_handshake)
            continue;  // nothing more is expected on it
        // A reply may come in pieces; feed() takes off what it has used and the rest waits here
        // for more.
        _controlInput.append(buffer, n);
        QByteArray output;
        const UpstreamHandshake::Status status = _handshake->feed(_controlInput, output);
        if (status == UpstreamHandshake::Status::Failed)
            return drop(_handshake->error());
        if (!output.isEmpty() && ::send(_control, output.constData(), size_t(output.size()), MSG_NOSIGNAL) != output.size())
            return drop(QStringLiteral("proxy %1 closed the connection during the handshake").arg(_proxy->name));
        if (status == UpstreamHandshake::Status::Done) {
            // A relay on "any address" is on the proxy's own address.
            QHostAddress relay = _handshake->boundAddress();
            if (relay.isNull() || relay == QHostAddress::AnyIPv4 || relay == QHostAddress::AnyIPv6)
                relay = _proxyAddress;
            // Read before the reset below destroys the handshake. With the handshake gone, the
            // next rounds only watch for the connection's end.
            const quint16 port = _handshake->boundPort();
            _handshake.reset();
            _controlInput.clear();
            if (_record)
                _record->setRemote(_proxyAddress.toString());
            openDatagramSocket(relay, port);
            // If opening the datagram socket failed, drop() has closed the control connection too,
            // and another receive would use descriptor -1.
            if (_state != State::Ready)
                return;
        }
    }
}

// One timer serves the dial and the idle time, and the state tells which ran out. Going idle is a
// normal end, so it carries no error.
void UdpFlow::onDeadline() {
    switch (_state) {
    case State::Routing:
    case State::Dialling: return drop(QStringLiteral("timed out after %1 ms").arg(_snapshot ? _snapshot->settings->dialTimeoutMs : 0));
    case State::Ready:
    case State::Dropping: return end({});
    case State::Ended: return;
    }
}

// The flow cannot be carried: its record ends now, and it swallows the client's datagrams until
// they stop for a while (a new flow for each would route the same way again).
void UdpFlow::drop(QString error) {
    // The first failure stands: later ones change neither the state nor the error already
    // recorded.
    if (_state == State::Ended || _state == State::Dropping)
        return;
    if (_state == State::Dialling && coreLog().enabled(CoreLogLevel::Warning))
        _host.log(CoreLogLevel::Warning, QStringLiteral("[UDP] %1 dial failed: %2").arg(describe(), error));
    _state = State::Dropping;
    clearWaiting();
    // Both descriptors are closed and set to -1, so neither end() nor the destructor closes a
    // number that may by then belong to something else.
    if (_socket >= 0)
        ::close(_socket);
    if (_control >= 0)
        ::close(_control);
    _socket = _control = -1;
    // The flag lets the record be reported once, although end() follows later for the same flow.
    if (_record && !_record->ended.load(std::memory_order_relaxed)) {
        _record->ended.store(true, std::memory_order_release);
        _host.ended(_record, error);
    }
    // It holds no descriptor now: its places go to other flows, and it swallows while the
    // refused flows have room.
    releasePlaces();
    // With a share of 100 places up to 400 refused flows may linger; the next one ends at once.
    // _swallowing is still false in that case, so end() does not give back a count that was never
    // taken.
    if (!refusedFlows.take(kRefusedPerPlace * DescriptorBudget::share(kFlowsShare)))
        return end(error);
    _swallowing = true;
    _host.workerLoop().arm(_deadline, this, idleMs());
}

void UdpFlow::end(QString error) {
    if (_state == State::Ended)
        return;
    // Set before the host and the owner are told, so a call back into end() or drop() from either
    // returns at once.
    _state = State::Ended;
    WorkerLoop::disarm(_deadline);
    if (_record && !_record->ended.load(std::memory_order_relaxed)) {
        _record->ended.store(true, std::memory_order_release);
        _host.ended(_record, error);
    }
    if (_socket >= 0)
        ::close(_socket);
    if (_control >= 0)
        ::close(_control);
    _socket = _control = -1;
    releasePlaces();
    clearWaiting();
    // From here on, callbacks still waiting in the loop look up the key and find nothing.
    _host.untrack(_key);
    _owner->flowEnded(*this);
    // Has to come last: the loop takes ownership of the object, which therefore must have been
    // made with new, as create() does.
    _host.workerLoop().retire(std::unique_ptr<WorkerLoop::Handler>(this));
}
