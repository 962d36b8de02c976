/*
 * Carries DNS questions to servers over UDP, TCP, TLS or HTTPS and hands the caller an Exchange
 * holding an answer or an error text. A group puts a question to all its servers at once and takes
 * the first conclusive answer. Each transport first turns the server's host into addresses,
 * through the bootstrap if it is a name, then sends the query and checks the reply with answers().
 * UDP questions share sockets and move to TCP when an answer is truncated; a stream connection
 * carries one question at a time and is then kept, handed to a waiting call or closed. State is
 * shared between asio callbacks without locks, so it all has to run on the loop's thread. An empty
 * done function marks a call that has ended, and late callbacks test for it.
 */
#include "dns_upstream.h"

#include "outbound_socket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <deque>
#include <map>
#include <sys/random.h>

namespace dns {

using asio::ip::tcp;
using asio::ip::udp;
using std::chrono::milliseconds;

namespace {

constexpr size_t kMaxIdle = 4;             // kept-open connections per server
constexpr size_t kMaxOpen = 16;            // connections per server at once; more calls wait
constexpr auto kIdleTime = std::chrono::seconds(30);
constexpr size_t kMaxHttpHead = 16 * 1024;
// The largest length that the two-byte prefix of DNS over TCP can express; HTTP bodies are held to
// the same limit.
constexpr size_t kMaxBody = 65535;
// In seconds. Without this floor a record with a TTL of 0 would force a new lookup for nearly
// every connection.
constexpr uint32_t kMinBootstrapTtl = 60;

// Tells a literal IPv4 or IPv6 address from a name; the handshake checks the certificate
// differently for the two.
bool isAddress(const std::string &host) {
    asio::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string describe(const asio::error_code &ec) { return ec.message(); }

// ---- connections (plain TCP or TLS) ----

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Exactly one of the two streams is created, and _tls being set is what the other methods test
    // to choose between them.
    Connection(asio::io_context &loop, asio::ssl::context *tls) {
        if (tls)
            _tls = std::make_unique<asio::ssl::stream<tcp::socket>>(loop, *tls);
        else
            _plain = std::make_unique<tcp::socket>(loop);
    }

    // The TCP socket under either kind of stream, so opening, preparing and closing need no
    // separate TLS path.
    tcp::socket &socket() { return _tls ? _tls->next_layer() : *_plain; }
    std::string inbox;  // bytes read and not used yet
    // Set when the connection is parked or handed on after a call. broken() grants a second try
    // only to calls that failed on such a connection.
    bool reused = false;
    bool closed = false;  // counted out of its server's open connections
    std::unique_ptr<asio::steady_timer> idleTimer;

    // Connects to the first address that answers, then makes the TLS handshake, verifying the
    // certificate against host (a name or an address).
    void connect(std::vector<asio::ip::address> addresses, uint16_t port, std::string host, const std::string &alpn,
                 std::function<void(std::string)> done) {
        _addresses.assign(addresses.begin(), addresses.end());
        _port = port;
        _host = std::move(host);
        _alpn = alpn;
        _done = std::move(done);
        // An empty error means that nothing has been tried yet; with an empty address list it
        // becomes "no address to connect to".
        next({});
    }

    // The data is not copied, so the caller must keep the string alive until the handler runs;
    // send() does so by capturing it in the handler.
    template <typename Handler>
    void write(const std::string &data, Handler handler) {
        if (_tls)
            asio::async_write(*_tls, asio::buffer(data), std::move(handler));
        else
            asio::async_write(*_plain, asio::buffer(data), std::move(handler));
    }

    // Appends what arrives to inbox.
    void read(std::function<void(asio::error_code)> handler) {
        // Holding self keeps _chunk alive while the read is pending. All reads share that buffer,
        // so a second one may not start before the first has ended.
        auto self = shared_from_this();
        auto on = [self, handler = std::move(handler)](const asio::error_code &ec, size_t n) {
            // Appended before the handler looks at the error, so it sees whatever arrived together
            // with it.
            self->inbox.append(self->_chunk.data(), n);
            handler(ec);
        };
        if (_tls)
            _tls->async_read_some(asio::buffer(_chunk), std::move(on));
        else
            _plain->async_read_some(asio::buffer(_chunk), std::move(on));
    }

    // Closes the TCP socket directly, without a TLS goodbye. Operations still pending end with an
    // error, and their handlers still run.
    void close() {
        asio::error_code ec;
        socket().close(ec);
        if (idleTimer)
            idleTimer->cancel();
    }

private:
    // Tries one address and calls itself with the reason when that fails. Each reason replaces the
    // one before, so if two addresses both fail, the caller sees the text for the second.
    void next(const std::string &lastError) {
        if (_addresses.empty())
            return finish(lastError.empty() ? "no address to connect to" : lastError);
        const asio::ip::address address = _addresses.front();
        _addresses.pop_front();
        asio::error_code ec;
        // Drops the socket of the failed attempt; open() would report an error on one that is
        // already open.
        socket().close(ec);
        // Opened here so it is bound and marked like every outbound socket of the core (a DNS
        // server reached through the TUN device's routes would come back to this core).
        socket().open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
        // Has to come after open(), which creates the descriptor, and before the connect, which
        // would otherwise go out on an unprepared socket.
        if (!ec && !OutboundSocket::prepare(socket().native_handle()))
            ec = asio::error::access_denied;
        if (ec)
            return next(address.to_string() + ": " + describe(ec));
        socket().async_connect(tcp::endpoint(address, _port), [self = shared_from_this(), address](const asio::error_code &e) {
            // The socket was closed from our side, as when the call timed out. Going on to the
            // next address would open it again behind the caller's back.
            if (e == asio::error::operation_aborted)
                return self->finish("cancelled");
            if (e)
                return self->next(address.to_string() + ": " + describe(e));
            asio::error_code ignored;
            // Queries are small and should not wait to be merged with later data. A failure costs
            // only some delay, so it is ignored.
            self->socket().set_option(tcp::no_delay(true), ignored);
            if (!self->_tls)
                return self->finish({});
            self->handshake();
        });
    }

    // Everything set on the SSL object here has to be in place before async_handshake starts.
    void handshake() {
        SSL *ssl = _tls->native_handle();
        if (isAddress(_host)) {
            // An address is compared with the IP entries of the certificate. Server name
            // indication is left out because it carries host names only.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), _host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, _host.c_str());
            // Verifying the peer alone checks the certificate chain; this adds that the
            // certificate must be issued for this very host.
            SSL_set1_host(ssl, _host.c_str());
        }
        if (!_alpn.empty()) {
            // ALPN wants each protocol name preceded by its length in one byte: "http/1.1" is sent
            // as a byte of value 8 and then the eight characters.
            std::string wire(1, char(_alpn.size()));
            wire += _alpn;
            SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char *>(wire.data()), unsigned(wire.size()));
        }
        _tls->set_verify_mode(asio::ssl::verify_peer);
        _tls->async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](const asio::error_code &e) {
            if (!e)
                return self->finish({});
            std::string reason = "TLS handshake failed: " + describe(e);
            // When the certificate was the cause, the verification result says why (expired, wrong
            // host), which the general handshake error does not.
            const long verify = SSL_get_verify_result(self->_tls->native_handle());
            if (verify != X509_V_OK)
                reason = std::string("certificate not accepted: ") + X509_verify_cert_error_string(verify);
            self->finish(reason);
        });
    }

    void finish(const std::string &error) {
        // The callback is moved out first, so it runs once at most. It also holds this connection,
        // and dropping it here ends that ownership cycle.
        if (auto done = std::move(_done)) {
            _done = nullptr;
            done(error);
        }
    }

    std::unique_ptr<asio::ssl::stream<tcp::socket>> _tls;
    std::unique_ptr<tcp::socket> _plain;
    std::array<char, 16 * 1024> _chunk{};
    std::deque<asio::ip::address> _addresses;
    uint16_t _port = 0;
    std::string _host;
    std::string _alpn;
    std::function<void(std::string)> _done;
};

// ---- HTTP/1.1 responses ----

struct HttpResponse {
    int status = 0;
    std::string body;
    std::string contentType;
    // The connection cannot carry another request after this response.
    bool close = false;
};

// More leaves inbox untouched and asks for another read, Done has removed the response from inbox,
// and Bad means the connection cannot be used further.
enum class HttpRead { More, Done, Bad };

// Changes ASCII letters only and ignores the locale, which is what header names and tokens need.
std::string lowerText(std::string s) {
    for (char &c : s)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return s;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// Reads one response from the front of inbox and removes it; eof: the server has closed.
HttpRead readHttp(std::string &inbox, bool eof, HttpResponse &out, std::string &error) {
    // Each call parses from the front again and changes inbox only once a whole response is there,
    // so no parser state has to survive between reads.
    const size_t headEnd = inbox.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        // Without this limit, a server that sends headers without end would make inbox grow until
        // the call times out.
        if (inbox.size() > kMaxHttpHead || eof) {
            error = eof ? "the server closed the connection" : "response head too large";
            return HttpRead::Bad;
        }
        return HttpRead::More;
    }
    // The end of the head can arrive in the same read that goes past the limit, so the size is
    // checked here too.
    if (headEnd > kMaxHttpHead) {
        error = "response head too large";
        return HttpRead::Bad;
    }
    const std::string_view head(inbox.data(), headEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string_view status = head.substr(0, lineEnd);
    // The shortest accepted line has 12 characters, such as "HTTP/1.1 200": the space is at index
    // 8 and the status digits are at 9 to 11. The reason phrase is optional.
    if (status.size() < 12 || status.substr(0, 7) != "HTTP/1." || status[8] != ' ') {
        error = "not an HTTP/1.1 response";
        return HttpRead::Bad;
    }
    out.status = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (status[i] < '0' || status[i] > '9') {
            error = "not an HTTP/1.1 response";
            return HttpRead::Bad;
        }
        out.status = out.status * 10 + (status[i] - '0');
    }
    // HTTP/1.0 closes after a response unless told otherwise. A Connection header in the loop
    // below overrides this, so "keep-alive" sets it back to false.
    out.close = status.substr(0, 8) == "HTTP/1.0";
    long long length = -1;
    bool chunked = false;
    size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        // The head was cut before its final line break, so the last header line has none of its
        // own.
        if (end == std::string_view::npos)
            end = head.size();
        const std::string_view line = head.substr(at, end - at);
        at = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string key = lowerText(trim(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        if (key == "content-length") {
            // Nine digits at most keep std::stoll from throwing or overflowing; signs and empty
            // values are refused. The real size limit is applied further down.
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                error = "bad Content-Length";
                return HttpRead::Bad;
            }
            length = std::stoll(value);
        } else if (key == "transfer-encoding") {
            // A search rather than a comparison, since the value may be a list such as "gzip,
            // chunked".
            chunked = lowerText(value).find("chunked") != std::string::npos;
        } else if (key == "connection") {
            out.close = lowerText(value).find("close") != std::string::npos;
        } else if (key == "content-type") {
            out.contentType = lowerText(value);
        }
    }
    const size_t bodyStart = headEnd + 4;
    out.body.clear();
    // Tested before the length because HTTP/1.1 lets chunked encoding override Content-Length.
    if (chunked) {
        size_t p = bodyStart;
        for (;;) {
            const size_t eol = inbox.find("\r\n", p);
            if (eol == std::string::npos)
                return eof ? (error = "response cut short", HttpRead::Bad) : HttpRead::More;
            // A size line may carry an extension after the number. Reading stops at the first
            // character that is not a hex digit, so "1a;x=y" gives 1 * 16 + 10 = 26.
            const std::string sizeText = inbox.substr(p, std::min<size_t>(eol - p, 16));
            size_t chunk = 0;
            size_t digits = 0;
            for (const char c : sizeText) {
                const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                if (v < 0)
                    break;
                chunk = chunk * 16 + size_t(v);
                ++digits;
                // Stopping as soon as the limit is passed keeps the multiplication from
                // overflowing on a long run of digits.
                if (chunk > kMaxBody)
                    break;
            }
            // The total is limited as well as the single chunk: two chunks of 40000 bytes each
            // pass alone, but the second would make 80000 and is refused.
            if (digits == 0 || chunk > kMaxBody || out.body.size() + chunk > kMaxBody) {
                error = "bad or oversized chunk";
                return HttpRead::Bad;
            }
            p = eol + 2;
            if (chunk == 0) {
                // Trailers, if any, end with an empty line.
                size_t end = std::string::npos;
                // Without trailers the empty line follows the zero chunk at once. If just its
                // first byte has arrived, neither test matches and the result is More.
                if (inbox.compare(p, 2, "\r\n") == 0)
                    end = p + 2;
                else if (const size_t trailers = inbox.find("\r\n\r\n", p); trailers != std::string::npos)
                    end = trailers + 4;
                if (end == std::string::npos)
                    return eof ? (error = "response cut short", HttpRead::Bad) : HttpRead::More;
                inbox.erase(0, end);
                return HttpRead::Done;
            }
            // The two extra bytes are the line break after the chunk's data. For "5\r\nhello\r\n",
            // seven bytes must be there after the size line.
            if (inbox.size() < p + chunk + 2)
                return eof ? (error = "response cut short", HttpRead::Bad) : HttpRead::More;
            out.body.append(inbox, p, chunk);
            p += chunk + 2;
        }
    }
    // A length of -1 means the header was absent, whereas 0 is valid and gives an empty body.
    if (length >= 0) {
        if (length > (long long)kMaxBody) {
            error = "response body too large";
            return HttpRead::Bad;
        }
        if (inbox.size() < bodyStart + size_t(length))
            return eof ? (error = "response cut short", HttpRead::Bad) : HttpRead::More;
        out.body = inbox.substr(bodyStart, size_t(length));
        inbox.erase(0, bodyStart + size_t(length));
        return HttpRead::Done;
    }
    // Neither: the body runs to the end of the connection.
    if (inbox.size() - bodyStart > kMaxBody) {
        error = "response body too large";
        return HttpRead::Bad;
    }
    // Without a length the end of the body can be told only by the server closing, so a body that
    // looks complete still has to wait.
    if (!eof)
        return HttpRead::More;
    out.body = inbox.substr(bodyStart);
    out.close = true;
    inbox.clear();
    return HttpRead::Done;
}

// ---- server addresses ----

// The server's addresses: itself when it is an address, else through the bootstrap.
void serverAddresses(const UpstreamContext &context, const std::string &host, AddressesDone done) {
    asio::error_code ec;
    const asio::ip::address literal = asio::ip::make_address(host, ec);
    // For a literal address done runs before this function returns, so callers must have their own
    // state ready before calling it.
    if (!ec)
        return done({literal}, {});
    if (!context.bootstrap)
        return done({}, "no way to look up " + host);
    context.bootstrap->resolve(host, std::move(done));
}

// ---- plain UDP ----

class UdpCall;

// A socket to one server that carries many questions at once, told apart by their ids: a flood of
// questions for names nobody answers costs a few sockets, not one descriptor each. A socket takes
// a limited number of questions and closes once the last of them has its answer (or has timed
// out), so the source port still changes often and an off-path forger has it to guess beside the id.
class UdpPort : public std::enable_shared_from_this<UdpPort> {
public:
    // Counts questions over the socket's whole life, not those in flight. After 256 the upstream
    // opens another socket, while this one lives on for the calls that still hold it.
    static constexpr size_t kQuestions = 256;

    explicit UdpPort(asio::io_context &loop) : _loop(loop), _socket(loop) {}

    // Returns an empty string on success, else the reason, with the socket closed again.
    std::string open(const udp::endpoint &server) {
        _server = server;
        asio::error_code ec;
        _socket.open(server.protocol(), ec);
        if (!ec && !OutboundSocket::prepare(_socket.native_handle()))
            ec = asio::error::access_denied;
        if (!ec)
            _socket.connect(server, ec);  // answers from anywhere else are not even seen
        // The receive loop reads until the socket would block and send() must not hold up the
        // loop, so both depend on this mode.
        if (!ec)
            _socket.non_blocking(true, ec);
        if (ec) {
            close();
            return "cannot reach " + server.address().to_string() + ": " + describe(ec);
        }
        return {};
    }
    bool usable() const { return _socket.is_open() && _taken < kQuestions; }

    // An id no question on this socket has, for the call; its answers go to the call from now on.
    uint16_t add(const std::shared_ptr<UdpCall> &call) {
        // At most 256 of the 65536 ids are taken on one socket, so a free one turns up after very
        // few tries.
        uint16_t id = randomId();
        while (_calls.count(id))
            id = randomId();
        _calls.emplace(id, call);
        ++_taken;
        // One pending wait serves all the questions on the socket, so only the first one has to
        // start it.
        if (!_waiting)
            receive();
        return id;
    }
    // The call has ended: the socket closes after its last one.
    void remove(uint16_t id) {
        // The socket closes when no call is left, even if its quota is not used up. The close also
        // ends the pending wait, whose handler holds a reference to this object.
        _calls.erase(id);
        if (_calls.empty())
            close();
    }
    // The error is returned rather than acted on here: a full send buffer is no failure for the
    // caller.
    asio::error_code send(const std::string &wire) {
        asio::error_code ec;
        _socket.send(asio::buffer(wire), 0, ec);
        return ec;
    }

private:
    void receive();
    void failAll(const std::string &error);
    void close() {
        asio::error_code ec;
        _socket.close(ec);
    }

    asio::io_context &_loop;
    udp::endpoint _server;
    udp::socket _socket;
    // Weak because each call holds its port: strong pointers both ways would keep the two alive
    // together. The call's pending timers keep it alive instead.
    std::map<uint16_t, std::weak_ptr<UdpCall>> _calls;
    // Goes up only, as remove() does not give a place back.
    size_t _taken = 0;
    bool _waiting = false;
};

// One question over UDP, up to its answer, its truncation or an error. While _done is set the call
// is open; once it is empty, late timers and datagrams have no effect. Waits pending on the timers
// hold the call alive, so the upstream does not have to store it.
class UdpCall : public std::enable_shared_from_this<UdpCall> {
public:
    UdpCall(asio::io_context &loop, const Question &question, ExchangeDone done)
        : _timer(loop), _resend(loop), _query(makeQuery(question)), _done(std::move(done)) {}

    // truncated: called instead of done when the answer did not fit, to ask again over TCP.
    void start(std::shared_ptr<UdpPort> port, milliseconds timeout, std::function<void(milliseconds left)> truncated) {
        _truncated = std::move(truncated);
        _deadline = std::chrono::steady_clock::now() + timeout;
        _port = std::move(port);
        // Replaces the id from makeQuery with one that is free on this socket. It is part of the
        // wire data, so build() must come after.
        _query.id = _port->add(shared_from_this());
        _wire = build(_query);
        send();
        // send() may already have ended the call with an error. Timers set now would keep a
        // finished call in memory until they ran out.
        if (!_done)
            return;
        _timer.expires_at(_deadline);
        _timer.async_wait([self = shared_from_this()](const asio::error_code &e) {
            if (!e)
                self->finish({{}, "timed out"});
        });
        // One more try when the first datagram seems lost.
        _resend.expires_after(std::min(timeout / 3, milliseconds(1000)));
        // With a timeout of 5000 ms the second try goes out after 1000 ms, with 1500 ms after 500
        // ms. It sends _wire as it stands by then, so after a move to another socket it carries
        // the new id.
        _resend.async_wait([self = shared_from_this()](const asio::error_code &e) {
            if (!e && self->_done)
                self->send();
        });
    }

    // A datagram with this call's id.
    void take(Message &answer) {
        // The question is compared as well as the id, so a stray or late datagram that happens to
        // have the same id does not end the call.
        if (!_done || !answers(answer, _query))
            return;  // not the answer: keep waiting for it
        if (answer.flags & kFlagTc) {
            auto truncated = std::move(_truncated);
            // Closes this call before TCP takes over, so the timeout here cannot report a second
            // result. The truncated callback carries its own copy of done.
            stop();
            const auto left = std::chrono::duration_cast<milliseconds>(_deadline - std::chrono::steady_clock::now());
            // TCP gets what is left of the same time: of 5000 ms with 200 ms spent, 4800 ms. The
            // floor of 1 ms covers a deadline that has just passed.
            return truncated(std::max(left, milliseconds(1)));
        }
        finish({std::move(answer), {}});
    }
    void fail(const std::string &error) { finish({{}, error}); }
    // Asks again on another socket, once: false when it has been moved before.
    bool moveTo(const std::shared_ptr<UdpPort> &port) {
        // The limit of one move keeps a server that answers each datagram with an error report
        // from sending the call round for ever.
        if (_moved || !_done)
            return false;
        _moved = true;
        // The old port is replaced without remove(), since failAll() has closed it and emptied its
        // list before moving any call.
        _port = port;
        _query.id = _port->add(shared_from_this());
        _wire = build(_query);
        send();
        // True even if send() failed, because send() has then ended the call itself and nothing is
        // left for the caller to report.
        return true;
    }

private:
    void send() {
        const asio::error_code e = _port->send(_wire);
        // A full send buffer loses the datagram as the network might: the second try covers it.
        if (e && e != asio::error::would_block && e != asio::error::try_again)
            finish({{}, describe(e)});
    }

    // Ends the call without reporting. The port is moved out before remove(), so a second stop()
    // does not take the id off again.
    void stop() {
        _done = nullptr;
        _timer.cancel();
        _resend.cancel();
        if (auto port = std::move(_port))
            port->remove(_query.id);
    }

    void finish(Exchange result) {
        // done runs last, when the timers and the id are already given up, so it may ask a new
        // question at once.
        if (auto done = std::move(_done)) {
            stop();
            done(std::move(result));
        }
    }

    std::shared_ptr<UdpPort> _port;
    asio::steady_timer _timer;
    asio::steady_timer _resend;
    Message _query;
    std::string _wire;
    ExchangeDone _done;
    std::function<void(milliseconds)> _truncated;
    std::chrono::steady_clock::time_point _deadline;
    bool _moved = false;
};

// Reads into the loop thread's one buffer once datagrams are there, so a question waiting for
// its answer holds no buffer of its own.
void UdpPort::receive() {
    // Set before the wait starts, so that add() does not start a second one beside it.
    _waiting = true;
    _socket.async_wait(udp::socket::wait_read, [self = shared_from_this()](const asio::error_code &e) {
        self->_waiting = false;
        // A closed socket here means close() was called on our side, after the last call or by
        // failAll(), so no call is failed for it.
        if (e == asio::error::operation_aborted || !self->_socket.is_open())
            return;
        static thread_local std::array<uint8_t, 65535> buffer;
        asio::error_code ec = e;
        // One notice may stand for several datagrams, so the socket is read until it is empty.
        while (!ec) {
            const size_t n = self->_socket.receive(asio::buffer(buffer), 0, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                // An empty socket is the normal end of the loop; with the error left set,
                // failAll() would run below.
                ec = {};
                break;
            }
            Message answer;
            // A receive error leaves the loop through its condition, with ec still set. A datagram
            // that does not parse leaves ec clear, and reading goes on.
            if (ec || parse(buffer.data(), n, answer) != ParseStatus::Ok)
                continue;
            // An unknown id most likely belongs to a call that has already timed out.
            const auto it = self->_calls.find(answer.id);
            if (it == self->_calls.end())
                continue;
            // Its end may close the socket, or ask a new question on it.
            if (auto call = it->second.lock())
                call->take(answer);
            // take() may have ended the last call and so closed the socket. Another receive would
            // then report an error that is none.
            if (!self->_socket.is_open())
                return;
        }
        if (ec)
            return self->failAll(describe(ec));
        // A question asked from within take() may already have started the next wait through
        // add().
        if (!self->_calls.empty() && !self->_waiting)
            self->receive();
    });
}

// An error report on the socket (a port unreachable, most likely) closes it. One report says
// little about the questions on it (it answers one datagram, and anyone on the path can send
// one): they are asked again on a fresh socket, and fail only when that one fails too.
void UdpPort::failAll(const std::string &error) {
    // Strong pointers are collected first, because ending or moving calls runs callbacks, which
    // can change the list and destroy calls during the walk.
    std::vector<std::shared_ptr<UdpCall>> calls;
    for (const auto &[id, weak] : _calls) {
        if (auto call = weak.lock())
            calls.push_back(call);
    }
    // Closed and emptied before any callback runs, so a new question finds this port unusable and
    // opens another, and a later remove() on it finds nothing to erase.
    close();
    _calls.clear();
    std::shared_ptr<UdpPort> fresh;
    for (const auto &call : calls) {
        // The new socket is opened with the first call that needs it, and again if it has filled
        // up or closed because its calls ended at once.
        if (!fresh || !fresh->usable()) {
            fresh = std::make_shared<UdpPort>(_loop);
            if (!fresh->open(_server).empty())
                fresh.reset();
        }
        // A call that cannot move, for want of a socket or because it has moved before, gets the
        // error that brought the old socket down.
        if (!fresh || !call->moveTo(fresh))
            call->fail(error);
    }
}

// ---- streams: DNS over TCP and TLS (length-prefixed), DNS over HTTPS ----

class StreamUpstream : public Upstream, public std::enable_shared_from_this<StreamUpstream> {
public:
    // Dns puts a two-byte length before each message, for both TCP and TLS; Http wraps it in a
    // POST request.
    enum class Framing { Dns, Http };

    StreamUpstream(const UpstreamContext &context, const DnsServerSpec &spec, bool tls, Framing framing)
        : _context(context), _host(spec.host.toStdString()), _port(spec.port), _path(spec.path.toStdString()),
          _tls(tls), _framing(framing) {
        _name = spec.text.toStdString();
        // A colon in the host means an IPv6 address, which needs brackets in the Host header so
        // that its colons are not taken for the port. Port 443 is left out as the HTTPS default.
        const bool v6 = _host.find(':') != std::string::npos;
        _authority = (v6 ? "[" + _host + "]" : _host) + (spec.port == 443 ? std::string() : ":" + std::to_string(spec.port));
    }

    void exchange(const Question &question, milliseconds timeout, ExchangeDone done) override {
        auto call = std::make_shared<Call>();
        call->query = makeQuery(question);
        call->done = std::move(done);
        call->timer = std::make_unique<asio::steady_timer>(*_context.loop);
        // One deadline covers waiting for a connection, the lookup, connecting and a possible
        // second try; none of these starts it anew.
        call->timer->expires_after(timeout);
        // The call owns the timer, so a strong pointer in the timer's own handler would keep the
        // call alive until the timer fired or was cancelled.
        std::weak_ptr<Call> weak = call;
        call->timer->async_wait([self = shared_from_this(), weak](const asio::error_code &e) {
            if (auto c = weak.lock(); c && !e)
                self->finish(c, {{}, "timed out"});
        });
        // Idle connections count as open too, so at the limit a call can still start if one of the
        // 16 is idle.
        if (_open >= kMaxOpen && _idle.empty()) {
            _waiting.push_back(call);
            return;
        }
        begin(call);
    }

private:
    struct Call {
        Message query;
        ExchangeDone done;
        std::unique_ptr<asio::steady_timer> timer;
        std::shared_ptr<Connection> connection;
        bool retried = false;
    };

    // Takes an idle connection or opens a new one. It does not check kMaxOpen itself, so callers
    // must have made sure there is room.
    void begin(const std::shared_ptr<Call> &call) {
        if (!_idle.empty()) {
            // The most recently used one goes first, which lets the surplus ones reach their idle
            // time and close.
            call->connection = _idle.back();
            _idle.pop_back();
            call->connection->idleTimer->cancel();
            return send(call);
        }
        // Counted before the lookup, so calls still looking up or connecting take up room as well.
        // closed() takes the count back, once for each connection.
        ++_open;
        auto connection = std::make_shared<Connection>(*_context.loop, _tls ? _context.tls : nullptr);
        call->connection = connection;
        auto self = shared_from_this();
        serverAddresses(_context, _host, [self, call, connection](std::vector<asio::ip::address> addresses, std::string error) {
            // The call timed out during the lookup, and finish() has already released the
            // connection. Stopping here keeps it from being connected after that; releasing it
            // again does not change the count.
            if (!call->done)
                return self->release(connection, false);
            if (addresses.empty())
                return self->fail(call, "cannot look up " + self->_host + (error.empty() ? std::string() : ": " + error));
            connection->connect(std::move(addresses), self->_port, self->_host, self->_framing == Framing::Http ? "http/1.1" : "",
                                [self, call, connection](std::string error) {
                                    if (!call->done)
                                        return self->release(connection, false);
                                    if (!error.empty())
                                        return self->fail(call, error);
                                    self->send(call);
                                });
        });
    }

    void send(const std::shared_ptr<Call> &call) {
        const std::string wire = build(call->query);
        auto payload = std::make_shared<std::string>();
        if (_framing == Framing::Dns) {
            // High byte first: a message of 300 bytes gets the prefix 1, 44.
            payload->push_back(char(wire.size() >> 8));
            payload->push_back(char(wire.size() & 0xFF));
            *payload += wire;
        } else {
            *payload = "POST " + _path + " HTTP/1.1\r\nHost: " + _authority +
                       "\r\nContent-Type: application/dns-message\r\nAccept: application/dns-message\r\nContent-Length: " +
                       std::to_string(wire.size()) + "\r\n\r\n" + wire;
        }
        // Bytes left over from an earlier answer would otherwise be read as the start of this one.
        call->connection->inbox.clear();
        // payload is captured, though the handler does not use it, because the write refers to its
        // bytes until it completes.
        call->connection->write(*payload, [self = shared_from_this(), call, payload](const asio::error_code &e, size_t) {
            if (!call->done)
                return;
            if (e)
                return self->broken(call, describe(e));
            self->receive(call);
        });
    }

    // Reads again until a whole answer is in inbox or the connection fails. An ended call returns
    // at once, since finish() has already released its connection.
    void receive(const std::shared_ptr<Call> &call) {
        call->connection->read([self = shared_from_this(), call](const asio::error_code &e) {
            if (!call->done)
                return;
            // Many servers close without a TLS goodbye, which asio reports as stream_truncated. It
            // is treated as a normal close, since the length checks below find out whether the
            // answer is complete.
            const bool eof = e == asio::error::eof || e == asio::ssl::error::stream_truncated;
            if (e && !eof)
                return self->broken(call, describe(e));
            std::string &inbox = call->connection->inbox;
            Exchange result;
            bool close = eof;
            if (self->_framing == Framing::Dns) {
                // The prefix 1, 44 announces 300 bytes, so reading goes on until inbox holds 302.
                if (inbox.size() < 2 || inbox.size() < 2 + (size_t(uint8_t(inbox[0])) << 8 | uint8_t(inbox[1]))) {
                    if (eof)
                        return self->broken(call, inbox.empty() ? "the server closed the connection" : "answer cut short");
                    return self->receive(call);
                }
                const size_t length = size_t(uint8_t(inbox[0])) << 8 | uint8_t(inbox[1]);
                const ParseStatus status = parse(std::string_view(inbox).substr(2, length), result.message);
                inbox.erase(0, 2 + length);
                // Ends the call with no second try: the server did answer, so this is no
                // connection gone stale while idle.
                if (status != ParseStatus::Ok || !self->matches(result.message, call))
                    return self->fail(call, "the answer does not belong to the question");
            } else {
                HttpResponse response;
                std::string error;
                const HttpRead read = readHttp(inbox, eof, response, error);
                // With eof set readHttp returns Done or Bad, so no further read is started on a
                // connection that has ended.
                if (read == HttpRead::More)
                    return self->receive(call);
                if (read == HttpRead::Bad)
                    return self->broken(call, error);
                close = close || response.close;
                if (response.status != 200)
                    return self->fail(call, "HTTP status " + std::to_string(response.status));
                // Tests the beginning only, so parameters after the type are accepted. The value
                // was turned to lower case when the head was read.
                if (response.contentType.rfind("application/dns-message", 0) != 0)
                    return self->fail(call, "the answer is not application/dns-message");
                if (parse(response.body, result.message) != ParseStatus::Ok || !self->matches(result.message, call))
                    return self->fail(call, "the answer does not belong to the question");
            }
            // Taken off the call first, or finish() would close it as cut off mid-answer. It is
            // released before done runs, so a question asked from there can use it at once.
            std::shared_ptr<Connection> connection = std::move(call->connection);
            self->release(connection, !close);
            self->finish(call, std::move(result));
        });
    }

    bool matches(Message &answer, const std::shared_ptr<Call> &call) const {
        // Over HTTPS the query id is left as it is, and servers may answer with 0.
        if (_framing == Framing::Http && answer.id == 0)
            answer.id = call->query.id;
        return answers(answer, call->query);
    }

    // The connection failed under the call: a kept-open one may have been closed by the server
    // meanwhile, so the call gets one more go on a fresh connection.
    void broken(const std::shared_ptr<Call> &call, const std::string &error) {
        std::shared_ptr<Connection> connection = std::move(call->connection);
        const bool reused = connection && connection->reused;
        release(connection, false);
        if (reused && !call->retried) {
            call->retried = true;
            // Checked after the release, because the freed place may have gone to a waiting call.
            // The retry goes to the front of the queue, as its time has been running longer.
            if (_open >= kMaxOpen) {
                _waiting.push_front(call);
                return;
            }
            return begin(call);
        }
        fail(call, error);
    }

    void fail(const std::shared_ptr<Call> &call, const std::string &error) {
        if (std::shared_ptr<Connection> connection = std::move(call->connection))
            release(connection, false);
        finish(call, {{}, error});
    }

    // Ends a call with its result. After the first time done is empty, so a timeout and an answer
    // arriving close together report once.
    void finish(const std::shared_ptr<Call> &call, Exchange result) {
        auto done = std::move(call->done);
        call->done = nullptr;
        if (!done)
            return;
        call->timer->cancel();
        if (std::shared_ptr<Connection> connection = std::move(call->connection))
            release(connection, false);  // cut off mid-answer: not reusable
        done(std::move(result));
    }

    // Gives a connection back: kept open for the next call, or closed.
    void release(const std::shared_ptr<Connection> &connection, bool keep) {
        // broken() can pass a null pointer when the call holds no connection.
        if (!connection)
            return;
        // Parked only if nobody is waiting; otherwise the connection goes straight to the oldest
        // waiting call below.
        if (keep && _idle.size() < kMaxIdle && _waiting.empty()) {
            connection->reused = true;
            if (!connection->idleTimer)
                connection->idleTimer = std::make_unique<asio::steady_timer>(*_context.loop);
            connection->idleTimer->expires_after(kIdleTime);
            // The connection owns this timer, so a strong pointer here would make it keep itself
            // alive; the _idle list holds it meanwhile.
            std::weak_ptr<Connection> weak = connection;
            connection->idleTimer->async_wait([self = shared_from_this(), weak](const asio::error_code &e) {
                auto c = weak.lock();
                if (e || !c)
                    return;
                // The timer may have fired just before begin() cancelled it. A connection no
                // longer in the list is in use and must stay open.
                const auto it = std::find(self->_idle.begin(), self->_idle.end(), c);
                if (it != self->_idle.end()) {
                    self->_idle.erase(it);
                    self->closed(c);
                }
            });
            _idle.push_back(connection);
            return;
        }
        while (keep && !_waiting.empty()) {
            std::shared_ptr<Call> next = _waiting.front();
            _waiting.pop_front();
            if (!next->done)
                continue;  // timed out while it waited
            connection->reused = true;
            next->connection = connection;
            return send(next);
        }
        closed(connection);
    }

    void closed(const std::shared_ptr<Connection> &connection) {
        connection->close();
        // Several paths can release the same connection, for example a timeout and then its
        // aborted connect. The flag keeps _open from being lowered twice.
        if (connection->closed)
            return;
        connection->closed = true;
        if (_open > 0)
            --_open;
        // The freed place goes to waiting calls. begin() raises _open again, so this stops at the
        // limit; calls that timed out in the queue are skipped.
        while (!_waiting.empty() && _open < kMaxOpen) {
            std::shared_ptr<Call> next = _waiting.front();
            _waiting.pop_front();
            if (next->done)
                begin(next);
        }
    }

    UpstreamContext _context;
    std::string _host;
    uint16_t _port;
    std::string _path;
    std::string _authority;
    bool _tls;
    Framing _framing;
    // Connections being set up, in use and idle, all together.
    size_t _open = 0;
    std::vector<std::shared_ptr<Connection>> _idle;
    std::deque<std::shared_ptr<Call>> _waiting;
};

class UdpUpstream : public Upstream, public std::enable_shared_from_this<UdpUpstream> {
public:
    UdpUpstream(const UpstreamContext &context, const DnsServerSpec &spec)
        : _context(context), _host(spec.host.toStdString()), _port(spec.port) {
        _name = spec.text.toStdString();
        DnsServerSpec tcp = spec;
        tcp.kind = DnsServerSpec::Kind::Tcp;
        // Same host and port over TCP, for truncated answers. No connection is opened before the
        // first of them.
        _tcp = std::make_shared<StreamUpstream>(context, tcp, false, StreamUpstream::Framing::Dns);
    }

    void exchange(const Question &question, milliseconds timeout, ExchangeDone done) override {
        auto self = shared_from_this();
        const auto started = std::chrono::steady_clock::now();
        serverAddresses(_context, _host, [self, question, timeout, started, done = std::move(done)](
                                             std::vector<asio::ip::address> addresses, std::string error) mutable {
            if (addresses.empty())
                return done({{}, "cannot look up " + self->_host + (error.empty() ? std::string() : ": " + error)});
            const auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
            // The lookup counts against the caller's time: 300 ms spent of 5000 leaves 4700 for
            // the question.
            const milliseconds left = std::max(timeout - spent, milliseconds(1));
            const udp::endpoint server(addresses.front(), self->_port);
            std::shared_ptr<UdpPort> &port = self->_ports[server];
            if (!port || !port->usable()) {
                // The port replaced here is not closed: calls still waiting on it hold it until
                // they end.
                port = std::make_shared<UdpPort>(*self->_context.loop);
                if (std::string failed = port->open(server); !failed.empty()) {
                    // The empty entry makes the next question try to open a socket again.
                    port.reset();
                    return done({{}, failed});
                }
            }
            // Both the call and its TCP callback get a copy of done, and one of them uses it: a
            // truncated answer ends the call without reporting.
            auto call = std::make_shared<UdpCall>(*self->_context.loop, question, done);
            call->start(port, left, [self, question, done](milliseconds rest) { self->_tcp->exchange(question, rest, done); });
        });
    }

private:
    UpstreamContext _context;
    std::string _host;
    uint16_t _port;
    std::shared_ptr<StreamUpstream> _tcp;
    // The socket new questions go out on, by server address.
    std::map<udp::endpoint, std::shared_ptr<UdpPort>> _ports;
};

// ---- bootstrap ----

class BootstrapResolver : public Bootstrap, public std::enable_shared_from_this<BootstrapResolver> {
public:
    BootstrapResolver(asio::io_context &loop, std::vector<std::shared_ptr<Upstream>> servers)
        : _group(std::move(servers)), _system(loop) {}

    void resolve(const std::string &host, AddressesDone done) override {
        const auto now = std::chrono::steady_clock::now();
        const auto known = _known.find(host);
        // A fresh entry is answered before this function returns. An expired one stays in the map
        // until a new lookup replaces it.
        if (known != _known.end() && known->second.expires > now)
            return done(known->second.addresses, {});
        auto &waiting = _waiting[host];
        waiting.push_back(std::move(done));
        // The first asker starts the lookup, and later ones for the same host join its list, so
        // many calls at once cause one lookup.
        if (waiting.size() > 1)
            return;
        if (_group.empty())
            return system(host);
        // A and AAAA at once; IPv4 first.
        auto state = std::make_shared<Pending>();
        auto self = shared_from_this();
        for (const uint16_t type : {uint16_t(A), uint16_t(AAAA)}) {
            Question q;
            q.type = type;
            if (!nameFromText(host, q.name)) {
                state->error = "not a host name";
                // The name fails in the same way for both types, so the error is delivered once,
                // on the second pass.
                if (++state->answered == 2)
                    deliver(host, {}, state->error, 0);
                continue;
            }
            _group.exchange(q, milliseconds(5000), [self, host, state, q](Exchange result) {
                if (result.error.empty()) {
                    for (const std::string &raw : answerAddresses(result.message, q.name, q.type)) {
                        if (raw.size() == 4)
                            state->v4.push_back(asio::ip::address_v4(asio::ip::address_v4::bytes_type{
                                uint8_t(raw[0]), uint8_t(raw[1]), uint8_t(raw[2]), uint8_t(raw[3])}));
                        else if (raw.size() == 16) {
                            asio::ip::address_v6::bytes_type bytes;
                            std::copy(raw.begin(), raw.end(), bytes.begin());
                            state->v6.push_back(asio::ip::address_v6(bytes));
                        }
                    }
                    // The shortest TTL among all answer records counts, aliases included. With 300
                    // for A and 20 for AAAA it becomes 20, which the floor then raises to 60.
                    for (const Record &r : result.message.answers)
                        state->ttl = std::min(state->ttl, r.ttl);
                } else {
                    state->error = result.error;
                }
                // Waits for both types, so a quick AAAA answer does not hide the IPv4 addresses.
                // An error of one type is reported only if neither gave an address.
                if (++state->answered < 2)
                    return;
                std::vector<asio::ip::address> all = state->v4;
                all.insert(all.end(), state->v6.begin(), state->v6.end());
                self->deliver(host, all, all.empty() ? (state->error.empty() ? "no address" : state->error) : std::string(),
                              std::max(state->ttl, kMinBootstrapTtl));
            });
        }
    }

private:
    struct Pending {
        std::vector<asio::ip::address> v4, v6;
        // Starts at one day, which is also the longest time an address is kept, whatever the
        // records say.
        uint32_t ttl = 24 * 3600;
        int answered = 0;
        std::string error;
    };
    struct Known {
        std::vector<asio::ip::address> addresses;
        std::chrono::steady_clock::time_point expires;
    };

    void system(const std::string &host) {
        _system.async_resolve(host, "", [self = shared_from_this(), host](const asio::error_code &e, tcp::resolver::results_type results) {
            std::vector<asio::ip::address> v4, v6;
            if (!e) {
                for (const auto &entry : results) {
                    const asio::ip::address a = entry.endpoint().address();
                    auto &list = a.is_v4() ? v4 : v6;
                    // A repeated address would only make a connection try the same one twice.
                    if (std::find(list.begin(), list.end(), a) == list.end())
                        list.push_back(a);
                }
            }
            v4.insert(v4.end(), v6.begin(), v6.end());
            // The system resolver gives no TTL, so its addresses are kept for the minimum time.
            self->deliver(host, v4, e ? describe(e) : std::string(), kMinBootstrapTtl);
        });
    }

    void deliver(const std::string &host, const std::vector<asio::ip::address> &addresses, const std::string &error, uint32_t ttl) {
        // Failures are not stored, so the next call for the host looks it up again.
        if (!addresses.empty())
            _known[host] = {addresses, std::chrono::steady_clock::now() + std::chrono::seconds(ttl)};
        // The list is taken out and its entry erased before any callback runs: one that asks for
        // the same host again must start a new lookup, not join a list already being served.
        auto waiting = std::move(_waiting[host]);
        _waiting.erase(host);
        for (auto &done : waiting)
            done(addresses, error);
    }

    UpstreamGroup _group;
    tcp::resolver _system;
    std::map<std::string, Known> _known;
    std::map<std::string, std::vector<AddressesDone>> _waiting;
};

} // namespace

// Random 16-bit ids are fetched 64 at a time, which spares a system call for most queries. The
// pool is per thread, so it needs no lock.
uint16_t randomId() {
    thread_local uint16_t pool[64];
    thread_local size_t left = 0;
    if (left == 0) {
        if (::getrandom(pool, sizeof pool, 0) != ssize_t(sizeof pool)) {
            // Never expected; the time still gives a value an off-path sender cannot guess easily.
            const auto t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
            for (size_t i = 0; i < 64; ++i)
                pool[i] = uint16_t((t >> (i % 48)) * 2654435761u >> 16);
        }
        left = 64;
    }
    // Hands the pool out from index 63 down to 0; at 0 left, the next call refills it.
    return pool[--left];
}

Message makeQuery(const Question &question) {
    Message m;
    m.id = randomId();
    m.flags = kFlagRd;
    Question q = question;
    // The name is sent in lower case, whatever case the caller used.
    q.name = lowerName(q.name);
    m.questions.push_back(std::move(q));
    m.edns = true;
    return m;
}

// Checks that a reply belongs to the query, not that it succeeded: a server error passes here and
// is weighed by the group.
bool answers(const Message &answer, const Message &query) {
    return answer.isResponse() && answer.id == query.id && answer.questions.size() == 1 && query.questions.size() == 1 &&
           answer.questions[0].type == query.questions[0].type && answer.questions[0].klass == query.questions[0].klass &&
           sameName(answer.questions[0].name, query.questions[0].name);
}

std::shared_ptr<Upstream> makeUpstream(const UpstreamContext &context, const DnsServerSpec &spec) {
    switch (spec.kind) {
    case DnsServerSpec::Kind::Udp: return std::make_shared<UdpUpstream>(context, spec);
    case DnsServerSpec::Kind::Tcp: return std::make_shared<StreamUpstream>(context, spec, false, StreamUpstream::Framing::Dns);
    case DnsServerSpec::Kind::Tls: return std::make_shared<StreamUpstream>(context, spec, true, StreamUpstream::Framing::Dns);
    case DnsServerSpec::Kind::Https: return std::make_shared<StreamUpstream>(context, spec, true, StreamUpstream::Framing::Http);
    // There is no upstream object for this kind; the result is null, so callers have to test for
    // it.
    case DnsServerSpec::Kind::System: break;
    }
    return nullptr;
}

std::shared_ptr<Bootstrap> makeBootstrap(asio::io_context &loop, std::vector<std::shared_ptr<Upstream>> servers) {
    return std::make_shared<BootstrapResolver>(loop, std::move(servers));
}

void UpstreamGroup::exchange(const Question &question, milliseconds timeout, ExchangeDone done) const {
    if (_servers.empty())
        return done({{}, "no upstream server"});
    struct Race {
        ExchangeDone done;
        size_t left = 0;
        // It counts as filled once its message has a question, which holds for answers the
        // upstreams here accept, as answers() asks for exactly one.
        Exchange soft;  // an error answer, kept in case nothing better comes
        std::string errors;
    };
    auto race = std::make_shared<Race>();
    race->done = std::move(done);
    // Set to the full number before the first exchange, since a server may report an error before
    // its call returns and would otherwise seem to be the last.
    race->left = _servers.size();
    for (const auto &server : _servers) {
        server->exchange(question, timeout, [race, name = server->name()](Exchange result) {
            --race->left;
            if (!race->done)
                return;
            const uint8_t rcode = result.message.rcode();
            // That a name does not exist is as final as an address. Other codes, such as a server
            // failure, wait in case another server does better.
            if (result.error.empty() && (rcode == NoError || rcode == NxDomain)) {
                auto done = std::move(race->done);
                // The slower servers are not cancelled; their results find done empty and are
                // dropped.
                race->done = nullptr;
                return done(std::move(result));
            }
            if (result.error.empty() && race->soft.message.questions.empty())
                race->soft = std::move(result);
            else if (!result.error.empty())
                race->errors += (race->errors.empty() ? "" : "; ") + name + ": " + result.error;
            if (race->left > 0)
                return;
            auto done = std::move(race->done);
            race->done = nullptr;
            // An error answer from a server is preferred to transport errors: if one server timed
            // out and another reported a failure, the caller gets the second one's message. If all
            // fail in transport, the texts are joined, as in "a: timed out; b: timed out".
            if (!race->soft.message.questions.empty())
                return done(std::move(race->soft));
            done({{}, race->errors});
        });
    }
}

std::string UpstreamGroup::names() const {
    std::string out;
    for (const auto &s : _servers)
        out += (out.empty() ? "" : ", ") + s->name();
    return out;
}

} // namespace dns
