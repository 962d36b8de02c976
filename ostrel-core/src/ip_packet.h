#pragma once

#include <QHostAddress>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sys/uio.h>

// IP packets as the TUN device carries them (no link header): reading IPv4 and IPv6 packets with
// a TCP or UDP payload, writing such packets, and their checksums. Everything here works on bytes
// in place; nothing allocates.
namespace IpPacket {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

// An address of either family: IPv4 in the first four bytes.
struct Address {
    bool v6 = false;
    uint8_t bytes[16] = {};

    static Address fromQt(const QHostAddress &address);
    QHostAddress toQt() const;
    uint32_t v4() const { return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]; }
    bool operator==(const Address &o) const { return v6 == o.v6 && std::memcmp(bytes, o.bytes, v6 ? 16 : 4) == 0; }
    bool operator!=(const Address &o) const { return !(*this == o); }
};

// One direction of a flow: who sends to whom, over which protocol.
struct FlowKey {
    uint8_t protocol = 0;
    Address source;
    Address destination;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;

    bool operator==(const FlowKey &o) const {
        return protocol == o.protocol && sourcePort == o.sourcePort && destinationPort == o.destinationPort &&
               source == o.source && destination == o.destination;
    }
    FlowKey reversed() const;
};

struct FlowKeyHash {
    size_t operator()(const FlowKey &k) const;
};

struct TcpFlags {
    static constexpr uint8_t Fin = 0x01, Syn = 0x02, Rst = 0x04, Psh = 0x08, Ack = 0x10;
};

// A packet read from the device, as views into its bytes.
struct Packet {
    uint8_t *data = nullptr;
    size_t size = 0;           // as the IP header gives it
    size_t ipHeaderLength = 0;
    FlowKey key;
    uint8_t *transport = nullptr;  // the TCP or UDP header
    size_t transportLength = 0;    // header and payload
    // TCP
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0;
    uint16_t window = 0;
    uint16_t mss = 0;          // from a SYN's options, 0 when absent
    int windowScale = -1;      // from a SYN's options, -1 when absent
    // TCP or UDP
    const uint8_t *payload = nullptr;
    size_t payloadLength = 0;
};

// Reads a TCP or UDP packet over IPv4 or IPv6 without extension headers or fragments; false for
// anything else or anything malformed (the packet is then dropped). Checksums are checked.
bool parse(uint8_t *data, size_t size, Packet &out);

// The Internet checksum of a run of bytes, folded and complemented by finish().
uint64_t sum(const void *data, size_t length, uint64_t initial = 0);
uint16_t finish(uint64_t sum);
// The sum of the pseudo header of a transport checksum.
uint64_t pseudoSum(const FlowKey &key, size_t transportLength);

// Writes the IP and TCP headers of a segment from key.source to key.destination into out (at
// least kMaxTcpHeaders bytes); the payload follows them on the wire and its sum is given.
// Options: the MSS and window scale of a SYN (0 and -1 for none). Answers the header length.
constexpr size_t kMaxTcpHeaders = 40 + 20 + 12;
size_t writeTcpHeaders(uint8_t *out, const FlowKey &key, uint32_t seq, uint32_t ack, uint8_t flags, uint16_t window,
                       uint16_t mss, int windowScale, const uint8_t *payload, size_t payloadLength);
constexpr size_t kMaxUdpHeaders = 40 + 8;
size_t writeUdpHeaders(uint8_t *out, const FlowKey &key, const uint8_t *payload, size_t payloadLength);

// Rewrites the addresses and ports of an IPv4 TCP or UDP packet in place, mending its checksums.
void rewriteV4(Packet &packet, uint32_t source, uint16_t sourcePort, uint32_t destination, uint16_t destinationPort);

} // namespace IpPacket
