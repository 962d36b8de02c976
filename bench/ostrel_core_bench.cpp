// Throughput and connection rate of OstrelCore's mixed port against straight loopback transfers.
// Everything stays on 127.0.0.1: a local origin serves N bytes per connection, the client reads
// them either straight from the origin or through a CONNECT tunnel of the core (rule MATCH,DIRECT).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

// The origin: reads "<bytes>\n" and sends that many bytes, then closes.
class Origin {
public:
    Origin() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(_fd, 512);
        socklen_t len = sizeof addr;
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        _port = ntohs(addr.sin_port);
        _thread = std::thread([this] {
            for (;;) {
                const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                std::thread([client] { serve(client); }).detach();
            }
        });
    }
    ~Origin() {
        ::shutdown(_fd, SHUT_RDWR);
        ::close(_fd);
        _thread.join();
    }
    quint16 port() const { return _port; }

private:
    static void serve(int fd) {
        char line[32] = {};
        size_t got = 0;
        while (got < sizeof line - 1) {
            const ssize_t n = ::recv(fd, line + got, 1, 0);
            if (n <= 0 || line[got] == '\n')
                break;
            ++got;
        }
        qint64 remaining = std::atoll(line);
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
    quint16 _port = 0;
    std::thread _thread;
};

// The real core, driven over its control socket the way the native library does.
class Core {
public:
    Core() {
        const QString socketPath = _dir.path() + QStringLiteral("/core.sock");
        _server.listen(socketPath);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(OSTREL_BIN_DIR "/OstrelCore"), {socketPath});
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

Origin *origin = nullptr;
Core *core = nullptr;

qint64 straightTransfer(qint64 bytes) {
    const int fd = connectTo(origin->port());
    const std::string request = std::to_string(bytes) + "\n";
    writeAll(fd, request.data(), request.size());
    const qint64 got = drain(fd);
    ::close(fd);
    return got;
}

// A CONNECT tunnel through the mixed port to the origin.
qint64 proxiedTransfer(qint64 bytes) {
    const int fd = connectTo(core->port());
    if (fd < 0)
        return -1;
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(origin->port()) + " HTTP/1.1\r\n\r\n";
    writeAll(fd, connect.data(), connect.size());
    std::string head;
    char c;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (::recv(fd, &c, 1, 0) != 1) {
            ::close(fd);
            return -1;
        }
        head += c;
    }
    const std::string request = std::to_string(bytes) + "\n";
    writeAll(fd, request.data(), request.size());
    const qint64 got = drain(fd);
    ::close(fd);
    return got;
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_StraightLoopback(benchmark::State &state) {
    for (auto _ : state) {
        if (straightTransfer(kLargeTransfer) != kLargeTransfer)
            state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(state.iterations() * kLargeTransfer);
}

void BM_ThroughMixedPort(benchmark::State &state) {
    for (auto _ : state) {
        if (proxiedTransfer(kLargeTransfer) != kLargeTransfer)
            state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(state.iterations() * kLargeTransfer);
}

// Both transfers in one iteration, so the ratio compares like with like on a busy machine.
void BM_ThroughputRatio(benchmark::State &state) {
    double straight = 0, proxied = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        straightTransfer(kLargeTransfer);
        straight += seconds(t);
        t = std::chrono::steady_clock::now();
        proxiedTransfer(kLargeTransfer);
        proxied += seconds(t);
    }
    const double mib = double(kLargeTransfer) * double(state.iterations()) / (1024.0 * 1024.0);
    state.counters["straight_MiBps"] = mib / straight;
    state.counters["proxied_MiBps"] = mib / proxied;
    state.counters["ratio"] = straight / proxied;
}

void BM_NewConnections(benchmark::State &state) {
    for (auto _ : state) {
        if (proxiedTransfer(16) != 16)
            state.SkipWithError("connection failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NewConnectionsStraight(benchmark::State &state) {
    for (auto _ : state) {
        if (straightTransfer(16) != 16)
            state.SkipWithError("connection failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// Wall-clock time throughout: the core's own CPU time is not this process's.
BENCHMARK(BM_StraightLoopback)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ThroughMixedPort)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ThroughputRatio)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_NewConnectionsStraight)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_NewConnections)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Origin theOrigin;
    Core theCore;
    origin = &theOrigin;
    core = &theCore;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
