// OstrelCore's data plane against straight loopback, a minimal CONNECT relay of our own (no rules,
// read/write or splice) and two generic proxies from Debian (tinyproxy over HTTP CONNECT,
// microsocks over SOCKS5), in one run. Everything stays on 127.0.0.1: a local origin serves N
// bytes per connection; clients read them straight from the origin or through a tunnel of a proxy
// (the core's rule is MATCH,DIRECT unless a case says otherwise). Measured: connections per second
// at concurrency 1 and 64 with their median latency and the proxies' CPU per connection, side by
// side as ratios; the rate with 1,000 idle tunnels open against none, and with a 20,000-rule
// profile against one rule; one and four bulk streams against loopback; a 512 MiB transfer as an
// unprivileged user with 150 idle tunnels against none; the set-up latency of single connections
// while the core's control side is kept busy; and the core's memory over 80,000 connections while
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

#include "asio_relay.h"
#include "minimal_relay.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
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
        setup(QStringLiteral("log-level: silent\nrules:\n  - MATCH,DIRECT\n"));
        call("startListener", nullptr);
    }
    ~Core() {
        _process.terminate();
        _process.waitForFinished(5000);
    }
    quint16 port() const { return _port; }
    qint64 pid() const { return _process.processId(); }
    // Writes config.yaml (the mixed port is added) and sets it up; answers the milliseconds taken.
    double setup(const QString &yaml) {
        QFile config(_dir.path() + QStringLiteral("/config.yaml"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("mixed-port: %1\n").arg(_port).toUtf8() + yaml.toUtf8());
        config.close();
        return call("setupConfig", {{"selected-map", nlohmann::json::object()}, {"test-url", ""}});
    }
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

    // Sends a request and reads frames until its answer; answers the milliseconds it took. Events
    // and answers are told apart by their first bytes, so a large answer is not parsed here.
    double call(const char *method, const nlohmann::json &arguments, int timeoutMs = 60000) {
        const auto started = std::chrono::steady_clock::now();
        const std::string id = std::to_string(++_id);
        const std::string text = nlohmann::json{{"id", id}, {"method", method}, {"arguments", arguments}}.dump();
        QByteArray frame(4, '\0');
        qToLittleEndian<quint32>(quint32(text.size()), frame.data());
        _link->write(frame + QByteArray::fromStdString(text));
        _link->waitForBytesWritten(5000);
        const QByteArray answer = "{\"id\":\"" + QByteArray::fromStdString(id) + '"';
        for (;;) {
            while (_buffer.size() >= 4) {
                const quint32 length = qFromLittleEndian<quint32>(_buffer.constData());
                if (_buffer.size() < qsizetype(4 + length))
                    break;
                const bool mine = QByteArrayView(_buffer.constData() + 4, length).startsWith(answer);
                _buffer.remove(0, 4 + length);
                if (mine)
                    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            }
            if (!_link->waitForReadyRead(timeoutMs))
                qFatal("the core did not answer %s", method);
            _buffer.append(_link->readAll());
        }
    }

private:
    QTemporaryDir _dir;
    QLocalServer _server;
    QLocalSocket *_link = nullptr;
    QProcess _process;
    QByteArray _buffer;
    quint16 _port = 0;
    int _id = 0;
};

// CPU time of a process (all its threads) in seconds.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Time the main thread of a process has run, in milliseconds (the core's control thread).
double mainThreadMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    return stat.readAll().split(' ').value(0).toDouble() / 1e6;
}

// The minimal relay of minimal_relay.h as a process of its own: this executable started again.
class Relay {
public:
    enum Mode { Copy, Splice, AsioCopy };
    Relay(Mode mode, const QString &self, int pipeBytes = 0)
        : _name(mode == Splice ? "relay (splice)" : mode == Copy ? "relay (read/write)" : "asio relay (read/write)") {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        _port = probe.serverPort();
        probe.close();
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = {QStringLiteral("--minimal-relay"),
                            mode == Splice ? QStringLiteral("splice") : mode == Copy ? QStringLiteral("rw") : QStringLiteral("asio"),
                            QString::number(_port)};
        if (pipeBytes > 0)
            args << QString::number(pipeBytes);
        _process.start(self, args);
        _process.waitForStarted(3000);
        for (int i = 0; i < 100; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(_port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
            ::close(fd);
            if (up)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        qFatal("the minimal relay did not start");
    }
    ~Relay() {
        _process.kill();
        _process.waitForFinished(3000);
    }
    quint16 port() const { return _port; }
    qint64 pid() const { return _process.processId(); }
    const char *name() const { return _name; }

private:
    const char *_name;
    QProcess _process;
    quint16 _port = 0;
};

// A generic proxy from Debian, started on a free port with a throw-away configuration.
class Peer {
public:
    enum Kind { HttpConnect, Socks5, Straight };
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
    qint64 pid() const { return _process.processId(); }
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

// Where a tunnel is opened: the core's mixed port (HTTP CONNECT), a peer, or nowhere (Straight:
// the client talks to the origin itself).
struct Via {
    const char *name;
    quint16 port;
    Peer::Kind kind;
    qint64 pid = 0;  // the proxy's process, for its CPU time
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
    // Lets go of the far ends held so far (their tunnels are closed).
    void dropHeld() {
        std::lock_guard lock(_mutex);
        for (const int fd : _held)
            ::close(fd);
        _held.clear();
    }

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
int openTunnel(const Via &via, quint16 port, const char *host = "127.0.0.1") {
    if (via.kind == Peer::Straight)
        return connectTo(port);
    const int fd = connectTo(via.port);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok = false;
    if (via.kind == Peer::HttpConnect) {
        const std::string target = std::string(host) + ':' + std::to_string(port);
        const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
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

Via coreVia(const Core &c) { return {"OstrelCore", c.port(), Peer::HttpConnect, c.pid()}; }

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Rate {
    double perSecond = 0;
    double medianMs = 0;
    int failures = 0;
    qint64 count = 0;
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
    rate.count = qint64(all.size());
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
    sink->dropHeld();
}

std::vector<Via> candidates(const Peer &tiny, const Peer &socks) {
    std::vector<Via> list = {coreVia(*core)};
    if (tiny.available())
        list.push_back({tiny.name(), tiny.port(), tiny.kind(), tiny.pid()});
    if (socks.available())
        list.push_back({socks.name(), socks.port(), socks.kind(), socks.pid()});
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

Relay *relayCopy = nullptr;
Relay *relaySplice = nullptr;
Relay *relayAsio = nullptr;

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The profile of the busy cases: 2,000 proxies, 300 groups, 20,000 rules of DOMAIN-SUFFIX, DOMAIN,
// DOMAIN-KEYWORD and IP-CIDR, then MATCH,DIRECT. The proxies point at a closed port (a delay test
// is refused at once); the bench's name resolves through the hosts table.
quint16 closedPort() {
    static const quint16 port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    return port;
}

QString largeProfile() {
    QString yaml = QStringLiteral("log-level: silent\nhosts:\n  origin.bench.test: 127.0.0.1\nproxies:\n");
    for (int i = 0; i < 2000; ++i)
        yaml += QStringLiteral("  - {name: \"Node %1\", type: http, server: 127.0.0.1, port: %2}\n").arg(i).arg(closedPort());
    yaml += QStringLiteral("proxy-groups:\n");
    for (int g = 0; g < 300; ++g) {
        QStringList members;
        for (int m = 0; m < 40; ++m)
            members << QStringLiteral("\"Node %1\"").arg((g * 37 + m * 11) % 2000);
        yaml += QStringLiteral("  - {name: \"Group %1\", type: %2, url: \"http://127.0.0.1:%3/\", interval: 300, proxies: [%4]}\n")
                    .arg(g)
                    .arg(g % 2 == 0 ? "select" : "url-test")
                    .arg(closedPort())
                    .arg(members.join(QStringLiteral(", ")));
    }
    yaml += QStringLiteral("rules:\n");
    for (int i = 0; i < 19999; ++i) {
        switch (i % 4) {
        case 0: yaml += QStringLiteral("  - DOMAIN-SUFFIX,site%1.example.com,Group %2\n").arg(i).arg(i % 300); break;
        case 1: yaml += QStringLiteral("  - DOMAIN,host%1.example.net,Group %2\n").arg(i).arg(i % 300); break;
        case 2: yaml += QStringLiteral("  - DOMAIN-KEYWORD,keyword%1,REJECT\n").arg(i); break;
        default: yaml += QStringLiteral("  - IP-CIDR,10.%1.%2.0/24,DIRECT,no-resolve\n").arg(i % 256).arg(i / 256 % 256); break;
        }
    }
    yaml += QStringLiteral("  - MATCH,DIRECT\n");
    return yaml;
}

QString patternProfile() {
    QString yaml = QStringLiteral("log-level: silent\nhosts:\n  origin.bench.test: 127.0.0.1\nrules:\n");
    for (int i = 0; i < 10000; ++i) {
        yaml += QStringLiteral("  - \"DOMAIN-REGEX,^(.+\\\\.)?ads[0-9]*\\\\.site%1\\\\.com$,REJECT\"\n").arg(i);
        yaml += QStringLiteral("  - DOMAIN-KEYWORD,tracker%1,REJECT\n").arg(i);
    }
    yaml += QStringLiteral("  - MATCH,DIRECT\n");
    return yaml;
}

const QString kMatchOnly = QStringLiteral("log-level: silent\nhosts:\n  origin.bench.test: 127.0.0.1\nrules:\n  - MATCH,DIRECT\n");

// New connections at concurrency 64 through each, straight loopback first: seven interleaved
// rounds, medians, with each proxy's CPU time per connection and the core's ratios to the others.
void BM_SideBySide(benchmark::State &state) {
    std::vector<Via> list = {{"straight", 0, Peer::Straight, 0}, coreVia(*core),
                             {relayCopy->name(), relayCopy->port(), Peer::HttpConnect, relayCopy->pid()},
                             {relaySplice->name(), relaySplice->port(), Peer::HttpConnect, relaySplice->pid()},
                             {relayAsio->name(), relayAsio->port(), Peer::HttpConnect, relayAsio->pid()}};
    if (tinyproxy->available())
        list.push_back({tinyproxy->name(), tinyproxy->port(), tinyproxy->kind(), tinyproxy->pid()});
    if (microsocks->available())
        list.push_back({microsocks->name(), microsocks->port(), microsocks->kind(), microsocks->pid()});
    std::vector<std::vector<double>> rates(list.size()), cpu(list.size());
    for (auto _ : state) {
        // Short rounds, interleaved: a change of the machine's load falls on every candidate.
        for (int round = 0; round < 7; ++round) {
            for (size_t i = 0; i < list.size(); ++i) {
                const double before = list[i].pid ? processCpuSeconds(list[i].pid) : 0;
                const Rate r = connectionRate(list[i], 64, 1.0);
                const double after = list[i].pid ? processCpuSeconds(list[i].pid) : 0;
                rates[i].push_back(r.perSecond);
                if (r.count > 0)
                    cpu[i].push_back((after - before) / double(r.count) * 1e6);
            }
        }
    }
    const double coreRate = median(rates[1]), coreCpu = median(cpu[1]);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string name = list[i].name;
        state.counters[name + " per_s"] = median(rates[i]);
        if (list[i].pid)
            state.counters[name + " cpu_us"] = median(cpu[i]);
        if (i != 1 && median(rates[i]) > 0)
            state.counters["core/" + name] = coreRate / median(rates[i]);
        if (i > 1 && median(cpu[i]) > 0)
            state.counters["core cpu/" + name] = coreCpu / median(cpu[i]);
    }
}

// The rate at concurrency 64 with the 20,000-rule profile against MATCH alone, alternated.
void BM_RateWithLargeProfile(benchmark::State &state) {
    Core fresh;
    const Via via = coreVia(fresh);
    const QString large = largeProfile();
    std::vector<double> one, many, setupMs;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            fresh.setup(kMatchOnly);
            one.push_back(connectionRate(via, 64, 2.0).perSecond);
            setupMs.push_back(fresh.setup(large));
            many.push_back(connectionRate(via, 64, 2.0).perSecond);
        }
    }
    state.counters["match_only_per_s"] = median(one);
    state.counters["20000_rules_per_s"] = median(many);
    state.counters["ratio"] = median(many) / median(one);
    state.counters["setup_ms"] = median(setupMs);
}

// Bulk streams at once (512 MiB each): straight loopback, the core, the splice relay, interleaved.
void BM_Bulk(benchmark::State &state) {
    const int streams = int(state.range(0));
    const std::vector<Via> list = {{"straight", 0, Peer::Straight, 0}, coreVia(*core),
                                   {relaySplice->name(), relaySplice->port(), Peer::HttpConnect, relaySplice->pid()}};
    std::vector<std::vector<double>> speeds(list.size());
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < list.size(); ++i) {
                const auto t = std::chrono::steady_clock::now();
                std::vector<std::thread> clients;
                std::atomic<bool> ok{true};
                for (int k = 0; k < streams; ++k)
                    clients.emplace_back([&, i] {
                        if (tunnelTransfer(list[i], kLargeTransfer) != kLargeTransfer)
                            ok = false;
                    });
                for (std::thread &c : clients)
                    c.join();
                if (!ok)
                    state.SkipWithError("short transfer");
                speeds[i].push_back(double(kLargeTransfer) * streams / (1024.0 * 1024.0) / seconds(t));
            }
        }
    }
    for (size_t i = 0; i < list.size(); ++i)
        state.counters[std::string(list[i].name) + " MiBps"] = median(speeds[i]);
    state.counters["core/straight"] = median(speeds[1]) / median(speeds[0]);
    state.counters["relay/straight"] = median(speeds[2]) / median(speeds[0]);
}

// One bulk stream through the splice relay with pipes of 64 KiB, 256 KiB and 1 MiB against
// straight loopback, interleaved: how the core's pipe size was chosen.
void BM_PipeSize(benchmark::State &state) {
    const QString self = QCoreApplication::applicationFilePath();
    Relay small(Relay::Splice, self, 64 * 1024), middle(Relay::Splice, self, 256 * 1024), large(Relay::Splice, self, 1024 * 1024);
    const std::vector<Via> list = {{"straight", 0, Peer::Straight, 0}, {"64 KiB", small.port(), Peer::HttpConnect, small.pid()},
                                   {"256 KiB", middle.port(), Peer::HttpConnect, middle.pid()},
                                   {"1 MiB", large.port(), Peer::HttpConnect, large.pid()}};
    std::vector<std::vector<double>> speeds(list.size());
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < list.size(); ++i) {
                const auto t = std::chrono::steady_clock::now();
                if (tunnelTransfer(list[i], kLargeTransfer) != kLargeTransfer)
                    state.SkipWithError("short transfer");
                speeds[i].push_back(double(kLargeTransfer) / (1024.0 * 1024.0) / seconds(t));
            }
        }
    }
    for (size_t i = 0; i < list.size(); ++i)
        state.counters[std::string(list[i].name) + " MiBps"] = median(speeds[i]);
    for (size_t i = 1; i < list.size(); ++i)
        state.counters[std::string(list[i].name) + "/straight"] = median(speeds[i]) / median(speeds[0]);
}

struct Latency {
    double p50 = 0, p99 = 0, max = 0, rate = 0;
};

// Set-up latency of single connections (CONNECT to a name, 16 bytes asked and answered, closed)
// started every 5 ms, one at a time, for `duration` seconds, while `busy` runs on this thread.
Latency probeLatency(const Via &via, double duration, const std::function<void()> &busy) {
    std::atomic<bool> done{false};
    std::vector<double> samples;
    std::thread prober([&] {
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (seconds(start) < duration) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(5);
            const auto t = std::chrono::steady_clock::now();
            const int fd = openTunnel(via, origin->port(), "origin.bench.test");
            if (fd < 0)
                continue;
            char answer[16];
            if (writeAll(fd, "16\n", 3) && readExactly(fd, answer, sizeof answer))
                samples.push_back(seconds(t) * 1000.0);
            ::close(fd);
            if (std::chrono::steady_clock::now() > next)
                next = std::chrono::steady_clock::now();
        }
        done = true;
    });
    while (!done) {
        if (busy)
            busy();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    prober.join();
    Latency l;
    if (samples.empty())
        return l;
    std::sort(samples.begin(), samples.end());
    l.p50 = samples[samples.size() / 2];
    l.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    l.max = samples.back();
    l.rate = double(samples.size()) / duration;
    return l;
}

// Paces a busy action: runs it, then waits out the rest of its period.
std::function<void()> every(int periodMs, std::function<void()> action) {
    return [periodMs, action] {
        const auto t = std::chrono::steady_clock::now();
        action();
        std::this_thread::sleep_until(t + std::chrono::milliseconds(periodMs));
    };
}

enum LatencyCase { Straight, MatchOnly, LargeIdle, Snapshot8000, ProxiesList, Reapply, DelayTests, Patterns };
const char *const kLatencyCases[] = {"straight to the origin", "core, MATCH only", "core, 20,000 rules, idle",
                                     "getConnections every 200 ms, 8,000 tunnels", "getProxies every second",
                                     "configuration applied every second", "delay tests of 2,000 proxies",
                                     "10,000 patterns and 10,000 keywords"};

void BM_SetupLatency(benchmark::State &state) {
    static Core *latencyCore = nullptr;
    static Latency matchOnly, idle;
    const auto which = LatencyCase(state.range(0));
    state.SetLabel(kLatencyCases[which]);
    if (!latencyCore)
        latencyCore = new Core;  // kept for the following cases of this run
    Core &c = *latencyCore;
    const Via via = which == Straight ? Via{"straight", 0, Peer::Straight, 0} : coreVia(c);
    static const QString large = largeProfile();
    std::function<void()> busy;
    std::vector<int> held;
    std::vector<double> callMs, controlMs;
    auto timedCall = [&c, &callMs, &controlMs](const char *method, const nlohmann::json &args) {
        const double before = mainThreadMs(c.pid());
        callMs.push_back(c.call(method, args));
        controlMs.push_back(mainThreadMs(c.pid()) - before);
    };
    int nextProxy = 0;
    switch (which) {
    case Straight: break;
    case MatchOnly: c.setup(kMatchOnly); break;
    case LargeIdle: c.setup(large); break;
    case Snapshot8000:
        held = idleTunnels(via, 8000);
        busy = every(200, [&] { timedCall("getConnections", nullptr); });
        break;
    case ProxiesList: busy = every(1000, [&] { timedCall("getProxies", nullptr); }); break;
    case Reapply: busy = every(1000, [&] { callMs.push_back(c.setup(large)); }); break;
    case DelayTests:
        busy = [&] {
            c.call("asyncTestDelay", {{"proxy-name", "Node " + std::to_string(nextProxy++ % 2000)}, {"timeout", 5000}, {"test-url", ""}});
        };
        break;
    case Patterns: c.setup(patternProfile()); break;
    }
    Latency l;
    for (auto _ : state)
        l = probeLatency(via, 6.0, busy);
    if (which == Snapshot8000)
        state.counters["tunnels_open"] = double(held.size());
    closeAll(held);
    if (which == Patterns)
        c.setup(large);
    if (which == MatchOnly)
        matchOnly = l;
    if (which == LargeIdle)
        idle = l;
    state.counters["p50_ms"] = l.p50;
    state.counters["p99_ms"] = l.p99;
    state.counters["max_ms"] = l.max;
    state.counters["per_s"] = l.rate;
    if (which == LargeIdle && matchOnly.p50 > 0)
        state.counters["p50/match_only"] = l.p50 / matchOnly.p50;
    if (which > LargeIdle && idle.p99 > 0)
        state.counters["p99/idle"] = l.p99 / idle.p99;
    if (!callMs.empty())
        state.counters["call_ms"] = median(callMs);
    if (!controlMs.empty())
        state.counters["core_control_ms"] = median(controlMs);
    if (which == Patterns) {
        delete latencyCore;
        latencyCore = nullptr;
    }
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
BENCHMARK(BM_SideBySide)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RateWithLargeProfile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bulk)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeSize)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetupLatency)->DenseRange(Straight, Patterns)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--minimal-relay") == 0) {
        if (argc == 5)
            MinimalRelay::kPipeSize = std::atoi(argv[4]);
        if (std::strcmp(argv[2], "asio") == 0)
            return AsioRelay::run(std::atoi(argv[3]));
        return MinimalRelay::run(std::strcmp(argv[2], "splice") == 0, std::atoi(argv[3]));
    }
    // Thousands of tunnels hold two descriptors each in the core and two here.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 65536);
    files.rlim_max = std::max(files.rlim_max, files.rlim_cur);
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Origin theOrigin;
    Sink theSink;
    Core theCore;
    Relay copying(Relay::Copy, QCoreApplication::applicationFilePath());
    Relay splicing(Relay::Splice, QCoreApplication::applicationFilePath());
    Relay onAsio(Relay::AsioCopy, QCoreApplication::applicationFilePath());
    relayCopy = &copying;
    relaySplice = &splicing;
    relayAsio = &onAsio;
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
