/*
 * Parses and builds raw IPv4 and IPv6 packets that carry TCP or UDP, with their checksums. parse()
 * checks a buffer and fills a Packet whose pointers lead into that buffer, so the buffer must
 * outlive it; rewriteV4() then changes such a packet in place. The write functions go the other
 * way, from a FlowKey to headers only, while the payload stays where it is and is just summed.
 * Both directions share sum(), pseudoSum() and finish().
 */
#include "ip_packet.h"

#include <algorithm>
#include <arpa/inet.h>

namespace IpPacket {

namespace {

// Works byte by byte, so the pointer needs no alignment and the result is the same on any CPU: 05
// b4 loads as 1460.
uint16_t load16(const uint8_t *p) { return uint16_t(p[0]) << 8 | p[1]; }
uint32_t load32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void store16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void store32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// Checksums are summed in the machine's order and written the same way: the Internet checksum
// does not depend on the order in which the bytes of each word are taken.
void storeSum(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }

// Adds the carries back in. Each width takes two passes because the first can carry again: 0x1ffff
// folds to 0x10000, then to 1.
uint16_t fold(uint64_t s) {
    s = (s & 0xffffffff) + (s >> 32);
    s = (s & 0xffffffff) + (s >> 32);
    s = (s & 0xffff) + (s >> 16);
    s = (s & 0xffff) + (s >> 16);
    return uint16_t(s);
}

bool parseTcp(Packet &p) {
    if (p.transportLength < 20)
        return false;
    const uint8_t *t = p.transport;
    const size_t headerLength = size_t(t[12] >> 4) * 4;
    if (headerLength < 20 || headerLength > p.transportLength)
        return false;
    p.key.sourcePort = load16(t);
    p.key.destinationPort = load16(t + 2);
    p.seq = load32(t + 4);
    p.ack = load32(t + 8);
    p.flags = t[13] & 0x3f;
    p.window = load16(t + 14);
    p.payload = t + headerLength;
    p.payloadLength = p.transportLength - headerLength;
    if (p.flags & TcpFlags::Syn) {
        // Options are read from a SYN only. The bytes 02 04 05 b4 01 03 03 07 give mss 1460 at
        // offset 20, padding at 24 and windowScale 7 at 25. A broken option ends the scan, but the
        // packet is still accepted.
        for (size_t at = 20; at < headerLength;) {
            const uint8_t kind = t[at];
            if (kind == 0)
                break;
            if (kind == 1) {
                ++at;
                continue;
            }
            if (at + 1 >= headerLength)
                break;
            const size_t length = t[at + 1];
            // A length of 0 would loop for ever, and 1 would not even cover the kind and length
            // bytes.
            if (length < 2 || at + length > headerLength)
                break;
            if (kind == 2 && length == 4)
                p.mss = load16(t + at + 2);
            else if (kind == 3 && length == 3)
                p.windowScale = std::min<int>(t[at + 2], 14);
            at += length;
        }
    }
    return true;
}

bool parseUdp(Packet &p) {
    if (p.transportLength < 8)
        return false;
    const uint8_t *u = p.transport;
    const size_t length = load16(u + 4);
    if (length < 8 || length > p.transportLength)
        return false;
    // The IP payload may be longer than the datagram; the checksum and payload must cover just the
    // datagram's own length.
    p.transportLength = length;
    p.key.sourcePort = load16(u);
    p.key.destinationPort = load16(u + 2);
    p.payload = u + 8;
    p.payloadLength = length - 8;
    return true;
}

} // namespace

Address Address::fromQt(const QHostAddress &raw) {
    Address a;
    bool isV4 = false;
    const quint32 v4 = raw.toIPv4Address(&isV4);
    // An IPv4-mapped IPv6 address converts too, so both spellings of one host give the same bytes.
    if (isV4) {
        store32(a.bytes, v4);
        return a;
    }
    a.v6 = true;
    const Q_IPV6ADDR v6 = raw.toIPv6Address();
    std::memcpy(a.bytes, v6.c, 16);
    return a;
}

QHostAddress Address::toQt() const { return v6 ? QHostAddress(bytes) : QHostAddress(v4()); }

FlowKey FlowKey::reversed() const {
    FlowKey r;
    r.protocol = protocol;
    r.source = destination;
    r.destination = source;
    r.sourcePort = destinationPort;
    r.destinationPort = sourcePort;
    return r;
}

// FNV-1a style mixing, with the high bits folded into the low ones at the end. source.v6 sets the
// length for both addresses, so a key must not mix families. Direction matters: an answer's flow
// is found through reversed().
size_t FlowKeyHash::operator()(const FlowKey &k) const {
    uint64_t h = 0xcbf29ce484222325ull ^ k.protocol;
    auto mixIn = [&h](const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 0x100000001b3ull;
    };
    const size_t n = k.source.v6 ? 16 : 4;
    mixIn(k.source.bytes, n);
    mixIn(k.destination.bytes, n);
    h = (h ^ k.sourcePort) * 0x100000001b3ull;
    h = (h ^ k.destinationPort) * 0x100000001b3ull;
    return size_t(h ^ (h >> 29));
}

// Adding 32-bit halves gives the same folded result as adding 16-bit words, and the 64-bit total
// keeps the carries for fold(). An odd last byte is padded with zero, so in a chain of calls only
// the last piece may have an odd length.
uint64_t sum(const void *data, size_t length, uint64_t s) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (length >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        s += (w & 0xffffffff) + (w >> 32);
        p += 8;
        length -= 8;
    }
    if (length >= 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        s += w;
        p += 4;
        length -= 4;
    }
    if (length >= 2) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        s += w;
        p += 2;
        length -= 2;
    }
    if (length) {
        const uint8_t last[2] = {*p, 0};
        uint16_t w;
        std::memcpy(&w, last, 2);
        s += w;
    }
    return s;
}

uint16_t finish(uint64_t s) { return uint16_t(~fold(s)); }

// The pseudo header is summed but not sent; it ties the transport checksum to the addresses. The
// IPv4 tail is a zero, the protocol and a 16-bit length; the IPv6 tail is a 32-bit length, three
// zeros and the protocol.
uint64_t pseudoSum(const FlowKey &key, size_t transportLength) {
    const size_t n = key.source.v6 ? 16 : 4;
    uint64_t s = sum(key.source.bytes, n);
    s = sum(key.destination.bytes, n, s);
    uint8_t tail[8] = {};
    if (key.source.v6) {
        store32(tail, uint32_t(transportLength));
        tail[7] = key.protocol;
        return sum(tail, 8, s);
    }
    tail[1] = key.protocol;
    store16(tail + 2, uint16_t(transportLength));
    return sum(tail, 4, s);
}

// True only for a whole, unfragmented TCP or UDP packet whose checksums match, where present.
// Otherwise p may be half filled and must not be used.
bool parse(uint8_t *data, size_t size, Packet &p) {
    if (size < 20)
        return false;
    p = Packet();
    p.data = data;
    const uint8_t version = data[0] >> 4;
    if (version == 4) {
        const size_t headerLength = size_t(data[0] & 0x0f) * 4;
        const size_t total = load16(data + 2);
        if (headerLength < 20 || total < headerLength || total > size)
            return false;
        // Fragments are not reassembled here.
        if (load16(data + 6) & 0x3fff)
            return false;
        // A header summed with its own checksum in it folds to 0xffff, which finish() turns into
        // 0.
        if (finish(sum(data, headerLength)) != 0)
            return false;
        p.size = total;
        p.ipHeaderLength = headerLength;
        p.key.protocol = data[9];
        p.key.source.v6 = p.key.destination.v6 = false;
        std::memcpy(p.key.source.bytes, data + 12, 4);
        std::memcpy(p.key.destination.bytes, data + 16, 4);
    } else if (version == 6) {
        if (size < 40)
            return false;
        const size_t total = 40 + size_t(load16(data + 4));
        if (total > size)
            return false;
        p.size = total;
        p.ipHeaderLength = 40;
        // Extension headers are not walked: a next header other than TCP or UDP is refused below.
        p.key.protocol = data[6];
        p.key.source.v6 = p.key.destination.v6 = true;
        std::memcpy(p.key.source.bytes, data + 8, 16);
        std::memcpy(p.key.destination.bytes, data + 24, 16);
    } else {
        return false;
    }
    p.transport = data + p.ipHeaderLength;
    p.transportLength = p.size - p.ipHeaderLength;
    if (p.key.protocol == kTcp) {
        if (!parseTcp(p))
            return false;
    } else if (p.key.protocol == kUdp) {
        if (!parseUdp(p))
            return false;
        // IPv4 may leave the UDP checksum out.
        if (!p.key.source.v6 && load16(p.transport + 6) == 0)
            return true;
    } else {
        return false;
    }
    return finish(sum(p.transport, p.transportLength, pseudoSum(p.key, p.transportLength))) == 0;
}

namespace {

// Returns the header size, 20 or 40. The length field has 16 bits, so the caller must keep the
// packet within it.
size_t writeIpHeader(uint8_t *out, const FlowKey &key, size_t transportLength) {
    if (key.source.v6) {
        store32(out, 0x60000000);
        store16(out + 4, uint16_t(transportLength));
        out[6] = key.protocol;
        out[7] = 64;
        std::memcpy(out + 8, key.source.bytes, 16);
        std::memcpy(out + 24, key.destination.bytes, 16);
        return 40;
    }
    out[0] = 0x45;
    out[1] = 0;
    store16(out + 2, uint16_t(20 + transportLength));
    store16(out + 4, 0);
    store16(out + 6, 0x4000);  // don't fragment
    out[8] = 64;
    out[9] = key.protocol;
    store16(out + 10, 0);
    std::memcpy(out + 12, key.source.bytes, 4);
    std::memcpy(out + 16, key.destination.bytes, 4);
    storeSum(out + 10, finish(sum(out, 20)));
    return 20;
}

} // namespace

// Writes up to 68 bytes (40 + 20 + 8) and returns the count; the payload has to be sent right
// after them. An mss of 0 or a negative windowScale leaves that option out.
size_t writeTcpHeaders(uint8_t *out, const FlowKey &key, uint32_t seq, uint32_t ack, uint8_t flags, uint16_t window,
                       uint16_t mss, int windowScale, const uint8_t *payload, size_t payloadLength) {
    size_t options = 0;
    uint8_t optionBytes[12];
    if (mss) {
        optionBytes[options++] = 2;
        optionBytes[options++] = 4;
        store16(optionBytes + options, mss);
        options += 2;
    }
    if (windowScale >= 0) {
        // One byte of padding before the 3-byte option keeps the header a multiple of 4: with both
        // options it is 28 bytes, and t[12] becomes 0x70.
        optionBytes[options++] = 1;
        optionBytes[options++] = 3;
        optionBytes[options++] = 3;
        optionBytes[options++] = uint8_t(windowScale);
    }
    const size_t tcpHeader = 20 + options;
    const size_t ip = writeIpHeader(out, key, tcpHeader + payloadLength);
    uint8_t *t = out + ip;
    store16(t, key.sourcePort);
    store16(t + 2, key.destinationPort);
    store32(t + 4, seq);
    store32(t + 8, ack);
    t[12] = uint8_t((tcpHeader / 4) << 4);
    t[13] = flags;
    store16(t + 14, window);
    store16(t + 16, 0);
    store16(t + 18, 0);
    std::memcpy(t + 20, optionBytes, options);
    uint64_t s = pseudoSum(key, tcpHeader + payloadLength);
    s = sum(t, tcpHeader, s);
    if (payloadLength)
        s = sum(payload, payloadLength, s);
    storeSum(t + 16, finish(s));
    return ip + tcpHeader;
}

size_t writeUdpHeaders(uint8_t *out, const FlowKey &key, const uint8_t *payload, size_t payloadLength) {
    const size_t ip = writeIpHeader(out, key, 8 + payloadLength);
    uint8_t *u = out + ip;
    store16(u, key.sourcePort);
    store16(u + 2, key.destinationPort);
    store16(u + 4, uint16_t(8 + payloadLength));
    store16(u + 6, 0);
    uint64_t s = pseudoSum(key, 8 + payloadLength);
    s = sum(u, 8, s);
    s = sum(payload, payloadLength, s);
    uint16_t check = finish(s);
    if (check == 0)
        check = 0xffff;  // zero would mean "no checksum"
    storeSum(u + 6, check);
    return ip + 8;
}

namespace {

// RFC 1624: a checksum mended for 16-bit words that changed from `before` to `after`.
void mend(uint8_t *field, const uint8_t *before, const uint8_t *after, size_t length) {
    // Only the changed words are needed, not the rest of the packet. With check 0xfffe and a word
    // going from 1 to 3, the sum is 0x0001 + 0xfffe + 0x0003 = 0x10002, which folds to 3 and is
    // stored as 0xfffc.
    uint16_t check;
    std::memcpy(&check, field, 2);
    uint64_t s = uint16_t(~check);
    for (size_t i = 0; i < length; i += 2) {
        uint16_t b, a;
        std::memcpy(&b, before + i, 2);
        std::memcpy(&a, after + i, 2);
        s += uint16_t(~b);
        s += a;
    }
    check = uint16_t(~fold(s));
    std::memcpy(field, &check, 2);
}

} // namespace

// Needs a packet that parse() accepted as IPv4. The buffer and p.key change together, so the key
// still describes the bytes.
void rewriteV4(Packet &p, uint32_t source, uint16_t sourcePort, uint32_t destination, uint16_t destinationPort) {
    uint8_t before[12], after[12];
    // The old bytes are saved before they are overwritten, because both mend() calls need them.
    // The first 8 bytes are the addresses, which is all the IP header checksum covers; the last 4
    // are the ports.
    std::memcpy(before, p.data + 12, 8);
    std::memcpy(before + 8, p.transport, 4);
    store32(after, source);
    store32(after + 4, destination);
    store16(after + 8, sourcePort);
    store16(after + 10, destinationPort);
    std::memcpy(p.data + 12, after, 8);
    std::memcpy(p.transport, after + 8, 4);
    mend(p.data + 10, before, after, 8);
    std::memcpy(p.key.source.bytes, after, 4);
    std::memcpy(p.key.destination.bytes, after + 4, 4);
    p.key.sourcePort = sourcePort;
    p.key.destinationPort = destinationPort;
    uint8_t *check = p.key.protocol == kTcp ? p.transport + 16 : p.transport + 6;
    if (p.key.protocol == kUdp && load16(check) == 0)
        return;  // sent without a checksum
    // The pseudo header holds the addresses, the transport header the ports.
    mend(check, before, after, 12);
    // Zero would now read as "no checksum"; 0xffff has the same value in ones' complement.
    if (p.key.protocol == kUdp && load16(check) == 0)
        store16(check, 0xffff);
}

} // namespace IpPacket
