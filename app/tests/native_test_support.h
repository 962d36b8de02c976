// Helpers for tests of the native bridge and the core transport: running tasks to completion on the
// event loop, collecting stream events, and a fake core speaking the socket framing.
#pragma once

#include "common/errors.h"
#include "common/stream.h"
#include "native_bridge/native_bridge.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

namespace test {

// Lets queued deliveries run.
inline void drain(int rounds = 5) {
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    QString errorText() const { return error ? compactError(error) : QString(); }
};

// Starts awaiting an awaitable (a task or a shared future); the outcome fills in once it completes.
template <typename T, typename Awaitable>
std::shared_ptr<Outcome<T>> start(Awaitable awaitable) {
    auto outcome = std::make_shared<Outcome<T>>();
    auto run = [](Awaitable a, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(a);
                out->value.emplace();
            } else {
                out->value.emplace(co_await std::move(a));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    };
    run(std::move(awaitable), outcome);
    return outcome;
}

// Runs the event loop until the outcome is in (at most timeoutMs).
template <typename T>
bool waitDone(const std::shared_ptr<Outcome<T>> &outcome, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!outcome->done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!outcome->done)
            QTest::qSleep(1);
    }
    return outcome->done;
}

template <typename T, typename Awaitable>
std::shared_ptr<Outcome<T>> await(Awaitable awaitable, int timeoutMs = 10000) {
    auto outcome = start<T>(std::move(awaitable));
    waitDone(outcome, timeoutMs);
    return outcome;
}

// Initialises the native bridge with the real library unless a test before did; whether it is.
inline bool requireBridge() {
    if (!NativeBridge::isInitialised()) {
        auto init = await<void>(NativeBridge::init());
        if (init->error)
            qWarning("%s", qPrintable(init->errorText()));
    }
    return NativeBridge::isInitialised();
}

// Everything a stream delivers, in order.
template <typename T>
struct Recorder {
    QList<T> values;
    QStringList errors;
    bool done = false;
    StreamSubscription subscription;

    explicit Recorder(const Stream<T> &stream) {
        subscription = stream.listen([this](const T &v) { values.append(v); },
                                     [this](const std::exception_ptr &e) { errors.append(compactError(e)); },
                                     [this] { done = true; });
    }
};

// A stand-in for the proxy core: a client of the native library's socket that frames each message
// as a 4-byte little-endian length and the bytes.
class FakeCore {
public:
    ~FakeCore() { disconnect(); }

    bool connectTo(const QString &path) {
        disconnect();
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray p = path.toUtf8();
        if (_fd < 0 || p.size() >= static_cast<int>(sizeof address.sun_path))
            return false;
        memcpy(address.sun_path, p.constData(), static_cast<size_t>(p.size()) + 1);
        return ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }

    void disconnect() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    bool writeRaw(const QByteArray &bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    static QByteArray lengthPrefix(quint32 n) {
        QByteArray header(4, '\0');
        for (int i = 0; i < 4; ++i)
            header[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return header;
    }

    bool send(const QByteArray &message) { return writeRaw(lengthPrefix(static_cast<quint32>(message.size())) + message); }

    // One framed message, or absent when none arrived within timeoutMs (the event loop keeps running).
    std::optional<QByteArray> read(int timeoutMs = 5000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (_buffer.size() >= 4) {
                quint32 n = 0;
                for (int i = 0; i < 4; ++i)
                    n |= static_cast<quint32>(static_cast<quint8>(_buffer[i])) << (8 * i);
                if (static_cast<quint32>(_buffer.size()) >= 4 + n) {
                    QByteArray message = _buffer.mid(4, n);
                    _buffer.remove(0, 4 + n);
                    return message;
                }
            }
            pollfd pfd{_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) > 0) {
                char chunk[65536];
                const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return std::nullopt;
                _buffer.append(chunk, n);
            }
            QCoreApplication::processEvents();
        }
        return std::nullopt;
    }

    // True when the server closed this connection (end of stream) within timeoutMs.
    bool closedByServer(int timeoutMs = 5000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            pollfd pfd{_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) > 0) {
                char c;
                const ssize_t n = ::recv(_fd, &c, 1, 0);
                if (n <= 0)
                    return true;
            }
            QCoreApplication::processEvents();
        }
        return false;
    }

private:
    int _fd = -1;
    QByteArray _buffer;
};

// A message of the native library's socket: its type byte, then the payload.
inline QByteArray frame(int type, const QByteArray &payload = {}) {
    return QByteArray(1, static_cast<char>(type)) + payload;
}

inline QByteArray le32(quint32 v) {
    return FakeCore::lengthPrefix(v);
}

// A process of this user that this process did not start, as far as the system can tell (a double
// fork leaves it to another parent): it connects to the socket path as soon as it exists, stays
// until the server closes the connection, and connects again at once, for as long as it lives.
class Squatter {
public:
    explicit Squatter(const QString &path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray p = path.toUtf8();
        memcpy(address.sun_path, p.constData(), std::min<size_t>(static_cast<size_t>(p.size()) + 1, sizeof address.sun_path - 1));
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const pid_t child = ::fork();
        if (child == 0) {
            // Only async-signal-safe calls from here on: the parent has threads.
            if (::fork() != 0)
                ::_exit(0);
            ::dup2(fds[1], 3);
            ::close_range(4, ~0U, 0); // none of the test's descriptors (sockets, pipes) stays open here
            const pid_t self = ::getpid();
            if (::write(3, &self, sizeof self) != sizeof self)
                ::_exit(1);
            for (;;) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
                    const char one = 1;
                    if (::write(3, &one, 1) != 1)
                        ::_exit(1);
                    char byte;
                    while (::read(fd, &byte, 1) > 0) {
                    }
                } else {
                    const timespec pause{0, 1000000};
                    ::nanosleep(&pause, nullptr);
                }
                ::close(fd);
            }
        }
        ::close(fds[1]);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        _pipe = fds[0];
        if (::read(_pipe, &_pid, sizeof _pid) != sizeof _pid)
            _pid = 0;
        ::fcntl(_pipe, F_SETFL, O_NONBLOCK);
    }
    ~Squatter() {
        if (_pid > 0)
            ::kill(_pid, SIGKILL);
        if (_pipe >= 0)
            ::close(_pipe);
    }
    Squatter(const Squatter &) = delete;
    Squatter &operator=(const Squatter &) = delete;

    pid_t pid() const { return _pid; }
    // The connections it has made so far.
    int connections() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(_pipe, buffer, sizeof buffer)) > 0)
            _connections += static_cast<int>(n);
        return _connections;
    }

private:
    int _pipe = -1;
    pid_t _pid = 0;
    int _connections = 0;
};

} // namespace test
