#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstddef>

// The header of a SOCKS5 UDP datagram: reserved bytes, fragment number, then the address (IPv4,
// IPv6 or a name) and port the datagram goes to or comes from.
namespace SocksUdp {

struct Target {
    QString host;          // a name; empty when an address was given
    QHostAddress address;  // the address; null when a name was given
    quint16 port = 0;
};

// The header for a datagram to or from the target: a name when it has one, else its address.
QByteArray header(const Target &target);
// Reads the header at the front of a datagram; false when it is malformed, fragmented (this
// relay does not reassemble), names port 0 or names a host with control characters.
// headerLength: where the payload begins.
bool parse(const char *data, size_t size, Target &out, size_t &headerLength);

} // namespace SocksUdp
