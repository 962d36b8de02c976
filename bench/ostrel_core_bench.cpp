// OstrelCore's data plane against straight loopback and two generic proxies from Debian
// (tinyproxy over HTTP CONNECT, microsocks over SOCKS5), in one run. Everything stays on
// 127.0.0.1: a local origin serves N bytes per connection; clients read them straight from the
// origin or through a tunnel of a proxy (the core's rule is MATCH,DIRECT). Measured: connections
// per second at concurrency 1 and 64 with their median latency, the rate with 1,000 idle tunnels
// open against none, a 512 MiB transfer as an unprivileged user with 150 idle tunnels against
// none, bulk throughput against loopback, and the core's memory over 80,000 connections while
// its controller does not read.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QThread>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unordered_map>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 kLargeTransfer = 512LL * 1024 * 1024;

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads until the peer closes; answers the byte count.
qint64 drain(int fd) {
    static thread_local std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return total;
        total += n;
    }
}

// The origin: reads "<bytes>\n" and sends that many bytes, then closes once the client has.
// Short answers are served on a few epoll threads, so the origin costs every proxy the same
// little per connection; a large transfer gets a blocking thread of its own.
class Origin {
public:
    static constexpr int kThreads = 4;
    static constexpr qint64 kInline = 4096;

    Origin() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(_fd, 4096);
        socklen_t len = sizeof addr;
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        _port = ntohs(addr.sin_port);
        _stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        for (int i = 0; i < kThreads; ++i)
            _threads.emplace_back([this] { loop(); });
    }
    ~Origin() {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(_stop, &one, sizeof one);
        for (std::thread &t : _threads)
            t.join();
        ::close(_stop);
        ::close(_fd);
    }
    quint16 port() const { return _port; }

private:
    struct Client {
        char line[32] = {};
        size_t got = 0;
        bool answered = false;
    };

    void loop() {
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        event.data.fd = _fd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, _fd, &event);
        event.events = EPOLLIN;
        event.data.fd = _stop;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, _stop, &event);
        std::unordered_map<int, Client> clients;
        epoll_event ready[64];
        for (;;) {
            const int n = ::epoll_wait(ep, ready, 64, -1);
            for (int i = 0; i < n; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == _stop) {
                    for (const auto &entry : clients)
                        ::close(entry.first);
                    ::close(ep);
                    return;
                }
                if (fd == _fd) {
                    for (;;) {
                        const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                        if (client < 0)
                            break;
                        clients.emplace(client, Client{});
                        epoll_event e{};
                        e.events = EPOLLIN | EPOLLRDHUP;
                        e.data.fd = client;
                        ::epoll_ctl(ep, EPOLL_CTL_ADD, client, &e);
                    }
                    continue;
                }
                if (!serve(fd, clients[fd])) {
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    clients.erase(fd);
                }
            }
        }
    }

    // False once the connection is done with (closed, or handed to a thread of its own).
    static bool serve(int fd, Client &c) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return true;
            if (n <= 0) {
                ::close(fd);
                return false;
            }
            for (ssize_t i = 0; i < n && !c.answered; ++i) {
                if (buffer[i] != '\n' && c.got < sizeof c.line - 1) {
                    c.line[c.got++] = buffer[i];
                    continue;
                }
                c.answered = true;
                const qint64 bytes = std::atoll(c.line);
                if (bytes > kInline) {
                    std::thread([fd, bytes] { sendLarge(fd, bytes); }).detach();
                    return false;
                }
                static const std::vector<char> chunk(size_t(kInline), 'o');
                writeAll(fd, chunk.data(), size_t(bytes));  // fits the fresh socket's buffer
                ::shutdown(fd, SHUT_WR);
            }
        }
    }

    static void sendLarge(int fd, qint64 remaining) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        static const std::vector<char> chunk(1 << 20, 'o');
        while (remaining > 0) {
            const size_t n = size_t(std::min<qint64>(remaining, qint64(chunk.size())));
            if (!writeAll(fd, chunk.data(), n))
                break;
            remaining -= qint64(n);
        }
        ::shutdown(fd, SHUT_WR);
        drain(fd);
        ::close(fd);
    }

    int _fd = -1;
    int _stop = -1;
    quint16 _port = 0;
    std::vector<std::thread> _threads;
};

// The real core, driven over its control socket the way the native library does.
class Core {
public:
    // user: run the core as this system user (the bench runs as root), else as the caller.
    explicit Core(const QString &user = {}) {
        const QString socketPath = _dir.path() + QStringLiteral("/core.sock");
        if (!user.isEmpty()) {
            _server.setSocketOptions(QLocalServer::WorldAccessOption);
            QProcess::execute(QStringLiteral("chown"), {user, _dir.path()});
        }
        _server.listen(socketPath);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (user.isEmpty())
            _process.start(QStringLiteral(OSTREL_BIN_DIR "/OstrelCore"), {socketPath});
        else
            _process.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + user, QStringLiteral("--regid=nogroup"),
                                                       QStringLiteral("--clear-groups"), QStringLiteral(OSTREL_BIN_DIR "/OstrelCore"), socketPath});
        _process.waitForStarted(5000);
        if (!_server.waitForNewConnection(5000))
            qFatal("the core did not connect");
        _link = _server.nextPendingConnection();
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        _port = probe.serverPort();
        probe.close();
        call("initDravo", {{"home-dir", _dir.path().toStdString()}, {"version", 1}});
        QFile config(_dir.path() + QStringLiteral("/config.yaml"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("mixed-port: %1\nlog-level: silent\nrules:\n  - MATCH,DIRECT\n").arg(_port).toUtf8());
        config.close();
        call("setupConfig", {{"selected-map", nlohmann::json::object()}, {"test-url", ""}});
        call("startListener", nullptr);
    }
    ~Core() {
        _process.terminate();
        _process.waitForFinished(5000);
    }
    quint16 port() const { return _port; }
    qint64 pid() const { return _process.processId(); }
    // Resident memory of the core in bytes.
    qint64 rss() const {
        QFile statm(QStringLiteral("/proc/%1/statm").arg(pid()));
        if (!statm.open(QIODevice::ReadOnly))
            return 0;
        return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
    }
    // Makes the core do its memory bookkeeping (forceGc), waiting for the answer; events queued
    // meanwhile are read and dropped with it.
    void settle() { call("forceGc", nullptr); }

private:
    void call(const char *method, const nlohmann::json &arguments) {
        const std::string text = nlohmann::json{{"id", std::to_string(++_id)}, {"method", method}, {"arguments", arguments}}.dump();
        QByteArray frame(4, '\0');
        qToLittleEndian<quint32>(quint32(text.size()), frame.data());
        _link->write(frame + QByteArray::fromStdString(text));
        _link->waitForBytesWritten(5000);
        // Read frames until the answer with this id arrives.
        for (;;) {
            while (_buffer.size() >= 4) {
                const quint32 length = qFromLittleEndian<quint32>(_buffer.constData());
                if (_buffer.size() < qsizetype(4 + length))
                    break;
                const auto message = nlohmann::json::parse(_buffer.mid(4, length).toStdString());
                _buffer.remove(0, 4 + length);
                if (message.value("id", std::string()) == std::to_string(_id))
                    return;
            }
            if (!_link->waitForReadyRead(10000))
                qFatal("the core did not answer %s", method);
            _buffer.append(_link->readAll());
        }
    }
    QTemporaryDir _dir;
    QLocalServer _server;
    QLocalSocket *_link = nullptr;
    QProcess _process;
    QByteArray _buffer;
    quint16 _port = 0;
    int _id = 0;
};


// A generic proxy from Debian, started on a free port with a throw-away configuration.
class Peer {
public:
    enum Kind { HttpConnect, Socks5 };
    Peer(const char *name, Kind kind) : _name(name), _kind(kind) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        _port = probe.serverPort();
        probe.close();
        if (kind == HttpConnect) {
            _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QFile config(_dir.path() + QStringLiteral("/tinyproxy.conf"));
            config.open(QIODevice::WriteOnly);
            // No ConnectPort line: CONNECT to every port; no log file; enough workers for the load.
            config.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 600\nMaxClients 4096\nAllow 127.0.0.1\n"
                                        "LogLevel Critical\nPidFile \"%2/tinyproxy.pid\"\n")
                             .arg(_port)
                             .arg(_dir.path())
                             .toUtf8());
            config.close();
            _process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
        } else {
            _process.setStandardErrorFile(QProcess::nullDevice());  // it reports every connection there
            _process.start(QStringLiteral("microsocks"), {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                         QString::number(_port)});
        }
        _available = _process.waitForStarted(3000);
        for (int i = 0; _available && i < 100; ++i) {
            const int fd = connectTo(_port);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        _available = false;
    }
    ~Peer() {
        _process.terminate();
        _process.waitForFinished(3000);
    }
    bool available() const { return _available; }
    quint16 port() const { return _port; }
    Kind kind() const { return _kind; }
    const char *name() const { return _name; }

private:
    const char *_name;
    Kind _kind;
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
    bool _available = false;
};

// Where a tunnel is opened: the core's mixed port (HTTP CONNECT) or a peer.
struct Via {
    const char *name;
    quint16 port;
    Peer::Kind kind;
};

// Holds connections open without reading: the far end of the idle tunnels.
class Sink {
public:
    Sink() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(_fd, 4096);
        socklen_t len = sizeof addr;
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        _port = ntohs(addr.sin_port);
        _thread = std::thread([this] {
            for (;;) {
                const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                std::lock_guard lock(_mutex);
                _held.push_back(client);
            }
        });
    }
    ~Sink() {
        ::shutdown(_fd, SHUT_RDWR);
        ::close(_fd);
        _thread.join();
        for (const int fd : _held)
            ::close(fd);
    }
    quint16 port() const { return _port; }

private:
    int _fd = -1;
    quint16 _port = 0;
    std::thread _thread;
    std::mutex _mutex;
    std::vector<int> _held;
};

Origin *origin = nullptr;
Core *core = nullptr;
Sink *sink = nullptr;

// Reads a reply head that ends in `end`. Nothing follows it until the client speaks again, so it
// is read in chunks rather than a byte at a time.
bool readUntil(int fd, const char *end) {
    std::string head;
    char chunk[512];
    const size_t endLength = std::strlen(end);
    while (head.size() < endLength || head.compare(head.size() - endLength, endLength, end) != 0) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0 || head.size() > 4096)
            return false;
        head.append(chunk, size_t(n));
    }
    return true;
}

bool readExactly(int fd, char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Opens a tunnel to 127.0.0.1:port through the proxy; the descriptor, or -1.
int openTunnel(const Via &via, quint16 port) {
    const int fd = connectTo(via.port);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok = false;
    if (via.kind == Peer::HttpConnect) {
        const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        ok = writeAll(fd, connect.data(), connect.size()) && readUntil(fd, "\r\n\r\n");
    } else {
        const char greeting[3] = {5, 1, 0};
        unsigned char request[10] = {5, 1, 0, 1, 127, 0, 0, 1, 0, 0};
        request[8] = static_cast<unsigned char>(port >> 8);
        request[9] = static_cast<unsigned char>(port & 0xff);
        char method[2], reply[10];
        ok = writeAll(fd, greeting, sizeof greeting) && readExactly(fd, method, 2) && method[1] == 0 &&
             writeAll(fd, reinterpret_cast<const char *>(request), sizeof request) && readExactly(fd, reply, 10) && reply[1] == 0;
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

qint64 straightTransfer(qint64 bytes) {
    const int fd = connectTo(origin->port());
    const std::string request = std::to_string(bytes) + "\n";
    writeAll(fd, request.data(), request.size());
    const qint64 got = drain(fd);
    ::close(fd);
    return got;
}

qint64 tunnelTransfer(const Via &via, qint64 bytes) {
    const int fd = openTunnel(via, origin->port());
    if (fd < 0)
        return -1;
    const std::string request = std::to_string(bytes) + "\n";
    writeAll(fd, request.data(), request.size());
    const qint64 got = drain(fd);
    ::close(fd);
    return got;
}

Via coreVia(const Core &c) { return {"OstrelCore", c.port(), Peer::HttpConnect}; }

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Rate {
    double perSecond = 0;
    double medianMs = 0;
    int failures = 0;
};

// New connections (tunnel, 16 bytes back, close) from `concurrency` clients for about `duration`.
Rate connectionRate(const Via &via, int concurrency, double duration) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(concurrency));
    std::vector<std::thread> clients;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < concurrency; ++i) {
        clients.emplace_back([&, i] {
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t = std::chrono::steady_clock::now();
                if (tunnelTransfer(via, 16) != 16)
                    failures.fetch_add(1);
                else
                    latencies[size_t(i)].push_back(seconds(t) * 1000.0);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
    stop = true;
    for (std::thread &t : clients)
        t.join();
    const double elapsed = seconds(start);
    std::vector<double> all;
    for (const auto &l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    Rate rate;
    rate.failures = failures.load();
    rate.perSecond = double(all.size()) / elapsed;
    if (!all.empty()) {
        std::nth_element(all.begin(), all.begin() + qsizetype(all.size() / 2), all.end());
        rate.medianMs = all[all.size() / 2];
    }
    return rate;
}

// Opens n idle tunnels to the sink; they close with the returned descriptors.
std::vector<int> idleTunnels(const Via &via, int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        const int fd = openTunnel(via, sink->port());
        if (fd >= 0)
            fds.push_back(fd);
    }
    return fds;
}

void closeAll(std::vector<int> &fds) {
    for (const int fd : fds)
        ::close(fd);
    fds.clear();
}

std::vector<Via> candidates(const Peer &tiny, const Peer &socks) {
    std::vector<Via> list = {coreVia(*core)};
    if (tiny.available())
        list.push_back({tiny.name(), tiny.port(), tiny.kind()});
    if (socks.available())
        list.push_back({socks.name(), socks.port(), socks.kind()});
    return list;
}

Peer *tinyproxy = nullptr;
Peer *microsocks = nullptr;

// The candidate at index, or nothing when that peer is not installed.
bool pick(benchmark::State &state, int64_t index, Via &via) {
    const auto list = candidates(*tinyproxy, *microsocks);
    if (index >= int64_t(list.size())) {
        state.SkipWithError("peer not installed");
        return false;
    }
    via = list[size_t(index)];
    state.SetLabel(via.name);
    return true;
}

void BM_ConnectionRate(benchmark::State &state) {
    const int concurrency = int(state.range(0));
    Via via{};
    if (!pick(state, state.range(1), via))
        return;
    Rate rate;
    for (auto _ : state)
        rate = connectionRate(via, concurrency, 2.0);
    state.counters["conn_per_s"] = rate.perSecond;
    state.counters["median_ms"] = rate.medianMs;
    state.counters["failures"] = rate.failures;
}

// The rate at concurrency 64 with 1,000 idle tunnels open, against none: the two alternate three
// times, so a change of the machine's load falls on both.
void BM_RateWithIdleTunnels(benchmark::State &state) {
    Via via{};
    if (!pick(state, state.range(0), via))
        return;
    double without = 0, with = 0;
    int opened = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            without += connectionRate(via, 64, 1.0).perSecond / 3;
            std::vector<int> idle = idleTunnels(via, 1000);
            opened = int(idle.size());
            with += connectionRate(via, 64, 1.0).perSecond / 3;
            closeAll(idle);
        }
    }
    state.counters["without_per_s"] = without;
    state.counters["with_1000_per_s"] = with;
    state.counters["idle_open"] = opened;
    state.counters["ratio"] = with / without;
}

// A 512 MiB transfer through a core run as an unprivileged user, with 150 idle tunnels open
// against none: pipes count against the user's quota there.
void BM_UnprivilegedTransferWithIdleTunnels(benchmark::State &state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root to start the core as another user");
        return;
    }
    Core unprivileged(QStringLiteral("nobody"));
    const Via via = coreVia(unprivileged);
    double without = 0, with = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        if (tunnelTransfer(via, kLargeTransfer) != kLargeTransfer)
            state.SkipWithError("short transfer");
        without += seconds(t);
        std::vector<int> idle = idleTunnels(via, 150);
        t = std::chrono::steady_clock::now();
        if (tunnelTransfer(via, kLargeTransfer) != kLargeTransfer)
            state.SkipWithError("short transfer");
        with += seconds(t);
        closeAll(idle);
    }
    const double mib = double(kLargeTransfer) * double(state.iterations()) / (1024.0 * 1024.0);
    state.counters["none_MiBps"] = mib / without;
    state.counters["with_150_MiBps"] = mib / with;
    state.counters["ratio"] = without / with;
}

// Straight and proxied transfers in one iteration, so the ratio compares like with like on a
// busy machine.
void BM_ThroughputRatio(benchmark::State &state) {
    Via via{};
    if (!pick(state, state.range(0), via))
        return;
    double straight = 0, proxied = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        straightTransfer(kLargeTransfer);
        straight += seconds(t);
        t = std::chrono::steady_clock::now();
        if (tunnelTransfer(via, kLargeTransfer) != kLargeTransfer)
            state.SkipWithError("short transfer");
        proxied += seconds(t);
    }
    const double mib = double(kLargeTransfer) * double(state.iterations()) / (1024.0 * 1024.0);
    state.counters["straight_MiBps"] = mib / straight;
    state.counters["proxied_MiBps"] = mib / proxied;
    state.counters["ratio"] = straight / proxied;
}

// The core's memory over 80,000 connections while its controller reads nothing: every
// connection raises an event that cannot be delivered.
void BM_MemoryWhileControllerDoesNotRead(benchmark::State &state) {
    double growthMb = 0, afterWarmUpMb = 0;
    for (auto _ : state) {
        Core fresh;
        const Via via = coreVia(fresh);
        auto run = [&](int count) {
            std::atomic<int> next{0};
            std::vector<std::thread> clients;
            for (int i = 0; i < 16; ++i)
                clients.emplace_back([&] {
                    while (next.fetch_add(1) < count)
                        tunnelTransfer(via, 16);
                });
            for (std::thread &t : clients)
                t.join();
        };
        run(10000);
        const qint64 warm = fresh.rss();
        run(70000);
        const qint64 after = fresh.rss();
        afterWarmUpMb = double(warm) / 1e6;
        growthMb = double(after - warm) / 1e6;
    }
    state.counters["rss_after_10k_MB"] = afterWarmUpMb;
    state.counters["growth_next_70k_MB"] = growthMb;
}

void ArgsRate(benchmark::internal::Benchmark *b) {
    for (int concurrency : {1, 64})
        for (int via = 0; via < 3; ++via)
            b->Args({concurrency, via});
}

// Wall-clock time throughout: the proxies' own CPU time is not this process's.
BENCHMARK(BM_ConnectionRate)->Apply(ArgsRate)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RateWithIdleTunnels)->DenseRange(0, 2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnprivilegedTransferWithIdleTunnels)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputRatio)->DenseRange(0, 2)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryWhileControllerDoesNotRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Origin theOrigin;
    Sink theSink;
    Core theCore;
    Peer tiny("tinyproxy", Peer::HttpConnect);
    Peer socks("microsocks", Peer::Socks5);
    if (!tiny.available() || !socks.available())
        std::fprintf(stderr, "tinyproxy or microsocks is missing (scripts/setup installs them): only the core is measured\n");
    origin = &theOrigin;
    sink = &theSink;
    core = &theCore;
    tinyproxy = &tiny;
    microsocks = &socks;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
