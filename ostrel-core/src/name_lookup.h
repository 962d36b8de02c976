#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct ConnMetadata;

// How the connections look names up. The worker threads call lookup() and must never wait for
// it: the answer comes back through `done`, which may be called on any thread, exactly once.
// The core's own resolver can take the system's place here.
class NameLookup {
public:
    using Done = std::function<void(QList<QHostAddress>)>;
    virtual ~NameLookup() = default;
    // Addresses of host, IPv4 first unless preferIpv6 (without it, IPv6 only for names that have
    // nothing else); empty when the name cannot be resolved.
    virtual void lookup(const QString &host, bool preferIpv6, Done done) = 0;
    // The same for the host of an upstream proxy, which may have name servers of its own.
    virtual void lookupProxyServer(const QString &host, bool preferIpv6, Done done) { lookup(host, preferIpv6, std::move(done)); }
};

// Rewrites a connection's destination before its rules are matched (a made-up address handed out
// for a name goes back to that name). Runs on a worker thread and must not block.
using DestinationRewrite = std::function<void(ConnMetadata &)>;

// The system resolver (getaddrinfo) on a few threads of its own.
class SystemNameLookup : public NameLookup {
public:
    explicit SystemNameLookup(int threads = 4);
    ~SystemNameLookup() override;
    void lookup(const QString &host, bool preferIpv6, Done done) override;

private:
    struct Job {
        QString host;
        bool preferIpv6;
        Done done;
    };
    void work();

    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<Job> _jobs;
    bool _stopping = false;
    int _idle = 0;
    int _maxThreads;
    std::vector<std::thread> _threads;
};

// Orders addresses the way the core dials them.
QList<QHostAddress> orderAddresses(const QList<QHostAddress> &v4, const QList<QHostAddress> &v6, bool preferIpv6);
