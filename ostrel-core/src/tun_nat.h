#pragma once

#include "ip_packet.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

// The system stack's address translation: the kernel itself ends the applications' TCP (and, with
// the "system" stack, UDP) by way of the device. A packet an application sends through the device
// to D:dp is written back into it as coming from a stand-in address X with a port of the table's
// (xp) and going to the core's own listener on the device's address A; the listener's answers to
// X:xp come out of the device again and go back as from D:dp. The listener learns D:dp, and the
// application's own address, by asking the table for xp. IPv4 only.
//
// Shared by the queues of every worker.
class TunNat {
public:
    TunNat(uint32_t deviceAddress, uint32_t standIn);

    // The listeners' ports on the device's address (TCP, and UDP when datagrams go this way).
    void setPorts(uint16_t tcp, uint16_t udp);
    uint32_t deviceAddress() const { return _device; }
    uint32_t standIn() const { return _standIn; }

    // A packet from the listeners to the stand-in address (their answers).
    bool isAnswer(const IpPacket::Packet &packet) const;
    // Rewrites an application's packet toward the listener; false when it must be dropped (the
    // table is full, or a TCP flow it does not know that does not begin with a SYN).
    bool toListener(IpPacket::Packet &packet, int64_t nowMs);
    // Rewrites a listener's answer back toward the application; false when the port is unknown.
    bool toApplication(IpPacket::Packet &packet, int64_t nowMs);
    // The application's flow (application -> destination) behind a port of the table.
    bool original(uint8_t protocol, uint16_t port, IpPacket::FlowKey &out) const;

    // How long an entry lives without packets: TCP after both ends closed or a reset, TCP still
    // open, and UDP.
    static constexpr int64_t kClosedMs = 30000;
    static constexpr int64_t kTcpIdleMs = 2 * 3600 * 1000;
    static void setUdpIdleMs(int64_t ms);

private:
    struct Entry {
        bool used = false;
        IpPacket::FlowKey flow;
        int64_t lastMs = 0;
        bool finOut = false;
        bool finIn = false;
        bool reset = false;
    };
    struct Table {
        std::vector<Entry> entries = std::vector<Entry>(65536);
        std::unordered_map<IpPacket::FlowKey, uint16_t, IpPacket::FlowKeyHash> byFlow;
        uint32_t cursor = kFirstPort;
    };
    static constexpr uint32_t kFirstPort = 1024;
    Table &table(uint8_t protocol) { return protocol == IpPacket::kTcp ? _tcp : _udp; }
    const Table &table(uint8_t protocol) const { return protocol == IpPacket::kTcp ? _tcp : _udp; }
    bool expired(uint8_t protocol, const Entry &entry, int64_t nowMs) const;
    int allocate(Table &t, uint8_t protocol, int64_t nowMs);

    uint32_t _device;
    uint32_t _standIn;
    uint16_t _tcpPort = 0;
    uint16_t _udpPort = 0;
    mutable std::mutex _mutex;
    Table _tcp;
    Table _udp;
};
