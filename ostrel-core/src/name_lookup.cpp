/*
 * Resolves host names on background threads, so that the caller does not wait. lookup() queues a
 * job and either starts a thread or wakes one; work() takes jobs in order, asks getaddrinfo,
 * splits the answers by family and hands them to the callback through orderAddresses(). _mutex
 * guards the queue, the idle count and the stop flag.
 */
#include "name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

QList<QHostAddress> orderAddresses(const QList<QHostAddress> &v4, const QList<QHostAddress> &v6, bool preferIpv6) {
    // Without IPv6 the core dials IPv4 only, except for names that have nothing else.
    return preferIpv6 ? v6 + v4 : (v4.isEmpty() ? v6 : v4);
}

SystemNameLookup::SystemNameLookup(int threads) : _maxThreads(threads) {}

SystemNameLookup::~SystemNameLookup() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _ready.notify_all();
    for (std::thread &t : _threads)
        t.join();
}

void SystemNameLookup::lookup(const QString &host, bool preferIpv6, Done done) {
    std::lock_guard lock(_mutex);
    _jobs.push_back({host, preferIpv6, std::move(done)});
    // Threads are started as lookups wait for one, up to the limit.
    if (_idle == 0 && int(_threads.size()) < _maxThreads)
        _threads.emplace_back([this] { work(); });
    else
        _ready.notify_one();
}

void SystemNameLookup::work() {
    std::unique_lock lock(_mutex);
    for (;;) {
        // Counts the threads waiting for a job; lookup() reads it under the same mutex to choose
        // between a new thread and a wake-up.
        ++_idle;
        _ready.wait(lock, [this] { return _stopping || !_jobs.empty(); });
        --_idle;
        if (_stopping)
            return;
        Job job = std::move(_jobs.front());
        _jobs.pop_front();
        // Released for the slow part, so that lookup() can queue more jobs meanwhile, also from a
        // callback.
        lock.unlock();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // One socket type, or getaddrinfo would give each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *result = nullptr;
        QList<QHostAddress> v4, v6;
        if (::getaddrinfo(job.host.toUtf8().constData(), nullptr, &hints, &result) == 0) {
            for (addrinfo *a = result; a; a = a->ai_next) {
                const QHostAddress address(a->ai_addr);
                QList<QHostAddress> &list = address.protocol() == QAbstractSocket::IPv4Protocol ? v4 : v6;
                if (!address.isNull() && !list.contains(address))
                    list << address;
            }
            ::freeaddrinfo(result);
        }
        job.done(orderAddresses(v4, v6, job.preferIpv6));
        lock.lock();
    }
}
