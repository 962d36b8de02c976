/*
 * Translates packets between applications and the core's own listeners by giving each flow a port
 * in a per-protocol table. toListener() finds or allocates that port and rewrites the packet;
 * toApplication() uses the port of the answer to undo it, and original() reads the same entry for
 * the listener. Entries are indexed by port and byFlow leads back to them, so both must agree. One
 * mutex guards the tables, and expired entries are reclaimed only when a new packet needs room.
 */
#include "tun_nat.h"

#include <atomic>

using IpPacket::TcpFlags;

namespace {

// Shared by all instances and so outside their mutexes, hence atomic.
std::atomic<int64_t> udpIdleMs{65000};

} // namespace

TunNat::TunNat(uint32_t deviceAddress, uint32_t standIn) : _device(deviceAddress), _standIn(standIn) {}

void TunNat::setUdpIdleMs(int64_t ms) { udpIdleMs.store(ms, std::memory_order_relaxed); }

void TunNat::setPorts(uint16_t tcp, uint16_t udp) {
    std::lock_guard lock(_mutex);
    _tcpPort = tcp;
    _udpPort = udp;
}

bool TunNat::isAnswer(const IpPacket::Packet &p) const {
    if (p.key.source.v6 || p.key.source.v4() != _device || p.key.destination.v4() != _standIn)
        return false;
    return p.key.protocol == IpPacket::kTcp ? p.key.sourcePort == _tcpPort : p.key.sourcePort == _udpPort;
}

bool TunNat::expired(uint8_t protocol, const Entry &e, int64_t nowMs) const {
    if (!e.used)
        return true;
    // The limit itself still counts as alive: with 65000 ms, a UDP entry last used at 1000 expires
    // at 66001.
    const int64_t idle = nowMs - e.lastMs;
    if (protocol == IpPacket::kUdp)
        return idle > udpIdleMs.load(std::memory_order_relaxed);
    if (e.reset || (e.finOut && e.finIn))
        return idle > kClosedMs;
    return idle > kTcpIdleMs;
}

int TunNat::allocate(Table &t, uint8_t protocol, int64_t nowMs) {
    constexpr uint32_t span = 65536 - kFirstPort;
    for (uint32_t tried = 0; tried < span; ++tried) {
        const uint32_t port = t.cursor;
        // The cursor runs on from the last port given out and wraps from 65535 to 1024, so a port
        // just given up is not handed out again at once.
        t.cursor = t.cursor + 1 >= 65536 ? kFirstPort : t.cursor + 1;
        Entry &e = t.entries[port];
        if (!expired(protocol, e, nowMs))
            continue;
        // Otherwise the old flow would still lead to a port that now belongs to another.
        if (e.used)
            t.byFlow.erase(e.flow);
        e = Entry();
        return int(port);
    }
    return -1;
}

bool TunNat::toListener(IpPacket::Packet &p, int64_t nowMs) {
    std::lock_guard lock(_mutex);
    const uint16_t listener = p.key.protocol == IpPacket::kTcp ? _tcpPort : _udpPort;
    if (!listener)
        return false;
    Table &t = table(p.key.protocol);
    int port;
    const auto it = t.byFlow.find(p.key);
    if (it != t.byFlow.end() && !expired(p.key.protocol, t.entries[it->second], nowMs)) {
        port = it->second;
    } else {
        // A TCP flow begins here only with its SYN; anything else of an unknown flow is stale.
        if (p.key.protocol == IpPacket::kTcp && (!(p.flags & TcpFlags::Syn) || (p.flags & TcpFlags::Ack)))
            return false;
        // The flow's own expired entry is cleared first; emplace() below does not replace an
        // existing key, so the flow would keep pointing at its old port.
        if (it != t.byFlow.end()) {
            t.entries[it->second] = Entry();
            t.byFlow.erase(it);
        }
        port = allocate(t, p.key.protocol, nowMs);
        if (port < 0)
            return false;
        Entry &e = t.entries[size_t(port)];
        e.used = true;
        e.flow = p.key;
        t.byFlow.emplace(p.key, uint16_t(port));
    }
    Entry &e = t.entries[size_t(port)];
    e.lastMs = nowMs;
    if (p.key.protocol == IpPacket::kTcp) {
        e.finOut = e.finOut || (p.flags & TcpFlags::Fin);
        e.reset = e.reset || (p.flags & TcpFlags::Rst);
    }
    IpPacket::rewriteV4(p, _standIn, uint16_t(port), _device, listener);
    return true;
}

bool TunNat::toApplication(IpPacket::Packet &p, int64_t nowMs) {
    std::lock_guard lock(_mutex);
    Table &t = table(p.key.protocol);
    Entry &e = t.entries[p.key.destinationPort];
    // Ports below kFirstPort are never allocated.
    if (!e.used || p.key.destinationPort < kFirstPort)
        return false;
    e.lastMs = nowMs;
    if (p.key.protocol == IpPacket::kTcp) {
        e.finIn = e.finIn || (p.flags & TcpFlags::Fin);
        e.reset = e.reset || (p.flags & TcpFlags::Rst);
    }
    const IpPacket::FlowKey &flow = e.flow;
    // The stored flow is applied in reverse: its destination becomes the source of the answer.
    IpPacket::rewriteV4(p, flow.destination.v4(), flow.destinationPort, flow.source.v4(), flow.sourcePort);
    return true;
}

bool TunNat::original(uint8_t protocol, uint16_t port, IpPacket::FlowKey &out) const {
    std::lock_guard lock(_mutex);
    const Entry &e = table(protocol).entries[port];
    if (!e.used || port < kFirstPort)
        return false;
    // Copied under the lock, as another worker may reuse the entry afterwards.
    out = e.flow;
    return true;
}
