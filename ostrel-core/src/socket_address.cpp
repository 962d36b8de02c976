/*
 * Converts a Qt address and port into the socket structure that system calls take, trying IPv4
 * first and IPv6 second.
 */
#include "socket_address.h"

#include <cstring>
#include <netinet/in.h>

socklen_t toSockaddr(const QHostAddress &raw, quint16 port, sockaddr_storage &out) {
    // Clears the fields not set below; when 0 is returned, the whole structure stays zero.
    std::memset(&out, 0, sizeof out);
    bool isV4 = false;
    const quint32 v4 = raw.toIPv4Address(&isV4);
    if (isV4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // Qt gives the IPv4 address in host byte order, hence htonl; the IPv6 bytes below are
        // already in network order and are copied as they are.
        in->sin_addr.s_addr = htonl(v4);
        return sizeof(sockaddr_in);
    }
    if (raw.protocol() != QAbstractSocket::IPv6Protocol)
        return 0;
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = raw.toIPv6Address();
    std::memcpy(&in6->sin6_addr, bytes.c, 16);
    in6->sin6_scope_id = raw.scopeId().toUInt();
    return sizeof(sockaddr_in6);
}
