// OstrelCore's DNS server against dnsmasq (Debian), side by side in one run, everything on
// 127.0.0.1. Both forward to the same local upstream; after one warm-up question per name,
// UDP clients ask as fast as the answers come back:
// - from the cache: 1,000 names the upstream answered with a long TTL, asked of the core and of
//   dnsmasq's cache;
// - fake addresses: 1,000 names the core answers from its fake-ip range, against dnsmasq
//   answering the same names from its own configuration (--address).
// Each figure is the answers per second of three client threads with 64 questions in flight
// each; run with --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true on a
// busy machine. The ratios to dnsmasq are printed at the end.
#include <benchmark/benchmark.h>

#include "core_harness.h"
#include "local_dns.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The upstream's answers, the query lists and the warm-up all run over this count, and
// Servers::start() compares the warm-up totals with it. The index also becomes the 16-bit question
// id, so ids stay distinct only up to 65,536 names.
constexpr int kNames = 1000;
constexpr int kThreads = 3;
// Questions a thread sends before it waits for answers. With three threads, up to 192 are in
// flight at once.
constexpr int kWindow = 64;
constexpr auto kRun = std::chrono::seconds(3);

QString cacheName(int i) { return QStringLiteral("n%1.cache.test").arg(i); }
QString fakeName(int i) { return QStringLiteral("n%1.fake.test").arg(i); }

struct Load {
    double seconds = 0;
    qint64 answers = 0;
    qint64 bad = 0;   // answered, but not with an address
    qint64 lost = 0;  // not answered within the wait
};

// One client thread: sends a window of questions, collects the answers, again until the time
// is up.
Load hammer(quint16 port, const std::vector<QByteArray> &queries, std::chrono::steady_clock::time_point until) {
    Load load;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Asks for 4 MiB so that bursts of answers are not dropped while the thread is busy; the
    // kernel may grant less.
    const int buffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Connecting the UDP socket lets the messages below go without an address each, and makes the
    // kernel deliver only datagrams from this port.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    // The thread id's hash spreads the starting points, so the threads do not normally ask the
    // same names in step.
    size_t cursor = size_t(std::hash<std::thread::id>()(std::this_thread::get_id())) % queries.size();
    mmsghdr out[kWindow];
    iovec outIov[kWindow];
    mmsghdr in[kWindow];
    iovec inIov[kWindow];
    // Static and per thread: 32 KiB stays off the stack and no two threads share a buffer.
    static thread_local char buffers[kWindow][512];
    // The clock is read only between windows, so a thread finishes its last window after the
    // deadline.
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < kWindow; ++i) {
            const QByteArray &q = queries[cursor++ % queries.size()];
            // The iovec points into the caller's query bytes without copying, so the list must
            // outlive the call. Sending only reads them, which makes the const_cast harmless.
            outIov[i] = {const_cast<char *>(q.constData()), size_t(q.size())};
            out[i] = {};
            out[i].msg_hdr.msg_iov = &outIov[i];
            out[i].msg_hdr.msg_iovlen = 1;
        }
        // sendmmsg may take fewer messages than offered, so the next call resumes at the first
        // unsent one. Whatever remains unsent after an error is counted as lost below.
        for (int sent = 0; sent < kWindow;) {
            const int n = ::sendmmsg(fd, out + sent, unsigned(kWindow - sent), 0);
            if (n <= 0)
                break;
            sent += n;
        }
        int got = 0;
        while (got < kWindow) {
            pollfd p{fd, POLLIN, 0};
            // The window ends after 50 ms with nothing to read; each batch that arrives starts the
            // wait anew.
            if (::poll(&p, 1, 50) <= 0)
                break;
            // The kernel writes lengths and flags back into these headers, so they are rebuilt
            // before each receive.
            for (int i = 0; i < kWindow; ++i) {
                inIov[i] = {buffers[i], sizeof buffers[i]};
                in[i] = {};
                in[i].msg_hdr.msg_iov = &inIov[i];
                in[i].msg_hdr.msg_iovlen = 1;
            }
            // Takes what is already queued without blocking. The limit of kWindow - got keeps got
            // from passing kWindow, so lost cannot go negative.
            const int n = ::recvmmsg(fd, in, unsigned(kWindow - got), MSG_DONTWAIT, nullptr);
            for (int i = 0; i < n; ++i) {
                const auto *m = reinterpret_cast<const unsigned char *>(buffers[i]);
                // A DNS header is 12 bytes: the low four bits of byte 3 are the response code, and
                // bytes 6 and 7 are the answer count, high byte first. Bytes 0 and 1 there give 1,
                // a good answer; a "no such name" reply has code 3 and counts as bad.
                const bool good = in[i].msg_len >= 12 && (m[3] & 0xF) == 0 && (m[6] << 8 | m[7]) > 0;
                (good ? load.answers : load.bad) += 1;
            }
            got += std::max(n, 0);
        }
        load.lost += kWindow - got;
    }
    ::close(fd);
    return load;
}

// Runs kThreads clients against one shared deadline and adds up their counts. Each thread writes
// only its own slot of a vector sized beforehand, and the slots are read after the joins, so no
// lock is needed.
Load measure(quint16 port, const std::vector<QByteArray> &queries) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + kRun;
    std::vector<Load> loads(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { loads[size_t(t)] = hammer(port, queries, until); });
    for (std::thread &t : threads)
        t.join();
    Load total;
    // Taken after the joins, so the rate is divided by the time really spent, including the last
    // windows that ran past kRun.
    total.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const Load &l : loads) {
        total.answers += l.answers;
        total.bad += l.bad;
        total.lost += l.lost;
    }
    return total;
}

// Encodes the packets ahead of the run, so building them is not part of the measured time.
std::vector<QByteArray> queriesFor(QString (*name)(int)) {
    std::vector<QByteArray> out;
    for (int i = 0; i < kNames; ++i)
        out.push_back(TestDns::query(name(i), TestDns::A, quint16(i)));
    return out;
}

// Asks every name once, so the next answers come from the cache (or the fake pool).
int warmUp(quint16 port, QString (*name)(int)) {
    // A name counts only when its reply holds exactly one address, so a complete warm-up returns
    // kNames.
    int answered = 0;
    for (int i = 0; i < kNames; ++i)
        answered += TestDns::ask(port, name(i)).addresses.size() == 1;
    return answered;
}

// Owns the upstream and both servers under test. start() must return true before a case runs;
// dnsmasq may be absent, which leaves haveDnsmasq false and its cases skipped.
struct Servers {
    LocalDnsServer upstream;
    CoreHarness core;
    QProcess dnsmasq;
    // Chosen at construction because the core's configuration and dnsmasq's arguments both need
    // the numbers before either server starts.
    quint16 corePort = CoreHarness::freePort();
    quint16 dnsmasqPort = CoreHarness::freePort();
    bool haveDnsmasq = false;
    std::vector<QByteArray> cacheQueries = queriesFor(cacheName);
    std::vector<QByteArray> fakeQueries = queriesFor(fakeName);

    bool start() {
        LocalDnsServer::Answer a;
        a.addresses << QHostAddress(QStringLiteral("203.0.113.7"));
        // One day, so no cached answer expires during the run.
        a.ttl = 86400;
        for (int i = 0; i < kNames; ++i)
            upstream.setAnswer(cacheName(i), a);
        if (!core.start() || !core.init())
            return false;
        // The filter exempts names under cache.test from fake addresses, so they go to the
        // upstream and its answers get cached; names under fake.test receive fake ones.
        const QString yaml = QStringLiteral("mixed-port: 0\nlog-level: warning\ndns:\n  enable: true\n  listen: 127.0.0.1:%1\n"
                                            "  enhanced-mode: fake-ip\n  fake-ip-filter: ['+.cache.test']\n"
                                            "  use-system-hosts: false\n  nameserver: [%2]\n")
                                 .arg(corePort)
                                 .arg(upstream.address());
        const QString error = core.setup(yaml);
        // setup() reports success as an empty string. A reply without "result" falls back to a
        // null Json, which differs from true and so also counts as failure.
        if (!error.isEmpty() || core.call(QStringLiteral("startListener")).value("result", Json()) != Json(true)) {
            std::fprintf(stderr, "core setup failed: %s\n", qPrintable(error));
            return false;
        }
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dnsmasq"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (!program.isEmpty()) {
            dnsmasq.setProgram(program);
            // The empty configuration, --no-resolv and --no-hosts keep this machine's own DNS
            // settings out of the comparison. The process stays in the foreground so that QProcess
            // controls the server itself, and the cache has room for all 1,000 names.
            dnsmasq.setArguments({QStringLiteral("--keep-in-foreground"), QStringLiteral("--conf-file=/dev/null"),
                                  QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"), QStringLiteral("--pid-file="),
                                  QStringLiteral("--listen-address=127.0.0.1"), QStringLiteral("--bind-interfaces"),
                                  QStringLiteral("--port=%1").arg(dnsmasqPort),
                                  QStringLiteral("--server=127.0.0.1#%1").arg(upstream.port()),
                                  QStringLiteral("--cache-size=10000"), QStringLiteral("--dns-forward-max=1000"),
                                  QStringLiteral("--address=/fake.test/198.18.0.5"), QStringLiteral("--user=nobody"),
                                  QStringLiteral("--group=nogroup")});
            dnsmasq.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            dnsmasq.start();
            // A started process may not be listening yet, so it is asked until it replies, for up
            // to five seconds. This name comes from --address and needs no upstream.
            haveDnsmasq = dnsmasq.waitForStarted(5000) && QTest::qWaitFor([&] {
                return TestDns::ask(dnsmasqPort, fakeName(0), TestDns::A, false, 200).ok;
            }, 5000);
        }
        if (!haveDnsmasq)
            std::fprintf(stderr, "dnsmasq is missing or did not start (scripts/setup installs it): only the core is measured\n");
        const int coreCache = warmUp(corePort, cacheName);
        const int coreFake = warmUp(corePort, fakeName);
        const int dnsmasqCache = haveDnsmasq ? warmUp(dnsmasqPort, cacheName) : 0;
        std::fprintf(stderr, "warm-up answers: core %d cache, %d fake; dnsmasq %d cache\n", coreCache, coreFake, dnsmasqCache);
        // Only the core's warm-up decides; dnsmasq's count is just printed.
        return coreCache == kNames && coreFake == kNames;
    }

    // Asks dnsmasq to exit, and kills it if it is still running after three seconds.
    ~Servers() {
        if (dnsmasq.state() != QProcess::NotRunning) {
            dnsmasq.terminate();
            if (!dnsmasq.waitForFinished(3000))
                dnsmasq.kill();
            dnsmasq.waitForFinished(3000);
        }
    }
};

Servers *servers = nullptr;
// One rate per repetition, keyed by case name; main() takes the medians.
std::map<std::string, std::vector<double>> rates;

// The values index caseNames and are the benchmark's arguments 0 to 3, so the three must change
// together.
enum Case { CoreCache, DnsmasqCache, CoreFake, DnsmasqAddress };
const char *caseNames[] = {"core: cache", "dnsmasq: cache", "core: fake-ip", "dnsmasq: --address"};

void BM_Answers(benchmark::State &state) {
    const Case which = Case(state.range(0));
    const bool isCore = which == CoreCache || which == CoreFake;
    if (!isCore && !servers->haveDnsmasq) {
        state.SkipWithError("dnsmasq is not available");
        return;
    }
    const quint16 port = isCore ? servers->corePort : servers->dnsmasqPort;
    const auto &queries = which == CoreCache || which == DnsmasqCache ? servers->cacheQueries : servers->fakeQueries;
    Load load;
    for (auto _ : state) {
        load = measure(port, queries);
        // UseManualTime makes this call necessary in every iteration; the work happens on other
        // threads, over a time measure() takes itself.
        state.SetIterationTime(load.seconds);
    }
    const double perSecond = double(load.answers) / load.seconds;
    rates[caseNames[which]].push_back(perSecond);
    state.SetLabel(caseNames[which]);
    state.counters["answers_per_s"] = perSecond;
    state.counters["bad"] = double(load.bad);
    state.counters["lost"] = double(load.lost);
}
// One iteration, because each already lasts a fixed three seconds.
BENCHMARK(BM_Answers)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Takes a copy, so sorting leaves the recorded order alone. An even count yields the upper middle
// value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Servers theServers;
    if (!theServers.start()) {
        std::fprintf(stderr, "the servers did not start\n");
        return 1;
    }
    servers = &theServers;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A skipped case has no entry; operator[] then creates an empty one, its median is 0 and the
    // ratio prints as 0.
    const double coreCache = median(rates[caseNames[CoreCache]]), coreFake = median(rates[caseNames[CoreFake]]);
    const double dnsmasqCache = median(rates[caseNames[DnsmasqCache]]), dnsmasqAddress = median(rates[caseNames[DnsmasqAddress]]);
    std::printf("\nmedian answers/s      core  dnsmasq  ratio\n");
    std::printf("from the cache   %9.0f %8.0f  %5.2fx\n", coreCache, dnsmasqCache, dnsmasqCache > 0 ? coreCache / dnsmasqCache : 0.0);
    std::printf("fake-ip/--address %8.0f %8.0f  %5.2fx\n", coreFake, dnsmasqAddress, dnsmasqAddress > 0 ? coreFake / dnsmasqAddress : 0.0);
    return 0;
}
