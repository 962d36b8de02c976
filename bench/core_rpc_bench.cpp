// Round trip of a small core request (getIsInit) through the whole stack (controller, RPC client,
// transport binding, native library socket server, OstrelCore and back) against a raw Unix-socket
// ping-pong of the same sizes with a forked echo process. Prints the ratio and requests per second.
#include "run_to_end.h"

#include <benchmark/benchmark.h>

#include "common/app_path.h"
#include "core/core_controller.h"
#include "native_bridge/native_bridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The request and answer as they travel for getIsInit.
const QByteArray kRequest = R"({"id":"1","method":"getIsInit","arguments":null})";
// This is 25 bytes against 48 for the request, so with the 4-byte length in front a round trip
// moves 52 bytes out and 29 back. The echo child in the raw benchmark sends these bytes whatever
// it has read.
const QByteArray kAnswer = R"({"id":"1","result":false})";

// The fastest repetition of a benchmark: on a shared machine noise only ever adds time.
struct Measured {
    // Zero means nothing was recorded yet, which is why record() ignores values that are not
    // positive. Recording 900, 700 and then 800 leaves 700.
    double nsPerRoundTrip = 0;
    void record(double ns) {
        if (ns > 0 && (nsPerRoundTrip == 0 || ns < nsPerRoundTrip))
            nsPerRoundTrip = ns;
    }
};
// The benchmark functions fill these and main reads them after the run. The library may call a
// benchmark function several times with different iteration counts, and each completed measurement
// goes through record().
Measured rawResult;
Measured directResult;
Measured stackResult;

// A stream socket may accept fewer bytes than asked, so the loop moves on by what was taken until
// nothing is left. main ignores SIGPIPE, so writing to a closed peer ends here as false instead of
// killing the process.
bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Collects exactly size bytes, since one read may return only part of a frame. End of stream gives
// 0 and counts as failure, which is how the echo child notices that the parent has closed. A size
// of 0 succeeds without reading.
bool readAll(int fd, char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A frame as the core link carries it: 4-byte little-endian length, then the payload.
bool writeFrame(int fd, const QByteArray &payload) {
    char header[4];
    const quint32 size = quint32(payload.size());
    std::memcpy(header, &size, 4);
    return writeAll(fd, header, 4) && writeAll(fd, payload.constData(), size_t(payload.size()));
}

bool readFrame(int fd, QByteArray &payload) {
    char header[4];
    if (!readAll(fd, header, 4))
        return false;
    quint32 size = 0;
    std::memcpy(&size, header, 4);
    // The length must be known before the payload can be read, so the buffer is sized between the
    // two reads. Callers pass the same QByteArray for each frame, and its old content is
    // overwritten.
    payload.resize(qsizetype(size));
    return readAll(fd, payload.data(), size);
}

void BM_RawUnixSocketPingPong(benchmark::State &state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    // Both processes hold both descriptors after the fork, so each closes the end it does not use.
    // If the child kept its copy of fds[0], the parent's close would not produce end of stream and
    // waitpid would wait forever.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        QByteArray request;
        // All the work is in the condition: one answer for each request until a read or write
        // fails. The child then leaves with _exit, so it neither runs the exit handlers nor
        // flushes the stdio buffers inherited from the parent.
        while (readFrame(fds[1], request) && writeFrame(fds[1], kAnswer)) {
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray answer;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The next request is sent only after the previous answer has been read in full, so this
        // measures latency with one request in flight, not pipelined throughput.
        if (!writeFrame(fds[0], kRequest) || !readFrame(fds[0], answer)) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    // The mean over this call: 5,000,000 ns over 1,000 iterations records 5,000 ns. The lower
    // bound of 1 keeps the divisor from being zero.
    rawResult.record(double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                               double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same request answered by OstrelCore itself, over a plain blocking socket server: the part of
// the round trip that the core costs on its own.
void BM_CoreDirectGetIsInit(benchmark::State &state) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("direct.sock")));
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, so that copying at most one byte less than sun_path holds always leaves a
    // terminating zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    // The socket has to be listening before the core process starts, because the core connects to
    // it as the client. One peer is expected.
    if (::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(server, 1) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    QProcess core;
    core.start(QStringLiteral(OSTREL_BIN_DIR "/OstrelCore"), {QString::fromLocal8Bit(path)});
    // Returns once the core has connected, so the clock started below does not include process
    // start-up.
    const int peer = ::accept(server, nullptr, nullptr);
    QByteArray answer;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!writeFrame(peer, kRequest) || !readFrame(peer, answer)) {
            state.SkipWithError("core did not answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    directResult.record(double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                                  double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ::close(peer);
    ::close(server);
    // The sockets are closed first so that the core sees its connection end. If it is still
    // running after 5 seconds, the QProcess destructor kills it.
    core.waitForFinished(5000);
}

// The whole stack, started once for the run.
struct Stack {
    // The order of these members matters: they are destroyed in reverse, so the controller goes
    // before the service and paths it was built from, and the temporary directory is removed last.
    QTemporaryDir root;
    std::unique_ptr<AppPath> paths;
    std::shared_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;

    template <typename T>
    static std::optional<T> run(QCoro::Task<T> task) {
        return runToEnd(std::move(task));
    }

    bool start() {
        QDir().mkpath(root.filePath(QStringLiteral("tmp")));
        // The callbacks capture this, so a Stack must stay at its address while they can still be
        // called.
        paths = std::make_unique<AppPath>(DirectoryQueries{
            [this] { return root.filePath(QStringLiteral("home")); },
            [this] { return root.filePath(QStringLiteral("tmp")); },
            [this] { return root.filePath(QStringLiteral("cache")); },
            {},
        });
        CoreServiceOptions options;
        options.socketPath = paths->privateDirPath() + QStringLiteral("/bench.sock");
        options.corePath = QStringLiteral(OSTREL_BIN_DIR "/OstrelCore");
        service = CoreService::create(options);
        controller = std::make_unique<CoreController>(*service, *paths);
        bool initialised = false;
        // The lambda captures nothing and takes the flag as a parameter, since captures live in
        // the lambda object and not in the coroutine frame. The flag is set only if
        // NativeBridge::init() finishes without throwing, and it outlives the coroutine because
        // run() comes before the check.
        auto init = [](bool &ok) -> QCoro::Task<bool> {
            co_await NativeBridge::init();
            ok = true;
            co_return true;
        };
        run(init(initialised));
        if (!initialised)
            return false;
        SharedFuture<CoreLifecycleResult> starting = controller->start();
        auto waitStart = [](SharedFuture<CoreLifecycleResult> f) -> QCoro::Task<bool> {
            co_await f;
            co_return true;
        };
        // An empty optional from run() becomes false, so main leaves the stack pointer null.
        return run(waitStart(starting)).value_or(false);
    }

    void stop() {
        // main calls stop() even when start() returned false. The service exists before the first
        // early return in start(), so it is closed in that case too.
        if (!service)
            return;
        auto waitClose = [](SharedFuture<CoreLifecycleResult> f) -> QCoro::Task<bool> {
            co_await f;
            co_return true;
        };
        run(waitClose(service->close()));
    }
};

// Points to the local object in main and stays null if start-up failed; the benchmark below then
// reports an error instead of running.
Stack *stack = nullptr;

void BM_CoreRoundTripGetIsInit(benchmark::State &state) {
    if (!stack) {
        state.SkipWithError("core stack not running");
        return;
    }
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The test below asks whether an answer arrived, not what it says: an optional holding
        // false is a successful round trip.
        const std::optional<bool> answer = Stack::run(stack->controller->isInit());
        if (!answer) {
            state.SkipWithError("getIsInit failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    stackResult.record(double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                                 double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Much of each round trip is spent waiting for another process, which this process's CPU time
// would miss. Wall-clock time therefore drives the iteration count and the requests_per_s rate.
BENCHMARK(BM_RawUnixSocketPingPong)->UseRealTime();
BENCHMARK(BM_CoreDirectGetIsInit)->UseRealTime();
BENCHMARK(BM_CoreRoundTripGetIsInit)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    // Declared after app, so it is destroyed while the QCoreApplication still exists.
    Stack running;
    if (running.start())
        stack = &running;
    else
        std::fprintf(stderr, "the core stack did not start\n");
    benchmark::RunSpecifiedBenchmarks();
    running.stop();
    benchmark::Shutdown();
    // A result stays zero when its benchmark was filtered out or could not run. The ratio needs
    // both values, and the check also avoids dividing by zero.
    if (rawResult.nsPerRoundTrip > 0 && stackResult.nsPerRoundTrip > 0) {
        std::printf("raw round trip: %.1f us (%.0f requests/s)\n", rawResult.nsPerRoundTrip / 1000.0,
                    1e9 / rawResult.nsPerRoundTrip);
        if (directResult.nsPerRoundTrip > 0)
            std::printf("getIsInit answered by OstrelCore over a plain socket: %.1f us (%.0f requests/s)\n",
                        directResult.nsPerRoundTrip / 1000.0, 1e9 / directResult.nsPerRoundTrip);
        std::printf("getIsInit through the stack: %.1f us (%.0f requests/s)\n", stackResult.nsPerRoundTrip / 1000.0,
                    1e9 / stackResult.nsPerRoundTrip);
        // With 2,500 ns raw and 6,000 ns through the stack this prints 2.40. The goal is only
        // printed; the exit status does not depend on it.
        std::printf("ratio stack / raw: %.2f (goal: at most 3)\n", stackResult.nsPerRoundTrip / rawResult.nsPerRoundTrip);
    }
    return 0;
}
