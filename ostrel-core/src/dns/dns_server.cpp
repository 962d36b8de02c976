/*
 * Serves DNS over UDP and TCP on one address and port, passing each query to a QueryHandler that
 * answers at once, drops it, or keeps it and replies through a callback. Reader threads take UDP
 * queries in batches and send a batch's ready answers together, while late answers go out singly
 * through a gate shared with closing. TCP clients live on the event loop, which cuts
 * length-prefixed messages from an inbox and sends framed answers from an outbox, one write at a
 * time. Start binds UDP first because TCP must take the port that UDP got.
 */
#include "dns_server.h"

#include "data_plane.h"
#include "socket_address.h"

#include <QHostAddress>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <shared_mutex>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

bool DnsAdmission::admits(const QHostAddress &raw) const {
    return lanAdmits(SocketAddress::plain(raw), allowLan, lanAllowed, lanDisallowed);
}

namespace dns {

using asio::ip::tcp;

namespace {

// Datagrams taken by one recvmmsg call, and so the most answers one sendmmsg call carries. Each
// reader has its own slots: 32 * 4096 bytes make 128 KiB of input buffer per thread.
constexpr int kBatch = 32;
constexpr size_t kDatagram = 4096;          // larger queries are refused unread
constexpr int kMaxTcpClients = 256;
// With this many queries unanswered, a TCP client is neither parsed nor read further. Its bytes
// wait in the inbox and the kernel until an answer frees a place.
constexpr int kMaxPendingPerClient = 32;
constexpr auto kTcpIdle = std::chrono::seconds(10);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// An IPv4 client of a dual-stack IPv6 socket shows up as a mapped address (::ffff: and the four
// bytes). It is turned back into plain IPv4, so the LAN rules and the client keys see one form
// whichever socket it came through.
QHostAddress toQt(const sockaddr_storage &s) {
    if (s.ss_family == AF_INET)
        return QHostAddress(ntohl(reinterpret_cast<const sockaddr_in &>(s).sin_addr.s_addr));
    const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(s);
    QHostAddress a(a6.sin6_addr.s6_addr);
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : a;
}

bool isLoopback(const sockaddr_storage &s) {
    if (s.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in &>(s).sin_addr.s_addr) >> 24) == 127;
    const auto &a = reinterpret_cast<const sockaddr_in6 &>(s).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
}

// Loopback passes whatever the LAN settings are; another source needs the LAN allowed and must
// then pass the admission lists.
bool admitted(const DnsAdmission &admission, const sockaddr_storage &source) {
    return isLoopback(source) || (admission.allowLan && admission.admits(toQt(source)));
}

// Who asked, as the resolver tells its clients apart: the address and the port.
std::string clientKey(const sockaddr_storage &s) {
    const QHostAddress address = toQt(s);
    const quint16 port = s.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in &>(s).sin_port)
                                                : ntohs(reinterpret_cast<const sockaddr_in6 &>(s).sin6_port);
    return address.toString().toStdString() + '#' + std::to_string(port);
}

// to_uint gives host order, which is what the quint32 constructor expects, so no byte swap is
// needed here, unlike for the socket structures above.
QHostAddress toQt(const asio::ip::address &a) {
    if (a.is_v4())
        return QHostAddress(a.to_v4().to_uint());
    return QHostAddress(a.to_v6().to_bytes().data());
}

} // namespace

// ---- UDP ----

struct DnsServer::Udp : std::enable_shared_from_this<DnsServer::Udp> {
    int fd = -1;
    // An eventfd that gets the readers out of poll. close() sets it to -1, which makes a second
    // call, such as the destructor's after stop(), return at once.
    int wake = -1;
    DnsAdmission admission;
    QueryHandler *handler = nullptr;
    std::vector<std::thread> readers;
    std::atomic<bool> stopping{false};
    // Answers from the loop thread may come after the server is stopped: they pass this gate,
    // which the closing takes whole, so a closed descriptor number is never written to.
    std::shared_mutex gate;
    // Guarded by gate: read under the shared lock in send(), cleared under the exclusive one in
    // close().
    bool open = true;

    ~Udp() { close(); }

    // For answers that come after their batch is over. The shared lock lets several senders
    // through together; an answer the socket cannot take right now is dropped, not waited for.
    void send(const std::string &bytes, const sockaddr_storage &to, socklen_t length) {
        std::shared_lock lock(gate);
        if (open)
            (void)::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), length);
    }

    // The order matters. Readers use fd without the gate, so they are joined before the descriptor
    // is closed; taking the gate then waits out a late send in progress, and later ones find open
    // false.
    void close() {
        if (wake < 0)
            return;
        stopping = true;
        // Nobody reads the eventfd, so it stays readable after this single write and wakes every
        // reader, however many there are.
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
        for (std::thread &t : readers)
            t.join();
        readers.clear();
        {
            std::unique_lock lock(gate);
            open = false;
            ::close(fd);
        }
        ::close(wake);
        wake = -1;
    }

    // One reader thread's loop. The arrays stay outside it to be reused, and because the reply
    // headers point into out and from, which must not change before sendmmsg has run.
    void read() {
        std::vector<char> in(size_t(kBatch) * kDatagram);
        mmsghdr msgs[kBatch];
        iovec iov[kBatch];
        sockaddr_storage from[kBatch];
        std::string out[kBatch];
        mmsghdr replies[kBatch];
        iovec replyIov[kBatch];
        Message query;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        while (!stopping.load(std::memory_order_relaxed)) {
            // The headers are set up anew each round, since the kernel writes the name length, the
            // flags and the received length into them.
            for (int i = 0; i < kBatch; ++i) {
                iov[i] = {in.data() + size_t(i) * kDatagram, kDatagram};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            }
            const int n = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                // Nothing waiting (or a passing error): sleep until a datagram or the stop.
                fds[0].revents = fds[1].revents = 0;
                // There is no timeout, so a quiet reader ends only because close() writes to wake.
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    return;
                if (fds[1].revents)
                    return;
                continue;
            }
            // Counts the answered queries only, so replies has no gaps while from keeps the
            // receive index. If datagram 1 of 0, 1, 2 is dropped, replies[1] holds the answer to
            // datagram 2 and points to from[2].
            int count = 0;
            for (int i = 0; i < n; ++i) {
                // Cut-off datagrams (over the slot) and strangers get nothing.
                if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) || !admitted(admission, from[i]))
                    continue;
                const auto *data = reinterpret_cast<const uint8_t *>(iov[i].iov_base);
                const QueryHandler::Outcome outcome = handler->answer(data, msgs[i].msg_len, true, out[count], query);
                if (outcome == QueryHandler::Outcome::Answered) {
                    replyIov[count] = {out[count].data(), out[count].size()};
                    replies[count] = {};
                    replies[count].msg_hdr.msg_iov = &replyIov[count];
                    replies[count].msg_hdr.msg_iovlen = 1;
                    replies[count].msg_hdr.msg_name = &from[i];
                    replies[count].msg_hdr.msg_namelen = msgs[i].msg_hdr.msg_namelen;
                    ++count;
                } else if (outcome == QueryHandler::Outcome::Pending) {
                    // Copied, because the next batch overwrites from while this answer is still
                    // awaited. The callback also holds a reference to the Udp object, which may by
                    // then have been let go by the server.
                    const sockaddr_storage to = from[i];
                    const socklen_t length = msgs[i].msg_hdr.msg_namelen;
                    handler->answerLater(std::move(query), true, clientKey(to), [self = shared_from_this(), to, length](std::string response) {
                        if (!response.empty())
                            self->send(response, to, length);
                    });
                }
            }
            for (int sent = 0; sent < count;) {
                // The kernel may take only part of the batch: after 10 of 32 answers the next call
                // starts at replies + 10.
                const int k = ::sendmmsg(fd, replies + sent, unsigned(count - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (k < 0 && errno == EINTR)
                    continue;
                if (k <= 0)
                    break;  // a full send buffer drops answers, as a lost datagram would
                sent += k;
            }
        }
    }
};

// ---- TCP ----

struct DnsServer::Tcp : std::enable_shared_from_this<DnsServer::Tcp> {
    explicit Tcp(asio::io_context &loop) : acceptor(loop), pause(loop) {}

    tcp::acceptor acceptor;
    asio::steady_timer pause;  // after a failed accept (out of descriptors)
    DnsAdmission admission;
    QueryHandler *handler = nullptr;
    // Keeps the clients alive between their handlers, and its size is what the limit is checked
    // against. Clients take themselves out in close(). Loop thread only.
    std::set<std::shared_ptr<struct TcpClient>> clients;

    void accept();
    void close();
};

// One TCP connection, used on the loop thread alone. Each handler in flight holds a reference, so
// the object may outlive its place in the set until the cancelled handlers have run.
struct TcpClient : std::enable_shared_from_this<TcpClient> {
    TcpClient(tcp::socket s, std::shared_ptr<DnsServer::Tcp> owner)
        : socket(std::move(s)), idle(socket.get_executor()), server(std::move(owner)) {}

    tcp::socket socket;
    asio::steady_timer idle;
    // Client and server hold each other; the circle is broken when close() takes the client out of
    // the set.
    std::shared_ptr<DnsServer::Tcp> server;
    std::array<char, 8192> chunk{};
    // Starts at a message boundary, because take() removes whole messages only; its first two
    // bytes are therefore a length prefix.
    std::string inbox;
    // The front element is the buffer of the write in progress. Adding to the back of a deque does
    // not move it, so answers may be queued meanwhile.
    std::deque<std::string> outbox;
    bool writing = false;
    bool reading = false;
    bool closed = false;
    bool readDone = false;
    int pending = 0;
    std::string client;  // its address and port, for the resolver

    void start() {
        asio::error_code ec;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        client = ec ? std::string("tcp") : peer.address().to_string() + '#' + std::to_string(peer.port());
        armIdle();
        read();
    }

    // Restarted by each finished write, not by received bytes. Setting a new expiry cancels the
    // earlier wait, whose handler then sees an error and does nothing. If a query is pending or a
    // write is running when the time is up, the client gets another period.
    void armIdle() {
        idle.expires_after(kTcpIdle);
        idle.async_wait([self = shared_from_this()](const asio::error_code &e) {
            if (!e && self->pending == 0 && !self->writing)
                self->close();
            else if (!e)
                self->armIdle();
        });
    }

    // One read at a time, as chunk is the only buffer. When the pending limit stops the reading,
    // nothing is armed here; the callback in take() starts it again.
    void read() {
        if (closed || reading || readDone || pending >= kMaxPendingPerClient)
            return;
        reading = true;
        socket.async_read_some(asio::buffer(chunk), [self = shared_from_this()](const asio::error_code &e, size_t n) {
            self->reading = false;
            if (e)
                return self->finishReading();
            self->inbox.append(self->chunk.data(), n);
            self->take();
            self->read();
        });
    }

    // The client has sent everything: answer what is pending, then close.
    void finishReading() {
        readDone = true;
        inbox.clear();
        closeWhenDone();
    }

    // Called after the end of input, after each write and after each late answer, since any of
    // them may be the last thing outstanding. A client that shuts down its sending side early
    // still gets its answers.
    void closeWhenDone() {
        if (readDone && pending == 0 && outbox.empty() && !writing)
            close();
    }

    // Cuts messages off the inbox by their two-byte length, high byte first: 0x01 0x2C means 300,
    // so 302 bytes must be there before the message is taken. An incomplete one stays for the next
    // read.
    void take() {
        while (!closed && pending < kMaxPendingPerClient && inbox.size() >= 2) {
            const size_t length = size_t(uint8_t(inbox[0])) << 8 | uint8_t(inbox[1]);
            if (inbox.size() < 2 + length)
                return;
            const std::string message = inbox.substr(2, length);
            inbox.erase(0, 2 + length);
            std::string response;
            Message query;
            const auto outcome = server->handler->answer(reinterpret_cast<const uint8_t *>(message.data()), message.size(),
                                                         false, response, query);
            if (outcome == QueryHandler::Outcome::Drop)
                return close();  // not DNS: nothing more to say to this client
            if (outcome == QueryHandler::Outcome::Answered) {
                queue(std::move(response));
                continue;
            }
            ++pending;
            server->handler->answerLater(std::move(query), false, client, [self = shared_from_this()](std::string response) {
                // A place is free again. Messages already in the inbox come first, and read() goes
                // on only if they left room. The check for closing is last, when the answer is
                // queued and pending is up to date.
                --self->pending;
                if (!response.empty())
                    self->queue(std::move(response));
                self->take();
                self->read();
                self->closeWhenDone();
            });
        }
    }

    void queue(std::string response) {
        if (closed)
            return;
        std::string framed;
        framed.reserve(response.size() + 2);
        // The prefix has 16 bits, so a response may hold 65535 bytes at most. One of 300 bytes
        // gets 0x01 0x2C.
        framed.push_back(char(response.size() >> 8));
        framed.push_back(char(response.size() & 0xFF));
        framed += response;
        outbox.push_back(std::move(framed));
        write();
    }

    void write() {
        if (writing || outbox.empty() || closed)
            return;
        writing = true;
        asio::async_write(socket, asio::buffer(outbox.front()), [self = shared_from_this()](const asio::error_code &e, size_t) {
            self->writing = false;
            if (e)
                return self->close();
            self->outbox.pop_front();
            self->armIdle();
            self->write();
            self->closeWhenDone();
        });
    }

    // Closing the socket ends the outstanding read and write with errors, and their handlers may
    // call this again; the first test stops them there.
    void close() {
        if (closed && !socket.is_open())
            return;
        closed = true;
        asio::error_code ec;
        idle.cancel();
        socket.close(ec);
        server->clients.erase(shared_from_this());
    }
};

// Each accept arms the next, so one is outstanding at a time. A peer that is not admitted or comes
// over the limit is closed simply by its socket going out of scope.
void DnsServer::Tcp::accept() {
    acceptor.async_accept([self = shared_from_this()](const asio::error_code &e, tcp::socket socket) {
        if (e == asio::error::operation_aborted || !self->acceptor.is_open())
            return;
        if (!e) {
            asio::error_code ec;
            const tcp::endpoint peer = socket.remote_endpoint(ec);
            if (!ec && self->admission.admits(toQt(peer.address())) && int(self->clients.size()) < kMaxTcpClients) {
                auto client = std::make_shared<TcpClient>(std::move(socket), self);
                self->clients.insert(client);
                client->start();
            }
            return self->accept();
        }
        // Out of descriptors, most likely: asking again at once would fail again at once.
        self->pause.expires_after(kAcceptPause);
        self->pause.async_wait([self](const asio::error_code &e) {
            if (!e && self->acceptor.is_open())
                self->accept();
        });
    });
}

void DnsServer::Tcp::close() {
    asio::error_code ec;
    acceptor.close(ec);
    pause.cancel();
    // A copy, because each client's close() erases it from the set being walked.
    const auto all = clients;
    for (const auto &client : all)
        client->close();
    clients.clear();
}

// ---- the server ----

DnsServer::DnsServer(asio::io_context &loop, QueryHandler *handler) : _loop(loop), _handler(handler) {}

DnsServer::~DnsServer() { stop(); }

// Ends a running server first. Nothing is stored in the members until both sockets are bound, so a
// failed start leaves the server stopped with port 0.
std::string DnsServer::start(const asio::ip::address &address, uint16_t port, const DnsAdmission &admission, int readers) {
    stop();
    const bool v6 = address.is_v6();
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::string("cannot open a UDP socket: ") + std::strerror(errno);
    sockaddr_storage bound{};
    socklen_t length = 0;
    if (v6) {
        // Turns off IPv6-only, so a socket on the IPv6 wildcard address takes IPv4 clients too.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto &a = reinterpret_cast<sockaddr_in6 &>(bound);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(a.sin6_addr.s6_addr, bytes.data(), 16);
        length = sizeof a;
    } else {
        auto &a = reinterpret_cast<sockaddr_in &>(bound);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address.to_v4().to_uint());
        length = sizeof a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&bound), length) != 0) {
        const std::string error = std::strerror(errno);
        ::close(fd);
        return "cannot listen on " + address.to_string() + ":" + std::to_string(port) + " (UDP): " + error;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    // With port 0 the kernel has chosen one by now. TCP must get that same number, and the start
    // fails if another program holds it for TCP.
    const uint16_t taken = ntohs(v6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port : reinterpret_cast<sockaddr_in &>(bound).sin_port);

    auto tcpSide = std::make_shared<Tcp>(_loop);
    tcpSide->admission = admission;
    tcpSide->handler = _handler;
    asio::error_code ec;
    const tcp::endpoint endpoint(address, taken);
    tcpSide->acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec keeps the first error. Address reuse
    // lets a restart bind while old connections are still in TIME_WAIT.
    if (!ec)
        tcpSide->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && v6)
        tcpSide->acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec)
        tcpSide->acceptor.bind(endpoint, ec);
    if (!ec)
        tcpSide->acceptor.listen(128, ec);
    if (ec) {
        ::close(fd);
        return "cannot listen on " + address.to_string() + ":" + std::to_string(taken) + " (TCP): " + ec.message();
    }
    // Posted, because from here on the acceptor and the clients belong to the loop thread.
    asio::post(_loop, [tcpSide] { tcpSide->accept(); });
    _tcp = tcpSide;

    _udp = std::make_shared<Udp>();
    _udp->fd = fd;
    _udp->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    _udp->admission = admission;
    _udp->handler = _handler;
    // The readers start last, when every field they use is set. A plain pointer is enough for
    // them, as close() joins them before the server lets the object go.
    for (int i = 0; i < std::max(readers, 1); ++i)
        _udp->readers.emplace_back([udp = _udp.get()] { udp->read(); });
    _port = taken;
    return {};
}

// The TCP side is closed on the loop and waited for, so the loop must be running and this must not
// be called on its thread, where the wait would never end. Late UDP answers may still hold the Udp
// object, but find it closed.
void DnsServer::stop() {
    if (_udp) {
        _udp->close();
        _udp.reset();
    }
    if (_tcp) {
        std::promise<void> closed;
        asio::post(_loop, [tcpSide = _tcp, &closed] {
            tcpSide->close();
            closed.set_value();
        });
        closed.get_future().wait();
        _tcp.reset();
    }
    _port = 0;
}

} // namespace dns
