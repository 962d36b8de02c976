#pragma once

#include "../conn_metadata.h"
#include "../core_config.h"
#include "../core_log.h"
#include "../name_lookup.h"
#include "dns_cache.h"
#include "dns_config.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class GeoDatabases;

// Who may ask the DNS server: loopback always, other hosts as the LAN settings say.
struct DnsAdmission {
    bool allowLan = false;
    QList<Subnet> lanAllowed;
    QList<Subnet> lanDisallowed;
    bool admits(const QHostAddress &source) const;
};

// The core's DNS: a server on the configured "listen" address (UDP and TCP) and the resolver
// behind it, which the connections use too. It answers from the hosts tables, hands out fake
// addresses in fake-ip mode, keeps answers for their TTL, and asks the configured upstream
// servers (plain UDP/TCP, DNS over TLS, DNS over HTTPS) by the nameserver policy, with the
// fallback servers for answers the fallback filter distrusts.
//
// Its work runs on threads of its own: a loop thread for upstream traffic, TCP clients and
// everything that waits, and reader threads for the UDP socket, which answer what needs no
// upstream at once. configure, listen and stopListening belong to the control thread; lookups
// and the fake-address mapping may be used from any thread.
class DnsService {
public:
    using LogSink = std::function<void(CoreLogLevel, const QString &)>;  // called from any thread
    // Runs a task on the caller's own executor (a worker's loop, the control thread).
    using Post = std::function<void(std::function<void()>)>;

    struct Lookup {
        QList<QHostAddress> addresses;  // IPv4 first
        QString error;
    };
    enum class LookupKind {
        Connection,   // a destination: the nameserver policy, nameservers and fallback
        ProxyServer,  // a proxy's own host: "proxy-server-nameserver" when given
    };

    explicit DnsService(LogSink log = {});
    ~DnsService();
    DnsService(const DnsService &) = delete;
    DnsService &operator=(const DnsService &) = delete;

    // Takes the settings in use for the next query. The cache is kept while nothing that decides
    // answers changed, the fake addresses while the range stays the same.
    void configure(const DnsConfig &config, const QMap<QString, QList<QHostAddress>> &hosts, const GeoDatabases *geo);
    // Opens the server on the configured "listen" address, or moves it there; closes it when
    // DNS is off or no address is set. Answers the empty text or what failed.
    QString listen(const DnsAdmission &admission);
    void stopListening();
    bool enabled() const;
    // The port the server listens on (UDP and TCP), 0 when closed.
    quint16 port() const;

    // Looks the name up (the hosts tables, the cache, the upstream servers; never a fake
    // address) and hands the result to done through post. Without DNS, the system resolves.
    void lookup(const QString &host, LookupKind kind, Post post, std::function<void(Lookup)> done);
    // The name a fake address stands for; false when the address is none of the pool's.
    bool fakeIpName(const QHostAddress &address, QString &name) const;
    // True when the address lies in the fake-ip range, with the name holding it (empty when none).
    bool isFakeAddress(const QHostAddress &address, QString &name) const;

    // The connections' name service: this resolver while DNS is on, `system` while it is off.
    // Answers come on the DNS loop thread.
    std::shared_ptr<NameLookup> nameLookup(std::shared_ptr<NameLookup> system);
    // Gives a connection to a fake address its name back, before its rules are matched. Any thread.
    void restoreFakeName(ConnMetadata &md) const;
    // Lookups still running through nameLookup() give no answer from now on: called before the
    // threads that asked go away.
    void closeLookups();

    // The answer to one query message as the server gives it when no upstream is needed (hosts,
    // fake addresses, cache, refusals of bad queries); false when it must be asked upstream or
    // deserves no answer. For in-process use (fuzzing, benchmarks).
    bool answerLocally(std::string_view query, std::string &response);
    // Replaces the time source of the cache (tests); clears the cache.
    void setClock(dns::Clock clock);

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};
