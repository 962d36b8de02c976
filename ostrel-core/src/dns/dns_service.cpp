/*
 * Resolves names for the clients of the DNS server and for the core's own connections. A question
 * first goes to local(), which knows hosts entries, fake addresses and the cache, and otherwise to
 * resolve(), which joins equal questions and asks the upstream group the configuration gives. Each
 * configuration becomes a Snapshot that is swapped in whole, and code working on a query keeps the
 * one it took. The tables of waiting questions belong to the loop thread; other threads reach them
 * by posting to the loop, and lookup results return through the caller's Post.
 */
#include "dns_service.h"

#include "../domain_set.h"
#include "../geo_databases.h"
#include "../rule_matcher.h"
#include "dns_server.h"
#include "dns_upstream.h"
#include "fake_ip_pool.h"
#include "hosts_table.h"

#include <QFile>

#include <asio/ssl.hpp>
#include <openssl/ssl.h>

#include <future>
#include <map>
#include <unordered_map>
#include <optional>
#include <mutex>
#include <thread>

using namespace dns;
using std::chrono::milliseconds;

namespace {

constexpr auto kUpstreamTimeout = milliseconds(5000);
constexpr uint32_t kHostsTtl = 10;
constexpr uint32_t kFakeTtl = 1;  // a fake address may be handed to another name once the pool is full
constexpr int kUdpReaders = 2;
// Questions asked upstream at once: the clients of the server may fill the first bound, the
// core's own connections (and proxy servers) the rest, so a flood of names nobody answers holds
// a bounded table and leaves the connections their lookups. Beyond it a question fails at once.
constexpr size_t kMaxClientPending = 1024;
// Both bounds are compared with the size of the same table, so 1536 - 1024 = 512 places are out of
// the clients' reach and remain for the core's own lookups.
constexpr size_t kMaxPending = 1536;
// Callers waiting for one question's answer, at most; the others get SERVFAIL at once.
constexpr size_t kMaxWaiters = 256;
// Questions of the server's one client (address and port) waiting for upstream answers: a fair
// part of the table, so that a client flooding it leaves room for the others.
constexpr int kMaxWaitingPerClient = int(kMaxClientPending / 4);
const QString kSystemHosts = QStringLiteral("/etc/hosts");
const QString kResolvConf = QStringLiteral("/etc/resolv.conf");

// Only Client questions can get fake addresses, and they meet the lower pending bound. ProxyServer
// questions go to servers of their own, with cache entries of their own, where such servers are
// configured.
enum class Purpose { Client, Connection, ProxyServer };

struct Site {
    std::shared_ptr<const GeoSiteDat> file;  // keeps the matcher alive
    const SiteMatcher *matcher = nullptr;
};

struct Policy {
    DomainSet domains;
    Site site;
    std::shared_ptr<UpstreamGroup> group;

    // An entry has either a geosite matcher or a domain pattern. name and key are the same text in
    // the two string types the matchers take.
    bool matches(const QString &name, const std::string &key) const {
        return site.matcher ? site.matcher->matches(key) : domains.contains(name);
    }
};

// Everything a query needs, replaced whole by each configuration and read without waiting.
struct Snapshot {
    DnsConfig config;
    // The service's counter when this snapshot was built. resolve() compares the two to keep
    // answers asked under older settings out of the cache.
    quint64 generation = 0;
    HostsTable hosts;
    std::shared_ptr<FakeIpPool> fake;  // fake-ip mode only
    DomainSet fakeFilter;
    std::vector<Policy> policy;
    std::shared_ptr<UpstreamGroup> main;
    // Null when no fallback is configured; the main group then answers alone. proxyServer below is
    // optional in the same way.
    std::shared_ptr<UpstreamGroup> fallback;
    std::shared_ptr<UpstreamGroup> proxyServer;
    DomainSet fallbackDomains;
    std::vector<Site> fallbackSites;
    std::shared_ptr<const MmdbFile> countries;
    QList<Subnet> fallbackRanges;
};

// The bytes are in network order: 0A 00 00 01 becomes 0x0A000001. A length other than 4 or 16
// gives a null address.
QHostAddress addressFromBytes(const std::string &raw) {
    if (raw.size() == 4)
        return QHostAddress(quint32(uint8_t(raw[0])) << 24 | quint32(uint8_t(raw[1])) << 16 | quint32(uint8_t(raw[2])) << 8 |
                            uint8_t(raw[3]));
    if (raw.size() == 16)
        return QHostAddress(reinterpret_cast<const quint8 *>(raw.data()));
    return {};
}

// The servers of the system's resolver configuration, minus those that would reach this
// server itself.
QList<DnsServerSpec> systemServers(const QHostAddress &ownHost, quint16 ownPort) {
    QList<DnsServerSpec> out;
    QFile file(kResolvConf);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &raw : file.read(1024 * 1024).split('\n')) {
        // simplified() turns tabs and runs of spaces into single spaces, so the split yields the
        // keyword and the address however the line is laid out.
        const QList<QByteArray> fields = raw.simplified().split(' ');
        if (fields.size() < 2 || fields[0] != "nameserver")
            continue;
        const QHostAddress address(QString::fromLatin1(fields[1]));
        if (address.isNull())
            continue;
        // The file names no port, so its servers are asked on 53; only when this server listens
        // there too could a question come back to it.
        if (ownPort == 53 && (address == ownHost || address.isLoopback() || ownHost == QHostAddress::Any || ownHost == QHostAddress::AnyIPv4))
            continue;
        DnsServerSpec spec;
        spec.host = address.toString();
        spec.text = QStringLiteral("system (%1)").arg(spec.host);
        out << spec;
    }
    return out;
}

// A reply without a question section, usable when the rest of the query could not be read. 0x7800
// keeps the opcode bits: flags 0x2900 (opcode 5, RD) refused with NotImp give 0xA984.
Message headerOnly(uint16_t id, uint16_t flags, uint8_t rcode) {
    Message m;
    m.id = id;
    m.flags = uint16_t(kFlagQr | (flags & (0x7800 | kFlagRd)) | kFlagRa | rcode);
    return m;
}

std::string respond(const Message &query, const Answer &answer, bool udp) {
    Message r;
    r.id = query.id;
    r.flags = uint16_t(kFlagQr | (query.flags & kFlagRd) | kFlagRa | answer.rcode);
    // The client's own question goes back with its letter case kept, although the upstream was
    // asked in lower case.
    r.questions = query.questions;
    r.answers = answer.answers;
    r.authority = answer.authority;
    r.edns = query.edns;
    size_t limit = 65535;
    // Without EDNS a UDP answer has to fit in 512 bytes. With it the client's size counts within
    // limits: 1232 stays, 100 becomes 512 and 65535 becomes 4096. When build() leaves records out,
    // the truncation flag tells the client to ask again over TCP.
    if (udp)
        limit = query.edns ? std::clamp<size_t>(query.ednsSize, 512, 4096) : 512;
    return build(r, limit);
}

} // namespace

struct DnsService::Impl : QueryHandler {
    explicit Impl(LogSink sink) : log(std::move(sink)) {
        tls.set_default_verify_paths();
        tls.set_verify_mode(asio::ssl::verify_peer);
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
        // Started in the body, when the members its handlers use all exist, including those
        // declared after thread. An exception from a handler leaves run(), so the loop is entered
        // again; a normal return means the service is ending.
        thread = std::thread([this] {
            for (;;) {
                try {
                    loop.run();
                    return;
                } catch (const std::exception &e) {
                    warn(QStringLiteral("[DNS] internal error: %1").arg(QString::fromUtf8(e.what())));
                }
            }
        });
    }

    // server.stop() comes first because it posts to the loop and waits, which needs the thread
    // still running. The snapshot is dropped after the join, when no handler can be using its
    // upstreams.
    ~Impl() override {
        server.stop();
        guard.reset();
        loop.stop();
        thread.join();
        snapshot.reset();
    }

    LogSink log;
    asio::io_context loop{1};
    // Keeps run() from returning while the loop has nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> guard{loop.get_executor()};
    asio::ssl::context tls{asio::ssl::context::tls_client};
    // Used for lookups while the DNS section is missing or disabled.
    asio::ip::tcp::resolver system{loop};
    std::thread thread;
    Cache cache;
    DnsServer server{loop, this};
    // What the running server was started with; listen() compares it to decide whether a restart
    // is needed.
    QString serverKey;

    mutable std::mutex snapshotMutex;
    std::shared_ptr<const Snapshot> snapshot;
    std::atomic<quint64> generation{0};
    QByteArray signature;

    bool lookupsClosed = false;  // loop thread only

    // Loop thread only: callers waiting for the same question.
    std::map<std::string, std::vector<std::function<void(Answer)>>> inflight;
    std::unordered_map<std::string, int> waitingByClient;  // the server's clients' questions in inflight
    std::atomic<qint64> lastWarning{0};

    // The lock covers only the copying of the pointer. The copy keeps its snapshot alive even if
    // configure() replaces it a moment later.
    std::shared_ptr<const Snapshot> current() const {
        std::lock_guard lock(snapshotMutex);
        return snapshot;
    }

    // Upstream trouble is logged at most once a second.
    void warn(const QString &text) {
        const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        qint64 last = lastWarning.load();
        // Of several threads arriving in the same second, the exchange lets one log. The others'
        // texts are dropped, not kept for later.
        if (log && now != last && lastWarning.compare_exchange_strong(last, now))
            log(CoreLogLevel::Warning, text);
    }

    // Answers from the proxy servers' own nameservers may differ from the general ones, so they
    // get a prefix. Without such nameservers the lookups go the common way and share the common
    // entries.
    static std::string cacheKey(Purpose purpose, const Snapshot &s, const Question &q) {
        std::string key = Cache::key(q.name, q.type, q.klass);
        if (purpose == Purpose::ProxyServer && s.proxyServer)
            key.insert(0, "proxy:");
        return key;
    }

    // What can be answered without an upstream: hosts, fake addresses, IPv6 off, the cache.
    bool local(const Snapshot &s, const Question &q, const std::string &text, Purpose purpose, Answer &out) {
        // Only address questions of class IN can be answered from hosts, the fake pool or the IPv6
        // switch; other types go straight to the cache.
        if (q.klass == kClassIn && (q.type == A || q.type == AAAA)) {
            std::vector<std::string> addresses;
            if (s.config.useHosts && s.hosts.find(text, q.type, addresses)) {
                out = Answer();
                // A name found in hosts ends the search here even if no address is left, so with
                // IPv6 off an AAAA question gets an empty answer instead of going upstream.
                if (q.type == AAAA && !s.config.ipv6)
                    addresses.clear();
                for (const std::string &a : addresses)
                    out.answers.push_back(addressRecord(q.name, reinterpret_cast<const uint8_t *>(a.data()), a.size(), kHostsTtl));
                return true;
            }
            // Only the server's clients get fake addresses. The core's own lookups need the real
            // one, otherwise a connection would be sent to the address made up for it.
            if (purpose == Purpose::Client && s.fake && !text.empty() && !s.fakeFilter.contains(QString::fromStdString(text))) {
                out = Answer();
                // An AAAA question for such a name gets an empty answer, which leaves the client
                // with the fake IPv4 address.
                if (q.type == A) {
                    const uint32_t ip = s.fake->addressOf(text);
                    // The pool counts in host order; the record wants the high byte first, so
                    // 0x0A000001 becomes 0A 00 00 01.
                    const uint8_t bytes[4] = {uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
                    out.answers.push_back(addressRecord(q.name, bytes, 4, kFakeTtl));
                }
                return true;
            }
            if (q.type == AAAA && !s.config.ipv6) {
                out = Answer();
                return true;
            }
        }
        return cache.get(cacheKey(purpose, s, q), out);
    }

    // Whether the fallback filter distrusts the addresses of an answer from the nameservers.
    bool distrusted(const Snapshot &s, const Message &message, const Question &q) const {
        // One suspicious address is enough to distrust the whole answer. An answer without
        // addresses, such as NXDOMAIN, has nothing to test and is not distrusted.
        for (const std::string &raw : answerAddresses(message, q.name, q.type)) {
            const QHostAddress ip = addressFromBytes(raw);
            for (const Subnet &range : s.fallbackRanges) {
                if (range.contains(ip))
                    return true;
            }
            // Private addresses are left out of the country test, since they belong to no country
            // and would otherwise all count as foreign.
            if (s.config.fallbackFilter.geoip && s.countries && !isPrivateAddress(ip) &&
                !s.countries->countries(ip).contains(s.config.fallbackFilter.geoipCode))
                return true;
        }
        return false;
    }

    bool fallbackOnly(const Snapshot &s, const QString &name, const std::string &key) const {
        if (s.fallbackDomains.contains(name))
            return true;
        for (const Site &site : s.fallbackSites) {
            if (site.matcher && site.matcher->matches(key))
                return true;
        }
        return false;
    }

    // Asks the servers the configuration gives for the name. Loop thread.
    void exchange(const std::shared_ptr<const Snapshot> &s, const Question &q, const std::string &text, Purpose purpose,
                  ExchangeDone done) {
        // The first rule that fits decides: proxy nameservers, then the policy entries in
        // configured order, then the main group alone, the fallback alone, or both together.
        if (purpose == Purpose::ProxyServer && s->proxyServer)
            return s->proxyServer->exchange(q, kUpstreamTimeout, std::move(done));
        const QString name = QString::fromStdString(text);
        for (const Policy &p : s->policy) {
            if (p.matches(name, text))
                return p.group->exchange(q, kUpstreamTimeout, std::move(done));
        }
        // The filter judges addresses, so for other types there would be nothing to compare and
        // the main group is enough.
        if (!s->fallback || (q.type != A && q.type != AAAA))
            return s->main->exchange(q, kUpstreamTimeout, std::move(done));
        if (fallbackOnly(*s, name, text))
            return s->fallback->exchange(q, kUpstreamTimeout, std::move(done));
        // Both at once: the nameservers' answer stands unless the filter distrusts it.
        struct Both {
            ExchangeDone done;
            std::optional<Exchange> main;
            std::optional<Exchange> fallback;
            // Called after each of the two answers. A good, trusted main answer is given at once
            // without waiting for the fallback; in any other case both must be in. An empty done
            // means the caller has its answer, and the late one is ignored.
            void settle(Impl *impl, const Snapshot &s, const Question &q) {
                if (!done)
                    return;
                auto good = [](const Exchange &e) { return e.error.empty() && (e.message.rcode() == NoError || e.message.rcode() == NxDomain); };
                if (main && good(*main) && !impl->distrusted(s, main->message, q))
                    return finish(std::move(*main));
                if (!main || !fallback)
                    return;
                // The main answer remains only when it came without a transport error and the
                // fallback is not good. If the main answer is distrusted and the fallback timed
                // out, the caller gets the distrusted one.
                finish(good(*fallback) || !main->error.empty() ? std::move(*fallback) : std::move(*main));
            }
            void finish(Exchange e) {
                // Cleared before the call, and explicitly, since a moved-from std::function need
                // not be empty. Whatever the call sets off then finds the question settled.
                auto d = std::move(done);
                done = nullptr;
                d(std::move(e));
            }
        };
        auto both = std::make_shared<Both>();
        both->done = std::move(done);
        // The callbacks hold s, so the groups and filter lists live until both answers are in,
        // even if a new configuration arrives meanwhile.
        s->main->exchange(q, kUpstreamTimeout, [this, s, q, both](Exchange e) {
            both->main = std::move(e);
            both->settle(this, *s, q);
        });
        s->fallback->exchange(q, kUpstreamTimeout, [this, s, q, both](Exchange e) {
            both->fallback = std::move(e);
            both->settle(this, *s, q);
        });
    }

    // The cache, else the upstream servers, asking once for every caller of the same question.
    // Loop thread.
    // client: the server's client that asked (empty for the core's own lookups).
    void resolve(const std::shared_ptr<const Snapshot> &s, const Question &q, const std::string &text, Purpose purpose,
                 std::function<void(Answer)> done, const std::string &client = {}) {
        const std::string key = cacheKey(purpose, *s, q);
        Answer cached;
        if (cache.get(key, cached))
            return done(std::move(cached));
        // With the generation in front, a question asked after a configuration change does not
        // join one still waiting on the old servers.
        const std::string waitKey = std::to_string(s->generation) + '/' + key;
        const auto known = inflight.find(waitKey);
        QString refusal;
        // The table bound refuses only questions not yet in it, because joining a known one takes
        // no new place; the number of its callers has its own limit below.
        if (inflight.size() >= (purpose == Purpose::Client ? kMaxClientPending : kMaxPending) && known == inflight.end())
            refusal = QStringLiteral("%1 questions are waiting for upstream answers").arg(inflight.size());
        else if (known != inflight.end() && known->second.size() >= kMaxWaiters)
            refusal = QStringLiteral("%1 callers are waiting for its answer").arg(known->second.size());
        else if (!client.empty() && waitingByClient.count(client) && waitingByClient[client] >= kMaxWaitingPerClient)
            refusal = QStringLiteral("%1 questions of this client are waiting").arg(kMaxWaitingPerClient);
        if (!refusal.isEmpty()) {
            warn(QStringLiteral("[DNS] resolve %1 refused: %2").arg(QString::fromStdString(text), refusal));
            Answer busy;
            busy.rcode = ServFail;
            return done(std::move(busy));
        }
        if (!client.empty()) {
            ++waitingByClient[client];
            // The client's place is given back before its reply runs, whether the question
            // succeeded or failed. Counts that reach zero are erased, so the map holds only
            // clients with something waiting.
            done = [this, client, done = std::move(done)](Answer a) {
                const auto it = waitingByClient.find(client);
                if (it != waitingByClient.end() && --it->second <= 0)
                    waitingByClient.erase(it);
                done(std::move(a));
            };
        }
        // The caller is entered before the servers are asked, so it is found even if exchange()
        // calls back before returning. Later callers only join the list, and the first one's
        // exchange answers them all.
        auto &waiting = inflight[waitKey];
        waiting.push_back(std::move(done));
        if (waiting.size() > 1)
            return;
        Question lower = q;
        lower.name = lowerName(q.name);
        exchange(s, lower, text, purpose, [this, s, key, waitKey, text](Exchange e) {
            Answer answer;
            if (!e.error.empty()) {
                // A failed exchange is passed on as SERVFAIL but not cached, so the next question
                // tries the servers again.
                answer.rcode = ServFail;
                warn(QStringLiteral("[DNS] resolve %1 failed: %2").arg(QString::fromStdString(text), QString::fromStdString(e.error)));
            } else {
                answer.rcode = e.message.rcode();
                answer.answers = std::move(e.message.answers);
                answer.authority = std::move(e.message.authority);
                // An answer asked under an older generation still goes to its callers, but must
                // not enter the cache that was cleared for the new settings.
                if (s->generation == generation.load())
                    cache.put(key, answer);
            }
            // The list is taken out and its entry erased before the callbacks run. A callback that
            // asks the same question again then starts a new entry instead of growing the list
            // being walked.
            auto list = std::move(inflight[waitKey]);
            inflight.erase(waitKey);
            for (auto &callback : list)
                callback(answer);
        });
    }

    // ---- the server's side ----

    Outcome answer(const uint8_t *data, size_t size, bool udp, std::string &response, Message &query) override {
        // Runs on the UDP reader threads as well as on the loop, so it must not touch the tables
        // of waiting questions. Whatever needs them is returned as Pending.
        const ParseStatus status = parse(data, size, query);
        if (status == ParseStatus::TooShort || query.isResponse())
            return Outcome::Drop;  // nothing to answer, and answers are never answered
        auto refuse = [&](uint8_t rcode) {
            response = build(headerOnly(query.id, query.flags, rcode));
            return Outcome::Answered;
        };
        // Here the header was read, so the client's id can be echoed and the refusal matched to
        // its query.
        if (status == ParseStatus::Malformed)
            return refuse(FormErr);
        if (opcodeOf(query.flags) != 0)
            return refuse(NotImp);
        // The rest of the path relies on this check: answerLater() takes questions.front() without
        // looking again.
        if (query.questions.size() != 1)
            return refuse(FormErr);
        const std::shared_ptr<const Snapshot> s = current();
        if (!s || !s->config.enable)
            return refuse(Refused);
        const Question &q = query.questions.front();
        if (q.klass != kClassIn)
            return refuse(NotImp);
        Answer a;
        if (local(*s, q, nameToText(q.name), Purpose::Client, a)) {
            response = respond(query, a, udp);
            return Outcome::Answered;
        }
        return Outcome::Pending;
    }

    void answerLater(Message query, bool udp, std::string client, std::function<void(std::string)> reply) override {
        asio::post(loop, [this, query = std::move(query), udp, client = std::move(client), reply = std::move(reply)]() mutable {
            // The snapshot is taken afresh and local() asked once more, because the settings may
            // have changed or another caller's answer been cached while this waited in the loop's
            // queue.
            const std::shared_ptr<const Snapshot> s = current();
            if (!s || !s->config.enable)
                return reply(build(headerOnly(query.id, query.flags, Refused)));
            // A copy, because query is moved into the callback below while resolve() still needs
            // the question.
            const Question q = query.questions.front();
            const std::string text = nameToText(q.name);
            Answer a;
            if (local(*s, q, text, Purpose::Client, a))
                return reply(respond(query, a, udp));
            resolve(
                s, q, text, Purpose::Client,
                [query = std::move(query), udp, reply = std::move(reply)](Answer a) { reply(respond(query, a, udp)); }, client);
        });
    }

    // ---- lookups for connections ----

    void lookupOnLoop(const QString &host, Purpose purpose, Post post, std::function<void(Lookup)> done) {
        // Loop thread. Results are handed to done through post, so that the caller decides where
        // its callback runs.
        const std::shared_ptr<const Snapshot> s = current();
        if (!s || !s->config.enable) {
            system.async_resolve(host.toStdString(), "", [post, done](const asio::error_code &e, asio::ip::tcp::resolver::results_type results) {
                Lookup out;
                QList<QHostAddress> v6;
                for (const auto &entry : results) {
                    const asio::ip::address a = entry.endpoint().address();
                    const QHostAddress q = a.is_v4() ? QHostAddress(a.to_v4().to_uint()) : QHostAddress(a.to_v6().to_bytes().data());
                    // IPv4 addresses are collected first and the IPv6 ones appended after the
                    // loop, each address once, in the resolver's order within its family.
                    QList<QHostAddress> &list = a.is_v4() ? out.addresses : v6;
                    if (!list.contains(q))
                        list << q;
                }
                out.addresses += v6;
                if (out.addresses.isEmpty())
                    out.error = e ? QString::fromStdString(e.message()) : QStringLiteral("no address");
                post([done, out] { done(out); });
            });
            return;
        }
        std::string wire;
        const std::string text = host.trimmed().toLower().toStdString();
        if (!nameFromText(text, wire)) {
            post([done, host] { done({{}, QStringLiteral("'%1' is not a host name").arg(host)}); });
            return;
        }
        // Shared by the A and AAAA questions of one lookup; whichever is answered last delivers
        // the result. Loop thread only, so the counter needs no lock.
        struct Collect {
            QList<QHostAddress> v4, v6;
            int left = 0;
            QString error;
        };
        auto collect = std::make_shared<Collect>();
        std::vector<uint16_t> types{A};
        if (s->config.ipv6)
            types.push_back(AAAA);
        // Set before the first question is asked. An answer from local() arrives inside the loop
        // below, and with a count raised question by question the A answer would finish the lookup
        // before AAAA was asked.
        collect->left = int(types.size());
        for (const uint16_t type : types) {
            Question q;
            q.name = wire;
            q.type = type;
            auto take = [collect, q, post, done, host](Answer a) {
                Message m;
                m.answers = std::move(a.answers);
                for (const std::string &raw : answerAddresses(m, q.name, q.type))
                    (raw.size() == 4 ? collect->v4 : collect->v6) << addressFromBytes(raw);
                // The first error is kept but matters only if no address was found: when A
                // succeeds and AAAA fails, the caller gets the IPv4 addresses and no error.
                if (a.rcode != NoError && collect->error.isEmpty())
                    collect->error = a.rcode == NxDomain ? QStringLiteral("%1 does not exist").arg(host)
                                                         : QStringLiteral("cannot resolve %1").arg(host);
                if (--collect->left > 0)
                    return;
                Lookup out{collect->v4 + collect->v6, {}};
                if (out.addresses.isEmpty())
                    out.error = collect->error.isEmpty() ? QStringLiteral("%1 has no address").arg(host) : collect->error;
                post([done, out] { done(out); });
            };
            Answer a;
            if (local(*s, q, text, purpose, a))
                take(std::move(a));
            else
                resolve(s, q, text, purpose, take);
        }
    }

    // ---- configuration ----

    std::shared_ptr<UpstreamGroup> group(const UpstreamContext &context, const QList<DnsServerSpec> &specs, const DnsConfig &config) {
        QHostAddress ownHost;
        quint16 ownPort = 0;
        config.listenAddress(ownHost, ownPort);
        std::vector<std::shared_ptr<Upstream>> servers;
        for (const DnsServerSpec &spec : specs) {
            // Stands for the servers in the system's resolver file, which is read now; a later
            // change there is picked up by the next configure().
            if (spec.kind == DnsServerSpec::Kind::System) {
                for (const DnsServerSpec &each : systemServers(ownHost, ownPort))
                    servers.push_back(makeUpstream(context, each));
                continue;
            }
            servers.push_back(makeUpstream(context, spec));
        }
        return std::make_shared<UpstreamGroup>(std::move(servers));
    }

    // A missing category only causes a warning, so the rest of the configuration still applies.
    // The result holds the file, because matcher points into it.
    Site site(const GeoDatabases *geo, const QString &category) {
        Site out;
        out.file = geo ? geo->geoSiteDat() : nullptr;
        out.matcher = out.file ? out.file->category(category) : nullptr;
        if (!out.matcher && log)
            log(CoreLogLevel::Warning, QStringLiteral("dns: GEOSITE category '%1' is not in GEOSITE.dat; it matches nothing").arg(category));
        return out;
    }

    // Builds the new snapshot completely before publishing it; until then queries go on with the
    // old one.
    void configure(const DnsConfig &config, const QMap<QString, QList<QHostAddress>> &hosts, const GeoDatabases *geo) {
        auto s = std::make_shared<Snapshot>();
        s->config = config;
        // Answers depend on the section, the hosts and the geo lists: the cache outlives a
        // configuration that changed none of them.
        QByteArray sign = config.source;
        // QMap iterates in key order, so the same hosts give the same text and an unchanged
        // configuration keeps the cache.
        for (auto it = hosts.begin(); it != hosts.end(); ++it) {
            sign += '\n' + it.key().toUtf8();
            for (const QHostAddress &a : it.value())
                sign += ' ' + a.toString().toUtf8();
        }
        sign += "\ngeo " + QByteArray::number(geo ? geo->generation() : 0);
        if (sign != signature) {
            signature = sign;
            // Raised before the cache is cleared: checks in resolve() from here on see that
            // answers to older questions are out of date.
            ++generation;
            cache.clear();
        }
        s->generation = generation.load();
        // When disabled, the snapshot is still published with its settings and generation alone,
        // which is how the other methods learn of it.
        if (config.enable) {
            if (config.useHosts) {
                s->hosts.addMap(hosts);
                if (config.useSystemHosts && !s->hosts.addFile(kSystemHosts) && log)
                    log(CoreLogLevel::Warning, QStringLiteral("dns: cannot read %1").arg(kSystemHosts));
            }
            if (config.mode == DnsConfig::Mode::FakeIp) {
                const uint32_t address = config.fakeIpRange.first.toIPv4Address();
                const std::shared_ptr<const Snapshot> old = current();
                // With the same range the pool is carried over, so fake addresses that clients
                // already hold keep leading back to their names.
                if (old && old->fake && old->fake->sameRange(address, config.fakeIpRange.second))
                    s->fake = old->fake;
                else
                    s->fake = std::make_shared<FakeIpPool>(address, config.fakeIpRange.second);
                for (const QString &entry : config.fakeIpFilter)
                    s->fakeFilter.add(entry);
            }
            std::vector<std::shared_ptr<Upstream>> defaults;
            // The default nameservers get no bootstrap, as the bootstrap is made from them; all
            // other groups are built with it.
            UpstreamContext plain{&loop, &tls, nullptr};
            for (const DnsServerSpec &spec : config.defaultNameserver)
                defaults.push_back(makeUpstream(plain, spec));
            UpstreamContext context{&loop, &tls, makeBootstrap(loop, std::move(defaults))};
            s->main = group(context, config.nameserver, config);
            if (!config.fallback.isEmpty())
                s->fallback = group(context, config.fallback, config);
            if (!config.proxyServerNameserver.isEmpty())
                s->proxyServer = group(context, config.proxyServerNameserver, config);
            for (const DnsPolicyEntry &entry : config.policy) {
                Policy p;
                // The prefix has 8 characters, so "geosite:cn" leaves the category "cn".
                if (entry.pattern.startsWith(QLatin1String("geosite:")))
                    p.site = site(geo, entry.pattern.mid(8));
                else
                    p.domains.add(entry.pattern);
                p.group = group(context, entry.servers, config);
                s->policy.push_back(std::move(p));
            }
            const DnsConfig::FallbackFilter &filter = config.fallbackFilter;
            for (const QString &entry : filter.domain)
                s->fallbackDomains.add(entry);
            for (const QString &category : filter.geosite)
                s->fallbackSites.push_back(site(geo, category));
            for (const auto &[address, prefix] : filter.ipcidr)
                s->fallbackRanges << Subnet{address, prefix};
            // The country data is consulted only in distrusted(), which runs only when a fallback
            // group exists; without one it is not held.
            if (filter.geoip && geo && s->fallback)
                s->countries = geo->countryDb();
        }
        std::shared_ptr<const Snapshot> previous;
        {
            // Only the swap is under the lock, so threads in current() wait for two pointer moves
            // and not for the building above or the release of the old snapshot.
            std::lock_guard lock(snapshotMutex);
            previous = std::move(snapshot);
            snapshot = std::move(s);
        }
        // The old upstreams go on the loop, where their last calls run out.
        asio::post(loop, [previous = std::move(previous)] {});
    }
};

namespace {

// The connections' name service on top of the resolver.
class ResolverLookup : public NameLookup {
public:
    // Holds plain pointers to the service and its Impl, so it must not be used after the service
    // is gone.
    ResolverLookup(DnsService *dns, const DnsService::Impl *impl, std::shared_ptr<NameLookup> system)
        : _dns(dns), _impl(impl), _system(std::move(system)) {}

    void lookup(const QString &host, bool preferIpv6, Done done) override {
        ask(host, preferIpv6, DnsService::LookupKind::Connection, std::move(done));
    }
    void lookupProxyServer(const QString &host, bool preferIpv6, Done done) override {
        ask(host, preferIpv6, DnsService::LookupKind::ProxyServer, std::move(done));
    }

private:
    void ask(const QString &host, bool preferIpv6, DnsService::LookupKind kind, Done done) {
        // While the resolver is off, the given system lookup takes over. Without one the question
        // still goes to the service, which then uses its own system resolver.
        if (!_dns->enabled() && _system)
            return _system->lookup(host, preferIpv6, std::move(done));
        // Answered on the loop thread, unless the lookups were closed meanwhile.
        const DnsService::Impl *impl = _impl;
        _dns->lookup(host, kind, [impl](std::function<void()> task) { if (!impl->lookupsClosed) task(); },
                     [done = std::move(done), preferIpv6](DnsService::Lookup result) {
                         // The service returns IPv4 first; the families are separated again so
                         // that orderAddresses() can apply the connection's preference.
                         QList<QHostAddress> v4, v6;
                         for (const QHostAddress &a : result.addresses)
                             (a.protocol() == QAbstractSocket::IPv4Protocol ? v4 : v6) << a;
                         done(orderAddresses(v4, v6, preferIpv6));
                     });
    }

    DnsService *_dns;
    const DnsService::Impl *_impl;
    std::shared_ptr<NameLookup> _system;
};

} // namespace

DnsService::DnsService(LogSink log) : _impl(std::make_unique<Impl>(std::move(log))) {}

DnsService::~DnsService() = default;

void DnsService::configure(const DnsConfig &config, const QMap<QString, QList<QHostAddress>> &hosts, const GeoDatabases *geo) {
    _impl->configure(config, hosts, geo);
}

// Also false before the first configure(), when there is no snapshot yet.
bool DnsService::enabled() const {
    const auto s = _impl->current();
    return s && s->config.enable;
}

quint16 DnsService::port() const { return _impl->server.port(); }

// Brings the listener in line with the current snapshot, so it has to follow configure(). The
// empty text means it is listening or has nothing to listen on; otherwise it is the error.
QString DnsService::listen(const DnsAdmission &admission) {
    const auto s = _impl->current();
    QHostAddress host;
    quint16 port = 0;
    if (!s || !s->config.enable || s->config.listen.isEmpty() || !s->config.listenAddress(host, port)) {
        stopListening();
        return {};
    }
    QStringList key = {s->config.listen, QString::number(admission.allowLan)};
    for (const Subnet &subnet : admission.lanAllowed + admission.lanDisallowed)
        key << subnet.address.toString() + QLatin1Char('/') + QString::number(subnet.prefix);
    const QString joined = key.join(QLatin1Char('|'));
    // A running server with the same key is left alone, so its TCP clients are not cut off by a
    // reload.
    if (_impl->server.port() != 0 && joined == _impl->serverKey)
        return {};
    // Without the LAN allowed, "every address" means loopback only, as for the proxy ports.
    using asio::ip::address_v4;
    using asio::ip::address_v6;
    const bool lan = admission.allowLan;
    asio::ip::address address;
    // The IPv6 wildcard serves IPv4 clients too, as start() turns IPv6-only off. Without the LAN,
    // IPv4 loopback alone is used.
    if (host.protocol() == QAbstractSocket::AnyIPProtocol)
        address = lan ? asio::ip::address(address_v6::any()) : asio::ip::address(address_v4::loopback());
    else if (host.protocol() == QAbstractSocket::IPv4Protocol && host == QHostAddress::AnyIPv4)
        address = lan ? address_v4::any() : address_v4::loopback();
    else if (host.protocol() == QAbstractSocket::IPv6Protocol && host == QHostAddress::AnyIPv6)
        address = lan ? address_v6::any() : address_v6::loopback();
    else
        address = asio::ip::make_address(host.toString().toStdString());
    std::string error = _impl->server.start(address, port, admission, kUdpReaders);
    // Every address on a machine without IPv6: every IPv4 address.
    if (!error.empty() && host.protocol() == QAbstractSocket::AnyIPProtocol && lan)
        error = _impl->server.start(asio::ip::address_v4::any(), port, admission, kUdpReaders);
    // start() has already ended the previous server, so nothing listens now. With the key cleared,
    // no later call can take the old server for a running one.
    if (!error.empty()) {
        _impl->serverKey.clear();
        return QStringLiteral("DNS: %1").arg(QString::fromStdString(error));
    }
    _impl->serverKey = joined;
    return {};
}

void DnsService::stopListening() {
    _impl->server.stop();
    _impl->serverKey.clear();
}

void DnsService::lookup(const QString &host, LookupKind kind, Post post, std::function<void(Lookup)> done) {
    // An address needs no resolving: it is handed back through post without going to the loop,
    // whether the resolver is enabled or not.
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        post([done = std::move(done), literal] { done({{literal}, {}}); });
        return;
    }
    const Purpose purpose = kind == LookupKind::ProxyServer ? Purpose::ProxyServer : Purpose::Connection;
    // The plain pointer holds because the Impl's destructor joins the loop thread before its
    // members go.
    asio::post(_impl->loop, [impl = _impl.get(), host, purpose, post = std::move(post), done = std::move(done)]() mutable {
        impl->lookupOnLoop(host, purpose, std::move(post), std::move(done));
    });
}

// Stricter than isFakeAddress(), which also returns true, with an empty name, for an address in
// the pool's range that leads to no name. Here the name must be known.
bool DnsService::fakeIpName(const QHostAddress &address, QString &name) const {
    return isFakeAddress(address, name) && !name.isEmpty();
}

bool DnsService::isFakeAddress(const QHostAddress &address, QString &name) const {
    const auto s = _impl->current();
    bool isV4 = false;
    // A mapped IPv6 address converts as well, so connections accepted on a dual-stack socket are
    // recognized.
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (!s || !s->fake || !isV4 || !s->fake->contains(v4))
        return false;
    std::string text;
    name = s->fake->nameOf(v4, text) ? QString::fromStdString(text) : QString();
    return true;
}

std::shared_ptr<NameLookup> DnsService::nameLookup(std::shared_ptr<NameLookup> system) {
    return std::make_shared<ResolverLookup>(this, _impl.get(), std::move(system));
}

// A client that was given a fake address connects to it without naming the host. Putting the name
// back lets the connection be handled by name; if there is a domain already or the name is
// unknown, md stays as it is.
void DnsService::restoreFakeName(ConnMetadata &md) const {
    QString name;
    if (!md.hasDomain() && fakeIpName(md.destinationIp, name)) {
        md.host = name;
        md.fakeIp = true;
    }
}

// Set on the loop thread and waited for: lookup results there are either delivered before this
// returns or dropped. It must not be called on the loop thread, which would wait for itself, and
// nothing sets the flag back.
void DnsService::closeLookups() {
    std::promise<void> closed;
    asio::post(_impl->loop, [impl = _impl.get(), &closed] {
        impl->lookupsClosed = true;
        closed.set_value();
    });
    closed.get_future().wait();
}

// Goes by the UDP rules, including the size limit. A refusal such as FORMERR counts as an answer;
// false means that the query was dropped or needs an upstream, and nothing is sent there.
bool DnsService::answerLocally(std::string_view query, std::string &response) {
    Message parsed;
    return _impl->answer(reinterpret_cast<const uint8_t *>(query.data()), query.size(), true, response, parsed) ==
           QueryHandler::Outcome::Answered;
}

void DnsService::setClock(Clock clock) { _impl->cache.setClock(std::move(clock)); }
