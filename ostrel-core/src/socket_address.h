#pragma once

#include <QHostAddress>

#include <sys/socket.h>

// Conversions between Qt's addresses and the socket API's.
namespace SocketAddress {

QHostAddress addressOf(const sockaddr_storage &storage);
quint16 portOf(const sockaddr_storage &storage);
// The socket address of address:port in the address's own family; answers its length.
socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage &out);
// An IPv4 address written as IPv4-mapped IPv6 as plain IPv4; others unchanged.
QHostAddress plain(const QHostAddress &address);

} // namespace SocketAddress
