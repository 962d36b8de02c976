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
    QString inType;  // "HTTP", "HTTPS" (CONNECT), "SOCKS5", "REDIR", "TPROXY" or "TUN"
    QString inName;  // "DEFAULT-MIXED", "DEFAULT-HTTP", "DEFAULT-SOCKS", "DEFAULT-REDIR", ...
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
    // The local process behind the connection, when it was looked up and found.
    bool processLooked = false;
    QString process;      // its executable's file name
    QString processPath;  // the executable's full path; empty when it could not be read
    qint64 uid = -1;      // the owner of its socket
    // DNS traffic of the TUN device taken to the core's own DNS server, past the rules.
    bool dnsHijack = false;
    mutable GeoLookups geo;

    bool hasDomain() const { return !host.isEmpty(); }
    QString targetHost() const { return host.isEmpty() ? destinationIp.toString() : host; }
};

// A name as DNS reads it, and so as rules, hosts entries and fake addresses match it: in lower
// case, with one trailing dot (the root) taken off ("Evil.Test." is "evil.test").
inline QString dnsName(const QString &name) {
    QString out = name.toLower();
    if (out.endsWith(QLatin1Char('.')))
        out.chop(1);
    return out;
}

// Whether a requested name is one the core routes, resolves and dials as the same name: no
// control characters (NUL above all, where the name is cut short when it is dialled) and no
// empty label ("evil.test..", "a..b", ".a", "." or "" alone), which resolvers drop or read in
// ways of their own. One trailing dot, the root, is all a name may end in: DNS reads it away,
// and so does dnsName(). Every inbound that reads a name, the router and the lookups ask this.
inline bool acceptableHostName(const QString &host) {
    if (host.isEmpty())
        return false;
    qsizetype labelStart = 0;
    for (qsizetype i = 0; i < host.size(); ++i) {
        const char16_t c = host.at(i).unicode();
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return false;
        if (c == u'.') {
            if (i == labelStart)
                return false;
            labelStart = i + 1;
        }
    }
    return true;
}
