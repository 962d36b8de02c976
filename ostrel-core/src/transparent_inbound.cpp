/*
 * Finds out where transparently proxied traffic was headed and carries its UDP side. The free
 * functions ask the kernel for a TCP connection's original destination or prepare a listening
 * socket. For UDP, TproxyUdp::open() makes the socket, and an instance then reads datagrams from
 * it, sorts them into flows by client and destination, and answers from sockets bound to the
 * destination. _flows and _keyOf describe the same flows from two sides and are filled and emptied
 * together.
 */
#include "transparent_inbound.h"

#include "data_plane.h"
#include "socket_address.h"
#include "udp_limits.h"

#include <cerrno>
#include <cstring>
#include <linux/netfilter_ipv4.h>
#include <linux/netfilter_ipv6/ip6_tables.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One buffer per thread, overwritten by the next receive on that thread.
char *datagramBuffer() {
    static thread_local std::unique_ptr<char[]> buffer(new char[kMaxDatagram]);
    return buffer.get();
}

// The socket structure holds the address in network order, while QHostAddress takes it in host
// order.
QHostAddress v4(const sockaddr_in &in) { return QHostAddress(ntohl(in.sin_addr.s_addr)); }

} // namespace

bool TransparentInbound::redirectedDestination(int fd, QHostAddress &address, quint16 &port) {
    sockaddr_storage original{};
    socklen_t length = sizeof(sockaddr_in);
    // IPv4 is asked first, then IPv6. Both write into the same storage, whose family then tells
    // addressOf() which one answered.
    if (::getsockopt(fd, SOL_IP, SO_ORIGINAL_DST, &original, &length) != 0) {
        length = sizeof(sockaddr_in6);
        if (::getsockopt(fd, SOL_IPV6, IP6T_SO_ORIGINAL_DST, &original, &length) != 0)
            return false;
    }
    address = SocketAddress::plain(SocketAddress::addressOf(original));
    port = SocketAddress::portOf(original);
    return !address.isNull() && port != 0;
}

bool TransparentInbound::socketDestination(int fd, QHostAddress &address, quint16 &port) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // A transparent-proxy connection keeps the original destination as the local address of its
    // accepted socket, so no firewall lookup is needed.
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return false;
    address = SocketAddress::plain(SocketAddress::addressOf(local));
    port = SocketAddress::portOf(local);
    return !address.isNull() && port != 0;
}

bool TransparentInbound::makeTransparent(int fd) {
    const int one = 1;
    // Zeroed, so that if getsockname() fails the family does not read as IPv6 and only the IPv4
    // option is set.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    if (::setsockopt(fd, SOL_IP, IP_TRANSPARENT, &one, sizeof one) != 0)
        return false;
    // An IPv6 socket that takes IPv4 too needs both.
    if (local.ss_family == AF_INET6 && ::setsockopt(fd, SOL_IPV6, IPV6_TRANSPARENT, &one, sizeof one) != 0)
        return false;
    return true;
}

int TproxyUdp::open(const QHostAddress &raw, quint16 port, QString *error) {
    // IPv4 only: every address, or loopback.
    const QHostAddress address = raw.protocol() == QAbstractSocket::IPv4Protocol ? raw : QHostAddress(QHostAddress::AnyIPv4);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_storage local;
    const socklen_t length = toSockaddr(address, port, local);
    // The chain stops at the first failure, and a failed socket() comes first, so no option is set
    // on -1. IP_RECVORIGDSTADDR makes the kernel attach to each datagram the destination that
    // read() depends on.
    if (fd < 0 || ::setsockopt(fd, SOL_IP, IP_TRANSPARENT, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_IP, IP_RECVORIGDSTADDR, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr *>(&local), length) != 0) {
        // Saved at once, because close() and the string building below may overwrite errno.
        const int e = errno;
        if (fd >= 0)
            ::close(fd);
        if (error) {
            *error = QStringLiteral("cannot listen for UDP on %1:%2: %3%4")
                         .arg(address.toString())
                         .arg(port)
                         .arg(QString::fromLocal8Bit(strerror(e)),
                              e == EPERM ? QStringLiteral(" (transparent proxying needs the CAP_NET_ADMIN capability)") : QString());
        }
        return -1;
    }
    return fd;
}

// Takes over the descriptor from open(); the destructor closes it.
TproxyUdp::TproxyUdp(WorkerHost &host, int fd, quint16 port, Admission admission)
    : _host(host), _fd(fd), _port(port), _admission(std::move(admission)) {
    _host.workerLoop().add(_fd, EPOLLIN, this, 0);
}

TproxyUdp::~TproxyUdp() {
    // A copy of the keys, since flowEnded() removes from _keyOf while the flows are being aborted.
    // It also closes each flow's answer socket, so the flows have to end while both maps still
    // exist.
    const QList<UdpFlow *> flows = _keyOf.keys();
    for (UdpFlow *flow : flows)
        flow->abort();
    ::close(_fd);
}

void TproxyUdp::onEvents(uint32_t events, int) {
    if (events & EPOLLIN)
        read();
}

void TproxyUdp::read() {
    char *buffer = datagramBuffer();
    for (int round = 0; round < kDatagramRoundsPerTurn; ++round) {
        sockaddr_in from{};
        // Aligned because the CMSG macros read the headers in place, with room for one IPv4
        // address, the only control data read here.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sockaddr_in))];
        iovec io{buffer, kMaxDatagram};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(_fd, &message, 0);
        // An interrupted call uses up a round and is tried again; any other error, an empty queue
        // included, ends the turn without scheduling another.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        sockaddr_in destination{};
        bool haveDestination = false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_ORIGDSTADDR) {
                std::memcpy(&destination, CMSG_DATA(c), sizeof destination);
                haveDestination = true;
            }
        }
        const QHostAddress source = v4(from);
        // Without its destination a datagram cannot be routed, and a source that the LAN rules
        // refuse gets no answer.
        if (!haveDestination || !lanAdmits(source, _admission.allowLan, _admission.allowed, _admission.disallowed))
            continue;
        // Sent to the port itself rather than handed over: nowhere to go.
        if (ntohs(destination.sin_port) == _port && (v4(destination).isLoopback() || destination.sin_addr.s_addr == 0))
            continue;
        // Twelve bytes: client address (4) and port (2), destination address (4) and port (2). The
        // fixed widths make separators needless. One client port talking to two destinations gets
        // two flows, as each must answer from a different address.
        QByteArray key(reinterpret_cast<const char *>(&from.sin_addr), 4);
        key.append(reinterpret_cast<const char *>(&from.sin_port), 2);
        key.append(reinterpret_cast<const char *>(&destination.sin_addr), 4);
        key.append(reinterpret_cast<const char *>(&destination.sin_port), 2);
        auto it = _flows.find(key);
        if (it == _flows.end()) {
            ConnMetadata md;
            md.network = QStringLiteral("udp");
            md.inType = QStringLiteral("TPROXY");
            md.inName = QStringLiteral("DEFAULT-TPROXY");
            md.inPort = _port;
            md.sourceIp = source;
            md.sourcePort = ntohs(from.sin_port);
            md.destinationIp = v4(destination);
            md.destinationPort = ntohs(destination.sin_port);
            Entry entry;
            // Two descriptors: the flow's own, and the one its answers leave from.
            entry.flow = UdpFlow::create(_host, this, md, 2);
            if (!entry.flow)
                continue;  // the flows' share has no room
            entry.client = from;
            entry.destination = destination;
            // Both maps are filled before begin(), so that an answer or an end during that call
            // finds the flow. The lookup after it notices a flow that has already gone.
            _flows.insert(key, entry);
            _keyOf.insert(entry.flow, key);
            entry.flow->begin();
            it = _flows.find(key);
            if (it == _flows.end())
                continue;
        }
        it->flow->send(buffer, size_t(n));
    }
    // Still going: the other work of this worker has its turn first.
    _host.workerLoop().soon([this, alive = _life.watch()] {
        // The object may be destroyed before the callback runs, so the token is checked before any
        // member is touched.
        if (*alive)
            read();
    });
}

void TproxyUdp::reply(UdpFlow &flow, const char *data, size_t size) {
    const auto key = _keyOf.constFind(&flow);
    if (key == _keyOf.constEnd())
        return;
    Entry &entry = _flows[*key];
    // The socket is made at the first answer and kept in the entry, so flows that get no answer
    // never open one.
    if (entry.replyFd < 0) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        // IP_TRANSPARENT allows binding to an address that is not this machine's. SO_REUSEADDR
        // lets several clients' flows to the same destination each hold a socket on that address
        // and port.
        if (fd < 0 || ::setsockopt(fd, SOL_IP, IP_TRANSPARENT, &one, sizeof one) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr *>(&entry.destination), sizeof entry.destination) != 0) {
            if (fd >= 0)
                ::close(fd);
            // This answer is dropped. replyFd stays -1, so the next one tries again.
            return;
        }
        entry.replyFd = fd;
    }
    (void)::sendto(entry.replyFd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&entry.client), sizeof entry.client);
}

void TproxyUdp::flowEnded(UdpFlow &flow) {
    const auto key = _keyOf.find(&flow);
    if (key == _keyOf.end())
        return;
    // _keyOf is erased last, because *key lives inside its entry.
    const auto entry = _flows.find(*key);
    if (entry != _flows.end()) {
        if (entry->replyFd >= 0)
            ::close(entry->replyFd);
        _flows.erase(entry);
    }
    _keyOf.erase(key);
}
