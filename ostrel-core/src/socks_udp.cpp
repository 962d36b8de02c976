/*
 * Writes and reads the SOCKS5 header in front of a UDP payload: three leading bytes, an address
 * type, the address or name, and a big-endian port.
 */
#include "socks_udp.h"

#include "conn_metadata.h"

#include <QtEndian>

QByteArray SocksUdp::header(const Target &target) {
    // The explicit length is needed: read as a C string, the literal would end at its first zero
    // byte.
    QByteArray out("\0\0\0", 3);
    if (!target.host.isEmpty()) {
        // The length field is a single byte, so a name can take at most 255 bytes.
        const QByteArray name = target.host.toUtf8().left(255);
        out.append('\x03');
        out.append(char(name.size()));
        out.append(name);
    } else {
        bool isV4 = false;
        const quint32 v4 = target.address.toIPv4Address(&isV4);
        if (isV4) {
            char bytes[4];
            qToBigEndian<quint32>(v4, bytes);
            out.append('\x01');
            out.append(bytes, 4);
        } else {
            const Q_IPV6ADDR v6 = target.address.toIPv6Address();
            out.append('\x04');
            out.append(reinterpret_cast<const char *>(v6.c), 16);
        }
    }
    char port[2];
    qToBigEndian<quint16>(target.port, port);
    out.append(port, 2);
    return out;
}

// out may be partly filled when this returns false, so use it and headerLength only on true. Pass
// an empty target: the address cases do not clear host, and header() prefers a host over an
// address.
bool SocksUdp::parse(const char *data, size_t size, Target &out, size_t &headerLength) {
    const auto *bytes = reinterpret_cast<const quint8 *>(data);
    // A nonzero third byte marks a fragment, and fragments are refused.
    if (size < 4 || bytes[2] != 0)
        return false;
    size_t at = 4;
    switch (bytes[3]) {
    case 0x01:
        // The extra 2 covers the port, so reading it after the switch needs no check of its own.
        if (size < at + 4 + 2)
            return false;
        out.address = QHostAddress(qFromBigEndian<quint32>(bytes + at));
        at += 4;
        break;
    case 0x04:
        if (size < at + 16 + 2)
            return false;
        out.address = QHostAddress(bytes + at);
        at += 16;
        break;
    case 0x03: {
        if (size < at + 1)
            return false;
        const size_t length = bytes[at];
        // "example.com" has length 11, so 4 + 1 + 11 + 2 = 18 bytes are required, and headerLength
        // becomes 18.
        if (length == 0 || size < at + 1 + length + 2)
            return false;
        out.host = QString::fromUtf8(data + at + 1, qsizetype(length));
        // A name that is no host name is never a destination (see acceptableHostName): the
        // datagram is dropped before it makes a flow, a record or a log line.
        if (!acceptableHostName(out.host))
            return false;
        at += 1 + length;
        // A name that is an address is taken as the address.
        const QHostAddress literal(out.host);
        if (!literal.isNull()) {
            out.address = literal;
            out.host.clear();
        }
        break;
    }
    default: return false;
    }
    out.port = qFromBigEndian<quint16>(bytes + at);
    headerLength = at + 2;
    return out.port != 0;
}
