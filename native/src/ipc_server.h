// The local socket server that the proxy core connects to.
#pragma once

#include "command_queue.h"
#include "poster.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::native {

// Messages towards and from the core are framed as a 4-byte little-endian length and one JSON object.
inline constexpr uint32_t kMaxIpcMessageBytes = 64u * 1024 * 1024;

// Runs on one thread of its own: listens on a Unix domain socket, accepts one core at a time, relays
// what happens as frames, and writes queued messages to the core. Only this process and the
// processes it started (the core and anything it runs) may connect: a peer of another user, or of
// this user but outside this process's tree, is closed at once and reported in a refused frame; the
// reports are paced (the first at once, then one count per interval), so a process that keeps
// connecting costs a closed socket each time and floods nobody. While a connection lives any other
// newcomer is closed too. A message with nothing queued before it is written on the
// caller's thread at once, without waking the server's thread; the state is shared under a mutex
// that the server's thread holds except while it waits in poll().
class IpcServer {
public:
    IpcServer();

    // Replaces any running server (its frame stream ends) by a new one on path; the frames go to stream.
    void restart(uint64_t call, std::string path, uint64_t stream);
    // Queues one message for the connected core; the call completes once it was written whole.
    void send(uint64_t call, std::string message);
    // Closes the connection of that generation (the n-th connected frame of the running server) when
    // it is still the current one, without a disconnected frame: the application refused that peer.
    void closeConnection(uint64_t call, uint64_t generation);
    // Stops the server, drops the connection, ends the frame stream and removes the socket file.
    void stop(uint64_t call);

private:
    struct Outgoing {
        uint64_t call;
        std::string bytes; // length prefix and message
        size_t written = 0;
    };
    struct Client {
        int fd = -1;
        uint64_t generation = 0;
        std::string input;
        size_t consumed = 0;
        std::deque<Outgoing> output;
    };
    struct Server {
        std::string path;
        int listenFd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        StreamSink frames;
        uint64_t connections = 0; // connected frames posted so far
        // Refusals counted since the last refused frame, and when the next one may be posted.
        uint64_t unreported = 0;
        std::chrono::steady_clock::time_point reportAfter{};
    };

    void run();
    void doRestart(uint64_t call, const std::string &path, uint64_t stream);
    void doSend(uint64_t call, std::string message);
    void doStop(uint64_t call);
    void doCloseConnection(uint64_t call, uint64_t generation);
    void shutdownServer();
    void acceptClient();
    // Closes a connection the server does not take, and reports it (paced).
    void refuse(int fd, pid_t pid, bool otherUser);
    // Posts the count of refusals not reported yet once their interval has passed.
    void reportRefusals(std::chrono::steady_clock::time_point now);
    // How long poll() may sleep before a paced report or the end of an accept pause is due (-1: no limit).
    int pollTimeout(std::chrono::steady_clock::time_point now) const;
    void readClient();
    // Relays every complete message read so far; false when the connection was dropped.
    bool relayMessages();
    void writeClient();
    // Closes the connection; pending messages fail with reason. Posts a disconnected frame when asked.
    void dropClient(const std::string &reason, bool postDisconnected);
    void postFrame(FrameType type, std::string_view payload = {});

    CommandQueue _queue;
    std::mutex _state;
    std::optional<Server> _server;
    std::optional<Client> _client;
    // Refusals after a reported one are counted and reported together at most this often (10 s;
    // OSTREL_IPC_REFUSAL_REPORT_MS, read once at start, sets another in milliseconds).
    std::chrono::milliseconds _reportInterval{10000};
    // Accepting waits until then after running out of descriptors (the pending connection stays
    // queued; polling it again at once would spin).
    std::chrono::steady_clock::time_point _acceptPausedUntil{};
    std::thread _thread;
};

} // namespace ostrel::native
