/*
 * Accepts loopback clients, reads a CONNECT head, connects to the target it names and copies bytes
 * both ways until both directions have ended. A connection stays with the worker thread that
 * accepted it, so its state needs no locks. Epoll events only set sticky readiness flags on the
 * connection. onEvent then advances it from head to connecting to relaying, and pump moves bytes
 * until a system call answers EAGAIN and clears a flag. Closed connections are collected in a list
 * and freed after the current batch of events.
 */
#pragma once

// The least code that does a CONNECT relay's job, as the baseline of the core's data plane: no
// rules, no tracking, no control link. One thread per processor, each with its own epoll set
// waiting on one shared listening socket; every socket registered once, edge-triggered. Moves
// bytes with read/write, or with splice through 256 KiB pipes. Run as a process of its own (the
// bench starts itself with --minimal-relay), so its CPU time is measured like a proxy's.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace MinimalRelay {

// Read by the workers without synchronisation, so set it before run() starts them.
inline int kPipeSize = 256 * 1024;  // the bench may ask for another size
constexpr size_t kChunk = 64 * 1024;

struct Conn;

// What epoll's data pointer refers to: it tells which of a connection's two sockets an event is
// for.
struct End {
    Conn *conn;
    bool remote;
};

// One direction of a tunnel. Bytes taken from the source but not yet delivered sit in `pending` or
// in the pipe, with `inPipe` counting the latter.
struct Dir {
    int pipeRead = -1, pipeWrite = -1;
    size_t inPipe = 0;
    std::string pending;
    bool srcEnded = false, done = false;
};

// Both ends point back at this object, and epoll holds their addresses, so a Conn must not be
// copied or moved.
struct Conn {
    int client = -1, remote = -1;
    End clientEnd{this, false}, remoteEnd{this, true};
    enum { Head, Connecting, Relay, Dead } state = Head;
    std::string head;
    // The client flags start out true: a wrong guess costs one call that answers EAGAIN. The
    // remote flags wait for epoll to report.
    bool cr = true, cw = true, rr = false, rw = false;  // readable/writable
    Dir up, down;                                       // up: client -> remote
};

// May be called twice, as the state check makes the second call do nothing. The object is only
// queued for deletion, because later events of the same batch may still point at it.
inline void closeConn(Conn *c, std::vector<Conn *> &dead) {
    if (c->state == Conn::Dead)
        return;
    c->state = Conn::Dead;
    if (c->client >= 0)
        ::close(c->client);
    if (c->remote >= 0)
        ::close(c->remote);
    for (Dir *d : {&c->up, &c->down}) {
        if (d->pipeRead >= 0) {
            ::close(d->pipeRead);
            ::close(d->pipeWrite);
        }
    }
    dead.push_back(c);
}

// Moves what can be moved one way; false on a failure that ends the connection.
inline bool pump(Conn *c, Dir &d, int src, int dst, bool &srcReadable, bool &dstWritable, bool splice) {
    // Shared by the connections of a thread, so whatever the destination does not take must be
    // copied to `pending` before pump returns.
    static thread_local char buffer[kChunk];
    (void)c;
    for (;;) {
        bool progress = false;
        // `pending` goes out before the pipe: even in splice mode it holds the 200 reply or the
        // client bytes that came with the head, which precede anything spliced.
        if (dstWritable && !d.pending.empty()) {
            const ssize_t n = ::send(dst, d.pending.data(), d.pending.size(), MSG_NOSIGNAL);
            if (n > 0) {
                d.pending.erase(0, size_t(n));
                progress = true;
            } else if (errno == EAGAIN) {
                dstWritable = false;
            } else {
                return false;
            }
        } else if (dstWritable && d.inPipe > 0) {
            const ssize_t n = ::splice(d.pipeRead, nullptr, dst, nullptr, d.inPipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                d.inPipe -= size_t(n);
                progress = true;
            } else if (errno == EAGAIN) {
                dstWritable = false;
            } else {
                return false;
            }
        }
        if (d.srcEnded) {
            // The end of the source is passed on only after its last byte has left. The other
            // direction may carry on.
            if (d.pending.empty() && d.inPipe == 0 && !d.done) {
                ::shutdown(dst, SHUT_WR);
                d.done = true;
            }
            return true;
        }
        if (srcReadable) {
            ssize_t n;
            if (splice) {
                if (d.pipeRead < 0) {
                    int fds[2];
                    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
                        return false;
                    ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
                    d.pipeRead = fds[0];
                    d.pipeWrite = fds[1];
                }
                // Asks for no more than the room left: with 200,000 bytes in a pipe of 262,144 it
                // requests 62,144. The value -2 means no read was tried, which counts as neither
                // progress nor failure.
                n = d.inPipe < size_t(kPipeSize)
                        ? ::splice(src, nullptr, d.pipeWrite, nullptr, size_t(kPipeSize) - d.inPipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                        : -2;
            } else {
                // Reading only when `pending` is empty holds a fast source back to one chunk, and
                // lets the assign below replace the string without losing bytes.
                n = d.pending.empty() ? ::recv(src, buffer, kChunk, 0) : -2;
            }
            if (n == 0) {
                d.srcEnded = true;
                progress = true;
            } else if (n > 0) {
                progress = true;
                if (splice) {
                    d.inPipe += size_t(n);
                } else {
                    ssize_t sent = dstWritable ? ::send(dst, buffer, size_t(n), MSG_NOSIGNAL) : 0;
                    if (sent < 0) {
                        if (errno != EAGAIN)
                            return false;
                        dstWritable = false;
                        sent = 0;
                    }
                    // If 40,000 of 65,536 bytes were sent, the other 25,536 wait here for the next
                    // writable event.
                    if (sent < n)
                        d.pending.assign(buffer + sent, size_t(n - sent));
                }
            } else if (n == -1) {
                if (errno == EAGAIN)
                    srcReadable = false;
                else if (errno == ECONNRESET)
                    d.srcEnded = true, progress = true;
                else
                    return false;
            }
        }
        if (!progress)
            return true;
    }
}

inline void relay(Conn *c, bool splice, std::vector<Conn *> &dead) {
    if (!pump(c, c->up, c->client, c->remote, c->cr, c->rw, splice) ||
        !pump(c, c->down, c->remote, c->client, c->rr, c->cw, splice) || (c->up.done && c->down.done))
        closeConn(c, dead);
}

inline void startConnect(Conn *c, int epoll, std::vector<Conn *> &dead) {
    // "CONNECT a.b.c.d:port HTTP/1.1": numeric IPv4 targets only, which is all the bench asks.
    const size_t space = c->head.find(' '), colon = c->head.find(':', space + 1), end = c->head.find(' ', colon + 1);
    if (space == std::string::npos || colon == std::string::npos || end == std::string::npos)
        return closeConn(c, dead);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(std::atoi(c->head.substr(colon + 1, end - colon - 1).c_str())));
    if (::inet_pton(AF_INET, c->head.substr(space + 1, colon - space - 1).c_str(), &target.sin_addr) != 1)
        return closeConn(c, dead);
    c->remote = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(c->remote, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(c->remote, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0 && errno != EINPROGRESS)
        return closeConn(c, dead);
    // Even an immediate success passes through this state; registering the socket reports its
    // current readiness, and onEvent goes on from there.
    c->state = Conn::Connecting;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    e.data.ptr = &c->remoteEnd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, c->remote, &e);
}

inline void onEvent(End *end, uint32_t events, int epoll, bool splice, std::vector<Conn *> &dead) {
    Conn *c = end->conn;
    // An earlier event of this batch may have closed the connection.
    if (c->state == Conn::Dead)
        return;
    // Errors and hang-ups set both flags, so the next read or write meets the condition itself.
    const bool readable = events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
    const bool writable = events & (EPOLLOUT | EPOLLHUP | EPOLLERR);
    if (end->remote) {
        c->rr = c->rr || readable;
        c->rw = c->rw || writable;
    } else {
        c->cr = c->cr || readable;
        c->cw = c->cw || writable;
    }
    if (c->state == Conn::Head) {
        char buffer[1024];
        while (c->cr) {
            const ssize_t n = ::recv(c->client, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EAGAIN) {
                c->cr = false;
                break;
            }
            if (n <= 0)
                return closeConn(c, dead);
            c->head.append(buffer, size_t(n));
            // `cr` stays true here, so client bytes still in the socket are read once relaying
            // starts, without a new edge.
            if (c->head.find("\r\n\r\n") != std::string::npos)
                return startConnect(c, epoll, dead);
            // Bounds a head that does not end.
            if (c->head.size() > 8192)
                return closeConn(c, dead);
        }
        return;
    }
    if (c->state == Conn::Connecting) {
        if (!c->rw)
            return;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(c->remote, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0)
            return closeConn(c, dead);
        // Falls through to relay() at once, since the edges already recorded will not be repeated.
        c->state = Conn::Relay;
        c->down.pending = "HTTP/1.1 200 Connection established\r\n\r\n";
        c->up.pending = c->head.substr(c->head.find("\r\n\r\n") + 4);  // client bytes after the head
    }
    relay(c, splice, dead);
}

inline int run(bool splice, int port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 4096) != 0) {
        std::perror("minimal relay");
        return 1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    // Counts the processors this process may run on, not those of the machine.
    const int threads = std::max(1, CPU_COUNT(&set));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([listener, splice, one] {
            const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
            epoll_event e{};
            // Level-triggered, unlike the connections: clients left in the backlog after 16
            // accepts are reported again. EPOLLEXCLUSIVE avoids waking every worker for one
            // client.
            e.events = EPOLLIN | EPOLLEXCLUSIVE;
            e.data.ptr = nullptr;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &e);
            epoll_event events[128];
            std::vector<Conn *> dead;
            for (;;) {
                const int n = ::epoll_wait(epoll, events, 128, -1);
                for (int i = 0; i < n; ++i) {
                    if (!events[i].data.ptr) {
                        for (int k = 0; k < 16; ++k) {
                            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                            if (fd < 0)
                                break;
                            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                            auto *c = new Conn;
                            c->client = fd;
                            epoll_event ce{};
                            ce.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
                            ce.data.ptr = &c->clientEnd;
                            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ce);
                            // Tries for the head right away instead of waiting for another epoll
                            // round.
                            onEvent(&c->clientEnd, EPOLLIN, epoll, splice, dead);
                        }
                        continue;
                    }
                    onEvent(static_cast<End *>(events[i].data.ptr), events[i].events, epoll, splice, dead);
                }
                // Closing the sockets removed them from epoll, so the next wait cannot return
                // pointers into these objects.
                for (Conn *c : dead)
                    delete c;
                dead.clear();
            }
        });
    }
    for (std::thread &t : workers)
        t.join();
    return 0;
}

} // namespace MinimalRelay
