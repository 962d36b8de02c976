// The core's resolver as the connections use it: asked from a worker thread of its own, it
// answers on that thread, from the hosts, the upstream servers or, for proxy hosts, the
// proxy-server nameservers, and never with a fake address.
#include "dns/dns_service.h"
#include "local_dns.h"

#include <QTest>
#include <QThread>

namespace {

QHostAddress ip(const char *text) { return QHostAddress(QString::fromLatin1(text)); }

LocalDnsServer::Answer with(const char *address) {
    LocalDnsServer::Answer a;
    a.addresses << ip(address);
    return a;
}

// A thread with an event loop standing in for a connection worker: results come back through
// its own queue.
struct Worker {
    QThread thread;
    QObject *context = new QObject;

    Worker() {
        context->moveToThread(&thread);
        thread.start();
    }
    ~Worker() {
        QMetaObject::invokeMethod(context, [c = context] { delete c; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    DnsService::Post post() {
        return [c = context](std::function<void()> task) { QMetaObject::invokeMethod(c, std::move(task), Qt::QueuedConnection); };
    }
};

struct Result {
    DnsService::Lookup lookup;
    bool onWorker = false;
    bool done = false;
};

Result lookUp(DnsService &dns, Worker &worker, const QString &host, DnsService::LookupKind kind) {
    auto result = std::make_shared<Result>();
    QThread *expected = &worker.thread;
    // Asked from the worker itself, as a connection would.
    QMetaObject::invokeMethod(worker.context, [&dns, &worker, host, kind, result, expected] {
        dns.lookup(host, kind, worker.post(), [result, expected](DnsService::Lookup l) {
            result->lookup = std::move(l);
            result->onWorker = QThread::currentThread() == expected;
            result->done = true;
        });
    });
    (void)QTest::qWaitFor([&] { return result->done; }, 8000);
    return *result;
}

} // namespace

class OstrelCoreDnsLookupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lookupsComeBackOnTheCallersThread() {
        LocalDnsServer nameservers, proxyServers;
        nameservers.setAnswer(QStringLiteral("web.test"), with("4.4.4.4"));
        nameservers.setAnswer(QStringLiteral("proxy.test"), with("4.4.4.5"));
        proxyServers.setAnswer(QStringLiteral("proxy.test"), with("7.7.7.7"));
        const Json section = {{"enable", true},
                              {"enhanced-mode", "fake-ip"},
                              {"nameserver", {toStd(nameservers.address())}},
                              {"proxy-server-nameserver", {toStd(proxyServers.address())}}};
        DnsService dns;
        dns.configure(DnsConfig::parse(section, nullptr), {{QStringLiteral("fixed.test"), {ip("10.0.0.1")}}}, nullptr);
        Worker worker;
        using Kind = DnsService::LookupKind;

        struct Case {
            const char *host;
            Kind kind;
            QList<QHostAddress> expected;
        };
        const Case cases[] = {
            {"web.test", Kind::Connection, {ip("4.4.4.4")}},      // real addresses even in fake-ip mode
            {"proxy.test", Kind::Connection, {ip("4.4.4.5")}},
            {"proxy.test", Kind::ProxyServer, {ip("7.7.7.7")}},   // proxy hosts through their own servers
            {"Fixed.Test", Kind::Connection, {ip("10.0.0.1")}},   // the hosts table
            {"9.8.7.6", Kind::Connection, {ip("9.8.7.6")}},       // an address is its own answer
        };
        for (const Case &c : cases) {
            const Result r = lookUp(dns, worker, QString::fromLatin1(c.host), c.kind);
            QVERIFY2(r.done && r.onWorker, c.host);
            QVERIFY2(r.lookup.addresses == c.expected && r.lookup.error.isEmpty(), c.host);
        }
        QCOMPARE(proxyServers.count(QStringLiteral("web.test")), 0);

        const Result missing = lookUp(dns, worker, QStringLiteral("missing.test"), Kind::Connection);
        QVERIFY(missing.lookup.addresses.isEmpty());
        QCOMPARE(missing.lookup.error, QStringLiteral("missing.test does not exist"));
        QVERIFY(lookUp(dns, worker, QStringLiteral("bad..name"), Kind::Connection).lookup.error.contains(QStringLiteral("not a host name")));

        // The answers were kept: asking again costs the servers nothing.
        const int asked = nameservers.asked.size();
        QCOMPARE(lookUp(dns, worker, QStringLiteral("web.test"), Kind::Connection).lookup.addresses, QList<QHostAddress>{ip("4.4.4.4")});
        QCOMPARE(nameservers.asked.size(), asked);
    }

    void withoutDnsTheSystemResolves() {
        DnsService dns;
        dns.configure(DnsConfig::parse(Json::object(), nullptr), {}, nullptr);
        QVERIFY(!dns.enabled());
        Worker worker;
        const Result r = lookUp(dns, worker, QStringLiteral("localhost"), DnsService::LookupKind::Connection);
        QVERIFY(r.onWorker);
        QVERIFY(!r.lookup.addresses.isEmpty() && r.lookup.addresses.first().isLoopback());
    }
};

QTEST_GUILESS_MAIN(OstrelCoreDnsLookupTest)
#include "ostrel_core_dns_lookup_test.moc"
