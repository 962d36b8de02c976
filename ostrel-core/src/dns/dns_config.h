#pragma once

#include "../json_util.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One upstream DNS server as the configuration names it:
//   "1.2.3.4", "1.2.3.4:5353", "[2001:db8::1]:53", "udp://..."  plain DNS over UDP (TCP when truncated)
//   "tcp://host[:53]"                                           plain DNS over TCP
//   "tls://host[:853]"                                          DNS over TLS
//   "https://host[:443]/dns-query"                              DNS over HTTPS
//   "system", "system://"                                       the servers of /etc/resolv.conf
struct DnsServerSpec {
    enum class Kind { Udp, Tcp, Tls, Https, System };
    Kind kind = Kind::Udp;
    QString host;  // an address, or a name resolved through the default nameservers
    quint16 port = 53;
    QString path;  // https: the path and query of the URL
    QString text;  // as configured

    bool operator==(const DnsServerSpec &o) const {
        return kind == o.kind && host == o.host && port == o.port && path == o.path;
    }
    // Reads one entry; false with the reason when it is not a server this core can reach.
    static bool parse(const QString &text, DnsServerSpec &out, QString *error);
};

struct DnsPolicyEntry {
    QString pattern;  // "example.com", "+.example.com", "*.example.com", ".example.com" or "geosite:<category>"
    QList<DnsServerSpec> servers;
};

// The "dns" section of the configuration.
struct DnsConfig {
    enum class Mode { Normal, FakeIp, RedirHost, Hosts };

    bool enable = false;
    QString listen;  // "host:port"; empty: no server
    bool ipv6 = false;
    bool useHosts = true;
    bool useSystemHosts = true;
    bool respectRules = false;
    bool preferH3 = false;
    Mode mode = Mode::Normal;
    QPair<QHostAddress, int> fakeIpRange{QHostAddress(QStringLiteral("198.18.0.1")), 16};
    QStringList fakeIpFilter;
    QList<DnsServerSpec> defaultNameserver;
    QList<DnsServerSpec> nameserver;
    QList<DnsServerSpec> fallback;
    QList<DnsServerSpec> proxyServerNameserver;
    QList<DnsPolicyEntry> policy;
    struct FallbackFilter {
        bool geoip = true;
        QString geoipCode = QStringLiteral("CN");
        QStringList geosite;
        QList<QPair<QHostAddress, int>> ipcidr;
        QStringList domain;
    } fallbackFilter;
    QByteArray source;  // the section as read: a changed text means changed answers

    // Reads the section (null or absent: DNS off). Throws ConfigError naming the bad key; the
    // accepted settings this core does not act on are added to notes.
    static DnsConfig parse(const Json &section, QStringList *notes);
    // The listen address as host and port; false when it is not "address:port".
    bool listenAddress(QHostAddress &host, quint16 &port) const;
};
