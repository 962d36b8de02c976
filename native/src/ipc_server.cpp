#include "ipc_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostrel::native {

namespace {

using Clock = std::chrono::steady_clock;

// How long accepting rests after the process ran out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The parent of a process, from /proc; 0 when unknown.
pid_t parentOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *file = std::fopen(path, "re");
    if (!file)
        return 0;
    char line[1024];
    const size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[n] = '\0';
    // "<pid> (<name>) <state> <ppid> ...": the name may hold anything, so read after its last ')'.
    const char *close = std::strrchr(line, ')');
    int parent = 0;
    char state = 0;
    if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return 0;
    return static_cast<pid_t>(parent);
}

// Whether pid is a child this process started (the launched core). Asked of the kernel, not of
// /proc: a /proc mounted with hidepid hides a core with file capabilities. The child is only
// looked at, never reaped (WNOWAIT), so whoever waits for it still does.
bool isOwnChild(pid_t pid) {
    if (pid <= 0)
        return false;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0;
}

// True for this process and the processes it started, directly or further down.
bool isOwnProcessTree(pid_t pid) {
    if (isOwnChild(pid))
        return true;
    const pid_t self = getpid();
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == self)
            return true;
        pid = parentOf(pid);
    }
    return pid == self;
}

std::string systemError(const std::string &what, int error) {
    return what + ": " + std::strerror(error);
}

std::string encodeFrame(FrameType type, std::string_view payload) {
    std::string frame;
    frame.reserve(1 + payload.size());
    frame.push_back(static_cast<char>(type));
    frame.append(payload);
    Writer w;
    w.bytes(frame);
    return w.take();
}

uint32_t readLength(const char *p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

} // namespace

IpcServer::IpcServer() {
    if (const char *interval = std::getenv("OSTREL_IPC_REFUSAL_REPORT_MS")) {
        char *end = nullptr;
        const long ms = std::strtol(interval, &end, 10);
        if (end != interval && *end == '\0' && ms > 0)
            _reportInterval = std::chrono::milliseconds(ms);
    }
    _thread = std::thread([this] { run(); });
    _thread.detach(); // lives as long as the process; the library is never unloaded
}

void IpcServer::restart(uint64_t call, std::string path, uint64_t stream) {
    _queue.push([this, call, path = std::move(path), stream] { doRestart(call, path, stream); });
}

void IpcServer::send(uint64_t call, std::string message) {
    {
        std::unique_lock lock(_state);
        if (_server && _client && _client->output.empty() && _queue.empty()) {
            doSend(call, std::move(message));
            const bool rest = _client && !_client->output.empty();
            lock.unlock();
            if (rest)
                _queue.push([] {});  // the server's thread now waits for room to write the rest
            return;
        }
    }
    _queue.push([this, call, message = std::move(message)]() mutable { doSend(call, std::move(message)); });
}

void IpcServer::stop(uint64_t call) {
    _queue.push([this, call] { doStop(call); });
}

void IpcServer::closeConnection(uint64_t call, uint64_t generation) {
    _queue.push([this, call, generation] { doCloseConnection(call, generation); });
}

void IpcServer::run() {
    std::unique_lock lock(_state);
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {_queue.wakeFd(), POLLIN, 0};
        const bool accepting = _server && Clock::now() >= _acceptPausedUntil;
        const int listenIndex = accepting ? static_cast<int>(count) : -1;
        if (accepting)
            fds[count++] = {_server->listenFd, POLLIN, 0};
        const int clientIndex = _client ? static_cast<int>(count) : -1;
        if (_client)
            fds[count++] = {_client->fd, static_cast<short>(POLLIN | (_client->output.empty() ? 0 : POLLOUT)), 0};

        lock.unlock();
        const int polled = poll(fds, count, pollTimeout(Clock::now()));
        lock.lock();
        if (_server)
            reportRefusals(Clock::now());
        if (polled < 0) {
            if (errno == EINTR)
                continue;
            if (_server) {
                postFrame(FrameType::error, systemError("socket server poll failed", errno));
                shutdownServer();
            }
            continue;
        }
        // Client first: data that arrived before a command (say, stop) is still relayed. A send on
        // another thread may have replaced the connection meanwhile: only its own descriptor counts.
        if (clientIndex >= 0 && _client && _client->fd == fds[clientIndex].fd && fds[clientIndex].revents) {
            if (fds[clientIndex].revents & (POLLIN | POLLHUP | POLLERR))
                readClient();
            if (_client && (fds[clientIndex].revents & POLLOUT))
                writeClient();
        }
        if (listenIndex >= 0 && _server && (fds[listenIndex].revents & POLLIN))
            acceptClient();
        if (fds[0].revents & POLLIN)
            _queue.runPending();
    }
}

int IpcServer::pollTimeout(Clock::time_point now) const {
    Clock::time_point wake = Clock::time_point::max();
    if (_server && now < _acceptPausedUntil)
        wake = _acceptPausedUntil;
    if (_server && _server->unreported > 0)
        wake = std::min(wake, _server->reportAfter);
    if (wake == Clock::time_point::max())
        return -1;
    if (wake <= now)
        return 0;
    // Rounded up, so the wake-up does not come a moment early and poll again at once.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
}

void IpcServer::refuse(int fd, pid_t pid, bool otherUser) {
    close(fd);
    const auto now = Clock::now();
    if (_server->unreported > 0 || now < _server->reportAfter) {
        ++_server->unreported;
        return;
    }
    postFrame(FrameType::refused, "Refused core connection from process " + std::to_string(pid)
                                      + (otherUser ? " of another user" : ": not started by this client"));
    _server->reportAfter = now + _reportInterval;
}

void IpcServer::reportRefusals(Clock::time_point now) {
    if (_server->unreported == 0 || now < _server->reportAfter)
        return;
    postFrame(FrameType::refused, "Refused " + std::to_string(_server->unreported)
                                      + " more core connections from processes this client did not start");
    _server->unreported = 0;
    _server->reportAfter = now + _reportInterval;
}

void IpcServer::postFrame(FrameType type, std::string_view payload) {
    if (_server)
        _server->frames.item(encodeFrame(type, payload));
}

void IpcServer::doRestart(uint64_t call, const std::string &path, uint64_t stream) {
    shutdownServer();

    StreamSink frames(stream);
    auto fail = [&](const std::string &text) {
        frames.item(encodeFrame(FrameType::error, text));
        frames.end();
        poster().error(call, text);
    };

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty())
        return fail("socket path is empty");
    if (path.size() >= sizeof(address.sun_path))
        return fail("socket path is too long (" + std::to_string(path.size()) + " bytes, at most "
                    + std::to_string(sizeof(address.sun_path) - 1) + "): " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // A leftover socket of this user from an earlier run is replaced; anything else at the path is kept.
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != geteuid())
            return fail("socket path " + path + " is taken by a file that is not a socket of this user");
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(systemError("cannot remove the stale socket " + path, errno));
    } else if (errno != ENOENT) {
        return fail(systemError("cannot inspect socket path " + path, errno));
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(systemError("cannot create socket", errno));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        return fail(systemError("cannot bind socket " + path, error));
    }
    // Nobody can connect before listen(), so tightening the mode here leaves no window.
    struct stat bound {};
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &bound) != 0 || listen(fd, 8) != 0) {
        const int error = errno;
        close(fd);
        unlink(path.c_str());
        return fail(systemError("cannot listen on socket " + path, error));
    }

    _server = Server{path, fd, bound.st_dev, bound.st_ino, frames};
    postFrame(FrameType::ready);
    poster().result(call);
}

void IpcServer::doSend(uint64_t call, std::string message) {
    if (!_server)
        return poster().error(call, "cannot send: the socket server is not running");
    if (!_client)
        return poster().error(call, "cannot send: no core is connected");
    if (message.size() > kMaxIpcMessageBytes)
        return poster().error(call, "cannot send: the message of " + std::to_string(message.size())
                                        + " bytes exceeds the limit of 64 MiB");
    Outgoing out{call, {}, 0};
    out.bytes.reserve(4 + message.size());
    const auto n = static_cast<uint32_t>(message.size());
    for (int i = 0; i < 4; ++i)
        out.bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.bytes.append(message);
    _client->output.push_back(std::move(out));
    writeClient(); // most messages go out at once; the rest waits for POLLOUT
}

void IpcServer::doStop(uint64_t call) {
    shutdownServer();
    poster().result(call);
}

void IpcServer::doCloseConnection(uint64_t call, uint64_t generation) {
    // That connection has ended already (a later one may be current): nothing to do.
    if (_client && _client->generation == generation)
        dropClient("the core connection was refused", false);
    poster().result(call);
}

void IpcServer::shutdownServer() {
    if (_client)
        dropClient("the socket server stopped", false);
    if (!_server)
        return;
    close(_server->listenFd);
    // Remove the socket file only while it is still the one this server created.
    struct stat current {};
    if (lstat(_server->path.c_str(), &current) == 0 && current.st_dev == _server->dev && current.st_ino == _server->ino)
        unlink(_server->path.c_str());
    _server->frames.end();
    _server.reset();
}

void IpcServer::acceptClient() {
    for (;;) {
        const int fd = accept4(_server->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Transient: the pending connection stays queued; try again after a pause.
                _acceptPausedUntil = Clock::now() + kAcceptPause;
                return;
            }
            postFrame(FrameType::error, systemError("socket server accept failed", errno));
            shutdownServer();
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            close(fd);
            continue;
        }
        // Only a process of this user that this process started may speak for the core.
        if (peer.uid != geteuid() || !isOwnProcessTree(peer.pid)) {
            refuse(fd, peer.pid, peer.uid != geteuid());
            continue;
        }
        // One core at a time: while a connection lives, a newcomer is turned away, so no other
        // process can take the link from the core it serves.
        if (_client) {
            close(fd);
            continue;
        }
        _client = Client{fd, ++_server->connections, {}, 0, {}};
        std::string pid;
        if (peer.pid > 0) {
            const auto v = static_cast<uint32_t>(peer.pid);
            for (int i = 0; i < 4; ++i)
                pid.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
        postFrame(FrameType::connected, pid);
    }
}

void IpcServer::readClient() {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = recv(_client->fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // End of stream or a broken connection; everything complete was relayed already.
            dropClient("the core disconnected", true);
            return;
        }
        _client->input.append(buffer, static_cast<size_t>(n));
        if (!relayMessages())
            return;
    }
}

bool IpcServer::relayMessages() {
    auto &c = *_client;
    while (c.input.size() - c.consumed >= 4) {
        const uint32_t length = readLength(c.input.data() + c.consumed);
        if (length > kMaxIpcMessageBytes) {
            postFrame(FrameType::error, "core sent a message of " + std::to_string(length)
                                            + " bytes, over the limit of 64 MiB; connection closed");
            dropClient("the core sent an oversized message", true);
            return false;
        }
        if (c.input.size() - c.consumed - 4 < length)
            break;
        postFrame(FrameType::data, std::string_view(c.input).substr(c.consumed + 4, length));
        c.consumed += 4 + length;
    }
    if (c.consumed == c.input.size()) {
        c.input.clear();
        c.consumed = 0;
    } else if (c.consumed > (1u << 20)) {
        c.input.erase(0, c.consumed);
        c.consumed = 0;
    }
    return true;
}

void IpcServer::writeClient() {
    auto &c = *_client;
    while (!c.output.empty()) {
        auto &out = c.output.front();
        const ssize_t n = ::send(c.fd, out.bytes.data() + out.written, out.bytes.size() - out.written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            const std::string reason = systemError("writing to the core failed", errno);
            dropClient(reason, true);
            return;
        }
        out.written += static_cast<size_t>(n);
        if (out.written == out.bytes.size()) {
            poster().result(out.call);
            c.output.pop_front();
        }
    }
}

void IpcServer::dropClient(const std::string &reason, bool postDisconnected) {
    if (!_client)
        return;
    Client client = std::move(*_client);
    _client.reset();
    close(client.fd);
    for (auto &out : client.output)
        poster().error(out.call, "cannot send: " + reason);
    if (postDisconnected)
        postFrame(FrameType::disconnected);
}

} // namespace ostrel::native
