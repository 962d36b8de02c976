/*
 * Moves IP packets between a TUN descriptor and the flows that carry their TCP and UDP, with one
 * queue object per worker. A packet read from the descriptor, or passed on by another queue, is
 * parsed and then either rewritten by the translation table and written back, or given to a flow
 * found by its key. The queues share a mutex-guarded map of which queue holds which flow.
 * Acknowledgements gather during a round of reading and go out at its end. A second handler serves
 * a UDP socket on which each port of the translation table stands for one flow.
 */
#include "tun_queue.h"

#include "socket_address.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

using IpPacket::TcpFlags;

namespace {

constexpr size_t kPacketBuffer = 65536;
constexpr int kPacketsPerTurn = 64;

bool isMulticastOrBroadcast(const IpPacket::Address &a) {
    if (a.v6)
        return a.bytes[0] == 0xff;
    const uint32_t v4 = a.v4();
    return (v4 >> 28) == 0xe || v4 == 0xffffffff;
}

} // namespace

// ---- shared ----

ConnMetadata TunShared::metadata(const IpPacket::FlowKey &flow) const {
    ConnMetadata md;
    const bool udp = flow.protocol == IpPacket::kUdp;
    md.network = udp ? QStringLiteral("udp") : QStringLiteral("tcp");
    md.inType = QStringLiteral("TUN");
    md.inName = QStringLiteral("DEFAULT-TUN");
    md.sourceIp = flow.source.toQt();
    md.sourcePort = flow.sourcePort;
    md.destinationIp = flow.destination.toQt();
    md.destinationPort = flow.destinationPort;
    // A takeover changes the destination in the metadata, not the flow key, so a queue's flow
    // still answers from the address the application asked. The first matching target decides.
    if (!dnsAddress.isNull()) {
        for (const HijackTarget &t : dnsHijack) {
            if (t.matches(udp, md.destinationIp, md.destinationPort)) {
                md.dnsHijack = true;
                md.destinationIp = dnsAddress;
                md.destinationPort = dnsPort;
                break;
            }
        }
    }
    return md;
}

bool TunShared::natCarries(const IpPacket::Packet &p) const {
    if (!nat || p.key.source.v6)
        return false;
    // With a table, TCP goes through the kernel in every mode but User, UDP in System alone. Mixed
    // therefore splits them: TCP by the table, UDP by the queue's own flows.
    return p.key.protocol == IpPacket::kTcp ? stack != TunConfig::Stack::User : stack == TunConfig::Stack::System;
}

// Gives -1 when no queue holds the flow. The answer can be outdated once the lock is let go, so a
// queue that wants to open the flow must still win claim().
int TunShared::owner(const IpPacket::FlowKey &flow) {
    std::lock_guard lock(_mutex);
    const auto it = _owners.find(flow);
    return it == _owners.end() ? -1 : it->second;
}

// emplace() leaves an existing entry alone, so looking and inserting are one step under the lock:
// of two queues that see the same flow begin, one gets true. The queue already holding it gets
// true as well.
bool TunShared::claim(const IpPacket::FlowKey &flow, int queue) {
    std::lock_guard lock(_mutex);
    return _owners.emplace(flow, queue).first->second == queue;
}

// The entry goes only if this queue holds it; the claim of another queue stays.
void TunShared::release(const IpPacket::FlowKey &flow, int queue) {
    std::lock_guard lock(_mutex);
    const auto it = _owners.find(flow);
    if (it != _owners.end() && it->second == queue)
        _owners.erase(it);
}

void TunShared::attach(int queue, TunQueue *part, WorkerLoop *loop) {
    std::lock_guard lock(_mutex);
    // Queues may attach in any order, so the tables grow to the index at hand and the gaps hold
    // null.
    if (size_t(queue) >= _queues.size()) {
        _queues.resize(size_t(queue) + 1, nullptr);
        _loops.resize(size_t(queue) + 1, nullptr);
    }
    _queues[size_t(queue)] = part;
    _loops[size_t(queue)] = loop;
}

void TunShared::detach(int queue) {
    std::lock_guard lock(_mutex);
    if (size_t(queue) < _queues.size())
        _queues[size_t(queue)] = nullptr;
}

// Finds the worker under the lock but posts after letting it go. The task holds the shared state
// through `self`, so that it outlives the wait, and a packet for a queue that is gone is dropped.
void TunShared::pass(int queue, QByteArray packet, const std::shared_ptr<TunShared> &self) {
    WorkerLoop *loop = nullptr;
    {
        std::lock_guard lock(_mutex);
        if (size_t(queue) < _loops.size() && _queues[size_t(queue)])
            loop = _loops[size_t(queue)];
    }
    if (!loop)
        return;
    // The queue is looked up again on its own worker, where it is also freed: it is there or not.
    loop->post([self, queue, packet = std::move(packet)]() mutable {
        TunQueue *part = nullptr;
        {
            // The lock covers the lookup alone: deliver() can reach owner(), claim() or release(),
            // which take the same non-recursive mutex and would deadlock.
            std::lock_guard lock(self->_mutex);
            part = size_t(queue) < self->_queues.size() ? self->_queues[size_t(queue)] : nullptr;
        }
        if (part)
            part->deliver(reinterpret_cast<uint8_t *>(packet.data()), size_t(packet.size()));
    });
}

// ---- a queue ----

TunQueue::TunQueue(WorkerHost &host, int fd, std::shared_ptr<TunShared> shared)
    : _host(host), _fd(fd), _index(host.workerIndex()), _shared(std::move(shared)), _buffer(new uint8_t[kPacketBuffer]) {
    _shared->attach(_index, this, &_host.workerLoop());
    _host.workerLoop().add(_fd, EPOLLIN, this, 0);
    // Packets may be waiting already.
    _host.workerLoop().soon([this, alive = _life.watch()] {
        // The task may run after the queue was destroyed; the token tells it so before it touches
        // a member.
        if (*alive)
            read();
    });
}

// Detaching comes first, so pass() drops packets for this queue from then on. The flows are copied
// out of the maps because an ending flow erases itself there, which would invalidate the iterator
// of a loop over the map. The descriptor closes last, since ending flows may still write to it.
TunQueue::~TunQueue() {
    _shared->detach(_index);
    std::vector<TunTcpFlow *> tcp;
    for (const auto &[key, flow] : _tcp)
        tcp.push_back(flow);
    for (TunTcpFlow *flow : tcp)
        flow->abort();
    std::vector<UdpFlow *> udp;
    for (const auto &[key, flow] : _udp)
        udp.push_back(flow);
    for (UdpFlow *flow : udp)
        flow->abort();
    ::close(_fd);
}

void TunQueue::onEvents(uint32_t events, int) {
    if (events & EPOLLIN)
        read();
}

void TunQueue::read() {
    // At most 64 reads make one turn, so a busy device cannot keep the worker from its other work.
    // An interrupted read uses up one of them.
    for (int i = 0; i < kPacketsPerTurn; ++i) {
        const ssize_t n = ::read(_fd, _buffer.get(), kPacketBuffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A drained device answers EAGAIN and ends the round here, with the acknowledgements
        // gathered so far.
        if (n <= 0) {
            sendAcks();
            return;
        }
        handle(_buffer.get(), size_t(n));
    }
    sendAcks();
    // Still going: the other work of this worker has its turn first.
    _host.workerLoop().soon([this, alive = _life.watch()] {
        if (*alive)
            read();
    });
}

void TunQueue::deliver(uint8_t *data, size_t size) {
    handle(data, size);
    sendAcks();
}

void TunQueue::sendAcks() {
    // Flows ended meanwhile are still there until the round is over; they send nothing.
    for (TunTcpFlow *flow : _acks) {
        if (flow->ackPending)
            flow->sendAck();
    }
    _acks.clear();
}

void TunQueue::handle(uint8_t *data, size_t size) {
    IpPacket::Packet p;
    if (!IpPacket::parse(data, size, p))
        return;
    TunNat *nat = _shared->nat.get();
    if (nat && !p.key.source.v6) {
        const int64_t now = _host.workerLoop().now();
        // Answers of the kernel's listeners come first: they are IPv4 too, and natCarries() would
        // take them for traffic of an application. One the table cannot place is dropped.
        if (nat->isAnswer(p)) {
            if (nat->toApplication(p, now))
                (void)::write(_fd, p.data, p.size);
            return;
        }
        if (_shared->natCarries(p)) {
            // TCP the table does not take is answered with a reset, so the application fails at
            // once instead of waiting. A reset itself gets no answer, and UDP is dropped.
            if (nat->toListener(p, now))
                (void)::write(_fd, p.data, p.size);
            else if (p.key.protocol == IpPacket::kTcp && !(p.flags & TcpFlags::Rst))
                refuse(p);
            return;
        }
    }
    if (p.key.protocol == IpPacket::kTcp)
        tcpInput(p);
    else
        udpInput(p);
}

void TunQueue::tcpInput(const IpPacket::Packet &p) {
    // Packets of a flow held here need no lock; the shared map is asked only for the others.
    const auto it = _tcp.find(p.key);
    if (it != _tcp.end())
        return it->second->input(p);
    // The packet is copied for the other worker, because the read buffer is overwritten by the
    // next read.
    const int owner = _shared->owner(p.key);
    if (owner >= 0 && owner != _index)
        return _shared->pass(owner, QByteArray(reinterpret_cast<const char *>(p.data), qsizetype(p.size)), _shared);
    // Only a SYN opens a connection; anything else of one not known here gets a reset.
    if (!(p.flags & TcpFlags::Syn) || (p.flags & (TcpFlags::Ack | TcpFlags::Rst | TcpFlags::Fin))) {
        if (!(p.flags & TcpFlags::Rst))
            refuse(p);
        return;
    }
    if (isMulticastOrBroadcast(p.key.destination))
        return;
    // Another queue may have claimed the flow since owner() was asked, and then gets this packet.
    // If it has let go again already, the packet is dropped and the application's repeated SYN
    // starts anew.
    if (!_shared->claim(p.key, _index)) {
        const int taken = _shared->owner(p.key);
        if (taken >= 0)
            _shared->pass(taken, QByteArray(reinterpret_cast<const char *>(p.data), qsizetype(p.size)), _shared);
        return;
    }
    bool full = false;
    TunTcpFlow *flow = TunTcpFlow::open(*this, p, _shared->bridged, _shared->metadata(p.key), _shared->mtu, full);
    if (!flow) {
        // Without this the map would go on naming this queue, and other queues would pass it
        // packets of a flow that does not exist.
        _shared->release(p.key, _index);
        // Too many handshakes on their way out: dropped, the application sends its SYN again.
        if (!full)
            refuse(p);
        return;
    }
    _tcp.emplace(p.key, flow);
}

void TunQueue::refuse(const IpPacket::Packet &p) {
    uint8_t headers[IpPacket::kMaxTcpHeaders];
    const IpPacket::FlowKey back = p.key.reversed();
    size_t n;
    if (p.flags & TcpFlags::Ack) {
        n = IpPacket::writeTcpHeaders(headers, back, p.ack, 0, TcpFlags::Rst, 0, 0, -1, nullptr, 0);
    } else {
        // A packet without an acknowledgement is answered by acknowledging all it occupies, with
        // SYN and FIN counting one each: a bare SYN at 1000 gets 1001. The application would
        // ignore a reset that does not cover its SYN.
        const uint32_t length = uint32_t(p.payloadLength) + ((p.flags & TcpFlags::Syn) ? 1 : 0) + ((p.flags & TcpFlags::Fin) ? 1 : 0);
        n = IpPacket::writeTcpHeaders(headers, back, 0, p.seq + length, TcpFlags::Rst | TcpFlags::Ack, 0, 0, -1, nullptr, 0);
    }
    writePacket(headers, n, nullptr, 0);
}

void TunQueue::udpInput(const IpPacket::Packet &p) {
    auto it = _udp.find(p.key);
    if (it == _udp.end()) {
        if (isMulticastOrBroadcast(p.key.destination) || p.key.destinationPort == 0)
            return;
        const int owner = _shared->owner(p.key);
        if (owner >= 0 && owner != _index)
            return _shared->pass(owner, QByteArray(reinterpret_cast<const char *>(p.data), qsizetype(p.size)), _shared);
        if (!_shared->claim(p.key, _index)) {
            const int taken = _shared->owner(p.key);
            if (taken >= 0)
                _shared->pass(taken, QByteArray(reinterpret_cast<const char *>(p.data), qsizetype(p.size)), _shared);
            return;
        }
        UdpFlow *flow = UdpFlow::create(_host, this, _shared->metadata(p.key));
        if (!flow) {
            // The flows' share has no room: dropped, as a full network would.
            _shared->release(p.key, _index);
            return;
        }
        // Both maps are filled before begin(), because a flow that ends at once comes back through
        // flowEnded(), which needs them. The entry is then looked up again, as the flow may be
        // gone.
        _udp.emplace(p.key, flow);
        _udpKeys.emplace(flow, p.key);
        flow->begin();
        it = _udp.find(p.key);
        if (it == _udp.end())
            return;  // it ended at once
    }
    it->second->send(reinterpret_cast<const char *>(p.payload), p.payloadLength);
}

// Headers and payload go out in one writev(), because each write to a TUN descriptor is taken as
// one whole packet.
void TunQueue::writePacket(const uint8_t *headers, size_t headerLength, const uint8_t *payload, size_t payloadLength) {
    iovec parts[2] = {{const_cast<uint8_t *>(headers), headerLength}, {const_cast<uint8_t *>(payload), payloadLength}};
    (void)::writev(_fd, parts, payloadLength ? 2 : 1);
}

// A flow can stand in the list twice, when data sent in between cleared the flag and a later
// segment set it again. sendAcks() then finds the flag cleared at the second entry, so one
// acknowledgement goes out.
void TunQueue::ackSoon(TunTcpFlow *flow) {
    if (flow->ackPending)
        return;
    flow->ackPending = true;
    _acks.push_back(flow);
}

// Called by the flow while it still exists, as its key is needed here. Clearing the flag makes
// sendAcks() pass over an entry left in the list.
void TunQueue::tcpEnded(TunTcpFlow &flow) {
    flow.ackPending = false;
    _shared->release(flow.key(), _index);
    _tcp.erase(flow.key());
}

void TunQueue::reply(UdpFlow &flow, const char *data, size_t size) {
    const auto it = _udpKeys.find(&flow);
    if (it == _udpKeys.end())
        return;
    uint8_t headers[IpPacket::kMaxUdpHeaders];
    const auto *payload = reinterpret_cast<const uint8_t *>(data);
    const size_t n = IpPacket::writeUdpHeaders(headers, it->second.reversed(), payload, size);
    writePacket(headers, n, payload, size);
}

void TunQueue::flowEnded(UdpFlow &flow) {
    const auto it = _udpKeys.find(&flow);
    if (it == _udpKeys.end())
        return;
    // The key is stored in the _udpKeys entry, so that entry is erased last.
    _shared->release(it->second, _index);
    _udp.erase(it->second);
    _udpKeys.erase(it);
}

// ---- the system stack's UDP ----

TunNatUdp::TunNatUdp(WorkerHost &host, int fd, std::shared_ptr<TunShared> shared)
    : _host(host), _fd(fd), _shared(std::move(shared)) {
    _host.workerLoop().add(_fd, EPOLLIN, this, 0);
}

TunNatUdp::~TunNatUdp() {
    std::vector<UdpFlow *> flows;
    for (const auto &[port, flow] : _flows)
        flows.push_back(flow);
    for (UdpFlow *flow : flows)
        flow->abort();
    ::close(_fd);
}

void TunNatUdp::onEvents(uint32_t events, int) {
    if (events & EPOLLIN)
        read();
}

void TunNatUdp::read() {
    static thread_local std::unique_ptr<char[]> buffer(new char[kPacketBuffer]);
    for (int i = 0; i < kPacketsPerTurn; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(_fd, buffer.get(), kPacketBuffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (n < 0 && errno == EINTR)
            continue;
        // Unlike on the device, zero is no end here but an empty datagram, which is sent on.
        if (n < 0)
            return;
        const uint16_t port = ntohs(from.sin_port);
        if (ntohl(from.sin_addr.s_addr) != _shared->nat->standIn())
            continue;
        auto it = _flows.find(port);
        if (it == _flows.end()) {
            IpPacket::FlowKey flow;
            // The source port leads back to the flow as the application sent it. A port the table
            // no longer knows has no destination, so its datagram is dropped.
            if (!_shared->nat->original(IpPacket::kUdp, port, flow))
                continue;
            UdpFlow *created = UdpFlow::create(_host, this, _shared->metadata(flow));
            if (!created)
                continue;  // the flows' share has no room
            _flows.emplace(port, created);
            _ports.emplace(created, port);
            created->begin();
            it = _flows.find(port);
            if (it == _flows.end())
                continue;
        }
        it->second->send(buffer.get(), size_t(n));
    }
    _host.workerLoop().soon([this, alive = _life.watch()] {
        if (*alive)
            read();
    });
}

void TunNatUdp::reply(UdpFlow &flow, const char *data, size_t size) {
    const auto it = _ports.find(&flow);
    if (it == _ports.end())
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The table's port stands for the application. On its way through the device the datagram is
    // recognised as an answer and rewritten to the application's own address.
    to.sin_port = htons(it->second);
    to.sin_addr.s_addr = htonl(_shared->nat->standIn());
    (void)::sendto(_fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

void TunNatUdp::flowEnded(UdpFlow &flow) {
    const auto it = _ports.find(&flow);
    if (it == _ports.end())
        return;
    _flows.erase(it->second);
    _ports.erase(it);
}
