#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QString>
#include <string>

// Geo lookups made while one connection is routed, so each address is looked up once however
// many geo rules ask.
struct GeoLookups {
    quint64 generation = 0;  // of the databases the results came from
    bool destinationCountriesDone = false;
    bool sourceCountriesDone = false;
    bool destinationAsnsDone = false;
    bool sourceAsnDone = false;
    QStringList destinationCountries;  // of every destination address
    QStringList sourceCountries;
    QList<quint32> destinationAsns;
    quint32 sourceAsn = 0;
    bool hostKeyDone = false;
    std::string hostKey;  // the host in lower case, UTF-8
};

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
    bool fakeIp = false;            // host was taken back from the fake address it was given
    quint16 destinationPort = 0;
    mutable GeoLookups geo;

    bool hasDomain() const { return !host.isEmpty(); }
    QString targetHost() const { return host.isEmpty() ? destinationIp.toString() : host; }
};
