#pragma once

#include <QHostAddress>

#include <sys/socket.h>

// The socket address of address:port (IPv4 also when written as IPv4-mapped IPv6); 0 for an
// address that is neither IPv4 nor IPv6, else the length of the address filled in.
socklen_t toSockaddr(const QHostAddress &address, quint16 port, sockaddr_storage &out);
