#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>

// What the core knows of one inbound connection when it routes it.
struct ConnMetadata {
    QString network = QStringLiteral("tcp");
    QString inType;  // "HTTP", "HTTPS" (CONNECT) or "SOCKS5"
    QString inName;  // "DEFAULT-MIXED", "DEFAULT-HTTP", "DEFAULT-SOCKS"
    quint16 inPort = 0;
    QString inUser;
    QHostAddress sourceIp;
    quint16 sourcePort = 0;
    QString host;                   // the requested name; empty when an address was requested
    QHostAddress destinationIp;     // the literal address, or the first resolved one
    QList<QHostAddress> resolvedIps;
    bool resolved = false;          // a lookup of host was made (successful or not)
    quint16 destinationPort = 0;

    bool hasDomain() const { return !host.isEmpty(); }
    QString targetHost() const { return host.isEmpty() ? destinationIp.toString() : host; }
};
