/*
 * Gives tests both ends of UDP traffic: an echo server, a SOCKS5 UDP client, a one-shot exchange,
 * a flood and a hand-built TCP segment. Addresses for the echo, SOCKS and exchange sockets go
 * through toSockaddr(), and the client waits go through waitReadable(), which keeps the Qt event
 * loop turning so that servers living in the test's own thread can answer. The echo server needs
 * no event loop, since it polls on its own thread. In the SOCKS client, associate() must succeed
 * before send() and receive(), because it opens the sockets and learns the relay address.
 */
#include "udp_tools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Whatever is not IPv4 is written as IPv6. A null address therefore still fills out and length, as
// "::", and is reported by the false result. A port of 0, when bound, lets the kernel choose one.
bool toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage &out, socklen_t &length) {
    out = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
        return true;
    }
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR raw = address.toIPv6Address();
    memcpy(&in6->sin6_addr, &raw, 16);
    length = sizeof(sockaddr_in6);
    return !address.isNull();
}

// TCP may deliver a reply in pieces, so this reads until size bytes are there. One deadline covers
// all the pieces; a closed connection (recv gives 0) counts as failure.
bool readExactly(int fd, char *data, size_t size, int timeoutMs) {
    size_t done = 0;
    QDeadlineTimer deadline(timeoutMs);
    while (done < size) {
        if (!waitReadable(fd, int(deadline.remainingTime())))
            return false;
        const ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

UdpEcho::UdpEcho(const QHostAddress &address) {
    _fd = ::socket(address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage local;
    socklen_t length = 0;
    toSockaddr(address, 0, local, length);
    // On failure no thread starts and port() stays 0; the destructor copes with this by checking
    // joinable() and each descriptor.
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr *>(&local), length) != 0 || ::pipe(_wake) != 0)
        return;
    ::getsockname(_fd, reinterpret_cast<sockaddr *>(&local), &length);
    // The port sits at the same offset in sockaddr_in and sockaddr_in6, so this cast reads it for
    // both families.
    _port = ntohs(reinterpret_cast<sockaddr_in *>(&local)->sin_port);
    _thread = std::thread([this] {
        char buffer[65536];
        pollfd fds[2] = {{_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        // Waits without a timeout, for a datagram or for the byte the destructor writes into the
        // pipe.
        while (::poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
            sockaddr_storage from;
            socklen_t fromLength = sizeof from;
            // MSG_DONTWAIT because poll() can report a datagram that the kernel then discards; a
            // blocking call would hang here and miss the wake-up byte.
            const ssize_t n = ::recvfrom(_fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n < 0)
                continue;
            // Counted before the reply goes out, so a client that has its answer finds it included
            // in received(). Empty datagrams count and are echoed too.
            ++_received;
            (void)::sendto(_fd, buffer, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
        }
    });
}

UdpEcho::~UdpEcho() {
    if (_thread.joinable()) {
        (void)::write(_wake[1], "x", 1);
        // Joined before the descriptors are closed, so the thread cannot poll a number that has
        // been closed or reused.
        _thread.join();
    }
    for (int fd : {_fd, _wake[0], _wake[1]})
        if (fd >= 0)
            ::close(fd);
}

// Alternates a 5 ms poll with a round of event processing. The deadline is checked last, so even a
// timeout of 0 or less polls once. An error or hang-up also makes poll() return more than 0; the
// caller's recv() then shows it.
bool waitReadable(int fd, int timeoutMs) {
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (deadline.hasExpired())
            return false;
    }
}

SocksUdpClient::~SocksUdpClient() { close(); }

// Resetting to -1 makes repeated calls harmless: associate() starts with one, and the destructor
// makes another.
void SocksUdpClient::close() {
    for (int *fd : {&_control, &_udp}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool SocksUdpClient::associate(const QHostAddress &proxy, quint16 port, QString *error) {
    close();
    sockaddr_storage address;
    socklen_t length = 0;
    toSockaddr(proxy, port, address, length);
    _control = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    _udp = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::connect(_control, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        *error = QStringLiteral("cannot connect to the proxy");
        return false;
    }
    // The datagrams will come from this socket: its port goes into the request.
    sockaddr_storage local;
    socklen_t localLength = 0;
    toSockaddr(proxy, 0, local, localLength);
    ::bind(_udp, reinterpret_cast<sockaddr *>(&local), localLength);
    ::getsockname(_udp, reinterpret_cast<sockaddr *>(&local), &localLength);
    const quint16 ownPort = ntohs(reinterpret_cast<sockaddr_in *>(&local)->sin_port);
    // Greeting and request leave in one write, without waiting for the method reply. The greeting
    // offers one method, 0 (no authentication); the request is command 3, UDP ASSOCIATE, with the
    // IPv4 address 0.0.0.0. The lengths are explicit because the literals contain zero bytes.
    QByteArray request("\x05\x01\x00", 3);
    request += QByteArray("\x05\x03\x00\x01\x00\x00\x00\x00", 8);
    // High byte first: port 40000 is 0x9c40 and goes out as 9c 40.
    request.append(char(ownPort >> 8)).append(char(ownPort & 0xff));
    if (::send(_control, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        *error = QStringLiteral("cannot send the request");
        return false;
    }
    char head[5];
    if (!readExactly(_control, head, 2, 5000) || head[1] != 0) {
        *error = QStringLiteral("no method accepted");
        return false;
    }
    // Version, reply code (0 is success), a reserved byte and the address type, which decides how
    // much is left to read.
    if (!readExactly(_control, head, 4, 5000) || head[1] != 0) {
        *error = QStringLiteral("association refused (reply %1)").arg(int(head[1]));
        return false;
    }
    char rest[18];
    // Address plus two bytes of port: 4 + 2 for IPv4, 16 + 2 for IPv6. A relay given as a name is
    // reported as an error.
    if (head[3] == 0x01 && readExactly(_control, rest, 6, 5000)) {
        _relay = QHostAddress(qFromBigEndian<quint32>(rest));
        _relayPort = qFromBigEndian<quint16>(rest + 4);
    } else if (head[3] == 0x04 && readExactly(_control, rest, 18, 5000)) {
        _relay = QHostAddress(reinterpret_cast<const quint8 *>(rest));
        _relayPort = qFromBigEndian<quint16>(rest + 16);
    } else {
        *error = QStringLiteral("the reply names no relay address (%1)").arg(QString::fromLatin1(QByteArray(head, 4).toHex()));
        return false;
    }
    // A relay on the unspecified address is reached where the proxy was.
    if (_relay == QHostAddress::AnyIPv4 || _relay == QHostAddress::AnyIPv6)
        _relay = proxy;
    return true;
}

// Header: two reserved bytes, fragment 0, address type, address, port. An IPv4 literal goes as
// type 1, anything else as a name behind one length byte, so host must fit in 255 bytes of UTF-8.
// For "example.org" that byte is 11 and the header takes 4 + 1 + 11 + 2 = 18 bytes.
bool SocksUdpClient::send(const QString &host, quint16 port, const QByteArray &payload) {
    QByteArray datagram("\x00\x00\x00", 3);
    const QHostAddress address(host);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        datagram.append('\x01');
        const quint32 raw = qToBigEndian(address.toIPv4Address());
        datagram.append(reinterpret_cast<const char *>(&raw), 4);
    } else {
        datagram.append('\x03').append(char(host.toUtf8().size())).append(host.toUtf8());
    }
    datagram.append(char(port >> 8)).append(char(port & 0xff)).append(payload);
    sockaddr_storage relay;
    socklen_t length = 0;
    toSockaddr(_relay, _relayPort, relay, length);
    return ::sendto(_udp, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr *>(&relay), length) == datagram.size();
}

QByteArray SocksUdpClient::receive(int timeoutMs, QString *from) {
    if (!waitReadable(_udp, timeoutMs))
        return {};
    char buffer[65536];
    const ssize_t n = ::recv(_udp, buffer, sizeof buffer, 0);
    // An IPv4 header takes 3 + 1 + 4 + 2 = 10 bytes. A nonzero third byte marks a fragment, and
    // fragments are not reassembled here.
    if (n < 10 || buffer[2] != 0)
        return {};
    int headerLength = 0;
    QString host;
    if (buffer[3] == 0x01) {
        headerLength = 10;
        host = QHostAddress(qFromBigEndian<quint32>(buffer + 4)).toString();
    } else if (buffer[3] == 0x03) {
        // 3 + 1 + 1 before the name and 2 for the port after it. The cast keeps lengths above 127
        // from turning negative.
        headerLength = 7 + quint8(buffer[4]);
        host = QString::fromUtf8(buffer + 5, quint8(buffer[4]));
    } else if (buffer[3] == 0x04 && n >= 22) {
        headerLength = 22;
        host = QHostAddress(reinterpret_cast<const quint8 *>(buffer + 4)).toString();
    }
    // Zero means an unknown address type. A datagram that ends right after its header passes and
    // gives an empty array that is not null, unlike a timeout.
    if (headerLength == 0 || n < headerLength)
        return {};
    if (from)
        *from = host;
    return QByteArray(buffer + headerLength, int(n - headerLength));
}

QByteArray udpExchange(const QHostAddress &address, quint16 port, const QByteArray &payload, int timeoutMs) {
    sockaddr_storage target;
    socklen_t length = 0;
    if (!toSockaddr(address, port, target, length))
        return {};
    const int fd = ::socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QByteArray answer;
    if (fd >= 0 && ::sendto(fd, payload.constData(), size_t(payload.size()), 0, reinterpret_cast<sockaddr *>(&target), length) == payload.size() &&
        waitReadable(fd, timeoutMs)) {
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // An empty answer is kept as an empty array that is not null, which tells it from no
        // answer.
        if (n >= 0)
            answer = QByteArray(buffer, int(n));
    }
    if (fd >= 0)
        ::close(fd);
    return answer;
}

// IPv4 alone, and nonblocking, so a full send buffer drops datagrams instead of stalling; send
// results are ignored. With ports = 120 it covers 20000 to 20119 and pauses after the 50th and the
// 100th. Above 45536 the port number would wrap.
int udpFlood(const QHostAddress &to, int ports, const QHostAddress &from) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!from.isNull()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from.toIPv4Address());
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    for (int i = 0; i < ports; ++i) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(20000 + i));
        address.sin_addr.s_addr = htonl(to.toIPv4Address());
        (void)::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        if (i % 50 == 49)
            QTest::qWait(5);
    }
    return fd;
}

bool sendRawTcp(const QHostAddress &from, quint16 fromPort, const QHostAddress &to, quint16 toPort, quint8 flags, quint32 seq) {
    uint8_t packet[40] = {};
    // IPv4 header: the kernel fills in the length, the identification and the checksum.
    packet[0] = 0x45;
    packet[6] = 0x40;  // don't fragment
    packet[8] = 64;
    packet[9] = IPPROTO_TCP;
    qToBigEndian<quint32>(from.toIPv4Address(), packet + 12);
    qToBigEndian<quint32>(to.toIPv4Address(), packet + 16);
    uint8_t *tcp = packet + 20;
    qToBigEndian<quint16>(fromPort, tcp);
    qToBigEndian<quint16>(toPort, tcp + 2);
    qToBigEndian<quint32>(seq, tcp + 4);
    // The header length in 32-bit words, in the upper four bits: 5 words are the 20 bytes without
    // options.
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    qToBigEndian<quint16>(64240, tcp + 14);
    // The checksum over the pseudo header (addresses, protocol, length) and the segment.
    quint32 sum = IPPROTO_TCP + 20;
    // Bytes 12 to 19 hold both addresses. The segment's own checksum field is still zero while it
    // is summed, as the algorithm requires.
    for (int i = 12; i < 20; i += 2)
        sum += quint32(packet[i] << 8 | packet[i + 1]);
    for (int i = 0; i < 20; i += 2)
        sum += quint32(tcp[i] << 8 | tcp[i + 1]);
    // Folds the carries back in, repeatedly because folding can carry again: 0x2fffe becomes
    // 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    qToBigEndian<quint16>(quint16(~sum), tcp + 16);
    // With IPPROTO_RAW the packet brings its own IP header, which is what lets the source be any
    // address. Without the privilege for raw sockets this fails and the result is false.
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd < 0)
        return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(to.toIPv4Address());
    // True means that the kernel took the packet, not that it arrived.
    const bool sent = ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&target), sizeof target) == sizeof packet;
    ::close(fd);
    return sent;
}
