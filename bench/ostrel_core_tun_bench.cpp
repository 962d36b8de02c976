// OstrelCore's TUN device against its mixed port, side by side in one run, inside two network
// namespaces the bench makes and removes (the core and the client in one, the servers in the
// other, joined by a veth pair). For each TUN stack (user space, system, mixed) one core runs
// with auto-route on; the client then
// - reads 256 MiB from a far server through the device (it simply connects to the far address),
//   and the same through the core's mixed port (HTTP CONNECT);
// - opens connections one after another for 3 seconds to a far server that answers one byte and
//   closes, through the device and through the mixed port.
// The ratios of the device to the mixed port are printed at the end. Needs root and /dev/net/tun.
#include <benchmark/benchmark.h>

#include "core_harness.h"
#include "test_netns.h"

#include <QCoreApplication>
#include <QFile>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kBulkBytes = 256ll << 20;
constexpr auto kConnectRun = std::chrono::seconds(3);
const char *const kFar = "10.78.0.2";

// A far server on its own thread: every connection gets `bytes` bytes, then the end.
class Sender {
public:
    explicit Sender(qint64 bytes) : _bytes(bytes) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t length = sizeof a;
        ::bind(_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(_fd, 512);
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        _thread = std::thread([this] {
            std::vector<char> chunk(1 << 16, 'x');
            for (;;) {
                const int c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) {
                    if (_stop)
                        return;
                    continue;
                }
                qint64 left = _bytes;
                while (left > 0) {
                    const ssize_t n = ::send(c, chunk.data(), size_t(std::min<qint64>(left, qint64(chunk.size()))), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    left -= n;
                }
                ::close(c);
            }
        });
    }
    ~Sender() {
        _stop = true;
        ::shutdown(_fd, SHUT_RDWR);
        _thread.join();
        ::close(_fd);
    }
    quint16 port = 0;

private:
    qint64 _bytes;
    int _fd = -1;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

int connectTo(const char *address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection to the far server's port: straight to its address (through the device), or
// through the mixed port's CONNECT. -1 when it failed.
int open(bool viaTun, quint16 mixedPort, quint16 port) {
    if (viaTun)
        return connectTo(kFar, port);
    const int fd = connectTo("127.0.0.1", mixedPort);
    if (fd < 0)
        return -1;
    const std::string request = "CONNECT " + std::string(kFar) + ":" + std::to_string(port) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    char c;
    while (head.size() < 4096 && ::recv(fd, &c, 1, 0) == 1) {
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            return head.find(" 200") != std::string::npos ? fd : (::close(fd), -1);
    }
    ::close(fd);
    return -1;
}

qint64 drain(int fd) {
    static std::vector<char> buffer(1 << 18);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return total;
        total += n;
    }
}

struct Setup {
    TestNetns ns;
    QString machine, far;
    std::unique_ptr<Sender> bulk, quick;
    QString error;

    bool start() {
        if (!(error = TestNetns::missing()).isEmpty())
            return false;
        if (!QFile::exists(QStringLiteral("/dev/net/tun"))) {
            error = QStringLiteral("no /dev/net/tun");
            return false;
        }
        machine = ns.add(QStringLiteral("bench"));
        far = ns.add(QStringLiteral("benchfar"));
        if (machine.isEmpty() || far.isEmpty() || !ns.link(machine, QStringLiteral("10.78.0.1/24"), far, QStringLiteral("10.78.0.2/24")) ||
            !ns.enter(far)) {
            error = QStringLiteral("network namespaces cannot be made here");
            return false;
        }
        bulk = std::make_unique<Sender>(kBulkBytes);
        quick = std::make_unique<Sender>(1);
        return ns.enter(machine);
    }
};

Setup *setup = nullptr;
std::map<std::string, double> results;
const char *const stacks[] = {"gvisor", "system", "mixed"};

struct Core {
    CoreHarness harness;
    quint16 mixedPort = CoreHarness::freePort();
    bool start(const char *stack) {
        if (!harness.start() || !harness.init())
            return false;
        const QString yaml = QStringLiteral("mixed-port: %1\nlog-level: warning\ntun:\n  enable: true\n  stack: %2\n  device: btun%3\n"
                                            "  auto-route: true\n  route-address: [10.78.0.0/24]\nrules:\n  - MATCH,DIRECT\n")
                                 .arg(mixedPort)
                                 .arg(QLatin1String(stack))
                                 .arg(::getpid() % 100000);
        return harness.setup(yaml).isEmpty() && harness.call(QStringLiteral("startListener")).value("result", Json()) == Json(true);
    }
};

// The case's name ("<stack> tun" or "<stack> mixed-port"), once its core runs; empty when it did not start.
std::string startCase(benchmark::State &state, Core &core) {
    const char *stack = stacks[state.range(0)];
    if (!core.start(stack)) {
        state.SkipWithError("the core did not start");
        return {};
    }
    const std::string name = std::string(stack) + (state.range(1) != 0 ? " tun" : " mixed-port");
    state.SetLabel(name);
    return name;
}

void BM_Bulk(benchmark::State &state) {
    const bool viaTun = state.range(1) != 0;
    Core core;
    const std::string name = startCase(state, core);
    if (name.empty())
        return;
    double mibPerSecond = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const int fd = open(viaTun, core.mixedPort, setup->bulk->port);
        const qint64 got = fd < 0 ? 0 : drain(fd);
        if (fd >= 0)
            ::close(fd);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        if (got != kBulkBytes) {
            state.SkipWithError("the transfer was cut short");
            return;
        }
        mibPerSecond = double(got) / (1 << 20) / seconds;
    }
    results["bulk " + name] = mibPerSecond;
    state.counters["MiB_per_s"] = mibPerSecond;
}
BENCHMARK(BM_Bulk)->ArgsProduct({{0, 1, 2}, {1, 0}})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Connections(benchmark::State &state) {
    const bool viaTun = state.range(1) != 0;
    Core core;
    const std::string name = startCase(state, core);
    if (name.empty())
        return;
    double perSecond = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        int done = 0, failed = 0;
        while (std::chrono::steady_clock::now() - begin < kConnectRun) {
            const int fd = open(viaTun, core.mixedPort, setup->quick->port);
            if (fd < 0 || drain(fd) != 1)
                ++failed;
            else
                ++done;
            if (fd >= 0)
                ::close(fd);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        perSecond = done / seconds;
        state.counters["failed"] = failed;
    }
    results["connections " + name] = perSecond;
    state.counters["connections_per_s"] = perSecond;
}
BENCHMARK(BM_Connections)->ArgsProduct({{0, 1, 2}, {1, 0}})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup theSetup;
    if (!theSetup.start()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(theSetup.error));
        return 1;
    }
    setup = &theSetup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-8s %14s %14s %6s %14s %14s %6s\n", "stack", "tun MiB/s", "mixed MiB/s", "ratio", "tun conn/s", "mixed conn/s", "ratio");
    for (const char *stack : stacks) {
        const std::string s(stack);
        const double bt = results["bulk " + s + " tun"], bm = results["bulk " + s + " mixed-port"];
        const double ct = results["connections " + s + " tun"], cm = results["connections " + s + " mixed-port"];
        std::printf("%-8s %14.0f %14.0f %6.2f %14.0f %14.0f %6.2f\n", stack, bt, bm, bm > 0 ? bt / bm : 0.0, ct, cm, cm > 0 ? ct / cm : 0.0);
    }
    return 0;
}
